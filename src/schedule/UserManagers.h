#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>

// The systemd managers of the users, as root reaches them: each runs for an account whose
// runtime folder <runtime root>/<uid> holds the manager's socket systemd/private.

// Empty when the runtime folder of AEntry (an account id) below ARuntimeRoot may be used:
// the runtime root belongs to root and no one else may write to it; <uid> and
// <uid>/systemd are real folders (no links) of the account with that id, writable by it
// alone; and private is a socket of that account, not a link. Otherwise the reason. So
// another account can never lead root to a socket it planted, for itself or for a third.
QString CheckUserRuntime(const QString &ARuntimeRoot, const QString &AEntry, uid_t &AUid);

// Starts AUnit in the manager of every account with a runtime folder below ARuntimeRoot
// that passes CheckUserRuntime. It is asked by systemctl running as that account (a user
// manager answers its own account), never by root itself. Returns the number of managers
// that took the request; the others' errors are added to AErrors. Root only.
int StartInUserManagers(const QString &ARuntimeRoot, const QString &AUnit, QStringList &AErrors);
