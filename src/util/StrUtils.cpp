/*
 * Parses and builds the short texts of command lines and option strings: keyword matching,
 * splitting arguments into options and group names, reading integers, items and quoted tokens off
 * the front of a string, quoting, unquoting, trimming and placeholder expansion. The Read
 * functions take the text by reference and cut off what they consume plus one separator, so a
 * caller reads a list by calling them again on the same string until it is empty. ReadNextToken
 * builds on ReadNextItem and UnquoteText, and UnquoteText reverses the quoting that QuoteIfNeeded
 * applies.
 */
#include "util/StrUtils.h"

#include "util/Numbers.h"
#include "util/SafeFormat.h"
#include "util/Translate.h"

#include <utility>

namespace {

bool IsBlank(QChar c)
{
    return c.unicode() <= u' ';
}

} // namespace

bool MatchesKeyword(const QString &text, const QString &keyword)
{
    // Only text is lowered; keyword is compared as given, so an upper-case letter in keyword can
    // never be matched. Empty text matches any keyword, because every string starts with the empty
    // one.
    return keyword.startsWith(text.toLower(), Qt::CaseSensitive);
}

bool MatchesValuedKeyword(QString &text, const QString &keyword)
{
    const qsizetype colon = text.indexOf(u':');
    if (colon < 0 || !MatchesKeyword(text.left(colon), keyword))
        return false;
    // Drops the name and the colon, so "log:5" checked against "log" leaves "5".
    text.remove(0, colon + 1);
    return true;
}

bool IsOptionArgument(const QString &arg)
{
    return !arg.isEmpty() && (arg[0] == u'/' || arg[0] == u'-');
}

QList<TArgument> SplitArguments(const QStringList &AArgs)
{
    QList<TArgument> result;
    // Set by the first "--" only; a later "--" falls through the test and becomes a group name.
    bool optionsEnded = false;
    for (const QString &arg : AArgs) {
        if (!optionsEnded && arg == u"--") {
            optionsEnded = true;
            continue;
        }
        TArgument &item = result.emplace_back();
        item.Given = arg;
        item.Option = !optionsEnded && IsOptionArgument(arg);
        if (!item.Option) {
            item.Text = arg;
        } else if (arg.startsWith(u"--")) {
            // The name ends at "=" or at the ":" of the slash spelling; the value stays
            // as typed.
            qsizetype end = 2;
            // Scans from index 2, past the two hyphens. Example "--dry-run=x": end stops at 9, the
            // name "dry-run" loses its hyphens to give "dryrun", and the part after "=" makes the
            // text "dryrun:x".
            while (end < arg.size() && arg[end] != u'=' && arg[end] != u':')
                ++end;
            item.Text = arg.mid(2, end - 2).remove(u'-');
            if (end < arg.size())
                item.Text += u':' + arg.mid(end + 1);
        } else {
            // A single "-" or "/" prefix is dropped: "/log:5" and "-log:5" both give "log:5", and
            // a lone "-" gives an empty text.
            item.Text = arg.mid(1);
        }
    }
    return result;
}

int64_t ReadLeadingInt(QString &text, const QString &separators, int64_t def)
{
    text = TrimLeftBlanks(text);
    if (text.isEmpty())
        return def;
    qsizetype end = 0;
    // When no separator occurs, end reaches the size and remove(0, end + 1) clears the whole text.
    // Example: " 12,7" with separators "," gives 12 and leaves "7"; "x,7" gives def and also
    // leaves "7", because the part is removed even when it does not parse.
    while (end < text.size() && !separators.contains(text[end]))
        ++end;
    const std::optional<int64_t> value = ParseInteger(QStringView(text).left(end));
    text.remove(0, end + 1);
    return value.value_or(def);
}

QString ReadNextItem(QString &text, QChar separator)
{
    const qsizetype pos = text.indexOf(separator);
    if (pos < 0)
        return std::exchange(text, QString());
    const QString item = text.left(pos);
    text.remove(0, pos + 1);
    return item;
}

QString ReadNextToken(QString &text, QChar separator, QChar quote)
{
    text = TrimLeftBlanks(text);
    if (text.isEmpty())
        return QString();
    if (text[0] != quote)
        return ReadNextItem(text, separator);

    // Each quote character toggles "inside"; the first separator outside quotes ends
    // the token.
    bool inside = false;
    qsizetype end = 0;
    // Example: for "a b",c in quotes the quote at 0 sets inside, the quote at 4 clears it, and the
    // comma at 5 ends the token; text becomes "c" and the result is a b without quotes.
    for (; end < text.size(); ++end) {
        if (text[end] == quote)
            inside = !inside;
        else if (text[end] == separator && !inside)
            break;
    }
    const QString part = text.left(end);
    text.remove(0, end + 1);
    // The size is taken before trailing blanks are trimmed.
    if (part.size() <= 2)
        return QString();
    return UnquoteText(TrimRightBlanks(part), quote);
}

QString UnquoteText(const QString &text, QChar quote)
{
    QString result;
    result.reserve(text.size());
    bool inside = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Example: "a""b" with outer quotes gives a"b. The first quote opens, the doubled pair
        // inside adds one quote and skips the second, and the last quote closes. A doubled quote
        // outside quotes only toggles twice and adds nothing.
        if (text[i] != quote) {
            result += text[i];
        } else if (inside && i + 1 < text.size() && text[i + 1] == quote) {
            result += quote;
            ++i;
        } else {
            inside = !inside;
        }
    }
    return result;
}

QString QuoteIfNeeded(const QString &text, const QString &characters)
{
    if (text.isEmpty())
        return text;
    // A double quote alone also needs quoting: the program's own command-line reader
    // would take it for a quote mark and drop it (file names on Linux may contain one).
    bool needed = characters.isEmpty() || text.contains(u'"');
    for (qsizetype i = 0; !needed && i < characters.size(); ++i)
        needed = text.contains(characters[i]);
    if (!needed)
        return text;
    QString inner = text;
    // Example: x"y becomes "x""y", which UnquoteText turns back into x"y.
    inner.replace(u'"', QStringLiteral("\"\""));
    return u'"' + inner + u'"';
}

qsizetype TextPos(const QString &sub, const QString &text)
{
    return TextPosEx(sub, text, 0);
}

qsizetype TextPosEx(const QString &sub, const QString &text, qsizetype from)
{
    // A position past the end gives -1 without searching; from equal to the size is still passed
    // on to indexOf.
    if (from < 0 || from > text.size())
        return -1;
    return text.indexOf(sub, from, Qt::CaseInsensitive);
}

QString TrimLeftBlanks(const QString &text)
{
    qsizetype start = 0;
    while (start < text.size() && IsBlank(text[start]))
        ++start;
    return text.mid(start);
}

QString TrimRightBlanks(const QString &text)
{
    qsizetype end = text.size();
    while (end > 0 && IsBlank(text[end - 1]))
        --end;
    return text.left(end);
}

QString RemoveBlanks(const QString &text)
{
    return RemoveChars(text, QStringLiteral(" "));
}

QString RemoveChars(const QString &text, const QString &chars)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        if (!chars.contains(c))
            result += c;
    }
    return result;
}

QString StringOfChar(QChar c, qsizetype count)
{
    return count > 0 ? QString(count, c) : QString();
}

QString ReplaceChar(const QString &text, QChar oldChar, QChar newChar)
{
    QString result = text;
    return result.replace(oldChar, newChar);
}

QString TrimLeadingChar(const QString &text, QChar c)
{
    qsizetype start = 0;
    while (start < text.size() && text[start] == c)
        ++start;
    return text.mid(start);
}

QString TrimTrailingChar(const QString &text, QChar c)
{
    qsizetype end = text.size();
    while (end > 0 && text[end - 1] == c)
        --end;
    return text.left(end);
}

QString ExtractDelimited(const QString &text, QChar delimiter, qsizetype from)
{
    if (from < 0 || from >= text.size())
        return QString();
    const qsizetype first = text.indexOf(delimiter, from);
    // The second delimiter is searched only after a first was found. Example: "k|ab|c" with "|"
    // gives "|ab|".
    const qsizetype second = first < 0 ? -1 : text.indexOf(delimiter, first + 1);
    if (second < 0)
        return QString();
    return text.mid(first, second - first + 1);
}

QString CountText(uint64_t count, const char *singular, const char *plural)
{
    const QString format = TrN(singular, plural, count);
    return SafeFormat(format, {count > 9999 ? TFormatArg::WithSeparators(count) : TFormatArg(count)});
}

// ---- Placeholders -------------------------------------------------------------------------

QString ReplaceText(const QString &text, const QString &name, const QString &value)
{
    qsizetype found = text.indexOf(name, 0, Qt::CaseInsensitive);
    // An empty name is refused, because indexOf would find it at every position and from would
    // never advance. The search runs first, so a text without the name comes back without a new
    // string being built.
    if (found < 0 || name.isEmpty())
        return text;
    QString result;
    result.reserve(text.size());
    qsizetype from = 0;
    while (found >= 0) {
        result += QStringView(text).mid(from, found - from);
        result += value;
        // The search goes on in the original text after the occurrence, so a value that contains
        // name is not replaced again: ReplaceText("%u+%U", "%u", "%u!") gives "%u!+%u!".
        from = found + name.size();
        found = text.indexOf(name, from, Qt::CaseInsensitive);
    }
    result += QStringView(text).mid(from);
    return result;
}

QString ReplacePlaceholders(QString text, std::initializer_list<TPlaceholder> placeholders)
{
    for (const TPlaceholder &placeholder : placeholders) {
        const QString name = QLatin1String(placeholder.Name);
        // This test is what keeps Value from running for an absent name; ReplaceText then repeats
        // the search.
        if (text.contains(name, Qt::CaseInsensitive))
            text = ReplaceText(text, name, placeholder.Value());
    }
    return text;
}
