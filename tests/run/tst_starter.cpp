/*
 * Tests TStarter: how it builds the backup command, starts sequential and parallel groups, turns
 * exit codes and start failures into messages, asks for passwords and end actions, runs named
 * groups and writes the run log. init() gives every test a fresh temporary folder and a fresh
 * TStarter whose questions are answered by TScriptedQuestions, and whose log goes into that
 * folder. The backup program is either RecorderScript, which records each start's arguments and
 * exits with a scripted code, or the program at AK_ARKIVO_PATH given task files that ArkivoTask
 * builds so it exits with a chosen code. initTestCase points the system bus variable away from the
 * real bus, starts a private bus for the end-action tests, and copies the launch helper where
 * other accounts can run it. The root-only tests create accounts and PAM services to check runs
 * under another account.
 */
#include "run/Starter.h"

#include "support/PrivateSystemBus.h"
#include "support/TaskFiles.h"
#include "support/TestSupport.h"
#include "support/TestUsers.h"
#include "support/X11Fixture.h"
#include "util/Clock.h"
#include "util/FileUtils.h"
#include "util/SystemInfo.h"

#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace TestSupport;

namespace {

// The backup program the tests run when they need real copies; ArkivoTask writes the task files it
// reads.
const QString Arkivo = QStringLiteral(AK_ARKIVO_PATH);

// A backup program that records its arguments, one record per start (ended by the
// character 0x1E, as arguments may hold line breaks) with each argument in brackets, in
// the file "record" beside itself, and ends with the exit code written in
// the first line of its last argument (a task file), after sleeping for the seconds in
// the second line. A code "kill" ends it by SIGKILL.
const QByteArray RecorderScript = "#!/bin/sh\n"
                                  "line=\n"
                                  "last=\n"
                                  "for a; do line=\"$line[$a]\"; last=$a; done\n"
                                  "printf '%s\\036' \"$line\" >> \"${0%/*}/record\"\n"
                                  "code=0\n"
                                  "if [ -f \"$last\" ]; then\n"
                                  "  code=$(sed -n 1p \"$last\")\n"
                                  "  pause=$(sed -n 2p \"$last\")\n"
                                  "  [ -n \"$pause\" ] && sleep \"$pause\"\n"
                                  "fi\n"
                                  "[ \"$code\" = kill ] && kill -9 $$\n"
                                  "exit \"${code:-0}\"\n";

// A start failure's text: the system's text alone.
QString StartError(int ACode)
{
    return SystemErrorMessage(ACode);
}

// The questions of a run, answered from the test's script.
class TScriptedQuestions : public TRunQuestions
{
public:
    // Returned by AskPassword; when left empty, the prompt counts as cancelled, as
    // stopsWhenThePasswordIsCancelled relies on.
    std::optional<QString> Password;
    // Returned by AskChoice; when left empty, the end-action question counts as cancelled.
    std::optional<TChoice> Choice;
    // One entry per question, its parts joined by '|', so a test can compare title, text, answers
    // and option exactly.
    QStringList Asked;
    // Every text passed to ShowError, in order.
    QStringList Errors;

    std::optional<QString> AskPassword(const QString &ATitle, const QString &APrompt) override
    {
        // Recorded before answering, so a question counts even when it is cancelled.
        Asked << ATitle + u'|' + APrompt;
        return Password;
    }
    std::optional<TChoice> AskChoice(const QString &ATitle, const QString &AQuestion,
                                     const QStringList &AAnswers, const QString &AOption) override
    {
        // The answers are joined with '|' as well, so their number and order are checked too.
        Asked << ATitle + u'|' + AQuestion + u'|' + AAnswers.join(u'|') + u'|' + AOption;
        return Choice;
    }
    void ShowError(const QString &AText) override { Errors << AText; }
};

} // namespace

class TestStarter final : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> FDir;
    QTemporaryDir FPrograms; // the launch helper, and what test accounts run
    TScriptedQuestions FQuestions;
    // Created in init() for each test and destroyed in cleanup(), so no settings or log lines
    // carry over.
    std::unique_ptr<TStarter> FStarter;
    TPrivateSystemBus FBus;
    // The result of FBus.Start(); RequireBus skips the tests that need the bus when this is false.
    bool FBusUp = false;

    // Every test file lives in this test's own temporary folder.
    QString Path(const QString &AName) const { return FDir->filePath(AName); }

    // The recorder as the backup program, at AName in the test folder.
    QString InstallRecorder(const QString &AName = QStringLiteral("recorder"))
    {
        // Written with mode 0755 so it can be executed; an empty result means the install failed
        // and the caller's QVERIFY stops the test.
        const QString program = Path(AName);
        if (!WriteAll(program, RecorderScript) || chmod(QFile::encodeName(program).constData(), 0755) != 0)
            return QString();
        // From here on every group start runs the recorder.
        FStarter->AkPath = program;
        return program;
    }
    // The arguments of every start of the recorder, sorted (parallel starts end in any order).
    QList<QStringList> Recorded() const
    {
        // Example: the record "[x][y]" loses its first and last bracket, giving "x][y", which
        // splits into x and y.
        QList<QStringList> starts;
        for (const QByteArray &line : ReadAll(Path(QStringLiteral("record"))).split('\x1e')) {
            if (line.isEmpty())
                continue;
            // The script's arguments come back as UTF-8 text.
            QString text = QString::fromUtf8(line);
            // Drops the last ']' of the record.
            text.chop(1);
            // mid(1) drops the first '['.
            starts << text.mid(1).split(QStringLiteral("]["));
        }
        // Sorted, so parallel starts compare the same whichever ends first.
        std::sort(starts.begin(), starts.end());
        return starts;
    }
    // A task file for the recorder: its exit code and pause.
    QString RecorderTask(const QString &AName, const QString &ACode = QStringLiteral("0"),
                         const QString &APause = QString())
    {
        // The first line is the exit code; the second is the pause, empty by default, so the
        // recorder exits at once.
        const QString name = Path(AName);
        WriteAll(name, (ACode + u'\n' + APause + u'\n').toUtf8());
        return name;
    }

    // A task file for the stand-in backup program that ends with AKind's exit code:
    // 0, 1 (no task file), 2 (no destination folder), 3 (no source folder), 4 (a file that
    // cannot be copied), 6 (no destination in the task).
    QString ArkivoTask(const QString &AName, int AKind)
    {
        // Every task copies "<name>-src" holding file.txt; on success the copy lands at
        // "<name>-dest/<name>-src/file.txt", the path the tests check.
        const QString source = Path(AName + QStringLiteral("-src"));
        const QString dest = Path(AName + QStringLiteral("-dest"));
        QDir().mkpath(source);
        WriteAll(source + QStringLiteral("/file.txt"), "content");
        TTaskFile task;
        task.Destination = dest;
        task.Sources = {source};
        switch (AKind) {
        case 1:
            // Kind 1 returns the task path without writing the file.
            return Path(AName + QStringLiteral(".buj"));
        case 2:
            // The destination lies below a "missing" folder that does not exist.
            task.Destination = Path(QStringLiteral("missing/") + AName);
            break;
        case 3:
            task.Sources = {Path(QStringLiteral("missing-source"))};
            break;
        case 4:
            // The folder the source is copied into is a file.
            QDir().mkpath(dest);
            // A plain file takes the name the copied source folder needs inside the destination.
            WriteAll(dest + u'/' + QFileInfo(source).fileName(), "in the way");
            break;
        case 6:
            // A task file without a destination.
            task.Destination.clear();
            break;
        default:
            break;
        }
        // Every kind except 1 writes the task file here.
        const QString name = Path(AName + QStringLiteral(".buj"));
        WriteTaskFile(name, task);
        return name;
    }

    // A task for the stand-in backup program as installed for other accounts, which copies
    // a file into a folder that AUser (if any) owns, to AccountCopy(); empty on failure.
    QString AccountTask(const TTestUser *AUser)
    {
        // The stand-in must read the task and write the copy as that user.
        FStarter->AkPath = CopyProgram(Arkivo, FPrograms.filePath("bin"));
        // Created in advance and, for a real account, owned by that account, so only a run under
        // it can write the copy.
        const QString dest = Path(QStringLiteral("a-dest"));
        // Mode 0777 on the test folder lets the other account reach the task and the source; any
        // failed step gives an empty result, and a null AUser skips the chown.
        if (chmod(QFile::encodeName(FDir->path()).constData(), 0777) != 0 || FStarter->AkPath.isEmpty() ||
            !QDir().mkpath(dest) ||
            (AUser && chown(QFile::encodeName(dest).constData(), AUser->Uid(), AUser->Gid()) != 0))
            return QString();
        // Task "a" of kind 0, whose copy AccountCopy() names.
        return ArkivoTask(QStringLiteral("a"), 0);
    }
    // Where a successful run of AccountTask's task puts the copied file.
    QString AccountCopy() const { return Path(QStringLiteral("a-dest/a-src/file.txt")); }

    TTaskProperties &AddGroup(const QString &AName, const QStringList &ATasks, bool AParallel = false)
    {
        // Config.AddGroup returns the new group's index; the group starts with no prompt, a stored
        // password, status 0 and every given task enabled, and callers change what their case
        // needs.
        TTaskProperties &group = *FStarter->Config.Groups[size_t(FStarter->Config.AddGroup(AName))];
        // With no prompt and a stored password nothing is asked, so RunGroup can run unattended.
        group.PwdPrompt = false;
        group.Pwd = QStringLiteral("unused");
        group.ParProc = AParallel;
        group.Status = 0;
        // Each task is added enabled; tests add disabled ones with AddTask themselves.
        for (const QString &task : ATasks)
            group.AddTask(task, true);
        return group;
    }

    // The run log without its header and start line, which the tests check once.
    QStringList RunLines() const
    {
        // Header and start line are the first two lines; writesTheExactLogOfARun checks them.
        const QStringList &lines = FStarter->Log.LogList;
        return lines.mid(2);
    }
    static QStringList WithoutEnd(QStringList ALines)
    {
        // The end line carries the current time, so tests that do not fix the clock drop it before
        // comparing.
        if (!ALines.isEmpty() && ALines.last().startsWith(QStringLiteral("  ==> End: ")))
            ALines.removeLast();
        return ALines;
    }

    void RequireBus()
    {
        // Skips unless the private bus started and the system bus variable still names it.
        if (!FBusUp || !FBus.IsCurrent())
            QSKIP(qPrintable(QStringLiteral("No private system bus: ") + FBus.Error()));
        // Clears the calls of earlier tests so a test sees only its own.
        FBus.Reset();
    }

private slots:
    void initTestCase()
    {
        // Whatever a test does, it must never reach the machine's own logind.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/akstarter-test-bus");
        // With no display variables, only goesOnWhenAProgramIgnoresTermination gives the run a
        // display, through its own X server.
        qunsetenv("DISPLAY");
        qunsetenv("WAYLAND_DISPLAY");
        // A failure to start is kept in FBusUp; only the tests that need the bus then skip.
        FBusUp = FBus.Start();
        // Test accounts run what lies in here, wherever the build tree is.
        QVERIFY(chmod(QFile::encodeName(FPrograms.path()).constData(), 0755) == 0);
        // A copy under FPrograms, since the build tree may lie where other accounts cannot enter.
        const QString helper =
            CopyProgram(QStringLiteral(AK_LAUNCH_HELPER_PATH), FPrograms.filePath("libexec"));
        // An empty path means the copy failed.
        QVERIFY(!helper.isEmpty());
        // Every start under another account then goes through this copy.
        SetLaunchHelperPath(helper);
    }
    void cleanupTestCase() { FBus.Stop(); }

    void init()
    {
        // A new folder for every test, removed when the next one replaces it.
        FDir = std::make_unique<QTemporaryDir>();
        QVERIFY(FDir->isValid());
        // Assigned rather than replaced, so the same member object is handed to every new
        // TStarter, with no answers and no records left over.
        FQuestions = TScriptedQuestions();
        // The starter asks its questions through FQuestions.
        FStarter = std::make_unique<TStarter>(FQuestions);
        FStarter->AkPath = Arkivo;
        FStarter->LogName = Path(QStringLiteral("akstarter.log"));
        // A short pause before the log writer's second attempt keeps failed-log tests quick.
        FStarter->LogRetryDelay = 10;
        // Force makes CheckForce run the groups at once.
        FStarter->Request.Force = true;
        // The lines are checked in the log; standard error stays quiet.
        FStarter->LogEcho = {};
    }
    void cleanup() { FStarter.reset(); }

    void buildsTheBackupCommand_data()
    {
        QTest::addColumn<QString>("akPath");
        QTest::addColumn<QString>("iniPath");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("logDir");
        QTest::addColumn<bool>("noSplash");
        QTest::addColumn<bool>("sound");
        QTest::addColumn<bool>("runAs");
        QTest::addColumn<QString>("expected");
        const QString ark = QStringLiteral("/usr/bin/arkivo");
        // Status 1 is "delay" and gets /wait:5; sound off adds /nosound.
        QTest::newRow("delay with sound off")
            << ark << QString() << 1 << QString() << false << false << false
            << QStringLiteral(
                   "/usr/bin/arkivo /startapp:akstarter /prompt:delay /nosound /wait:5 /force /noaction");
        // Status 0 is "quiet", with no /wait; sound on adds nothing.
        QTest::newRow("quiet with sound")
            << ark << QString() << 0 << QString() << false << true << false
            << QStringLiteral("/usr/bin/arkivo /startapp:akstarter /prompt:quiet "
                              "/force /noaction");
        QTest::newRow("wait") << ark << QString() << 2 << QString() << false << true << false
                              << QStringLiteral(
                                     "/usr/bin/arkivo /startapp:akstarter /prompt:wait /force /noaction");
        // Status 3 is "error" and waits like status 1.
        QTest::newRow("error waits")
            << ark << QString() << 3 << QString() << false << true << false
            << QStringLiteral("/usr/bin/arkivo /startapp:akstarter /prompt:error /wait:5 /force /noaction");
        // Status 4 is "silent".
        QTest::newRow("silent") << ark << QString() << 4 << QString() << false << true << false
                                << QStringLiteral("/usr/bin/arkivo /startapp:akstarter /prompt:silent /force "
                                                  "/noaction");
        // Status 7 matches none of the known values: it is treated as delay, but without /wait.
        QTest::newRow("unknown status is delay without wait")
            << ark << QString() << 7 << QString() << false << true << false
            << QStringLiteral("/usr/bin/arkivo /startapp:akstarter /prompt:delay /force /noaction");
        // Order: /startapp, /prompt, /ini, /logdir, /hide, /nosound, /elevate, /wait, /force,
        // /noaction; the ini path holds a blank, so that whole argument is quoted.
        QTest::newRow("every option in its place")
            << ark << QStringLiteral("/etc/ak conf/") << 1 << QStringLiteral("/var/log/ak") << true << false
            << true
            << QStringLiteral("/usr/bin/arkivo /startapp:akstarter /prompt:delay \"/ini:/etc/ak conf/\" "
                              "/logdir:/var/log/ak /hide /nosound /elevate /wait:5 /force /noaction");
        // An argument with a blank or a quote is put in quotes and its quotes doubled;
        // "/logdir:/a\"b" has no blank but is quoted for its quote.
        QTest::newRow("program path with blanks and quotes")
            << QStringLiteral("/opt/my \"best\" backup/arkivo") << QString() << 0 << QStringLiteral("/a\"b")
            << false << true << false
            << QStringLiteral("\"/opt/my \"\"best\"\" backup/arkivo\" /startapp:akstarter /prompt:quiet "
                              "\"/logdir:/a\"\"b\" /force /noaction");
    }
    void buildsTheBackupCommand()
    {
        QFETCH(QString, akPath);
        QFETCH(QString, iniPath);
        QFETCH(int, status);
        QFETCH(QString, logDir);
        QFETCH(bool, noSplash);
        QFETCH(bool, sound);
        QFETCH(bool, runAs);
        QFETCH(QString, expected);
        FStarter->AkPath = akPath;
        FStarter->IniPath = iniPath;
        TTaskProperties &group = AddGroup(QStringLiteral("G"), {});
        group.Status = status;
        group.AltLogDir = logDir;
        group.NoSplash = noSplash;
        group.PlaySound = sound;
        group.RunAs = runAs;
        // Index 0 is the group AddGroup just made.
        QCOMPARE(FStarter->BuildBackupCommand(0), expected);
        // The command comes back apart as it was put together.
        QCOMPARE(SplitCommandLine(expected).first(), akPath);
    }

    void passesEachTaskAsOneArgument_data()
    {
        QTest::addColumn<bool>("parallel");
        QTest::newRow("sequential") << false;
        QTest::newRow("parallel") << true;
    }
    void passesEachTaskAsOneArgument()
    {
        QFETCH(bool, parallel);
        // A program name with a blank and quotes.
        const QString program = InstallRecorder(QStringLiteral("my \"backup\" program"));
        QVERIFY(!program.isEmpty());
        // A task name with a line break, quotes and a tab, which must reach the program as one
        // argument.
        const QString odd = RecorderTask(QStringLiteral("new\nline \"quoted\"\ttab.buj"));
        const QString plain = RecorderTask(QStringLiteral("plain.buj"));
        AddGroup(QStringLiteral("G"), {odd, plain}, parallel);
        // Run interactively: any error would go to FQuestions.Errors, which must stay empty.
        QVERIFY(FStarter->RunGroup(0, true));
        QCOMPARE(FQuestions.Errors, QStringList());
        const QList<QStringList> starts = Recorded();
        // A sequential group starts the program once with every task; a parallel one starts it
        // once per task.
        QCOMPARE(starts.size(), parallel ? 2 : 1);
        if (parallel) {
            // After sorting, the start with /xinst:1 (the first task) comes before the one with
            // /xinst:2.
            QCOMPARE(starts[0].last(), odd);
            QCOMPARE(starts[1].last(), plain);
        } else {
            // In the single start, the tasks are the last two arguments, in group order.
            QCOMPARE(starts[0].mid(starts[0].size() - 2), QStringList({odd, plain}));
        }
    }

    void runsASequentialGroupInOneProcess()
    {
        QVERIFY(!InstallRecorder().isEmpty());
        const QString a = RecorderTask(QStringLiteral("a.buj"));
        const QString b = RecorderTask(QStringLiteral("b.buj"));
        const QString c = RecorderTask(QStringLiteral("c.buj"));
        TTaskProperties &group = AddGroup(QStringLiteral("G"), {a, b, c});
        // A disabled task, which must not reach the program.
        group.AddTask(RecorderTask(QStringLiteral("off.buj")), false);
        QVERIFY(FStarter->RunGroup(0, false));
        const QString base = FStarter->BuildBackupCommand(0);
        // The recorded arguments equal the built command without its program, followed by the
        // three enabled tasks in group order.
        QCOMPARE(Recorded(), QList<QStringList>({SplitCommandLine(base).mid(1) + QStringList{a, b, c}}));
        // One task line for each enabled task, and no group line.
        QCOMPARE(FStarter->Log.LogList, QStringList({QStringLiteral("      Backup task: ") + a,
                                                     QStringLiteral("      Backup task: ") + b,
                                                     QStringLiteral("      Backup task: ") + c}));
    }

    // Three tasks of which two fail still give one error: the first failure's.
    void reportsOneErrorForASequentialGroup()
    {
        // Kinds 2, 0, 3: the first and third fail.
        const QString a = ArkivoTask(QStringLiteral("a"), 2);
        const QString b = ArkivoTask(QStringLiteral("b"), 0);
        const QString c = ArkivoTask(QStringLiteral("c"), 3);
        AddGroup(QStringLiteral("G"), {a, b, c});
        // RunGroup returns true though tasks failed; failures are reported, not returned.
        QVERIFY(FStarter->RunGroup(0, false));
        // Skips the three task lines: one error line remains, the first failure's, and the third
        // task's failure adds none.
        QCOMPARE(WithoutEnd(FStarter->Log.LogList).mid(3),
                 QStringList(QStringLiteral("  *** Error reported by Arkivo: Destination path not found!")));
        QCOMPARE(FStarter->Log.ErrCount, 1);
        // Task b was still copied, so the first failure did not stop the run.
        QVERIFY(QFileInfo::exists(Path(QStringLiteral("b-dest/b-src/file.txt"))));
    }

    void startsParallelTasksWithDelayAndPosition_data()
    {
        QTest::addColumn<int>("startDelay");
        QTest::addColumn<QList<bool>>("enabled");
        QTest::addColumn<QStringList>("options");
        // The delay is StartDelay × the task's place in the whole list and /xinst is that place +
        // 1, disabled tasks included: t1 gets 30 × 1, t2 gets 30 × 2.
        QTest::newRow("first disabled")
            << 30 << QList<bool>{false, true, true}
            << QStringList{QStringLiteral("/delay:30 /xinst:2"), QStringLiteral("/delay:60 /xinst:3")};
        // The first task (place 0) gets no /delay, only /xinst:1.
        QTest::newRow("first enabled")
            << 30 << QList<bool>{true, false, true}
            << QStringList{QStringLiteral("/xinst:1"), QStringLiteral("/delay:60 /xinst:3")};
        // With no start delay, no task gets a /delay argument.
        QTest::newRow("no delay") << 0 << QList<bool>{true, true}
                                  << QStringList{QStringLiteral("/xinst:1"), QStringLiteral("/xinst:2")};
    }
    void startsParallelTasksWithDelayAndPosition()
    {
        QFETCH(int, startDelay);
        QFETCH(QList<bool>, enabled);
        QFETCH(QStringList, options);
        QVERIFY(!InstallRecorder().isEmpty());
        TTaskProperties &group = AddGroup(QStringLiteral("G"), {}, true);
        group.StartDelay = startDelay;
        QStringList started;
        // Tasks t0, t1, … are added in order, with their enabled flag from the row.
        for (qsizetype k = 0; k < enabled.size(); ++k) {
            const QString task = RecorderTask(QStringLiteral("t%1.buj").arg(k));
            group.AddTask(task, enabled[k]);
            if (enabled[k])
                started << task;
        }
        int events = 0;
        // Counts each time the starter hands control to the event loop.
        FStarter->ProcessEvents = [&events] { ++events; };
        // Returns only after every parallel start has ended.
        QVERIFY(FStarter->RunGroup(0, false));
        QList<QStringList> expected;
        const QStringList base = SplitCommandLine(FStarter->BuildBackupCommand(0)).mid(1);
        // Each expected start is the base command, then the row's options, then its own task.
        for (qsizetype i = 0; i < started.size(); ++i)
            expected << base + options[i].split(u' ') + QStringList(started[i]);
        std::sort(expected.begin(), expected.end());
        QCOMPARE(Recorded(), expected);
        // After each start and after each pass of the wait.
        QVERIFY(events > started.size());
        for (const TTaskEntry &entry : group.Tasks)
            QCOMPARE(entry.ProcessHandle, -1);
    }

    // Each ended process is reported as soon as its end is seen, whatever its place.
    void reportsParallelTasksAsTheyEnd()
    {
        QVERIFY(!InstallRecorder().isEmpty());
        // Exits with 3 after 1.2 s.
        const QString slow =
            RecorderTask(QStringLiteral("slow.buj"), QStringLiteral("3"), QStringLiteral("1.2"));
        // Exits with 1 at once.
        const QString fast = RecorderTask(QStringLiteral("fast.buj"), QStringLiteral("1"));
        const QString middle =
            RecorderTask(QStringLiteral("middle.buj"), QStringLiteral("2"), QStringLiteral("0.6"));
        AddGroup(QStringLiteral("G"), {slow, fast, middle}, true);
        // The list order is slow, fast, middle; the ends come fast, middle, slow.
        QVERIFY(FStarter->RunGroup(0, false));
        const QString suffix = QStringLiteral(" - Backup task: ");
        // The log follows the end order, and each parallel error names its task after " - Backup
        // task: ".
        QCOMPARE(
            FStarter->Log.LogList.mid(3),
            QStringList({QStringLiteral("  *** Error reported by Arkivo: Task not found!") + suffix + fast,
                         QStringLiteral("  *** Error reported by Arkivo: Destination path not found!") +
                             suffix + middle,
                         QStringLiteral("  *** Error reported by Arkivo: Source directory not found!") +
                             suffix + slow}));
        // Each failed task counts as one error.
        QCOMPARE(FStarter->Log.ErrCount, 3);
    }

    void reportsExitCodes_data()
    {
        QTest::addColumn<QString>("program"); // "arkivo" or "recorder"
        QTest::addColumn<QString>("code");    // the arkivo task kind or the recorder's code
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("interactive");
        QTest::addColumn<bool>("parallel");
        QTest::addColumn<QString>("message"); // empty: nothing reported
        const QString reported = QStringLiteral("Error reported by Arkivo: ");
        const QString a = QStringLiteral("arkivo");
        const QString r = QStringLiteral("recorder");
        QTest::newRow("success") << a << QStringLiteral("0") << 0 << false << false << QString();
        // Kind 1 writes no task file, so the program reports that the task was not found.
        QTest::newRow("task not found") << a << QStringLiteral("1") << 0 << false << false
                                        << reported + QStringLiteral("Task not found!");
        QTest::newRow("destination") << a << QStringLiteral("2") << 0 << true << false
                                     << reported + QStringLiteral("Destination path not found!");
        QTest::newRow("source") << a << QStringLiteral("3") << 0 << false << true
                                << reported + QStringLiteral("Source directory not found!");
        // Code 4 with interactive status 1 is reported.
        QTest::newRow("errors, interactive, status 1") << a << QStringLiteral("4") << 1 << true << false
                                                       << reported + QStringLiteral("Errors during backup!");
        // Code 4 with interactive status 2 or 4 is not reported.
        QTest::newRow("errors, interactive, status 2")
            << a << QStringLiteral("4") << 2 << true << false << QString();
        QTest::newRow("errors, interactive, status 4, parallel")
            << a << QStringLiteral("4") << 4 << true << true << QString();
        // Unattended, status 2 does not hide code 4.
        QTest::newRow("errors, unattended, status 2") << a << QStringLiteral("4") << 2 << false << false
                                                      << reported + QStringLiteral("Errors during backup!");
        QTest::newRow("invalid task") << a << QStringLiteral("6") << 0 << false << false
                                      << reported + QStringLiteral("Invalid task configuration!");
        // The recorder exits with the code directly, here 5.
        QTest::newRow("aborted") << r << QStringLiteral("5") << 0 << false << false
                                 << reported + QStringLiteral(
                                                   "The backup was aborted by the user or due to an error!");
        // Codes without a message of their own, 7 and 255, give "Unexpected error!".
        QTest::newRow("code 7") << r << QStringLiteral("7") << 0 << false << false
                                << reported + QStringLiteral("Unexpected error!");
        QTest::newRow("code 255") << r << QStringLiteral("255") << 0 << true << true
                                  << reported + QStringLiteral("Unexpected error!");
        // The shell keeps only the low 8 bits of an exit status: 260 ends as 4.
        QTest::newRow("code 260 is 4") << r << QStringLiteral("260") << 1 << true << false
                                       << reported + QStringLiteral("Errors during backup!");
        // 256 ends as 0, a success.
        QTest::newRow("code 256 is success")
            << r << QStringLiteral("256") << 0 << false << false << QString();
        // A death by SIGKILL has no exit code and is reported as unexpected.
        QTest::newRow("killed") << r << QStringLiteral("kill") << 0 << false << true
                                << reported + QStringLiteral("Unexpected error!");
    }
    void reportsExitCodes()
    {
        QFETCH(QString, program);
        QFETCH(QString, code);
        QFETCH(int, status);
        QFETCH(bool, interactive);
        QFETCH(bool, parallel);
        QFETCH(QString, message);
        QString task;
        // The code column is an Arkivo task kind for the Arkivo rows and the recorder's exit code
        // otherwise.
        if (program == u"arkivo") {
            task = ArkivoTask(QStringLiteral("task"), code.toInt());
        } else {
            QVERIFY(!InstallRecorder().isEmpty());
            task = RecorderTask(QStringLiteral("task.buj"), code);
        }
        TTaskProperties &group = AddGroup(QStringLiteral("G"), {task}, parallel);
        group.Status = status;
        QVERIFY(FStarter->RunGroup(0, interactive));
        // Parallel messages carry the task, as in reportsParallelTasksAsTheyEnd.
        if (!message.isEmpty() && parallel)
            message += QStringLiteral(" - Backup task: ") + task;
        const QStringList expected = message.isEmpty() ? QStringList() : QStringList(message);
        // Interactive errors go to ShowError; unattended ones become "  *** " log lines, each
        // counted.
        if (interactive) {
            QCOMPARE(FQuestions.Errors, expected);
        } else {
            // Only error lines, with their prefix removed for the comparison.
            QStringList errors = FStarter->Log.LogList.filter(QStringLiteral("  *** "));
            errors.replaceInStrings(QStringLiteral("  *** "), QString());
            QCOMPARE(errors, expected);
            QCOMPARE(FStarter->Log.ErrCount, int(expected.size()));
        }
    }

    // Bad programs, bad accounts: each start failure is one message, and the run goes on.
    void reportsStartFailures_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("parallel");
        QTest::newRow("not executable") << QStringLiteral("not executable") << false;
        QTest::newRow("not executable, parallel") << QStringLiteral("not executable") << true;
        QTest::newRow("vanished") << QStringLiteral("vanished") << false;
        QTest::newRow("folder") << QStringLiteral("folder") << true;
        QTest::newRow("domain without name") << QStringLiteral("domain without name") << false;
        QTest::newRow("domain without name, parallel") << QStringLiteral("domain without name") << true;
    }
    void reportsStartFailures()
    {
        QFETCH(QString, failure);
        QFETCH(bool, parallel);
        const QString program = InstallRecorder();
        QVERIFY(!program.isEmpty());
        QString reason;
        TTaskProperties &bad =
            AddGroup(QStringLiteral("Bad"), {RecorderTask(QStringLiteral("a.buj"))}, parallel);
        if (failure == u"not executable") {
            // Mode 0644 takes away the execute bit: EACCES.
            QCOMPARE(chmod(QFile::encodeName(program).constData(), 0644), 0);
            reason = StartError(EACCES);
        } else if (failure == u"vanished") {
            // The program is gone: ENOENT.
            QVERIFY(QFile::remove(program));
            reason = StartError(ENOENT);
        } else if (failure == u"folder") {
            // A folder as the program: EACCES.
            FStarter->AkPath = FDir->path();
            reason = StartError(EACCES);
        } else {
            // A user with a domain part and no name; the reason depends on the platform, so only
            // the prefix is checked.
            bad.User = QStringLiteral("NOWHERE\\");
        }
        // The second group, index 1, run below to show that the run goes on.
        AddGroup(QStringLiteral("Good"), {ArkivoTask(QStringLiteral("g"), 0)});
        // A start failure does not make RunGroup return false.
        QVERIFY(FStarter->RunGroup(0, false));
        const QStringList errors = FStarter->Log.LogList.filter(QStringLiteral("  *** "));
        // One message, whether the group is sequential or parallel.
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors[0].startsWith(QStringLiteral("  *** Error on starting Arkivo: ")),
                 qPrintable(errors[0]));
        // Rows with a known errno compare the whole line.
        if (!reason.isEmpty())
            QCOMPARE(errors[0], QStringLiteral("  *** Error on starting Arkivo: ") + reason);
        QCOMPARE(FStarter->Log.ErrCount, 1);
        // Restores a working program for the second group.
        FStarter->AkPath = Arkivo;
        QVERIFY(FStarter->RunGroup(1, false));
        // The good group adds no error, so the count stays 1.
        QCOMPARE(FStarter->Log.ErrCount, 1);
        QVERIFY(QFileInfo::exists(Path(QStringLiteral("g-dest/g-src/file.txt"))));
    }

    void reportsAGroupWithoutTasks_data()
    {
        QTest::addColumn<bool>("interactive");
        QTest::newRow("interactive") << true;
        QTest::newRow("unattended") << false;
    }
    void reportsAGroupWithoutTasks()
    {
        QFETCH(bool, interactive);
        // A group with no tasks at all.
        AddGroup(QStringLiteral("Empty"), {});
        // Still returns true.
        QVERIFY(FStarter->RunGroup(0, interactive));
        const QString text = QStringLiteral("No backup tasks specified!");
        // Interactive: a message box and no log line; unattended: a log line and no message box.
        QCOMPARE(FQuestions.Errors, interactive ? QStringList(text) : QStringList());
        QCOMPARE(FStarter->Log.LogList,
                 interactive ? QStringList() : QStringList(QStringLiteral("  *** ") + text));
    }

    // A group whose tasks are all disabled has nothing to back up: a sequential one starts
    // nothing, as a parallel one does, instead of the backup program with no task.
    void startsNothingWhenEveryTaskIsDisabled()
    {
        QVERIFY(!InstallRecorder().isEmpty());
        TTaskProperties &group = AddGroup(QStringLiteral("G"), {});
        // The only task is disabled.
        group.AddTask(RecorderTask(QStringLiteral("a.buj")), false);
        QVERIFY(FStarter->RunGroup(0, false));
        // No start, and no log line: a group whose tasks are all disabled is not treated as a
        // group without tasks.
        QCOMPARE(Recorded(), QList<QStringList>());
        QCOMPARE(FStarter->Log.LogList, QStringList());
    }

    void asksForThePasswordUnlessOneIsStored_data()
    {
        QTest::addColumn<QString>("account"); // "own", "empty" or another account's name
        QTest::addColumn<bool>("prompt");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("asked");
        const QString other = QStringLiteral("ak-nobody-here");
        // A stored password without the prompt flag is used as it is.
        QTest::newRow("stored") << other << false << QStringLiteral("secret") << false;
        QTest::newRow("prompt despite stored") << other << true << QStringLiteral("secret") << true;
        QTest::newRow("nothing stored") << other << false << QString() << true;
        // What a start ignores is never asked for.
        QTest::newRow("own account set to ask") << "own" << true << QString() << false;
        // No account at all: nothing is asked.
        QTest::newRow("no account, nothing stored") << "empty" << false << QString() << false;
    }
    void asksForThePasswordUnlessOneIsStored()
    {
        QFETCH(QString, account);
        QFETCH(bool, prompt);
        QFETCH(QString, stored);
        QFETCH(bool, asked);
        TTaskProperties &group = AddGroup(QStringLiteral("Daily"), {ArkivoTask(QStringLiteral("a"), 0)});
        // "own" and "empty" stand for this process's account and no account; anything else is
        // taken as an account name.
        group.User = account == "own" ? GetUserLogonName() : account == "empty" ? QString() : account;
        group.PwdPrompt = prompt;
        group.Pwd = stored;
        // The answer given if the prompt appears.
        FQuestions.Password = QStringLiteral("typed");
        QVERIFY(FStarter->RunGroup(0, true));
        // The prompt text ends with a CRLF and then names the group.
        QCOMPARE(
            FQuestions.Asked,
            asked ? QStringList(QStringLiteral("Start Arkivo under different user account|Enter the password "
                                               "for user \"") +
                                group.User + QStringLiteral("\"\r\nto start the backups of group \"Daily\""))
                  : QStringList());
        // Another account is refused here (no such account, or no root); one's own runs.
        if (account == "own" || account == "empty")
            QCOMPARE(FQuestions.Errors, QStringList());
        else
            QCOMPARE(FQuestions.Errors.size(), 1);
    }

    // Interactive: nothing happens. Unattended: noted, no further group, but the rest of
    // the run follows.
    void stopsWhenThePasswordIsCancelled()
    {
        // The restart at the end goes through the private bus.
        RequireBus();
        QVERIFY(!InstallRecorder().isEmpty());
        TTaskProperties &first = AddGroup(QStringLiteral("First"), {RecorderTask(QStringLiteral("a.buj"))});
        first.User = QStringLiteral("ak-nobody-here");
        // Password stays empty in FQuestions, so the prompt is cancelled.
        first.PwdPrompt = true;
        AddGroup(QStringLiteral("Second"), {RecorderTask(QStringLiteral("b.buj"))});
        // Interactive: the cancelled prompt makes RunGroup return false and shows nothing.
        QVERIFY(!FStarter->RunGroup(0, true));
        QCOMPARE(FQuestions.Errors, QStringList());

        // The same groups run unattended through CheckForce, with a log and a restart requested.
        FStarter->Request.ConfigList = QStringLiteral("First,Second");
        FStarter->Request.WriteLog = true;
        FStarter->Request.LogOffMode = dmRestart;
        // CheckForce returns true though the first group was cancelled.
        QVERIFY(FStarter->CheckForce());
        // Neither group started the program, so Second was not run after the cancellation.
        QCOMPARE(Recorded(), QList<QStringList>());
        // The group line and the cancellation note come first.
        QCOMPARE(WithoutEnd(RunLines().mid(0, 2)),
                 QStringList({QStringLiteral("  ->  Backup group: First - User name: ak-nobody-here"),
                              QStringLiteral("  *** Canceled by user")}));
        // The end line and the announcement follow.
        QVERIFY(RunLines().at(2).startsWith(QStringLiteral("  ==> End: ")));
        QCOMPARE(RunLines().at(3), QStringLiteral("  ==> The system will be restarted!"));
        // Four lines after header and start, so nothing else was logged.
        QCOMPARE(RunLines().size(), 4);
        // A cancellation is a note and is not counted.
        QCOMPARE(FStarter->Log.ErrCount, 0);
        QVERIFY(QFileInfo::exists(FStarter->LogName));
        // The restart still reaches logind, once.
        QCOMPARE(FBus.Calls().filter(QStringLiteral("Reboot")),
                 QStringList(QStringLiteral("Manager.Reboot(false)")));
    }

    void runsTheNamedGroupsInOrder_data()
    {
        QTest::addColumn<QString>("configList");
        QTest::addColumn<QStringList>("lines"); // "G" stands for the group's lines
        QTest::addColumn<int>("errors");
        // Unknown names are logged and counted, and the run goes on to the next name.
        QTest::newRow("unknown first")
            << QStringLiteral("A,Real")
            << QStringList{QStringLiteral("  *** Unknown group: A"), QStringLiteral("G")} << 1;
        // "rEAL" finds "Real".
        QTest::newRow("found without regard to case")
            << QStringLiteral("rEAL") << QStringList{QStringLiteral("G")} << 0;
        // An empty list gives one unknown group with an empty name.
        QTest::newRow("no names") << QString() << QStringList{QStringLiteral("  *** Unknown group: ")} << 1;
        // An empty name between commas is an unknown group too, and the next name still runs.
        QTest::newRow("empty name in between")
            << QStringLiteral("Real,,Real")
            << QStringList{QStringLiteral("G"), QStringLiteral("  *** Unknown group: "), QStringLiteral("G")}
            << 1;
        // 500 unknown names with the real group at place 250 test a long list.
        QStringList many;
        QStringList manyLines;
        for (int i = 0; i < 500; ++i) {
            many << QStringLiteral("Group %1").arg(i);
            manyLines << QStringLiteral("  *** Unknown group: Group %1").arg(i);
        }
        many.insert(250, QStringLiteral("Real"));
        manyLines.insert(250, QStringLiteral("G"));
        // 500 errors: one for each unknown name.
        QTest::newRow("500 names") << many.join(u',') << manyLines << 500;
    }
    void runsTheNamedGroupsInOrder()
    {
        QFETCH(QString, configList);
        QFETCH(QStringList, lines);
        QFETCH(int, errors);
        const QString task = ArkivoTask(QStringLiteral("a"), 0);
        const QString user = GetUserLogonName();
        // The group runs under this process's account, so no password is needed.
        AddGroup(QStringLiteral("Real"), {task}).User = user;
        FStarter->Request.ConfigList = configList;
        QVERIFY(FStarter->CheckForce());
        QStringList expected;
        // Each "G" stands for the group line followed by its task line.
        for (const QString &line : std::as_const(lines)) {
            if (line == u"G")
                expected << QStringLiteral("  ->  Backup group: Real - User name: ") + user
                         << QStringLiteral("      Backup task: ") + task;
            else
                expected << line;
        }
        // The end line carries the run's time and is dropped before comparing.
        QCOMPARE(WithoutEnd(RunLines()), expected);
        QCOMPARE(FStarter->Log.ErrCount, errors);
    }

    // Header, start, group, two tasks, end, announcement; in the file an empty line follows.
    void writesTheExactLogOfARun()
    {
        RequireBus();
        const QString a = ArkivoTask(QStringLiteral("a"), 0);
        const QString b = ArkivoTask(QStringLiteral("b"), 0);
        // The account this test runs under needs no password.
        const QString user = GetUserLogonName();
        AddGroup(QStringLiteral("Daily"), {a, b}).User = user;
        FStarter->Request.ConfigList = QStringLiteral("Daily");
        FStarter->Request.WriteLog = true;
        FStarter->Request.LogOffMode = dmPowerOff;
        const QDateTime start(QDate(2026, 3, 14), QTime(23, 59, 58));
        // The fixed clock gives start and end the same text.
        SetFixedNow(start);
        QVERIFY(FStarter->CheckForce());
        // An invalid QDateTime brings back the real clock for later tests.
        SetFixedNow(QDateTime());
        const QString when = RunLogDateTime(start);
        // RunLogHeader() with no arguments gives the header this build writes.
        const QStringList expected{RunLogHeader(),
                                   QStringLiteral("  ==> Start: ") + when,
                                   QStringLiteral("  ->  Backup group: Daily - User name: ") + user,
                                   QStringLiteral("      Backup task: ") + a,
                                   QStringLiteral("      Backup task: ") + b,
                                   QStringLiteral("  ==> End: ") + when,
                                   QStringLiteral("  ==> The system will be shut down!")};
        QCOMPARE(FStarter->Log.LogList, expected);
        QCOMPARE(FStarter->Log.ErrCount, 0);
        // The file holds the same lines joined by CRLF, then the empty line that ends a block.
        QCOMPARE(ReadAll(FStarter->LogName),
                 (expected.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n\r\n")).toUtf8());
        // The end action ran after the log was complete.
        QCOMPARE(FBus.Calls().filter(QStringLiteral("PowerOff")),
                 QStringList(QStringLiteral("Manager.PowerOff(false)")));
    }

    void asksForTheEndAction_data()
    {
        // The answer's index into the six answers of the question: only backup, standby,
        // hibernate, log off, restart, shutdown.
        QTest::addColumn<int>("answer"); // -1: cancelled
        QTest::addColumn<bool>("option");
        QTest::addColumn<QString>("call"); // what logind is asked for, empty: nothing
        QTest::addColumn<QString>("announcement");
        // With no choice set, the question counts as cancelled.
        QTest::newRow("cancelled") << -1 << false << QString() << QString();
        QTest::newRow("only backup") << 0 << false << QString() << QString();
        // The option flag is "Terminate all running programs before starting backups".
        QTest::newRow("standby") << 1 << true << QStringLiteral("Manager.Suspend(false)")
                                 << QStringLiteral("The system will enter the standby state!");
        QTest::newRow("hibernate") << 2 << false << QStringLiteral("Manager.Hibernate(false)")
                                   << QStringLiteral("The system will enter the hibernate state!");
        QTest::newRow("logoff") << 3 << false << QStringLiteral("Session.Terminate()")
                                << QStringLiteral("The user will be logged off!");
        QTest::newRow("restart") << 4 << false << QStringLiteral("Manager.Reboot(false)")
                                 << QStringLiteral("The system will be restarted!");
        QTest::newRow("shutdown") << 5 << true << QStringLiteral("Manager.PowerOff(false)")
                                  << QStringLiteral("The system will be shut down!");
    }
    void asksForTheEndAction()
    {
        QFETCH(int, answer);
        QFETCH(bool, option);
        QFETCH(QString, call);
        QFETCH(QString, announcement);
        RequireBus();
        AddGroup(QStringLiteral("A"), {ArkivoTask(QStringLiteral("a"), 0)});
        AddGroup(QStringLiteral("B"), {ArkivoTask(QStringLiteral("b"), 0)});
        FStarter->Request.ConfigList = QStringLiteral("A,B");
        FStarter->Request.ActPrompt = true;
        FStarter->Request.WriteLog = true;
        // The command line asked for a shutdown and a standby; the answer replaces both.
        FStarter->Request.LogOffMode = dmShutdown;
        FStarter->Request.SuspendMode = smStandby;
        // Rows with -1 leave Choice empty.
        if (answer >= 0)
            FQuestions.Choice = TRunQuestions::TChoice{answer, option};
        QVERIFY(FStarter->CheckForce());
        // Asked once for the whole run, with both group names joined by ", ".
        QCOMPARE(FQuestions.Asked, QStringList(QStringLiteral(
                                       "Arkivo|Start configured backups as different user:\r\nA, B|Only "
                                       "backup|Backup + Standby|Backup + Hibernate|Backup + Logoff|Backup + "
                                       "Restart|Backup + Shutdown|Terminate all running programs before "
                                       "starting backups")));
        // Drops the session lookup calls, leaving only the action's own call.
        QStringList calls = FBus.Calls();
        // Removes each call that SessionLookup() lists.
        calls.removeIf(
            [](const QString &ACall) { return TPrivateSystemBus::SessionLookup().contains(ACall); });
        QCOMPARE(calls, call.isEmpty() ? QStringList() : QStringList(call));
        // A cancelled question ends the run with no log lines, no file and no logind call.
        if (answer < 0) {
            QCOMPARE(FStarter->Log.LogList, QStringList());
            QVERIFY(!QFileInfo::exists(FStarter->LogName));
            return;
        }
        // The option answer is copied into the request.
        QCOMPARE(FStarter->Request.TermProgs, option);
        // A log-off is followed by the line that names the session.
        QStringList lines = RunLines();
        // The log-off line is taken off so the announcement becomes the last line.
        if (answer == 3)
            QCOMPARE(lines.takeLast(),
                     QStringLiteral("  ==> Logging off session c7 (the account's graphical session)."));
        // With no announcement this compares the last line with itself; the count below does the
        // check.
        QCOMPARE(lines.last(),
                 announcement.isEmpty() ? lines.last() : QStringLiteral("  ==> ") + announcement);
        // Lines after header and start: the end line is one "  ==> " line, and an announcement
        // adds a second.
        QCOMPARE(lines.filter(QStringLiteral("  ==> ")).size(), announcement.isEmpty() ? 1 : 2);
        QVERIFY(QFileInfo::exists(FStarter->LogName));
    }

    void saysWhenTheBackupProgramIsMissing_data()
    {
        QTest::addColumn<bool>("force");
        QTest::newRow("unattended") << true;
        QTest::newRow("window") << false;
    }
    void saysWhenTheBackupProgramIsMissing()
    {
        QFETCH(bool, force);
        AddGroup(QStringLiteral("A"), {ArkivoTask(QStringLiteral("a"), 0)});
        // With no path, the backup program counts as missing.
        FStarter->AkPath.clear();
        FStarter->Request.Force = force;
        FStarter->Request.ConfigList = QStringLiteral("A");
        FStarter->Request.WriteLog = true;
        // CheckForce returns the Force flag: true unattended, false from the window.
        QCOMPARE(FStarter->CheckForce(), force);
        // Shown as a message in both cases.
        QCOMPARE(FQuestions.Errors, QStringList(QStringLiteral("\"arkivo\" not found on this system!")));
        QCOMPARE(FStarter->Log.LogList, QStringList());
        QVERIFY(!QFileInfo::exists(FStarter->LogName));
    }

    // A log that cannot be written is said in the run log, which the error report mails.
    void reportsALogFileThatCannotBeWritten_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("fifo without reader") << QStringLiteral("fifo");
        QTest::newRow("read-only file system") << QStringLiteral("read-only");
    }
    void reportsALogFileThatCannotBeWritten()
    {
        QFETCH(QString, kind);
        std::unique_ptr<TScratchMount> mount;
        if (kind == u"fifo") {
            // A FIFO with no reader where the log file goes.
            QCOMPARE(mkfifo(QFile::encodeName(FStarter->LogName).constData(), 0600), 0);
        } else {
            if (!IsRoot())
                QSKIP("Mounting a read-only file system needs root");
            const QString folder = Path(QStringLiteral("logs"));
            QVERIFY(QDir().mkdir(folder));
            // A 1 MiB file system on the logs folder; the test skips when it cannot be mounted.
            mount = std::make_unique<TScratchMount>(folder, 1024 * 1024);
            if (!mount->Mounted())
                QSKIP(qPrintable(mount->Error()));
            // Read-only before the run starts.
            QVERIFY(mount->RemountReadOnly());
            FStarter->LogName = folder + QStringLiteral("/akstarter.log");
        }
        AddGroup(QStringLiteral("A"), {ArkivoTask(QStringLiteral("a"), 0)});
        FStarter->Request.ConfigList = QStringLiteral("A");
        FStarter->Request.WriteLog = true;
        // The run still succeeds.
        QVERIFY(FStarter->CheckForce());
        // The failure is added as the last line of the in-memory run log.
        QVERIFY2(FStarter->Log.LogList.last().startsWith(QStringLiteral("  *** The log file \"") +
                                                         FStarter->LogName +
                                                         QStringLiteral("\" could not be written: ")),
                 qPrintable(FStarter->Log.LogList.last()));
        // The failed write counts as one error.
        QCOMPARE(FStarter->Log.ErrCount, 1);
    }

    // Real accounts: the backup runs as the group's user, and a wrong or huge password is a
    // start failure like any other.
    void runsTheBackupUnderTheGroupsAccount_data()
    {
        QTest::addColumn<bool>("parallel");
        QTest::addColumn<QString>("password"); // empty: the right one
        QTest::newRow("sequential") << false << QString();
        QTest::newRow("parallel") << true << QString();
        QTest::newRow("wrong password") << false << QStringLiteral("wrong");
        QTest::newRow("10000-byte password") << true << QString(10000, u'p');
    }
    void runsTheBackupUnderTheGroupsAccount()
    {
        QFETCH(bool, parallel);
        QFETCH(QString, password);
        if (!IsRoot())
            QSKIP("Test accounts need root");
        // An account created for this test, with this password.
        TTestUser user(QStringLiteral("Backup-Pass 1"));
        if (!user.Created())
            QSKIP(qPrintable(user.Error()));
        // The copy must be written by that account into a folder only it owns.
        const QString task = AccountTask(&user);
        QVERIFY(!task.isEmpty());
        TTaskProperties &group = AddGroup(QStringLiteral("U"), {task}, parallel);
        group.User = user.Name();
        // An empty password column means the account's real password.
        group.Pwd = password.isEmpty() ? user.Password() : password;
        QVERIFY(FStarter->RunGroup(0, false));
        // Both the wrong and the 10000-byte password are refused as an authentication failure.
        if (!password.isEmpty()) {
            QCOMPARE(FStarter->Log.LogList.filter(QStringLiteral("  *** ")),
                     QStringList(QStringLiteral("  *** Error on starting Arkivo: Authentication failure")));
            return;
        }
        // The log is printed when an error was counted.
        QVERIFY2(FStarter->Log.ErrCount == 0, qPrintable(FStarter->Log.LogList.join(u'\n')));
        struct stat st
        {
        };
        // The copy exists.
        QCOMPARE(stat(QFile::encodeName(AccountCopy()).constData(), &st), 0);
        // The copy's owner shows the program ran as the group's account.
        QCOMPARE(st.st_uid, user.Uid());
    }

    // Root starts a group set to "No password" as runuser does: the account check and
    // session of the PAM service without auth module, nothing asked. A service account with
    // a locked password runs the backup; an expired account and one that does not exist
    // are refused with PAM's reason.
    void startsAGroupWithoutPasswordAsRoot_data()
    {
        QTest::addColumn<QString>("account"); // "service", "expired" or "unknown"
        QTest::addColumn<bool>("parallel");
        QTest::newRow("locked service account") << QStringLiteral("service") << false;
        QTest::newRow("locked service account, parallel") << QStringLiteral("service") << true;
        QTest::newRow("expired account") << QStringLiteral("expired") << false;
        QTest::newRow("unknown account") << QStringLiteral("unknown") << true;
    }
    void startsAGroupWithoutPasswordAsRoot()
    {
        QFETCH(QString, account);
        QFETCH(bool, parallel);
        if (!IsRoot())
            QSKIP("Test accounts need root");
        // The service file is looked up at this path.
        if (!QFile::exists(QStringLiteral("/etc/pam.d/akstarter-noauth")))
            QSKIP("the PAM service akstarter-noauth is not installed (scripts/install-deps.sh does it)");
        std::unique_ptr<TTestUser> user;
        QString name = QStringLiteral("aktnosuchaccount");
        // The name used when no account exists.
        if (account != QLatin1String("unknown")) {
            // A system account whose password is locked, and also expired when the flag is set.
            user = TTestUser::SystemAccount(account == QLatin1String("expired"));
            if (!user->Created())
                QSKIP(qPrintable(user->Error()));
            name = user->Name();
        }
        const QString task = AccountTask(user.get());
        QVERIFY(!task.isEmpty());
        TTaskProperties &group = AddGroup(QStringLiteral("Service"), {task}, parallel);
        group.User = name;
        // No stored password and the prompt set: NoPassword must win and nothing may be asked.
        group.Pwd.clear();
        group.PwdPrompt = true;
        // Starts through the PAM service without authentication.
        group.NoPassword = true;
        QVERIFY(FStarter->RunGroup(0, false));
        // Checked for every row, refused ones too.
        QCOMPARE(FQuestions.Asked, QStringList());
        const QString copy = AccountCopy();
        // A locked service account runs the backup, and the copy is its own.
        if (account == QLatin1String("service")) {
            QVERIFY2(FStarter->Log.ErrCount == 0, qPrintable(FStarter->Log.LogList.join(u'\n')));
            struct stat st
            {
            };
            QCOMPARE(stat(QFile::encodeName(copy).constData(), &st), 0);
            QCOMPARE(st.st_uid, user->Uid());
            return;
        }
        // PAM's reason depends on the module that refused.
        const QStringList errors = FStarter->Log.LogList.filter(QStringLiteral("  *** "));
        // Expired and unknown accounts each give one start error.
        QCOMPARE(errors.size(), 1);
        const QString prefix = QStringLiteral("  *** Error on starting Arkivo: ");
        // The text after the prefix is PAM's reason and may not be empty.
        QVERIFY2(errors[0].startsWith(prefix) && errors[0].size() > prefix.size(), qPrintable(errors[0]));
        // No copy was made.
        QVERIFY(!QFile::exists(copy));
    }

    // A starter that is not root cannot start anything under another account: it says so
    // at once, names root, and asks for nothing, whether the group has a password or not.
    void refusesOtherAccountsWhenNotRoot_data()
    {
        QTest::addColumn<QString>("password"); // "none", "prompt" or "fixed"
        QTest::addColumn<bool>("interactive");
        QTest::addColumn<QString>("message");
        // The message when the group has no password.
        const QString noPassword = QStringLiteral("Only root can start group \"G\" without a password");
        const QString needsRoot = QStringLiteral(
            "Only root can start group \"G\" under user account \"root\": start AkStarter as administrator");
        // "none" sets NoPassword with the prompt flag; nothing may be asked anyway.
        QTest::newRow("no password") << QStringLiteral("none") << false << noPassword;
        QTest::newRow("no password, from the window") << QStringLiteral("none") << true << noPassword;
        // "prompt" asks for a password only after the root check passes, so here it asks nothing.
        QTest::newRow("prompt") << QStringLiteral("prompt") << false << needsRoot;
        QTest::newRow("prompt, from the window") << QStringLiteral("prompt") << true << needsRoot;
        // A fixed password is refused the same way.
        QTest::newRow("fixed password") << QStringLiteral("fixed") << false << needsRoot;
    }
    void refusesOtherAccountsWhenNotRoot()
    {
        QFETCH(QString, password);
        QFETCH(bool, interactive);
        QFETCH(QString, message);
        if (!IsRoot())
            QSKIP("Acting as a normal account needs root");
        TTestUser normal(QStringLiteral("Normal-Pass 1"));
        if (!normal.Created())
            QSKIP(qPrintable(normal.Error()));
        QVERIFY(!InstallRecorder().isEmpty());
        TTaskProperties &group = AddGroup(QStringLiteral("G"), {RecorderTask(QStringLiteral("t"))});
        group.User = QStringLiteral("root");
        // NoPassword is set only for "none".
        group.NoPassword = password == QLatin1String("none");
        // PwdPrompt is set for "none" and "prompt"; only "fixed" uses the stored password.
        group.PwdPrompt = password != QLatin1String("fixed");
        FQuestions.Password = QStringLiteral("typed");
        {
            // The effective uid becomes the normal account's while the real uid stays 0, so it can
            // be switched back.
            QCOMPARE(seteuid(normal.Uid()), 0);
            // Back to uid 0 on leaving the block, also when the QVERIFY below returns early.
            const auto back = qScopeGuard([] { QCOMPARE(seteuid(0), 0); });
            QVERIFY(FStarter->RunGroup(0, interactive));
        }
        // Nothing is asked, whatever the password setting.
        QCOMPARE(FQuestions.Asked, QStringList());
        if (interactive) {
            QCOMPARE(FQuestions.Errors, QStringList(message));
        } else {
            QCOMPARE(FStarter->Log.LogList.filter(QStringLiteral("  *** ")),
                     QStringList(QStringLiteral("  *** ") + message));
            QCOMPARE(FStarter->Log.ErrCount, 1);
        }
        // The program never started.
        QCOMPARE(Recorded(), QList<QStringList>());
    }

    // A wrong stored password in a parallel group is tried once, not once per task: with
    // pam_faillock deny=3 (in a PAM service of the test's own) five tasks would lock the
    // account. Afterwards the right password still works.
    void oneWrongPasswordIsTriedOnce()
    {
        if (!IsRoot())
            QSKIP("Test accounts need root");
        if (!QFile::exists(QStringLiteral("/lib/x86_64-linux-gnu/security/pam_faillock.so")))
            QSKIP("pam_faillock is not installed");
        TTestUser user(QStringLiteral("Faillock-Pass 1"));
        if (!user.Created())
            QSKIP(qPrintable(user.Error()));
        // The failure counter lives in the test folder, so the system's own faillock records are
        // left alone.
        const QString tally = Path(QStringLiteral("faillock"));
        QVERIFY(QDir().mkpath(tally));
        // The pid makes the service name unique to this run.
        const QString service = QStringLiteral("akstarter-test-%1").arg(getpid());
        const QString serviceFile = QStringLiteral("/etc/pam.d/") + service;
        // deny=3 locks the account after three failures, unlock_time=600 keeps it locked for 600
        // s, dir puts the counter in the test folder.
        const QByteArray options = " deny=3 unlock_time=600 dir=" + QFile::encodeName(tally) + '\n';
        // pam_faillock counts each pam_unix failure and ends the stack there; the account stack
        // checks the counter too.
        QVERIFY(WriteAll(serviceFile, "auth required pam_faillock.so preauth" + options +
                                          "auth [success=1 default=ignore] pam_unix.so\n"
                                          "auth [default=die] pam_faillock.so authfail" +
                                          options + "auth sufficient pam_faillock.so authsucc" + options +
                                          "auth required pam_deny.so\n"
                                          "account required pam_faillock.so dir=" +
                                          QFile::encodeName(tally) +
                                          "\n"
                                          "account required pam_unix.so\n"
                                          "session required pam_unix.so\n"));
        // Removes the service and goes back to the default one, also when the test fails early.
        const auto removeService = qScopeGuard([&serviceFile] {
            QFile::remove(serviceFile);
            SetPamService(QString());
        });
        // Every start from here uses the new service.
        SetPamService(service);
        // Lets the account reach the task files in the test folder.
        QVERIFY(chmod(QFile::encodeName(FDir->path()).constData(), 0777) == 0);
        FStarter->AkPath = CopyProgram(Arkivo, FPrograms.filePath("bin"));
        QStringList tasks;
        // Five tasks: one try per task would pass deny=3.
        for (const char *name : {"a", "b", "c", "d", "e"})
            tasks << ArkivoTask(QLatin1String(name), 0);
        TTaskProperties &group = AddGroup(QStringLiteral("P"), tasks, true);
        group.User = user.Name();
        group.Pwd = QStringLiteral("wrong");
        // A failed logon does not make RunGroup return false.
        QVERIFY(FStarter->RunGroup(0, false));
        // PAM's code depends on the module that refused (pam_faillock ends the stack).
        const QStringList errors = FStarter->Log.LogList.filter(QStringLiteral("  *** "));
        // One line for the failed logon and one saying the other tasks were not started.
        QCOMPARE(errors.size(), 2);
        const QString prefix = QStringLiteral("  *** Error on starting Arkivo: ");
        QStringList pamTexts;
        // The PAM texts of codes 1 to 39 marked with PamErrorFlag; the reason must be one of them.
        for (int code = 1; code < 40; ++code)
            pamTexts << SystemErrorMessage(PamErrorFlag | code);
        // The reason after the prefix must be one of those texts.
        QVERIFY2(errors[0].startsWith(prefix) && pamTexts.contains(errors[0].mid(prefix.size())),
                 qPrintable(errors[0]));
        QCOMPARE(errors[1],
                 QStringLiteral("  *** The remaining tasks of this group are not started after the "
                                "failed logon."));
        // The tool's result must be empty; it is printed on failure.
        const QString failures =
            RunSystemTool(QStringLiteral("faillock"),
                          {QStringLiteral("--dir"), tally, QStringLiteral("--user"), user.Name()});
        QVERIFY2(failures.isEmpty(), qPrintable(failures));
        QProcess faillock;
        faillock.start(QStringLiteral("faillock"),
                       {QStringLiteral("--dir"), tally, QStringLiteral("--user"), user.Name()});
        QVERIFY(faillock.waitForFinished());
        // Faillock's list has one line per failed attempt, starting with a four-digit year; other
        // lines are dropped.
        const QStringList attempts = QString::fromUtf8(faillock.readAllStandardOutput())
                                         .split(u'\n', Qt::SkipEmptyParts)
                                         .filter(QRegularExpression(QStringLiteral("^\\d{4}-")));
        // Exactly one failed attempt: the wrong password was tried once for all five tasks.
        QCOMPARE(attempts.size(), 1);

        // Clears the log so the error count starts at 0 again.
        FStarter->Log.Clear();
        group.Pwd = user.Password();
        group.ParProc = false;
        // One failure is below deny=3, so the account is not locked and the right password works.
        QVERIFY(FStarter->RunGroup(0, false));
        QVERIFY2(FStarter->Log.ErrCount == 0, qPrintable(FStarter->Log.LogList.join(u'\n')));
    }

    // Whatever the accounts' sessions do (umask, limits, keyring, logind session), the
    // starter that ran them stays as it was.
    void runsOfTwoAccountsLeaveTheStarterAsItWas()
    {
        if (!IsRoot())
            QSKIP("Test accounts need root");
        TTestUser first(QStringLiteral("First-Pass 1"));
        TTestUser second(QStringLiteral("Second-Pass 2"));
        if (!first.Created() || !second.Created())
            QSKIP(qPrintable(first.Error() + second.Error()));
        // Captures the process state a session could change, as text, so before and after compare
        // as lists.
        const auto state = [] {
            QStringList values;
            // umask can only be read by setting it, so it is set back at once.
            const mode_t mask = umask(0);
            umask(mask);
            values << QStringLiteral("umask %1").arg(mask, 0, 8);
            // Every resource limit, soft and hard.
            for (int resource = 0; resource < RLIM_NLIMITS; ++resource) {
                rlimit limit{};
                getrlimit(__rlimit_resource(resource), &limit);
                values
                    << QStringLiteral("limit %1 %2 %3").arg(resource).arg(limit.rlim_cur).arg(limit.rlim_max);
            }
            // The session keyring's id; the last argument 0 asks keyctl not to create one.
            values << QStringLiteral("keyring %1")
                          .arg(syscall(SYS_keyctl, 0 /* KEYCTL_GET_KEYRING_ID */,
                                       -3 /* KEY_SPEC_SESSION_KEYRING */, 0));
            // The session id of this process.
            values << QStringLiteral("sid %1").arg(getsid(0));
            // The login uid and the cgroup tell whether this process was moved into another login
            // session.
            values << QString::fromLatin1(ReadAll(QStringLiteral("/proc/self/loginuid")));
            values << QString::fromLatin1(ReadAll(QStringLiteral("/proc/self/cgroup")));
            return values;
        };
        // Taken before any account's session runs.
        const QStringList before = state();
        QVERIFY(chmod(QFile::encodeName(FDir->path()).constData(), 0777) == 0);
        FStarter->AkPath = CopyProgram(Arkivo, FPrograms.filePath("bin"));
        // Two groups, each under its own account with its real password.
        for (const TTestUser *user : {&first, &second}) {
            TTaskProperties &group = AddGroup(user->Name(), {ArkivoTask(user->Name(), 0)});
            group.User = user->Name();
            group.Pwd = user->Password();
        }
        QVERIFY(FStarter->RunGroup(0, false));
        QVERIFY(FStarter->RunGroup(1, false));
        QVERIFY2(FStarter->Log.ErrCount == 0, qPrintable(FStarter->Log.LogList.join(u'\n')));
        // Every value is as it was before the two runs.
        QCOMPARE(state(), before);
    }

    // A program that ignores SIGTERM keeps running; the run does not wait for it.
    void goesOnWhenAProgramIgnoresTermination()
    {
        // As root only the programs of the display's account are ended: the account the
        // X server runs under.
        std::unique_ptr<TTestUser> desk;
        // As root, a test account owns the X server, so its programs are the ones to be ended.
        if (IsRoot()) {
            desk = std::make_unique<TTestUser>(QStringLiteral("Desk-Pass 4"));
            if (!desk->Created())
                QSKIP(qPrintable(desk->Error()));
        }
        // A private X server for this test.
        TXvfbServer server;
        TX11TestClient client;
        if (desk) {
            // Server and client run under the desk account.
            server.SetAccount(desk->Uid(), desk->Gid());
            client.SetAccount(desk->Uid(), desk->Gid());
        }
        if (!server.Start())
            QSKIP(qPrintable(server.Error()));
        QVERIFY(server.IsCurrent());
        // A client that ignores SIGTERM and opens a window titled "Stubborn".
        QVERIFY2(client.Start({QStringLiteral("--ignore-term"), QStringLiteral("--window"),
                               QStringLiteral("title=Stubborn")}),
                 qPrintable(client.Error()));
        AddGroup(QStringLiteral("A"), {ArkivoTask(QStringLiteral("a"), 0)});
        FStarter->Request.ConfigList = QStringLiteral("A");
        // The run ends the display's programs before its backups.
        FStarter->Request.TermProgs = true;
        QVERIFY(FStarter->CheckForce());
        // The client reports SIGTERM within 5 s.
        QVERIFY(client.WaitForLine("SIGTERM", 5000));
        // The client is still running, and the run finished its backup regardless.
        QVERIFY(client.IsRunning());
        QCOMPARE(FStarter->Log.ErrCount, 0);
        QVERIFY(QFileInfo::exists(Path(QStringLiteral("a-dest/a-src/file.txt"))));
        // Ended here, since it does not end itself.
        client.Kill();
        server.Stop();
    }
};

// QTEST_GUILESS_MAIN creates a QCoreApplication, so the tests need no display of their own.
QTEST_GUILESS_MAIN(TestStarter)
#include "tst_starter.moc"
