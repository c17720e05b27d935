/*
 * Tests the run log: TRunLog, which collects prefixed lines and counts errors in memory, and
 * WriteStarterLog, which appends such lines to a file as one block. The in-memory tests check each
 * line kind's prefix, that control and separator characters in outside text turn into blanks, the
 * locale date format and the end-action announcement. The file tests check the CRLF block format,
 * the system error text for each kind of unsuitable target, root's refusal of files and folders
 * another account controls, and that a lock held by another process is waited for once.
 * TForeignLock holds that lock through flock(1) in a child process, so the writer meets a real
 * lock from a different process.
 */
#include "run/RunLog.h"

#include "support/TestSupport.h"
#include "util/AnsiCodec.h"
#include "util/FileUtils.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <thread>

using namespace TestSupport;

namespace {

// How long the tests let the writer wait before its second attempt.
constexpr int RetryMs = 300;
// The same when a lock goes away in between: long enough for a busy machine.
constexpr int LockRetryMs = 2000;

// Holds an exclusive lock on a file in another process, as a second run writing the log
// would, until the object goes or Release() is called.
class TForeignLock
{
public:
    // Returns true only once the child has printed "locked", so when Take succeeds the lock is
    // already held; AHoldSeconds bounds how long it stays held if nothing kills it.
    bool Take(const QString &AFileName, int AHoldSeconds)
    {
        // flock --no-fork replaces itself with the command, and the shell then execs sleep, so one
        // process with one pid holds the lock throughout; killing that pid releases it.
        FProcess.start(QStringLiteral("flock"),
                       {QStringLiteral("--no-fork"), QStringLiteral("--exclusive"), AFileName,
                        QStringLiteral("sh"), QStringLiteral("-c"),
                        QStringLiteral("echo locked; exec sleep %1").arg(AHoldSeconds)});
        // Captured right away for Kill; processId() gives 0 when the start failed, which Kill
        // treats as nothing to signal.
        FPid = pid_t(FProcess.processId());
        // Waits up to 5 s for output; a start failure or a flock that never gets the lock makes
        // Take return false.
        return FProcess.waitForReadyRead(5000) && FProcess.readAll().startsWith("locked");
    }
    // Safe from another thread: only signals the holder.
    void Kill()
    {
        // Sends SIGKILL straight to the stored pid without touching the QProcess object, so a
        // second thread can call it while the test thread is inside WriteStarterLog; the reaping
        // is left to Release.
        if (FPid > 0)
            kill(FPid, SIGKILL);
    }
    // Used between the two parts of the lock test, and by the destructor.
    void Release()
    {
        // Nothing to do when the holder never started or has already been reaped.
        if (FProcess.state() == QProcess::NotRunning)
            return;
        Kill();
        // Waiting for the end makes sure the lock is gone before the next step takes its own.
        FProcess.waitForFinished(5000);
    }
    // A QVERIFY that fails returns early; this still kills the holder, which would otherwise sleep
    // on for up to 30 s.
    ~TForeignLock() { Release(); }

private:
    // The child holding the lock, started by Take.
    QProcess FProcess;
    // Stays 0 until Take runs, which Kill checks before signalling.
    pid_t FPid = 0;
};

} // namespace

// Each slot builds its own TRunLog or temporary folder, so the tests share no state.
class TestRunLog final : public QObject
{
    Q_OBJECT
private slots:
    // Prefixes: the header has none, a group line "  ->  ", a task line six blanks, errors and
    // notes "  *** ", announcements "  ==> ".
    void linesHaveTheirPrefixes()
    {
        TRunLog log;
        // The header joins the program name and the suffix directly and puts the version in
        // parentheses.
        log.AddHeader(RunLogHeader(QStringLiteral("Arkivo Starter"), QStringLiteral(" - 64-bit"),
                                   QStringLiteral("1.2.3.4")));
        log.AddGroup(QStringLiteral("Daily"), QStringLiteral("backup"));
        log.AddTask(QStringLiteral("/data/Documents.buj"));
        log.AddError(QStringLiteral("Unknown group: Weekly"));
        log.AddNote(QStringLiteral("Canceled by user"));
        // dmRestart with smNone gives the restart text; announcesTheEndAction covers the other
        // cases.
        log.AddAnnouncement(dmRestart, smNone);
        QCOMPARE(log.LogList, QStringList({
                                  QStringLiteral("Arkivo Starter - 64-bit (Version 1.2.3.4)"),
                                  QStringLiteral("  ->  Backup group: Daily - User name: backup"),
                                  QStringLiteral("      Backup task: /data/Documents.buj"),
                                  QStringLiteral("  *** Unknown group: Weekly"),
                                  QStringLiteral("  *** Canceled by user"),
                                  QStringLiteral("  ==> The system will be restarted!"),
                              }));
        // A cancelled prompt is noted, not counted.
        QCOMPARE(log.ErrCount, 1);
        // Clear must reset both the lines and the error count.
        log.Clear();
        QVERIFY(log.LogList.isEmpty());
        QCOMPARE(log.ErrCount, 0);
    }

    // Texts from outside cannot make lines of their own, in any kind of line.
    void controlCharactersBecomeBlanks_data()
    {
        // text is passed to every kind of line; shown is what must appear in each.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        // CR and LF each become one blank: "Editor" + two blanks + "  ==> End…" gives four blanks
        // in a row, so the forged text stays inside the one line.
        QTest::newRow("forged line") << QStringLiteral("Editor\r\n  ==> End: 01.01.2030")
                                     << QStringLiteral("Editor    ==> End: 01.01.2030");
        // ESC and BEL become blanks while the printable characters between them stay; the literal
        // is split after \x07 so the hex escape does not swallow the b.
        QTest::newRow("terminal escape")
            << QStringLiteral("a\x1b]0;owned\x07" "b") << QStringLiteral("a ]0;owned b");
        // The NUL is appended as QChar(0) so it is part of the string and not its end.
        QTest::newRow("tab and NUL") << QStringLiteral("a\tb") + QChar(0) + u'c' << QStringLiteral("a b c");
        // U+0085 (next line) and U+009B (a C1 control) are replaced as well as the C0 controls.
        QTest::newRow("C1 next line") << QStringLiteral("a\u0085b\u009bc") << QStringLiteral("a b c");
        // The Unicode line and paragraph separators also become blanks.
        QTest::newRow("line and paragraph separators")
            << QStringLiteral("a\u2028b\u2029c") << QStringLiteral("a b c");
        // Letters outside ASCII and the en dash are kept, so only control and separator characters
        // are replaced.
        QTest::newRow("plain text stays")
            << QStringLiteral("Übersicht – 1") << QStringLiteral("Übersicht – 1");
    }
    void controlCharactersBecomeBlanks()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        TRunLog log;
        // A group line takes the text twice, once as group name and once as user name.
        log.AddGroup(text, text);
        log.AddTask(text);
        log.AddError(text);
        log.AddDetail(text);
        log.AddInfo(text);
        QCOMPARE(log.LogList,
                 QStringList({QStringLiteral("  ->  Backup group: ") + shown +
                                  QStringLiteral(" - User name: ") + shown,
                              QStringLiteral("      Backup task: ") + shown, QStringLiteral("  *** ") + shown,
                              QStringLiteral("      ") + shown, QStringLiteral("  ==> ") + shown}));
    }

    // As root the log goes only into a file and folder no other account can change, and
    // never through a link: each is a way to make root write into a file of its choice.
    void rootWritesOnlyItsOwnLog_data()
    {
        // Each row picks one arrangement of the log's file or folder; reason is the text expected
        // after "could not be written: ".
        QTest::addColumn<QString>("attack");
        QTest::addColumn<QString>("reason"); // "@" stands for the log's folder
        // The log path is a symbolic link to the root-owned victim file.
        QTest::newRow("link to a file of root") << "link"
                                                << "It is a symbolic link.";
        QTest::newRow("file of another account") << "file owner"
                                                 << "It belongs to another account.";
        // The logs folder itself is handed to another account.
        QTest::newRow("folder of another account") << "folder owner"
                                                   << "\"@\" belongs to another account";
        // Mode 0775 lets the folder's group write into it; the reason text must name the folder.
        QTest::newRow("group-writable folder") << "folder mode"
                                               << "\"@\" can be changed by other accounts";
    }
    void rootWritesOnlyItsOwnLog()
    {
        QFETCH(QString, attack);
        QFETCH(QString, reason);
        // Only root makes these checks, so as any other account the row is skipped.
        if (!IsRoot())
            QSKIP("only root refuses these logs");
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("logs"));
        QVERIFY(QDir().mkpath(folder));
        const QString name = folder + QStringLiteral("/akstarter.log");
        // A file root must not write into; it is checked unchanged at the end.
        const QString victim = dir.filePath(QStringLiteral("shadow"));
        QVERIFY(WriteAll(victim, "root:secret\n"));
        // Encoded once for the chown and chmod calls on the folder.
        const QByteArray folderBytes = QFile::encodeName(folder);
        if (attack == u"link") {
            // A link named like the log, pointing at the victim.
            QVERIFY(QFile::link(victim, name));
        } else if (attack == u"file owner") {
            QVERIFY(WriteAll(name, "theirs\n"));
            // Hands the existing log to uid and gid 65534, an account other than root.
            QCOMPARE(chown(QFile::encodeName(name).constData(), 65534, 65534), 0);
        } else if (attack == u"folder owner") {
            QCOMPARE(chown(folderBytes.constData(), 65534, 65534), 0);
        } else {
            // The folder stays root's own but becomes group-writable.
            QCOMPARE(chmod(folderBytes.constData(), 0775), 0);
        }
        // RetryMs bounds the wait in case the writer tries a second time.
        const TLogWriteResult result = WriteStarterLog(name, {QStringLiteral("line")}, RetryMs);
        QVERIFY(!result.Ok);
        // reason.replace changes reason in place, putting the folder's path where "@" stands.
        QCOMPARE(result.Message, QStringLiteral("The log file \"") + name +
                                     QStringLiteral("\" could not be written: ") +
                                     reason.replace(u'@', folder));
        // The victim's bytes prove nothing was written through the link.
        QCOMPARE(ReadAll(victim), QByteArray("root:secret\n"));
        // The other account's file must keep its own content.
        if (attack == u"file owner")
            QCOMPARE(ReadAll(name), QByteArray("theirs\n"));
    }

    void startAndEndLinesUseTheLocaleFormats_data()
    {
        QTest::addColumn<QDateTime>("moment");
        QTest::addColumn<bool>("withTime");
        // A time of day other than midnight is shown after the date.
        QTest::newRow("afternoon") << QDateTime(QDate(2026, 3, 14), QTime(15, 9, 26)) << true;
        // Exactly midnight shows the date alone.
        QTest::newRow("midnight") << QDateTime(QDate(2026, 3, 14), QTime(0, 0)) << false;
        // One millisecond past midnight already counts as a time, so the time is shown.
        QTest::newRow("a millisecond after midnight")
            << QDateTime(QDate(2026, 3, 14), QTime(0, 0, 0, 1)) << true;
    }
    void startAndEndLinesUseTheLocaleFormats()
    {
        QFETCH(QDateTime, moment);
        QFETCH(bool, withTime);
        const QLocale locale = QLocale::system();
        // Built from the system locale, so the test holds under any locale: short date, then a
        // blank and the long time when there is one.
        QString expected = locale.toString(moment.date(), QLocale::ShortFormat);
        if (withTime)
            expected += u' ' + locale.toString(moment.time(), QLocale::LongFormat);
        // RunLogDateTime alone must give the same text the log lines use.
        QCOMPARE(RunLogDateTime(moment), expected);

        // Start and end lines use the same format, after "  ==> Start: " and "  ==> End: ".
        TRunLog log;
        log.AddStart(moment);
        log.AddEnd(moment);
        QCOMPARE(log.LogList, QStringList({QStringLiteral("  ==> Start: ") + expected,
                                           QStringLiteral("  ==> End: ") + expected}));
    }

    void announcesTheEndAction_data()
    {
        QTest::addColumn<int>("logOff");
        QTest::addColumn<int>("suspend");
        QTest::addColumn<QString>("text");
        // No down mode and no suspend mode give no line at all.
        QTest::newRow("none") << int(dmNone) << int(smNone) << QString();
        QTest::newRow("shutdown") << int(dmShutdown) << int(smNone)
                                  << QStringLiteral("The system will be shut down!");
        // Power off is announced with the same text as shutdown.
        QTest::newRow("poweroff") << int(dmPowerOff) << int(smNone)
                                  << QStringLiteral("The system will be shut down!");
        QTest::newRow("restart") << int(dmRestart) << int(smNone)
                                 << QStringLiteral("The system will be restarted!");
        QTest::newRow("logoff") << int(dmLogOff) << int(smNone)
                                << QStringLiteral("The user will be logged off!");
        QTest::newRow("standby") << int(dmNone) << int(smStandby)
                                 << QStringLiteral("The system will enter the standby state!");
        QTest::newRow("hibernate") << int(dmNone) << int(smHibernate)
                                   << QStringLiteral("The system will enter the hibernate state!");
        // With both modes set, only the down mode is announced.
        QTest::newRow("restart wins over standby")
            << int(dmRestart) << int(smStandby) << QStringLiteral("The system will be restarted!");
    }
    void announcesTheEndAction()
    {
        QFETCH(int, logOff);
        QFETCH(int, suspend);
        QFETCH(QString, text);
        TRunLog log;
        log.AddAnnouncement(TDownMode(logOff), TSuspendMode(suspend));
        // An empty text stands for no line, not for an empty one.
        QCOMPARE(log.LogList, text.isEmpty() ? QStringList() : QStringList(QStringLiteral("  ==> ") + text));
    }

    void appendsBlocksWithCrLfAndAnEmptyLine()
    {
        QTemporaryDir dir;
        const QString name = dir.filePath(QStringLiteral("akstarter.log"));
        const QStringList first{QStringLiteral("Arkivo Starter - 64-bit (Version 1.0.0.0)"),
                                QStringLiteral("  ==> Start: 3/14/26")};
        const QStringList second{QStringLiteral("  ->  Backup group: Büro - User name: jörg")};
        // Two separate writes to one file; the second must append, not replace.
        QVERIFY(WriteStarterLog(name, first, RetryMs).Ok);
        QVERIFY(WriteStarterLog(name, second, RetryMs).Ok);
        // Each block is its lines joined by CRLF, then CRLF and one empty CRLF line.
        const QString text = first.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n\r\n") +
                             second.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n\r\n");
        // The expected bytes come from StringToAnsi, so "Büro" and "jörg" must be encoded as that
        // function encodes them.
        const QByteArray expected = StringToAnsi(text);
        QCOMPARE(ReadAll(name), expected);
    }

    // Every case must end with a reason, quickly, and leave what was there untouched.
    void refusesWhatIsNoWritableRegularFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        // Each reason is the system's text for the errno a write to that kind of target gives.
        QTest::newRow("folder") << QStringLiteral("folder") << SystemErrorText(EISDIR);
        // ENXIO is what a non-blocking open for writing gives for a FIFO with no reader; a
        // blocking open would wait for a reader instead.
        QTest::newRow("fifo without reader") << QStringLiteral("fifo") << SystemErrorText(ENXIO);
        QTest::newRow("below a regular file") << QStringLiteral("file parent") << SystemErrorText(ENOTDIR);
        // An empty path fails with ENOENT.
        QTest::newRow("empty name") << QStringLiteral("empty") << SystemErrorText(ENOENT);
        // A single 300-character name exceeds the usual 255-byte limit for one name component.
        QTest::newRow("name too long") << QStringLiteral("long") << SystemErrorText(ENAMETOOLONG);
        // /dev/null opens fine, so the refusal must come from the writer's own check and its own
        // text.
        QTest::newRow("device") << QStringLiteral("device") << QStringLiteral("It is not a regular file.");
    }
    void refusesWhatIsNoWritableRegularFile()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        // The default path; each kind below either creates something there or replaces it.
        QString name = dir.filePath(QStringLiteral("akstarter.log"));
        if (kind == u"folder") {
            QVERIFY(QDir().mkdir(name));
        } else if (kind == u"fifo") {
            // A FIFO with no reader, created under the log's name.
            QCOMPARE(mkfifo(QFile::encodeName(name).constData(), 0600), 0);
        } else if (kind == u"file parent") {
            QVERIFY(WriteAll(dir.filePath(QStringLiteral("plain")), "x"));
            name = dir.filePath(QStringLiteral("plain/akstarter.log"));
        } else if (kind == u"empty") {
            name.clear();
        } else if (kind == u"long") {
            // One name of 300 'x' inside the temporary folder, not a deep path.
            name = dir.filePath(QString(300, u'x'));
        } else if (kind == u"device") {
            // A character device that exists on every Linux system.
            name = QStringLiteral("/dev/null");
        }
        const TLogWriteResult result = WriteStarterLog(name, {QStringLiteral("line")}, RetryMs);
        QVERIFY(!result.Ok);
        QCOMPARE(result.Message, QStringLiteral("The log file \"") + name +
                                     QStringLiteral("\" could not be written: ") + reason);
    }

    void givesUpOnAReadOnlyFileSystem()
    {
        if (!IsRoot())
            QSKIP("Mounting a read-only file system needs root");
        QTemporaryDir dir;
        // Mounts a 1 MiB file system on the temporary folder; the test skips when that fails.
        TScratchMount mount(dir.path(), 1024 * 1024);
        if (!mount.Mounted())
            QSKIP(qPrintable(mount.Error()));
        const QString name = dir.filePath(QStringLiteral("akstarter.log"));
        // Written before the remount, so the file exists and its old content can be checked
        // afterwards.
        QVERIFY(WriteAll(name, "old\r\n"));
        QVERIFY(mount.RemountReadOnly());
        // The file exists but the mount is now read-only.
        const TLogWriteResult result = WriteStarterLog(name, {QStringLiteral("line")}, RetryMs);
        QVERIFY(!result.Ok);
        // The message must end with the EROFS text.
        QVERIFY2(result.Message.endsWith(SystemErrorText(EROFS)), qPrintable(result.Message));
        QCOMPARE(ReadAll(name), QByteArray("old\r\n"));
    }

    // The writer tries once, waits, and tries once more; the two parts show that a lock held past
    // the wait fails and one released during it succeeds.
    void waitsOnceForALockHeldByAnotherRun()
    {
        QTemporaryDir dir;
        const QString name = dir.filePath(QStringLiteral("akstarter.log"));
        QVERIFY(WriteAll(name, "first\r\n\r\n"));

        // Held through both attempts: nothing is written.
        TForeignLock longLock;
        // Held for 30 s, far longer than RetryMs, so both attempts meet the lock.
        QVERIFY(longLock.Take(name, 30));
        // Expected to fail with the lock's own reason text.
        const TLogWriteResult refused = WriteStarterLog(name, {QStringLiteral("second")}, RetryMs);
        QVERIFY(!refused.Ok);
        QVERIFY2(refused.Message.endsWith(QStringLiteral("Another program holds it locked.")),
                 qPrintable(refused.Message));
        // The file keeps only the first block.
        QCOMPARE(ReadAll(name), QByteArray("first\r\n\r\n"));
        // Ends the first holder so the second part can take its own lock.
        longLock.Release();

        // Released before the second attempt: that one writes.
        TForeignLock shortLock;
        // Taken before the writer starts, so its first attempt fails.
        QVERIFY(shortLock.Take(name, 30));
        // Released while the writer sleeps between its attempts.
        std::thread release([&shortLock] {
            // 100 ms is after the first attempt and well before the 2000 ms pause ends.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            shortLock.Kill();
        });
        // Returns only after the second attempt, which the killed lock no longer blocks.
        const TLogWriteResult written = WriteStarterLog(name, {QStringLiteral("second")}, LockRetryMs);
        // Joined before Release, since the thread still refers to shortLock.
        release.join();
        shortLock.Release();
        QVERIFY2(written.Ok, qPrintable(written.Message));
        // The second block follows the first with its own blank line.
        QCOMPARE(ReadAll(name), QByteArray("first\r\n\r\nsecond\r\n\r\n"));
    }
};

// QTEST_GUILESS_MAIN creates a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestRunLog)
#include "tst_runlog.moc"
