#pragma once

#include <QString>

// The main window's way to the parts that other parts of the program provide: the help
// pages and the task scheduler. Each is one function, so the window does not change when
// one of them arrives.

// Opens a topic of the program's help pages.
void ShowHelpTopic(const QString &ATopic);

// 0 when the task scheduler can be used, else the system error code of the connection.
int TaskSchedulerStatus();
// The message for a scheduler that cannot be used.
QString TaskSchedulerErrorText(int AStatus);
