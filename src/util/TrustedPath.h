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
