#pragma once

class QPalette;
class QString;

// The program's two looks: Qt's Fusion style with its own light palette, or with a dark
// palette.
enum TAppearance
{
    apLight,
    apDark
};

// The dark palette used with Fusion.
QPalette DarkPalette();

// Switches the whole application (every open and future window) to AAppearance.
void ApplyAppearance(TAppearance AAppearance);

// The look at start: dark with the "dark" option; otherwise, when the backup program's
// configuration file ACfgName asks to follow the system ("DarkMode" in section
// "Config"), the desktop's colour-scheme preference; else light.
TAppearance ChooseAppearance(bool ADarkOption, const QString &ACfgName);
// The desktop prefers dark applications: the portal's colour scheme over the session bus,
// else a GTK_THEME ending in ":dark".
bool SystemPrefersDark();
