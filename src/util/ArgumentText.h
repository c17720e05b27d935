#pragma once

#include <QString>
#include <QStringList>

// Argument text as the program writes and reads its command lines: blanks (characters up
// to U+0020) separate, double quotes group, and inside quotes a doubled quote stands for
// one. There is no shell and backslashes are plain characters.

// A token quoted so that SplitCommandLine gives it back: in double quotes, inner ones
// doubled, when it contains a blank or a double quote.
QString QuoteArgument(const QString &AText);

// Splits a command line into its arguments. A quote left open runs to the end.
QStringList SplitCommandLine(const QString &AText);
