#pragma once

#include <QString>

// The main window's way to the parts that other parts of the program provide: the help
// pages and the schedule wizard. Each is one function, so the window does not change when
// one of them arrives.

// Opens a topic of the program's help pages.
void ShowHelpTopic(const QString &ATopic);

// Opens the schedule wizard for a new task (ATaskName, AOptions) or, with an empty
// name, for the tasks of this program.
void ShowScheduleWizard(const QString &ATaskName, const QString &AOptions);
