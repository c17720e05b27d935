#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

class TIniDocument;

// How the mail connection is secured. Stored as its ordinal; a stored number outside
// this list is kept as it was read (the mailer treats it as no TLS).
enum TSecTransfer : int
{
    stNone,
    stExplicit,
    stRequired,
    stImplicit
};

// How the report leaves the machine: through an SMTP server, or handed to the local mail
// program as cron and smartd do. Stored as its ordinal.
enum TMailDelivery : int
{
    mdSmtp,
    mdMailProgram
};

// The local mail program when the settings name none.
inline constexpr const char *DefaultMailProgram = "/usr/sbin/sendmail";

// The mail settings for the error report after an unattended run.
struct TMailData
{
    QString SMTP;
    QString Username;
    // 8-bit text in the locale's character set.
    QByteArray Password;
    QString Sender;
    QString ReplyTo;
    // Comma-separated addresses.
    QString Recipients;
    QString Subject;
    int32_t Port = 25;
    TSecTransfer SecureMode = stNone;
    TMailDelivery Delivery = mdSmtp;
    QString MailProgram = QString::fromLatin1(DefaultMailProgram);
    // Not stored: lasts until the program ends.
    bool WriteLog = false;
    bool Enabled = false;

    // The settings of a new dialog: every text empty, port 25, no TLS, nothing enabled.
    static TMailData DefaultValues();

    // Reads the stored fields from section "Mail"; a missing key gives its read default
    // (sender DefaultMailSender, the translated default subject). WriteLog stays as it is.
    // Mail stays disabled without recipients, or without a server when it goes by SMTP.
    void LoadFromIni(const TIniDocument &AIni);
    // Erases section "Mail" and writes it anew (so it moves to the end of the document).
    void SaveToIni(TIniDocument &AIni) const;
};

// The report's subject when none is set, translated.
QString DefaultMailSubject();
// The sender when none is set: the account running the program at this host, an address
// the report can go out with.
QString DefaultMailSender();
