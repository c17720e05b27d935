#pragma once

#include <QString>

class QPalette;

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

// The desktop's choice of a dark look: the desktop portal's "color-scheme" over the
// session bus (1: prefer dark); where there is no portal, or it states no preference,
// a GTK_THEME ending in ":dark".
bool DesktopPrefersDark();

// The look the program starts with: dark with the "dark" option; otherwise, when key
// "DarkMode" of section "Config" in the backup program's configuration file ABackupCfgName
// is true, the desktop's choice; else light.
TAppearance ChooseAppearance(bool ADarkOption, const QString &ABackupCfgName);
