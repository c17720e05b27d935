#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <sys/types.h>

// The desktop user behind a root that came through pkexec or sudo. What belongs to the
// desktop (a browser, the user's files) is handed to that account: root never runs the
// desktop's programs itself.

// PKEXEC_UID, else SUDO_UID, when this program runs as root and it names an existing
// account other than root; nullopt otherwise.
std::optional<uid_t> DesktopUserId();

// Starts AProgram with AArgs as the account AUid, detached, through setpriv: its own
// user, group and groups; HOME, USER, LOGNAME and a system PATH from the account; the
// display variables and locale of this program; its runtime folder and session bus when
// they are its own. Empty when it was started, else the reason.
QString StartAsDesktopUser(uid_t AUid, const QString &AProgram, const QStringList &AArgs);
