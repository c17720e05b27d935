#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// The early scan of the program's command line, before any window exists: only the
// options that decide where the settings and the language come from. The option syntax
// is the main scan's (run/CommandLine.h); everything else is ignored here.

// What the early start-up scan finds: "lang", "ini" and "portable" only.
struct TEarlyOptions
{
    bool LangGiven = false; // a "lang" option was given, possibly with an empty value
    QString LanguageCode;   // first two characters of the last "lang" value, as given
    bool IniGiven = false;
    QString IniValue; // the last "ini" value, environment references not yet expanded
    bool Portable = false;
    // The last "ini" stands after the last "portable": its value is then used as it is,
    // even when it expands to nothing.
    bool IniAfterPortable = false;

    // The value the start-up code goes on with: the expanded "ini" value, or, in portable
    // mode, AProgramDir when no "ini" value was remembered when "portable" was read (the
    // same result as taking the options one by one). Empty when there is none.
    QString RememberedIniValue(const QString &AProgramDir,
                               const std::function<QString(const QString &)> &AExpand) const;
};

TEarlyOptions ScanEarlyOptions(const QStringList &AArgs);

// Applies one option text of the early scan; false when it is none of its keywords.
bool ApplyEarlyOption(TEarlyOptions &AOptions, QString AText);
