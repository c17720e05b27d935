#pragma once

#include <QString>

// The placeholders of folders and names in the "ini" option's value ("%apppath%",
// "%progpath%", "%username%", ...), matched as a whole without regard to case. They
// belong to the program's environment, which computes those folders at start.

// The folders of the user profile and of the program (without a trailing "/"), the user
// and computer names; used on the "ini" option's value. "%progpath%" is the program's
// folder of the running program's environment.
QString ExpandFolderPlaceholders(const QString &text);
// The same with the program's folder given.
QString ExpandFolderPlaceholders(const QString &text, const QString &programDir);
