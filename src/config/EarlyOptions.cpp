/*
 * Collects the "lang", "ini" and "portable" options in command-line order, each later one
 * overriding earlier ones. RememberedIniValue then derives the settings location from the result.
 */
#include "config/EarlyOptions.h"

#include "util/StrUtils.h"

QString TEarlyOptions::RememberedIniValue(const QString &AProgramDir,
                                          const std::function<QString(const QString &)> &AExpand) const
{
    const QString value = IniGiven ? AExpand(IniValue) : QString();
    // For example, "portable" alone gives AProgramDir, and "portable ini=" keeps the empty value.
    // With "ini=X portable", X's expansion is used unless it is empty.
    if (Portable && !IniAfterPortable && value.isEmpty())
        return AProgramDir;
    return value;
}

bool ApplyEarlyOption(TEarlyOptions &AOptions, QString AText)
{
    if (MatchesValuedKeyword(AText, QStringLiteral("lang"))) {
        AOptions.LangGiven = true;
        AOptions.LanguageCode = AText.left(2);
    } else if (MatchesValuedKeyword(AText, QStringLiteral("ini"))) {
        AOptions.IniGiven = true;
        AOptions.IniValue = AText;
        // Records whether this "ini" follows a "portable"; a later "portable" clears the flag
        // again.
        AOptions.IniAfterPortable = AOptions.Portable;
    } else if (MatchesKeyword(AText, QStringLiteral("portable"))) {
        AOptions.Portable = true;
        AOptions.IniAfterPortable = false;
    } else {
        return false;
    }
    return true;
}

TEarlyOptions ScanEarlyOptions(const QStringList &AArgs)
{
    TEarlyOptions options;
    for (const TArgument &arg : SplitArguments(AArgs))
        if (arg.Option)
            ApplyEarlyOption(options, arg.Text);
    return options;
}
