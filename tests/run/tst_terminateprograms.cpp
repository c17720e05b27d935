#include "run/TerminatePrograms.h"

#include "support/TestSupport.h"
#include "support/TestUsers.h"
#include "support/X11Fixture.h"
#include "util/FileUtils.h"

#include <QCoreApplication>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <grp.h>
#include <linux/sched.h>
#include <memory>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace TestSupport;

namespace {

constexpr int kEndTimeoutMs = 10000;

QStringList WindowArgs(const QStringList &ASpecs)
{
    QStringList args;
    for (const QString &spec : ASpecs)
        args << QStringLiteral("--window") << spec;
    return args;
}

QStringList Failure(const QString &AName, int ACode)
{
    return {QStringLiteral("  *** Terminating of \"") + AName + QStringLiteral("\" failed:"),
            QStringLiteral("      ") + SystemErrorText(ACode)};
}

volatile sig_atomic_t GotTerm = 0;

void RecordTerm(int)
{
    GotTerm = 1;
}

// Catches SIGTERM for one test, so that a signal sent to this process shows up as a
// failed check instead of ending the test run.
class TTermRecorder
{
public:
    TTermRecorder()
    {
        GotTerm = 0;
        struct sigaction action = {};
        action.sa_handler = RecordTerm;
        sigaction(SIGTERM, &action, &FSaved);
    }
    ~TTermRecorder() { sigaction(SIGTERM, &FSaved, nullptr); }
    TTermRecorder(const TTermRecorder &) = delete;
    TTermRecorder &operator=(const TTermRecorder &) = delete;

private:
    struct sigaction FSaved = {};
};

// The kernel's short name of a process.
QString Comm(qint64 APid)
{
    return QString::fromLocal8Bit(ReadAll(QStringLiteral("/proc/%1/comm").arg(APid)).trimmed());
}

// Starts "sleep infinity" as process number APid (free, as after a client ended) under
// the account AUid, as a process that got the recycled number would be; 0 when the
// kernel refuses to hand out that number.
pid_t SpawnWithNumber(pid_t APid, uid_t AUid, gid_t AGid)
{
    pid_t wanted = APid;
    clone_args args{};
    args.exit_signal = SIGCHLD;
    args.set_tid = reinterpret_cast<uint64_t>(&wanted);
    args.set_tid_size = 1;
    const long pid = syscall(SYS_clone3, &args, sizeof args);
    if (pid == 0) {
        if (AUid != 0 && (setgroups(0, nullptr) != 0 || setgid(AGid) != 0 || setuid(AUid) != 0))
            _exit(126);
        execl("/bin/sleep", "sleep", "infinity", nullptr);
        _exit(127);
    }
    return pid > 0 ? pid_t(pid) : 0;
}

// Ends a process the test started itself and collects it.
void EndChild(pid_t APid)
{
    if (APid > 0) {
        kill(APid, SIGKILL);
        waitpid(APid, nullptr, 0);
    }
}

} // namespace

class TestTerminatePrograms final : public QObject
{
    Q_OBJECT

    // As root the X server runs under the display's account, as a desktop's does; its
    // programs are the ones to end. Not root: the display and its programs are our own.
    std::unique_ptr<TTestUser> FDesk;
    // An account that merely shows a window on that display.
    std::unique_ptr<TTestUser> FOther;

    void RunAs(TX11TestClient &AClient, const TTestUser *AUser)
    {
        if (AUser)
            AClient.SetAccount(AUser->Uid(), AUser->Gid());
    }

    // The account a row names: "display", "root" (this test's own when not root) or "other".
    const TTestUser *Account(const QString &AWho) const
    {
        return AWho == u"display" ? FDesk.get() : AWho == u"other" ? FOther.get() : nullptr;
    }

private slots:
    void initTestCase()
    {
        if (IsRoot()) {
            FDesk = std::make_unique<TTestUser>(QStringLiteral("Desk-Pass 1"));
            FOther = std::make_unique<TTestUser>(QStringLiteral("Other-Pass 2"));
            if (!FDesk->Created() || !FOther->Created())
                QSKIP(qPrintable(FDesk->Error() + FOther->Error()));
            FServer.SetAccount(FDesk->Uid(), FDesk->Gid());
        }
        QVERIFY2(FServer.Start(), qPrintable(FServer.Error()));
        // A session of our own without a terminal, whoever started the test: what is
        // spared must not depend on that.
        setsid();
    }
    void cleanupTestCase()
    {
        FServer.Stop();
        FDesk.reset();
        FOther.reset();
    }

    // One pass over a desktop with well-behaved and stubborn programs. What a window
    // claims about its process counts for nothing: the X server names it.
    void endsOtherProgramsAndLogsFailures()
    {
        TX11TestClient editor, mail, stubborn, liar, bystander;
        for (TX11TestClient *client : {&editor, &mail, &stubborn, &liar, &bystander})
            RunAs(*client, FDesk.get());
        QVERIFY2(bystander.Start({}), qPrintable(bystander.Error())); // no window of its own
        QVERIFY2(editor.Start(WindowArgs({"title=Editor"})), qPrintable(editor.Error()));
        QVERIFY2(mail.Start(WindowArgs({"title=Mail inbox", "title=Mail compose"})),
                 qPrintable(mail.Error()));
        QVERIFY2(stubborn.Start(QStringList{"--ignore-term"} + WindowArgs({"title=Stubborn"})),
                 qPrintable(stubborn.Error()));
        // A window of another "host" that claims the bystander's process.
        QVERIFY2(liar.Start(WindowArgs({QStringLiteral("title=Remote,machine=elsewhere.invalid,pid=") +
                                        QString::number(bystander.Pid())})),
                 qPrintable(liar.Error()));

        const QString mailName = Comm(mail.Pid());
        TRunLog log;
        log.LogList = QStringList{QStringLiteral("  ==> Start: earlier lines stay")};
        log.ErrCount = 1;
        QVERIFY(FServer.IsCurrent());
        TerminatePrograms(log);

        QVERIFY(editor.WaitForEnd(kEndTimeoutMs));
        QVERIFY(editor.EndedCleanly());
        QVERIFY(mail.WaitForEnd(kEndTimeoutMs));
        QVERIFY(mail.EndedCleanly());
        QVERIFY(liar.WaitForEnd(kEndTimeoutMs));
        // Signalled, and not waited for.
        QVERIFY(stubborn.WaitForLine("SIGTERM", kEndTimeoutMs));
        QVERIFY(stubborn.IsRunning());
        QVERIFY(!bystander.WaitForEnd(0));

        // The second window of the mail program is tried too: its process may still be
        // there (no line) or already gone or leaving the display (the failure, named by
        // the window's title or by the program).
        QStringList expected{QStringLiteral("  ==> Start: earlier lines stay")};
        for (const QString &name : {QStringLiteral("Mail compose"), mailName}) {
            const QStringList mailFailure = Failure(name, ESRCH);
            if (log.LogList.contains(mailFailure[0]))
                expected << mailFailure;
        }
        QCOMPARE(log.LogList, expected);
        QCOMPARE(log.ErrCount, 1 + (expected.size() - 1) / 2);
    }

    // Only the display's account's programs are ended: a window of root or of another
    // account on the same display is a failure, and its program keeps running.
    void endsOnlyTheDisplaysAccount_data()
    {
        QTest::addColumn<QString>("who");
        QTest::newRow("display's account") << "display";
        QTest::newRow("root") << "root";
        QTest::newRow("another account") << "other";
    }

    void endsOnlyTheDisplaysAccount()
    {
        QFETCH(QString, who);
        if (!FDesk && who != u"display")
            QSKIP("other accounts need root");
        TX11TestClient client;
        RunAs(client, Account(who));
        QVERIFY2(client.Start(WindowArgs({"title=Program"})), qPrintable(client.Error()));
        const QString name = Comm(client.Pid());
        TRunLog log;
        QVERIFY(FServer.IsCurrent());
        TerminatePrograms(log);
        if (who == u"display") {
            QVERIFY(client.WaitForEnd(kEndTimeoutMs));
            QVERIFY(client.EndedCleanly());
            QCOMPARE(log.LogList, QStringList());
        } else {
            QVERIFY(!client.WaitForEnd(0));
            QCOMPARE(log.LogList, Failure(name, EPERM));
            QCOMPARE(log.ErrCount, 1);
        }
    }

    // A window that claims the process of this program, of its parent (the terminal it was
    // started from) or of a root process gets only its own client ended, whoever runs it.
    void windowsCannotChooseTheProcess_data()
    {
        QTest::addColumn<QString>("claim");
        QTest::addColumn<QString>("who");
        for (const char *who : {"display", "other"}) {
            const QByteArray account = who + QByteArray("'s window, ");
            QTest::newRow(QByteArray(account + "claims the starter").constData()) << "self" << who;
            QTest::newRow(QByteArray(account + "claims the terminal").constData()) << "parent" << who;
            QTest::newRow(QByteArray(account + "claims a root process").constData()) << "victim" << who;
        }
    }

    void windowsCannotChooseTheProcess()
    {
        QFETCH(QString, claim);
        QFETCH(QString, who);
        if (!FDesk && who != u"display")
            QSKIP("other accounts need root");
        const TTermRecorder recorder;
        TX11TestClient victim; // a process of the account that runs the starter, in a session of its own
        QVERIFY2(victim.Start({}), qPrintable(victim.Error()));
        const qint64 claimed = claim == "self"     ? QCoreApplication::applicationPid()
                               : claim == "parent" ? qint64(getppid())
                                                   : victim.Pid();
        TX11TestClient attacker;
        RunAs(attacker, Account(who));
        QVERIFY2(
            attacker.Start(WindowArgs({QStringLiteral("title=Innocent,pid=") + QString::number(claimed)})),
            qPrintable(attacker.Error()));
        const QString name = Comm(attacker.Pid());

        TRunLog log;
        QVERIFY(FServer.IsCurrent());
        TerminatePrograms(log);
        if (who == u"display") {
            QVERIFY(attacker.WaitForEnd(kEndTimeoutMs));
            QVERIFY(attacker.EndedCleanly());
            QCOMPARE(log.LogList, QStringList());
        } else {
            QVERIFY(!attacker.WaitForEnd(0));
            QCOMPARE(log.LogList, Failure(name, EPERM));
        }
        QCOMPARE(GotTerm, 0);
        QCOMPARE(kill(getppid(), 0), 0);
        QVERIFY(!victim.WaitForEnd(0));
    }

    // The X server names the process that connected. A client that passed its connection
    // on and ended leaves that number free; whoever gets it next is not signalled, unless
    // it is the display's account's and holds a connection to the display itself.
    void recycledProcessNumbersAreNotSignalled_data()
    {
        QTest::addColumn<QString>("taker");
        QTest::addColumn<int>("code");
        QTest::newRow("a root process") << "root" << EPERM;
        QTest::newRow("another account's process") << "other" << EPERM;
        QTest::newRow("the display's account's process without a connection") << "display" << ESRCH;
    }

    void recycledProcessNumbersAreNotSignalled()
    {
        QFETCH(QString, taker);
        QFETCH(int, code);
        if (!FDesk)
            QSKIP("handing out a chosen process number needs root");
        TX11TestClient client;
        RunAs(client, FDesk.get());
        QVERIFY2(client.Start(QStringList{"--handoff"} + WindowArgs({"title=Handed over"})),
                 qPrintable(client.Error()));
        const pid_t freed = pid_t(client.Pid());
        QVERIFY(client.WaitForHandoff(kEndTimeoutMs) != 0);
        const TTestUser *account = Account(taker);
        const pid_t recycled =
            SpawnWithNumber(freed, account ? account->Uid() : 0, account ? account->Gid() : 0);
        if (recycled == 0)
            QSKIP(qPrintable(QStringLiteral("the kernel does not hand out number %1: %2")
                                 .arg(freed)
                                 .arg(qt_error_string(errno))));
        QCOMPARE(recycled, freed);
        // Its program runs, as the account, before anything is asked of it.
        QVERIFY(QTest::qWaitFor([&] { return Comm(recycled) == u"sleep"; }, kEndTimeoutMs));

        TRunLog log;
        QVERIFY(FServer.IsCurrent());
        TerminatePrograms(log);
        int status = 0;
        const bool alive = waitpid(recycled, &status, WNOHANG) == 0;
        EndChild(recycled);
        QVERIFY(alive);
        QCOMPARE(log.LogList, Failure(QStringLiteral("sleep"), code));
    }

    // From a desktop launcher the starter shares its POSIX session with the whole desktop:
    // only its own terminal's processes (the shell that started it) are spared.
    void sparesItsTerminalNotItsSession_data()
    {
        QTest::addColumn<bool>("onTerminal");
        QTest::newRow("same session, no terminal") << false;
        QTest::newRow("on the starter's terminal") << true;
    }

    void sparesItsTerminalNotItsSession()
    {
        QFETCH(bool, onTerminal);
        if (getsid(0) != getpid())
            QSKIP("no session of the test's own (started as a process group leader)");
        const TTermRecorder recorder;
        int master = -1;
        int terminal = -1;
        if (onTerminal) {
            QCOMPARE(openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
            QCOMPARE(ioctl(terminal, TIOCSCTTY, 0), 0);
        }
        TX11TestClient sameSession;
        sameSession.SetSameSession(true);
        RunAs(sameSession, FDesk.get());
        QVERIFY2(sameSession.Start(WindowArgs({"title=Shell job"})), qPrintable(sameSession.Error()));
        TRunLog log;
        QVERIFY(FServer.IsCurrent());
        TerminatePrograms(log);
        const bool ended = sameSession.WaitForEnd(onTerminal ? 0 : kEndTimeoutMs);
        sameSession.Kill();
        if (onTerminal) {
            // Giving the terminal up hangs up its foreground group, which is ours.
            struct sigaction ignore = {}, saved = {};
            ignore.sa_handler = SIG_IGN;
            sigaction(SIGHUP, &ignore, &saved);
            ioctl(terminal, TIOCNOTTY, 0);
            sigaction(SIGHUP, &saved, nullptr);
            close(terminal);
            close(master);
        }
        QCOMPARE(ended, !onTerminal);
        QCOMPARE(log.LogList, QStringList());
        QCOMPARE(GotTerm, 0);
    }

    // Root's own X server (a display manager's) says nothing of whose desktop it is; nor
    // does a starter that no login started. Nothing is ended, and the log says why.
    void rootsServerWithoutLoginEndsNothing()
    {
        if (!FDesk)
            QSKIP("needs root");
        bool known = false;
        const uint login = ReadAll(QStringLiteral("/proc/self/loginuid")).trimmed().toUInt(&known);
        if (known && login != uint(-1))
            QSKIP("this test was started by a login");
        TXvfbServer rootsServer;
        QVERIFY2(rootsServer.Start(), qPrintable(rootsServer.Error()));
        TX11TestClient client;
        RunAs(client, FDesk.get());
        QVERIFY2(client.Start(WindowArgs({"title=Desk program"})), qPrintable(client.Error()));
        TRunLog log;
        QVERIFY(rootsServer.IsCurrent());
        TerminatePrograms(log);
        QCOMPARE(log.LogList,
                 QStringList{QStringLiteral(
                     "  *** Programs were not ended: the account of the display is not known.")});
        QCOMPARE(log.ErrCount, 1);
        QVERIFY(!client.WaitForEnd(0));
        client.Kill();
        rootsServer.Stop();
        QVERIFY(FServer.IsCurrent());
    }

    void nothingToEndWithoutDisplay()
    {
        TX11TestClient client;
        RunAs(client, FDesk.get());
        QVERIFY2(client.Start(WindowArgs({"title=Unreachable"})), qPrintable(client.Error()));
        const QByteArray display = qgetenv("DISPLAY");
        qunsetenv("DISPLAY");
        TRunLog log;
        log.LogList = QStringList{QStringLiteral("  ==> Start: now")};
        log.ErrCount = 2;
        TerminatePrograms(log);
        qputenv("DISPLAY", display);
        QCOMPARE(log.LogList, QStringList{QStringLiteral("  ==> Start: now")});
        QCOMPARE(log.ErrCount, 2);
        QVERIFY(!client.WaitForEnd(0));
    }

private:
    TXvfbServer FServer;
};

QTEST_GUILESS_MAIN(TestTerminatePrograms)
#include "tst_terminateprograms.moc"
