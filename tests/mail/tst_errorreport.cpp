/*
 * Sends error reports through the report mailer and checks what arrives, either at an SMTP server
 * on loopback that requires a PLAIN or LOGIN login or at a local mail program given as a shell
 * script. initTestCase points the program environment at two temporary folders, which the mailer
 * then uses for its protocol log, root certificate and TLS files. init starts a fresh server and
 * deletes the protocol log before each test, so a test reads only its own messages and log.
 * Data-driven cases pair the settings fields with the expected envelope, headers, result text and
 * body. The last test runs the whole starter program without a display and checks its exit code,
 * its log and the mail.
 */
#include "mail/ErrorReport.h"

#include "config/ProgramEnv.h"
#include "config/StarterConfig.h"
#include "crypto/PasswordCrypt.h"
#include "support/SmtpServer.h"
#include "support/TaskFiles.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QScopeGuard>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <clocale>
#include <sys/stat.h>
#include <unistd.h>

using namespace TestSupport;

namespace {

// The login the server demands and expects in its "login" record; it is also part of the PLAIN
// credential that protocolLog searches for.
const QString kUser = QStringLiteral("backup");
// Holds a non-ASCII letter as UTF-8 bytes; the server gets the same bytes through
// PasswordFromBytes.
const QByteArray kPassword = "s3cret-Pä55";
// Put into the program environment; the report must carry it back unchanged as its User-Agent
// header.
const QString kVersionName = QStringLiteral("akstarter (Version 6.1.2)");

// The run log of a run with a failed task; one line starts with a dot, which SMTP has to
// carry through unchanged.
const QStringList kLogList = {
    QStringLiteral("akstarter - 64-bit (Version 6.1.2.0)"),
    QStringLiteral("  ==> Start: 11.12.2025 02:00:00"),
    QStringLiteral("  ->  Backup group: Dokumente - User name: jörg"),
    QStringLiteral("      Backup task: /home/jörg/Dokumente.buj"),
    QStringLiteral("  *** Error reported by Arkivo: Destination not found"),
    QStringLiteral(".hidden line"),
    QStringLiteral("  ==> End: 11.12.2025 02:00:05"),
};

// The body lines as a mail program shows them.
QStringList BodyLines(const TReceivedMail &AMail)
{
    // A report must arrive as a single part; anything else yields one line such as "2 parts", so
    // the comparison fails with a readable difference.
    const QList<QJsonObject> parts = AMail.Parts();
    if (parts.size() != 1)
        return {QStringLiteral("%1 parts").arg(parts.size())};
    // Decoded as UTF-8 because the report declares charset utf-8, which the report test checks.
    QString text = QString::fromUtf8(TReceivedMail::Payload(parts.first()));
    // The last CRLF is dropped so the split adds no trailing empty item: "a\r\n\r\nb\r\n" becomes
    // {"a", "", "b"}.
    if (text.endsWith(QLatin1String("\r\n")))
        text.chop(2);
    return text.split(QStringLiteral("\r\n"));
}

} // namespace

// The report as a real SMTP server on loopback receives it.
class TestErrorReport final : public QObject
{
    Q_OBJECT

    TSmtpServer FServer;
    // Settings folder for the whole test case: it receives the protocol log and, in one test, a
    // root certificate file.
    QTemporaryDir FIniDir;
    // Program folder where the mailer looks for shipped TLS files; files copied here are not
    // removed afterwards.
    QTemporaryDir FProgramDir;

    // Settings for the running server with a login.
    TMailData MailData() const
    {
        // Starts from the defaults, so fields not set here, such as delivery, reply address and
        // security mode, keep their default values.
        TMailData mail = TMailData::DefaultValues();
        mail.SMTP = QStringLiteral("127.0.0.1");
        // Read on each call, so the port follows the server that init or a test started last.
        mail.Port = FServer.Port();
        mail.Username = kUser;
        mail.Password = kPassword;
        mail.Sender = QStringLiteral("starter@example.org");
        mail.Recipients = QStringLiteral("admin@example.org");
        mail.Subject = QStringLiteral("Backup failed");
        mail.Enabled = true;
        return mail;
    }

    // The protocol log the mailer is expected to write into the IniDir set in initTestCase.
    QString LogFile() const { return FIniDir.filePath(QStringLiteral("AkSmtp.log")); }

    // Succeeds only when the server holds exactly one message; otherwise it prints the count and
    // the server log and returns false, leaving AMail unchanged.
    bool SingleMessage(TReceivedMail &AMail)
    {
        const QList<TReceivedMail> messages = FServer.Messages();
        if (messages.size() != 1) {
            qWarning().noquote() << messages.size() << "messages;" << FServer.Log();
            return false;
        }
        AMail = messages.first();
        return true;
    }

private slots:
    void initTestCase()
    {
        // Makes the C library's character conversions UTF-8 whatever the machine's environment;
        // the default QLocale is fixed to C for the same reason.
        QVERIFY(setlocale(LC_CTYPE, "C.UTF-8"));
        QLocale::setDefault(QLocale::c());
        QVERIFY(FIniDir.isValid());
        QVERIFY(FProgramDir.isValid());
        TProgramEnv env;
        // The trailing slash is needed because file names are appended directly, e.g. ProgramDir +
        // "arkivo.key".
        env.ProgramDir = FProgramDir.path() + u'/';
        env.IniDir = FIniDir.path() + u'/';
        env.ProgVersName = kVersionName;
        // Installed once for all tests; tests later read it back through ProgramEnv().
        SetProgramEnv(env);
    }

    void init()
    {
        // A server of its own for each test, so a test sees only its own messages.
        TSmtpServerOptions options;
        // With a login required, a report without valid credentials is refused, which the
        // wrong-password row of failedSend relies on.
        options.Mechanisms = QStringList{QStringLiteral("PLAIN"), QStringLiteral("LOGIN")};
        options.User = kUser;
        // Built from the same bytes that MailData puts into the settings, so a correct login
        // matches byte for byte.
        options.Password = PasswordFromBytes(kPassword);
        options.AuthRequired = true;
        // A failure here fails the current test and shows the server's own error text.
        QVERIFY2(FServer.Start(options), qPrintable(FServer.Error()));
        // Removes the log of earlier tests so each test reads only its own attempts.
        QFile::remove(LogFile());
    }

    // Tests that stop the server early rely on init to start a new one for the next test.
    void cleanupTestCase() { FServer.Stop(); }

    void report_data()
    {
        // Each row holds four settings fields and the error count, then what the server should
        // see: envelope sender and recipients, the From, Reply-To and Subject headers (the subject
        // before the host suffix) and the body's first line.
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("replyTo");
        QTest::addColumn<QString>("recipients");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<int>("errCount");
        QTest::addColumn<QString>("mailFrom");
        QTest::addColumn<QStringList>("rcptTos");
        QTest::addColumn<QString>("fromHeader");
        QTest::addColumn<QString>("replyToHeader"); // null: no such header
        QTest::addColumn<QString>("subjectHeader");
        QTest::addColumn<QString>("firstLine");

        const QString starter = QStringLiteral("starter@example.org");
        const QString ops = QStringLiteral("ops@example.org");
        const QStringList admin = {QStringLiteral("admin@example.org")};
        // Singular "error" for a count of 1; with no reply address there is no Reply-To header at
        // all.
        QTest::newRow("one error") << starter << ""
                                   << "admin@example.org"
                                   << "Backup failed" << 1 << starter << admin
                                   << "AkStarter <starter@example.org>" << QString() << "Backup failed"
                                   << "AkStarter error report - 1 error:";
        // The count is written with grouping and the plural noun.
        QTest::newRow("12,345 errors") << starter << ""
                                       << "admin@example.org"
                                       << "Backup failed" << 12345 << starter << admin
                                       << "AkStarter <starter@example.org>" << QString() << "Backup failed"
                                       << "AkStarter error report - 12,345 errors:";
        // A sender without "@" becomes the display name, and the reply address serves as envelope
        // sender, From address and Reply-To.
        QTest::newRow("sender as display name") << "Backup Box" << ops << "admin@example.org"
                                                << "Backup failed" << 2 << ops << admin
                                                << "Backup Box <ops@example.org>" << ops << "Backup failed"
                                                << "AkStarter error report - 2 errors:";
        // With a full sender address the reply address appears only in the Reply-To header, not in
        // the envelope.
        QTest::newRow("reply address set") << starter << ops << "admin@example.org"
                                           << "Backup failed" << 1 << starter << admin
                                           << "AkStarter <starter@example.org>" << ops << "Backup failed"
                                           << "AkStarter error report - 1 error:";
        QTest::newRow("several recipients with empty items")
            << starter << ""
            << " a@example.org, ,b@example.org,,"
            << "Backup failed" << 1 << starter
            << QStringList{QStringLiteral("a@example.org"), QStringLiteral("b@example.org")}
            << "AkStarter <starter@example.org>" << QString() << "Backup failed"
            << "AkStarter error report - 1 error:";
        // An empty subject falls back to a fixed text, which still gets the host name appended.
        QTest::newRow("empty subject") << starter << ""
                                       << "admin@example.org"
                                       << "" << 1 << starter << admin << "AkStarter <starter@example.org>"
                                       << QString() << "AkStarter error report"
                                       << "AkStarter error report - 1 error:";
        // Nothing set: the account at this host, never a bare name.
        const QString account = DefaultMailSender();
        // The account from DefaultMailSender becomes the envelope sender, shown under the fixed
        // display name.
        QTest::newRow("no sender: the account at this host")
            << ""
            << ""
            << "admin@example.org"
            << "Backup failed" << 1 << account << admin << QStringLiteral("AkStarter <") + account + u'>'
            << QString() << "Backup failed"
            << "AkStarter error report - 1 error:";
        // Only the address inside the angle brackets is kept; its own display name gives way to
        // the fixed one.
        QTest::newRow("sender with a display name of its own")
            << "Backup Box <box@example.org>"
            << ""
            << "admin@example.org"
            << "Backup failed" << 1 << "box@example.org" << admin << "AkStarter <box@example.org>"
            << QString() << "Backup failed"
            << "AkStarter error report - 1 error:";
        // Line breaks in the settings never start header lines or commands of their own.
        QTest::newRow("line breaks in subject and names")
            << "Box\r\nX-Injected: yes"
            << "ops@example.org"
            << "admin@example.org"
            << "Failed\r\nBcc: spy@example.org" << 1 << "ops@example.org" << admin
            << "\"Box  X-Injected: yes\" <ops@example.org>"
            << "ops@example.org"
            << "Failed  Bcc: spy@example.org"
            << "AkStarter error report - 1 error:";
    }

    // Sends one report with the row's settings, then checks the result text, the envelope,
    // greeting, login, every header and the body.
    void report()
    {
        QFETCH(QString, sender);
        QFETCH(QString, replyTo);
        QFETCH(QString, recipients);
        QFETCH(QString, subject);
        QFETCH(int, errCount);
        QFETCH(QString, mailFrom);
        QFETCH(QStringList, rcptTos);
        QFETCH(QString, fromHeader);
        QFETCH(QString, replyToHeader);
        QFETCH(QString, subjectHeader);
        QFETCH(QString, firstLine);

        TMailData mail = MailData();
        mail.Sender = sender;
        mail.ReplyTo = replyTo;
        mail.Recipients = recipients;
        mail.Subject = subject;
        // The message is checked right after this call returns.
        const TReportResult result = SendErrorReport(mail, kLogList, errCount);
        QVERIFY2(result.Sent, qPrintable(result.Text));
        QCOMPARE(result.Text, QStringLiteral("Error report sent to ") + rcptTos.join(QStringLiteral(", ")));

        TReceivedMail received;
        QVERIFY(SingleMessage(received));
        QCOMPARE(received.MailFrom(), mailFrom);
        QCOMPARE(received.RcptTos(), rcptTos);
        // The greeting and the subject name this machine: reports of many reach one inbox.
        QCOMPARE(received.Record.value(QStringLiteral("helo")).toString(), QSysInfo::machineHostName());
        QCOMPARE(received.Record.value(QStringLiteral("login")).toString(), kUser);
        QCOMPARE(received.Header(QStringLiteral("From")), fromHeader);
        // The Sender header always equals the envelope sender, even when From shows a display
        // name.
        QCOMPARE(received.Header(QStringLiteral("Sender")), mailFrom);
        // A null expected value means the header must be absent.
        QCOMPARE(received.Header(QStringLiteral("Reply-To")), replyToHeader);
        // The host name is appended after " - ", e.g. "Backup failed - host1".
        QCOMPARE(received.Header(QStringLiteral("Subject")),
                 subjectHeader + QStringLiteral(" - ") + QSysInfo::machineHostName());
        QCOMPARE(received.Header(QStringLiteral("User-Agent")), kVersionName);
        QCOMPARE(received.Header(QStringLiteral("To")).split(QStringLiteral(", ")), rcptTos);
        // For the line-break row, CR and LF inside the settings turn into spaces, as the expected
        // "Box  X-Injected: yes" shows, so neither a Bcc nor an X-Injected header may appear.
        QVERIFY(received.Header(QStringLiteral("Bcc")).isNull());
        QVERIFY(received.Header(QStringLiteral("X-Injected")).isNull());
        QCOMPARE(received.Parts().first().value(QStringLiteral("content_type")).toString(), "text/plain");
        QCOMPARE(received.Parts().first().value(QStringLiteral("charset")).toString(), "utf-8");
        // Expected body: the heading line, one empty line, then each log line unchanged, including
        // ".hidden line", which must survive SMTP dot handling.
        QCOMPARE(BodyLines(received), QStringList({firstLine, QString()}) + kLogList);
    }

    // The local mail program (a stand-in here) gets the message on its standard input with
    // "-t -oi"; its exit status and error output are in the protocol log, and a status
    // other than 0 is a failed report.
    void sendsThroughTheLocalMailProgram_data()
    {
        // The exit status the script returns and the text it writes to standard error.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("errors");
        QTest::newRow("accepted") << 0 << QByteArray();
        QTest::newRow("refused") << 67 << QByteArray("sendmail: admin@example.org: User unknown");
    }
    void sendsThroughTheLocalMailProgram()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, errors);
        // Each row gets its own folder for the script, its recorded arguments and the message.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString program = dir.filePath(QStringLiteral("sendmail"));
        const QString received = dir.filePath(QStringLiteral("message"));
        // The script writes its arguments to "message.args", its standard input to "message",
        // echoes the errors text to standard error and exits with the row's status.
        QVERIFY(WriteAll(program, "#!/bin/sh\necho \"$@\" > '" + QFile::encodeName(received) +
                                      ".args'\ncat > '" + QFile::encodeName(received) + "'\necho '" + errors +
                                      "' >&2\nexit " + QByteArray::number(status) + "\n"));
        // Without the execute bit the mailer could not run the script.
        QVERIFY(chmod(QFile::encodeName(program).constData(), 0755) == 0);
        TMailData mail = MailData();
        // No SMTP host is set, so the mail program alone must deliver; the server must receive
        // nothing.
        mail.SMTP.clear();
        mail.Delivery = mdMailProgram;
        mail.MailProgram = program;
        const TReportResult result = SendErrorReport(mail, kLogList, 1);
        // Only exit status 0 counts as sent.
        QCOMPARE(result.Sent, status == 0);
        if (status == 0)
            QCOMPARE(result.Text, QStringLiteral("Error report sent to admin@example.org"));
        else
            QCOMPARE(result.Text, QStringLiteral("Error report not sent: The mail program ") + program +
                                      QStringLiteral(" ended with exit status 67. ") +
                                      QString::fromUtf8(errors));
        // echo joins the arguments with spaces, so exactly "-t -oi\n" means these two arguments
        // and no recipients on the command line.
        QCOMPARE(ReadAll(received + QStringLiteral(".args")), QByteArray("-t -oi\n"));
        // The message uses CRLF line ends; the dot line must appear as "\r\n.hidden line\r\n",
        // i.e. without a doubled dot.
        const QByteArray message = ReadAll(received);
        for (const QByteArray &header :
             {QByteArray("From: AkStarter <starter@example.org>\r\n"),
              QByteArray("To: admin@example.org\r\n"),
              QByteArray("Subject: Backup failed - " + QSysInfo::machineHostName().toUtf8() + "\r\n")})
            QVERIFY2(message.contains(header), message.constData());
        QVERIFY2(message.contains("\r\n.hidden line\r\n"), message.constData());
        QVERIFY(FServer.Messages().isEmpty());
        const QByteArray log = ReadAll(LogFile());
        // The protocol log records the command as "Run", the status as "Exit" and error output as
        // "Output" lines.
        QVERIFY2(log.contains(QByteArray("Run " + QFile::encodeName(program) + " -t -oi\n")),
                 log.constData());
        QVERIFY2(log.contains(QByteArray("Exit " + QByteArray::number(status) + '\n')), log.constData());
        // Checked only when the row has error output; the accepted row's script prints just an
        // empty line.
        if (!errors.isEmpty())
            QVERIFY2(log.contains(QByteArray("Output " + errors + '\n')), log.constData());
    }

    // Every report writes the protocol log to the settings folder, whatever the dialog's
    // setting: the log of the last attempt, never showing the login.
    void protocolLog()
    {
        // Two reports in a row: the log must hold one EHLO, so each attempt replaces the log
        // instead of adding to it.
        TMailData mail = MailData();
        QVERIFY(SendErrorReport(mail, kLogList, 1).Sent);
        QVERIFY(SendErrorReport(mail, kLogList, 1).Sent);

        const QByteArray log = ReadAll(LogFile());
        QCOMPARE(log.count(QByteArray("EHLO " + QSysInfo::machineHostName().toUtf8())), 1);
        // The log must contain the "***" marker while none of the three forms of the credential
        // below appears in it.
        QVERIFY2(log.contains("***"), log.constData());
        // The PLAIN credential is an empty authorization identity, NUL, user, NUL, password.
        const QByteArray plain = '\0' + kUser.toUtf8() + '\0' + kPassword;
        // Checked in raw form, in Base64 as LOGIN sends the password, and as the Base64 PLAIN
        // string.
        for (const QByteArray &secret : {kPassword, kPassword.toBase64(), plain.toBase64()})
            QVERIFY2(!log.contains(secret), log.constData());
    }

    void failedSend_data()
    {
        // serverDown stops the server before sending; init starts a new one for the next test.
        QTest::addColumn<bool>("serverDown");
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<QString>("sender"); // "<default>": the settings' default sender
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QByteArray>("logged");

        // The connection attempt fails, and the log must mention "refused".
        QTest::newRow("server down") << true << kPassword << "starter@example.org"
                                     << "Connection refused" << QByteArray("refused");
        // The server rejects the login with code 535, which must appear in the log.
        QTest::newRow("wrong password") << false << QByteArray("wrong") << "starter@example.org"
                                        << "Authentication Failed" << QByteArray("535");
        // A name without "@" and no reply address: there is no sender address.
        QTest::newRow("sender name without reply address")
            << false << kPassword << "Backup Box"
            << "No sender address is set." << QByteArray("No sender address is set.");
    }

    // A report that does not go out says why, in its result (for the starter's log file
    // and standard error) and in the protocol log.
    void failedSend()
    {
        QFETCH(bool, serverDown);
        QFETCH(QByteArray, password);
        QFETCH(QString, sender);
        QFETCH(QString, reason);
        QFETCH(QByteArray, logged);

        TMailData mail = MailData();
        mail.Password = password;
        mail.Sender = sender;
        // The server stays stopped until the next init.
        if (serverDown)
            FServer.Stop();
        const TReportResult result = SendErrorReport(mail, kLogList, 1);
        QVERIFY(!result.Sent);
        // The result must begin with the fixed prefix and contain the row's reason.
        QVERIFY2(result.Text.startsWith(QLatin1String("Error report not sent: ")) &&
                     result.Text.contains(reason),
                 qPrintable(result.Text));
        // A failed report must leave no message on the server at all.
        QVERIFY(FServer.Messages().isEmpty());
        const QByteArray log = ReadAll(LogFile());
        QVERIFY2(log.contains(logged), log.constData());
    }

    // The report's mailer finds the TLS files that ship in the program's folder and opens
    // the client key with the program's pass phrase.
    void tlsFilesFromProgramFolder()
    {
        // Creates a CA with server and client certificates under the test's pass phrase.
        TTestCertificates certs;
        QVERIFY2(certs.Create(), qPrintable(certs.Error()));
        const QString programDir = ProgramEnv().ProgramDir;
        // The root and client certificate are copied under the file names the mailer looks for in
        // the program folder.
        QVERIFY(QFile::copy(certs.CaFile(), programDir + QStringLiteral("arkivoroot.pem")));
        QVERIFY(QFile::copy(certs.ClientCert(), programDir + QStringLiteral("arkivo.crt")));
        // The openssl pkey call re-encrypts the client key with AES-256 under ReportKeyPassPhrase,
        // so the mailer can open it only with that pass phrase; an empty result means the tool
        // succeeded.
        const QString error = RunSystemTool(
            QStringLiteral("openssl"),
            {QStringLiteral("pkey"), QStringLiteral("-in"), certs.ClientKey(), QStringLiteral("-passin"),
             QStringLiteral("pass:") + QLatin1String(TTestCertificates::ClientKeyPassPhrase),
             QStringLiteral("-aes256"), QStringLiteral("-passout"),
             QStringLiteral("pass:") + QLatin1String(ReportKeyPassPhrase), QStringLiteral("-out"),
             programDir + QStringLiteral("arkivo.key")});
        QVERIFY2(error.isEmpty(), qPrintable(error));

        // Restarts the server so that it demands STARTTLS and a client certificate.
        TSmtpServerOptions options = TSmtpServerOptions::Secure(TSmtpServerOptions::ssRequireStartTls, certs);
        options.RequireClientCert = true;
        QVERIFY2(FServer.Start(options), qPrintable(FServer.Error()));
        TMailData mail = MailData();
        mail.Port = FServer.Port();
        // No login is configured, so the exchange rests on TLS and the client certificate.
        mail.Username.clear();
        mail.SecureMode = stRequired;
        // On failure the protocol log is shown.
        QVERIFY2(SendErrorReport(mail, kLogList, 1).Sent, ReadAll(LogFile()).constData());

        TReceivedMail received;
        QVERIFY(SingleMessage(received));
        // The server records the common name of the certificate it received, proving the client
        // presented the copied certificate and opened its key.
        QCOMPARE(received.Record.value(QStringLiteral("client_cert")).toString(),
                 TTestCertificates::ClientCommonName);
    }

    // A company or self-signed server's root certificate in the settings folder is trusted
    // when it is the user's own file that no one else can write.
    void rootFileFromSettingsFolder_data()
    {
        // Rows give the file's permission bits, whether it is handed to another account, and
        // whether the report must go out.
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("otherOwner");
        QTest::addColumn<bool>("sent");

        // Read access for others is accepted; any group or other write bit leads to rejection.
        QTest::newRow("owner-only file") << 0600 << false << true;
        QTest::newRow("readable by all") << 0644 << false << true;
        QTest::newRow("group may write") << 0660 << false << false;
        QTest::newRow("others may write") << 0606 << false << false;
        QTest::newRow("another account's file") << 0600 << true << false;
    }

    void rootFileFromSettingsFolder()
    {
        QFETCH(int, mode);
        QFETCH(bool, otherOwner);
        QFETCH(bool, sent);
        // Changing a file's owner needs root, so that row is skipped otherwise.
        if (otherOwner && !IsRoot())
            QSKIP("giving a file to another account needs root");

        TTestCertificates certs;
        QVERIFY2(certs.Create(), qPrintable(certs.Error()));
        const QString rootFile = ProgramEnv().IniDir + QStringLiteral("arkivoroot.pem");
        // Removed before the copy and again by the guard, so no leftover file affects other rows
        // or tests.
        QFile::remove(rootFile);
        const auto removeRoot = qScopeGuard([&rootFile] { QFile::remove(rootFile); });
        QVERIFY(QFile::copy(certs.CaFile(), rootFile));
        // Set explicitly because the permissions of the copy depend on the source file and the
        // umask.
        QVERIFY(::chmod(QFile::encodeName(rootFile).constData(), mode_t(mode)) == 0);
        if (otherOwner)
            QVERIFY(::chown(QFile::encodeName(rootFile).constData(), 65534, 65534) == 0);

        // STARTTLS required with a certificate from the test CA, so trust depends on the root file
        // being accepted.
        QVERIFY2(FServer.Start(TSmtpServerOptions::Secure(TSmtpServerOptions::ssRequireStartTls, certs)),
                 qPrintable(FServer.Error()));
        TMailData mail = MailData();
        mail.Port = FServer.Port();
        mail.Username.clear();
        mail.SecureMode = stRequired;
        const TReportResult result = SendErrorReport(mail, kLogList, 1);
        const QByteArray log = ReadAll(LogFile());
        QVERIFY2(result.Sent == sent, qPrintable(result.Text + u'\n' + QString::fromUtf8(log)));
        QCOMPARE(FServer.Messages().size(), sent ? 1 : 0);
        // A rejected root file must be reported in the log with "is not used".
        if (!sent)
            QVERIFY2(log.contains("is not used"), log.constData());
    }

    void unattendedRun_data()
    {
        QTest::addColumn<bool>("serverDown");

        // Both rows end the run with the same exit code; only the report line and the mail differ.
        QTest::newRow("report sent") << false;
        QTest::newRow("server down") << true;
    }

    // The whole program, unattended and without a display: the group's backup fails, so
    // the run mails its log. Whether the mail goes out or not, the run ends the same way.
    void unattendedRun()
    {
#ifndef AK_STARTER_PATH
        // Without AK_STARTER_PATH there is no program to run.
        QSKIP("the program is built only with its window");
#else
        QFETCH(bool, serverDown);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString configDir = dir.filePath(QStringLiteral("config"));
        QVERIFY(QDir().mkpath(configDir));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("Documents"))));
        // The destination's parent folder is missing: the backup program ends with code 2.
        TTaskFile task;
        // The parent folder "missing" is never created, so the backup of this task fails.
        task.Destination = dir.filePath(QStringLiteral("missing/Backup"));
        task.Sources = {dir.filePath(QStringLiteral("Documents"))};
        task.LogName = dir.filePath(QStringLiteral("Documents.log"));
        const QString taskFile = dir.filePath(QStringLiteral("Documents.buj"));
        QVERIFY(WriteTaskFile(taskFile, task));

        TStarterConfig config;
        // AddGroup returns the new group's index into Groups.
        TTaskProperties &group = *config.Groups[size_t(config.AddGroup(QStringLiteral("Demo")))];
        // No password prompt, so the run needs no input.
        group.PwdPrompt = false;
        group.Pwd = QStringLiteral("unused");
        group.Status = 0;
        group.AddTask(taskFile, true);
        // The run mails its report to the server that init started.
        config.MailData = MailData();
        // Saved where the /ini: argument below points.
        const TConfigResult saved = config.Save(configDir + QStringLiteral("/akstarter.ini"),
                                                QStringLiteral("AkStarter"), QStringLiteral("6.0"));
        QVERIFY2(saved.Ok, qPrintable(saved.Message));
        if (serverDown)
            FServer.Stop();

        QProcess starter;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Without these variables the program must run without any display.
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QLatin1String(name));
        // HOME and XDG_CONFIG_HOME point into the temporary folder, so the run reads and writes no
        // real user settings.
        environment.insert(QStringLiteral("HOME"), dir.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("xdg")));
        // The folder of AK_ARKIVO_PATH comes first in PATH so the starter finds the backup program
        // there.
        environment.insert(QStringLiteral("PATH"), QFileInfo(QStringLiteral(AK_ARKIVO_PATH)).path() + u':' +
                                                       environment.value(QStringLiteral("PATH")));
        starter.setProcessEnvironment(environment);
        starter.setWorkingDirectory(dir.path());
        // Runs the group "Demo" with /force and /logmode:1, reading its settings from the folder
        // given with a trailing slash.
        starter.start(QStringLiteral(AK_STARTER_PATH),
                      {QStringLiteral("Demo"), QStringLiteral("/force"), QStringLiteral("/logmode:1"),
                       QStringLiteral("/ini:") + configDir + u'/'});
        // If a check fails while the program still runs, the guard kills it and waits, so no
        // process outlives the test.
        const auto stop = qScopeGuard([&starter] {
            if (starter.state() != QProcess::NotRunning) {
                starter.kill();
                starter.waitForFinished();
            }
        });
        // Allows the run up to 60 seconds.
        QVERIFY2(starter.waitForFinished(60000), qPrintable(starter.errorString()));
        const QByteArray output = starter.readAllStandardError() + starter.readAllStandardOutput();
        QCOMPARE(starter.exitStatus(), QProcess::NormalExit);
        // Exit code 1 is expected whether or not the mail went out; the output is shown on
        // failure.
        QVERIFY2(starter.exitCode() == 1, output.constData());

        // The run's own log file: the lines of this run and an empty line, then what became
        // of the report and an empty line.
        QStringList logLines = QString::fromUtf8(ReadAll(configDir + QStringLiteral("/akstarter.log")))
                                   .split(QStringLiteral("\r\n"));
        QVERIFY2(logLines.size() > 4, qPrintable(logLines.join(u'\n')));
        // The log ends "...\r\n\r\n<report>\r\n\r\n", so the split gives an empty item at size -
        // 4, the report line at size - 3 and two empty items at the end.
        QCOMPARE(logLines.mid(logLines.size() - 4, 1), QStringList(QString()));
        QCOMPARE(logLines.mid(logLines.size() - 2), QStringList({QString(), QString()}));
        const QString reportLine = logLines.at(logLines.size() - 3);
        // What remains are this run's own lines, which the mail body must repeat.
        logLines.resize(logLines.size() - 4);
        // Exactly one error line comes from the failed task; the report line was cut off above.
        QVERIFY2(logLines.filter(QStringLiteral("  *** ")).size() == 1, qPrintable(logLines.join(u'\n')));
        const QString reportText = serverDown ? QStringLiteral("Error report not sent: ")
                                              : QStringLiteral("Error report sent to admin@example.org");
        // A failed report is logged as an error line with "  *** ", a sent one with "  ==> ".
        QVERIFY2(reportLine.startsWith((serverDown ? QStringLiteral("  *** ") : QStringLiteral("  ==> ")) +
                                       reportText),
                 qPrintable(reportLine));
        // The same report text must also reach the program's output.
        QVERIFY2(output.contains(reportText.toUtf8()), output.constData());
        // The protocol log lands in the folder given with /ini:, not in FIniDir.
        QVERIFY(QFile::exists(configDir + QStringLiteral("/AkSmtp.log")));
        if (serverDown) {
            QVERIFY(FServer.Messages().isEmpty());
            return;
        }
        TReceivedMail received;
        QVERIFY(SingleMessage(received));
        QCOMPARE(received.RcptTos(), QStringList{"admin@example.org"});
        QCOMPARE(received.Header(QStringLiteral("Subject")),
                 QStringLiteral("Backup failed - ") + QSysInfo::machineHostName());
        // The body is the heading, an empty line and the run's lines without the report line.
        QCOMPARE(BodyLines(received),
                 QStringList({QStringLiteral("AkStarter error report - 1 error:"), QString()}) + logLines);
#endif
    }
};

// Runs the tests with a core application only, with no GUI.
QTEST_GUILESS_MAIN(TestErrorReport)
#include "tst_errorreport.moc"
