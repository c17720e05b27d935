/*
 * Tests the path, history, copy, error-text, stream and root-trust helpers with Qt Test, mostly as
 * data-driven pairs: each _data slot fills a table, and the matching slot fetches one row and
 * compares results. All file work happens inside one QTemporaryDir owned by the test object, so
 * files from one row or test can still be there for the next; the content-and-mode copy rows avoid
 * this by building file names from the data tag. The copy tests list the folder before and after a
 * copy to prove no stray entries stay behind. Tests that need root, a scratch mount or a test
 * account skip themselves when those are not available.
 */
#include "support/TestSupport.h"
#include "support/TestUsers.h"
#include "util/Errors.h"
#include "util/FileUtils.h"
#include "util/TrustedPath.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace TestSupport;

namespace {

QByteArray RandomBytes(qsizetype size)
{
    // Qt::Uninitialized skips zero-filling, because the loop overwrites every byte anyway;
    // bounded(256) yields 0..255, so every byte value can occur.
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

bool SetModificationTime(const QString &fileName, qint64 secsSinceEpoch, long nanoseconds = 0)
{
    // The first entry is the access time and UTIME_OMIT leaves it as it was; the second sets the
    // modification time with nanosecond precision. Flags 0 follow a symbolic link, so a link's
    // target is changed.
    const timespec times[2] = {{0, UTIME_OMIT}, {time_t(secsSinceEpoch), nanoseconds}};
    // Returns false on any failure so callers can wrap it in QVERIFY.
    return ::utimensat(AT_FDCWD, QFile::encodeName(fileName).constData(), times, 0) == 0;
}

struct timespec ModificationTime(const QString &fileName)
{
    // Zero-initialised so that if stat fails (result ignored) the returned time is {0, 0}, which
    // will not match any time the tests expect.
    struct stat st
    {
    };
    ::stat(QFile::encodeName(fileName).constData(), &st);
    // stat follows symbolic links, so this is the target's time.
    return st.st_mtim;
}

// The folder's entries other than the ones named: a failed copy must leave nothing behind.
QStringList EntriesBesides(const QString &dir, const QStringList &known)
{
    // Hidden and system entries are included because a temporary file left by a copy may start
    // with a dot.
    QStringList entries =
        QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // removeAll drops every occurrence, so a listed name that is absent is simply ignored.
    for (const QString &name : known)
        entries.removeAll(name);
    return entries;
}

} // namespace

// Test object run by QTEST_GUILESS_MAIN; every private slot is a test, and each slot ending in
// _data feeds rows to the slot of the same name without the suffix.
class TestFileUtils final : public QObject
{
    Q_OBJECT

private slots:
    void setDirNameAddsOneDelimiter_data();
    void setDirNameAddsOneDelimiter();
    void extensionsOfTheLastComponent_data();
    void extensionsOfTheLastComponent();
    void joiningNames_data();
    void joiningNames();
    void makeFileName_data();
    void makeFileName();
    void parentFolder_data();
    void parentFolder();
    void folderContainment_data();
    void folderContainment();
    void existingFolderWalksUp_data();
    void existingFolderWalksUp();
    void shortenPath_data();
    void shortenPath();
    void validNames_data();
    void validNames();
    void zeroPad_data();
    void zeroPad();

    void addToHistory_data();
    void addToHistory();

    void copyKeepsContentModeAndTime_data();
    void copyKeepsContentModeAndTime();
    void copyReplacesFutureTimeByNow_data();
    void copyReplacesFutureTimeByNow();
    void copyReplacesReadOnlyDest();
    void copyErrors_data();
    void copyErrors();
    void copyOntoFullFileSystemKeepsOldDest();
    void copyOfTheSameFileLeavesSourceIntact_data();
    void copyOfTheSameFileLeavesSourceIntact();
    void copyWritesThroughSymbolicLinkDest();
    void copyToTheLongestFileName();

    void systemErrorText_data();
    void systemErrorText();
    void fileStreamErrors_data();
    void fileStreamErrors();
    void fileStreamReadWriteReturnErrno();

    void rootChangesFilesOnlyThroughTrustedFolders_data();
    void rootChangesFilesOnlyThroughTrustedFolders();

private:
    // One temporary folder for the whole run, created with the object and removed when it is
    // destroyed; all tests share it.
    QTemporaryDir FDir;
    // Created lazily by the first root-trust row and kept for the remaining rows, so the account
    // is made at most once.
    std::unique_ptr<TTestUser> FUser;
    // Joins a name onto the shared temporary folder; an empty name gives the folder itself.
    QString Path(const QString &name) const { return FDir.filePath(name); }
};

// ---- Path names -------------------------------------------------------------------------

void TestFileUtils::setDirNameAddsOneDelimiter_data()
{
    // Each row is a path and what SetDirName should return: one delimiter is added only if the
    // path is non-empty and lacks one at its end.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty stays empty") << ""
                                       << "";
    QTest::newRow("missing delimiter") << "/data/backup"
                                       << "/data/backup/";
    QTest::newRow("present delimiter") << "/data/backup/"
                                       << "/data/backup/";
    QTest::newRow("root") << "/"
                          << "/";
    QTest::newRow("relative") << "jobs"
                              << "jobs/";
}

void TestFileUtils::setDirNameAddsOneDelimiter()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    // The "root" row shows that "/" already ends in the delimiter and gets nothing more.
    QCOMPARE(SetDirName(path), expected);
}

void TestFileUtils::extensionsOfTheLastComponent_data()
{
    QTest::addColumn<QString>("name");
    // ext is the new extension handed to NewExtension; the other three columns are the expected
    // results for the name.
    QTest::addColumn<QString>("ext");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("withoutExtension");
    QTest::addColumn<QString>("withNewExtension");
    QTest::newRow("plain") << "/data/report.txt"
                           << "log"
                           << "txt"
                           << "/data/report"
                           << "/data/report.log";
    // The only dot is in a folder, so the last component has no extension; NewExtension accepts an
    // ext given with its leading dot and adds no second dot.
    QTest::newRow("dot in a folder only") << "/home/u/.config/akstarter"
                                          << ".ini"
                                          << ""
                                          << "/home/u/.config/akstarter"
                                          << "/home/u/.config/akstarter.ini";
    // Only the part after the last dot counts: "archive.tar.gz" gives "gz". An empty ext removes
    // the extension and adds nothing.
    QTest::newRow("two dots") << "archive.tar.gz"
                              << ""
                              << "gz"
                              << "archive.tar"
                              << "archive.tar";
    QTest::newRow("trailing dot") << "name."
                                  << "txt"
                                  << ""
                                  << "name"
                                  << "name.txt";
    // An ext of just "." behaves like an empty one: "name.txt" becomes "name" with no trailing
    // dot.
    QTest::newRow("ext only a dot") << "name.txt"
                                    << "."
                                    << "txt"
                                    << "name"
                                    << "name";
    QTest::newRow("empty name") << ""
                                << "log"
                                << ""
                                << ""
                                << "";
    // With a trailing delimiter the last component is empty, so there is no extension, and
    // NewExtension appends ".log" right after the delimiter.
    QTest::newRow("trailing delimiter") << "/data.d/"
                                        << "log"
                                        << ""
                                        << "/data.d/"
                                        << "/data.d/.log";
}

void TestFileUtils::extensionsOfTheLastComponent()
{
    QFETCH(QString, name);
    QFETCH(QString, ext);
    QFETCH(QString, extension);
    QFETCH(QString, withoutExtension);
    QFETCH(QString, withNewExtension);
    QCOMPARE(GetFileExtension(name), extension);
    QCOMPARE(DelExtension(name), withoutExtension);
    QCOMPARE(NewExtension(name, ext), withNewExtension);
}

void TestFileUtils::joiningNames_data()
{
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("name");
    // added is what AddPath gives and expanded what ExpandPath gives.
    QTest::addColumn<QString>("added");
    QTest::addColumn<QString>("expanded");
    QTest::newRow("relative name") << "/data"
                                   << "jobs/a.buj"
                                   << "/data/jobs/a.buj"
                                   << "/data/jobs/a.buj";
    QTest::newRow("dir with delimiter") << "/data/"
                                        << "a.buj"
                                        << "/data/a.buj"
                                        << "/data/a.buj";
    // AddPath joins blindly, giving the doubled "/data//other/a.buj", while ExpandPath returns an
    // absolute name unchanged.
    QTest::newRow("absolute name") << "/data"
                                   << "/other/a.buj"
                                   << "/data//other/a.buj"
                                   << "/other/a.buj";
    QTest::newRow("empty dir") << ""
                               << "a.buj"
                               << "a.buj"
                               << "a.buj";
    // With an empty name AddPath returns the folder as is, but ExpandPath returns it with one
    // trailing delimiter.
    QTest::newRow("empty name") << "/data"
                                << ""
                                << "/data"
                                << "/data/";
}

void TestFileUtils::joiningNames()
{
    QFETCH(QString, dir);
    QFETCH(QString, name);
    QFETCH(QString, added);
    QFETCH(QString, expanded);
    QCOMPARE(AddPath(dir, name), added);
    QCOMPARE(ExpandPath(dir, name), expanded);
    // IsAbsolutePath is checked against a leading slash alone, so "" and "jobs/a.buj" are
    // relative.
    QCOMPARE(IsAbsolutePath(name), name.startsWith(u'/'));
}

void TestFileUtils::makeFileName_data()
{
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("ext");
    QTest::addColumn<QString>("expected");
    // The extension is added with or without its leading dot in ext, and only when the name's last
    // component has no extension of its own.
    QTest::newRow("extension added") << "/data"
                                     << "report"
                                     << ".log"
                                     << "/data/report.log";
    QTest::newRow("dir with delimiter") << "/data/"
                                        << "report"
                                        << "log"
                                        << "/data/report.log";
    // An absolute name ignores dir; it still gets ext if it has none.
    QTest::newRow("absolute name unchanged") << "/data"
                                             << "/x/report.txt"
                                             << "log"
                                             << "/x/report.txt";
    QTest::newRow("absolute name gets ext") << "/data"
                                            << "/x/report"
                                            << "log"
                                            << "/x/report.log";
    QTest::newRow("name with extension") << "/data"
                                         << "report.txt"
                                         << "log"
                                         << "/data/report.txt";
    // The dot in "sub.d" is in a folder, so "report" still counts as having no extension.
    QTest::newRow("dotted folder in name") << "/data"
                                           << "sub.d/report"
                                           << "log"
                                           << "/data/sub.d/report.log";
    QTest::newRow("empty dir") << ""
                               << "report"
                               << "log"
                               << "report.log";
    QTest::newRow("empty ext") << "/data"
                               << "report"
                               << ""
                               << "/data/report";
    // No drive letters: "C:report" is a plain relative name and gets joined to dir.
    QTest::newRow("drive-like name is relative") << "/data"
                                                 << "C:report"
                                                 << "log"
                                                 << "/data/C:report.log";
}

void TestFileUtils::makeFileName()
{
    QFETCH(QString, dir);
    QFETCH(QString, name);
    QFETCH(QString, ext);
    QFETCH(QString, expected);
    QCOMPARE(MakeFileName(dir, name, ext), expected);
}

void TestFileUtils::parentFolder_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    // Both a lone root and a doubled root give "/"; one trailing delimiter or doubled inner
    // delimiters do not change the parent.
    QTest::newRow("root") << "/"
                          << "/";
    QTest::newRow("double root") << "//"
                                 << "/";
    QTest::newRow("top folder") << "/data"
                                << "/";
    QTest::newRow("top folder with delimiter") << "/data/"
                                               << "/";
    QTest::newRow("two levels") << "/data/jobs"
                                << "/data";
    QTest::newRow("two levels with delimiter") << "/data/jobs/"
                                               << "/data";
    QTest::newRow("doubled delimiter") << "/data//jobs"
                                       << "/data";
    QTest::newRow("relative") << "data/jobs"
                              << "data";
    // A name with no delimiter has no parent and is returned itself; an empty path stays empty.
    QTest::newRow("bare name is its own parent") << "data"
                                                 << "data";
    QTest::newRow("empty") << ""
                           << "";
}

void TestFileUtils::parentFolder()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(ParentFolder(path), expected);
}

void TestFileUtils::folderContainment_data()
{
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("inFolder");
    QTest::addColumn<QString>("relative");
    // relative is what MakeRelativePath gives: the part below dir when the path is inside it, or
    // the path unchanged when it is not.
    QTest::newRow("file inside") << "/data"
                                 << "/data/jobs/a.buj" << true << "jobs/a.buj";
    // A folder counts as inside itself whether or not either side carries a trailing delimiter,
    // and its relative path is empty.
    QTest::newRow("same folder") << "/data/"
                                 << "/data" << true << "";
    QTest::newRow("same folder, other spelling") << "/data"
                                                 << "/data/" << true << "";
    // Containment is by whole components: "/data" is a string prefix of "/database/a" but not its
    // folder.
    QTest::newRow("name prefix is no folder") << "/data"
                                              << "/database/a" << false << "/database/a";
    // Comparison is case-sensitive, and an empty dir contains nothing.
    QTest::newRow("case differs") << "/Data"
                                  << "/data/a" << false << "/data/a";
    QTest::newRow("empty dir") << ""
                               << "/data/a" << false << "/data/a";
    QTest::newRow("outside") << "/data"
                             << "/other/a" << false << "/other/a";
}

void TestFileUtils::folderContainment()
{
    QFETCH(QString, dir);
    QFETCH(QString, path);
    QFETCH(bool, inFolder);
    QFETCH(QString, relative);
    QCOMPARE(IsInFolder(dir, path), inFolder);
    QCOMPARE(MakeRelativePath(dir, path), relative);
}

void TestFileUtils::existingFolderWalksUp_data()
{
    // "TMP" stands for the test's temporary folder, which holds the file file.txt.
    QTest::addColumn<QString>("path");
    // expected is what ExistingFolder returns; "DEFAULT" is the fallback handed to it.
    QTest::addColumn<QString>("expected");
    // An existing folder is returned as spelled, trailing delimiter included.
    QTest::newRow("existing folder") << "TMP"
                                     << "TMP";
    QTest::newRow("existing folder with delimiter") << "TMP/"
                                                    << "TMP/";
    // Missing levels are dropped one at a time until an existing folder is found, so "TMP/a/b/c"
    // walks up three steps to TMP.
    QTest::newRow("three missing levels") << "TMP/a/b/c"
                                          << "TMP";
    // A file is not a folder, so its name walks up to the folder holding it, even with missing
    // levels below it.
    QTest::newRow("a file names its folder") << "TMP/file.txt"
                                             << "TMP";
    QTest::newRow("missing below a file") << "TMP/file.txt/x"
                                          << "TMP";
    QTest::newRow("root") << "/"
                          << "/";
    QTest::newRow("missing top folder") << "/no-such-folder-akstarter/x"
                                        << "/";
    // Only absolute paths are walked; a relative or empty path gives the fallback at once.
    QTest::newRow("relative gives default") << "data/jobs"
                                            << "DEFAULT";
    QTest::newRow("empty gives default") << ""
                                         << "DEFAULT";
}

void TestFileUtils::existingFolderWalksUp()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    // Rewritten in every row; the "a file names its folder" rows need file.txt to exist.
    QVERIFY(WriteAll(Path(QStringLiteral("file.txt")), "x"));
    // Both sides get the real folder so that rows stay free of run-specific names.
    path.replace(QStringLiteral("TMP"), FDir.path());
    expected.replace(QStringLiteral("TMP"), FDir.path());
    QCOMPARE(ExistingFolder(path, QStringLiteral("DEFAULT")), expected);
}

void TestFileUtils::shortenPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("expected");
    // The rows expect folders to be replaced by ".../" starting with the one next to the file
    // name, keeping as many leading folders as fit.
    const QString path = QStringLiteral("/home/user/documents/reports/file.txt"); // 37 characters
    QTest::newRow("shorter than the limit") << path << 40 << path;
    QTest::newRow("exactly the limit") << path << 37 << path;
    // 36 is one short of 37; dropping "reports/" gives 21 + 4 + 8 = 33 characters, which fits.
    QTest::newRow("one over: one folder out") << path << 36 << "/home/user/documents/.../file.txt";
    QTest::newRow("exact fit of a shortening") << path << 33 << "/home/user/documents/.../file.txt";
    // With limit 32 the 33-character form is too long, so "documents/" goes as well: 11 + 4 + 8 =
    // 23.
    QTest::newRow("two folders out") << path << 32 << "/home/user/.../file.txt";
    // "/home/.../file.txt" would be 18 characters, one over 17, so every folder goes and only the
    // leading "/" stays: 13 characters.
    QTest::newRow("down to the root") << path << 17 << "/.../file.txt";
    QTest::newRow("root fits exactly") << path << 13 << "/.../file.txt";
    // When even "/.../file.txt" does not fit, the rows expect "..." followed by the last limit - 3
    // characters: 12 gives ".../file.txt", 10 gives "...ile.txt", 4 gives "...t".
    QTest::newRow("fallback at the name") << path << 12 << ".../file.txt";
    QTest::newRow("fallback inside the name") << path << 10 << "...ile.txt";
    QTest::newRow("smallest limit") << path << 4 << "...t";
    // A limit of 3 or less leaves no room after "...", so the path comes back whole.
    QTest::newRow("limit 3 means no shortening") << path << 3 << path;
    QTest::newRow("limit 0 means no shortening") << path << 0 << path;
    QTest::newRow("no delimiter") << "averyveryverylongname.txt" << 10 << "...ame.txt";
    QTest::newRow("one delimiter only") << "folder/averylongfilename.txt" << 20 << "...ylongfilename.txt";
    QTest::newRow("trailing delimiter kept with the last folder")
        << "/home/user/documents/reports/" << 25 << "/home/user/.../reports/";
}

void TestFileUtils::shortenPath()
{
    QFETCH(QString, path);
    QFETCH(int, limit);
    QFETCH(QString, expected);
    const QString result = ShortenPath(path, limit);
    QCOMPARE(result, expected);
    // The length bound holds only where shortening is possible; at 3 and below the path is longer
    // than the limit by design.
    if (limit > 3)
        QVERIFY(result.size() <= limit);
}

void TestFileUtils::validNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("validFile");
    QTest::addColumn<bool>("validDir");
    // The rows expect file names to reject "/", "\\", ":", "\"", "*", "?", "<", ">", "|" and
    // control characters, while folder names reject only "." and "..".
    QTest::newRow("empty") << "" << true << true;
    QTest::newRow("plain") << "report.txt" << true << true;
    QTest::newRow("blank") << "my report" << true << true;
    QTest::newRow("beyond Latin-1") << QStringLiteral("Ü€ß—報告") << true << true;
    QTest::newRow("dot") << "." << true << false;
    QTest::newRow("dot dot") << ".." << true << false;
    // Only exactly one or two dots are refused as folder names; "..." and ".hidden" are allowed.
    QTest::newRow("three dots") << "..." << true << true;
    QTest::newRow("hidden") << ".hidden" << true << true;
    QTest::newRow("slash") << "a/b" << false << true;
    QTest::newRow("backslash") << "a\\b" << false << true;
    QTest::newRow("colon") << "a:b" << false << true;
    QTest::newRow("double quote") << "a\"b" << false << true;
    QTest::newRow("asterisk") << "a*b" << false << true;
    QTest::newRow("question mark") << "a?b" << false << true;
    QTest::newRow("less") << "a<b" << false << true;
    QTest::newRow("greater") << "a>b" << false << true;
    QTest::newRow("bar") << "a|b" << false << true;
    QTest::newRow("tab") << "a\tb" << false << true;
    QTest::newRow("unit separator") << "a\x1f" << false << true;
    QTest::newRow("line feed") << "a\nb" << false << true;
}

void TestFileUtils::validNames()
{
    QFETCH(QString, name);
    QFETCH(bool, validFile);
    QFETCH(bool, validDir);
    QCOMPARE(IsValidFileName(name), validFile);
    QCOMPARE(IsValidDirName(name), validDir);
}

void TestFileUtils::zeroPad_data()
{
    QTest::addColumn<int>("digits");
    // The qint64 column lets the last row use a width beyond int-sized output.
    QTest::addColumn<qint64>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("padded") << 2 << qint64(5) << "05";
    QTest::newRow("exact") << 2 << qint64(12) << "12";
    QTest::newRow("wider than digits") << 2 << qint64(123) << "123";
    // Zero digits still prints one digit for zero; a value wider than digits is never cut.
    QTest::newRow("zero digits of zero") << 0 << qint64(0) << "0";
    // The sign comes before the padding, so -5 in 3 digits gives "-005".
    QTest::newRow("negative") << 3 << qint64(-5) << "-005";
    QTest::newRow("64-bit") << 12 << qint64(1) << "000000000001";
}

void TestFileUtils::zeroPad()
{
    QFETCH(int, digits);
    QFETCH(qint64, value);
    QFETCH(QString, expected);
    QCOMPARE(ZeroPad(digits, value), expected);
}

// ---- History ----------------------------------------------------------------------------

void TestFileUtils::addToHistory_data()
{
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("caseSensitive");
    // expected is the list after the call; the full-list rows show a maximum of 50 entries with
    // the newest at index 0.
    QTest::addColumn<QStringList>("expected");
    // Fifty distinct entries, exactly the maximum.
    const QStringList full = Numbered(QStringLiteral("entry"), 50);
    // The new text goes on top and the 50th entry (index 49) falls off.
    QTest::newRow("new text on a full list drops the oldest")
        << full << "new" << false << (QStringList{QStringLiteral("new")} + full.mid(0, 49));
    // A match is removed from its old place before being put on top, so nothing drops and the
    // count stays 50.
    QTest::newRow("existing text on a full list moves to the top")
        << full << "entry30" << false
        << (QStringList{QStringLiteral("entry30")} + full.mid(0, 30) + full.mid(31));
    // The default comparison ignores case; the matched entry is replaced by the new spelling.
    QTest::newRow("existing text takes the new case")
        << QStringList{"a@x.org", "B@x.org", "c@x.org"} << "b@X.org" << false
        << QStringList{"b@X.org", "a@x.org", "c@x.org"};
    // With Qt::CaseSensitive "/data/jobs" matches nothing and is added in front of "/data/Jobs".
    QTest::newRow("file names differing in case are two entries")
        << QStringList{"/data/Jobs", "/data/x"} << "/data/jobs" << true
        << QStringList{"/data/jobs", "/data/Jobs", "/data/x"};
    QTest::newRow("empty text changes nothing")
        << QStringList{"a", "b"} << "" << false << QStringList{"a", "b"};
    QTest::newRow("into an empty list") << QStringList() << "a" << false << QStringList{"a"};
    // A list already longer than the maximum is cut: 55 entries plus "new" end as "new" and the
    // first 49 old ones.
    QTest::newRow("overlong list is cut to the maximum")
        << Numbered(QStringLiteral("e"), 55) << "new" << false
        << (QStringList{QStringLiteral("new")} + Numbered(QStringLiteral("e"), 49));
}

void TestFileUtils::addToHistory()
{
    QFETCH(QStringList, list);
    QFETCH(QString, text);
    QFETCH(bool, caseSensitive);
    QFETCH(QStringList, expected);
    // The default argument is used for the case-insensitive rows so that the default itself is
    // tested.
    if (caseSensitive)
        AddToHistory(list, text, Qt::CaseSensitive);
    else
        AddToHistory(list, text);
    QCOMPARE(list, expected);
}

// ---- Copying ----------------------------------------------------------------------------

void TestFileUtils::copyKeepsContentModeAndTime_data()
{
    QTest::addColumn<int>("size");
    // A buffer size of 0 asks the copy for its default buffer.
    QTest::addColumn<int>("bufferSize");
    QTest::addColumn<int>("mode");
    // attributes is the mode handed to CopyFileTS; -1 keeps the source's mode.
    QTest::addColumn<int>("attributes");
    QTest::addColumn<int>("expectedMode");
    QTest::newRow("empty file") << 0 << 4096 << 0640 << -1 << 0640;
    QTest::newRow("one byte") << 1 << 4096 << 0600 << -1 << 0600;
    // Exact multiples and a rest are both covered: 10000 bytes in 4096-byte buffers is two full
    // reads and 1808 bytes more.
    QTest::newRow("exactly one buffer") << 4096 << 4096 << 0644 << -1 << 0644;
    QTest::newRow("several buffers and a rest") << 10000 << 4096 << 0755 << -1 << 0755;
    QTest::newRow("default buffer") << 300000 << 0 << 0444 << -1 << 0444;
    QTest::newRow("given mode") << 100 << 4096 << 0644 << 0600 << 0600;
    // 04755 has the set-user-id bit; only the 0755 permission bits reach the copy.
    QTest::newRow("set-id bits of the source dropped") << 100 << 4096 << 04755 << -1 << 0755;
}

void TestFileUtils::copyKeepsContentModeAndTime()
{
    QFETCH(int, size);
    QFETCH(int, bufferSize);
    QFETCH(int, mode);
    QFETCH(int, attributes);
    QFETCH(int, expectedMode);
    // Names carry the data tag so each row gets its own files in the shared folder.
    const QString source = Path(QStringLiteral("source-%1").arg(QTest::currentDataTag()));
    const QString dest = Path(QStringLiteral("dest-%1").arg(QTest::currentDataTag()));
    const QByteArray content = RandomBytes(size);
    QVERIFY(WriteAll(source, content));
    QVERIFY(::chmod(QFile::encodeName(source).constData(), mode_t(mode)) == 0);
    // A nanosecond part is set so the check below proves sub-second precision is copied too.
    QVERIFY(SetModificationTime(source, 1577934245, 123456789)); // 2020-01-02 03:04:05 UTC

    CopyFileTS(source, dest, attributes, bufferSize);

    QCOMPARE(ReadAll(dest), content);
    QCOMPARE(FileMode(dest), expectedMode);
    const timespec time = ModificationTime(dest);
    QCOMPARE(qint64(time.tv_sec), qint64(1577934245));
    QCOMPARE(qint64(time.tv_nsec), qint64(123456789));
    QCOMPARE(ReadAll(source), content);
    // Any entry whose name contains ".dest-", such as a hidden temporary file named after the
    // destination, fails the row.
    QCOMPARE(EntriesBesides(FDir.path(), {}).filter(QStringLiteral(".dest-")), QStringList());
}

void TestFileUtils::copyReplacesFutureTimeByNow_data()
{
    QTest::addColumn<qint64>("aheadSeconds");
    QTest::addColumn<bool>("replaced");
    // The rows put the limit between 23 hours and a day plus a minute: times further ahead are
    // replaced by the copy time, nearer or past ones are kept.
    QTest::newRow("two days ahead") << qint64(2 * 24 * 3600) << true;
    QTest::newRow("a day and a minute ahead") << qint64(24 * 3600 + 60) << true;
    QTest::newRow("23 hours ahead") << qint64(23 * 3600) << false;
    QTest::newRow("a year ago") << qint64(-365 * 24 * 3600) << false;
}

void TestFileUtils::copyReplacesFutureTimeByNow()
{
    QFETCH(qint64, aheadSeconds);
    QFETCH(bool, replaced);
    const QString source = Path(QStringLiteral("future-source"));
    const QString dest = Path(QStringLiteral("future-dest"));
    QVERIFY(WriteAll(source, "content"));
    // Taken before the copy so that a replaced time must fall between before and after.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    QVERIFY(SetModificationTime(source, before + aheadSeconds));

    CopyFileTS(source, dest);

    const qint64 after = QDateTime::currentSecsSinceEpoch();
    const qint64 copied = ModificationTime(dest).tv_sec;
    if (replaced)
        QVERIFY2(copied >= before && copied <= after, qPrintable(QString::number(copied - before)));
    else
        QCOMPARE(copied, before + aheadSeconds);
}

void TestFileUtils::copyReplacesReadOnlyDest()
{
    const QString source = Path(QStringLiteral("ro-source"));
    const QString dest = Path(QStringLiteral("ro-dest"));
    QVERIFY(WriteAll(source, "new content"));
    QVERIFY(::chmod(QFile::encodeName(source).constData(), 0640) == 0);
    // Longer than the new content, so a leftover tail would show if the old file were only
    // overwritten in place.
    QVERIFY(WriteAll(dest, "old content that was longer"));
    // Read-only for everyone, yet the copy must still replace it.
    QVERIFY(::chmod(QFile::encodeName(dest).constData(), 0444) == 0);

    CopyFileTS(source, dest);

    QCOMPARE(ReadAll(dest), QByteArray("new content"));
    // The mode comes from the source, not from the replaced file.
    QCOMPARE(FileMode(dest), 0640);
}

void TestFileUtils::copyErrors_data()
{
    QTest::addColumn<QString>("source"); // relative to the temporary folder
    QTest::addColumn<QString>("dest");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message"); // %1 = source, %2 = dest
    // For a missing source or an empty destination the message names the source; for folder and
    // creation failures it names the file that could not be made or opened.
    QTest::newRow("missing source") << "no-such-file"
                                    << "x-dest" << ENOENT << "File not found: \"%1\"";
    QTest::newRow("empty dest") << "present"
                                << "" << ENOENT << "File not found: \"%1\"";
    QTest::newRow("dest in a missing folder") << "present"
                                              << "no-such-folder/x" << ENOENT << "Error creating \"%2\"";
    QTest::newRow("dest is a folder") << "present"
                                      << "folder" << EISDIR << "Error creating \"%2\"";
    QTest::newRow("source is a folder") << "folder"
                                        << "x-dest" << EISDIR << "Error opening \"%1\"";
}

void TestFileUtils::copyErrors()
{
    QFETCH(QString, source);
    QFETCH(QString, dest);
    QFETCH(int, code);
    QFETCH(QString, message);
    // Rewritten in each row; the last check proves a failed copy never touched it.
    QVERIFY(WriteAll(Path(QStringLiteral("present")), "content"));
    // mkpath succeeds when the folder already exists, so repeated rows are fine.
    QVERIFY(QDir().mkpath(Path(QStringLiteral("folder"))));
    const QString sourceName = Path(source);
    // An empty dest is passed as an empty string rather than through Path, which would give the
    // temporary folder's own name.
    const QString destName = dest.isEmpty() ? QString() : Path(dest);
    // Listed before the copy so that any file it creates and leaves behind shows up as a
    // difference.
    const QStringList before = EntriesBesides(FDir.path(), {});
    try {
        CopyFileTS(sourceName, destName);
        QFAIL("no ECopyError");
    } catch (const ECopyError &error) {
        QCOMPARE(error.ErrorCode, code);
        QCOMPARE(error.Message(),
                 message.replace(QStringLiteral("%1"), sourceName).replace(QStringLiteral("%2"), destName));
    }
    QCOMPARE(EntriesBesides(FDir.path(), {}), before);
    QCOMPARE(ReadAll(Path(QStringLiteral("present"))), QByteArray("content"));
}

void TestFileUtils::copyOntoFullFileSystemKeepsOldDest()
{
    if (!IsRoot())
        QSKIP("mounting a small file system needs root");
    const QString mountPoint = Path(QStringLiteral("small"));
    QVERIFY(QDir().mkpath(mountPoint));
    // 64 KiB of room, so the 256 KiB source below cannot fit.
    TScratchMount mount(mountPoint, 64 * 1024);
    if (!mount.Mounted())
        QSKIP(qPrintable(mount.Error()));
    const QString source = Path(QStringLiteral("large"));
    const QString dest = mountPoint + QStringLiteral("/copy");
    QVERIFY(WriteAll(source, RandomBytes(256 * 1024)));
    // An older file at the destination must survive a copy that runs out of space.
    QVERIFY(WriteAll(dest, "old copy"));

    try {
        CopyFileTS(source, dest);
        QFAIL("no ECopyError");
    } catch (const ECopyError &error) {
        // The error comes from writing, not from creating, since creating the file fits in the
        // space left.
        QCOMPARE(error.ErrorCode, ENOSPC);
        QCOMPARE(error.Message(), QStringLiteral("Error writing to \"%1\"").arg(dest));
    }
    QCOMPARE(ReadAll(dest), QByteArray("old copy"));
    // Only the old "copy" may remain; a partly written temporary file would be listed here.
    QCOMPARE(EntriesBesides(mountPoint, {QStringLiteral("copy")}), QStringList());
}

void TestFileUtils::copyOfTheSameFileLeavesSourceIntact_data()
{
    QTest::addColumn<QString>("how");
    // Each row names the source's own bytes as the destination in a different way.
    QTest::newRow("same name") << "same";
    QTest::newRow("dot in the path") << "dot";
    QTest::newRow("hard link") << "hard";
    QTest::newRow("symbolic link as dest") << "symlink";
}

void TestFileUtils::copyOfTheSameFileLeavesSourceIntact()
{
    QFETCH(QString, how);
    const QString source = Path(QStringLiteral("self-%1").arg(how));
    const QString other = Path(QStringLiteral("other-%1").arg(how));
    const QByteArray content = RandomBytes(5000);
    QVERIFY(WriteAll(source, content));
    QString dest = source;
    if (how == u"dot")
        dest = FDir.path() + QStringLiteral("/./self-dot");
    else if (how == u"hard")
        QVERIFY(::link(QFile::encodeName(source).constData(), QFile::encodeName(dest = other).constData()) ==
                0);
    else if (how == u"symlink")
        QVERIFY(QFile::link(source, dest = other));

    // A 1024-byte buffer makes the 5000-byte file take five reads, so a copy that truncated or
    // overwrote its own source would show partial or empty content.
    CopyFileTS(source, dest, -1, 1024);

    // Both names must still hold the original bytes: copying a file onto itself changes nothing.
    QCOMPARE(ReadAll(source), content);
    QCOMPARE(ReadAll(dest), content);
}

void TestFileUtils::copyWritesThroughSymbolicLinkDest()
{
    const QString source = Path(QStringLiteral("link-source"));
    const QString target = Path(QStringLiteral("link-target"));
    const QString link = Path(QStringLiteral("link"));
    QVERIFY(WriteAll(source, "new"));
    QVERIFY(WriteAll(target, "old"));
    QVERIFY(QFile::link(target, link));

    CopyFileTS(source, link);

    // The link itself must not be replaced by a regular file.
    QVERIFY(QFileInfo(link).isSymLink());
    // The bytes land in the file the link points to.
    QCOMPARE(ReadAll(target), QByteArray("new"));
}

void TestFileUtils::copyToTheLongestFileName()
{
    const QString source = Path(QStringLiteral("long-source"));
    // 255 characters is the longest single name on common Linux file systems such as ext4, so the
    // copy has to succeed with a destination name already at that limit.
    const QString dest = Path(QString(255, u'n'));
    QVERIFY(WriteAll(source, "content"));
    CopyFileTS(source, dest);
    QCOMPARE(ReadAll(dest), QByteArray("content"));
}

// ---- Errors and streams -----------------------------------------------------------------

void TestFileUtils::systemErrorText_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("expected");
    // Known errno values give the system's text.
    QTest::newRow("missing file") << ENOENT << "No such file or directory";
    QTest::newRow("disk full") << ENOSPC << "No space left on device";
    // Codes without a text are printed as "Error code = 0x" and eight hex digits: 1000 is 0x3e8,
    // padded to 0x000003e8.
    QTest::newRow("unknown code") << 1000 << "Error code = 0x000003e8";
    // A negative code is shown as its 32-bit two's complement, so -1 gives 0xffffffff.
    QTest::newRow("negative code") << -1 << "Error code = 0xffffffff";
    // The logon failures of scheduled tasks.
    QTest::newRow("wrong password") << 1326 << "The user name or password is incorrect.";
    QTest::newRow("account restricted")
        << 1327 << "Account restrictions prevent this account from logging on now.";
    QTest::newRow("logon hours") << 1328 << "The account may not log on at this time of day.";
    QTest::newRow("other computer") << 1329 << "The account may not log on to this computer.";
    QTest::newRow("password expired") << 1330 << "The password of the account has expired.";
    QTest::newRow("account expired") << 1331 << "The account has expired.";
    QTest::newRow("no such account") << 1332 << "The account does not exist.";
    // 1333 is past the last of those codes and gets the plain form: 1333 = 0x535.
    QTest::newRow("after the logon failures") << 1333 << "Error code = 0x00000535";
}

void TestFileUtils::systemErrorText()
{
    QFETCH(int, code);
    QFETCH(QString, expected);
    QCOMPARE(SystemErrorText(code), expected);
}

void TestFileUtils::fileStreamErrors_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("code");
    // The message is a "Cannot create" or "Cannot open" prefix, the full name in quotes, then the
    // system's text for the code.
    QTest::addColumn<QString>("message"); // %1 = full file name
    QTest::newRow("create in a missing folder")
        << int(TExtFileStream::fmCreate) << "no-such-folder/x" << ENOENT
        << "Cannot create file \"%1\". No such file or directory";
    QTest::newRow("open a missing file for reading")
        << int(TExtFileStream::fmOpenRead) << "no-such-file" << ENOENT
        << "Cannot open file \"%1\". No such file or directory";
    QTest::newRow("open a folder for writing") << int(TExtFileStream::fmOpenWrite) << "." << EISDIR
                                               << "Cannot open file \"%1\". Is a directory";
}

void TestFileUtils::fileStreamErrors()
{
    QFETCH(int, mode);
    QFETCH(QString, name);
    QFETCH(int, code);
    QFETCH(QString, message);
    // A relative name is reported as the full name.
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(FDir.path()));
    try {
        TExtFileStream stream(name, TExtFileStream::TFileMode(mode));
        // Restored before QFAIL and before the checks, because both leave the slot at once and
        // would otherwise skip the restore.
        QDir::setCurrent(previous);
        QFAIL("no EExtFileStreamError");
    } catch (const EExtFileStreamError &error) {
        QDir::setCurrent(previous);
        QCOMPARE(error.ErrorCode, code);
        // The expected name is resolved the same way, from the temporary folder and the row's
        // relative name.
        QCOMPARE(error.Message(), message.arg(QFileInfo(FDir.filePath(name)).absoluteFilePath()));
    }
}

void TestFileUtils::fileStreamReadWriteReturnErrno()
{
    const QString fileName = Path(QStringLiteral("stream"));
    char buffer[16] = "0123456789";
    // Set to -1 so a call that never writes the count would be noticed.
    int64_t done = -1;
    {
        // In its own block so the writer is destroyed before the reader opens the file.
        TExtFileStream writer(fileName, TExtFileStream::fmCreate);
        // Write and Read return an errno value instead of throwing; 0 means success.
        QCOMPARE(writer.Write(buffer, 10, done), 0);
        QCOMPARE(done, int64_t(10));
        // A stream opened only for writing refuses to read with EBADF, and a read-only one refuses
        // to write.
        QCOMPARE(writer.Read(buffer, 10, done), EBADF);
        QCOMPARE(writer.Close(), 0);
    }
    TExtFileStream reader(fileName, TExtFileStream::fmOpenRead);
    QCOMPARE(reader.Write(buffer, 10, done), EBADF);
    char input[16] = {};
    // Asking for 16 bytes of a 10-byte file returns the 10 there are.
    QCOMPARE(reader.Read(input, 16, done), 0);
    QCOMPARE(done, int64_t(10));
    QCOMPARE(QByteArray(input, 10), QByteArray("0123456789"));
    // At the end of the file a read succeeds with a count of 0.
    QCOMPARE(reader.Read(input, 16, done), 0);
    QCOMPARE(done, int64_t(0));
}

// The macro only needs the class to be declared, so the test defined below still runs.
QTEST_GUILESS_MAIN(TestFileUtils)
#include "tst_fileutils.moc"

// ---- What root may change ---------------------------------------------------------------

void TestFileUtils::rootChangesFilesOnlyThroughTrustedFolders_data()
{
    QTest::addColumn<QString>("attack");
    // writeResult is what ReplaceFileAtomically returns and removeResult what UnlinkFile returns,
    // as errno values with 0 for success.
    QTest::addColumn<int>("writeResult");
    QTest::addColumn<int>("removeResult");
    QTest::addColumn<QString>("reason"); // what OpenTrustedFolder names for the folder
    // An empty attack changes nothing, so root's own folders are trusted and both calls succeed.
    QTest::newRow("root's own folders") << QString() << 0 << 0 << QString();
    QTest::newRow("folder swapped for the account's link to root's folder")
        << QStringLiteral("swap") << EPERM << EPERM
        << QStringLiteral("\"%1/logs\" is a link that belongs to another account");
    QTest::newRow("folder of the account") << QStringLiteral("own") << EPERM << EPERM
                                           << QStringLiteral("\"%1/logs\" belongs to another account");
    QTest::newRow("folder higher up of the account") << QStringLiteral("own above") << EPERM << EPERM
                                                     << QStringLiteral("\"%1\" belongs to another account");
    QTest::newRow("folder the account's group may write")
        << QStringLiteral("group") << EPERM << EPERM
        << QStringLiteral("\"%1/logs\" can be changed by other accounts");
    // The folders stay trusted, so there is no refusal; only the last component is a link. Writing
    // through it fails with ELOOP, while removing it succeeds because the link itself is removed.
    QTest::newRow("file swapped for the account's link")
        << QStringLiteral("file link") << ELOOP << 0 << QString();
    // A link owned by root inside root's folders is followed like any folder.
    QTest::newRow("root's own link to root's folder is followed")
        << QStringLiteral("root link") << 0 << 0 << QString();
}

void TestFileUtils::rootChangesFilesOnlyThroughTrustedFolders()
{
    QFETCH(QString, attack);
    QFETCH(int, writeResult);
    QFETCH(int, removeResult);
    QFETCH(QString, reason);
    // Changing owners of files and making an account both need root.
    if (::geteuid() != 0)
        QSKIP("needs root");
    if (!FUser)
        FUser = std::make_unique<TTestUser>(QStringLiteral("Trust-Pass 1"));
    // Skips with the account helper's own error text when no account could be made.
    if (!FUser->Created())
        QSKIP(qPrintable(FUser->Error()));
    // "cron" stands for a folder of root's such as /etc/cron.d that the account wants a
    // root-owned file of its choice in.
    QTemporaryDir dir;
    // A fresh folder per row, separate from the shared one, so changed owners from one row cannot
    // affect the next.
    const QString base = dir.path();
    const QString logs = base + QStringLiteral("/logs");
    const QString cron = base + QStringLiteral("/cron");
    const QString log = logs + QStringLiteral("/run.log");
    QVERIFY(QDir().mkpath(logs) && QDir().mkpath(cron));
    // 0705: root may do everything, other accounts may only read and enter, so base itself is not
    // writable by the test account.
    QVERIFY(QFile::setPermissions(base, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                            QFile::ReadOther | QFile::ExeOther));
    QVERIFY(WriteAll(log, "old\n"));
    const auto path = [](const QString &APath) { return QFile::encodeName(APath); };
    if (attack == u"swap") {
        // The real folder moves aside and logs becomes a link, owned by the account, to root's
        // cron folder; a write that followed it would put run.log in cron.
        QVERIFY(QDir().rename(logs, base + QStringLiteral("/opened")));
        QVERIFY(::symlink(path(cron).constData(), path(logs).constData()) == 0);
        QVERIFY(::lchown(path(logs).constData(), FUser->Uid(), FUser->Gid()) == 0);
    } else if (attack == u"own") {
        QVERIFY(::chown(path(logs).constData(), FUser->Uid(), FUser->Gid()) == 0);
    } else if (attack == u"own above") {
        QVERIFY(::chown(path(base).constData(), FUser->Uid(), FUser->Gid()) == 0);
    } else if (attack == u"group") {
        // root still owns the folder, but 0775 lets the account's group add and remove files in
        // it.
        QVERIFY(::chown(path(logs).constData(), 0, FUser->Gid()) == 0);
        QVERIFY(::chmod(path(logs).constData(), 0775) == 0);
    } else if (attack == u"file link") {
        QVERIFY(QFile::remove(log));
        // run.log becomes an account-owned link to a not yet existing file in cron.
        QVERIFY(::symlink(path(cron + QStringLiteral("/job")).constData(), path(log).constData()) == 0);
        QVERIFY(::lchown(path(log).constData(), FUser->Uid(), FUser->Gid()) == 0);
    } else if (attack == u"root link") {
        QVERIFY(QDir().rename(logs, cron + QStringLiteral("/real")));
        // The target is relative, so it resolves against base, where the link lives, to
        // base/cron/real.
        QVERIFY(::symlink("cron/real", path(logs).constData()) == 0);
    }

    QString refusal;
    // refusal receives the reason a folder on the path was not trusted, and is left empty when
    // none was refused.
    const int fd = OpenTrustedFolder(logs, refusal);
    if (fd >= 0)
        ::close(fd);
    // Reasons are written with %1 for base, since the temporary folder's name differs on each run.
    QCOMPARE(refusal, reason.isEmpty() ? QString() : reason.arg(base));
    QCOMPARE(ReplaceFileAtomically(log, "account's line\n"), writeResult);
    if (writeResult == 0)
        QCOMPARE(ReadAll(log), QByteArray("account's line\n"));
    // Runs whether or not the write succeeded, so the removal is checked on the old file, the new
    // one or the link.
    QCOMPARE(UnlinkFile(log), removeResult);
    // Nothing reached root's folder, and no half-written file stays behind.
    const QStringList inCron = EntriesBesides(cron, {QStringLiteral("real")});
    QVERIFY2(inCron.isEmpty(), qPrintable(inCron.join(u' ')));
    if (attack == u"root link")
        QCOMPARE(EntriesBesides(cron + QStringLiteral("/real"), {}), QStringList());
    if (attack == u"swap")
        QCOMPARE(EntriesBesides(base + QStringLiteral("/opened"), {QStringLiteral("run.log")}),
                 QStringList());
    // The account's own folders: give them back to root so that the temporary folder goes.
    ::chown(path(base).constData(), 0, 0);
    ::chown(path(logs).constData(), 0, 0);
}
