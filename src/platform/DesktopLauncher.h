#pragma once

#include <QString>
#include <QStringList>

// Desktop launchers: freedesktop .desktop files that start a program with fixed arguments.

// The Exec value that starts AProgram with exactly AArgs: each part quoted when it holds a
// reserved character, inside quotes '"', '`', '$' and '\' escaped with a backslash, every
// '%' doubled, and the result escaped once more as a key-file string value.
QString DesktopExecValue(const QString &AProgram, const QStringList &AArgs);

// Writes ALinkFile (replacing an existing file atomically, mode 0755) as a launcher of type
// Application: Name the file's base name, Comment ADescription (left out when it only
// repeats the name), Exec ATarget with AArgs, Icon AIcon and Path AWorkDir (both left out
// when empty). Marks the file as
// trusted where the desktop knows such a mark (gio's metadata::trusted). Returns 0 or the
// errno value of the failure.
int CreateShellLink(const QString &ALinkFile, const QString &ATarget, const QStringList &AArgs,
                    const QString &AIcon, const QString &ADescription, const QString &AWorkDir);
