/*
 * Builds a MIME message from the mailer's settings and delivers it over SMTP, through a local mail
 * program, or into a file. Send checks sender and recipients with MakeEnvelope, reads every
 * attachment, and then either pipes ComposeMessage's output to RunMailProgram or runs a
 * TSmtpSession. The session drives a QSslSocket synchronously: each wait goes through WaitUntil,
 * which pumps socket bytes into the reply reader and runs a private event loop in short slices
 * until a condition, a socket failure or a deadline. Failures inside the session are thrown as
 * ESmtpError, and Send turns them into entries of fErrorList. The fSending flag refuses a nested
 * Send while one is running.
 */
#include "mail/SmtpMailer.h"

#include "config/ProgramEnv.h"
#include "mail/SmtpReply.h"
#include "util/Clock.h"
#include "util/Errors.h"
#include "util/FileUtils.h"
#include "util/SafeFormat.h"
#include "util/Translate.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMessageAuthenticationCode>
#include <QMimeDatabase>
#include <QProcess>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QScopeGuard>
#include <QSslCertificate>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kCrLf[] = "\r\n";
// Once this many bytes wait unread, the socket stops taking more from the network, so a server
// that floods cannot grow memory without bound.
constexpr qint64 kReadBufferSize = 64 * 1024;
// The message goes out in pieces of this size, with at most kMaxPendingWrite bytes
// waiting in the socket, so a large attachment is not copied into the socket at once.
constexpr qsizetype kDataChunk = 64 * 1024;
// Example: a 1 MiB piece goes out as 16 chunks of 64 KiB, and each chunk waits until fewer than
// 256 KiB are still pending in the socket.
constexpr qint64 kMaxPendingWrite = 256 * 1024;
// Longest wait between two calls of OnSending.
constexpr int kSliceMs = 50;
// Longest line of a message (RFC 5322 2.1.1); longer text lines need quoted-printable.
constexpr qsizetype kMaxLineBytes = 998;
// The server's answer to QUIT is a courtesy; do not wait the full time-out for it.
constexpr int kQuitTimeoutMs = 5000;

// Send reports this text for any std::exception that is not an ESmtpError.
QString UnknownErrorText()
{
    return Tr("Unknown or other error: Can not determine owner, other error, or the error can not be "
              "revealed.");
}

// ---- Protocol log -------------------------------------------------------------------

// The protocol log file, open while a send runs with logging switched on.
class TProtocolLog
{
public:
    // Appends to the file, or with AReplace starts it anew. Only a regular file is
    // written; run as root, a symbolic link in its place is not followed, so another
    // account cannot point root's log at a file of its choice.
    void Open(const QString &AFileName, bool AReplace)
    {
        // O_CREAT with mode 0600 makes a new log readable only by its owner. O_APPEND puts every
        // write at the end even if another process writes too. A FIFO opened without blocking is
        // then turned away by the type check below.
        int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK; // a FIFO must not block
        if (::geteuid() == 0)
            flags |= O_NOFOLLOW;
        const int fd = ::open(QFile::encodeName(AFileName).constData(), flags, 0600);
        struct stat st
        {
        };
        // errno is taken right after open, before fstat can overwrite it.
        int error = fd < 0 ? errno : 0;
        // The check runs on the opened descriptor, so the object checked is the very one written;
        // FIFOs, devices and directories are refused with EINVAL.
        if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)))
            error = EINVAL;
        // Truncation comes only after the type check, so nothing but a regular file is ever
        // emptied.
        if (fd >= 0 && error == 0 && AReplace && ::ftruncate(fd, 0) != 0)
            error = errno;
        if (error != 0) {
            if (fd >= 0)
                ::close(fd);
            // The log only helps to find faults; a log that cannot be written must not
            // stop the mail.
            qWarning("Cannot open the protocol log %s: %s", qPrintable(AFileName),
                     qPrintable(SystemErrorMessage(error)));
            return;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        // QFile adopts the descriptor and closes it itself; if adoption fails, the descriptor is
        // closed here so it does not leak.
        if (!FFile.open(fd, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle))
            ::close(fd);
    }

    // Each entry is one line: a local time stamp, the kind and the text passed through
    // PrintableServerText. It is flushed at once so the log stays complete if the process ends
    // mid-send. Without an open file it does nothing, so callers never need to check.
    void Line(QStringView AKind, const QString &AText)
    {
        if (!FFile.isOpen())
            return;
        const QString line = Now().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")) + u' ' + AKind + u' ' +
                             PrintableServerText(AText) + u'\n';
        FFile.write(line.toUtf8());
        FFile.flush();
    }

    void Error(const QString &AText) { Line(u"Error", AText); }

private:
    // Closed only when the log object dies; Send keeps it on its stack for the whole send.
    QFile FFile;
};

// ---- Message ------------------------------------------------------------------------

// Sender and recipients after checking, ready for the envelope and the header.
struct TEnvelope
{
    // Name has its line breaks removed and is trimmed; Address is trimmed but checked by Send, not
    // here.
    TMailAddress From;
    QList<TMailAddress> To;
    QList<TMailAddress> Cc;
    // Bcc addresses get a RCPT TO command but are never written into a header by ComposeMessage.
    QList<TMailAddress> Bcc;

    // Addresses in the order To, Cc, Bcc, with duplicates kept; used for RCPT TO and to see
    // whether any recipient is left.
    QList<QString> Recipients() const
    {
        QList<QString> result;
        for (const auto *list : {&To, &Cc, &Bcc})
            for (const TMailAddress &address : *list)
                result.append(address.Address);
        return result;
    }
};

// Name is the bare file name without its folder, used in the name and filename parameters; Data
// holds the whole file contents.
struct TAttachmentFile
{
    QString Name;
    QByteArray ContentType;
    QByteArray Data;
};

// A body part: its Content-* header lines and its encoded content.
struct TMimePart
{
    // Content-* lines, each ending in CR LF, without the blank line that ends a header.
    QByteArray Headers;
    // Pieces written one after another; a multipart keeps its parts' pieces rather than joining
    // them.
    QList<QByteArray> Body;
    // Set when this part or any part inside it is sent as 8bit, so the enclosing multipart must
    // say so too.
    bool EightBit = false;
};

// The message in pieces, so that a large attachment is never copied into one buffer.
struct TMessageText
{
    // The first piece is the message header; the body pieces follow.
    QList<QByteArray> Pieces;

    // The sum of all pieces before dot-stuffing; used for the SIZE parameter and for the progress
    // count.
    qint64 Size() const
    {
        qint64 size = 0;
        for (const QByteArray &piece : Pieces)
            size += piece.size();
        return size;
    }
};

// A text part: "8bit" when the connection carries 8-bit data and every line fits, else
// quoted-printable. AText has CR LF line ends.
TMimePart TextPart(const QByteArray &AContentType, const QByteArray &AText, bool A8Bit,
                   const QByteArray &AExtraHeaders = {})
{
    TMimePart part;
    // Example: with 8BITMIME, a text whose longest line has 1200 bytes goes out as
    // quoted-printable; so does any text holding a NUL byte.
    part.EightBit = A8Bit && LongestLine(AText) <= kMaxLineBytes && !AText.contains('\0');
    part.Headers = "Content-Type: " + AContentType + kCrLf +
                   "Content-Transfer-Encoding: " + (part.EightBit ? "8bit" : "quoted-printable") + kCrLf +
                   AExtraHeaders;
    // The body is a single piece, raw or encoded.
    part.Body = {part.EightBit ? AText : QuotedPrintableEncode(AText)};
    return part;
}

// Body lines as text with CR LF after every line.
QByteArray BodyText(const QStringList &ALines, bool AUtf8)
{
    // An empty list yields no body bytes at all, not a lone line end.
    if (ALines.isEmpty())
        return {};
    const QString text = ALines.join(u'\n');
    // join puts line ends only between lines, so the last line gets its CR LF here. For non-UTF-8
    // types toLatin1 turns characters outside Latin-1 into '?'.
    return NormalizeLineEnds(AUtf8 ? text.toUtf8() : text.toLatin1()) + kCrLf;
}

QByteArray NewBoundary()
{
    // 12 bytes are filled as 3 random 32-bit words; toHex makes 24 hex digits after the "=_ak_"
    // prefix.
    QByteArray random(12, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(random.data()), 3);
    // "=_" cannot occur in base64 or quoted-printable text.
    return "=_ak_" + random.toHex();
}

TMimePart Multipart(const QByteArray &ASubtype, const QList<TMimePart> &AParts)
{
    // Every multipart gets its own boundary, so an alternative part nested inside a mixed one has
    // a different delimiter.
    const QByteArray boundary = NewBoundary();
    TMimePart result;
    for (const TMimePart &part : AParts) {
        // Each part opens with its delimiter line, then its Content-* lines and the blank line
        // that ends them.
        result.Body.append("--" + boundary + kCrLf + part.Headers + kCrLf);
        result.Body.append(part.Body);
        // The line end in front of a delimiter belongs to the delimiter, not to the part.
        result.Body.append(QByteArray(kCrLf));
        result.EightBit = result.EightBit || part.EightBit;
    }
    // The closing delimiter carries the trailing "--".
    result.Body.append("--" + boundary + "--" + kCrLf);
    // The boundary parameter is folded onto a continuation line (CR LF, then a space) to keep the
    // header line short.
    result.Headers = "Content-Type: multipart/" + ASubtype + ";\r\n boundary=\"" + boundary + '"' + kCrLf;
    // The multipart is labelled 8bit only when one of its parts is.
    if (result.EightBit)
        result.Headers += "Content-Transfer-Encoding: 8bit\r\n";
    return result;
}

TMimePart AttachmentPart(const TAttachmentFile &AFile, bool A8Bit)
{
    // The name parameter is appended to the content type; MimeParameter builds both parameters
    // from the file name.
    const QByteArray type = AFile.ContentType + MimeParameter(QStringLiteral("name"), AFile.Name);
    const QByteArray disposition =
        "Content-Disposition: attachment" + MimeParameter(QStringLiteral("filename"), AFile.Name) + kCrLf;
    // A text/plain attachment, compared case-insensitively, takes the text path and stays
    // readable; every other type is base64.
    if (AFile.ContentType.toLower().startsWith("text/plain"))
        return TextPart(type, NormalizeLineEnds(AFile.Data), A8Bit, disposition);
    TMimePart part;
    part.Headers = "Content-Type: " + type + kCrLf + "Content-Transfer-Encoding: base64\r\n" + disposition;
    part.Body = {Base64Lines(AFile.Data)};
    return part;
}

QByteArray DateHeader(const QDateTime &AMoment)
{
    // RFC 5322 wants English names whatever the user's language.
    const int offset = AMoment.offsetFromUtc() / 60;
    const int absolute = std::abs(offset);
    // QLocale::c yields English day and month names.
    return "Date: " +
           QLocale::c().toString(AMoment, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss ")).toLatin1() +
           (offset < 0 ? '-' : '+') + QByteArray::number(absolute / 60).rightJustified(2, '0') +
           QByteArray::number(absolute % 60).rightJustified(2, '0') + kCrLf;
}

QByteArray MessageIdHeader(const QString &ASender)
{
    const qsizetype at = ASender.lastIndexOf(u'@');
    const QByteArray domain = at > 0 ? ASender.mid(at + 1).toLatin1() : QByteArray("localhost");
    // Id128 is the UUID as 32 hex digits without braces or hyphens.
    return "Message-ID: <" + QUuid::createUuid().toByteArray(QUuid::Id128) + '@' + domain + '>' + kCrLf;
}

QByteArray PriorityHeaders(TMessagePriority APriority)
{
    // mpNormal yields nothing, so no priority header is added.
    switch (APriority) {
    case mpHighest:
        return "X-Priority: 1 (Highest)\r\nImportance: high\r\n";
    case mpHigh:
        return "X-Priority: 2 (High)\r\nImportance: high\r\n";
    case mpLow:
        return "X-Priority: 4 (Low)\r\nImportance: low\r\n";
    case mpLowest:
        return "X-Priority: 5 (Lowest)\r\nImportance: low\r\n";
    case mpNormal:
        break;
    }
    return {};
}

bool IsAddressHeader(const QString &AName)
{
    // Address headers among the extra headers are parsed and checked rather than copied as text.
    static const QStringList names = {QStringLiteral("From"),     QStringLiteral("Sender"),
                                      QStringLiteral("Reply-To"), QStringLiteral("To"),
                                      QStringLiteral("Cc"),       QStringLiteral("Bcc")};
    return names.contains(AName, Qt::CaseInsensitive);
}

// Invalid addresses are dropped without a report.
QList<TMailAddress> ValidAddresses(const QString &AList)
{
    QList<TMailAddress> result;
    for (const TMailAddress &address : ParseAddressList(AList))
        if (IsValidMailAddress(address.Address))
            result.append(address);
    return result;
}

// The whole message. A8Bit: the server takes 8-bit data (8BITMIME).
TMessageText ComposeMessage(const TSmtpMailer &AMailer, const TEnvelope &AEnvelope,
                            const QList<TAttachmentFile> &AFiles, bool A8Bit)
{
    // Each header keeps its name beside its encoded lines, so an extra header of the same name can
    // replace a built-in one in its place.
    QList<QPair<QString, QByteArray>> headers;
    headers.append({QStringLiteral("From"), AddressHeader(QStringLiteral("From"), {AEnvelope.From})});
    if (!AEnvelope.To.isEmpty())
        headers.append({QStringLiteral("To"), AddressHeader(QStringLiteral("To"), AEnvelope.To)});
    if (!AEnvelope.Cc.isEmpty())
        headers.append({QStringLiteral("Cc"), AddressHeader(QStringLiteral("Cc"), AEnvelope.Cc)});
    headers.append(
        {QStringLiteral("Subject"), UnstructuredHeader(QStringLiteral("Subject"), AMailer.Subject())});
    headers.append({QStringLiteral("Date"), DateHeader(Now())});
    headers.append({QStringLiteral("Message-ID"), MessageIdHeader(AEnvelope.From.Address)});
    if (const QByteArray priority = PriorityHeaders(AMailer.Priority()); !priority.isEmpty())
        headers.append({QStringLiteral("X-Priority"), priority});

    // Extra headers are taken in the order they were added. An address header left empty after
    // checking is skipped, so a built-in header of that name stays as it is.
    for (const auto &extra : AMailer.ExtraHeaders()) {
        // Named, not a structured binding: the lambda below captures the name.
        const QString &name = extra.first;
        const QString &value = extra.second;
        // The MIME structure is the mailer's own.
        if (name.startsWith(QLatin1String("Content-"), Qt::CaseInsensitive) ||
            name.compare(QLatin1String("MIME-Version"), Qt::CaseInsensitive) == 0)
            continue;
        QByteArray line;
        if (IsAddressHeader(name)) {
            const QList<TMailAddress> addresses = ValidAddresses(value);
            if (addresses.isEmpty())
                continue;
            line = AddressHeader(name, addresses);
        } else {
            line = UnstructuredHeader(name, value);
        }
        // Names match case-insensitively: an extra "subject" replaces the built-in Subject line.
        const auto existing = std::find_if(headers.begin(), headers.end(), [&](const auto &AHeader) {
            return AHeader.first.compare(name, Qt::CaseInsensitive) == 0;
        });
        if (existing != headers.end())
            existing->second = line;
        else
            headers.append({name, line});
    }

    TMimePart body;
    // HTML with a plain body becomes multipart/alternative with the plain part first and the HTML
    // part last, the one MIME treats as preferred; HTML without a plain body is sent alone.
    switch (AMailer.ContentType()) {
    case ctUtf8:
        body = TextPart("text/plain; charset=utf-8", BodyText(AMailer.Body(), true), A8Bit);
        break;
    case ctHtml: {
        TMimePart html =
            TextPart("text/html; charset=iso-8859-1", BodyText(AMailer.HTMLBody(), false), A8Bit);
        if (AMailer.Body().isEmpty())
            body = html;
        else
            body = Multipart(
                "alternative",
                {TextPart("text/plain; charset=iso-8859-1", BodyText(AMailer.Body(), false), A8Bit), html});
        break;
    }
    case ctAscii:
    // Any other content type value is sent as Latin-1 plain text.
    default:
        body = TextPart("text/plain; charset=iso-8859-1", BodyText(AMailer.Body(), false), A8Bit);
        break;
    }
    // Nothing attached: the text is the whole message, not a multipart with one part.
    if (!AFiles.isEmpty()) {
        // The text part comes first, then the attachments in the order of their entries.
        QList<TMimePart> parts{body};
        for (const TAttachmentFile &file : AFiles)
            parts.append(AttachmentPart(file, A8Bit));
        body = Multipart("mixed", parts);
    }

    TMessageText message;
    // The head holds the header lines in order, MIME-Version, the top part's Content-* lines and
    // the blank line that ends the header.
    QByteArray head;
    for (const auto &header : headers)
        head += header.second;
    head += "MIME-Version: 1.0\r\n" + body.Headers + kCrLf;
    message.Pieces.append(head);
    // The body pieces are added unchanged, so no attachment is copied into one buffer.
    message.Pieces.append(body.Body);
    return message;
}

// The file and the content type of an attachment entry "file|type".
std::pair<QString, QByteArray> SplitAttachmentEntry(const QString &AEntry)
{
    // Example: "report.dat|pdf" gives the file "report.dat" and the type "application/pdf". Only
    // the last "|" splits, and only when the whole entry is not an existing file.
    QString file = AEntry;
    QString type;
    // A file whose name holds "|" is taken as it is.
    const qsizetype bar = AEntry.lastIndexOf(u'|');
    if (bar >= 0 && !QFileInfo::exists(AEntry)) {
        file = AEntry.left(bar);
        // Line breaks are removed so the type cannot start a new header line.
        type = RemoveLineBreaks(AEntry.mid(bar + 1)).trimmed();
    }
    if (type.isEmpty())
        type = QMimeDatabase().mimeTypeForFile(file, QMimeDatabase::MatchExtension).name();
    else if (!type.contains(u'/'))
        type = QStringLiteral("application/") + type;
    return {file, type.toLatin1()};
}

// Reads every attached file; the error text of the first that cannot be read.
std::optional<QString> ReadAttachments(const QStringList &AEntries, QList<TAttachmentFile> &AFiles)
{
    for (const QString &entry : AEntries) {
        // The whole file is read into memory. The first file that cannot be opened or read stops
        // the loop; files read before it stay in AFiles.
        const auto [fileName, type] = SplitAttachmentEntry(entry);
        QFile file(fileName);
        QByteArray data;
        if (file.open(QIODevice::ReadOnly))
            data = file.readAll();
        if (!file.isOpen() || file.error() != QFileDevice::NoError)
            return SafeFormat(Tr("Cannot read the attachment %s: %s"), fileName, file.errorString());
        AFiles.append({QFileInfo(fileName).fileName(), type, data});
    }
    // nullopt means every entry was read.
    return std::nullopt;
}

// Sender and recipients as the message and the envelope use them. Invalid recipients go
// to AOnInvalid, which returns false to stop.
std::optional<TEnvelope> MakeEnvelope(const TSmtpMailer &AMailer,
                                      const std::function<bool(const QString &)> &AOnInvalid)
{
    TEnvelope envelope;
    envelope.From = {RemoveLineBreaks(AMailer.From().Name).trimmed(), AMailer.From().Address.trimmed()};
    // Each input list is paired with its envelope list, so one loop handles all three.
    const std::pair<const QString *, QList<TMailAddress> *> lists[] = {{&AMailer.Recipients(), &envelope.To},
                                                                       {&AMailer.CCList(), &envelope.Cc},
                                                                       {&AMailer.BCCList(), &envelope.Bcc}};
    for (const auto &[text, list] : lists) {
        // Each invalid address goes to the callback with its line breaks removed; a false answer
        // drops the whole envelope.
        for (const TMailAddress &address : ParseAddressList(*text)) {
            if (IsValidMailAddress(address.Address))
                list->append(address);
            else if (!AOnInvalid(RemoveLineBreaks(address.Address)))
                return std::nullopt;
        }
    }
    return envelope;
}

// The certificates of a root file in the settings folder, or why it is not used. Only a
// regular file of the running account that nobody else can write is trusted: run as
// root, a certificate there decides which servers root talks to.
std::optional<QList<QSslCertificate>> ReadOwnedRootFile(const QString &AFileName, QString &AReason)
{
    // Symbolic links are refused here for every account, not only root. O_NONBLOCK keeps a FIFO
    // from hanging the open. A missing file leaves AReason empty, which callers take as "nothing
    // to use, nothing to report".
    const int fd =
        ::open(QFile::encodeName(AFileName).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno != ENOENT)
            AReason = SystemErrorMessage(errno);
        return std::nullopt;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        AReason = file.errorString();
        return std::nullopt;
    }
    struct stat st
    {
    };
    // The checks run on the opened descriptor, in the order type, owner, write bits. Example: mode
    // 0664 has group write and is refused.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        AReason = Tr("it is not a regular file");
    else if (st.st_uid != ::geteuid())
        AReason = Tr("another account owns it");
    else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        AReason = Tr("other accounts may write it");
    if (!AReason.isEmpty())
        return std::nullopt;
    // A root file is a few kilobytes; a huge one is no root file.
    return QSslCertificate::fromData(file.read(1024 * 1024), QSsl::Pem);
}

// The system's trusted roots, read once: reading them takes a while. Kept for the life of
// the process, since freeing them at exit could come after the TLS backend is gone.
const QList<QSslCertificate> &SystemRoots()
{
    // The static pointer is set once, even with several threads, and never deleted.
    static const auto *roots = new QList<QSslCertificate>(QSslConfiguration::systemCaCertificates());
    return *roots;
}

// Only printable ASCII without spaces is kept, so EHLO gets one token. Example: "my host" gives
// "myhost"; an empty or all non-ASCII name gives "localhost".
QByteArray HeloText(const QString &AName)
{
    QByteArray result;
    for (QChar c : AName)
        if (c.unicode() > 0x20 && c.unicode() < 0x7f)
            result += char(c.unicode());
    return result.isEmpty() ? QByteArray("localhost") : result;
}

// Hands the message to the local mail program; its error output and exit status go to the
// protocol log. The reason of a failure, else nullopt.
std::optional<QString> RunMailProgram(const QString &AProgram, const TMessageText &AMessage,
                                      TProtocolLog &ALog)
{
    // sendmail-style options: -t takes the recipients from the header lines, -oi keeps a line with
    // a lone dot from ending the input.
    const QStringList args{QStringLiteral("-t"), QStringLiteral("-oi")};
    ALog.Line(u"Run", AProgram + u' ' + args.join(u' '));
    QProcess program;
    program.setProcessChannelMode(QProcess::SeparateChannels);
    // Standard output is discarded; the error output is kept for the log and the reason.
    program.setStandardOutputFile(QProcess::nullDevice());
    program.start(AProgram, args);
    if (!program.waitForStarted(MailProgramTimeoutMs))
        return SafeFormat(Tr("The mail program %s could not be started: %s"), AProgram,
                          program.errorString());
    // All pieces are queued, then closing the write channel marks the end of the message.
    for (const QByteArray &piece : AMessage.Pieces)
        program.write(piece);
    program.closeWriteChannel();
    // One deadline covers both writing and waiting for the end, so the whole run is bounded by
    // MailProgramTimeoutMs.
    const QDeadlineTimer deadline(MailProgramTimeoutMs);
    while (program.bytesToWrite() > 0 && program.state() == QProcess::Running)
        program.waitForBytesWritten(int(deadline.remainingTime()));
    // On time-out the program is killed and reaped before the error is returned.
    if (!program.waitForFinished(int(deadline.remainingTime()))) {
        program.kill();
        program.waitForFinished();
        return SafeFormat(Tr("The mail program %s did not end in time."), AProgram);
    }
    const QString errors = QString::fromLocal8Bit(program.readAllStandardError()).trimmed();
    for (const QString &line : errors.split(u'\n', Qt::SkipEmptyParts))
        ALog.Line(u"Output", line);
    // A crash is logged as exit status -1.
    const int status = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    ALog.Line(u"Exit", QString::number(status));
    if (status == 0)
        return std::nullopt;
    QString reason = program.exitStatus() == QProcess::NormalExit
                         ? SafeFormat(Tr("The mail program %s ended with exit status %d."), AProgram, status)
                         : SafeFormat(Tr("The mail program %s crashed."), AProgram);
    if (!errors.isEmpty())
        reason += u' ' + errors.section(u'\n', 0, 0);
    return reason;
}

} // namespace

// ---- SMTP session -------------------------------------------------------------------

// One connection to the server: the dialogue of a send, from connecting to QUIT. Every
// failure throws ESmtpError with the text for the error list.
class TSmtpSession
{
public:
    // Keeps references to the mailer, log, envelope and files; they must outlive the session, as
    // Send's stack objects do.
    TSmtpSession(TSmtpMailer &AMailer, TProtocolLog &ALog, const TEnvelope &AEnvelope,
                 const QList<TAttachmentFile> &AFiles);
    ~TSmtpSession() { FSocket.abort(); }

    TSmtpSession(const TSmtpSession &) = delete;
    TSmtpSession &operator=(const TSmtpSession &) = delete;

    // Runs the whole dialogue and disconnects on success and failure alike; errors are rethrown
    // after Close.
    void Run();

private:
    using TReply = TSmtpReply;

    void Dialogue();
    void Connect();
    void Hello();
    void StartTls();
    void Authenticate();
    bool TryMechanism(const QString &AMechanism);
    bool CancelExchange();
    void SendMessage(const TMessageText &AMessage);
    void Quit();
    void Close();

    // A non-null ALogText replaces the line in the log, so passwords never reach it.
    void Command(const QByteArray &ALine, const QString &ALogText = QString());
    TReply ReadReply(int ATimeoutMs);
    TReply ReadReply() { return ReadReply(FMailer.fReadTimeout); }
    TReply Expect(const QByteArray &ALine, int AClass, const QString &ALogText = QString());
    void Pump();
    // Counts both buffers: with TLS, written data moves into the encrypted buffer before it
    // leaves.
    qint64 PendingWrite() const { return FSocket.bytesToWrite() + FSocket.encryptedBytesToWrite(); }
    void WaitUntil(const std::function<bool()> &ACondition, const QDeadlineTimer &ADeadline,
                   const QString &ATimeoutText);
    void OnSocketError(QAbstractSocket::SocketError AError);
    QSslConfiguration TlsConfiguration();
    QString ServerName() const;
    QString ReadTimeoutText() const;

    TSmtpMailer &FMailer;
    TProtocolLog &FLog;
    const TEnvelope &FEnvelope;
    const QList<TAttachmentFile> &FFiles;
    QSslSocket FSocket;
    // Run in short slices by WaitUntil; every socket signal or the tick quits it so conditions are
    // checked again at once.
    QEventLoop FLoop;
    QTimer FTick;
    // Collects server bytes until a whole reply line can be taken.
    TSmtpReplyReader FReader;
    // Set only once the connection stands; lets WaitUntil notice a closed connection and Close act
    // only once.
    bool FConnected = false;
    // The first socket error, recorded by the signal handler and thrown by the next WaitUntil.
    std::optional<QString> FFailure;
    // Reset by each Hello, so the capabilities after STARTTLS replace those sent before it.
    TSmtpCapabilities FCaps;
    TWorkMode FWorkMode = wmRead;
    // Work mode and raw byte count reported to FOnSending after each loop slice.
    int64_t FWorkCount = 0;
};

TSmtpSession::TSmtpSession(TSmtpMailer &AMailer, TProtocolLog &ALog, const TEnvelope &AEnvelope,
                           const QList<TAttachmentFile> &AFiles)
    : FMailer(AMailer), FLog(ALog), FEnvelope(AEnvelope), FFiles(AFiles)
{
    FSocket.setReadBufferSize(kReadBufferSize);
    FTick.setSingleShot(true);
    // Waking the loop on every event makes WaitUntil react at once instead of at the next tick.
    auto wake = [this] { FLoop.quit(); };
    QObject::connect(&FTick, &QTimer::timeout, &FLoop, wake);
    QObject::connect(&FSocket, &QIODevice::readyRead, &FLoop, wake);
    QObject::connect(&FSocket, &QIODevice::bytesWritten, &FLoop, wake);
    QObject::connect(&FSocket, &QSslSocket::encryptedBytesWritten, &FLoop, wake);
    QObject::connect(&FSocket, &QAbstractSocket::connected, &FLoop, wake);
    QObject::connect(&FSocket, &QAbstractSocket::disconnected, &FLoop, wake);
    QObject::connect(&FSocket, &QSslSocket::encrypted, &FLoop, wake);
    // The error is recorded before the loop is quit, so the next check in WaitUntil throws it.
    QObject::connect(&FSocket, &QAbstractSocket::errorOccurred, &FLoop,
                     [this](QAbstractSocket::SocketError AError) {
                         OnSocketError(AError);
                         FLoop.quit();
                     });
}

void TSmtpSession::Run()
{
    try {
        Dialogue();
    } catch (...) {
        Close();
        throw;
    }
    Close();
}

// The order is fixed: greeting, EHLO, STARTTLS with a second EHLO, login, MAIL FROM, RCPT TO,
// DATA, message, final reply, QUIT. The second EHLO is needed because capabilities learned before
// TLS no longer count.
void TSmtpSession::Dialogue()
{
    Connect();
    const TReply greeting = ReadReply();
    if (greeting.Class() != 2)
        throw ESmtpError(greeting.Text());
    Hello();

    // stImplicit is handled in Connect; stExplicit uses STARTTLS when offered and otherwise goes
    // on in plain text, while stRequired stops.
    const TSecTransfer mode = FMailer.fUseTLS;
    if (mode == stExplicit || mode == stRequired) {
        if (FCaps.StartTls) {
            StartTls();
            Hello();
        } else if (mode == stRequired) {
            throw ESmtpError(Tr("The server does not offer STARTTLS, which the security setting requires."));
        }
    }

    // Login takes place only when both user name and password are set.
    if (!FMailer.fUserId.isEmpty() && !FMailer.fPassword.isEmpty()) {
        // "If available" protects the password only when TLS is there; a server (or
        // someone in between) that leaves out STARTTLS must not get it in clear text.
        // Only a user who chose no encryption at all logs in over a plain connection.
        const bool wantsTls = mode == stExplicit || mode == stRequired || mode == stImplicit;
        if (wantsTls && !FSocket.isEncrypted()) {
            Quit();
            throw ESmtpError(
                Tr("The server does not offer STARTTLS: the password is not sent over an "
                   "unencrypted connection. Choose a server with TLS, or no encryption at all."));
        }
        Authenticate();
    }

    // The message is composed once the capabilities are known, since 8BITMIME decides the
    // encodings and SIZE needs the final length.
    const TMessageText message = ComposeMessage(FMailer, FEnvelope, FFiles, FCaps.EightBitMime);
    QByteArray mailFrom = "MAIL FROM:<" + FEnvelope.From.Address.toLatin1() + '>';
    if (FCaps.EightBitMime)
        mailFrom += " BODY=8BITMIME";
    if (FCaps.Size)
        mailFrom += " SIZE=" + QByteArray::number(message.Size());
    Expect(mailFrom, 2);

    int accepted = 0;
    // Each RCPT TO waits for its answer before the next. A refused recipient becomes a
    // seFailedRecipient entry; without fContinueOnFailedRecipient the session quits without
    // throwing, and the entry alone makes Send fail.
    for (const QString &recipient : FEnvelope.Recipients()) {
        Command("RCPT TO:<" + recipient.toLatin1() + '>');
        if (ReadReply().Class() == 2) {
            ++accepted;
            continue;
        }
        FLog.Error(SafeFormat(Tr("Recipient refused: %s"), recipient));
        FMailer.AddError(seFailedRecipient, recipient);
        if (!FMailer.fContinueOnFailedRecipient) {
            Quit();
            return;
        }
    }
    // Every recipient refused: the refusals are the errors; there is nothing to send.
    if (accepted == 0) {
        Quit();
        return;
    }

    // DATA must get a class 3 reply (354) before the message goes out.
    Expect("DATA", 3);
    SendMessage(message);
    // The reply after the final dot decides whether the server took the mail.
    const TReply reply = ReadReply();
    if (reply.Class() != 2)
        throw ESmtpError(reply.Text());
    Quit();
}

void TSmtpSession::Connect()
{
    // Host and port are checked before any network activity.
    const QString host = FMailer.fHost.trimmed();
    if (host.isEmpty())
        throw ESmtpError(Tr("No SMTP server is set."));
    if (FMailer.fPort < 1 || FMailer.fPort > 65535)
        throw ESmtpError(SafeFormat(Tr("Invalid port number: %d"), FMailer.fPort));

    // With implicit TLS the configuration is set before connecting, since encryption starts with
    // the first byte.
    const bool implicitTls = FMailer.fUseTLS == stImplicit;
    if (implicitTls) {
        FSocket.setSslConfiguration(TlsConfiguration());
        FSocket.connectToHostEncrypted(host, quint16(FMailer.fPort));
    } else {
        FSocket.connectToHost(host, quint16(FMailer.fPort));
    }
    WaitUntil([this] { return FSocket.state() == QAbstractSocket::ConnectedState; },
              QDeadlineTimer(FMailer.fConnectTimeout),
              SafeFormat(Tr("The connection to %s timed out."), ServerName()));
    // Set only here, so an error before this point is reported as "Could not connect to
    // host:port".
    FConnected = true;
    FLog.Line(u"*", SafeFormat(Tr("Connected to %s"), ServerName()));
    if (FMailer.fOnConnected)
        FMailer.fOnConnected();
    // The greeting is read only after the handshake, which gets the read time-out.
    if (implicitTls) {
        WaitUntil([this] { return FSocket.isEncrypted(); }, QDeadlineTimer(FMailer.fReadTimeout),
                  ReadTimeoutText());
        FLog.Line(u"*", SafeFormat(Tr("TLS started: %s"), FSocket.sessionCipher().protocolString()));
    }
}

void TSmtpSession::Hello()
{
    // Capabilities are cleared first, so the HELO fallback leaves none.
    FCaps = TSmtpCapabilities();
    const QByteArray name = HeloText(FMailer.fHeloName);
    Command("EHLO " + name);
    const TReply reply = ReadReply();
    if (reply.Class() != 2) {
        // An old server: no extensions, so neither STARTTLS nor AUTH nor 8-bit data.
        Expect("HELO " + name, 2);
        return;
    }
    FCaps = ParseCapabilities(reply);
}

void TSmtpSession::StartTls()
{
    // The server must answer STARTTLS with a 2xx reply before the handshake starts.
    Expect("STARTTLS", 2);
    // Nothing the server sent before the handshake may count as said after it.
    FReader.Clear();
    FSocket.readAll();
    // The configuration must be set before startClientEncryption.
    FSocket.setSslConfiguration(TlsConfiguration());
    FSocket.startClientEncryption();
    WaitUntil([this] { return FSocket.isEncrypted(); }, QDeadlineTimer(FMailer.fReadTimeout),
              ReadTimeoutText());
    FLog.Line(u"*", SafeFormat(Tr("TLS started: %s"), FSocket.sessionCipher().protocolString()));
}

void TSmtpSession::Authenticate()
{
    // Strongest first; a mechanism that fails is followed by the next on the same
    // connection.
    static const QStringList preference = {QStringLiteral("CRAM-SHA1"), QStringLiteral("CRAM-MD5"),
                                           QStringLiteral("PLAIN"), QStringLiteral("LOGIN")};
    bool offered = false;
    for (const QString &mechanism : preference) {
        if (!FCaps.Auth.contains(mechanism))
            continue;
        offered = true;
        if (TryMechanism(mechanism))
            return;
    }
    // Reached when the server offers none of the four; if some were offered and all failed, the
    // error is "Authentication Failed".
    if (!offered)
        throw ESmtpError(
            Tr("The server offers none of the login methods CRAM-SHA1, CRAM-MD5, PLAIN and LOGIN."));
    throw ESmtpError(Tr("Authentication Failed"));
}

bool TSmtpSession::TryMechanism(const QString &AMechanism)
{
    // User name and password are sent as UTF-8.
    const QByteArray user = FMailer.fUserId.toUtf8();
    const QByteArray password = FMailer.fPassword.toUtf8();
    const QString hidden = QStringLiteral("***");

    if (AMechanism == QLatin1String("PLAIN")) {
        // The initial response is an empty authorisation name, NUL, user, NUL, password in base64.
        // Example: user "u", password "p" gives "AHUAcA==".
        Command("AUTH PLAIN " + QByteArray('\0' + user + '\0' + password).toBase64(),
                QStringLiteral("AUTH PLAIN ***"));
        const TReply reply = ReadReply();
        // PLAIN has sent everything already; a 334 prompt cannot be answered, so the exchange is
        // cancelled.
        if (reply.Code == 334)
            return CancelExchange();
        return reply.Class() == 2;
    }

    Command("AUTH " + AMechanism.toLatin1());
    TReply reply = ReadReply();
    // Any answer other than 334 means this mechanism cannot be used; false lets Authenticate try
    // the next one.
    if (reply.Code != 334)
        return false;
    if (AMechanism == QLatin1String("LOGIN")) {
        // LOGIN: user name and password go as base64 after each 334 prompt; the prompts' text is
        // not checked.
        Command(user.toBase64(), hidden);
        reply = ReadReply();
        if (reply.Code != 334)
            return false;
        Command(password.toBase64(), hidden);
    } else {
        const std::optional<QByteArray> challenge = DecodeChallenge(reply);
        if (!challenge)
            return CancelExchange();
        const auto algorithm =
            AMechanism == QLatin1String("CRAM-SHA1") ? QCryptographicHash::Sha1 : QCryptographicHash::Md5;
        // CRAM: HMAC of the decoded challenge keyed with the password, in lowercase hex; the
        // answer is "user digest" in base64.
        const QByteArray digest = QMessageAuthenticationCode::hash(*challenge, password, algorithm).toHex();
        Command(QByteArray(user + ' ' + digest).toBase64(), hidden);
    }
    reply = ReadReply();
    // A further 334 prompt cannot be answered, so the exchange is cancelled.
    if (reply.Code == 334)
        return CancelExchange();
    return reply.Class() == 2;
}

// Ends an authentication exchange the mailer cannot follow (RFC 4954: "*").
bool TSmtpSession::CancelExchange()
{
    // The server's reply is read and ignored; returning false lets Authenticate go on with the
    // next mechanism.
    Command("*");
    ReadReply();
    return false;
}

void TSmtpSession::SendMessage(const TMessageText &AMessage)
{
    // FWorkCount counts raw bytes, so it ends equal to this size even though dot-stuffing adds
    // bytes on the wire.
    const int64_t size = AMessage.Size();
    FWorkMode = wmWrite;
    FWorkCount = 0;
    if (FMailer.FOnBeginSend)
        FMailer.FOnBeginSend(wmWrite, size, size);
    // endWork runs on both paths so the mode is back to reading and FOnEndSend is always called
    // after FOnBeginSend.
    auto endWork = [this] {
        FWorkMode = wmRead;
        if (FMailer.FOnEndSend)
            FMailer.FOnEndSend(wmWrite);
    };
    FLog.Line(u"C:", SafeFormat(Tr("(message of %d bytes)"), size));

    try {
        // atLineStart is carried across chunks and pieces, so a line that starts right at a chunk
        // edge is still treated as a line start.
        bool atLineStart = true;
        QByteArray chunk;
        for (const QByteArray &piece : AMessage.Pieces) {
            for (qsizetype offset = 0; offset < piece.size(); offset += kDataChunk) {
                // Example: a piece of 150 KiB is sliced into 64, 64 and 22 KiB.
                const QByteArrayView part =
                    QByteArrayView(piece).sliced(offset, std::min(kDataChunk, piece.size() - offset));
                chunk.clear();
                AppendDotStuffed(chunk, part, atLineStart);
                // Each chunk waits for room first; progress callbacks run during this wait.
                WaitUntil([this] { return PendingWrite() < kMaxPendingWrite; },
                          QDeadlineTimer(FMailer.fReadTimeout), ReadTimeoutText());
                FSocket.write(chunk);
                FWorkCount += part.size();
            }
        }
        // The final dot must stand on a line of its own.
        FSocket.write(atLineStart ? ".\r\n" : "\r\n.\r\n");
    } catch (...) {
        endWork();
        throw;
    }
    endWork();
}

void TSmtpSession::Quit()
{
    // QUIT errors are swallowed: the outcome of the mail is settled already.
    try {
        Command("QUIT");
        // Example: a read time-out of 30000 ms waits 5000 ms here; one of 2000 ms waits 2000 ms.
        ReadReply(std::min(FMailer.fReadTimeout, kQuitTimeoutMs));
    } catch (const ESmtpError &) {
        // The mail is through or has failed already; a lost goodbye changes neither.
    }
}

void TSmtpSession::Close()
{
    // A session that never connected logs no "Disconnected" and calls no callback.
    if (!FConnected)
        return;
    FConnected = false;
    FSocket.abort();
    FLog.Line(u"*", Tr("Disconnected"));
    if (FMailer.fOnDisconnected)
        FMailer.fOnDisconnected();
}

void TSmtpSession::Command(const QByteArray &ALine, const QString &ALogText)
{
    FLog.Line(u"C:", ALogText.isNull() ? QString::fromLatin1(ALine) : ALogText);
    // write only queues the line; the bytes go out during the next WaitUntil.
    FSocket.write(ALine + kCrLf);
}

TSmtpSession::TReply TSmtpSession::Expect(const QByteArray &ALine, int AClass, const QString &ALogText)
{
    Command(ALine, ALogText);
    TReply reply = ReadReply();
    // Only the first digit counts: 354 to DATA is class 3.
    if (reply.Class() != AClass)
        throw ESmtpError(reply.Text());
    return reply;
}

TSmtpSession::TReply TSmtpSession::ReadReply(int ATimeoutMs)
{
    // One deadline covers every line of a multi-line reply, so a reply sent line by line cannot
    // stretch the wait.
    const QDeadlineTimer deadline(ATimeoutMs);
    TReply reply;
    for (;;) {
        std::optional<QByteArray> line;
        WaitUntil(
            [&] {
                // The condition takes a line as a side effect, so the line is ready once WaitUntil
                // returns.
                line = FReader.TakeLine();
                return line.has_value();
            },
            deadline, ReadTimeoutText());
        FLog.Line(u"S:", PrintableServerText(*line));
        // AddLine returns true on the last line of a reply; otherwise the next line is read.
        if (TSmtpReplyReader::AddLine(reply, *line))
            return reply;
    }
}

void TSmtpSession::Pump()
{
    // Read no more than a reply line can hold: a flood stays in the socket's bounded buffer.
    while (FSocket.bytesAvailable() > 0 && FReader.Room() > 0)
        FReader.Feed(FSocket.read(FReader.Room()));
}

void TSmtpSession::WaitUntil(const std::function<bool()> &ACondition, const QDeadlineTimer &ADeadline,
                             const QString &ATimeoutText)
{
    // The condition is checked before failures, so data already received still counts after the
    // server has closed the connection.
    for (;;) {
        Pump();
        if (ACondition())
            return;
        if (FFailure)
            throw ESmtpError(*FFailure);
        // Only once connected: before that, an unconnected state is normal.
        if (FConnected && FSocket.state() == QAbstractSocket::UnconnectedState)
            throw ESmtpError(Tr("The server closed the connection."));
        if (ADeadline.hasExpired())
            throw ESmtpError(ATimeoutText);
        // The slice is the remaining time, from 1 to 50 ms. Example: 3 ms left gives a 3 ms slice,
        // 10 s left gives 50 ms.
        FTick.start(int(std::clamp<qint64>(ADeadline.remainingTime(), 1, kSliceMs)));
        // With OnSending assigned its handler decides about the window; otherwise the
        // local loop serves the user too.
        FLoop.exec(FMailer.FOnSending ? QEventLoop::ExcludeUserInputEvents : QEventLoop::AllEvents);
        if (FMailer.FOnSending)
            FMailer.FOnSending(FWorkMode, FWorkCount);
    }
}

void TSmtpSession::OnSocketError(QAbstractSocket::SocketError AError)
{
    // Only the first error is kept; later ones usually follow from it.
    if (FFailure)
        return;
    switch (AError) {
    case QAbstractSocket::RemoteHostClosedError:
        FFailure = Tr("The server closed the connection.");
        break;
    // Lists every certificate check error; without any, the socket's own error text is used.
    case QAbstractSocket::SslHandshakeFailedError: {
        QStringList details;
        for (const QSslError &error : FSocket.sslHandshakeErrors())
            details.append(error.errorString());
        if (details.isEmpty())
            details.append(FSocket.errorString());
        FFailure = SafeFormat(Tr("The TLS handshake with %s failed: %s"), ServerName(),
                              details.join(QStringLiteral("; ")));
        break;
    }
    default:
        // Before the connection stands, the text names the server it could not reach.
        FFailure = FConnected
                       ? FSocket.errorString()
                       : SafeFormat(Tr("Could not connect to %s: %s"), ServerName(), FSocket.errorString());
        break;
    }
}

QSslConfiguration TSmtpSession::TlsConfiguration()
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    // TLS 1.0 and 1.1 are broken.
    config.setProtocol(QSsl::TlsV1_2OrLater);
    // The server's certificate must check out against the trusted roots, or the handshake fails.
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);

    // The default configuration trusts the system's roots; the root files add to them.
    QList<QSslCertificate> extra;
    // TlsFile resolves the name against fTlsPath or the program's settings folder.
    const QString rootFile = FMailer.TlsFile(FMailer.fRootFile);
    if (!rootFile.isEmpty() && QFileInfo(rootFile).isFile()) {
        QFile file(rootFile);
        const QList<QSslCertificate> certificates = file.open(QIODevice::ReadOnly)
                                                        ? QSslCertificate::fromData(file.readAll(), QSsl::Pem)
                                                        : QList<QSslCertificate>();
        // A root file without certificates is logged, and the connection goes on without it.
        if (certificates.isEmpty())
            FLog.Error(SafeFormat(Tr("No certificate could be read from %s."), rootFile));
        extra += certificates;
    }
    // A missing trusted root file gives neither a reason nor certificates and is skipped silently.
    for (const QString &fileName : FMailer.fTrustedRootFiles) {
        QString reason;
        const std::optional<QList<QSslCertificate>> certificates = ReadOwnedRootFile(fileName, reason);
        if (!reason.isEmpty())
            FLog.Error(SafeFormat(Tr("The root certificate file %s is not used: %s."), fileName, reason));
        else if (certificates && certificates->isEmpty())
            FLog.Error(SafeFormat(Tr("No certificate could be read from %s."), fileName));
        else if (certificates)
            extra += *certificates;
    }
    // setCaCertificates replaces the list, so the system roots are put in front; without extra
    // files the default already holds them.
    if (!extra.isEmpty())
        config.setCaCertificates(SystemRoots() + extra);

    // A client certificate is offered only when both files are named and exist.
    const QString certFile = FMailer.TlsFile(FMailer.fCertFile);
    const QString keyFile = FMailer.TlsFile(FMailer.fKeyFile);
    if (!certFile.isEmpty() && !keyFile.isEmpty() && QFileInfo(certFile).isFile() &&
        QFileInfo(keyFile).isFile()) {
        // fCertPwd is the default; fGetSSLPassword may change it through the reference.
        QByteArray passPhrase = FMailer.fCertPwd;
        if (FMailer.fGetSSLPassword)
            FMailer.fGetSSLPassword(passPhrase);
        QSslCertificate certificate;
        QSslKey key;
        if (LoadClientCertificate(certFile, keyFile, passPhrase, certificate, key)) {
            config.setLocalCertificate(certificate);
            config.setPrivateKey(key);
        } else {
            // The failure is logged, and the connection goes on without a client certificate.
            FLog.Error(SafeFormat(Tr("The client certificate %s cannot be used with its key %s."), certFile,
                                  keyFile));
        }
    }
    return config;
}

QString TSmtpSession::ServerName() const
{
    return FMailer.fHost.trimmed() + u':' + QString::number(FMailer.fPort);
}

QString TSmtpSession::ReadTimeoutText() const
{
    // Rounded up to whole seconds: 1500 ms gives 2, 30000 ms gives 30.
    return SafeFormat(Tr("The server did not answer within %d seconds."),
                      (FMailer.fReadTimeout + 999) / 1000);
}

// ---- Mailer -------------------------------------------------------------------------

TSmtpMailer::TSmtpMailer(QObject *AOwner)
    : TSmtpMailer(AOwner, QString(), QString(), QString(), QString(), QByteArray())
{
}

// Defaults: HELO name "Test", log file SmtpLog.txt in the temporary folder, TLS marked available
// when the socket library supports it.
TSmtpMailer::TSmtpMailer(QObject *AOwner, const QString &APath, const QString &ARoot, const QString &ACert,
                         const QString &AKey, const QByteArray &APwd)
    : QObject(AOwner), fAbout(QStringLiteral("AkStarter SMTP mailer 1.0")), fTlsPath(APath), fRootFile(ARoot),
      fCertFile(ACert), fKeyFile(AKey), fCertPwd(APwd), fHeloName(QStringLiteral("Test")),
      fTLSAvail(QSslSocket::supportsSsl()), fAttachments(this),
      fLogname(QDir(QDir::tempPath()).filePath(QStringLiteral("SmtpLog.txt")))
{
}

TSmtpMailer::~TSmtpMailer() = default;

void TSmtpMailer::ClearBody()
{
    fBody.clear();
}

// CR LF and lone CR become LF before splitting. Example: "a\r\nb" adds "a" and "b"; a trailing
// line end adds an empty last line.
void TSmtpMailer::AddToBody(const QString &AText)
{
    QString text = AText;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(u'\r', u'\n');
    fBody += text.split(u'\n');
}

void TSmtpMailer::ClearExtraHeaders()
{
    fExtraHeaders.clear();
}

// An invalid name is ignored silently; a name already present, in any case, keeps its first
// spelling and position and only gets the new contents.
void TSmtpMailer::AddExtraHeader(const QString &AId, const QString &AContents)
{
    const QString name = AId.trimmed();
    if (!IsValidHeaderName(name))
        return;
    for (auto &header : fExtraHeaders) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
            header.second = AContents;
            return;
        }
    }
    fExtraHeaders.append({name, AContents});
}

void TSmtpMailer::AddError(TSendErrorType AType, const QString &AMessage)
{
    fErrorList.append({AType, AMessage});
}

// An empty name gives an empty path, which callers take as "not set".
QString TSmtpMailer::TlsFile(const QString &AName) const
{
    if (AName.isEmpty())
        return {};
    return ExpandPath(fTlsPath.isEmpty() ? ProgramEnv().IniDir : fTlsPath, AName);
}

bool TSmtpMailer::Send()
{
    // A second send from an event handler while one runs is refused with its own entry,
    // which the running send takes out again when it ends.
    if (fSending) {
        // The busy entry goes into the running send's list; its scope guard takes it out again
        // when it ends.
        AddError(seUnknown, BusyText());
        return false;
    }
    fSending = true;
    // The guard runs on every return, including those inside the try block.
    const auto sending = qScopeGuard([this] {
        fSending = false;
        fErrorList.removeIf([](const TSendError &AError) {
            return AError.ErrType == seUnknown && AError.ErrMsg == BusyText();
        });
    });
    // Cleared only after the busy check, so a refused nested call leaves the running send's list
    // alone.
    fErrorList.clear();

    TProtocolLog log;
    if (fWriteLogFile)
        log.Open(fLogname, !fLogAppend);
    auto fail = [&](TSendErrorType AType, const QString &AText) {
        log.Error(AText);
        AddError(AType, AText);
        return false;
    };

    // A mail program needs no TLS support, so the check applies only to direct SMTP.
    const bool secure = fUseTLS == stExplicit || fUseTLS == stRequired || fUseTLS == stImplicit;
    if (secure && !fTLSAvail && fMailProgram.isEmpty())
        return fail(seNoSecure, Tr("Error creating SSL session."));

    try {
        // Each invalid recipient adds one error; fContinueOnFailedRecipient decides whether the
        // send goes on.
        const std::optional<TEnvelope> envelope = MakeEnvelope(*this, [&](const QString &AAddress) {
            fail(seFailedRecipient, AAddress);
            return fContinueOnFailedRecipient;
        });
        if (!envelope)
            return false;
        if (!IsValidMailAddress(envelope->From.Address))
            return fail(seSmtp, envelope->From.Address.isEmpty()
                                    ? Tr("No sender address is set.")
                                    : SafeFormat(Tr("Invalid sender address: %s"),
                                                 RemoveLineBreaks(envelope->From.Address)));
        // If every recipient was invalid, their errors are in the list already and no further
        // entry is added.
        if (envelope->Recipients().isEmpty())
            return fErrorList.isEmpty() ? fail(seSmtp, Tr("No recipient is set.")) : false;

        QList<TAttachmentFile> files;
        // Attachments are read before any connection, so an unreadable file fails before anything
        // is sent.
        if (const std::optional<QString> error = ReadAttachments(fAttachments.AttachedFiles(), files))
            return fail(seUnknown, *error);

        if (!fMailProgram.isEmpty()) {
            // The mail program always gets the 8-bit composition; its failure is recorded, and the
            // result comes from the error list below.
            if (const std::optional<QString> error =
                    RunMailProgram(fMailProgram, ComposeMessage(*this, *envelope, files, true), log))
                fail(seSmtp, *error);
        } else {
            TSmtpSession session(*this, log, *envelope, files);
            session.Run();
        }
    } catch (const ESmtpError &error) {
        fail(seSmtp, error.Message());
    } catch (const std::exception &) {
        fail(seUnknown, UnknownErrorText());
    }
    // Succeeds when the list holds nothing but busy entries. Example: one refused recipient with
    // fContinueOnFailedRecipient set still makes Send return false.
    return std::none_of(fErrorList.cbegin(), fErrorList.cend(), [](const TSendError &AError) {
        return AError.ErrType != seUnknown || AError.ErrMsg != BusyText();
    });
}

QString TSmtpMailer::BusyText()
{
    return Tr("Another mail is being sent; send this one when it is done.");
}

bool TSmtpMailer::SaveToFile(const QString &AFilename)
{
    try {
        // Invalid recipients are skipped without any report, and fErrorList is not touched.
        const std::optional<TEnvelope> envelope = MakeEnvelope(*this, [](const QString &) { return true; });
        QList<TAttachmentFile> files;
        if (!envelope || ReadAttachments(fAttachments.AttachedFiles(), files))
            return false;
        const TMessageText message = ComposeMessage(*this, *envelope, files, true);
        // QSaveFile replaces the target only on commit, so a failed write leaves any earlier file
        // as it was.
        QSaveFile file(AFilename);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        for (const QByteArray &piece : message.Pieces)
            file.write(piece);
        return file.commit();
    } catch (const std::exception &) {
        return false;
    }
}

// Takes the first certificate of the PEM file and tries the key as RSA, then EC, then DSA, keeping
// the first that loads.
bool LoadClientCertificate(const QString &ACertFile, const QString &AKeyFile, const QByteArray &APassPhrase,
                           QSslCertificate &ACert, QSslKey &AKey)
{
    QFile certFile(ACertFile);
    QFile keyFile(AKeyFile);
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
        return false;
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(certFile.readAll(), QSsl::Pem);
    const QByteArray pem = keyFile.readAll();
    // Without a pass phrase OpenSSL would ask for one on the terminal.
    if (certificates.isEmpty() || (APassPhrase.isEmpty() && pem.contains("ENCRYPTED")))
        return false;
    for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
        const QSslKey key(pem, algorithm, QSsl::Pem, QSsl::PrivateKey, APassPhrase);
        if (!key.isNull()) {
            ACert = certificates.first();
            AKey = key;
            return true;
        }
    }
    return false;
}
