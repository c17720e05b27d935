/*
 * Splits command lines into arguments and quotes single arguments so that splitting gives them
 * back. QuoteArgument passes QuoteIfNeeded the same blank set that IsBlank tests, so both sides
 * agree on what separates arguments.
 */
#include "util/ArgumentText.h"

#include "util/StrUtils.h"

#include <utility>

namespace {

bool IsBlank(QChar c)
{
    return c.unicode() <= u' ';
}

// Every character the splitter takes for a separator: a token holding one is quoted.
const QString &BlankChars()
{
    static const QString chars = [] {
        QString s;
        for (char16_t c = 0; c <= u' '; ++c)
            s += QChar(c);
        return s;
    }();
    return chars;
}

} // namespace

QString QuoteArgument(const QString &AText)
{
    return QuoteIfNeeded(AText, BlankChars());
}

QStringList SplitCommandLine(const QString &AText)
{
    QStringList args;
    QString current;
    bool inToken = false; // a quote pair alone ("") still makes an (empty) argument
    bool inQuotes = false;
    for (qsizetype i = 0; i < AText.size(); ++i) {
        const QChar c = AText[i];
        if (c == u'"') {
            inToken = true;
            // Inside quotes a doubled quote adds one literal quote and skips the second: "a""b"
            // gives the argument a"b.
            if (inQuotes && i + 1 < AText.size() && AText[i + 1] == u'"') {
                current += c;
                ++i;
            } else {
                inQuotes = !inQuotes;
            }
        } else if (!inQuotes && IsBlank(c)) {
            // A blank ends a token only once one has started, so runs of blanks give no empty
            // arguments.
            if (inToken)
                args += std::exchange(current, QString());
            inToken = false;
        } else {
            current += c;
            inToken = true;
        }
    }
    // The last token may be empty, as for "", or run on from a quote left open.
    if (inToken)
        args += current;
    return args;
}
