#pragma once

#include <QString>

// The user's session and the computer's power state, reached through logind on the
// system bus. The bus is the one DBUS_SYSTEM_BUS_ADDRESS names, else the machine's, so
// that tests can put a stand-in logind in its place. Privileges are polkit's business:
// a refused call comes back as a failure like any other, which is also why there is no
// shutdown privilege to enable beforehand. No call prompts for authentication.

// Outcome of one session operation; on failure Error is the bus error's text in the
// form "message (error name)".
struct TSessionResult
{
    bool Ok = false;
    QString Error;
    QString Session; // for a session operation: which session it addressed, and why that one
};

// How long an operation waits for logind's answer before it counts as failed.
constexpr int SessionCallTimeoutMs = 5000;

// Locks the screen of the account's graphical session, else of the active session on
// seat0: a run from a timer belongs to no session of its own.
TSessionResult LockWorkStation();
// Ends that same session.
TSessionResult LogOffSession();
TSessionResult PowerOffComputer();
TSessionResult RebootComputer();
// Standby (suspend to RAM).
TSessionResult SuspendComputer();
TSessionResult HibernateComputer();

// Shows a desktop notification from "AkStarter" through the notification server on the
// session bus (DBUS_SESSION_BUS_ADDRESS, else the bus in XDG_RUNTIME_DIR). Fails, without
// waiting long, when there is no session bus or no server on it.
TSessionResult NotifyDesktop(const QString &ASummary, const QString &ABody);

// Releases the logind inhibitor locks the program holds, so that they cannot delay the
// end action that follows. The program takes none today, so this has nothing to do.
void ReleaseShutdownInhibitors();
