#pragma once

#include <QStringList>

// "akstarter --task ...": the scheduled tasks without a window, for servers and scripts.
// Root works on the system manager's tasks, anyone else on his own. Returns the exit
// status: 0 on success, 1 with a message on standard error.

// True when the command line asks for the task command ("--task" first).
bool IsTaskCommand(const QStringList &AArgs);
// Runs it; AArgs are the arguments after "--task". Needs a QCoreApplication, no display.
int RunTaskCommand(const QStringList &AArgs);
// The usage lines of the task command, for --help.
QString TaskCommandUsage();
