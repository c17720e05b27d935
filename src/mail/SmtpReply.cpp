/*
 * Cuts an SMTP server's raw bytes into bounded lines, gathers lines into replies, and reads EHLO
 * extensions and CRAM challenges, throwing ESmtpError on malformed input. Feed buffers at most
 * Room() bytes, TakeLine hands out complete lines, and AddLine adds each to a TSmtpReply until its
 * last line. PrintableServerText makes server text fit for error messages and the log.
 */
#include "mail/SmtpReply.h"

#include "util/SafeFormat.h"
#include "util/Translate.h"

#include <algorithm>
#include <cctype>

QString PrintableServerText(const QString &AText)
{
    // At most 400 characters are kept, then "..." is appended, so the result never exceeds 403
    // characters.
    constexpr qsizetype maxLength = 400;
    QString result;
    for (QChar c : AText)
        if (c.unicode() >= 0x20)
            result += c;
    if (result.size() > maxLength)
        result = result.left(maxLength) + QStringLiteral("...");
    return result;
}

QString PrintableServerText(const QByteArray &AText)
{
    // Only the first 1024 bytes are decoded, which bounds the work before the text is trimmed.
    return PrintableServerText(QString::fromUtf8(AText.left(1024)));
}

QString TSmtpReply::Text() const
{
    // Example: code 250 with lines "OK" and "" gives "250 OK", because empty lines are skipped.
    QString text = QString::number(Code);
    for (const QByteArray &line : Lines)
        if (!line.isEmpty())
            text += u' ' + QString::fromUtf8(line);
    return PrintableServerText(text);
}

void TSmtpReplyReader::Feed(QByteArrayView ABytes)
{
    // Room caps the buffer at SmtpMaxReplyLine + 2 bytes, so a longest line with CR LF still fits;
    // bytes beyond that are not taken.
    FInput += ABytes.first(qMin(ABytes.size(), Room()));
}

std::optional<QByteArray> TSmtpReplyReader::TakeLine()
{
    const qsizetype end = FInput.indexOf('\n');
    // A buffer already over the limit with no line feed can never yield a valid line, so it fails
    // now instead of waiting.
    if (end > SmtpMaxReplyLine || (end < 0 && FInput.size() > SmtpMaxReplyLine))
        throw ESmtpError(
            SafeFormat(Tr("The server sent a reply line longer than %d bytes."), int(SmtpMaxReplyLine)));
    if (end < 0)
        return std::nullopt;
    QByteArray line = FInput.left(end);
    FInput.remove(0, end + 1);
    // A bare line feed is accepted too; only one trailing CR is removed.
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

bool TSmtpReplyReader::AddLine(TSmtpReply &AReply, const QByteArray &ALine)
{
    const bool valid = ALine.size() >= 3 && ALine[0] >= '2' && ALine[0] <= '5' &&
                       std::isdigit(static_cast<unsigned char>(ALine[1])) &&
                       std::isdigit(static_cast<unsigned char>(ALine[2])) &&
                       (ALine.size() == 3 || ALine[3] == ' ' || ALine[3] == '-');
    const int code = valid ? ALine.left(3).toInt() : 0;
    // Example: "250-a" followed by "251 b" throws, because the code changes within one reply.
    if (!valid || (!AReply.Lines.isEmpty() && code != AReply.Code) ||
        AReply.Lines.size() >= SmtpMaxReplyLines)
        throw ESmtpError(SafeFormat(Tr("The server sent an invalid reply: %s"), PrintableServerText(ALine)));
    AReply.Code = code;
    // For a line of exactly three bytes, mid(4) gives an empty text.
    AReply.Lines.append(ALine.mid(4));
    return ALine.size() == 3 || ALine[3] == ' ';
}

namespace {

// A SASL mechanism name (RFC 4422): upper-case letters, digits, "-" and "_". What else a
// server announces names nothing the mailer could use.
bool IsMechanismName(const QString &AName)
{
    if (AName.isEmpty() || AName.size() > 20)
        return false;
    return std::all_of(AName.cbegin(), AName.cend(), [](QChar c) {
        return (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_';
    });
}

void AddMechanisms(QStringList &AList, const QStringList &ANames)
{
    for (const QString &name : ANames)
        if (IsMechanismName(name) && !AList.contains(name))
            AList.append(name);
}

} // namespace

TSmtpCapabilities ParseCapabilities(const TSmtpReply &AEhloReply)
{
    TSmtpCapabilities caps;
    // The first line greets; each further line names one extension.
    for (qsizetype i = 1; i < AEhloReply.Lines.size(); ++i) {
        // Words are upper-cased so keywords and mechanism names match whatever case the server
        // used.
        const QStringList words = QString::fromLatin1(AEhloReply.Lines.at(i))
                                      .simplified()
                                      .toUpper()
                                      .split(u' ', Qt::SkipEmptyParts);
        if (words.isEmpty())
            continue;
        const QString &keyword = words.first();
        if (keyword == QLatin1String("STARTTLS"))
            caps.StartTls = true;
        else if (keyword == QLatin1String("8BITMIME"))
            caps.EightBitMime = true;
        else if (keyword == QLatin1String("SIZE"))
            caps.Size = true;
        else if (keyword == QLatin1String("AUTH"))
            AddMechanisms(caps.Auth, words.mid(1));
        else if (keyword.startsWith(QLatin1String("AUTH="))) // the form of old servers
            AddMechanisms(caps.Auth, QStringList(keyword.mid(5)) + words.mid(1));
    }
    return caps;
}

std::optional<QByteArray> DecodeChallenge(const TSmtpReply &AReply)
{
    // Decoding aborts on bad base64 instead of returning partial bytes.
    const auto challenge = QByteArray::fromBase64Encoding(AReply.Lines.value(0).trimmed(),
                                                          QByteArray::AbortOnBase64DecodingErrors);
    if (!challenge)
        return std::nullopt;
    return *challenge;
}
