#pragma once

#include <QString>

// The main window's way to the program's help pages, so that the window does not change
// with the way help is shown.

// Opens a topic of the program's help pages.
void ShowHelpTopic(const QString &ATopic);
