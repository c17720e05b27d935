/*
 * Builds and mails the error report of a run. SendErrorReport creates a mailer for this one send,
 * and PrepareErrorReport fills it in: the subject, the recipients, the transport from
 * SetMailTransport, the protocol log, the sender from ReportSender, the extra headers, and a body
 * made of the log lines. The mailer's error list, or a thrown exception, becomes the text of the
 * result.
 */
#include "mail/ErrorReport.h"

#include "config/ProgramEnv.h"
#include "crypto/PasswordCrypt.h"
#include "mail/Mime.h"
#include "mail/SmtpMailer.h"
#include "util/SafeFormat.h"
#include "util/StrUtils.h"
#include "util/Translate.h"

#include <QSysInfo>

#include <exception>
#include <memory>

namespace {

const QString ReportSenderName = QStringLiteral("AkStarter");

} // namespace

// Only the address part of "Name <address>" is taken, as the envelope needs it bare.
TMailAddress ReportSender(const TMailData &AMailData)
{
    if (AMailData.Sender.isEmpty())
        return {ReportSenderName, DefaultMailSender()};
    // A sender without "@" is used as the display name, and the address comes from the reply-to
    // setting.
    if (!AMailData.Sender.contains(u'@'))
        return {AMailData.Sender, ParseAddress(AMailData.ReplyTo).Address};
    return {ReportSenderName, ParseAddress(AMailData.Sender).Address};
}

void SetMailTransport(TSmtpMailer &AMailer, const TMailData &AMailData)
{
    AMailer.SetHost(AMailData.SMTP);
    AMailer.SetPort(AMailData.Port);
    AMailer.SetUserId(AMailData.Username);
    // The stored password is bytes and goes through PasswordFromBytes before the mailer gets it.
    AMailer.SetPassword(PasswordFromBytes(AMailData.Password));
    AMailer.SetSecureTransfer(AMailData.SecureMode);
    AMailer.SetHeloName(QSysInfo::machineHostName());
    // The mail program is passed only for mdMailProgram delivery; any other delivery passes an
    // empty string.
    AMailer.SetMailProgram(AMailData.Delivery == mdMailProgram ? AMailData.MailProgram : QString());
}

namespace {

// The report is the mailer's only use, so it lives for one send.
std::unique_ptr<TSmtpMailer> CreateReportMailer()
{
    // The mailer has no parent, and the unique_ptr alone owns it. Its TLS root, certificate and
    // key files are named relative to the program folder, and the key is opened with the fixed
    // pass phrase.
    auto mailer =
        std::make_unique<TSmtpMailer>(nullptr, ProgramEnv().ProgramDir, QString::fromLatin1(SmtpRootFileName),
                                      QString::fromLatin1(SmtpCertFileName),
                                      QString::fromLatin1(SmtpKeyFileName), QByteArray(ReportKeyPassPhrase));
    mailer->SetContentType(ctUtf8);
    return mailer;
}

void PrepareErrorReport(TSmtpMailer &AMailer, const TMailData &AMailData, const QStringList &ALogList,
                        int AErrCount)
{
    // Reports of many machines reach the same people: the subject says which one failed.
    const QString host = QSysInfo::machineHostName();
    // For example, "Backup failed" sent from host "srv1" becomes "Backup failed - srv1"; a subject
    // that already names the host is left as it is.
    QString subject = AMailData.Subject.isEmpty() ? DefaultMailSubject() : AMailData.Subject;
    if (!subject.contains(host))
        subject += QStringLiteral(" - ") + host;
    AMailer.SetSubject(subject);
    AMailer.SetRecipients(AMailData.Recipients);
    SetMailTransport(AMailer, AMailData);
    AMailer.SetLogname(ProgramEnv().IniDir + QLatin1String(ReportProtocolLogName));
    AMailer.SetWriteLogFile(true);
    // Each attempt overwrites the protocol log instead of adding to it.
    AMailer.SetLogAppend(false);
    // A root file in the settings folder is trusted in addition to the one in the program folder.
    AMailer.AddTrustedRootFile(ProgramEnv().IniDir + QLatin1String(SmtpRootFileName));

    const TMailAddress sender = ReportSender(AMailData);
    AMailer.SetFrom(sender);
    AMailer.ClearExtraHeaders();
    AMailer.AddExtraHeader(QStringLiteral("User-Agent"), ProgramEnv().ProgVersName);
    // The Sender header carries the bare address, without the display name.
    AMailer.AddExtraHeader(QStringLiteral("Sender"), sender.Address);
    AMailer.AddExtraHeader(QStringLiteral("Reply-To"), AMailData.ReplyTo);

    AMailer.ClearBody();
    // The title and the count would run together without the separator.
    AMailer.AddToBody(DefaultMailSubject() + QStringLiteral(" - ") +
                      CountText(uint64_t(qMax(AErrCount, 0)), "%u error", "%u errors") + u':');
    AMailer.AddToBody(QString());
    for (const QString &line : ALogList)
        AMailer.AddToBody(line);
}

} // namespace

TReportResult SendErrorReport(const TMailData &AMailData, const QStringList &ALogList, int AErrCount)
{
    TReportResult result;
    QStringList reasons;
    // A report that cannot go out must not keep the run from its end action.
    try {
        const std::unique_ptr<TSmtpMailer> mailer = CreateReportMailer();
        PrepareErrorReport(*mailer, AMailData, ALogList, AErrCount);
        result.Sent = mailer->Send();
        for (const TSendError &error : mailer->ErrorList())
            reasons.append(error.ErrType == seFailedRecipient
                               ? SafeFormat(Tr("Recipient refused: %s"), error.ErrMsg)
                               : error.ErrMsg);
    } catch (const std::exception &) {
        result.Sent = false;
    }
    if (result.Sent) {
        QStringList recipients;
        // Only the bare addresses are listed, without display names.
        for (const TMailAddress &address : ParseAddressList(AMailData.Recipients))
            recipients.append(address.Address);
        result.Text = Tr("Error report sent to ") + recipients.join(QStringLiteral(", "));
    } else {
        if (reasons.isEmpty())
            reasons.append(
                Tr("Unknown or other error: Can not determine owner, other error, or the error can not "
                   "be revealed."));
        result.Text = Tr("Error report not sent: ") + reasons.join(QStringLiteral("; "));
    }
    return result;
}
