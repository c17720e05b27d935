#pragma once

#include "config/MailData.h"
#include "mail/Mime.h"

#include <QStringList>

class TSmtpMailer;

// The error report of an unattended run: the run log, mailed to the recipients of the
// mail settings.

// The pass phrase of the client key file "arkivo.key" that ships with the product.
inline constexpr const char *ReportKeyPassPhrase = "Ak-Rep.Key#206";

// What became of a report: a line for the run log,
// "Error report sent to " + the recipients, or "Error report not sent: " + the reason.
struct TReportResult
{
    bool Sent = false;
    QString Text;
};

// The report's sender: the account at this host when none is set; a setting without "@"
// is a display name for the reply address; an address goes out under the program's name.
TMailAddress ReportSender(const TMailData &AMailData);
// Server, login, security, the name the mailer greets with (this host's) and the local
// mail program, when the settings deliver through it.
void SetMailTransport(TSmtpMailer &AMailer, const TMailData &AMailData);

// The name of the protocol log in the settings folder.
inline constexpr const char *ReportProtocolLogName = "AkSmtp.log";

// Mails the report of a run with AErrCount errors. The run alone decides whether to send
// (mail enabled and errors counted); this sends whenever it is called. The mailer takes
// its TLS files from the program's folder and extra trusted roots also from the settings
// folder. Every attempt writes the protocol log "AkSmtp.log" in the settings folder anew
// (it is small, and passwords are masked), so a failed report can be looked into. The
// run logs the result's text; a failed send changes nothing else in the run.
TReportResult SendErrorReport(const TMailData &AMailData, const QStringList &ALogList, int AErrCount);
