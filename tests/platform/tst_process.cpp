/*
 * Tests StartProcessWithLogon, WaitForProcess, SplitAccount and the error-text functions with real
 * child processes. initTestCase makes one temporary folder, creates a test account and copies the
 * launch helper into that folder, then points SetLaunchHelperPath at the copy. Tests that need
 * another account skip through UserSkipReason unless the run has root, the PAM service file and
 * the created account. The checks read /proc for ids, groups, working folder, environment, process
 * state and the list of children, so leaks and zombies show up. Wait results carry
 * ProcessExitCodeFlag; a signal N gives 128+N.
 */
#include "platform/Process.h"
#include "support/TestSupport.h"
#include "support/TestUsers.h"
#include "util/FileUtils.h"

#include <QtTest>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <pty.h>
#include <pwd.h>
#include <sys/pidfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace TestSupport;

namespace {

// This is the message every PAM refusal in these tests is expected to produce.
const QString AuthFailure = QStringLiteral("Authentication failure");
// Nonzero exit codes and signal results are compared with this flag ORed in; a clean exit 0 is
// compared as plain 0.
constexpr uint32_t Flag = ProcessExitCodeFlag;

// Kills a started program by its id when a test ends early, so that no program (and no
// account's process) outlives the test.
struct TKillGuard
{
    // 0 means there is nothing to kill. Tests reset it to 0 once the program has been waited for,
    // so the destructor never signals a process id that may have been reused.
    pid_t Pid = 0;
    ~TKillGuard()
    {
        if (Pid > 0) {
            // SIGKILL cannot be caught, and the waitpid that follows reaps the child, so no zombie
            // is left.
            kill(Pid, SIGKILL);
            waitpid(Pid, nullptr, 0);
        }
    }
};

QString ProcFile(pid_t APid, const char *AName)
{
    return QStringLiteral("/proc/%1/%2").arg(APid).arg(QLatin1StringView(AName));
}

// The values of a line such as "Uid:" in /proc/<pid>/status.
QStringList StatusValues(pid_t APid, const QByteArray &AKey)
{
    // A line reads "Key:\tv1\tv2...". The text after the colon is split on tabs, dropping empty
    // parts, so "Uid:\t1001\t1001\t1001\t1001" gives four values. A missing key or a vanished
    // process gives an empty list.
    for (const QByteArray &line : ReadAll(ProcFile(APid, "status")).split('\n'))
        if (line.startsWith(QByteArray(AKey + ':')))
            return QString::fromLatin1(line.mid(AKey.size() + 1)).split(u'\t', Qt::SkipEmptyParts);
    return {};
}

// Process state letter from /proc/<pid>/stat, 0 when the process is gone.
char ProcessState(pid_t APid)
{
    const QByteArray stat = ReadAll(ProcFile(APid, "stat"));
    // The command name sits in parentheses and may itself hold blanks or ')', so the last ')' is
    // used. The state letter is two characters after it: "123 (sleep) S 1 ..." gives 'S'.
    const qsizetype end = stat.lastIndexOf(')');
    // A failed read, such as for a process that is gone, gives empty text and so 0.
    return end < 0 || end + 2 >= stat.size() ? 0 : stat[end + 2];
}

// Ids of this test's own child processes.
QList<pid_t> ChildPids()
{
    QList<pid_t> children;
    const QString self = QString::number(getpid());
    // Non-numeric entries such as "self" have no stat file here or no ')', and they drop out
    // through the end < 0 check.
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        const QByteArray stat = ReadAll(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        const qsizetype end = stat.lastIndexOf(')');
        if (end < 0)
            continue;
        // After ')' the fields are the state and then the parent id, so fields[1] is compared with
        // this test's own pid.
        const QList<QByteArray> fields = stat.mid(end + 2).split(' ');
        if (fields.size() > 1 && fields[1] == self.toLatin1())
            children << pid_t(entry.toInt());
    }
    return children;
}

QString Quoted(QString AText)
{
    // Inner quotes are doubled, the form the "doubled quote" row shows the splitter accepts; for
    // example say "it".sh becomes "say ""it"".sh".
    return u'"' + AText.replace(u'"', QStringLiteral("\"\"")) + u'"';
}

QString CurrentUserName()
{
    // The name comes from the effective user id; an unknown id gives an empty name.
    const passwd *entry = getpwuid(geteuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

// The start's error message, or an empty text when it started (the handle goes to AHandle).
QString TryStart(const QString &AAccount, const QString &APassword, const QString &ACommand,
                 const QString &AFolder, TProcessHandle *AHandle = nullptr)
{
    // SplitAccount cuts at the first backslash into Domain and User.
    const TAccountName account = SplitAccount(AAccount);
    try {
        TProcessHandle handle =
            StartProcessWithLogon(account.User, account.Domain, APassword, ACommand, AFolder);
        // Without a handle to return, the program is waited for without a limit, so it does not
        // outlive the call.
        if (AHandle)
            *AHandle = std::move(handle);
        else
            WaitForProcess(handle, 0);
        return {};
    } catch (const EProcessError &error) {
        // A start failure arrives as EProcessError, and its message is what the tests compare.
        return error.Message();
    }
}

} // namespace

// Starting programs under an account and waiting for them, with real processes and, as
// root, real accounts checked by PAM.
class TestProcess final : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> FTemp;
    // One real account for the tests that need another account, created as root.
    std::unique_ptr<TTestUser> FUser;

    // A shell script in the test's folder (name may hold blanks and quotes).
    QString WriteScript(const QString &AName, const QByteArray &ABody, QFile::Permissions AMode)
    {
        // The name may include a subfolder, such as "dir with blanks/...", which is created first.
        const QString path = FTemp->filePath(AName);
        QDir().mkpath(QFileInfo(path).path());
        // An empty path signals a failed write or chmod, and callers check for it.
        if (!WriteAll(path, "#!/bin/sh\n" + ABody + '\n') || !QFile::setPermissions(path, AMode))
            return {};
        return path;
    }

    // Why the tests with another account cannot run here; empty when they can.
    QString UserSkipReason() const
    {
        // The checks run in this order: root first, then the installed PAM service, then whether
        // TTestUser managed to create the account.
        if (!IsRoot())
            return QStringLiteral("starting programs under another account needs root");
        if (!QFile::exists(QStringLiteral("/etc/pam.d/akstarter")))
            return QStringLiteral(
                "the PAM service akstarter is not installed (scripts/install-deps.sh does it)");
        return FUser->Created() ? QString() : FUser->Error();
    }

private slots:
    void initTestCase()
    {
        // One folder serves the whole test case: scripts, output files and the helper copy under
        // "libexec".
        FTemp = std::make_unique<QTemporaryDir>();
        QVERIFY(FTemp->isValid());
        // The password holds blanks and double quotes. Later tests search the child's environment
        // and command line for it.
        FUser = std::make_unique<TTestUser>(QStringLiteral("Pass \"word\" 42"), true);
        const QString helper = CopyProgram(QStringLiteral(AK_LAUNCH_HELPER_PATH), FTemp->filePath("libexec"));
        QVERIFY(!helper.isEmpty());
        // Every start in this test case uses this copy of the helper; untrustedHelperIsNamed
        // switches away and then back to it.
        SetLaunchHelperPath(helper);
    }

    // The account is removed explicitly at the end, before FTemp goes away with the object.
    void cleanupTestCase() { FUser.reset(); }

    void splitAccount_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("domain");
        QTest::addColumn<QString>("user");
        QTest::newRow("domain and user") << "OFFICE\\backup"
                                         << "OFFICE"
                                         << "backup";
        QTest::newRow("plain name") << "backup"
                                    << ""
                                    << "backup";
        QTest::newRow("principal name") << "backup@office.example"
                                        << ""
                                        << "backup@office.example";
        QTest::newRow("domain only") << "OFFICE\\"
                                     << "OFFICE"
                                     << "";
        // Only the first backslash splits; the rest stays in the user part.
        QTest::newRow("first backslash splits") << "A\\B\\C"
                                                << "A"
                                                << "B\\C";
        QTest::newRow("empty") << ""
                               << ""
                               << "";
    }

    void splitAccount()
    {
        QFETCH(QString, account);
        const TAccountName split = SplitAccount(account);
        QTEST(split.Domain, "domain");
        QTEST(split.User, "user");
    }

    // Programs started as ourselves: the account is not checked, the exit code is.
    void ownAccountExitCodes_data()
    {
        QTest::addColumn<bool>("byName"); // the own account's name instead of an empty text
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("command");
        QTest::addColumn<uint32_t>("result");
        // A clean exit gives a plain 0. Any other code gets Flag, and SIGTERM gives (128+15)|Flag.
        QTest::newRow("exit 0") << false << ""
                                << "/bin/sh -c \"exit 0\"" << 0u;
        QTest::newRow("exit 4") << false << ""
                                << "/bin/sh -c \"exit 4\"" << (4u | Flag);
        QTest::newRow("exit 255") << false << ""
                                  << "/bin/sh -c \"exit 255\"" << (255u | Flag);
        QTest::newRow("ended by SIGTERM") << false << ""
                                          << "/bin/sh -c \"kill -TERM $$\"" << ((128u + SIGTERM) | Flag);
        QTest::newRow("found on PATH") << false << ""
                                       << "sh -c \"exit 3\"" << (3u | Flag);
        // For the own account no password is checked, so a wrong one still runs the program.
        QTest::newRow("own name, wrong password") << true << "wrong"
                                                  << "/bin/sh -c \"exit 5\"" << (5u | Flag);
    }

    void ownAccountExitCodes()
    {
        QFETCH(bool, byName);
        QFETCH(QString, password);
        QFETCH(QString, command);
        // An empty user name means the caller's own account.
        TProcessHandle handle = StartProcessWithLogon(byName ? CurrentUserName() : QString(), QString(),
                                                      password, command, QString());
        QVERIFY(handle.IsValid());
        const pid_t pid = handle.Pid();
        QTEST(WaitForProcess(handle, 0), "result");
        // A finished wait invalidates the handle and reaps the child, so its /proc entry is gone
        // and ProcessState gives 0.
        QVERIFY(!handle.IsValid());
        QCOMPARE(ProcessState(pid), char(0)); // reaped, no zombie
    }

    // The command line is split by the program's own rule, without a shell.
    void arguments_data()
    {
        QTest::addColumn<QString>("args");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("plain") << "one two" << QStringList{"one", "two"};
        QTest::newRow("blanks in quotes") << "\"a b\"  c" << QStringList{"a b", "c"};
        QTest::newRow("doubled quote") << "\"say \"\"hi\"\"\"" << QStringList{"say \"hi\""};
        QTest::newRow("newline in a quoted path")
            << "\"/data/line\nbreak.buj\"" << QStringList{"/data/line\nbreak.buj"};
        QTest::newRow("empty argument") << "\"\" x" << QStringList{"", "x"};
        // No shell is involved, so $HOME, ;, *, | and > arrive literally as one argument.
        QTest::newRow("shell characters stay") << "$HOME;*|>x" << QStringList{"$HOME;*|>x"};
    }

    void arguments()
    {
        QFETCH(QString, args);
        // The script takes its first argument as an output file and writes each remaining argument
        // to it, each followed by a NUL. Its path, with blanks and quotes, also tests the quoting
        // of the program itself.
        const QString script = WriteScript(QStringLiteral("dir with blanks/say \"it\".sh"),
                                           "out=$1; shift; printf '%s\\0' \"$@\" > \"$out\"",
                                           QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(!script.isEmpty());
        const QString out = FTemp->filePath(QStringLiteral("args.out"));
        QFile::remove(out);
        TProcessHandle handle = StartProcessWithLogon(
            QString(), QString(), QString(), Quoted(script) + u' ' + Quoted(out) + u' ' + args, QString());
        QCOMPARE(WaitForProcess(handle, 0), 0u);
        QByteArray written = ReadAll(out);
        // Every argument ends in a NUL, so the final one is dropped before splitting. For example,
        // "\"\" x" writes "\0x\0", which becomes "\0x" and then "" and "x".
        QVERIFY(written.endsWith('\0'));
        written.chop(1);
        QStringList received;
        for (const QByteArray &arg : written.split('\0'))
            received << QString::fromUtf8(arg);
        QTEST(received, "expected");
    }

    // Failures of the program itself come back through the child with their real reason.
    void startFailures_data()
    {
        QTest::addColumn<bool>("asTestUser");
        QTest::addColumn<QString>("command"); // "@" stands for the test's folder
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("message");
        const QString noFile = QStringLiteral("No such file or directory");
        const QString denied = QStringLiteral("Permission denied");
        // The expected texts are the system's texts for ENOENT and EACCES.
        QTest::newRow("missing program") << false << "@/no-such-program"
                                         << "" << noFile;
        QTest::newRow("not on PATH") << false << "ak-no-such-program-here"
                                     << "" << noFile;
        // An empty command line is reported as a missing file.
        QTest::newRow("empty command line") << false << ""
                                            << "" << noFile;
        QTest::newRow("not executable") << false << "@/plain.sh"
                                        << "" << denied;
        // A folder cannot be run as a program and gives "Permission denied".
        QTest::newRow("a folder") << false << "@"
                                  << "" << denied;
        QTest::newRow("missing working folder") << false << "/bin/true"
                                                << "@/no-such-folder" << noFile;
        // private.sh can be run only by its owner, so the test account is refused. The test
        // folder, with the account's own program, cannot be entered by the account.
        QTest::newRow("program the account may not run") << true << "@/private.sh"
                                                         << "" << denied;
        QTest::newRow("folder the account may not enter") << true << "/bin/true"
                                                          << "@" << denied;
    }

    void startFailures()
    {
        QFETCH(bool, asTestUser);
        QFETCH(QString, command);
        QFETCH(QString, folder);
        // Both scripts are rewritten for each row; plain.sh lacks the execute bit.
        QVERIFY(!WriteScript(QStringLiteral("plain.sh"), "exit 0", QFile::ReadOwner | QFile::WriteOwner)
                     .isEmpty());
        QVERIFY(!WriteScript(QStringLiteral("private.sh"), "exit 0",
                             QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)
                     .isEmpty());
        command.replace(u'@', FTemp->path());
        folder.replace(u'@', FTemp->path());
        // Only the rows that need another account skip.
        if (const QString why = UserSkipReason(); asTestUser && !why.isEmpty())
            QSKIP(qPrintable(why));
        // The child list before and after must match, so a failed start may leave no child behind,
        // not even a zombie.
        const QList<pid_t> before = ChildPids();
        QTEST(TryStart(asTestUser ? FUser->Name() : QString(), asTestUser ? FUser->Password() : QString(),
                       command, folder),
              "message");
        QCOMPARE(ChildPids(), before);
    }

    // A wait with a limit reports a running program again and again and keeps its handle.
    void limitedWaitKeepsHandle()
    {
        // The 60-second sleep outlasts every limited wait below.
        TProcessHandle handle =
            StartProcessWithLogon(QString(), QString(), QString(), "/bin/sleep 60", QString());
        TKillGuard guard{handle.Pid()};
        for (int i = 0; i < 3; ++i) {
            // A 100 ms limit returns ProcessStillRunning each time, and the handle and pid stay
            // the same.
            QCOMPARE(WaitForProcess(handle, 100), ProcessStillRunning);
            QVERIFY(handle.IsValid());
            QCOMPARE(handle.Pid(), guard.Pid);
        }
        QCOMPARE(kill(guard.Pid, SIGKILL), 0);
        // The result is (128+9)|Flag, and the handle is invalid afterwards.
        QCOMPARE(WaitForProcess(handle, 10000), (128u + SIGKILL) | Flag);
        QVERIFY(!handle.IsValid());
        QCOMPARE(ProcessState(guard.Pid), char(0));
        guard.Pid = 0;
    }

    void waitWithoutLimitProcessesEvents()
    {
        TProcessHandle handle =
            StartProcessWithLogon(QString(), QString(), QString(), "/bin/sleep 0.35", QString());
        TKillGuard guard{handle.Pid()};
        int calls = 0;
        // The callback runs during a wait without a limit. A 0.35 s sleep must produce at least
        // two calls.
        QCOMPARE(WaitForProcess(handle, 0, [&calls] { ++calls; }), 0u);
        guard.Pid = 0;
        QVERIFY2(calls >= 2, qPrintable(QString::number(calls)));

        // A headless run passes no callback.
        handle = StartProcessWithLogon(QString(), QString(), QString(), "/bin/sleep 0.15", QString());
        // An empty callback is accepted.
        QCOMPARE(WaitForProcess(handle, 0, {}), 0u);
    }

    // A program whose handle is dropped while it runs leaves no zombie behind.
    void droppedHandleIsReaped()
    {
        pid_t pid;
        {
            TProcessHandle handle =
                StartProcessWithLogon(QString(), QString(), QString(), "/bin/sleep 0.2", QString());
            pid = handle.Pid();
        }
        // Once the handle is dropped, the ended child stays a zombie until something reaps it;
        // this waits up to 10 s for 'Z'.
        QTRY_COMPARE_WITH_TIMEOUT(ProcessState(pid), 'Z', 10000);
        // The next start reaps the earlier dropped child, as the following check shows.
        TProcessHandle other = StartProcessWithLogon(QString(), QString(), QString(), "/bin/true", QString());
        QCOMPARE(ProcessState(pid), char(0));
        QCOMPARE(WaitForProcess(other, 0), 0u);
    }

    // The program really runs as the account, in its own environment, without the password.
    void otherAccount_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("home folder") << "";
        QTest::newRow("given folder") << "/";
    }

    void otherAccount()
    {
        QFETCH(QString, folder);
        if (const QString why = UserSkipReason(); !why.isEmpty())
            QSKIP(qPrintable(why));
        const TTestUser &user = *FUser;
        // The marker must not reach the other account's environment, while LC_TIME must.
        qputenv("AK_TEST_MARKER", "caller-only");
        qputenv("LC_TIME", "C.UTF-8");

        TProcessHandle handle;
        QCOMPARE(TryStart(user.Name(), user.Password(), "/bin/sleep 60", folder, &handle), QString());
        TKillGuard guard{handle.Pid()};
        const pid_t pid = handle.Pid();
        const QString uid = QString::number(user.Uid());
        const QString gid = QString::number(user.Gid());
        // The real, effective, saved and filesystem ids all belong to the account.
        QCOMPARE(StatusValues(pid, "Uid"), QStringList({uid, uid, uid, uid}));
        QCOMPARE(StatusValues(pid, "Gid"), QStringList({gid, gid, gid, gid}));
        // The Groups values are separated by blanks, not tabs, so they are joined and split again
        // on blanks.
        QStringList groups = StatusValues(pid, "Groups").join(u' ').split(u' ', Qt::SkipEmptyParts);
        groups.sort();
        // The expected groups are the account's own gid and the one further group id that
        // TTestUser reports, compared as sorted lists.
        QStringList expectedGroups{gid, QString::number(user.GroupId())};
        expectedGroups.sort();
        QCOMPARE(groups, expectedGroups);
        // Without a folder the program starts in the account's home.
        QCOMPARE(QFileInfo(ProcFile(pid, "cwd")).symLinkTarget(), folder.isEmpty() ? user.Home() : folder);

        // environ holds NUL-separated NAME=value entries.
        const QByteArray environment = ReadAll(ProcFile(pid, "environ"));
        QVERIFY(!environment.isEmpty());
        const QList<QByteArray> variables = environment.split('\0');
        QVERIFY(variables.contains("HOME=" + user.Home().toUtf8()));
        QVERIFY(variables.contains("USER=" + user.Name().toUtf8()));
        QVERIFY(variables.contains("LOGNAME=" + user.Name().toUtf8()));
        QVERIFY(variables.contains("SHELL=/bin/sh"));
        QVERIFY(variables.contains("LC_TIME=C.UTF-8"));
        QVERIFY(std::any_of(variables.begin(), variables.end(),
                            [](const QByteArray &A) { return A.startsWith("PATH=/"); }));
        // Neither the caller-only variable nor the password may appear in the environment or the
        // command line.
        QVERIFY(!environment.contains("AK_TEST_MARKER"));
        QVERIFY(!environment.contains(user.Password().toUtf8()));
        QVERIFY(!ReadAll(ProcFile(pid, "cmdline")).contains(user.Password().toUtf8()));

        QCOMPARE(kill(pid, SIGTERM), 0);
        // SIGTERM gives (128+15)|Flag.
        QCOMPARE(WaitForProcess(handle, 0), (128u + SIGTERM) | Flag);
        guard.Pid = 0;
        qunsetenv("AK_TEST_MARKER");
        qunsetenv("LC_TIME");
        // The user name is given here with an empty domain, and the test variables have been
        // removed first; exit 6 gives 6|Flag.
        handle = StartProcessWithLogon(user.Name(), QString(), user.Password(), "/bin/sh -c \"exit 6\"",
                                       QString());
        QCOMPARE(WaitForProcess(handle, 0), 6u | Flag);
    }

    // A program of another account started from root's terminal can neither read root's
    // later keystrokes nor write to that terminal; it gets umask 022, not root's.
    void otherAccountGetsNoTerminal()
    {
        if (const QString why = UserSkipReason(); !why.isEmpty())
            QSKIP(qPrintable(why));
        // 0755 lets the test account reach the script inside a folder that root owns.
        QTemporaryDir reachable;
        QVERIFY(chmod(QFile::encodeName(reachable.path()).constData(), 0755) == 0);
        const QString script = reachable.filePath(QStringLiteral("probe.sh"));
        // The script records in $HOME/probe.out whether it could read a line, which of its
        // descriptors 0 to 2 are terminals, and its umask. It then writes to stdout and stderr,
        // which must not reach the terminal.
        QVERIFY(WriteAll(script, "#!/bin/sh\n"
                                 "{ if read -r line; then echo \"read:$line\"; else echo read:none; fi\n"
                                 "  for fd in 0 1 2; do [ -t $fd ] && echo tty$fd; done\n"
                                 "  echo umask:$(umask); } > \"$HOME/probe.out\"\n"
                                 "echo escape-to-stdout; echo escape-to-stderr >&2\n"));
        QVERIFY(chmod(QFile::encodeName(script).constData(), 0755) == 0);

        int master = -1;
        int slave = -1;
        QCOMPARE(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        // The pending "typed secret" line would be read by the program if it were given the
        // terminal.
        QCOMPARE(write(master, "typed secret\n", 13), ssize_t(13));
        // The test's standard descriptors become the terminal, as for a run typed in it.
        const int saved[3] = {dup(0), dup(1), dup(2)};
        // Root's umask is set to 077 so that the expected 0022 shows the program does not inherit
        // it.
        const mode_t oldUmask = umask(077);
        for (int fd = 0; fd < 3; ++fd)
            dup2(slave, fd);
        const QString error = TryStart(FUser->Name(), FUser->Password(), Quoted(script), QString());
        // The standard descriptors and umask are restored before any QCOMPARE, so failure output
        // goes to the real streams.
        for (int fd = 0; fd < 3; ++fd) {
            dup2(saved[fd], fd);
            close(saved[fd]);
        }
        umask(oldUmask);
        close(slave);
        QCOMPARE(error, QString());

        // The expected file shows no line read, no terminal descriptor and umask 0022.
        QCOMPARE(QString::fromUtf8(ReadAll(FUser->Home() + QStringLiteral("/probe.out"))),
                 QStringLiteral("read:none\numask:0022\n"));
        // Nothing of the program reached the terminal.
        QCOMPARE(fcntl(master, F_SETFL, O_NONBLOCK), 0);
        char buffer[256];
        const ssize_t n = read(master, buffer, sizeof buffer);
        const QByteArray shown = n > 0 ? QByteArray(buffer, n) : QByteArray();
        QVERIFY2(!shown.contains("escape-to"), shown.constData());
        close(master);
    }

    // Root's run writes into a file; the account's program gets pipes whose content the
    // helper copies there, so it can neither read back nor cut short what root wrote.
    void otherAccountNeverHoldsRootsOutputFiles_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("output"); // what root's files hold after the run
        QTest::addColumn<QString>("error");
        // The columns are regular expressions for the whole file. "pipe:\\[\\d+\\]" matches a
        // readlink result such as "pipe:[12345]".
        QTest::newRow("looks where its output goes")
            << QByteArray("readlink /proc/$$/fd/1; readlink /proc/$$/fd/2 >&2")
            << QStringLiteral("root's line\npipe:\\[\\d+\\]\n")
            << QStringLiteral("root's error\npipe:\\[\\d+\\]\n");
        // Through /proc a descriptor that is a file could be reopened and root's first line read
        // back. With a pipe, dd with nonblock reads nothing.
        QTest::newRow("reads root's earlier lines")
            << QByteArray("dd if=/proc/$$/fd/1 iflag=nonblock count=1 2>/dev/null; echo done; "
                          "dd if=/proc/$$/fd/2 iflag=nonblock count=1 2>/dev/null >&2; echo done >&2")
            << QStringLiteral("root's line\ndone\n") << QStringLiteral("root's error\ndone\n");
        // truncate on a pipe does nothing to root's file, so root's earlier line must still be
        // there.
        QTest::newRow("cuts root's files short")
            << QByteArray("perl -e 'truncate(STDOUT, 0); truncate(STDERR, 0)'; echo after; echo after >&2")
            << QStringLiteral("root's line\nafter\n") << QStringLiteral("root's error\nafter\n");
    }

    void otherAccountNeverHoldsRootsOutputFiles()
    {
        QFETCH(QByteArray, script);
        QFETCH(QString, output);
        QFETCH(QString, error);
        if (const QString why = UserSkipReason(); !why.isEmpty())
            QSKIP(qPrintable(why));
        QTemporaryDir reachable;
        QVERIFY(chmod(QFile::encodeName(reachable.path()).constData(), 0755) == 0);
        const QString probe = reachable.filePath(QStringLiteral("probe.sh"));
        QVERIFY(WriteAll(probe, "#!/bin/sh\n" + script + '\n'));
        QVERIFY(chmod(QFile::encodeName(probe).constData(), 0755) == 0);
        QTemporaryDir rootsOwn;
        const QString files[2] = {rootsOwn.filePath(QStringLiteral("out.log")),
                                  rootsOwn.filePath(QStringLiteral("err.log"))};
        QVERIFY(WriteAll(files[0], "root's line\n") && WriteAll(files[1], "root's error\n"));
        // Readable by all, as a redirection under umask 022 leaves it.
        for (const QString &file : files)
            QVERIFY(chmod(QFile::encodeName(file).constData(), 0644) == 0);

        // The test's standard output and error become root's files, as for a redirected run.
        std::fflush(stdout);
        std::fflush(stderr);
        int saved[2];
        // Each file is opened for append, as a ">>" redirection would be. The original descriptor
        // is kept in saved so it can be restored.
        for (int fd : {1, 2}) {
            const int file =
                open(QFile::encodeName(files[fd - 1]).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
            saved[fd - 1] = dup(fd);
            dup2(file, fd);
            close(file);
        }
        // TryStart waits for the program, so the helper has copied all output before the files are
        // read.
        const QString started = TryStart(FUser->Name(), FUser->Password(), Quoted(probe), QString());
        for (int fd : {1, 2}) {
            dup2(saved[fd - 1], fd);
            close(saved[fd - 1]);
        }
        QCOMPARE(started, QString());
        const QString wrote = QString::fromUtf8(ReadAll(files[0]));
        // The anchored pattern requires the file to hold exactly root's line followed by the
        // program's.
        QVERIFY2(QRegularExpression(u'^' + output + u'$').match(wrote).hasMatch(), qPrintable(wrote));
        const QString wroteError = QString::fromUtf8(ReadAll(files[1]));
        QVERIFY2(QRegularExpression(u'^' + error + u'$').match(wroteError).hasMatch(),
                 qPrintable(wroteError));
    }

    // The installed PAM service: while a nologin file exists, no program starts for
    // another account (checked with a nologin file of the test's own, not the machine's).
    void nologinStopsStartsForOtherAccounts()
    {
        if (const QString why = UserSkipReason(); !why.isEmpty())
            QSKIP(qPrintable(why));
        // The packaged service must make pam_nologin requisite in the account stack. A copy is
        // installed under a per-pid service name, with its nologin file inside the test folder.
        const QByteArray packaged = ReadAll(QFINDTESTDATA("../packaging/pam.d/akstarter"));
        QVERIFY(packaged.contains("\naccount    requisite  pam_nologin.so\n"));
        const QString nologin = FTemp->filePath(QStringLiteral("nologin"));
        const QString service = QStringLiteral("akstarter-nologin-%1").arg(getpid());
        const QString serviceFile = QStringLiteral("/etc/pam.d/") + service;
        const QByteArray withOwnFile = "pam_nologin.so file=" + QFile::encodeName(nologin);
        QVERIFY(WriteAll(serviceFile, QByteArray(packaged).replace("pam_nologin.so", withOwnFile)));
        // The guard removes the service file and resets SetPamService to the default even when a
        // check fails.
        const auto removeService = qScopeGuard([&serviceFile] {
            QFile::remove(serviceFile);
            SetPamService(QString());
        });
        SetPamService(service);
        // The start works before the nologin file exists; afterwards it is refused with
        // AuthFailure and leaves no child.
        QCOMPARE(TryStart(FUser->Name(), FUser->Password(), "/bin/true", QString()), QString());
        QVERIFY(WriteAll(nologin, "Maintenance until noon.\n"));
        const QList<pid_t> before = ChildPids();
        QCOMPARE(TryStart(FUser->Name(), FUser->Password(), "/bin/true", QString()), AuthFailure);
        QCOMPARE(ChildPids(), before);
    }

    // A program of another account leaves nothing behind: a stop reaches its children
    // too, and what still runs in its session when it ends is ended with the session.
    void otherAccountLeavesNothingRunning_data()
    {
        QTest::addColumn<bool>("stopped"); // by a signal to the helper, as a cancelled run
        QTest::addColumn<uint32_t>("result");
        // A stopped run reports (128+15)|Flag; a run that ends on its own reports its exit 3 with
        // Flag.
        QTest::newRow("stopped while its child runs") << true << ((128u + SIGTERM) | Flag);
        QTest::newRow("ends leaving a child behind") << false << (3u | Flag);
    }

    void otherAccountLeavesNothingRunning()
    {
        QFETCH(bool, stopped);
        QFETCH(uint32_t, result);
        if (const QString why = UserSkipReason(); !why.isEmpty())
            QSKIP(qPrintable(why));
        QTemporaryDir reachable;
        QVERIFY(chmod(QFile::encodeName(reachable.path()).constData(), 0755) == 0);
        const QString started = FUser->Home() + QStringLiteral("/left.pid");
        QFile::remove(started);
        const QString script = reachable.filePath(QStringLiteral("leave.sh"));
        // The child leaves the program's process group, but not its session.
        QVERIFY(WriteAll(script,
                         "#!/bin/sh\n"
                         "perl -e 'setpgrp(0, 0); exec \"sleep\", \"1000\"' &\n"
                         "echo $! > \"$HOME/left.pid.new\"; mv \"$HOME/left.pid.new\" \"$HOME/left.pid\"\n" +
                             QByteArray(stopped ? "exec sleep 1000\n" : "exit 3\n")));
        QVERIFY(chmod(QFile::encodeName(script).constData(), 0755) == 0);
        TProcessHandle handle;
        QCOMPARE(TryStart(FUser->Name(), FUser->Password(), Quoted(script), QString(), &handle), QString());
        TKillGuard guard{handle.Pid()};
        QVERIFY(QTest::qWaitFor([&] { return QFile::exists(started); }, 10000));
        const pid_t left = pid_t(ReadAll(started).trimmed().toInt());
        QVERIFY(left > 0);
        // SIGTERM goes through the handle's pidfd while the script is still in its sleep.
        if (stopped)
            QCOMPARE(pidfd_send_signal(handle.WaitFd(), SIGTERM, nullptr, 0), 0);
        QCOMPARE(WaitForProcess(handle, 0), result);
        guard.Pid = 0;
        // Gone, or a zombie that init has not collected yet.
        const char state = ProcessState(left);
        // The child that left its process group must still be ended, because it shares the
        // session.
        QVERIFY2(state == 0 || state == 'Z', qPrintable(QStringLiteral("state %1").arg(QChar(state))));
    }

    // The helper runs as root with the password: one that another account could change
    // is not run, and the message names it and why.
    void untrustedHelperIsNamed()
    {
        if (const QString why = UserSkipReason(); !why.isEmpty())
            QSKIP(qPrintable(why));
        // The helper copy sits in a folder made writable by everyone with 0777.
        QTemporaryDir open;
        const QString helper = CopyProgram(QStringLiteral(AK_LAUNCH_HELPER_PATH), open.path());
        QVERIFY(!helper.isEmpty());
        QVERIFY(chmod(QFile::encodeName(open.path()).constData(), 0777) == 0);
        SetLaunchHelperPath(helper);
        const QString error = TryStart(FUser->Name(), FUser->Password(), "/bin/true", QString());
        // The helper path goes back to the copy under FTemp's libexec before the message is
        // checked.
        SetLaunchHelperPath(FTemp->filePath("libexec/") + QFileInfo(helper).fileName());
        QCOMPARE(error, QStringLiteral("The launch helper \"%1\" is not used: \"%2\" can be changed by other "
                                       "accounts (0x00000001)")
                            .arg(helper, open.path()));
    }

    // Refused accounts: PAM's text, no retry and no program started.
    void logonFailures_data()
    {
        QTest::addColumn<QString>("account");  // "@" stands for the test account's name
        QTest::addColumn<QString>("password"); // "@" stands for its password
        QTest::newRow("wrong password") << "@"
                                        << "not the password";
        QTest::newRow("unknown account") << "ak-nobody-here"
                                         << "@";
        // Even though the user part names the test account, the domain prefix makes the start
        // fail.
        QTest::newRow("domain is part of the login name") << "WORKGROUP\\@"
                                                          << "@";
        QTest::newRow("backslash without a name") << "WORKGROUP\\"
                                                  << "@";
        QTest::newRow("password of 10000 bytes") << "@" << QString(10000, u'x');
        // A password with a NUL inside must not match the part before the NUL.
        QTest::newRow("password cut by a NUL")
            << "@" << QStringLiteral("@") + QChar(0) + QStringLiteral("tail");
        QTest::newRow("name cut by a NUL") << QStringLiteral("@") + QChar(0) + QStringLiteral("x") << "@";
    }

    void logonFailures()
    {
        QFETCH(QString, account);
        QFETCH(QString, password);
        if (const QString why = UserSkipReason(); !why.isEmpty())
            QSKIP(qPrintable(why));
        account.replace(u'@', FUser->Name());
        password.replace(u'@', FUser->Password());
        const QList<pid_t> before = ChildPids();
        // Each row's input is refused with PAM's text and starts no child.
        QCOMPARE(TryStart(account, password, "/bin/true", QString()), AuthFailure);
        QCOMPARE(ChildPids(), before);
        // The same account with its password does start: the refusal was about the row's input.
        QCOMPARE(TryStart(FUser->Name(), FUser->Password(), "/bin/true", QString()), QString());
    }

    void pamCodesHaveTheirOwnText()
    {
        // With PamErrorFlag the same number 7 is looked up as a PAM code; without it, it is looked
        // up as an errno.
        QCOMPARE(SystemErrorText(PamErrorFlag | 7), QStringLiteral("Authentication failure"));
        QCOMPARE(SystemErrorMessage(EPERM), QStringLiteral("Operation not permitted"));
    }

    // Without root another account is refused before any password is checked, while the
    // own account still starts.
    void otherAccountWithoutRoot()
    {
        // The other account's message and the own account's message (empty on success) are joined
        // with '|'.
        const auto attempt = []() -> QString {
            return TryStart(QStringLiteral("root"), QStringLiteral("x"), "/bin/true", QString()) + u'|' +
                   TryStart(QString(), QString(), "/bin/true", QString());
        };
        const QString expected = QStringLiteral("Operation not permitted|");
        // Without root the attempt runs directly in the test process.
        if (!IsRoot()) {
            QCOMPARE(attempt(), expected);
            return;
        }
        if (const QString why = UserSkipReason(); !why.isEmpty())
            QSKIP(qPrintable(why));
        // As root, a forked child drops to the test account, runs the attempt without root, and
        // sends the result back through the pipe.
        int pipeFds[2];
        QCOMPARE(pipe(pipeFds), 0);
        const pid_t helper = fork();
        QVERIFY(helper >= 0);
        if (helper == 0) {
            // The helper drops to the test account and reports through the pipe.
            close(pipeFds[0]);
            QByteArray report = "cannot drop privileges";
            // setgroups and setgid come before setuid, because after setuid the groups can no
            // longer be changed.
            if (setgroups(0, nullptr) == 0 && setgid(FUser->Gid()) == 0 && setuid(FUser->Uid()) == 0)
                report = attempt().toUtf8();
            [[maybe_unused]] const ssize_t written =
                write(pipeFds[1], report.constData(), size_t(report.size()));
            // _exit ends the child without running the test framework's exit handlers.
            _exit(0);
        }
        close(pipeFds[1]);
        QByteArray report;
        char buffer[256];
        ssize_t n;
        // Reading stops at end of file, once the child's write end is closed on exit.
        while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
            report.append(buffer, n);
        close(pipeFds[0]);
        QCOMPARE(waitpid(helper, nullptr, 0), helper);
        QCOMPARE(QString::fromUtf8(report), expected);
    }
};

QTEST_GUILESS_MAIN(TestProcess)
#include "tst_process.moc"
