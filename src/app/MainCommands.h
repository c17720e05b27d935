#pragma once

#include <QString>

class QWidget;

// The main window's way to the parts that other parts of the program provide: the log
// viewer, the help pages, the desktop launcher dialog and the task scheduler. Each is one
// function, so the window does not change when one of them arrives.

// Shows a log file in the viewer, with the section and the error marker; AModal waits
// until the viewer is closed.
void ShowLogFile(const QString &ATitle, const QString &AFileName, const QString &ASectionMarker,
                 const QString &AErrorMarker, bool AModal);

// Opens a topic of the program's help pages.
void ShowHelpTopic(const QString &ATopic);

// Creates a desktop launcher for the groups AGroups with the preset option text
// AOptions.
void CreateDesktopShortcut(QWidget *AParent, const QStringList &AGroups, const QString &AOptions);

// 0 when the task scheduler can be used, else the system error code of the connection.
int TaskSchedulerStatus();
// The message for a scheduler that cannot be used.
QString TaskSchedulerErrorText(int AStatus);
