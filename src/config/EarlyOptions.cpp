#include "config/EarlyOptions.h"

#include "util/StrUtils.h"

QString TEarlyOptions::RememberedIniValue(const QString &AProgramDir,
                                          const std::function<QString(const QString &)> &AExpand) const
{
    const QString value = IniGiven ? AExpand(IniValue) : QString();
    if (Portable && !IniAfterPortable && value.isEmpty())
        return AProgramDir;
    return value;
}

TEarlyOptions ScanEarlyOptions(const QStringList &AArgs)
{
    TEarlyOptions options;
    for (const QString &arg : AArgs) {
        if (!IsOptionArgument(arg))
            continue;
        QString text = arg.mid(1);
        if (MatchesValuedKeyword(text, QStringLiteral("lang"))) {
            options.LangGiven = true;
            options.LanguageCode = text.left(2);
        } else if (MatchesValuedKeyword(text, QStringLiteral("ini"))) {
            options.IniGiven = true;
            options.IniValue = text;
            options.IniAfterPortable = options.Portable;
        } else if (MatchesKeyword(text, QStringLiteral("portable"))) {
            options.Portable = true;
            options.IniAfterPortable = false;
        }
    }
    return options;
}
