/*
 * Tests TSmtpMailer by sending to a TSmtpServer on loopback and then checking what that server
 * recorded: the parsed message with its headers and parts, the envelope, the negotiated TLS
 * version, the client certificate and each login attempt. A test slot starts the server with its
 * own TSmtpServerOptions, builds a mailer with NewMailer, changes the settings it is about, calls
 * Send or SaveToFile, and then compares the mailer's ErrorList with the server's Messages and
 * Events. FCerts and FFiles are created once and shared by every test, while cleanup stops the
 * server after each test function and each data row. Most slots are data driven, so each row of a
 * _data function runs the slot once. The helpers in the anonymous namespace turn errors, parts and
 * events into strings so that a failed QCOMPARE prints something readable.
 */
#include "mail/SmtpMailer.h"

#include "support/SmtpServer.h"
#include "support/TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <cstring>
#include <memory>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace TestSupport;

namespace {

// Every mailer in this suite connects to this loopback address, and a test picks its server only
// by port.
const QString kHost = QStringLiteral("127.0.0.1");
// This user and the password below are the account the server's options accept. protocolLog checks
// that neither shows up in the protocol log in plain or base64 form.
const QString kUser = QStringLiteral("backup");
const QString kPassword = QStringLiteral("s3cret-Pa55");
// Short time-outs: a test of a silent server must not take the product's 30 s.
constexpr int kTestTimeoutMs = 1000;
// Attachment content with NUL bytes, 8-bit bytes and lines that need dot-stuffing.
constexpr char kBinary[] = "\x00\x01\xff.\r\n.\r\nbinary";

// Joins the errors as "type: message", one per line, for the failure text of QVERIFY2. An empty
// error list gives an empty string.
QString ErrorText(const TSmtpMailer &AMailer)
{
    QStringList items;
    for (const TSendError &error : AMailer.ErrorList())
        items.append(QString::number(error.ErrType) + QStringLiteral(": ") + error.ErrMsg);
    return items.join(u'\n');
}

// "content_type charset transfer_encoding filename", "-" for what a part has not.
QString DescribePart(const QJsonObject &APart)
{
    // The keys are always read in this order, so an attachment part reads like "application/pdf -
    // base64 report.pdf", the form used in messageStructure_data.
    QStringList fields;
    for (const char *key : {"content_type", "charset", "transfer_encoding", "filename"}) {
        const QJsonValue value = APart.value(QLatin1String(key));
        // A key that is missing and a key that is JSON null both become "-", so a part without a
        // filename ends in "-" either way.
        fields.append(value.isNull() || value.isUndefined() ? QStringLiteral("-") : value.toString());
    }
    return fields.join(u' ');
}

// Gives one description per part, in the order Parts() returns them.
QStringList DescribeParts(const TReceivedMail &AMail)
{
    // messageStructure compares the whole list at once, so an extra or missing part fails the test
    // as well as a wrong one.
    QStringList result;
    for (const QJsonObject &part : AMail.Parts())
        result.append(DescribePart(part));
    return result;
}

// Turns each server event into "MECHANISM:ok" or "MECHANISM:fail". An "ok" that is missing or not
// true counts as fail, so {"mechanism":"CRAM-MD5","ok":true} becomes "CRAM-MD5:ok".
QStringList Attempts(const QList<QJsonObject> &AEvents)
{
    // Events stay in the order the server gives, so the expected lists in authentication_data also
    // check the order in which mechanisms were tried.
    QStringList result;
    for (const QJsonObject &event : AEvents)
        result.append(
            event.value(QStringLiteral("mechanism")).toString() +
            (event.value(QStringLiteral("ok")).toBool() ? QStringLiteral(":ok") : QStringLiteral(":fail")));
    return result;
}

// Joins the lines with CR LF and also ends the last line with CR LF, so {"a","b"} gives
// "a\r\nb\r\n". An empty list gives an empty array, not a lone CR LF, which is what "HTML alone"
// needs for its missing text body.
QByteArray CrLfText(const QStringList &ALines)
{
    // The result is UTF-8. Tests with a Latin-1 body build their expected bytes with toLatin1
    // instead of using this helper.
    return ALines.isEmpty() ? QByteArray() : ALines.join(QStringLiteral("\r\n")).toUtf8() + "\r\n";
}

} // namespace

// The mailer against a real SMTP server on loopback (aiosmtpd, with real TLS); the server
// parses what it receives with Python's email package, so the checks read the message as
// a mail program would.
class TestSmtpMailer final : public QObject
{
    Q_OBJECT

    TTestCertificates FCerts;
    // Started anew in each test slot with that test's options and stopped in cleanup. Its Messages
    // and Events are read only after Send has returned.
    TSmtpServer FServer;
    // Holds the attachment files and protocol logs for the whole run. Names are reused across
    // rows, so tests delete an old log before they use it.
    QTemporaryDir FFiles;

    // A mailer for the running server with a small valid message. With AClientCert it
    // presents the test client certificate, its key opened with APassPhrase.
    std::unique_ptr<TSmtpMailer>
    NewMailer(TSecTransfer AMode = stNone, bool AClientCert = false,
              const QByteArray &APassPhrase = TTestCertificates::ClientKeyPassPhrase)
    {
        // The root certificate is always "ca.pem" in the certificate folder. The client
        // certificate and key names are passed only when AClientCert is set, and otherwise they
        // are empty strings.
        auto mailer = std::make_unique<TSmtpMailer>(nullptr, FCerts.Dir(), QStringLiteral("ca.pem"),
                                                    AClientCert ? QStringLiteral("client.pem") : QString(),
                                                    AClientCert ? QStringLiteral("client.key") : QString(),
                                                    APassPhrase);
        mailer->SetHost(kHost);
        mailer->SetPort(FServer.Port());
        // AMode arrives as TSecTransfer, and securityModes even passes an out-of-range int through
        // it.
        mailer->SetSecureTransfer(AMode);
        // saveToFile expects this display name and address verbatim as the first header line of
        // the saved file.
        mailer->SetFrom({QStringLiteral("AkStarter"), QStringLiteral("starter@example.org")});
        mailer->SetRecipients(QStringLiteral("admin@example.org"));
        mailer->SetSubject(QStringLiteral("Backup report"));
        // With ctUtf8 the body becomes the "text/plain utf-8 8bit" part that the message tests
        // expect.
        mailer->SetContentType(ctUtf8);
        // securityModes expects this line back as the first payload, ending in CR LF.
        mailer->AddToBody(QStringLiteral("All backups done."));
        // These 5 s limits are for sends that should succeed. badServers and
        // waitsKeepEventsFlowing lower them to kTestTimeoutMs so their failures come quickly.
        mailer->SetConnectTimeout(5000);
        mailer->SetReadTimeout(5000);
        return mailer;
    }

    // Returns an empty string when the file cannot be written. Callers that check this use QVERIFY
    // on a non-empty name before they attach the file.
    QString MakeFile(const QString &AName, const QByteArray &AContent)
    {
        const QString fileName = FFiles.filePath(AName);
        return WriteAll(fileName, AContent) ? fileName : QString();
    }

    // The one message the server took; fails the test when there is not exactly one.
    bool SingleMessage(TReceivedMail &AMail)
    {
        // Returns false both for no message and for several messages, so a duplicate delivery also
        // fails the caller's QVERIFY. AMail is left unchanged when it returns false.
        const QList<TReceivedMail> messages = FServer.Messages();
        if (messages.size() != 1)
            return false;
        AMail = messages.first();
        return true;
    }

private slots:
    // Runs once before all tests. If it fails, Qt Test runs no test function, so a missing
    // certificate set or a Qt build without SSL stops the run here instead of failing every TLS
    // row.
    void initTestCase()
    {
        QVERIFY2(FCerts.Create(), qPrintable(FCerts.Error()));
        QVERIFY(FFiles.isValid());
        QVERIFY(QSslSocket::supportsSsl());
    }

    // Qt Test calls this after every test function and every data row, so a server started by one
    // row never answers the next row. It also runs after tests that start no server, such as
    // preSendErrors and saveToFile.
    void cleanup() { FServer.Stop(); }

    // ---- Security modes ---------------------------------------------------------------

    void securityModes_data()
    {
        // The enums are stored as int columns: server holds a TSmtpServerOptions::TSecurity and
        // mode holds a TSecTransfer. They are cast back in the slot.
        QTest::addColumn<int>("server");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("encrypted");

        // In each row, encrypted says whether the server must record a TLS version for the
        // connection that delivered the mail.
        QTest::newRow("no TLS") << int(TSmtpServerOptions::ssPlain) << int(stNone) << false;
        // stExplicit uses STARTTLS only when the server offers it, so against a plain server the
        // mail still goes out, unencrypted.
        QTest::newRow("explicit without STARTTLS stays plain")
            << int(TSmtpServerOptions::ssPlain) << int(stExplicit) << false;
        QTest::newRow("explicit") << int(TSmtpServerOptions::ssStartTls) << int(stExplicit) << true;
        // stRequired succeeds here because the server offers STARTTLS. securityFailures has the
        // row where it does not.
        QTest::newRow("required") << int(TSmtpServerOptions::ssStartTls) << int(stRequired) << true;
        QTest::newRow("required by both")
            << int(TSmtpServerOptions::ssRequireStartTls) << int(stRequired) << true;
        // Implicit mode starts TLS at connect, before the greeting, against a server that does the
        // same.
        QTest::newRow("implicit") << int(TSmtpServerOptions::ssImplicit) << int(stImplicit) << true;
        // stNone never sends STARTTLS, even when the server offers it.
        QTest::newRow("none ignores STARTTLS") << int(TSmtpServerOptions::ssStartTls) << int(stNone) << false;
        // 7 is none of the named modes. The row expects the mailer to treat such a value like
        // stNone.
        QTest::newRow("unknown mode is none") << int(TSmtpServerOptions::ssStartTls) << 7 << false;
    }

    // Each row needs a successful send with no errors. Only the transport differs, while the
    // envelope and body must arrive unchanged.
    void securityModes()
    {
        QFETCH(int, server);
        QFETCH(int, mode);
        QFETCH(bool, encrypted);

        // Secure builds the server options for the chosen security mode using the test
        // certificates.
        QVERIFY2(FServer.Start(TSmtpServerOptions::Secure(TSmtpServerOptions::TSecurity(server), FCerts)),
                 qPrintable(FServer.Error()));
        auto mailer = NewMailer(TSecTransfer(mode));
        // The failure text adds the server's log to the mailer's errors, so a failed handshake
        // shows both sides.
        QVERIFY2(mailer->Send(), qPrintable(ErrorText(*mailer) + FServer.Log()));
        QVERIFY(mailer->ErrorList().isEmpty());

        TReceivedMail mail;
        QVERIFY(SingleMessage(mail));
        // The server records the negotiated protocol version, and an empty value means the
        // connection stayed plain. Both TLS 1.2 and 1.3 are accepted.
        const QString tls = mail.Record.value(QStringLiteral("tls")).toString();
        if (encrypted)
            QVERIFY2(tls == QLatin1String("TLSv1.2") || tls == QLatin1String("TLSv1.3"), qPrintable(tls));
        else
            QVERIFY2(tls.isEmpty(), qPrintable(tls));
        QCOMPARE(mail.MailFrom(), QStringLiteral("starter@example.org"));
        QCOMPARE(mail.RcptTos(), QStringList{QStringLiteral("admin@example.org")});
        // value(0) gives an empty object when there are no parts, so a message without parts fails
        // this comparison instead of crashing.
        QCOMPARE(TReceivedMail::Payload(mail.Parts().value(0)), QByteArray("All backups done.\r\n"));
    }

    void securityFailures_data()
    {
        // When rootFile is false the slot swaps in a mailer whose root file does not exist.
        // errorPattern is a regular expression matched against the single error message.
        QTest::addColumn<int>("server");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("rootFile");
        QTest::addColumn<QString>("errorPattern");

        // stRequired against a server without STARTTLS must refuse to go on, and the error names
        // STARTTLS.
        QTest::newRow("required without STARTTLS")
            << int(TSmtpServerOptions::ssPlain) << int(stRequired) << true << "STARTTLS";
        // The server's own 530 reply must lead the error message, as the "^" anchors the pattern
        // to its start.
        QTest::newRow("server requires STARTTLS")
            << int(TSmtpServerOptions::ssRequireStartTls) << int(stNone) << true << "^530 ";
        // Without the root certificate file only the system's roots count, and they do
        // not know the test CA.
        QTest::newRow("unknown issuer, explicit")
            << int(TSmtpServerOptions::ssStartTls) << int(stExplicit) << false << "TLS handshake";
        // The same unknown issuer must also fail when TLS starts at connect.
        QTest::newRow("unknown issuer, implicit")
            << int(TSmtpServerOptions::ssImplicit) << int(stImplicit) << false << "TLS handshake";
        // Implicit TLS against a plain server fails during the handshake, because the greeting the
        // client gets is not a TLS reply.
        QTest::newRow("implicit against a plain server")
            << int(TSmtpServerOptions::ssPlain) << int(stImplicit) << true << "TLS handshake";
    }

    // Every row needs Send to fail with exactly one seSmtp error and no stored message.
    void securityFailures()
    {
        QFETCH(int, server);
        QFETCH(int, mode);
        QFETCH(bool, rootFile);
        QFETCH(QString, errorPattern);

        QVERIFY2(FServer.Start(TSmtpServerOptions::Secure(TSmtpServerOptions::TSecurity(server), FCerts)),
                 qPrintable(FServer.Error()));
        auto mailer = NewMailer(TSecTransfer(mode));
        // Replaces the mailer from NewMailer with one whose root file "missing-root.pem" does not
        // exist and which has no client certificate. Only the settings a send needs are set, and
        // the sender has an empty display name.
        if (!rootFile) {
            mailer = std::make_unique<TSmtpMailer>(nullptr, FCerts.Dir(), QStringLiteral("missing-root.pem"),
                                                   QString(), QString(), QByteArray());
            mailer->SetHost(kHost);
            mailer->SetPort(FServer.Port());
            mailer->SetSecureTransfer(TSecTransfer(mode));
            mailer->SetFrom({QString(), QStringLiteral("starter@example.org")});
            mailer->SetRecipients(QStringLiteral("admin@example.org"));
        }
        // Send must report failure without having delivered anything, which the check on Messages
        // confirms below.
        QVERIFY(!mailer->Send());
        QCOMPARE(mailer->ErrorList().size(), 1);
        QCOMPARE(mailer->ErrorList().first().ErrType, seSmtp);
        QVERIFY2(mailer->ErrorList().first().ErrMsg.contains(QRegularExpression(errorPattern)),
                 qPrintable(ErrorText(*mailer)));
        QVERIFY(FServer.Messages().isEmpty());
    }

    // "If available" never gives the password away over a connection without TLS: a
    // server (or someone in between) that leaves out STARTTLS ends the send before the
    // login. Only the choice of no encryption at all logs in in clear text.
    void passwordOnlyOverTls_data()
    {
        // password says whether the mailer gets the password, attempts lists the logins the server
        // saw, and sent is the expected result of Send.
        QTest::addColumn<int>("server");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("password");
        QTest::addColumn<QStringList>("attempts"); // the logins the server saw
        QTest::addColumn<bool>("sent");

        const int plain = int(TSmtpServerOptions::ssPlain);
        // The password is set but STARTTLS is absent, so Send fails and the server sees no AUTH
        // command.
        QTest::newRow("explicit, no STARTTLS") << plain << int(stExplicit) << true << QStringList() << false;
        // With no password there is nothing to protect, so the mail goes out over the plain
        // connection with no login.
        QTest::newRow("explicit, no STARTTLS, no password")
            << plain << int(stExplicit) << false << QStringList() << true;
        // Here the login happens only after the STARTTLS upgrade.
        QTest::newRow("explicit with STARTTLS") << int(TSmtpServerOptions::ssStartTls) << int(stExplicit)
                                                << true << QStringList{"PLAIN:ok"} << true;
        QTest::newRow("no encryption chosen")
            << plain << int(stNone) << true << QStringList{"PLAIN:ok"} << true;
    }

    // The server offers only PLAIN, so a login that takes place can show up only as "PLAIN:ok".
    void passwordOnlyOverTls()
    {
        QFETCH(int, server);
        QFETCH(int, mode);
        QFETCH(bool, password);
        QFETCH(QStringList, attempts);
        QFETCH(bool, sent);

        TSmtpServerOptions options =
            TSmtpServerOptions::Secure(TSmtpServerOptions::TSecurity(server), FCerts);
        options.Mechanisms = {QStringLiteral("PLAIN")};
        options.User = kUser;
        options.Password = kPassword;
        QVERIFY2(FServer.Start(options), qPrintable(FServer.Error()));
        auto mailer = NewMailer(TSecTransfer(mode));
        // The user ID is set in every row. The "no password" row therefore shows that a user
        // without a password does not lead to AUTH.
        mailer->SetUserId(kUser);
        if (password)
            mailer->SetPassword(kPassword);
        const QString logName = FFiles.filePath(QStringLiteral("tls-only.log"));
        // The mailer appends to an existing log, as protocolLog shows, so a log left by an earlier
        // row is deleted first.
        QFile::remove(logName);
        mailer->SetLogname(logName);
        mailer->SetWriteLogFile(true);

        QCOMPARE(mailer->Send(), sent);
        QCOMPARE(Attempts(FServer.Events()), attempts);
        QCOMPARE(FServer.Messages().size(), sent ? 1 : 0);
        const QByteArray log = ReadAll(logName);
        // An AUTH line in the client's part of the log must appear exactly when the server counted
        // a login attempt.
        QCOMPARE(log.contains("C: AUTH"), !attempts.isEmpty());
        if (!sent) {
            QCOMPARE(mailer->ErrorList().size(), 1);
            QCOMPARE(mailer->ErrorList().first().ErrType, seSmtp);
            QVERIFY2(mailer->ErrorList().first().ErrMsg.contains(QLatin1String("STARTTLS")),
                     qPrintable(ErrorText(*mailer)));
            // On refusal the log must also hold "Error " followed by the same message that
            // ErrorList reports.
            QVERIFY2(log.contains(QByteArray("Error " + mailer->ErrorList().first().ErrMsg.toUtf8())),
                     log.constData());
        }
    }

    // A server that demands a client certificate gets one only when the key opens.
    void clientCertificate_data()
    {
        // passPhrase goes to the mailer's constructor. fromEvent is what the SetOnSSLPassword
        // handler writes back, and when it is empty no handler is set.
        QTest::addColumn<QByteArray>("passPhrase");
        QTest::addColumn<QByteArray>("fromEvent");
        QTest::addColumn<bool>("accepted");

        const QByteArray right = TTestCertificates::ClientKeyPassPhrase;
        QTest::newRow("pass phrase given") << right << QByteArray() << true;
        // The constructor gets no pass phrase, and the event supplies the right one.
        QTest::newRow("pass phrase from the event") << QByteArray() << right << true;
        // The handler gets "wrong" and replaces it, so the value from the event wins.
        QTest::newRow("event overrides a wrong one") << QByteArray("wrong") << right << true;
        // Here the key cannot be opened, so no certificate is presented and the server, which
        // demands one, refuses the connection.
        QTest::newRow("wrong pass phrase") << QByteArray("wrong") << QByteArray() << false;
        QTest::newRow("no pass phrase") << QByteArray() << QByteArray() << false;
    }

    // The server uses implicit TLS with RequireClientCert, so the handshake itself fails when the
    // mailer presents no certificate.
    void clientCertificate()
    {
        QFETCH(QByteArray, passPhrase);
        QFETCH(QByteArray, fromEvent);
        QFETCH(bool, accepted);

        TSmtpServerOptions options = TSmtpServerOptions::Secure(TSmtpServerOptions::ssImplicit, FCerts);
        options.RequireClientCert = true;
        QVERIFY2(FServer.Start(options), qPrintable(FServer.Error()));
        auto mailer = NewMailer(stImplicit, true, passPhrase);
        QByteArray offered;
        // The handler records what the mailer offered and replaces it through the reference
        // parameter. It is installed only for rows that have a fromEvent value.
        if (!fromEvent.isEmpty())
            mailer->SetOnSSLPassword([&](QByteArray &APassword) {
                offered = APassword;
                APassword = fromEvent;
            });

        QCOMPARE(mailer->Send(), accepted);
        // The handler must have received the pass phrase given to the constructor, even when that
        // phrase was empty.
        if (!fromEvent.isEmpty())
            QCOMPARE(offered, passPhrase);
        if (!accepted) {
            QCOMPARE(mailer->ErrorList().size(), 1);
            QCOMPARE(mailer->ErrorList().first().ErrType, seSmtp);
            QVERIFY(FServer.Messages().isEmpty());
            return;
        }
        TReceivedMail mail;
        QVERIFY(SingleMessage(mail));
        // The server records the common name of the client certificate it accepted, and it must
        // match the test certificate.
        QCOMPARE(mail.Record.value(QStringLiteral("client_cert")).toString(),
                 QLatin1String(TTestCertificates::ClientCommonName));
    }

    // OpenSSL asks on the terminal for the pass phrase of an encrypted key when it is
    // given none; an unattended run on a terminal would hang there.
    void encryptedKeyNeverAsks()
    {
        // The parent first loads the pair with the right pass phrase. This shows the files and
        // LoadClientCertificate work, so a refusal in the child can come only from the missing
        // pass phrase.
        QSslCertificate certificate;
        QSslKey key;
        QVERIFY(LoadClientCertificate(FCerts.ClientCert(), FCerts.ClientKey(),
                                      TTestCertificates::ClientKeyPassPhrase, certificate, key));
        QVERIFY(!key.isNull());

        int master = -1;
        // forkpty starts the child in a new session whose terminal is the pseudo terminal. A
        // prompt for the pass phrase would be written there, and a read would block waiting for
        // input.
        const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
        QVERIFY(child >= 0);
        if (child == 0) {
            // The child's controlling terminal is the pseudo terminal.
            QSslCertificate childCertificate;
            QSslKey childKey;
            // The empty pass phrase is the case that must fail without asking.
            const bool loaded = LoadClientCertificate(FCerts.ClientCert(), FCerts.ClientKey(), QByteArray(),
                                                      childCertificate, childKey);
            // The answer goes to standard output, which is the pseudo terminal, so the parent
            // reads it from master together with any prompt.
            const char *answer = loaded ? "LOADED\n" : "REFUSED\n";
            (void)!::write(STDOUT_FILENO, answer, strlen(answer));
            // _exit ends the child without running the exit handlers and destructors it inherited
            // from the test process.
            _exit(0);
        }
        QByteArray output;
        int status = 0;
        bool ended = false;
        // The parent waits up to 10 s. A child that is still running then is taken to be waiting
        // on the terminal.
        const QDeadlineTimer deadline(10000);
        while (!ended && !deadline.hasExpired()) {
            pollfd fd = {master, POLLIN, 0};
            // Each poll waits at most 50 ms, so the loop also checks often whether the child has
            // ended.
            if (::poll(&fd, 1, 50) > 0) {
                char buffer[256];
                const ssize_t count = ::read(master, buffer, sizeof buffer);
                if (count > 0)
                    output.append(buffer, count);
                else
                    QThread::msleep(10); // the terminal is closed; the child is ending
            }
            // With WNOHANG, waitpid returns the child's pid only once the child has exited, and 0
            // while it is still running.
            ended = ::waitpid(child, &status, WNOHANG) == child;
        }
        // A child that is still hanging is killed and reaped, so no process stays behind the test.
        if (!ended) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        }
        ::close(master);
        // The failure text shows what reached the terminal, which would include any prompt.
        QVERIFY2(ended,
                 qPrintable(QStringLiteral("the child waits on the terminal: ") + QString::fromUtf8(output)));
        // Without a pass phrase the key must not load.
        QVERIFY2(output.contains("REFUSED"), output.constData());
    }

    // ---- Login ------------------------------------------------------------------------

    void authentication_data()
    {
        // mechanisms are those the server offers, failing are those it rejects even with the right
        // password, and attempts are the logins it should see in order. A non-empty error means
        // Send must fail with that text.
        QTest::addColumn<QString>("mechanisms");
        QTest::addColumn<QString>("failing");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QStringList>("attempts");
        QTest::addColumn<QString>("error");

        // The rows show the order of preference: CRAM-SHA1, then CRAM-MD5, then PLAIN, then LOGIN,
        // whatever order the server lists them in.
        const QString all = QStringLiteral("PLAIN LOGIN CRAM-MD5 CRAM-SHA1");
        QTest::newRow("CRAM-SHA1 first") << all << "" << kPassword << QStringList{"CRAM-SHA1:ok"} << "";
        // Without CRAM-SHA1, CRAM-MD5 is chosen even though the server lists LOGIN and PLAIN
        // first.
        QTest::newRow("CRAM-MD5 next") << "LOGIN PLAIN CRAM-MD5"
                                       << "" << kPassword << QStringList{"CRAM-MD5:ok"} << "";
        QTest::newRow("PLAIN before LOGIN") << "LOGIN PLAIN"
                                            << "" << kPassword << QStringList{"PLAIN:ok"} << "";
        QTest::newRow("LOGIN alone") << "LOGIN"
                                     << "" << kPassword << QStringList{"LOGIN:ok"} << "";
        // After a rejected mechanism the next one in the order is tried.
        QTest::newRow("failed mechanism, next one")
            << all << "CRAM-SHA1" << kPassword << QStringList{"CRAM-SHA1:fail", "CRAM-MD5:ok"} << "";
        // Three mechanisms fail in turn, and LOGIN, the last one, succeeds.
        QTest::newRow("down to LOGIN")
            << all << "CRAM-SHA1 CRAM-MD5 PLAIN" << kPassword
            << QStringList{"CRAM-SHA1:fail", "CRAM-MD5:fail", "PLAIN:fail", "LOGIN:ok"} << "";
        // The server keeps the right password, so every mechanism fails, and the single error
        // contains "Authentication Failed".
        QTest::newRow("wrong password")
            << all << ""
            << "wrong" << QStringList{"CRAM-SHA1:fail", "CRAM-MD5:fail", "PLAIN:fail", "LOGIN:fail"}
            << "Authentication Failed";
        // A password is set but the server offers no mechanism, so Send fails instead of sending
        // without a login.
        QTest::newRow("no mechanism offered")
            << ""
            << "" << kPassword << QStringList() << "none of the login methods";
        // Without a password the mailer does not log in at all, and the send succeeds.
        QTest::newRow("no password, no login") << all << ""
                                               << "" << QStringList() << "";
        // Checks that a password with non-ASCII characters gives a CRAM-MD5 response the server
        // accepts.
        QTest::newRow("non-ASCII password")
            << "CRAM-MD5"
            << "" << QStringLiteral("Grüße-€") << QStringList{"CRAM-MD5:ok"} << "";
    }

    void authentication()
    {
        QFETCH(QString, mechanisms);
        QFETCH(QString, failing);
        QFETCH(QString, password);
        QFETCH(QStringList, attempts);
        QFETCH(QString, error);

        TSmtpServerOptions options;
        // SkipEmptyParts turns an empty string into an empty list, which the server reads as
        // offering no mechanism.
        options.Mechanisms = mechanisms.split(u' ', Qt::SkipEmptyParts);
        options.Failing = failing.split(u' ', Qt::SkipEmptyParts);
        options.User = kUser;
        // The server's password is kPassword except in the non-ASCII row. This keeps the "wrong
        // password" row wrong on the server side.
        options.Password = QTest::currentDataTag() == QByteArray("non-ASCII password") ? password : kPassword;
        QVERIFY2(FServer.Start(options), qPrintable(FServer.Error()));
        auto mailer = NewMailer();
        mailer->SetUserId(kUser);
        mailer->SetPassword(password);

        const bool sent = mailer->Send();
        const QList<QJsonObject> events = FServer.Events();
        QCOMPARE(Attempts(events), attempts);
        // Every mechanism is tried on the one connection.
        for (const QJsonObject &event : events)
            QCOMPARE(event.value(QStringLiteral("conn")).toInt(), 1);
        if (!error.isEmpty()) {
            QVERIFY(!sent);
            QCOMPARE(mailer->ErrorList().size(), 1);
            QCOMPARE(mailer->ErrorList().first().ErrType, seSmtp);
            QVERIFY2(mailer->ErrorList().first().ErrMsg.contains(error), qPrintable(ErrorText(*mailer)));
            QVERIFY(FServer.Messages().isEmpty());
            return;
        }
        QVERIFY2(sent, qPrintable(ErrorText(*mailer)));
        TReceivedMail mail;
        QVERIFY(SingleMessage(mail));
        // The server records the user who logged in, or null when no AUTH took place.
        const QJsonValue login = mail.Record.value(QStringLiteral("login"));
        if (attempts.isEmpty())
            QVERIFY(login.isNull());
        else
            QCOMPARE(login.toString(), kUser);
    }

    // The log holds the dialogue but never the password or what the login sends.
    void protocolLog_data()
    {
        // One row per mechanism, so the masking of secrets is checked for each login exchange.
        QTest::addColumn<QString>("mechanism");
        QTest::newRow("CRAM-SHA1") << "CRAM-SHA1";
        QTest::newRow("CRAM-MD5") << "CRAM-MD5";
        QTest::newRow("PLAIN") << "PLAIN";
        QTest::newRow("LOGIN") << "LOGIN";
    }

    // The two sends below go to one log, and the default is to append.
    void protocolLog()
    {
        QFETCH(QString, mechanism);

        TSmtpServerOptions options;
        options.Mechanisms = {mechanism};
        options.User = kUser;
        options.Password = kPassword;
        QVERIFY2(FServer.Start(options), qPrintable(FServer.Error()));
        auto mailer = NewMailer();
        mailer->SetUserId(kUser);
        mailer->SetPassword(kPassword);
        const QString logName = FFiles.filePath(QStringLiteral("smtp-%1.log").arg(mechanism));
        QFile::remove(logName);
        mailer->SetLogname(logName);
        mailer->SetWriteLogFile(true);
        QVERIFY2(mailer->Send(), qPrintable(ErrorText(*mailer)));
        QVERIFY2(mailer->Send(), qPrintable(ErrorText(*mailer)));

        const QByteArray log = ReadAll(logName);
        // Client lines start with "C: " and server lines with "S: ". Without SetHeloName the EHLO
        // name is "Test".
        QVERIFY2(log.contains("C: EHLO Test\n"), log.constData());
        QVERIFY(log.contains("S: 250 "));
        QVERIFY(log.contains(QByteArray("C: AUTH " + mechanism.toLatin1())));
        // The count of 2 shows that the second Send appended to the log instead of overwriting it.
        QCOMPARE(log.count("C: MAIL FROM:<starter@example.org>"), 2); // appended, not overwritten
        // "***" takes the place of the secret parts of the login in the log.
        QVERIFY(log.contains("***"));
        const QByteArray user = kUser.toUtf8();
        const QByteArray password = kPassword.toUtf8();
        // Checks each form the secrets take on the wire: the raw password, the password in base64,
        // the user in base64 as LOGIN sends it, and the PLAIN response, which is NUL, user, NUL,
        // password in base64.
        for (const QByteArray &secret : {password, password.toBase64(), user.toBase64(),
                                         QByteArray('\0' + user + '\0' + password).toBase64()})
            QVERIFY2(!log.contains(secret), secret.constData());
        QCOMPARE(log.count('\n'), log.split('\n').size() - 1);

        // With appending off, the next send truncates the log, so it keeps a single MAIL FROM.
        mailer->SetLogAppend(false);
        QVERIFY2(mailer->Send(), qPrintable(ErrorText(*mailer)));
        QCOMPARE(ReadAll(logName).count("C: MAIL FROM:<starter@example.org>"), 1); // the last send only

        // With log writing off, the deleted log must not be created again.
        mailer->SetWriteLogFile(false);
        QFile::remove(logName);
        QVERIFY(mailer->Send());
        QVERIFY(!QFile::exists(logName));
    }

    // Root's protocol log never follows a link that another account may have put in its
    // place, and only ever goes to a regular file.
    void protocolLogRefusesLinks_data()
    {
        // Each kind puts something other than a regular file where the log should be.
        QTest::addColumn<QString>("kind");
        QTest::newRow("symbolic link") << "link";
        QTest::newRow("folder") << "folder";
        QTest::newRow("FIFO") << "fifo";
    }

    void protocolLogRefusesLinks()
    {
        QFETCH(QString, kind);
        // The link row runs only when IsRoot() returns true. The folder and FIFO rows run for any
        // user.
        if (kind == "link" && !IsRoot())
            QSKIP("links are refused when the program runs as root");
        QVERIFY2(FServer.Start(TSmtpServerOptions()), qPrintable(FServer.Error()));
        // Each row uses its own folder, so the victim file and the log path are always fresh.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString victim = dir.filePath(QStringLiteral("victim"));
        QVERIFY(WriteAll(victim, "untouched"));
        const QString logName = dir.filePath(QStringLiteral("AkSmtp.log"));
        // A symbolic link to the victim, a folder, or a FIFO takes the place of the log. Opening a
        // FIFO for writing blocks while there is no reader.
        if (kind == "link")
            QVERIFY(QFile::link(victim, logName));
        else if (kind == "folder")
            QVERIFY(QDir().mkpath(logName));
        else
            QCOMPARE(::mkfifo(QFile::encodeName(logName).constData(), 0600), 0);

        auto mailer = NewMailer();
        mailer->SetLogname(logName);
        mailer->SetWriteLogFile(true);
        mailer->SetLogAppend(false);
        // ignoreMessage silences the warning and also fails the test if no warning starting with
        // "Cannot open the protocol log" appears.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^Cannot open the protocol log")));
        // The log is only an aid: the mail goes out all the same.
        QVERIFY2(mailer->Send(), qPrintable(ErrorText(*mailer)));
        // The victim still holds its text, so the link was not followed.
        QCOMPARE(ReadAll(victim), QByteArray("untouched"));
    }

    // A send started from an event of a running send is refused, says why, and leaves the
    // running send alone.
    void sendWhileSending()
    {
        // A plain default server is enough here, since only the mailer's guard against nested
        // sends is under test.
        QVERIFY2(FServer.Start(TSmtpServerOptions()), qPrintable(FServer.Error()));
        auto mailer = NewMailer();
        // This starts as true, so if the handler never calls Send the check below fails.
        bool nested = true;
        TSendErrors nestedErrors;
        // The handler tries to send from inside the progress event. Once nestedErrors is filled,
        // later progress events return at once and do not try again.
        mailer->SetOnSending([&](TWorkMode, int64_t) {
            if (!nestedErrors.isEmpty())
                return;
            nested = mailer->Send();
            // The error list is copied straight away, because it holds the nested call's refusal
            // only at this moment.
            nestedErrors = mailer->ErrorList();
        });
        QVERIFY2(mailer->Send(), qPrintable(ErrorText(*mailer)));
        QVERIFY(!nested);
        QCOMPARE(nestedErrors.size(), 1);
        // The refusal is a seUnknown error whose message says the mail is "being sent".
        QCOMPARE(nestedErrors.first().ErrType, seUnknown);
        QVERIFY2(nestedErrors.first().ErrMsg.contains(QLatin1String("being sent")),
                 qPrintable(nestedErrors.first().ErrMsg));
        // The outer send ends with an empty error list, so the nested refusal did not stay in it.
        QVERIFY(mailer->ErrorList().isEmpty());
        QCOMPARE(FServer.Messages().size(), 1);
    }

    // ---- Recipients -------------------------------------------------------------------

    void failedRecipients_data()
    {
        // refused are the addresses the server rejects at RCPT, errors are the messages of the
        // seFailedRecipient errors, and delivered is the envelope of the one stored message, or
        // empty when nothing was stored.
        QTest::addColumn<QString>("recipients");
        QTest::addColumn<QStringList>("refused");
        QTest::addColumn<bool>("continueOnFailed");
        QTest::addColumn<QStringList>("errors");
        QTest::addColumn<QStringList>("delivered");

        const QString three = QStringLiteral("a@example.org, bad@example.org, c@example.org");
        // When continuing is off, the first refused address ends the send, so no message is
        // stored.
        QTest::newRow("refused, stop") << three << QStringList{"bad@example.org"} << false
                                       << QStringList{"bad@example.org"} << QStringList();
        // When continuing is on, the other two addresses still get the mail, but the refusal is
        // reported.
        QTest::newRow("refused, continue")
            << three << QStringList{"bad@example.org"} << true << QStringList{"bad@example.org"}
            << QStringList{"a@example.org", "c@example.org"};
        // Every address is refused, so nothing is stored even though continuing is on.
        QTest::newRow("all refused, continue")
            << "a@example.org,b@example.org" << QStringList{"a@example.org", "b@example.org"} << true
            << QStringList{"a@example.org", "b@example.org"} << QStringList();
        // An address with CR LF is refused before the dialogue, not by the server. The error
        // message shows the CR and LF each as a space: "bad  @example.org".
        QTest::newRow("invalid address, stop") << "a@example.org, bad\r\n@example.org" << QStringList()
                                               << false << QStringList{"bad  @example.org"} << QStringList();
        QTest::newRow("invalid address, continue")
            << "a@example.org, bad\r\n@example.org" << QStringList() << true
            << QStringList{"bad  @example.org"} << QStringList{"a@example.org"};
    }

    // Send returns false in every row, including rows where some recipients got the mail.
    void failedRecipients()
    {
        QFETCH(QString, recipients);
        QFETCH(QStringList, refused);
        QFETCH(bool, continueOnFailed);
        QFETCH(QStringList, errors);
        QFETCH(QStringList, delivered);

        TSmtpServerOptions options;
        options.RefusedRecipients = refused;
        QVERIFY2(FServer.Start(options), qPrintable(FServer.Error()));
        auto mailer = NewMailer();
        mailer->SetRecipients(recipients);
        mailer->SetContinueOnFailedRecipient(continueOnFailed);

        QVERIFY(!mailer->Send());
        QStringList reported;
        for (const TSendError &error : mailer->ErrorList()) {
            // Every reported error must be of type seFailedRecipient.
            QCOMPARE(error.ErrType, seFailedRecipient);
            reported.append(error.ErrMsg);
        }
        QCOMPARE(reported, errors);
        const QList<TReceivedMail> messages = FServer.Messages();
        if (delivered.isEmpty()) {
            QVERIFY(messages.isEmpty());
        } else {
            QCOMPARE(messages.size(), 1);
            QCOMPARE(messages.first().RcptTos(), delivered);
        }
    }

    // ---- Message ----------------------------------------------------------------------

    void messageStructure_data()
    {
        // contentType holds a TContentType, and attachments are entries of the form "name" or
        // "name|type". topType is the top-level content type, and parts is the expected
        // DescribeParts output.
        QTest::addColumn<int>("contentType");
        QTest::addColumn<QStringList>("body");
        QTest::addColumn<QStringList>("html");
        QTest::addColumn<QStringList>("attachments");
        QTest::addColumn<QString>("topType");
        QTest::addColumn<QStringList>("parts");

        const QStringList body = {QStringLiteral("Errors: 2"), QStringLiteral("Grüße")};
        const QStringList html = {QStringLiteral("<p>Errors: 2</p>")};
        // ctUtf8 gives a UTF-8 text part in 8bit.
        QTest::newRow("UTF-8 text") << int(ctUtf8) << body << QStringList() << QStringList() << "text/plain"
                                    << QStringList{"text/plain utf-8 8bit -"};
        // Rows with ctAscii expect the charset iso-8859-1.
        QTest::newRow("ISO-8859-1 text") << int(ctAscii) << body << QStringList() << QStringList()
                                         << "text/plain" << QStringList{"text/plain iso-8859-1 8bit -"};
        // HTML with a text body becomes multipart/alternative, with the text part first and the
        // HTML part after it.
        QTest::newRow("HTML with text")
            << int(ctHtml) << body << html << QStringList() << "multipart/alternative"
            << QStringList{"text/plain iso-8859-1 8bit -", "text/html iso-8859-1 8bit -"};
        // Without a text body the HTML is the whole message, with no multipart around it.
        QTest::newRow("HTML alone") << int(ctHtml) << QStringList() << html << QStringList() << "text/html"
                                    << QStringList{"text/html iso-8859-1 8bit -"};
        // The rows show how the type is found. "pdf" after the bar gives application/pdf, a full
        // type is used as given even for a .bin file, a charset in the given type carries over,
        // and no bar or an empty type falls back to the extension.
        QTest::newRow("attachments") << int(ctUtf8) << body << QStringList()
                                     << QStringList{"report.pdf|pdf", "notes.txt", "data.bin|image/png",
                                                    "log.dat|text/plain; charset=utf-8", "archive.7z|"}
                                     << "multipart/mixed"
                                     << QStringList{"text/plain utf-8 8bit -",
                                                    "application/pdf - base64 report.pdf",
                                                    "text/plain - 8bit notes.txt",
                                                    "image/png - base64 data.bin",
                                                    "text/plain utf-8 8bit log.dat",
                                                    "application/x-7z-compressed - base64 archive.7z"};
        // The expected list holds the two alternatives and the attachment, with no entry for a
        // multipart container.
        QTest::newRow("HTML with attachment")
            << int(ctHtml) << body << html << QStringList{"scan.pdf"} << "multipart/mixed"
            << QStringList{"text/plain iso-8859-1 8bit -", "text/html iso-8859-1 8bit -",
                           "application/pdf - base64 scan.pdf"};
    }

    void messageStructure()
    {
        QFETCH(int, contentType);
        QFETCH(QStringList, body);
        QFETCH(QStringList, html);
        QFETCH(QStringList, attachments);
        QFETCH(QString, topType);
        QFETCH(QStringList, parts);

        QVERIFY2(FServer.Start(TSmtpServerOptions()), qPrintable(FServer.Error()));
        auto mailer = NewMailer();
        mailer->SetContentType(TContentType(contentType));
        mailer->SetBody(body);
        mailer->SetHTMLBody(html);
        QStringList entries;
        QList<QByteArray> contents;
        for (const QString &attachment : attachments) {
            // The part before the bar is the file name, and anything after it is the type.
            const QString name = attachment.section(u'|', 0, 0);
            // Binary content, or text lines for the text types.
            const QByteArray content =
                name.endsWith(QLatin1String(".txt")) || name.endsWith(QLatin1String(".dat"))
                    ? QByteArray("first line\r\nsecond line \xc3\xa4\r\n")
                    : QByteArray(kBinary, sizeof kBinary - 1).repeated(100);
            const QString fileName = MakeFile(name, content);
            QVERIFY(!fileName.isEmpty());
            // The real path takes the place of the bare name, and the type after the bar, if any,
            // is kept.
            entries.append(attachment.contains(u'|') ? fileName + u'|' + attachment.section(u'|', 1)
                                                     : fileName);
            contents.append(content);
        }
        mailer->Attachments().SetAttachedFiles(entries);

        QVERIFY2(mailer->Send(), qPrintable(ErrorText(*mailer)));
        TReceivedMail mail;
        QVERIFY(SingleMessage(mail));
        // The parser lists the defects it finds. An empty list means the MIME structure is well
        // formed.
        QCOMPARE(mail.Record.value(QStringLiteral("defects")).toArray().size(), 0);
        QCOMPARE(mail.Record.value(QStringLiteral("content_type")).toString(), topType);
        QCOMPARE(DescribeParts(mail), parts);

        const QList<QJsonObject> received = mail.Parts();
        // The expected payloads follow the part order: text body, then HTML, then each attachment
        // as the file's bytes.
        const bool utf8 = contentType == ctUtf8;
        int index = 0;
        if (!body.isEmpty()) {
            // With a Latin-1 body, "Grüße" must come back as Latin-1 bytes, not UTF-8.
            QCOMPARE(TReceivedMail::Payload(received.at(index++)),
                     utf8 ? CrLfText(body) : body.join(QStringLiteral("\r\n")).toLatin1() + "\r\n");
        }
        if (contentType == ctHtml)
            QCOMPARE(TReceivedMail::Payload(received.at(index++)), CrLfText(html));
        // Attachment payloads must equal the files byte for byte, including the NULs and the dot
        // lines in kBinary.
        for (const QByteArray &content : contents)
            QCOMPARE(TReceivedMail::Payload(received.at(index++)), content);
    }

    void transferEncoding_data()
    {
        // eightBitMime says whether the server offers 8BITMIME, and encoding is the transfer
        // encoding the text part must declare.
        QTest::addColumn<bool>("eightBitMime");
        QTest::addColumn<QStringList>("body");
        QTest::addColumn<QString>("encoding");

        const QStringList umlauts = {QStringLiteral("Grüße"), QStringLiteral("ok")};
        QTest::newRow("8BITMIME offered") << true << umlauts << "8bit";
        // Without 8BITMIME the umlauts must go as quoted-printable.
        QTest::newRow("no 8BITMIME") << false << umlauts << "quoted-printable";
        // 997 "a" plus a 2-byte "ü" in UTF-8 make 999 bytes, which is over SMTP's 998-byte line
        // limit, so quoted-printable is used even though 8BITMIME is offered.
        QTest::newRow("line over 998 bytes")
            << true << QStringList{QString(997, u'a') + u'ü'} << "quoted-printable";
        // Exactly 998 bytes is still allowed, so the body stays 8bit.
        QTest::newRow("line of 998 bytes") << true << QStringList{QString(998, u'b')} << "8bit";
        // Lines that start with a dot need dot-stuffing on the wire, and they must come back
        // unchanged.
        QTest::newRow("dot lines") << true << QStringList{".", "..", ".hidden", "", "end"} << "8bit";
        QTest::newRow("dot lines, quoted-printable")
            << false << QStringList{".", "..", ".x"} << "quoted-printable";
    }

    void transferEncoding()
    {
        QFETCH(bool, eightBitMime);
        QFETCH(QStringList, body);
        QFETCH(QString, encoding);

        TSmtpServerOptions options;
        // No8BitMime makes the server leave 8BITMIME out of its EHLO reply.
        options.No8BitMime = !eightBitMime;
        QVERIFY2(FServer.Start(options), qPrintable(FServer.Error()));
        auto mailer = NewMailer();
        mailer->SetBody(body);
        QVERIFY2(mailer->Send(), qPrintable(ErrorText(*mailer)));

        TReceivedMail mail;
        QVERIFY(SingleMessage(mail));
        // MAIL FROM must carry BODY=8BITMIME exactly when the server offered it, including the row
        // where the body itself goes as quoted-printable.
        QCOMPARE(mail.MailOptions().contains(QStringLiteral("BODY=8BITMIME")), eightBitMime);
        const QJsonObject part = mail.Parts().value(0);
        QCOMPARE(part.value(QStringLiteral("transfer_encoding")).toString(), encoding);
        QCOMPARE(TReceivedMail::Payload(part), CrLfText(body));
        // The server records the longest line it got, which must stay within SMTP's 998-byte
        // limit.
        QVERIFY(mail.Record.value(QStringLiteral("longest_line")).toInt() <= 998);
        // Line ends are CR LF everywhere.
        QCOMPARE(mail.Data.count('\n'), mail.Data.count("\r\n"));
        // Without 8BITMIME every byte of the message, headers included, must be 7-bit.
        if (!eightBitMime)
            QVERIFY(
                std::all_of(mail.Data.cbegin(), mail.Data.cend(), [](char c) { return (c & 0x80) == 0; }));
    }

    void headers()
    {
        QVERIFY2(FServer.Start(TSmtpServerOptions()), qPrintable(FServer.Error()));
        auto mailer = NewMailer();
        // Four copies of a non-ASCII phrase make a subject that needs encoded words and folding.
        // It is compared after decoding.
        const QString subject =
            QStringLiteral("Sicherung fehlgeschlagen – Grüße aus März ").repeated(4).trimmed();
        mailer->SetSubject(subject);
        mailer->SetFrom({QStringLiteral("Jörg's Starter"), QStringLiteral("starter@example.org")});
        // The comma inside quotes must not split the name, and the empty entry between the commas
        // is dropped from the To header.
        mailer->SetRecipients(QStringLiteral("\"Doe, John\" <john@example.org>, , jane@example.org"));
        mailer->SetCCList(QStringLiteral("Büro <office@example.org>"));
        // BCC addresses go only into the envelope, and the check below makes sure no Bcc header
        // appears.
        mailer->SetBCCList(QStringLiteral("hidden@example.org"));
        mailer->SetPriority(mpHigh);
        mailer->AddExtraHeader(QStringLiteral("User-Agent"), QStringLiteral("AkStarter 1.0"));
        mailer->AddExtraHeader(QStringLiteral("Reply-To"), QStringLiteral("Admin <admin@example.org>"));
        mailer->AddExtraHeader(QStringLiteral("X-Run"), QStringLiteral("first"));
        // The same header name in another case replaces the earlier value, so only one X-Run
        // remains and it holds "Läuft".
        mailer->AddExtraHeader(QStringLiteral("x-run"), QStringLiteral("Läuft"));
        // This header must not replace the mailer's own Content-Type, so the top type stays
        // multipart/mixed.
        mailer->AddExtraHeader(QStringLiteral("Content-Type"), QStringLiteral("text/evil"));
        // A non-ASCII name followed by 80 "x" is too long for one header line, so the filename
        // must be encoded and split and still decode to the same name.
        const QString attachmentName =
            QStringLiteral("Bericht für März – ") + QString(80, u'x') + QStringLiteral(".txt");
        const QString fileName = MakeFile(attachmentName, "text\n");
        QVERIFY(!fileName.isEmpty());
        mailer->Attachments().SetAttachedFiles({fileName});

        QVERIFY2(mailer->Send(), qPrintable(ErrorText(*mailer)));
        TReceivedMail mail;
        QVERIFY(SingleMessage(mail));
        QCOMPARE(mail.Record.value(QStringLiteral("defects")).toArray().size(), 0);
        QCOMPARE(mail.Header(QStringLiteral("Subject")), subject);
        QCOMPARE(mail.Header(QStringLiteral("From")), QStringLiteral("Jörg's Starter <starter@example.org>"));
        QCOMPARE(mail.Header(QStringLiteral("To")),
                 QStringLiteral("\"Doe, John\" <john@example.org>, jane@example.org"));
        QCOMPARE(mail.Header(QStringLiteral("Cc")), QStringLiteral("Büro <office@example.org>"));
        QVERIFY(mail.Header(QStringLiteral("Bcc")).isNull());
        // The envelope lists To, then Cc, then Bcc recipients.
        QCOMPARE(mail.RcptTos(), (QStringList{"john@example.org", "jane@example.org", "office@example.org",
                                              "hidden@example.org"}));
        QCOMPARE(mail.Header(QStringLiteral("User-Agent")), QStringLiteral("AkStarter 1.0"));
        QCOMPARE(mail.Header(QStringLiteral("Reply-To")), QStringLiteral("Admin <admin@example.org>"));
        QCOMPARE(mail.HeaderNames().filter(QStringLiteral("X-Run"), Qt::CaseInsensitive).size(), 1);
        QCOMPARE(mail.Header(QStringLiteral("X-Run")), QStringLiteral("Läuft"));
        // mpHigh must give the X-Priority header "2 (High)".
        QCOMPARE(mail.Header(QStringLiteral("X-Priority")), QStringLiteral("2 (High)"));
        QCOMPARE(mail.Record.value(QStringLiteral("content_type")).toString(),
                 QStringLiteral("multipart/mixed"));
        QVERIFY(!mail.Header(QStringLiteral("Date")).isEmpty());
        QVERIFY(mail.Header(QStringLiteral("Message-ID")).endsWith(QLatin1String("@example.org>")));
        QCOMPARE(mail.Parts().value(1).value(QStringLiteral("filename")).toString(), attachmentName);
        // Header lines keep to the recommended length where the text allows.
        const QByteArray head = mail.Data.left(mail.Data.indexOf("\r\n\r\n"));
        for (const QByteArray &line : head.split('\n'))
            QVERIFY2(line.size() <= 79, line.constData());
    }

    // Line breaks in any text that reaches a header or a command never start a header
    // or a command of their own.
    void headerInjection_data()
    {
        // field picks the setter that receives value. Each value tries to start a header or
        // command of its own.
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");

        const QString crlf = QStringLiteral("x\r\nBcc: evil@example.org\r\nX-Injected: yes");
        QTest::newRow("subject") << "subject" << crlf;
        // A bare LF, and on the next row a bare CR, must be neutralised just like CR LF.
        QTest::newRow("subject, bare LF") << "subject" << QStringLiteral("x\nX-Injected: yes");
        QTest::newRow("subject, bare CR") << "subject" << QStringLiteral("x\rX-Injected: yes");
        QTest::newRow("sender name") << "fromName" << crlf;
        QTest::newRow("recipient name")
            << "recipients" << QStringLiteral("\"%1\" <admin@example.org>").arg(crlf);
        QTest::newRow("extra header value") << "extraValue" << crlf;
        // Line breaks in a header name are checked as well as in a value.
        QTest::newRow("extra header name") << "extraName" << QStringLiteral("X-A\r\nX-Injected");
        QTest::newRow("attachment type") << "attachmentType" << QStringLiteral("text/x\r\nX-Injected: yes");
        // The HELO name goes into an SMTP command, not a header, so the server's record of it is
        // checked.
        QTest::newRow("HELO name") << "helo" << QStringLiteral("host\r\nX-Injected: yes");
    }

    // Every row needs a successful send, so the line breaks must be neutralised rather than make
    // the send fail.
    void headerInjection()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);

        QVERIFY2(FServer.Start(TSmtpServerOptions()), qPrintable(FServer.Error()));
        auto mailer = NewMailer();
        if (field == QLatin1String("subject"))
            mailer->SetSubject(value);
        else if (field == QLatin1String("fromName"))
            mailer->SetFrom({value, QStringLiteral("starter@example.org")});
        else if (field == QLatin1String("recipients"))
            mailer->SetRecipients(value);
        else if (field == QLatin1String("extraValue"))
            mailer->AddExtraHeader(QStringLiteral("X-Note"), value);
        else if (field == QLatin1String("extraName"))
            mailer->AddExtraHeader(value, QStringLiteral("yes"));
        else if (field == QLatin1String("attachmentType"))
            mailer->Attachments().SetAttachedFiles(
                {MakeFile(QStringLiteral("a.bin"), "data") + u'|' + value});
        else if (field == QLatin1String("helo"))
            mailer->SetHeloName(value);

        QVERIFY2(mailer->Send(), qPrintable(ErrorText(*mailer)));
        TReceivedMail mail;
        QVERIFY(SingleMessage(mail));
        // The injected Bcc must not have added a recipient to the envelope.
        QCOMPARE(mail.RcptTos(), QStringList{QStringLiteral("admin@example.org")});
        QVERIFY2(!mail.HeaderNames().contains(QStringLiteral("X-Injected"), Qt::CaseInsensitive),
                 mail.Data.constData());
        QVERIFY(!mail.HeaderNames().contains(QStringLiteral("Bcc"), Qt::CaseInsensitive));
        // The raw data is checked as well, in case the parser did not read the injected line as a
        // header.
        QVERIFY(!mail.Data.contains("\nX-Injected"));
        QVERIFY(!mail.Data.contains("\nBcc"));
        QVERIFY(!mail.Record.value(QStringLiteral("helo")).toString().contains(u'\n'));
    }

    void saveToFile()
    {
        // No server is started, because SaveToFile writes the message without connecting.
        auto mailer = NewMailer();
        mailer->SetBody({QStringLiteral("."), QStringLiteral("Grüße")});
        mailer->Attachments().SetAttachedFiles({MakeFile(QStringLiteral("saved.pdf"), "%PDF-1.4\n")});
        const QString fileName = FFiles.filePath(QStringLiteral("saved.eml"));
        QVERIFY(mailer->SaveToFile(fileName));
        const QByteArray saved = ReadAll(fileName);
        // The file starts directly with the From header, with no envelope line before it.
        QVERIFY(saved.startsWith("From: AkStarter <starter@example.org>\r\n"));
        QVERIFY(saved.contains("\r\nContent-Type: multipart/mixed;"));
        QVERIFY(saved.contains("\r\n.\r\nGr\xc3\xbc\xc3\x9f"
                               "e\r\n"));        // no dot-stuffing in a file
        QVERIFY(saved.contains("JVBERi0xLjQK")); // the attachment in base64
        // Every line ends in CR LF, as in a sent message.
        QCOMPARE(saved.count('\n'), saved.count("\r\n"));

        // A folder that does not exist makes SaveToFile return false.
        QVERIFY(!mailer->SaveToFile(FFiles.filePath(QStringLiteral("missing/folder/saved.eml"))));
        mailer->Attachments().SetAttachedFiles({FFiles.filePath(QStringLiteral("missing.pdf"))});
        // An attachment that cannot be read also makes saving fail.
        QVERIFY(!mailer->SaveToFile(fileName));
    }

    // ---- Failures before and during the dialogue -------------------------------------

    void preSendErrors_data()
    {
        // setting names the setter that receives value, and error must be the start of the single
        // error message.
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("errorType");
        QTest::addColumn<QString>("error");

        QTest::newRow("no sender address") << "from"
                                           << "" << int(seSmtp) << "No sender address";
        // The CR LF in the sender address is shown as two spaces in the message.
        QTest::newRow("sender with line break")
            << "from"
            << "a\r\n@example.org" << int(seSmtp) << "Invalid sender address: a  @example.org";
        // Only commas and spaces leave no recipient at all.
        QTest::newRow("no recipient") << "recipients"
                                      << " , ," << int(seSmtp) << "No recipient";
        // An address without "@" is reported as a seFailedRecipient error whose message is the
        // address itself.
        QTest::newRow("invalid recipient") << "recipients"
                                           << "nobody" << int(seFailedRecipient) << "nobody";
        QTest::newRow("missing attachment") << "attachment"
                                            << "/nonexistent/report.pdf" << int(seUnknown)
                                            << "Cannot read the attachment /nonexistent/report.pdf";
        // "/" is a folder, not a readable file.
        QTest::newRow("folder as attachment") << "attachment"
                                              << "/" << int(seUnknown) << "Cannot read the attachment";
        QTest::newRow("no server") << "host"
                                   << "" << int(seSmtp) << "No SMTP server";
        // 70000 is above 65535, the largest TCP port number.
        QTest::newRow("port out of range") << "port"
                                           << "70000" << int(seSmtp) << "Invalid port number: 70000";
        // This is the only row that gets as far as connecting. Nothing listens on port 1.
        QTest::newRow("nothing listening") << "port"
                                           << "1" << int(seSmtp) << "Could not connect to 127.0.0.1:1";
    }

    // Mistakes in the settings end the send with one clear error, before any mail goes
    // out. No server runs: port 1 refuses every connection.
    void preSendErrors()
    {
        QFETCH(QString, setting);
        QFETCH(QString, value);
        QFETCH(int, errorType);
        QFETCH(QString, error);

        // Every row uses port 1, so a row whose setting did not stop the send would fail on
        // connecting with a different message.
        auto mailer = NewMailer();
        mailer->SetPort(1);
        if (setting == QLatin1String("from"))
            mailer->SetFrom({QStringLiteral("AkStarter"), value});
        else if (setting == QLatin1String("recipients"))
            mailer->SetRecipients(value);
        else if (setting == QLatin1String("attachment"))
            mailer->Attachments().SetAttachedFiles({value});
        else if (setting == QLatin1String("host"))
            mailer->SetHost(value);
        else if (setting == QLatin1String("port"))
            mailer->SetPort(value.toInt());

        QVERIFY(!mailer->Send());
        QCOMPARE(mailer->ErrorList().size(), 1);
        QCOMPARE(int(mailer->ErrorList().first().ErrType), errorType);
        // startsWith lets a row match only the fixed start of a message that goes on with details.
        QVERIFY2(mailer->ErrorList().first().ErrMsg.startsWith(error), qPrintable(ErrorText(*mailer)));
    }

    void badServers_data()
    {
        // raw picks the server's misbehaviour, security its TLS mode, and attachmentSize the
        // attachment size in MiB, with 0 meaning none.
        QTest::addColumn<int>("raw");
        QTest::addColumn<int>("security");
        QTest::addColumn<int>("attachmentSize");
        QTest::addColumn<QString>("errorPattern");

        // The text says "1 seconds" because kTestTimeoutMs is 1000 ms.
        QTest::newRow("never answers")
            << int(TSmtpServerOptions::rwSilent) << int(TSmtpServerOptions::ssPlain) << 0
            << "did not answer within 1 seconds";
        QTest::newRow("never answers over TLS")
            << int(TSmtpServerOptions::rwSilent) << int(TSmtpServerOptions::ssImplicit) << 0
            << "did not answer";
        QTest::newRow("garbage") << int(TSmtpServerOptions::rwGarbage) << int(TSmtpServerOptions::ssPlain)
                                 << 0 << "invalid reply: Welcome, this is not SMTP";
        // The server sends a 10 MB reply line, and the mailer must stop reading it with an error.
        QTest::newRow("10 MB line") << int(TSmtpServerOptions::rwLongLine) << int(TSmtpServerOptions::ssPlain)
                                    << 0 << "reply line longer than";
        QTest::newRow("silent after EHLO") << int(TSmtpServerOptions::rwSilentAfterEhlo)
                                           << int(TSmtpServerOptions::ssPlain) << 0 << "did not answer";
        // A 4 MiB attachment is still being written when the server drops the connection after
        // DropAfter bytes. The pattern accepts either "closed" or "reset".
        QTest::newRow("closes during DATA") << int(TSmtpServerOptions::rwDropInData)
                                            << int(TSmtpServerOptions::ssPlain) << 4 << "closed|reset";
        // Writing on into a dropped TLS connection raises SIGPIPE unless it is handled.
        QTest::newRow("closes during DATA over TLS")
            << int(TSmtpServerOptions::rwDropInData) << int(TSmtpServerOptions::ssImplicit) << 4 << ".";
    }

    void badServers()
    {
        QFETCH(int, raw);
        QFETCH(int, security);
        QFETCH(int, attachmentSize);
        QFETCH(QString, errorPattern);

        TSmtpServerOptions options =
            TSmtpServerOptions::Secure(TSmtpServerOptions::TSecurity(security), FCerts);
        options.Raw = TSmtpServerOptions::TRaw(raw);
        // The server drops the connection after 65536 bytes of DATA.
        options.DropAfter = 64 * 1024;
        QVERIFY2(FServer.Start(options), qPrintable(FServer.Error()));
        // Against an implicit TLS server the mailer uses stImplicit, and otherwise it uses no TLS.
        auto mailer = NewMailer(security == TSmtpServerOptions::ssImplicit ? stImplicit : stNone);
        mailer->SetConnectTimeout(kTestTimeoutMs);
        mailer->SetReadTimeout(kTestTimeoutMs);
        // attachmentSize is in MiB, so 4 gives a file of 4194304 "z" bytes.
        if (attachmentSize > 0)
            mailer->Attachments().SetAttachedFiles(
                {MakeFile(QStringLiteral("big.bin"), QByteArray(attachmentSize * 1024 * 1024, 'z'))});

        QVERIFY(!mailer->Send());
        QCOMPARE(mailer->ErrorList().size(), 1);
        QCOMPARE(mailer->ErrorList().first().ErrType, seSmtp);
        QVERIFY2(mailer->ErrorList().first().ErrMsg.contains(QRegularExpression(errorPattern)),
                 qPrintable(ErrorText(*mailer)));
    }

    void largeAttachment()
    {
        TSmtpServerOptions options;
        // The server accepts at most 32 MiB.
        options.SizeLimit = 32 * 1024 * 1024;
        QVERIFY2(FServer.Start(options), qPrintable(FServer.Error()));
        auto mailer = NewMailer();
        // 50 MiB grows to about 67 MiB in base64, well over the limit.
        mailer->Attachments().SetAttachedFiles(
            {MakeFile(QStringLiteral("huge.bin"), QByteArray(50 * 1024 * 1024, 'q'))});

        QVERIFY(!mailer->Send());
        QCOMPARE(mailer->ErrorList().size(), 1);
        QCOMPARE(mailer->ErrorList().first().ErrType, seSmtp);
        // The error must start with the server's 552 reply.
        QVERIFY2(mailer->ErrorList().first().ErrMsg.startsWith(QLatin1String("552 ")),
                 qPrintable(ErrorText(*mailer)));
        QVERIFY(FServer.Messages().isEmpty());
    }

    // ---- Events -----------------------------------------------------------------------

    void events()
    {
        QVERIFY2(FServer.Start(TSmtpServerOptions()), qPrintable(FServer.Error()));
        auto mailer = NewMailer();
        // A 3 MiB attachment is big enough for several progress events.
        mailer->Attachments().SetAttachedFiles(
            {MakeFile(QStringLiteral("events.bin"), QByteArray(3 * 1024 * 1024, 'e'))});
        QStringList calls;
        int64_t expected = -1;
        QList<int64_t> progress;
        mailer->SetOnConnected([&] { calls.append(QStringLiteral("connected")); });
        mailer->SetOnDisconnected([&] { calls.append(QStringLiteral("disconnected")); });
        // The begin event must report writing, with the maximum equal to the size, and that size
        // is kept for the check below.
        mailer->SetOnBeginSend([&](TWorkMode AMode, int64_t AMax, int64_t ASize) {
            calls.append(QStringLiteral("begin"));
            QCOMPARE(AMode, wmWrite);
            QCOMPARE(AMax, ASize);
            expected = ASize;
        });
        // Only write progress is collected, and later it must never decrease.
        mailer->SetOnSending([&](TWorkMode AMode, int64_t ACount) {
            if (AMode == wmWrite)
                progress.append(ACount);
        });
        mailer->SetOnEndSend([&](TWorkMode AMode) {
            QCOMPARE(AMode, wmWrite);
            calls.append(QStringLiteral("end"));
        });

        QVERIFY2(mailer->Send(), qPrintable(ErrorText(*mailer)));
        // The events must come in exactly this order, each once.
        QCOMPARE(calls, (QStringList{"connected", "begin", "end", "disconnected"}));
        TReceivedMail mail;
        QVERIFY(SingleMessage(mail));
        // The size announced at the start must equal the bytes the server stored for the message.
        QCOMPARE(expected, int64_t(mail.Data.size()));
        QVERIFY(!progress.isEmpty());
        QVERIFY(std::is_sorted(progress.cbegin(), progress.cend()));
        // The first progress value is above 0, and none is above the announced size.
        QVERIFY(progress.first() > 0 && progress.last() <= expected);
    }

    // While the mailer waits for a slow server the program's events keep flowing.
    void waitsKeepEventsFlowing()
    {
        TSmtpServerOptions options;
        // The server goes silent after EHLO, so Send waits until the 1 s read timeout runs out.
        options.Raw = TSmtpServerOptions::rwSilentAfterEhlo;
        QVERIFY2(FServer.Start(options), qPrintable(FServer.Error()));
        auto mailer = NewMailer();
        mailer->SetReadTimeout(kTestTimeoutMs);

        bool sending = false;
        bool timerDuringSend = false;
        // The timer fires after 10 ms. It can run only if events are processed inside Send, and
        // sending is true only during that call.
        QTimer::singleShot(10, this, [&] { timerDuringSend = sending; });
        sending = true;
        QVERIFY(!mailer->Send());
        sending = false;
        QVERIFY(timerDuringSend);

        int calls = 0;
        // Even when the server is silent, OnSending must be called at least twice during the
        // failed send.
        mailer->SetOnSending([&](TWorkMode, int64_t) { ++calls; });
        QVERIFY(!mailer->Send());
        QVERIFY2(calls >= 2, qPrintable(QString::number(calls)));
    }
};

// QTEST_GUILESS_MAIN creates a QCoreApplication, which gives the timers and sockets their event
// loop. The moc include is needed because the Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestSmtpMailer)
#include "tst_smtpmailer.moc"
