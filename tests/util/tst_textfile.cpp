/*
 * Tests text-file reading and the code-page helpers: decoding of characters split between read
 * chunks, refusal of a code page that does not fit in strict mode, opening of plain files only,
 * the not-found status, and the list of offered code pages. Each data-driven test writes its bytes
 * into a file in the one temporary folder FDir, reads it back with ReadTextFile and checks Status,
 * Error and Text against the row's values.
 */
#include "util/TextFile.h"

#include "support/TestSupport.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace TestSupport;

namespace {

// The files are read in chunks of this size; characters cut by a chunk's end must survive.
constexpr qsizetype Chunk = 1 << 20;

} // namespace

class TestTextFile final : public QObject
{
    Q_OBJECT

    QTemporaryDir FDir;

private slots:
    void charactersAcrossChunkBoundaries_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("codePage");
        QTest::addColumn<QString>("text");
        // With Chunk = 1048576, the pad fills indices 0 to 1048574, so a character's first byte
        // lands on index 1048575, the last of the first chunk, and its second byte opens the
        // second chunk.
        const QByteArray pad(Chunk - 1, 'a');
        const QString padText(Chunk - 1, u'a');
        QTest::newRow("UTF-8, two bytes") << pad + "\xC3\xA4" << 0 << padText + u"ä";
        // Chunk - 2 pad bytes leave two bytes of the four-byte sequence in each chunk; the
        // trailing 'z' checks that decoding goes on correctly after it.
        QTest::newRow("UTF-8, four bytes") << QByteArray(Chunk - 2, 'a') + "\xF0\x9F\x98\x80z" << 0
                                           << QString(Chunk - 2, u'a') + u"\U0001F600z";
        QTest::newRow("UTF-8 chosen") << pad + "\xE2\x82\xAC" << 65001 << padText + u"€";
        // The first zero byte ends the first chunk and the second follows the 'b'; the expected
        // text holds neither, so zero bytes must be dropped on both sides of the cut.
        QTest::newRow("zero bytes on both sides") << pad + QByteArray("\0b\0", 3) << 0 << padText + u"b";
        // Two leading bytes plus Chunk - 4 'a' bytes make Chunk - 2 bytes, so the surrogate pair's
        // four bytes split two and two; each pair of 'a' bytes decodes as one unit 0x6161, giving
        // (Chunk - 4) / 2 characters before the pair.
        QTest::newRow("UTF-16 LE surrogate pair")
            << QByteArray("\xFF\xFE") + QByteArray(Chunk - 4, 'a') + QByteArray("\x3D\xD8\x00\xDE", 4) << 0
            << QString((Chunk - 4) / 2, QChar(0x6161)) + u"\U0001F600";
        QTest::newRow("CP850 through iconv") << pad + "\x84\x94" << 850 << padText + u"äö";
        QTest::newRow("cut at the end of the file")
            << QByteArray("ab\xE2\x82") << 0 << QString::fromUtf8("ab\xE2\x82"); // as if read in one piece
    }

    void charactersAcrossChunkBoundaries()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, codePage);
        QFETCH(QString, text);
        const QString name = FDir.filePath(QStringLiteral("chunks.txt"));
        QVERIFY(WriteAll(name, bytes));
        const TTextFileResult result = ReadTextFile(name, codePage);
        QCOMPARE(int(result.Status), int(TTextFileResult::tsOk));
        // Compares the lengths first, so a lost or extra character is reported as two numbers.
        QCOMPARE(result.Text.size(), text.size());
        QVERIFY(result.Text == text);
    }

    void chosenCodePageMustFit_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("codePage");
        QTest::addColumn<bool>("fits");
        QTest::newRow("invalid UTF-8 chosen") << QByteArray("a\xFF") << 65001 << false;
        QTest::newRow("8-bit text as US-ASCII") << QByteArray("caf\xE9") << 20127 << false;
        QTest::newRow("8-bit text as 1252") << QByteArray("caf\xE9") << 1252 << true;
        QTest::newRow("unknown number") << QByteArray("x") << 4711 << false;
    }

    void chosenCodePageMustFit()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, codePage);
        QFETCH(bool, fits);
        const QString name = FDir.filePath(QStringLiteral("fit.txt"));
        QVERIFY(WriteAll(name, bytes));
        // Only the rows marked as fitting may be read in strict mode.
        QCOMPARE(ReadTextFile(name, codePage).Status == TTextFileResult::tsOk, fits);
        // Not strict: never refused for its bytes.
        if (codePage != 4711)
            QCOMPARE(int(ReadTextFile(name, codePage, false).Status), int(TTextFileResult::tsOk));
    }

    // Only a plain file is opened: a device or a FIFO is refused by what the entry is,
    // before anything opens it (opening a device may act on it), and root follows no link
    // that another account may have put in the file's place.
    void onlyPlainFilesAreOpened_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("error");
        QTest::newRow("folder") << "folder" << int(TTextFileResult::tsNotRegular) << EISDIR;
        // EINVAL rather than a blocking open: a FIFO opened for reading with no writer would wait.
        QTest::newRow("FIFO") << "fifo" << int(TTextFileResult::tsNotRegular) << EINVAL;
        // Opening /dev/tty without a terminal fails with ENXIO: EINVAL shows it was not opened.
        QTest::newRow("terminal device") << "tty" << int(TTextFileResult::tsNotRegular) << EINVAL;
        // O_NOFOLLOW-style refusal shows as ELOOP; a non-root owner reads the link's target
        // normally with Error 0.
        if (IsRoot())
            QTest::newRow("link, as root") << "link" << int(TTextFileResult::tsOpenError) << ELOOP;
        else
            QTest::newRow("link, as its owner") << "link" << int(TTextFileResult::tsOk) << 0;
    }

    void onlyPlainFilesAreOpened()
    {
        QFETCH(QString, kind);
        QFETCH(int, status);
        QFETCH(int, error);
        QString name = FDir.filePath(kind);
        if (kind == u"folder") {
            QVERIFY(QDir().mkpath(name));
        } else if (kind == u"fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(name).constData(), 0600), 0);
        } else if (kind == u"tty") {
            // No controlling terminal, whoever started the test.
            if (::getsid(0) != ::getpid() && ::setsid() < 0)
                QSKIP("cannot leave the terminal's session");
            // After setsid the process leads a new session without a terminal; if /dev/tty still
            // opens here, ReadTextFile could really open the device, so the row is skipped.
            if (::getsid(0) == ::getpid() && ::open("/dev/tty", O_RDONLY | O_NOCTTY) >= 0)
                QSKIP("the test's session has a terminal");
            name = QStringLiteral("/dev/tty");
        } else {
            QVERIFY(WriteAll(FDir.filePath(QStringLiteral("target.log")), "text\n"));
            // The link and its target are both made by the test's own account inside FDir.
            QVERIFY(QFile::link(FDir.filePath(QStringLiteral("target.log")), name));
        }
        const TTextFileResult result = ReadTextFile(name, 0);
        QCOMPARE(int(result.Status), status);
        QCOMPARE(result.Error, error);
    }

    void missingFileIsNotFound()
    {
        // No file of that name is ever written in FDir.
        const TTextFileResult result = ReadTextFile(FDir.filePath(QStringLiteral("none")), 0);
        QCOMPARE(int(result.Status), int(TTextFileResult::tsNotFound));
        QCOMPARE(result.Error, ENOENT);
    }

    void offeredCodePagesAllDecode()
    {
        const QList<TCodePageInfo> pages = SupportedCodePages();
        QVERIFY(pages.size() > 20);
        for (const TCodePageInfo &page : pages) {
            // Every offered page's number must map back to the same charset.
            QCOMPARE(CodePageCharset(page.Number), page.Charset);
            QVERIFY(!page.Description.isEmpty());
        }
        QCOMPARE(AnsiCodePage(), 65001); // tests run in the C or a UTF-8 locale
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestTextFile)
#include "tst_textfile.moc"
