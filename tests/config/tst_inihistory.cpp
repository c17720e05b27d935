/*
 * Tests ReadHistory and WriteHistory, which keep a list of recent entries as numbered keys in one
 * INI section, reached either by file name or through an open TIniDocument. Keys are named after
 * the stem, or History when the stem is empty; a flag can store double quotes as '#'. At most
 * MaxHistoryCount entries are kept, and the last argument chooses between erasing the old entries
 * and overwriting only the first ones. Reading fills the list up to a maximum, skips empty
 * entries, and returns false with the list untouched when nothing can be read. The last two tests
 * check that a write keeps the file's byte order mark and other sections, and that a folder in the
 * file's place is neither read nor written.
 */
#include "config/IniHistory.h"
#include "config/UnicodeIniFile.h"
#include "support/TestSupport.h"
#include "util/Errors.h"
#include "util/FileUtils.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace TestSupport;

class TestIniHistory final : public QObject
{
    Q_OBJECT

private slots:
    void historyRoundTripThroughFile_data();
    void historyRoundTripThroughFile();
    void historyKeepsAtMostFiftyAndReadsMaximum();
    void historyEraseFlag();
    void historyMissingSectionLeavesList();
    void historyFileKeepsItsEncodingAndOtherSections();
    void historyUnreadableFileIsLeftAlone();

private:
    QTemporaryDir FDir;
    QString Path(const QString &name) const { return FDir.filePath(name); }
};

void TestIniHistory::historyRoundTripThroughFile_data()
{
    QTest::addColumn<QString>("stem");
    QTest::addColumn<bool>("convert");
    // With convert set, the quotes of the first entry come out as '#' in the file.
    QTest::addColumn<QByteArray>("expectedLine"); // the stored form of the quoted entry
    QTest::newRow("converted quotes") << "" << true << QByteArray("History0=#C:\\x# #quoted#");
    QTest::newRow("quotes verbatim") << "" << false << QByteArray("History0=\"C:\\x\" \"quoted\"");
    QTest::newRow("own stem") << "Address" << true << QByteArray("Address0=#C:\\x# #quoted#");
}

void TestIniHistory::historyRoundTripThroughFile()
{
    QFETCH(QString, stem);
    QFETCH(bool, convert);
    QFETCH(QByteArray, expectedLine);
    // The data tag goes into the file name, so each row writes a file of its own.
    const QString fileName = Path(QStringLiteral("roundtrip-%1.ini").arg(QTest::currentDataTag()));
    // The first entry holds double quotes and the third is empty; the fourth shows that writing
    // and reading go on past the gap.
    const QStringList written{QStringLiteral("\"C:\\x\" \"quoted\""), QStringLiteral("plain"), QString(),
                              QStringLiteral("after the gap")};
    // The final true erases the section's earlier entries first, as historyEraseFlag shows.
    WriteHistory(fileName, QStringLiteral("MailTo"), stem, convert, written, true);

    const QByteArray bytes = ReadAll(fileName);
    // When the line is missing, the raw bytes are printed to show how the entry was stored.
    QVERIFY2(bytes.contains(expectedLine), bytes.constData());

    // The list starts with a stale entry, and the compare below holds only written entries, so
    // ReadHistory replaces the list instead of appending to it.
    QStringList read{QStringLiteral("old")};
    QVERIFY(ReadHistory(fileName, QStringLiteral("MailTo"), stem, convert, 15, read));
    // The empty entry is skipped when reading.
    QCOMPARE(read, (QStringList{written.at(0), written.at(1), written.at(3)}));
}

void TestIniHistory::historyKeepsAtMostFiftyAndReadsMaximum()
{
    const QString fileName = Path(QStringLiteral("fifty.ini"));
    // Sixty entries s0 to s59 are written; only fifty keys remain, the last being History49 with
    // s49, so the first entries are kept and the rest dropped.
    WriteHistory(fileName, QStringLiteral("SmtpServer"), QString(), false, Numbered(QStringLiteral("s"), 60),
                 true);

    TIniDocument ini(fileName);
    QCOMPARE(ini.ReadSection(QStringLiteral("SmtpServer")).size(), MaxHistoryCount);
    QCOMPARE(ini.ReadString(QStringLiteral("SmtpServer"), QStringLiteral("History49"), QString()),
             QStringLiteral("s49"));

    QStringList read;
    // Reading through the same open document: a maximum of 15 cuts the list to s0 to s14, while
    // 100 yields only the 50 stored entries.
    QVERIFY(ReadHistory(ini, QStringLiteral("SmtpServer"), QString(), false, 15, read));
    QCOMPARE(read, Numbered(QStringLiteral("s"), 15));
    QVERIFY(ReadHistory(ini, QStringLiteral("SmtpServer"), QString(), false, 100, read));
    QCOMPARE(read, Numbered(QStringLiteral("s"), 50));
}

void TestIniHistory::historyEraseFlag()
{
    // An empty file name gives a document with no file behind it, so this test runs in memory
    // only.
    TIniDocument ini(QString{});
    WriteHistory(ini, QStringLiteral("Apps"), QStringLiteral("App"), false,
                 Numbered(QStringLiteral("old"), 5), true);

    // Without erasing, the two new entries overwrite App0 and App1, while App2 to App4 from the
    // first write stay.
    WriteHistory(ini, QStringLiteral("Apps"), QStringLiteral("App"), false,
                 Numbered(QStringLiteral("new"), 2), false);
    QStringList read;
    QVERIFY(ReadHistory(ini, QStringLiteral("Apps"), QStringLiteral("App"), false, 50, read));
    QCOMPARE(read, (QStringList{"new0", "new1", "old2", "old3", "old4"}));

    // With erasing, the old entries are gone and only the two new ones are read back.
    WriteHistory(ini, QStringLiteral("Apps"), QStringLiteral("App"), false,
                 Numbered(QStringLiteral("new"), 2), true);
    QVERIFY(ReadHistory(ini, QStringLiteral("Apps"), QStringLiteral("App"), false, 50, read));
    QCOMPARE(read, Numbered(QStringLiteral("new"), 2));
}

void TestIniHistory::historyMissingSectionLeavesList()
{
    const QString fileName = Path(QStringLiteral("missing-section.ini"));
    // Absent has no section at all, and Empty has a header but no keys; both reads give false and
    // leave the list as it was, as does a file that does not exist.
    QVERIFY(WriteAll(fileName, "[Other]\r\nHistory0=x\r\n[Empty]\r\n"));
    const QStringList before{QStringLiteral("kept")};
    for (const QString &section : {QStringLiteral("Absent"), QStringLiteral("Empty")}) {
        QStringList list = before;
        QVERIFY(!ReadHistory(fileName, section, QString(), false, 15, list));
        QCOMPARE(list, before);
    }
    QStringList list = before;
    QVERIFY(!ReadHistory(Path(QStringLiteral("no-such-file.ini")), QStringLiteral("Other"), QString(), false,
                         15, list));
    QCOMPARE(list, before);
}

void TestIniHistory::historyFileKeepsItsEncodingAndOtherSections()
{
    const QString fileName = Path(QStringLiteral("utf8.ini"));
    // The file starts with a UTF-8 byte order mark and holds non-ASCII UTF-8 bytes in another
    // section, which the write must keep.
    QVERIFY(WriteAll(fileName, "\xEF\xBB\xBF[Other]\r\nName=Gr\xC3\xBC\xC3\x9F"
                               "e\r\n"));
    WriteHistory(fileName, QStringLiteral("MailUser"), QString(), false, {QStringLiteral("jürgen")}, true);

    const QByteArray bytes = ReadAll(fileName);
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
    QVERIFY(bytes.contains("Name=Gr\xC3\xBC\xC3\x9F"
                           "e"));
    // The new entry is stored as UTF-8 as well, matching the file's encoding.
    QVERIFY(bytes.contains("History0=j\xC3\xBCrgen"));
}

void TestIniHistory::historyUnreadableFileIsLeftAlone()
{
    // A folder in place of the file: it cannot be read, so it must not be written either.
    const QString folder = Path(QStringLiteral("folder.ini"));
    QVERIFY(QDir().mkpath(folder));
    QStringList list{QStringLiteral("kept")};
    // Reading the folder prints a warning; any text is accepted, so the warning does not fail the
    // test.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(".")));
    QVERIFY(!ReadHistory(folder, QStringLiteral("MailTo"), QString(), false, 15, list));
    QCOMPARE(list, QStringList{QStringLiteral("kept")});
    // Writing throws EExtFileStreamError, and the check below confirms that the folder is still a
    // folder afterwards.
    QVERIFY_THROWS_EXCEPTION(EExtFileStreamError,
                             WriteHistory(folder, QStringLiteral("MailTo"), QString(), false, list, true));
    QVERIFY(QFileInfo(folder).isDir());
}

QTEST_GUILESS_MAIN(TestIniHistory)
#include "tst_inihistory.moc"
