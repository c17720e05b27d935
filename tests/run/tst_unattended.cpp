// Whole unattended runs of the program as a process: without a display and without a
// terminal, and on a pseudo terminal that answers its questions.

#include "config/StarterConfig.h"
#include "crypto/PasswordCrypt.h"

#include "support/PrivateSystemBus.h"
#include "support/TaskFiles.h"
#include "support/TestSupport.h"
#include "support/TestUsers.h"
#include "util/SystemInfo.h"
#include "util/VersionInfo.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

using namespace TestSupport;

namespace {

// An account that does not exist: a group of it needs a password, and no start succeeds.
const QString OtherAccount = QStringLiteral("ak-nobody-here");

// Path of the program under test, fixed when the test is built; it is the default program of
// TTerminalRun and Run, and Header reads its version information.
const QString StarterProgram = QStringLiteral(AK_STARTER_PATH);
// Its folder goes first on PATH in Environment, so the program under test finds the backup program
// there; the dry run expects this exact path at the start of each command line it prints.
const QString ArkivoProgram = QStringLiteral(AK_ARKIVO_PATH);
// Upper bound for one whole run in Run and TTerminalRun::Finish; a run still going after it is
// killed and reported with Ended false.
constexpr int RunTimeoutMs = 60000;

// What a run left behind.
struct TRunResult
{
    // True only once the process was reaped by Finish, or waitForFinished in Run returned within
    // RunTimeoutMs.
    bool Ended = false;
    // Stays -1 when the program was ended by a signal or never ended; a background terminal run
    // reports 128 plus the signal here instead, because its foreground process exits with that.
    int ExitCode = -1;          // of a normal exit
    // Only TTerminalRun::Finish sets it; Run leaves it 0, so a signalled headless run shows only
    // as ExitCode -1.
    int Signal = 0;             // that ended the program, 0 for a normal exit
    // In Run standard output and standard error are merged; in a terminal run it is everything
    // read from the master side, echoed input included.
    QByteArray Output;          // everything written to the terminal or to standard error
    // Filled by Finish only, so a headless run leaves it 0.
    tcflag_t TerminalFlags = 0; // the terminal's local flags after the end
};

// The program started on a pseudo terminal that is its controlling terminal. The test
// answers through Type and WaitFor; the destructor kills a program still running, by
// its process id.
class TTerminalRun
{
public:
    // ABackground: the program runs in a process group of its own beside the terminal's
    // foreground group, as "akstarter ... &" from a shell; the foreground process waits
    // for it and ends it should it stop, so that nothing is left behind.
    TTerminalRun(const QStringList &AArgs, const QProcessEnvironment &AEnvironment, bool ABackground = false,
                 const QString &AProgram = StarterProgram)
    {
        // Everything the child needs is prepared before the fork: it only execs.
        QList<QByteArray> args{QFile::encodeName(AProgram)};
        // args[0] is both the path execve opens and the program's argv[0].
        for (const QString &arg : AArgs)
            args << arg.toUtf8();
        // Each entry has the form NAME=value, as execve expects.
        QList<QByteArray> environment;
        for (const QString &entry : AEnvironment.toStringList())
            environment << entry.toUtf8();
        // The pointers point into the QByteArrays above, which stay alive until the child has
        // exec'd since both live in this constructor's frame; data() on a non-const array gives a
        // writable, detached buffer.
        std::vector<char *> argv;
        for (QByteArray &arg : args)
            argv.push_back(arg.data());
        // execve needs argv and envp each ended by a null pointer.
        argv.push_back(nullptr);
        std::vector<char *> envp;
        for (QByteArray &entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        // forkpty opens a pseudo terminal and forks; the child runs in a new session with the
        // slave side as its controlling terminal and standard streams, the parent gets the master
        // side. On failure FPid is -1 and Started() is false.
        FPid = forkpty(&FMaster, nullptr, nullptr, nullptr);
        // The forkpty child is the session leader in the terminal's foreground group; for a
        // background run it stays there as the waiting foreground process and forks the program
        // off.
        if (FPid == 0 && ABackground) {
            const pid_t child = fork();
            if (child == 0) {
                // A process group of its own that is not the terminal's foreground group, so the
                // kernel stops it (SIGTTIN or SIGTTOU) should it read the terminal or change its
                // settings.
                setpgid(0, 0);
                execve(argv[0], argv.data(), envp.data());
                // Reached only when execve failed; 127 is the shells' code for a program that
                // could not be run.
                _exit(127);
            }
            // Retries waitpid until it reports the child; WUNTRACED makes a stop count as a
            // report, not only an end.
            int status = 0;
            while (waitpid(child, &status, WUNTRACED) < 0) {
            }
            // A stopped program would hang the run for good: it is killed and StoppedExitCode
            // tells the test that it stopped, as backgroundRunOnATerminalDoesNotStop checks by
            // expecting exit code 1.
            if (WIFSTOPPED(status)) {
                kill(child, SIGKILL);
                waitpid(child, nullptr, 0);
                _exit(StoppedExitCode);
            }
            // Passes the program's end on in the shells' manner: its exit code, or 128 plus the
            // signal number, so a SIGTERM (15) reads as exit code 143 with Signal 0.
            _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        }
        // Foreground run: the forkpty child becomes the program itself.
        if (FPid == 0) {
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
    }
    // Kills the process forkpty made only when Finish has not reaped it yet, then waits so that no
    // zombie is left; the master is closed last.
    ~TTerminalRun()
    {
        if (FPid > 0 && !FReaped) {
            kill(FPid, SIGKILL);
            waitpid(FPid, nullptr, 0);
        }
        if (FMaster >= 0)
            close(FMaster);
    }
    // Copies would kill, wait for and close the same process and descriptor twice.
    TTerminalRun(const TTerminalRun &) = delete;
    TTerminalRun &operator=(const TTerminalRun &) = delete;

    // What the foreground process of a background run exits with when the program stopped.
    static constexpr int StoppedExitCode = 99;

    // Both the fork and the pseudo terminal must have succeeded; tests QVERIFY this before typing
    // or waiting.
    bool Started() const { return FPid > 0 && FMaster >= 0; }
    pid_t Pid() const { return FPid; }

    // Reads in 100 ms slices until AText appears anywhere in Output, including output read by
    // earlier calls, so waits for text already seen succeed at once; false after AMs or once the
    // terminal has no writer.
    bool WaitFor(const QByteArray &AText, int AMs = 20000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!FResult.Output.contains(AText)) {
            // Drain(100) returns true on a quiet slice, so only the timer or the end of the
            // terminal stops the wait early.
            if (timer.elapsed() > AMs || !Drain(100))
                return false;
        }
        return true;
    }
    void Type(const QByteArray &AText)
    {
        // Bytes go in as keyboard input; with the default settings forkpty gives, the line
        // discipline turns '\r' into a newline and "\x03" into SIGINT for the foreground group. A
        // short or failed write is ignored.
        [[maybe_unused]] const ssize_t n = write(FMaster, AText.constData(), size_t(AText.size()));
    }
    tcflag_t TerminalFlags() const
    {
        // The settings read through the master are those of the pseudo terminal the program uses,
        // so ECHO and ICANON show what it left set.
        termios settings{};
        tcgetattr(FMaster, &settings);
        return settings.c_lflag;
    }

    // Keeps reading in 50 ms slices while polling for the end, so the program never blocks on a
    // full terminal buffer; stops once reaped or after RunTimeoutMs, leaving Ended false in that
    // case.
    const TRunResult &Finish()
    {
        QElapsedTimer timer;
        timer.start();
        while (!FReaped && timer.elapsed() < RunTimeoutMs) {
            Drain(50);
            int status = 0;
            if (waitpid(FPid, &status, WNOHANG) == FPid) {
                FReaped = true;
                FResult.Ended = true;
                // ExitCode -1 and Signal set when a signal ended the program, the other way round
                // for a normal exit.
                FResult.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                FResult.Signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            }
        }
        // Collects what was written just before the end; Drain(0) returns false as soon as nothing
        // is ready or the terminal has no writer.
        while (Drain(0)) {
        }
        // Read after the end, so the flags show whether the program restored the terminal's
        // settings.
        FResult.TerminalFlags = TerminalFlags();
        return FResult;
    }

private:
    // Reads what is there within AMs; false once the terminal has no writer left.
    bool Drain(int AMs)
    {
        // Waits only for input on the master side; AMs 0 makes it a pure check.
        pollfd entry{FMaster, POLLIN, 0};
        // A timeout or poll error means "still open, nothing yet" for a waiting call and "nothing
        // more" for a check with AMs 0.
        if (poll(&entry, 1, AMs) <= 0)
            return AMs > 0;
        char buffer[4096];
        // At most 4096 bytes per call; callers loop until there is nothing left.
        const ssize_t n = read(FMaster, buffer, sizeof buffer);
        // End of file or an error, as when no process holds the terminal's other side any more,
        // ends every reading loop.
        if (n <= 0)
            return false;
        FResult.Output.append(buffer, n);
        return true;
    }

    // -1 until forkpty succeeds; the destructor and Finish act only on a positive number.
    pid_t FPid = -1;
    int FMaster = -1;
    // Set once waitpid has collected the program, so neither Finish nor the destructor waits for
    // it twice.
    bool FReaped = false;
    // Output grows across every WaitFor and Finish call of one run.
    TRunResult FResult;
};

} // namespace

// Each test gets a fresh temporary folder with the settings that init writes, starts the program
// as its own process and checks its log, output, files and system bus calls.
class TestUnattended final : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> FDir;
    // Started once in initTestCase and shared by all tests; Environment points the program's
    // system bus at it, and Calls shows what the program asked of it, such as
    // Manager.PowerOff(false).
    TPrivateSystemBus FBus;

    // Valid only after init has created FDir.
    QString Path(const QString &AName) const { return FDir->filePath(AName); }
    // Passed to the program through /ini: with a trailing slash by Args.
    QString ConfigDir() const { return Path(QStringLiteral("conf")); }
    // Where the program writes its run log; several tests check that it does not exist when
    // nothing may be written.
    QString LogName() const { return ConfigDir() + QStringLiteral("/akstarter.log"); }

    // A task file that copies a small folder into the test folder.
    QString Task(const QString &AName)
    {
        // Task("b") makes b-src holding file.txt, a task file b.buj that copies it into b-dest and
        // returns that file's name; a run of it leaves b-dest/b-src/file.txt.
        const QString source = Path(AName + QStringLiteral("-src"));
        QDir().mkpath(source);
        WriteAll(source + QStringLiteral("/file.txt"), "content");
        TTaskFile task;
        task.Destination = Path(AName + QStringLiteral("-dest"));
        task.Sources = {source};
        const QString name = Path(AName + QStringLiteral(".buj"));
        WriteTaskFile(name, task);
        return name;
    }

    // "Daily" of the account running the test, with a stored password and two tasks;
    // "Ask" of another account, which needs a password and asks for it, with one task;
    // "Own" of the account running the test, set to ask, which needs no password;
    // "Parallel" of the test's account, in parallel with a delay, its first task off;
    // "Empty" without tasks.
    void WriteConfig()
    {
        // A new settings object each time, so every test starts from the same five groups.
        TStarterConfig config;
        // AddGroup returns the new group's index; Groups holds pointers, hence the dereference.
        TTaskProperties &daily = *config.Groups[size_t(config.AddGroup(QStringLiteral("Daily")))];
        daily.User = GetUserLogonName();
        daily.Pwd = QStringLiteral("stored");
        daily.PwdPrompt = false;
        daily.Status = 0;
        // The second argument of AddTask is on or off: Parallel's first task is added with false
        // and the dry run shows no line for it.
        daily.AddTask(Task(QStringLiteral("a")), true);
        daily.AddTask(Task(QStringLiteral("b")), true);
        // No password is set and the account does not exist, so a start of this group always has
        // to ask or fail.
        TTaskProperties &ask = *config.Groups[size_t(config.AddGroup(QStringLiteral("Ask")))];
        ask.User = OtherAccount;
        ask.Status = 0;
        ask.AddTask(Task(QStringLiteral("c")), true);
        // Reuses Task("c"), which writes c-src and c.buj again; Ask's task is the same file.
        TTaskProperties &own = *config.Groups[size_t(config.AddGroup(QStringLiteral("Own")))];
        own.User = GetUserLogonName();
        own.PwdPrompt = true;
        own.Status = 0;
        own.AddTask(Task(QStringLiteral("c")), true);
        // Reuses the task files made above; dryRunStartsNothing expects b.buj with /delay:30
        // /xinst:2 and c.buj with /delay:60 /xinst:3, and nothing for a.buj, which is off.
        TTaskProperties &parallel = *config.Groups[size_t(config.AddGroup(QStringLiteral("Parallel")))];
        parallel.User = GetUserLogonName();
        parallel.Status = 0;
        parallel.ParProc = true;
        parallel.StartDelay = 30;
        parallel.AddTask(Path(QStringLiteral("a.buj")), false);
        parallel.AddTask(Path(QStringLiteral("b.buj")), true);
        parallel.AddTask(Path(QStringLiteral("c.buj")), true);
        // Neither account nor tasks: the dry run expects an empty user name and "No backup tasks
        // specified!".
        config.AddGroup(QStringLiteral("Empty"));
        // A failing QVERIFY returns from this helper only; init then goes on, but the test is
        // already marked failed.
        QVERIFY(config
                    .Save(ConfigDir() + QStringLiteral("/akstarter.ini"), QStringLiteral("AkStarter"),
                          QStringLiteral("1.0"))
                    .Ok);
    }

    // No display, the test's own folders and bus, the stand-in backup program on PATH and
    // the C locale, whose date formats the test knows.
    QProcessEnvironment Environment() const
    {
        // Starts from the test's own environment and removes what would reach the real desktop or
        // sessions.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // No notification reaches a real desktop, and no run looks like a service's.
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LANGUAGE", "LC_MESSAGES",
                                 "LANG", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "INVOCATION_ID"})
            env.remove(QString::fromLatin1(name));
        // LogLines builds the expected date texts with QLocale::c(), so the program must format in
        // the C locale too.
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
        // init creates home/.config, so the program finds its configuration folders under the test
        // folder.
        env.insert(QStringLiteral("HOME"), Path(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), Path(QStringLiteral("home/.config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), Path(QStringLiteral("home/.local/share")));
        // saysWhenTheBackupProgramIsMissing and unreadableStoredPasswordIsNeverUsed replace PATH
        // again after this.
        env.insert(QStringLiteral("PATH"),
                   QFileInfo(ArkivoProgram).absolutePath() + u':' + env.value(QStringLiteral("PATH")));
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), FBus.Address());
        return env;
    }
    // Args({"Daily"}) gives Daily /force /logmode:1 /ini:<test folder>/conf/ ; the groups and
    // options come first, the fixed ones after.
    QStringList Args(const QStringList &AGroupsAndOptions) const
    {
        return AGroupsAndOptions + QStringList{QStringLiteral("/force"), QStringLiteral("/logmode:1"),
                                               QStringLiteral("/ini:") + ConfigDir() + u'/'};
    }

    // A run without display and without controlling terminal.
    TRunResult RunHeadless(const QStringList &AArgs) { return Run(StarterProgram, AArgs, Environment()); }

    // A run without controlling terminal, on an offscreen display: the program loads its
    // window module to run.
    TRunResult RunWithDisplay(const QString &AProgram, const QStringList &AArgs)
    {
        // Environment removed the display variables; the offscreen platform gives the run a
        // display without a real screen.
        QProcessEnvironment env = Environment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Environment removed XDG_RUNTIME_DIR; the display run gets the test's home folder as
        // runtime folder.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), Path(QStringLiteral("home")));
        return Run(AProgram, AArgs, env);
    }

    // setsid in the child, after the fork and before the exec, puts the program in a new session
    // without a controlling terminal; with standard input on the null device, nothing can answer a
    // question.
    TRunResult Run(const QString &AProgram, const QStringList &AArgs, const QProcessEnvironment &AEnvironment)
    {
        QProcess process;
        process.setProcessEnvironment(AEnvironment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setStandardInputFile(QProcess::nullDevice());
        process.setChildProcessModifier([] { setsid(); });
        process.start(AProgram, AArgs);
        TRunResult result;
        // false after RunTimeoutMs: the program is killed with SIGKILL and waited for again so the
        // QProcess can be destroyed.
        result.Ended = process.waitForFinished(RunTimeoutMs);
        if (!result.Ended) {
            kill(pid_t(process.processId()), SIGKILL);
            process.waitForFinished();
        }
        // A crash exit, a kill included, gives -1.
        result.ExitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        // One readAll gets all output, both channels being merged above.
        result.Output = process.readAll();
        return result;
    }

    // The log's lines, checking that a date line holds a moment of the run.
    QStringList LogLines(const QDateTime &AFrom, const QDateTime &ATo) const
    {
        // The log must use CRLF line ends and end with an empty line; otherwise the whole text
        // comes back as a single line so that QCOMPARE shows it.
        QString text = QString::fromUtf8(ReadAll(LogName()));
        if (!text.endsWith(QStringLiteral("\r\n\r\n")))
            return {QStringLiteral("no empty line at the end: ") + text};
        // Removes the last line's CRLF and the empty line's, four characters in all.
        text.chop(4);
        QStringList lines = text.split(QStringLiteral("\r\n"));
        for (QString &line : lines) {
            // Only the Start and End lines carry a moment; all other lines are compared as they
            // are.
            for (const QString &prefix : {QStringLiteral("  ==> Start: "), QStringLiteral("  ==> End: ")}) {
                if (!line.startsWith(prefix))
                    continue;
                const QString when = line.mid(prefix.size());
                const QLocale c = QLocale::c();
                // Tries every whole second from one second before AFrom to one after ATo, so a run
                // lasting two seconds tries five moments; a match becomes the placeholder,
                // anything else is left for QCOMPARE to show.
                for (QDateTime moment = AFrom.addSecs(-1); moment <= ATo.addSecs(1);
                     moment = moment.addSecs(1))
                    if (when == c.toString(moment.date(), QLocale::ShortFormat) + u' ' +
                                    c.toString(moment.time(), QLocale::LongFormat))
                        line = prefix + QStringLiteral("<moment of the run>");
            }
        }
        // Lines come back without their CRLF.
        return lines;
    }

    // Built from the version information of StarterProgram, "?" for each part it cannot read, and
    // the bit width of this test process, which must match the program: "<InternalName> - 64-bit
    // (Version <Version>)".
    QString Header() const
    {
        const std::optional<TFileVersionInfo> info = ReadVersionInfo(StarterProgram);
        return (info ? info->InternalName : QStringLiteral("?")) +
               (IsProcess64() ? QStringLiteral(" - 64-bit") : QStringLiteral(" - 32-bit")) +
               QStringLiteral(" (Version ") + (info ? info->Version : QStringLiteral("?")) + u')';
    }
    // Daily's group line and one line per task, a.buj before b.buj, as WriteConfig added them.
    QStringList DailyLines() const
    {
        return {QStringLiteral("  ->  Backup group: Daily - User name: ") + GetUserLogonName(),
                QStringLiteral("      Backup task: ") + Path(QStringLiteral("a.buj")),
                QStringLiteral("      Backup task: ") + Path(QStringLiteral("b.buj"))};
    }
    // Leaves out the calls SessionLookup lists, the lookups made to find a session, so tests
    // compare only the actions asked for.
    QStringList Calls() const
    {
        QStringList calls = FBus.Calls();
        calls.removeIf(
            [](const QString &ACall) { return TPrivateSystemBus::SessionLookup().contains(ACall); });
        return calls;
    }

private slots:
    // A missing build of the program fails here once instead of in every test.
    void initTestCase()
    {
        QVERIFY(QFileInfo(StarterProgram).isExecutable());
        QVERIFY2(FBus.Start(), qPrintable(FBus.Error()));
    }
    void cleanupTestCase() { FBus.Stop(); }

    // Reassigning FDir deletes the previous test's folder; each test then sees only its own
    // settings, tasks and log.
    void init()
    {
        FDir = std::make_unique<QTemporaryDir>();
        QVERIFY(FDir->isValid());
        QVERIFY(QDir().mkpath(ConfigDir()));
        QVERIFY(QDir().mkpath(Path(QStringLiteral("home/.config"))));
        WriteConfig();
        // Checks that the shared bus is still running before clearing what it recorded for the
        // previous test.
        QVERIFY(FBus.IsCurrent());
        FBus.Reset();
    }

    // GNU's spellings of the options start the same run.
    void writesTheExactLogWithoutDisplayOrTerminal_data()
    {
        // The rows hold the placeholder, which the test replaces with the real settings folder.
        QTest::addColumn<QStringList>("args"); // <conf>: the test's settings folder

        QTest::newRow("slash options")
            << QStringList{"Daily", "/end:shutdown", "/force", "/logmode:1", "/ini:<conf>/"};
        QTest::newRow("GNU spellings")
            << QStringList{"--ini=<conf>/", "--end=shutdown", "--logmode=1", "Daily", "--force"};
    }

    void writesTheExactLogWithoutDisplayOrTerminal()
    {
        QFETCH(QStringList, args);
        // Turns "<conf>/" into the settings folder with a trailing slash in both spellings.
        args.replaceInStrings(QStringLiteral("<conf>"), ConfigDir());
        // The moments before and after the run bound the times LogLines accepts in the Start and
        // End lines.
        const QDateTime from = QDateTime::currentDateTime();
        const TRunResult run = RunHeadless(args);
        const QDateTime to = QDateTime::currentDateTime();
        // On failure the program's own output is printed.
        QVERIFY2(run.Ended && run.ExitCode == 0, run.Output.constData());
        // The log has the header, the start, Daily's three lines, the end and the end action line,
        // in that order.
        QCOMPARE(LogLines(from, to),
                 QStringList({Header(), QStringLiteral("  ==> Start: <moment of the run>")}) + DailyLines() +
                     QStringList({QStringLiteral("  ==> End: <moment of the run>"),
                                  QStringLiteral("  ==> The system will be shut down!")}));
        // The second task ran: its source folder was copied under its own name into b-dest.
        QVERIFY(QFileInfo::exists(Path(QStringLiteral("b-dest/b-src/file.txt"))));
        // "/end:shutdown" results in exactly one PowerOff call on the system bus.
        QCOMPARE(Calls(), QStringList(QStringLiteral("Manager.PowerOff(false)")));
    }

    // With a display the run goes through the window module and writes the same log.
    void runsThroughTheWindowModuleWithADisplay()
    {
        const QDateTime from = QDateTime::currentDateTime();
        // Args adds no end action, so the expected log stops at the End line.
        const TRunResult run = RunWithDisplay(StarterProgram, Args({QStringLiteral("Daily")}));
        const QDateTime to = QDateTime::currentDateTime();
        QVERIFY2(run.Ended && run.ExitCode == 0, run.Output.constData());
        QCOMPARE(LogLines(from, to),
                 QStringList({Header(), QStringLiteral("  ==> Start: <moment of the run>")}) + DailyLines() +
                     QStringList(QStringLiteral("  ==> End: <moment of the run>")));
    }

    // The module runs with root's rights: one that others could replace (its folder is
    // group-writable) is not loaded, and the message names the folder.
    void refusesAWindowModuleOthersCanChange()
    {
        // A normal account's run is not checked here; the refusal only applies to root's runs.
        if (geteuid() != 0)
            QSKIP("only root refuses the module");
        const QString folder = Path(QStringLiteral("open"));
        QVERIFY(QDir().mkpath(folder));
        // 0775 makes the folder writable by its group, the case the program must refuse.
        QVERIFY(chmod(QFile::encodeName(folder).constData(), 0775) == 0);
        const QString program = folder + QStringLiteral("/akstarter");
        // The window module is taken from beside the built program and copied beside the copy, so
        // the copy would load it from the open folder.
        const QString module =
            QFileInfo(StarterProgram).absolutePath() + QStringLiteral("/akstarter-window.so");
        QVERIFY(QFile::copy(StarterProgram, program));
        QVERIFY(QFile::copy(module, folder + QStringLiteral("/akstarter-window.so")));
        const TRunResult run = RunWithDisplay(program, Args({QStringLiteral("Daily")}));
        QVERIFY2(run.Ended, run.Output.constData());
        // Exit code 1, a message naming the folder, and neither log nor backup: the refusal comes
        // before the run starts.
        QCOMPARE(run.ExitCode, 1);
        QVERIFY2(run.Output.contains("cannot open its window") &&
                     run.Output.contains(QFile::encodeName(folder)),
                 run.Output.constData());
        QVERIFY(!QFileInfo::exists(LogName()));
        QVERIFY(!QFileInfo::exists(Path(QStringLiteral("a-dest"))));
    }

    // Without a terminal or display a needed password cannot be asked for: the group's
    // start fails with that reason, and the groups after it still run. The account the
    // run runs under needs none and is never asked for.
    void failsAGroupWhosePasswordNobodyCanGive()
    {
        const QDateTime from = QDateTime::currentDateTime();
        // Ask comes first, so the test shows that a group's failure does not stop the groups after
        // it.
        const TRunResult run = RunHeadless(
            Args({QStringLiteral("Ask"), QStringLiteral("Daily"), QStringLiteral("/end:restart")}));
        const QDateTime to = QDateTime::currentDateTime();
        QVERIFY2(run.Ended, run.Output.constData());
        // One failed group makes the exit code 1 even though Daily ran and the reboot was still
        // asked for.
        QCOMPARE(run.ExitCode, 1);
        const QString failure =
            QStringLiteral("  *** Error on starting Arkivo: Nobody can answer the question for the "
                           "password of user \"%1\".")
                .arg(OtherAccount);
        QCOMPARE(
            LogLines(from, to),
            QStringList({Header(), QStringLiteral("  ==> Start: <moment of the run>"),
                         QStringLiteral("  ->  Backup group: Ask - User name: ") + OtherAccount, failure}) +
                DailyLines() +
                QStringList({QStringLiteral("  ==> End: <moment of the run>"),
                             QStringLiteral("  ==> The system will be restarted!")}));
        // The failure also reaches the output, ended by a plain line feed rather than the log's
        // CRLF.
        QVERIFY(run.Output.contains(QByteArray(failure.toUtf8() + '\n')));
        QVERIFY(QFileInfo::exists(Path(QStringLiteral("a-dest"))));
        QCOMPARE(Calls(), QStringList(QStringLiteral("Manager.Reboot(false)")));
    }

    // "/prompt" with nobody to answer: no backup, no end action, but a failed run that
    // says so in its log, on standard error and in its exit status.
    void failsThePromptWithNobodyToAnswer()
    {
        const QDateTime from = QDateTime::currentDateTime();
        // "/prompt" asks for the end action before any backup, which no one can answer here.
        const TRunResult run = RunHeadless(
            Args({QStringLiteral("Daily"), QStringLiteral("/prompt"), QStringLiteral("/end:shutdown")}));
        const QDateTime to = QDateTime::currentDateTime();
        QVERIFY2(run.Ended, run.Output.constData());
        QCOMPARE(run.ExitCode, 1);
        const QString failure = QStringLiteral(
            "  *** Nobody can answer which action is to follow the backups: no backup was started.");
        // No group lines at all: the run gave up before its first group.
        QCOMPARE(LogLines(from, to),
                 QStringList({Header(), QStringLiteral("  ==> Start: <moment of the run>"), failure,
                              QStringLiteral("  ==> End: <moment of the run>")}));
        QVERIFY2(run.Output.contains(QByteArray(failure.toUtf8() + '\n')), run.Output.constData());
        QVERIFY(!QFileInfo::exists(Path(QStringLiteral("a-dest"))));
        // No end action either, so not even the power calls reach the bus.
        QCOMPARE(Calls(), QStringList());
    }

    // The run log goes to standard error line by line; when that is the journal's stream,
    // each line carries its priority, so "journalctl -p err" finds the failed runs.
    void writesTheRunLogToStandardError_data()
    {
        // The journal row hands over the identity of the file standard error really goes to.
        QTest::addColumn<bool>("journal");
        QTest::newRow("a terminal or a file: the lines as they are") << false;
        QTest::newRow("the journal: with their priorities") << true;
    }
    void writesTheRunLogToStandardError()
    {
        QFETCH(bool, journal);
        // An empty file for standard error, created first so that stat can give its device and
        // inode numbers.
        const QString errors = Path(QStringLiteral("stderr"));
        QVERIFY(WriteAll(errors, {}));
        // Zero-initialised before stat fills it.
        struct stat st
        {
        };
        QVERIFY(stat(QFile::encodeName(errors).constData(), &st) == 0);
        // With device 2049 and inode 100 the journal row sets JOURNAL_STREAM to "2049:100", the
        // other row to "2049:101", which names no stream the program writes to.
        QProcessEnvironment env = Environment();
        // The journal's stream as systemd hands it over; another file's identity is not it.
        env.insert(QStringLiteral("JOURNAL_STREAM"),
                   QStringLiteral("%1:%2").arg(st.st_dev).arg(journal ? st.st_ino : st.st_ino + 1));
        QProcess process;
        process.setProcessEnvironment(env);
        process.setStandardInputFile(QProcess::nullDevice());
        // Only standard error goes to the file; standard output is not part of this check.
        process.setStandardErrorFile(errors, QIODevice::Append);
        process.setChildProcessModifier([] { setsid(); });
        // Nope is unknown and Daily is a real group: one error line among the normal lines, and
        // exit code 1.
        process.start(StarterProgram, Args({QStringLiteral("Nope"), QStringLiteral("Daily")}));
        QVERIFY(process.waitForFinished(RunTimeoutMs));
        QCOMPARE(process.exitCode(), 1);
        // Lines split on line feeds; empty pieces are dropped.
        const QStringList lines = QString::fromUtf8(ReadAll(errors)).split(u'\n', Qt::SkipEmptyParts);
        // The journal's priority prefixes: <6> for information, <3> for errors.
        const QString info = journal ? QStringLiteral("<6>") : QString();
        const QString error = journal ? QStringLiteral("<3>") : QString();
        // Seven lines: header, start, the unknown group's error, Daily's three lines and the end.
        QCOMPARE(lines.size(), 7);
        QCOMPARE(lines[0], info + Header());
        QVERIFY2(lines[1].startsWith(info + QStringLiteral("  ==> Start: ")), qPrintable(lines[1]));
        QCOMPARE(lines[2], error + QStringLiteral("  *** Unknown group: Nope"));
        QCOMPARE(lines.mid(3, 3),
                 QStringList({info + DailyLines()[0], info + DailyLines()[1], info + DailyLines()[2]}));
        QVERIFY2(lines[6].startsWith(info + QStringLiteral("  ==> End: ")), qPrintable(lines[6]));
    }

    // A run from a timer belongs to no session: the screen it locks and the session it
    // ends are the account's graphical one, and the log says which. A refused end action
    // is an error of the run.
    void findsTheSessionFromOutsideAnySession_data()
    {
        // option is the end action or lock option; refused names the bus method to refuse, or is
        // empty.
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("refused");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("exitCode");
        // The session the private bus hands out for the account; every expected line names it.
        const QString session = QStringLiteral("session c7 (the account's graphical session)");
        // A granted lock: one call and one line, exit code 0.
        QTest::newRow("lock screen") << QStringLiteral("/lockscreen") << QString()
                                     << QStringList(QStringLiteral("Session.Lock()"))
                                     << QStringList(QStringLiteral("  ==> Locked the screen of ") + session +
                                                    u'.')
                                     << 0;
        // A refused lock is an error of the run: exit code 1 and a line with the bus error's text
        // and name.
        QTest::newRow("lock screen refused")
            << QStringLiteral("/lockscreen") << QStringLiteral("Lock")
            << QStringList(QStringLiteral("Session.Lock()"))
            << QStringList(QStringLiteral("  *** The screen could not be locked: Permission denied "
                                          "(org.freedesktop.DBus.Error.AccessDenied)"))
            << 1;
        // Logging off terminates the session found for the account and names it in the log.
        QTest::newRow("log off") << QStringLiteral("/end:logoff") << QString()
                                 << QStringList(QStringLiteral("Session.Terminate()"))
                                 << QStringList(QStringLiteral("  ==> Logging off ") + session + u'.') << 0;
        // A refused log-off gives a two-line error: the message, then the bus error below it.
        QTest::newRow("log off refused")
            << QStringLiteral("/end:logoff") << QStringLiteral("Terminate")
            << QStringList(QStringLiteral("Session.Terminate()"))
            << QStringList(
                   {QStringLiteral("  *** Error on shutting down or logging off!"),
                    QStringLiteral("      Permission denied (org.freedesktop.DBus.Error.AccessDenied)")})
            << 1;
        // Power off goes to the manager, not the session, and fails in the same two-line way.
        QTest::newRow("power off refused")
            << QStringLiteral("/end:poweroff") << QStringLiteral("PowerOff")
            << QStringList(QStringLiteral("Manager.PowerOff(false)"))
            << QStringList(
                   {QStringLiteral("  *** Error on shutting down or logging off!"),
                    QStringLiteral("      Permission denied (org.freedesktop.DBus.Error.AccessDenied)")})
            << 1;
    }
    void findsTheSessionFromOutsideAnySession()
    {
        QFETCH(QString, option);
        QFETCH(QString, refused);
        QFETCH(QStringList, calls);
        QFETCH(QStringList, lines);
        QFETCH(int, exitCode);
        // The program's own process belongs to no session, as for a run started by a timer, so it
        // has to look up the account's graphical session.
        FBus.Refuse(QStringLiteral("GetSessionByPID"),
                    QStringLiteral("org.freedesktop.login1.NoSessionForPID"),
                    QStringLiteral("PID does not belong to any known session"));
        // Refuse with only the method name gives the error text the rows expect, an AccessDenied.
        if (!refused.isEmpty())
            FBus.Refuse(refused);
        const QDateTime from = QDateTime::currentDateTime();
        // A headless run of Daily with the option of this row.
        const TRunResult run = RunHeadless(Args({QStringLiteral("Daily"), option}));
        const QDateTime to = QDateTime::currentDateTime();
        QVERIFY2(run.Ended, run.Output.constData());
        QCOMPARE(run.ExitCode, exitCode);
        QCOMPARE(Calls(), calls);
        const QStringList log = LogLines(from, to);
        const bool lock = option == u"/lockscreen";
        for (const QString &line : lines) {
            QVERIFY2(run.Output.contains(QByteArray(line.toUtf8() + '\n')), run.Output.constData());
            // The lock comes before the groups; an end action after the log, in a block of
            // its own.
            QCOMPARE(log.indexOf(line),
                     lock ? 2 + lines.indexOf(line) : log.size() - lines.size() + lines.indexOf(line));
        }
        // The separating empty line exists only before an end action's block.
        if (!lock)
            QCOMPARE(log[log.size() - lines.size() - 1], QString());
    }

    // Started by a normal account, groups of another account fail at once and name root,
    // whether they are set to "No password" or ask for one: nothing is asked (without a
    // terminal a question would read "Canceled by user" and stop the run).
    void aNormalAccountIsToldThatOtherAccountsNeedRoot()
    {
        // Creating accounts and starting the program as one of them needs root.
        if (!IsRoot())
            QSKIP("Test accounts need root");
        TTestUser user(QStringLiteral("Normal-Pass 3"));
        if (!user.Created())
            QSKIP(qPrintable(user.Error()));
        // Loads the settings init wrote, adds one group and saves again, so Ask is still there.
        TStarterConfig config;
        QVERIFY(config.Load(ConfigDir() + QStringLiteral("/akstarter.ini"), QString()).Ok);
        TTaskProperties &service = *config.Groups[size_t(config.AddGroup(QStringLiteral("Service")))];
        service.User = OtherAccount;
        // Service needs no password, and still needs root to start under another account.
        service.NoPassword = true;
        service.Status = 0;
        service.AddTask(Path(QStringLiteral("c.buj")), true);
        QVERIFY(config
                    .Save(ConfigDir() + QStringLiteral("/akstarter.ini"), QStringLiteral("AkStarter"),
                          QStringLiteral("1.0"))
                    .Ok);
        // The account reads the tasks' folder and owns its settings and home.
        QCOMPARE(::chmod(QFile::encodeName(FDir->path()).constData(), 0755), 0);
        // The normal account must write the settings folder, the settings file and its home
        // folders, which were created by root.
        for (const QString &own :
             QStringList{ConfigDir(), ConfigDir() + QStringLiteral("/akstarter.ini"),
                         Path(QStringLiteral("home")), Path(QStringLiteral("home/.config"))})
            QCOMPARE(::chown(QFile::encodeName(own).constData(), user.Uid(), user.Gid()), 0);

        const QDateTime from = QDateTime::currentDateTime();
        // setpriv changes real and effective user and group and the supplementary groups, then
        // runs the program, so the program runs as a normal account without a terminal.
        const TRunResult run =
            Run(QStringLiteral("/usr/bin/setpriv"),
                QStringList{QStringLiteral("--reuid=%1").arg(user.Uid()),
                            QStringLiteral("--regid=%1").arg(user.Gid()), QStringLiteral("--init-groups"),
                            QStringLiteral("--"), StarterProgram} +
                    Args({QStringLiteral("Service"), QStringLiteral("Ask")}),
                Environment());
        const QDateTime to = QDateTime::currentDateTime();
        QVERIFY2(run.Ended, run.Output.constData());
        QCOMPARE(run.ExitCode, 1);
        // Expected texts for the two kinds of refusal; both groups name root and nothing is asked.
        const QString noPassword = QStringLiteral("Only root can start group \"Service\" without a password");
        const QString needsRoot = QStringLiteral("Only root can start group \"Ask\" under user account \"") +
                                  OtherAccount + QStringLiteral("\": start AkStarter as administrator");
        // Each group line is followed at once by its refusal, with no task line, and the run still
        // reaches its End line.
        QCOMPARE(LogLines(from, to),
                 QStringList({Header(), QStringLiteral("  ==> Start: <moment of the run>"),
                              QStringLiteral("  ->  Backup group: Service - User name: ") + OtherAccount,
                              QStringLiteral("  *** ") + noPassword,
                              QStringLiteral("  ->  Backup group: Ask - User name: ") + OtherAccount,
                              QStringLiteral("  *** ") + needsRoot,
                              QStringLiteral("  ==> End: <moment of the run>")}));
    }

    // Own asks for a password by its settings, yet the headless run completes with exit code 0: an
    // own-account group is never asked.
    void ownAccountIsNeverAskedForAPassword()
    {
        const QDateTime from = QDateTime::currentDateTime();
        const TRunResult run = RunHeadless(Args({QStringLiteral("Own")}));
        const QDateTime to = QDateTime::currentDateTime();
        QVERIFY2(run.Ended, run.Output.constData());
        QCOMPARE(run.ExitCode, 0);
        QCOMPARE(LogLines(from, to),
                 QStringList({Header(), QStringLiteral("  ==> Start: <moment of the run>"),
                              QStringLiteral("  ->  Backup group: Own - User name: ") + GetUserLogonName(),
                              QStringLiteral("      Backup task: ") + Path(QStringLiteral("c.buj")),
                              QStringLiteral("  ==> End: <moment of the run>")}));
    }

    // A dry run says what a run would start, write, mail and do, and does none of it.
    void dryRunStartsNothing_data()
    {
        // groups are the groups named on the command line; exitCode is what the dry run must exit
        // with.
        QTest::addColumn<QStringList>("groups");
        QTest::addColumn<int>("exitCode");
        // Unknown and empty groups are errors in a dry run too, hence exit code 1.
        QTest::newRow("groups of all kinds: unknown and empty ones fail")
            << QStringList{QStringLiteral("Daily"), QStringLiteral("Parallel"), QStringLiteral("Nope"),
                           QStringLiteral("Empty")}
            << 1;
        // One known group only: exit code 0.
        QTest::newRow("one group") << QStringList{QStringLiteral("Daily")} << 0;
    }
    void dryRunStartsNothing()
    {
        QFETCH(QStringList, groups);
        QFETCH(int, exitCode);
        // "/dryrun" with an end action, so the test shows the action is named but not done.
        const TRunResult run = RunHeadless(
            Args(groups + QStringList{QStringLiteral("/dryrun"), QStringLiteral("/end:shutdown")}));
        QVERIFY2(run.Ended, run.Output.constData());
        QCOMPARE(run.ExitCode, exitCode);
        // The command line a dry run prints for each start: the backup program's path, fixed
        // options and a trailing space before the task files.
        const QString base = ArkivoProgram + QStringLiteral(" /startapp:akstarter /prompt:quiet /ini:") +
                             ConfigDir() + QStringLiteral("/ /nosound /force /noaction ");
        const QString user = GetUserLogonName();
        // Daily is one start with both task files.
        const QStringList daily{QStringLiteral("  ->  Backup group: Daily - User name: ") + user,
                                QStringLiteral("      ") + base + Path(QStringLiteral("a.buj")) + u' ' +
                                    Path(QStringLiteral("b.buj"))};
        QStringList expected{QStringLiteral("  ==> Dry run: nothing is started, written, mailed or done.")};
        expected += daily;
        // Only the first row adds the Parallel, Nope and Empty lines.
        if (groups.size() > 1)
            expected +=
                QStringList{QStringLiteral("  ->  Backup group: Parallel - User name: ") + user,
                            QStringLiteral("      ") + base.chopped(1) +
                                QStringLiteral(" /delay:30 /xinst:2 ") + Path(QStringLiteral("b.buj")),
                            QStringLiteral("      ") + base.chopped(1) +
                                QStringLiteral(" /delay:60 /xinst:3 ") + Path(QStringLiteral("c.buj")),
                            QStringLiteral("  *** Unknown group: Nope"),
                            QStringLiteral("  ->  Backup group: Empty - User name: "),
                            QStringLiteral("  *** No backup tasks specified!")};
        // The closing block names the log file, the error report and the end action, none of which
        // is carried out.
        expected += QStringList{QStringLiteral("  ==> Log file: ") + LogName(),
                                QStringLiteral("  ==> Error report: none"),
                                QStringLiteral("  ==> End action: The system will be shut down!")};
        // A dry run writes only to its output; lines are split on line feeds and compared whole.
        QCOMPARE(QString::fromUtf8(run.Output).split(u'\n', Qt::SkipEmptyParts), expected);
        // No log, no copied folders and no bus call of any kind, lookups included.
        QVERIFY(!QFileInfo::exists(LogName()));
        QVERIFY(!QFileInfo::exists(Path(QStringLiteral("a-dest"))));
        QVERIFY(!QFileInfo::exists(Path(QStringLiteral("b-dest"))));
        QCOMPARE(FBus.Calls(), QStringList());
    }

    // After every run the groups' outcome goes to a file in the Prometheus text format, read
    // back here by the Prometheus project's own parser: the run's groups are replaced,
    // every other group's lines are kept, label values keep their quotes, backslashes and
    // line feeds. The file is replaced whole, never left half-written.
    void writesMetricsForMonitoring_data()
    {
        // The metrics file is named either by the option or by the settings, relative to the
        // settings folder.
        QTest::addColumn<bool>("fromSettings");
        QTest::newRow("/metrics:PATH") << false;
        QTest::newRow("[Config] MetricsFile, relative to the settings") << true;
    }
    void writesMetricsForMonitoring()
    {
        QFETCH(bool, fromSettings);
        // Both rows write to the same file name, so both check the same things.
        const QString metrics = ConfigDir() + QStringLiteral("/akstarter.prom");
        // The Prometheus text format escapes quote, backslash and line feed in label values; the
        // file holds Old \"one\"\\x\nz, which the parser reads as a label with a real quote,
        // backslash and line feed. Both Daily lines must be replaced.
        const QByteArray kept = "akstarter_last_run_success{group=\"Old \\\"one\\\"\\\\x\\nz\"} 1\n"
                                "akstarter_last_run_success{group=\"Daily\"} 0\n"
                                "akstarter_last_run_errors{group=\"Daily\"} 7\n";
        QVERIFY(WriteAll(metrics, kept));
        // An unknown group whose name holds quotes, so label escaping is checked on output too.
        QStringList args{QStringLiteral("Daily"), QStringLiteral("Nope \"2\"")};
        if (fromSettings) {
            TStarterConfig config;
            const QString ini = ConfigDir() + QStringLiteral("/akstarter.ini");
            QVERIFY(config.Load(ini, QString()).Ok);
            // A relative name, resolved against the folder of the settings file.
            config.MetricsFile = QStringLiteral("akstarter.prom");
            QVERIFY(config.Save(ini, QStringLiteral("AkStarter"), QStringLiteral("1.0")).Ok);
        } else {
            args << QStringLiteral("/metrics:") + metrics;
        }
        // Whole seconds bracketing the run, for the timestamps and duration below.
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        const TRunResult run = RunHeadless(Args(args));
        const qint64 after = QDateTime::currentSecsSinceEpoch();
        QVERIFY2(run.Ended, run.Output.constData());
        // The unknown group makes exit code 1.
        QCOMPARE(run.ExitCode, 1);

        // Needs python3 with the prometheus_client package; the script asserts every family is a
        // gauge and prints a JSON map from "name|group" to the sample's value.
        QProcess parser;
        parser.start(
            QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"),
             QStringLiteral("import json, sys\n"
                            "from prometheus_client.parser import text_string_to_metric_families\n"
                            "samples = {}\n"
                            "for family in text_string_to_metric_families(open(sys.argv[1]).read()):\n"
                            "    assert family.type == 'gauge', family.type\n"
                            "    for s in family.samples:\n"
                            "        samples[s.name + '|' + s.labels['group']] = s.value\n"
                            "print(json.dumps(samples))\n"),
             metrics});
        // Up to 30 s for the parser.
        QVERIFY(parser.waitForFinished(30000));
        // A parse error or failed assert shows as a non-zero exit with its message on standard
        // error.
        QVERIFY2(parser.exitCode() == 0, parser.readAllStandardError().constData());
        const QVariantMap samples =
            QJsonDocument::fromJson(parser.readAllStandardOutput()).toVariant().toMap();
        // An absent sample gives the string "missing", so a comparison with a number fails and
        // shows it.
        const auto value = [&samples](const char *AName, const QString &AGroup) {
            return samples.value(QStringLiteral("akstarter_last_run_") + QLatin1String(AName) + u'|' + AGroup,
                                 QStringLiteral("missing"));
        };
        const QString nope = QStringLiteral("Nope \"2\"");
        // Daily's kept lines said success 0 and errors 7; this run replaced them with 1 and 0.
        QCOMPARE(value("success", QStringLiteral("Daily")), QVariant(1.0));
        QCOMPARE(value("errors", QStringLiteral("Daily")), QVariant(0.0));
        QCOMPARE(value("success", nope), QVariant(0.0));
        QCOMPARE(value("errors", nope), QVariant(1.0));
        // An unknown group only adds its error line: no longer than the whole run (whole seconds).
        const double nopeDuration = value("duration_seconds", nope).toDouble();
        // before and after are whole seconds, so a run inside one second may still report up to
        // one second: before 100 and after 100 allow up to 1.
        QVERIFY2(nopeDuration >= 0 && nopeDuration <= double(after - before + 1),
                 qPrintable(QString::number(nopeDuration)));
        // Each of the run's groups is stamped with a second inside the run.
        for (const QString &group : {QStringLiteral("Daily"), nope}) {
            const double when = value("timestamp_seconds", group).toDouble();
            QVERIFY2(when >= before && when <= after, qPrintable(group));
            QVERIFY(value("duration_seconds", group).toDouble() >= 0);
        }
        // The kept group survives with its escaped name read back exactly.
        QCOMPARE(value("success", QStringLiteral("Old \"one\"\\x\nz")), QVariant(1.0));
        // Nine samples: four for Daily (success, errors, duration, timestamp), four for the
        // unknown group, and the kept group's one line.
        QCOMPARE(samples.size(), 9);
        QFileInfo file(metrics);
        // Masks Qt's user, group and other permission bits; 0x0644 is read and write for the owner
        // and read for the rest.
        QCOMPARE(int(file.permissions() & 0x0777), 0x0644);
        // The only file with "prom" in its name, hidden ones included: no temporary file is left
        // beside it.
        QCOMPARE(QDir(ConfigDir()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral("prom")),
                 QStringList(QStringLiteral("akstarter.prom")));
    }

    // A run from a launcher ends with one notification on the desktop: its groups, how it
    // ended and its log. A timer's run (a service) leaves that to the journal; without a
    // session bus there is nothing to tell, and nothing fails.
    void notifiesTheDesktopAtTheEnd_data()
    {
        // how selects launcher, service or no session bus; shown is the expected list of
        // notifications.
        QTest::addColumn<QString>("how");
        QTest::addColumn<QStringList>("shown");
        // One notification naming the groups, the outcome with its error count and the log file,
        // whose path fills %1.
        QTest::newRow("from a launcher")
            << QStringLiteral("launcher")
            << QStringList(QStringLiteral("AkStarter|Daily, Nope|finished with 1 error\nLog file: %1"));
        // INVOCATION_ID set marks a service manager's run, which sends nothing.
        QTest::newRow("as a service of a service manager") << QStringLiteral("service") << QStringList();
        QTest::newRow("without a session bus") << QStringLiteral("no bus") << QStringList();
    }
    void notifiesTheDesktopAtTheEnd()
    {
        QFETCH(QString, how);
        QFETCH(QStringList, shown);
        // A private session bus with a notification service, started in every row so the rows
        // differ only in the environment.
        TPrivateSessionBus session;
        QVERIFY2(session.Start(), qPrintable(session.Error()));
        QVERIFY2(session.StartNotifications(), qPrintable(session.Error()));
        QProcessEnvironment env = Environment();
        // The no-bus row keeps DBUS_SESSION_BUS_ADDRESS removed, as Environment left it.
        if (how != u"no bus")
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), session.Address());
        // Only the presence of the variable matters here, not its value.
        if (how == u"service")
            env.insert(QStringLiteral("INVOCATION_ID"), QStringLiteral("0123456789abcdef0123456789abcdef"));
        const TRunResult run =
            Run(StarterProgram, Args({QStringLiteral("Daily"), QStringLiteral("Nope")}), env);
        QVERIFY2(run.Ended, run.Output.constData());
        QCOMPARE(run.ExitCode, 1);
        // The backup itself ran in every row, whatever happened to the notification.
        QVERIFY(QFileInfo::exists(Path(QStringLiteral("b-dest/b-src/file.txt"))));
        // The program has waited for the server's answer before it ended.
        QCOMPARE(session.Notifications(), shown.replaceInStrings(QStringLiteral("%1"), LogName()));
    }

    // A stored password that cannot be read (altered here) is no stored password: never a
    // logon with whatever it decrypts to. It is asked for where someone can answer, and
    // the start fails with that reason where nobody can.
    void unreadableStoredPasswordIsNeverUsed_data()
    {
        // With the terminal the password is asked and typed; without it no one can answer.
        QTest::addColumn<bool>("terminal");
        QTest::newRow("asked on the terminal, then runs") << true;
        QTest::newRow("nobody to ask: the start fails") << false;
    }
    void unreadableStoredPasswordIsNeverUsed()
    {
        QFETCH(bool, terminal);
        // Only root can start a group under another account.
        if (geteuid() != 0)
            QSKIP("starting for another account needs root");
        // A real account whose password the test knows.
        const TTestUser user(QStringLiteral("Home-Pass 5"));
        if (!user.Created())
            QSKIP(qPrintable(user.Error()));
        // The account runs the backup program and reads the task; root trusts the programs.
        QTemporaryDir programs;
        // The account must be able to enter both folders: the programs' one to run them, the test
        // folder to read the task.
        QVERIFY(chmod(QFile::encodeName(programs.path()).constData(), 0755) == 0);
        QVERIFY(chmod(QFile::encodeName(FDir->path()).constData(), 0755) == 0);
        const QString bin = programs.filePath(QStringLiteral("bin"));
        // CopyProgram returns the copy's path, or an empty string when copying failed.
        const QString starter = CopyProgram(StarterProgram, bin);
        QVERIFY(!starter.isEmpty());
        QVERIFY(!CopyProgram(QStringLiteral(AK_LAUNCH_HELPER_PATH), bin).isEmpty());
        QVERIFY(!CopyProgram(ArkivoProgram, bin).isEmpty());
        // The task copies into the account's home, so an existing destination shows that the
        // backup ran.
        const QString source = Path(QStringLiteral("home-src"));
        QVERIFY(QDir().mkpath(source));
        QVERIFY(WriteAll(source + QStringLiteral("/file.txt"), "content"));
        TTaskFile task;
        task.Destination = user.Home() + QStringLiteral("/dest");
        task.Sources = {source};
        const QString taskName = Path(QStringLiteral("home.buj"));
        QVERIFY(WriteTaskFile(taskName, task));

        TStarterConfig config;
        TTaskProperties &home = *config.Groups[size_t(config.AddGroup(QStringLiteral("Home")))];
        home.User = user.Name();
        home.PwdPrompt = false;
        home.Status = 0;
        // Encrypts the right password, then switches the character at index 10 between 'a' and
        // 'b', so the stored form no longer reads back.
        QString stored = StorePassword(user.Password());
        stored[10] = stored[10] == u'a' ? u'b' : u'a';
        home.Pwd = TGroupPassword::FromStored(stored);
        home.AddTask(taskName, true);
        QVERIFY(config
                    .Save(ConfigDir() + QStringLiteral("/akstarter.ini"), QStringLiteral("AkStarter"),
                          QStringLiteral("1.0"))
                    .Ok);

        QProcessEnvironment env = Environment();
        // Only the copied programs and the system folders are on PATH.
        env.insert(QStringLiteral("PATH"), bin + QStringLiteral(":/usr/bin:/bin"));
        const QString unreadable = QStringLiteral("The stored password of group \"Home\" cannot be read.");
        const QDateTime from = QDateTime::currentDateTime();
        TRunResult result;
        // The password prompt is answered with the account's real password and Enter.
        if (terminal) {
            TTerminalRun run(Args({QStringLiteral("Home")}), env, false, starter);
            QVERIFY(run.Started());
            QVERIFY(run.WaitFor("Password: "));
            run.Type(user.Password().toUtf8() + '\r');
            result = run.Finish();
        } else {
            // Headless: no controlling terminal and standard input on the null device.
            result = Run(starter, Args({QStringLiteral("Home")}), env);
        }
        const QDateTime to = QDateTime::currentDateTime();
        QVERIFY2(result.Ended, result.Output.constData());
        // Both rows share the header, the start and the group line.
        const QStringList head{Header(), QStringLiteral("  ==> Start: <moment of the run>"),
                               QStringLiteral("  ->  Backup group: Home - User name: ") + user.Name()};
        const QString end = QStringLiteral("  ==> End: <moment of the run>");
        // The unreadable password is only information when it can be asked: "==>" and not "***",
        // exit code 0, and the backup done.
        if (terminal) {
            QCOMPARE(result.ExitCode, 0);
            QCOMPARE(LogLines(from, to),
                     head + QStringList({QStringLiteral("  ==> ") + unreadable,
                                         QStringLiteral("      Backup task: ") + taskName, end}));
            QVERIFY(QFileInfo::exists(task.Destination));
        } else {
            QCOMPARE(result.ExitCode, 1);
            QCOMPARE(LogLines(from, to),
                     head +
                         QStringList({QStringLiteral("  *** Error on starting Arkivo: ") + unreadable, end}));
            QVERIFY(!QFileInfo::exists(task.Destination));
        }
    }

    // In a background process group of its terminal the program has nobody to ask: it
    // neither stops at the question nor leaves the terminal changed, and says why the
    // group failed.
    void backgroundRunOnATerminalDoesNotStop()
    {
        const QDateTime from = QDateTime::currentDateTime();
        // A background run of Ask, whose password would need the terminal.
        TTerminalRun run(Args({QStringLiteral("Ask")}), Environment(), true);
        QVERIFY(run.Started());
        // Exit code 1, not StoppedExitCode: the program never stopped at the question.
        const TRunResult &result = run.Finish();
        const QDateTime to = QDateTime::currentDateTime();
        QVERIFY2(result.Ended, result.Output.constData());
        QCOMPARE(result.ExitCode, 1);
        // ECHO still set: the program did not switch echo off on a terminal it could not ask from.
        QVERIFY(result.TerminalFlags & ECHO);
        QCOMPARE(
            LogLines(from, to).value(3),
            QStringLiteral("  *** Error on starting Arkivo: Nobody can answer the question for the password "
                           "of user \"%1\".")
                .arg(OtherAccount));
    }

    void saysWhenTheBackupProgramIsMissing()
    {
        // No folder on PATH holds the backup program.
        QProcessEnvironment env = Environment();
        env.insert(QStringLiteral("PATH"), QStringLiteral("/nonexistent"));
        QProcess process;
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setChildProcessModifier([] { setsid(); });
        // The run starts in the test folder, which holds no backup program either.
        process.setWorkingDirectory(FDir->path());
        process.start(StarterProgram, Args({QStringLiteral("Daily")}));
        QVERIFY(process.waitForFinished(RunTimeoutMs));
        QCOMPARE(process.exitCode(), 1);
        // Exactly one line naming the missing program, and nothing else on either stream.
        QCOMPARE(process.readAll(), QByteArray("akstarter: \"arkivo\" not found on this system!\n"));
        QVERIFY(!QFileInfo::exists(LogName()));
    }

    void answersOnTheTerminal_data()
    {
        // The first three rows answer Ask's password, the last two the end action menu of /prompt.
        QTest::addColumn<QString>("kind");
        QTest::newRow("password typed") << QStringLiteral("password");
        QTest::newRow("password cancelled with Ctrl+C") << QStringLiteral("ctrl-c");
        QTest::newRow("ended by SIGTERM at the password") << QStringLiteral("sigterm");
        QTest::newRow("end action chosen") << QStringLiteral("end action");
        QTest::newRow("end action cancelled") << QStringLiteral("end cancelled");
    }
    void answersOnTheTerminal()
    {
        QFETCH(QString, kind);
        // Kinds starting with "end" run Daily with /prompt; the others run Ask with /end:logoff.
        const bool prompt = kind.startsWith(u"end");
        const QDateTime from = QDateTime::currentDateTime();
        TTerminalRun run(Args({prompt ? QStringLiteral("Daily") : QStringLiteral("Ask"),
                               prompt ? QStringLiteral("/prompt") : QStringLiteral("/end:logoff")}),
                         Environment());
        QVERIFY(run.Started());
        const QByteArray password = "Typed Secret";
        if (prompt) {
            // WaitFor searches everything read so far, so the menu's last lines are found even
            // when they came before the prompt.
            QVERIFY(run.WaitFor("Your choice: "));
            QVERIFY(run.WaitFor("   6  Backup + Shutdown\r\n   0  Cancel\r\n"));
            if (kind == u"end action") {
                // Chooses backup and shutdown, then answers the follow-up question with Enter
                // alone, taking the shown default of No.
                run.Type("6\r");
                QVERIFY(run.WaitFor("Terminate all running programs before starting backups (y/N) "));
                run.Type("\r");
            } else {
                // 0 cancels before any backup.
                run.Type("0\r");
            }
        } else {
            QVERIFY(run.WaitFor("Password: "));
            // The password is read with echo off.
            QVERIFY(!(run.TerminalFlags() & ECHO));
            // Enter with the password, Ctrl+C as the terminal's interrupt character, or SIGTERM
            // sent straight to the program's process.
            if (kind == u"password")
                run.Type(password + '\r');
            else if (kind == u"ctrl-c")
                run.Type("\x03");
            else
                kill(run.Pid(), SIGTERM);
        }
        // Finish also reads the flags the program left on the terminal.
        const TRunResult &result = run.Finish();
        const QDateTime to = QDateTime::currentDateTime();
        QVERIFY2(result.Ended, result.Output.constData());
        // The typed password is neither echoed nor written anywhere in the output.
        QVERIFY(!result.Output.contains(password));
        // However the question ended, the terminal echoes again.
        QVERIFY(result.TerminalFlags & ECHO);
        // Canonical line input is restored too, in every row.
        QVERIFY(result.TerminalFlags & ICANON);

        // Expected parts shared by the rows; Ask's task line appears only once the password was
        // given.
        const QStringList head{Header(), QStringLiteral("  ==> Start: <moment of the run>")};
        const QStringList askGroup{QStringLiteral("  ->  Backup group: Ask - User name: ") + OtherAccount,
                                   QStringLiteral("      Backup task: ") + Path(QStringLiteral("c.buj"))};
        const QString end = QStringLiteral("  ==> End: <moment of the run>");
        // The log-off follows the log, in a block of its own that names the session.
        const QStringList loggedOff{
            QString(), QStringLiteral("  ==> Logging off session c7 (the account's graphical session).")};
        // The typed password reached the start, which failed for the non-existent account; the
        // log-off still follows.
        if (kind == u"password") {
            // The typed password reached the start, which refused the unknown account.
            QCOMPARE(result.ExitCode, 1);
            // The reason depends on whether the test runs as root.
            const QString refusal = IsRoot() ? QStringLiteral("Authentication failure")
                                             : QStringLiteral("Operation not permitted");
            QCOMPARE(LogLines(from, to),
                     head + askGroup +
                         QStringList({QStringLiteral("  *** Error on starting Arkivo: ") + refusal, end,
                                      QStringLiteral("  ==> The user will be logged off!")}) +
                         loggedOff);
            // Calls leaves out the session lookups: only the terminate call remains.
            QCOMPARE(Calls(), QStringList(QStringLiteral("Session.Terminate()")));
        } else if (kind == u"ctrl-c") {
            // Ctrl+C cancels the question only: no task line, "Canceled by user", and the run
            // still ends with its end action.
            QCOMPARE(result.ExitCode, 1);
            QCOMPARE(LogLines(from, to),
                     head + askGroup.mid(0, 1) +
                         QStringList({QStringLiteral("  *** Canceled by user"), end,
                                      QStringLiteral("  ==> The user will be logged off!")}) +
                         loggedOff);
        } else if (kind == u"sigterm") {
            // SIGTERM ends the program by that signal: no log written and no call made.
            QCOMPARE(result.Signal, SIGTERM);
            QVERIFY(!QFileInfo::exists(LogName()));
            QCOMPARE(Calls(), QStringList());
        } else if (kind == u"end action") {
            // The chosen action followed the backups.
            QCOMPARE(result.ExitCode, 0);
            QCOMPARE(LogLines(from, to),
                     head + DailyLines() +
                         QStringList({end, QStringLiteral("  ==> The system will be shut down!")}));
            QCOMPARE(Calls(), QStringList(QStringLiteral("Manager.PowerOff(false)")));
        } else {
            // Cancelling is no error: exit code 0, and neither log nor calls.
            QCOMPARE(result.ExitCode, 0);
            QVERIFY(!QFileInfo::exists(LogName()));
            QCOMPARE(Calls(), QStringList());
        }
    }
};

// Runs the tests with a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestUnattended)
#include "tst_unattended.moc"
