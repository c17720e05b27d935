#pragma once

#include "run/RunLog.h"

// Ends every other program that owns a task-bar window: the "term" step of an unattended
// run, before the backups start. Each window's program gets SIGTERM, once per window, so
// it can save its work; nothing waits for it to end, and a program that ignores SIGTERM
// keeps running while the run goes on. The process comes from the X server, never from
// what the window claims; a window whose process the server cannot name is skipped, and
// this program, its ancestors and the processes on its own terminal are never signalled.
// Only a process of the display's account (never root's) that still holds a connection
// to the X server is signalled, checked through a pidfd right before the signal; any
// other is a failure ("Operation not permitted", "No such process"). Each failure adds two lines to ALog, "
// *** " + "Terminating of "NAME" failed:" and six blanks + the system's text, and counts one error. Without
// an X display there is nothing to end and nothing is logged.
void TerminatePrograms(TRunLog &ALog);
