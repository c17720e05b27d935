#pragma once

#include "util/Errors.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What the mailer reads from an SMTP server: reply lines cut from the incoming bytes,
// replies gathered from their lines, and the extensions an EHLO reply announces. Kept
// apart from the socket, since every byte here comes from the server and the server is
// not trusted.

// A failed send; the message is the text for the error list.
class ESmtpError : public EAkError
{
public:
    using EAkError::EAkError;
};

// SMTP reply lines are at most 512 bytes; anything much longer is not a reply.
inline constexpr qsizetype SmtpMaxReplyLine = 4096;
inline constexpr int SmtpMaxReplyLines = 1000;

// A text from the server, fit for an error message and the log: characters below code 32
// removed and cut to a sensible length.
QString PrintableServerText(const QString &AText);
QString PrintableServerText(const QByteArray &AText);

struct TSmtpReply
{
    int Code = 0;
    QList<QByteArray> Lines; // the text of each line after the code and separator

    int Class() const { return Code / 100; }
    // Code and lines for an error message and the log.
    QString Text() const;
};

// Cuts the server's bytes into lines and the lines into replies.
class TSmtpReplyReader
{
public:
    // How many bytes Feed takes now: a flood stays where it is (in the socket's buffer).
    qsizetype Room() const { return qMax<qsizetype>(0, SmtpMaxReplyLine + 2 - FInput.size()); }
    // Appends bytes as they came; only Room() of them are kept.
    void Feed(QByteArrayView ABytes);
    // The next complete line without its line end, if there is one. Throws ESmtpError
    // for a line longer than SmtpMaxReplyLine.
    std::optional<QByteArray> TakeLine();
    // Adds ALine to AReply; true when it was the reply's last line. Throws ESmtpError
    // for a line that is no reply line, a code that changes within a reply, or a reply
    // of too many lines.
    static bool AddLine(TSmtpReply &AReply, const QByteArray &ALine);
    // Forgets what was read (nothing said before a TLS handshake counts after it).
    void Clear() { FInput.clear(); }

private:
    QByteArray FInput;
};

// The extensions of an EHLO reply that the mailer uses.
struct TSmtpCapabilities
{
    bool StartTls = false;
    bool EightBitMime = false;
    bool Size = false;
    QStringList Auth; // SASL mechanism names, upper case, each once

    bool operator==(const TSmtpCapabilities &) const = default;
};

TSmtpCapabilities ParseCapabilities(const TSmtpReply &AEhloReply);

// The challenge of a "334" reply to a CRAM mechanism; empty optional when it is not
// base64.
std::optional<QByteArray> DecodeChallenge(const TSmtpReply &AReply);
