/*
 * Tests the SMTP reply reader and its helpers. ReadReplies feeds bytes in pieces no larger than
 * reader.Room(), drains every finished line with TakeLine, and builds TSmtpReply values through
 * the static AddLine, clearing the reply after each one completes. Reply rows are checked at
 * several piece sizes. EHLO replies are checked through ParseCapabilities, and single 334 lines
 * through DecodeChallenge. Reader failures arrive as ESmtpError, whose Message becomes the last
 * entry of the result.
 */
#include "mail/SmtpReply.h"

#include <QTest>

// Lets TSmtpCapabilities serve as a QTest data column.
Q_DECLARE_METATYPE(TSmtpCapabilities)

namespace {

// The replies in the bytes, fed in pieces of APiece bytes: "code line|line" each, and
// "error: <text>" for what ended the reading.
QStringList ReadReplies(const QByteArray &ABytes, qsizetype APiece)
{
    QStringList result;
    TSmtpReplyReader reader;
    TSmtpReply reply;
    try {
        for (qsizetype offset = 0; offset < ABytes.size();) {
            // The piece is also capped by Room() and by what is left, so 11 bytes at APiece 7 go
            // in as 7 then 4 while the reader has space.
            const qsizetype taken = qMin(qMin(APiece, reader.Room()), ABytes.size() - offset);
            reader.Feed(QByteArrayView(ABytes).sliced(offset, taken));
            offset += taken;
            // One piece can finish several lines, so all of them are drained before more bytes go
            // in.
            while (const std::optional<QByteArray> line = reader.TakeLine()) {
                // AddLine returns false while the reply goes on ("250-" lines) and true on its
                // last line.
                if (!TSmtpReplyReader::AddLine(reply, *line))
                    continue;
                QStringList lines;
                for (const QByteArray &text : reply.Lines)
                    lines << QString::fromLatin1(text);
                result << QString::number(reply.Code) + u' ' + lines.join(u'|');
                // Without this reset, the next reply's lines would be appended to the finished
                // one.
                reply = TSmtpReply();
            }
            // With no room and nothing taken the offset could not advance, so the loop stops here.
            if (taken == 0)
                break;
        }
    } catch (const ESmtpError &error) {
        // Replies completed before the error stay in the result ahead of the message.
        result << QStringLiteral("error: ") + error.Message();
    }
    return result;
}

// Builds the expected capabilities for a data row.
TSmtpCapabilities Caps(bool AStartTls, bool A8Bit, bool ASize, const QStringList &AAuth)
{
    TSmtpCapabilities caps;
    caps.StartTls = AStartTls;
    caps.EightBitMime = A8Bit;
    caps.Size = ASize;
    caps.Auth = AAuth;
    return caps;
}

} // namespace

// The reader of a server's replies, without a socket: everything here comes from a
// server the program does not trust.
class TestSmtpReply final : public QObject
{
    Q_OBJECT

private slots:
    void replies_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("replies");

        QTest::newRow("one line") << QByteArray("220 ready\r\n") << QStringList{"220 ready"};
        QTest::newRow("bare LF") << QByteArray("250 ok\n") << QStringList{"250 ok"};
        // The reply holds one empty line, so the join is empty and only the trailing space
        // remains.
        QTest::newRow("code alone") << QByteArray("354\r\n") << QStringList{"354 "};
        QTest::newRow("several lines, then the next reply")
            << QByteArray("250-first\r\n250-second\r\n250 last\r\n221 bye\r\n")
            << QStringList{"250 first|second|last", "221 bye"};
        // No complete line means no reply and no error.
        QTest::newRow("incomplete line waits") << QByteArray("250 o") << QStringList();
        QTest::newRow("code changes within a reply")
            << QByteArray("250-a\r\n251 b\r\n")
            << QStringList{"error: The server sent an invalid reply: 251 b"};
        QTest::newRow("no code") << QByteArray("* garbage\r\n")
                                 << QStringList{"error: The server sent an invalid reply: * garbage"};
        QTest::newRow("code out of range")
            << QByteArray("199 x\r\n") << QStringList{"error: The server sent an invalid reply: 199 x"};
        QTest::newRow("control characters left out of the error")
            << QByteArray("2\x01\x02\x1b[31m\r\n")
            << QStringList{"error: The server sent an invalid reply: 2[31m"};
        // No line end ever arrives; the reader must fail on length alone.
        QTest::newRow("line too long")
            << QByteArray(SmtpMaxReplyLine + 10, 'x')
            << QStringList{"error: The server sent a reply line longer than 4096 bytes."};
        // The line is exactly SmtpMaxReplyLine bytes before its LF and must still be accepted.
        QTest::newRow("longest line") << QByteArray("250 ") + QByteArray(SmtpMaxReplyLine - 4, 'y') + "\n"
                                      << QStringList{"250 " + QString(SmtpMaxReplyLine - 4, u'y')};
    }

    void replies()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, replies);
        // Pieces of 1 byte, 7 bytes and the whole input at once must give identical results, so
        // splits inside a line or a CRLF change nothing.
        for (const qsizetype piece : {qsizetype(1), qsizetype(7), bytes.size() + 1})
            QCOMPARE(ReadReplies(bytes, piece), replies);
    }

    void capabilities_data()
    {
        QTest::addColumn<QByteArray>("ehlo");
        QTest::addColumn<TSmtpCapabilities>("caps");

        QTest::newRow("greeting only")
            << QByteArray("250 mail.example.org\r\n") << Caps(false, false, false, {});
        QTest::newRow("extensions in any case")
            << QByteArray("250-mail.example.org\r\n250-starttls\r\n250-8BITMIME\r\n250-SIZE 1000\r\n"
                          "250 auth plain  Login\r\n")
            << Caps(true, true, true, {"PLAIN", "LOGIN"});
        // LOGIN appears on both lines but is kept once, in the order first seen.
        QTest::newRow("old AUTH= form, each mechanism once")
            << QByteArray("250-x\r\n250-AUTH=LOGIN PLAIN\r\n250 AUTH LOGIN CRAM-MD5\r\n")
            << Caps(false, false, false, {"LOGIN", "PLAIN", "CRAM-MD5"});
        // Found by fuzzing: "AUTH=" followed by blanks and control characters gave an
        // empty mechanism name, and anything else a server sent became one.
        QTest::newRow("no empty or foreign mechanism names")
            << QByteArray("250-x\r\n250-AUTH=\x0c\x0b\x00\x00\x00\r\n250 AUTH \xd2\x98 X.1 CRAM-SHA1\r\n", 50)
            << Caps(false, false, false, {"CRAM-SHA1"});
    }

    void capabilities()
    {
        QFETCH(QByteArray, ehlo);
        QFETCH(TSmtpCapabilities, caps);
        TSmtpReplyReader reader;
        reader.Feed(ehlo);
        TSmtpReply reply;
        // Only the last AddLine result matters; QVERIFY then proves the input formed one finished
        // reply.
        bool complete = false;
        while (const std::optional<QByteArray> line = reader.TakeLine())
            complete = TSmtpReplyReader::AddLine(reply, *line);
        QVERIFY(complete);
        const TSmtpCapabilities parsed = ParseCapabilities(reply);
        // The four fields set by Caps are compared one by one.
        QCOMPARE(parsed.StartTls, caps.StartTls);
        QCOMPARE(parsed.EightBitMime, caps.EightBitMime);
        QCOMPARE(parsed.Size, caps.Size);
        QCOMPARE(parsed.Auth, caps.Auth);
    }

    void challenge_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QByteArray>("challenge");

        QTest::newRow("base64") << QByteArray("334 PDEyMzQ1QGV4YW1wbGUub3JnPg==") << true
                                << QByteArray("<12345@example.org>");
        // Text that is not base64 yields no value.
        QTest::newRow("not base64") << QByteArray("334 ***") << false << QByteArray();
        // Empty text is valid and decodes to an empty challenge, which is distinct from invalid.
        QTest::newRow("empty") << QByteArray("334 ") << true << QByteArray();
    }

    void challenge()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, valid);
        QFETCH(QByteArray, challenge);
        TSmtpReply reply;
        // A "334 " line has no dash, so it completes the reply on its own.
        QVERIFY(TSmtpReplyReader::AddLine(reply, line));
        const std::optional<QByteArray> decoded = DecodeChallenge(reply);
        QCOMPARE(decoded.has_value(), valid);
        if (valid)
            QCOMPARE(*decoded, challenge);
    }
};

QTEST_GUILESS_MAIN(TestSmtpReply)
#include "tst_smtpreply.moc"
