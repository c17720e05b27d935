#pragma once

#include <QString>

#include <sys/types.h>

// What root may trust: a file that no other account can change or replace. The file and
// every folder above it (both along the path as given and along the path its links lead
// to) must belong to root or AOwner and must not be writable by group or others; a
// folder that others may write counts only when it belongs to root and has the sticky
// bit (as /tmp), since then nobody can replace what others put there. A link on the way
// must belong to root or AOwner as well.

// Why APath is not to be trusted, as a sentence naming the file or folder; empty when it
// can be trusted. A missing file or folder is no reason here (the caller decides): nobody
// can create it without changing a folder that was checked.
QString UntrustedPathReason(const QString &APath, uid_t AOwner = 0);

// Opens the folder AFolder (a full path) for root to create, replace or remove entries in:
// walked from "/" one entry at a time, each folder held open and checked as above before
// the next is opened relative to it, so that no folder can be swapped for a link between
// the check and the use. A link on the way is followed only when it passes the check too.
// Returns a close-on-exec descriptor of the folder, or -1 with errno set and AReason
// naming the entry and why it is not trusted (empty for a plain system error).
int OpenTrustedFolder(const QString &AFolder, QString &AReason, uid_t AOwner = 0);
