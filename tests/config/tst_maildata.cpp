/*
 * Tests TMailData, the mail report settings held in the [Mail] section of an INI document and
 * moved with LoadFromIni and SaveToIni. Each document is built in memory from INI text, so no file
 * is touched. The rows check the defaults a missing key leaves, how numbers and out-of-range modes
 * are read, when Enabled holds, and the fixed key order of a save. They also check that the
 * password is stored encrypted with the program's pass phrase, cut to 64 bytes, and cleared when
 * its stored form cannot be decrypted.
 */
#include "config/MailData.h"
#include "config/UnicodeIniFile.h"
#include "crypto/PasswordCrypt.h"

#include <QTest>

#include <clocale>

namespace {

// A document holding the given INI text, with no file behind it.
std::unique_ptr<TIniDocument> Document(const QByteArray &text)
{
    auto ini = std::make_unique<TIniDocument>(QString());
    ini->LoadFromBytes(text);
    return ini;
}

QString StoredPassword(const QByteArray &password)
{
    // The stored form of a password, encrypted with the program's own pass phrase;
    // badStoredPassword_data damages copies of it.
    return EncryptPassword(ProgramPassPhrase(), password);
}

} // namespace

class TestMailData final : public QObject
{
    Q_OBJECT
private slots:
    // Sets a UTF-8 character type locale for the whole run; the test case fails at once when
    // C.UTF-8 cannot be set.
    void initTestCase() { QVERIFY(setlocale(LC_CTYPE, "C.UTF-8")); }

    void loadSection_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("smtp");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<int>("secureMode");
        QTest::addColumn<bool>("enabled");

        // The values a row expects when the section leaves the subject or sender out.
        const QString subject = QStringLiteral("AkStarter error report");
        // The account at this host: an address a report can go out with.
        const QString sender = DefaultMailSender();
        // The SMTP key in another section is ignored, so the defaults hold: port 25, no TLS, and
        // not enabled.
        QTest::newRow("no section") << QByteArray("[Other]\nSMTP=wrong\n") << "" << 25 << sender << subject
                                    << int(stNone) << false;
        QTest::newRow("all keys") << QByteArray("[Mail]\nSMTP=mail.example.org\nPort=587\nUsername=ak\n"
                                                "Sender=Backup\nReplyTo=ak@example.org\n"
                                                "Recipients=a@example.org,b@example.org\nSubject=Failed\n"
                                                "UseTLS=2\nEnabled=1\n")
                                  << "mail.example.org" << 587 << "Backup"
                                  << "Failed" << int(stRequired) << true;
        // Enabled=1 alone is not enough. With the default delivery, both a server and recipients
        // are needed; with Delivery=1, which goes through the local mail program, recipients are
        // enough.
        QTest::newRow("enabled without recipients")
            << QByteArray("[Mail]\nSMTP=mail.example.org\nRecipients=\nEnabled=1\n") << "mail.example.org"
            << 25 << sender << subject << int(stNone) << false;
        QTest::newRow("enabled without server") << QByteArray("[Mail]\nRecipients=a@example.org\nEnabled=1\n")
                                                << "" << 25 << sender << subject << int(stNone) << false;
        QTest::newRow("local mail program: enabled without server")
            << QByteArray("[Mail]\nDelivery=1\nRecipients=a@example.org\nEnabled=1\n") << "" << 25 << sender
            << subject << int(stNone) << true;
        // A stored 2 also counts as enabled.
        QTest::newRow("enabled stored as 2") << QByteArray("[Mail]\nSMTP=h\nRecipients=a@b\nEnabled=2\n")
                                             << "h" << 25 << sender << subject << int(stNone) << true;
        // A key present with an empty value keeps that empty value; only a missing key gives the
        // default.
        QTest::newRow("empty subject and sender kept")
            << QByteArray("[Mail]\nSender=\nSubject=\n") << "" << 25 << ""
            << "" << int(stNone) << false;
        QTest::newRow("implicit TLS") << QByteArray("[Mail]\nUseTLS=3\nPort=465\n") << "" << 465 << sender
                                      << subject << int(stImplicit) << false;
        // SecureMode keeps the number as read, even outside the named TSecTransfer values.
        QTest::newRow("TLS mode out of range kept")
            << QByteArray("[Mail]\nUseTLS=7\n") << "" << 25 << sender << subject << 7 << false;
        QTest::newRow("negative TLS mode kept")
            << QByteArray("[Mail]\nUseTLS=-1\n") << "" << 25 << sender << subject << -1 << false;
        // 0x1D is read as hexadecimal and gives 29. In the next row "25a" is not a number, so the
        // port stays at 25, and UseTLS=x leaves stNone.
        QTest::newRow("hexadecimal port")
            << QByteArray("[Mail]\nPort=0x1D\n") << "" << 29 << sender << subject << int(stNone) << false;
        QTest::newRow("port not a number") << QByteArray("[Mail]\nPort=25a\nUseTLS=x\n") << "" << 25 << sender
                                           << subject << int(stNone) << false;
    }

    void loadSection()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QString, smtp);
        QFETCH(int, port);
        QFETCH(QString, sender);
        QFETCH(QString, subject);
        QFETCH(int, secureMode);
        QFETCH(bool, enabled);

        // Each row starts from the defaults, so any key the row leaves out shows its default
        // value.
        TMailData mail = TMailData::DefaultValues();
        mail.WriteLog = true;
        mail.LoadFromIni(*Document(ini));
        QCOMPARE(mail.SMTP, smtp);
        QCOMPARE(mail.Port, port);
        QCOMPARE(mail.Sender, sender);
        QCOMPARE(mail.Subject, subject);
        QCOMPARE(int(mail.SecureMode), secureMode);
        QCOMPARE(mail.Enabled, enabled);
        // Not stored: the value of this program run stays.
        QVERIFY(mail.WriteLog);
    }

    // The section is erased and written anew at the end, in a fixed key order; stale
    // keys do not survive and an out-of-range mode is written back as read.
    void saveSection()
    {
        // The Stale key and the old SMTP value sit in [Mail] before the save; [Other] has to come
        // out unchanged and ahead of the rewritten section.
        auto ini = Document("[Mail]\nStale=1\nSMTP=old\n\n[Other]\nKey=Value\n");
        TMailData mail;
        mail.SMTP = QStringLiteral("mail.example.org");
        mail.Port = 465;
        mail.Username = QStringLiteral("ak");
        // The comma and quotes are written as they stand, with no quoting added.
        mail.Sender = QStringLiteral("Backup, \"Office\"");
        mail.ReplyTo = QStringLiteral("ak@example.org");
        mail.Recipients = QStringLiteral("a@example.org,b@example.org");
        mail.Subject = QString();
        mail.SecureMode = TSecTransfer(9);
        // Delivery through the mail program saves Delivery=1; MailProgram is not set here, and the
        // expected text shows the default path written for it.
        mail.Delivery = mdMailProgram;
        // WriteLog is set but no key for it appears in the saved text.
        mail.WriteLog = true;
        mail.Enabled = true;
        mail.SaveToIni(*ini);
        // SaveToBytes writes CRLF line ends and a blank line after each section; Password is
        // written empty because none was set.
        QCOMPARE(
            QString::fromUtf8(ini->SaveToBytes()),
            QStringLiteral("[Other]\r\nKey=Value\r\n\r\n"
                           "[Mail]\r\nSMTP=mail.example.org\r\nPort=465\r\nUsername=ak\r\nPassword=\r\n"
                           "Sender=Backup, \"Office\"\r\nReplyTo=ak@example.org\r\n"
                           "Recipients=a@example.org,b@example.org\r\nSubject=\r\nUseTLS=9\r\nDelivery=1\r\n"
                           "MailProgram=/usr/sbin/sendmail\r\nEnabled=1\r\n"
                           "\r\n"));
    }

    // The rows show the cut at 64 bytes, made so that no UTF-8 character is split. 63 'a' plus a
    // two-byte letter would be 65 bytes, so the letter is dropped whole. Forty two-byte letters
    // are 80 bytes, and 32 of them fill the 64. Bytes that are not valid UTF-8 come back unchanged
    // when short enough.
    void passwordRoundTrip_data()
    {
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<QByteArray>("expected");

        QTest::newRow("empty") << QByteArray() << QByteArray();
        QTest::newRow("ASCII") << QByteArray("secret") << QByteArray("secret");
        QTest::newRow("multi-byte characters")
            << QString("pässwörd€").toUtf8() << QString("pässwörd€").toUtf8();
        QTest::newRow("64 bytes kept") << QByteArray(64, 'a') << QByteArray(64, 'a');
        QTest::newRow("65 bytes cut") << QByteArray(65, 'a') << QByteArray(64, 'a');
        QTest::newRow("cut before a split character")
            << QByteArray(63, 'a') + QString("ä").toUtf8() << QByteArray(63, 'a');
        QTest::newRow("40 two-byte characters") << QString(40, u'ä').toUtf8() << QString(32, u'ä').toUtf8();
        QTest::newRow("bytes outside the character set")
            << QByteArray("\xff\xfe\x01 x") << QByteArray("\xff\xfe\x01 x");
    }

    void passwordRoundTrip()
    {
        QFETCH(QByteArray, password);
        QFETCH(QByteArray, expected);

        auto ini = Document(QByteArray());
        TMailData mail;
        mail.Password = password;
        mail.SaveToIni(*ini);
        const QString stored = ini->ReadString("Mail", "Password", "missing");
        // An empty password is stored as an empty value, and any other password as some text that
        // is not empty.
        QCOMPARE(stored.isEmpty(), password.isEmpty());
        // The first three bytes must not appear in the stored text, a rough check that the
        // password is not stored in clear.
        if (!password.isEmpty())
            QVERIFY(!stored.contains(QString::fromLatin1(password.left(3))));

        TMailData loaded;
        loaded.LoadFromIni(*ini);
        QCOMPARE(loaded.Password, expected);
    }

    void badStoredPassword_data()
    {
        QTest::addColumn<QString>("stored");

        // good is a valid stored form of "secret", and each row holds a variant of it that must
        // not decrypt.
        const QString good = StoredPassword("secret");
        QVERIFY(!good.isEmpty());
        QString altered = good;
        // Replaces the middle character with 'A', or with 'B' when it already is 'A', so the text
        // is sure to change.
        altered[altered.size() / 2] = altered[altered.size() / 2] == u'A' ? u'B' : u'A';
        QTest::newRow("truncated") << good.first(good.size() - 5);
        QTest::newRow("one character altered") << altered;
        QTest::newRow("not Ascii85") << QStringLiteral("{not ascii85}");
        QTest::newRow("password in clear") << QStringLiteral("secret");
        // The hexadecimal output form of EncryptPassword is not accepted when loading.
        QTest::newRow("hexadecimal form")
            << EncryptPassword(ProgramPassPhrase(), "secret", PasswordMaxLen, true);
        // Encrypted with another pass phrase, which the program's own phrase cannot decrypt.
        QTest::newRow("other pass phrase") << EncryptPassword("another phrase", "secret");
    }

    void badStoredPassword()
    {
        QFETCH(QString, stored);

        auto ini = Document(QByteArray());
        ini->WriteString("Mail", "Password", stored);
        ini->WriteString("Mail", "SMTP", "mail.example.org");
        TMailData mail;
        // Password starts with a value, so the check shows that a bad stored form clears it while
        // SMTP from the same section still loads.
        mail.Password = "before";
        mail.LoadFromIni(*ini);
        QCOMPARE(mail.Password, QByteArray());
        QCOMPARE(mail.SMTP, "mail.example.org");
    }
};

QTEST_GUILESS_MAIN(TestMailData)
#include "tst_maildata.moc"
