#include "run/TerminatePrograms.h"

#include "support/TestSupport.h"
#include "support/TestUsers.h"
#include "support/X11Fixture.h"
#include "util/FileUtils.h"

#include <QCoreApplication>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <memory>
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

} // namespace

class TestTerminatePrograms final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(FServer.Start(), qPrintable(FServer.Error())); }
    void cleanupTestCase() { FServer.Stop(); }

    // One pass over a desktop with well-behaved and stubborn programs. What a window
    // claims about its process counts for nothing: the X server names it.
    void endsOtherProgramsAndLogsFailures()
    {
        TX11TestClient editor, mail, stubborn, liar, bystander;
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
        // there (no line) or already gone (the failure, named by the window's title).
        QStringList expected{QStringLiteral("  ==> Start: earlier lines stay")};
        const QStringList mailFailure = Failure(QStringLiteral("Mail compose"), ESRCH);
        if (log.LogList.contains(mailFailure[0]))
            expected << mailFailure;
        QCOMPARE(log.LogList, expected);
        QCOMPARE(log.ErrCount, 1 + (expected.size() - 1) / 2);
    }

    // A window that claims the process of this program, of its parent (the terminal it was
    // started from) or of a root process gets only its own client ended, whoever runs it.
    void windowsCannotChooseTheProcess_data()
    {
        QTest::addColumn<QString>("claim");
        QTest::addColumn<bool>("hostileAccount");
        for (const bool hostile : {false, true}) {
            const char *who = hostile ? "test account, " : "own account, ";
            QTest::newRow(QByteArray(who + QByteArray("claims the starter"))) << "self" << hostile;
            QTest::newRow(QByteArray(who + QByteArray("claims the terminal"))) << "parent" << hostile;
            QTest::newRow(QByteArray(who + QByteArray("claims a root process"))) << "victim" << hostile;
        }
    }

    void windowsCannotChooseTheProcess()
    {
        QFETCH(QString, claim);
        QFETCH(bool, hostileAccount);
        std::unique_ptr<TTestUser> user;
        if (hostileAccount) {
            if (!IsRoot())
                QSKIP("test accounts need root");
            user = std::make_unique<TTestUser>(QStringLiteral("Window-Liar 1"));
            if (!user->Created())
                QSKIP(qPrintable(user->Error()));
        }
        const TTermRecorder recorder;
        TX11TestClient victim; // a process of the account that runs the starter, in a session of its own
        QVERIFY2(victim.Start({}), qPrintable(victim.Error()));
        const qint64 claimed = claim == "self"     ? QCoreApplication::applicationPid()
                               : claim == "parent" ? qint64(getppid())
                                                   : victim.Pid();
        TX11TestClient attacker;
        if (user)
            attacker.SetAccount(user->Uid(), user->Gid());
        QVERIFY2(
            attacker.Start(WindowArgs({QStringLiteral("title=Innocent,pid=") + QString::number(claimed)})),
            qPrintable(attacker.Error()));

        TRunLog log;
        QVERIFY(FServer.IsCurrent());
        TerminatePrograms(log);
        QVERIFY(attacker.WaitForEnd(kEndTimeoutMs));
        QVERIFY(attacker.EndedCleanly());
        QCOMPARE(GotTerm, 0);
        QCOMPARE(kill(getppid(), 0), 0);
        QVERIFY(!victim.WaitForEnd(0));
        QCOMPARE(log.LogList, QStringList());
        QCOMPARE(log.ErrCount, 0);
    }

    // A program of the starter's own session (the terminal's shell, a job of it) is never
    // ended: its end could take the run with it.
    void leavesItsOwnSessionAlone()
    {
        const TTermRecorder recorder;
        TX11TestClient sameSession;
        sameSession.SetSameSession(true);
        QVERIFY2(sameSession.Start(WindowArgs({"title=Shell job"})), qPrintable(sameSession.Error()));
        TRunLog log;
        QVERIFY(FServer.IsCurrent());
        TerminatePrograms(log);
        QVERIFY(!sameSession.WaitForEnd(200));
        QCOMPARE(log.LogList, QStringList());
        QCOMPARE(GotTerm, 0);
    }

    void nothingToEndWithoutDisplay()
    {
        TX11TestClient client;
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
