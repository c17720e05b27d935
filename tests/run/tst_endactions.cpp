/*
 * Tests PerformEndAction against a private system bus that records each D-Bus call it receives and
 * can be told to refuse named methods. FBus is started once for the class and reset before every
 * test function and data row, so each row sees only its own calls and refusals. Each data row maps
 * a down mode and a suspend mode to the exact list of calls logind must receive, or to the exact
 * error text when a method is refused. A last group of rows runs with no reachable bus and checks
 * that the error names the socket it tried.
 */
#include "run/EndActions.h"

#include "support/PrivateSystemBus.h"

#include <QTest>

#include <unistd.h>

using namespace TestSupport;

namespace {

// First line of the error for every refused down mode, log off included; the rows below expect it
// directly followed by the bus's refusal text.
const QString kShutdownError = QStringLiteral("Error on shutting down or logging off!\r\n");
// First line of the error when a standby or hibernate call is refused.
const QString kSuspendError = QStringLiteral("Error on suspending system!\r\n");
// The refusal text the private bus returns for a refused method, as it reaches result.Error after
// the first line.
const QString kDenied = QStringLiteral("Permission denied (org.freedesktop.DBus.Error.AccessDenied)");

} // namespace

// The end actions of an unattended run, carried out against a stand-in logind on a
// private system bus.
class TestEndActions final : public QObject
{
    Q_OBJECT

    TPrivateSystemBus FBus;

    // The data columns hold the modes as plain ints, so this casts them back to TDownMode and
    // TSuspendMode before the call.
    static TEndActionResult Perform(int ALogOffMode, int ASuspendMode)
    {
        return PerformEndAction(TDownMode(ALogOffMode), TSuspendMode(ASuspendMode));
    }

private slots:
    // Failing here aborts the whole class, with the bus's own error text, since no row can run
    // without the private bus.
    void initTestCase() { QVERIFY2(FBus.Start(), qPrintable(FBus.Error())); }
    void cleanupTestCase() { FBus.Stop(); }

    // Runs before every row, so a refusal set by one failureIsReported row cannot affect the next.
    void init() { FBus.Reset(); }

    void endActionReachesLogind_data()
    {
        QTest::addColumn<int>("logOffMode");
        QTest::addColumn<int>("suspendMode");
        QTest::addColumn<QStringList>("calls");
        // The false argument is logind's interactive flag, asking logind not to prompt the user.
        const QStringList powerOff{QStringLiteral("Manager.PowerOff(false)")};
        QTest::newRow("shutdown") << int(dmShutdown) << int(smNone) << powerOff;
        // dmPowerOff and dmShutdown must produce the same single PowerOff call.
        QTest::newRow("power off: the same call as shutdown") << int(dmPowerOff) << int(smNone) << powerOff;
        QTest::newRow("restart") << int(dmRestart) << int(smNone)
                                 << QStringList{QStringLiteral("Manager.Reboot(false)")};
        // A log-off first looks the session up with the calls SessionLookup() lists, then
        // terminates that session; the expected list is both, in that order.
        QTest::newRow("log off") << int(dmLogOff) << int(smNone)
                                 << TPrivateSystemBus::SessionLookup() +
                                        QStringList{QStringLiteral("Session.Terminate()")};
        QTest::newRow("standby") << int(dmNone) << int(smStandby)
                                 << QStringList{QStringLiteral("Manager.Suspend(false)")};
        QTest::newRow("hibernate") << int(dmNone) << int(smHibernate)
                                   << QStringList{QStringLiteral("Manager.Hibernate(false)")};
        // With a down mode and a suspend mode both set, the down mode wins and no suspend call
        // follows.
        QTest::newRow("restart with hibernate: restarts only")
            << int(dmRestart) << int(smHibernate) << QStringList{QStringLiteral("Manager.Reboot(false)")};
        QTest::newRow("shutdown with standby: shuts down only")
            << int(dmShutdown) << int(smStandby) << powerOff;
        // An empty list means logind receives no call at all, while the result still reports
        // success.
        QTest::newRow("no end action: no call") << int(dmNone) << int(smNone) << QStringList();
    }

    void endActionReachesLogind()
    {
        QFETCH(int, logOffMode);
        QFETCH(int, suspendMode);
        QFETCH(QStringList, calls);
        // Guards that the system bus variable still names the private bus, so the end action
        // cannot reach the machine's real logind.
        QVERIFY2(FBus.IsCurrent(), "the system bus variable does not name the private bus");
        const TEndActionResult result = Perform(logOffMode, suspendMode);
        QVERIFY2(result.Ok, qPrintable(result.Error));
        // Compares the whole call list, so an extra or reordered call fails the row as well as a
        // missing one.
        QCOMPARE(FBus.Calls(), calls);
        // A log-off says which session it ended.
        QCOMPARE(result.Session, logOffMode == dmLogOff
                                     ? QStringLiteral("session c7 (the account's graphical session)")
                                     : QString());
    }

    void failureIsReported_data()
    {
        QTest::addColumn<int>("logOffMode");
        QTest::addColumn<int>("suspendMode");
        QTest::addColumn<QString>("refused");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QStringList>("calls");
        // refused names the bus methods to reject and shown the full expected error, first line
        // plus refusal text.
        QTest::newRow("shutdown refused")
            << int(dmShutdown) << int(smNone) << QStringLiteral("PowerOff") << kShutdownError + kDenied
            << QStringList{QStringLiteral("Manager.PowerOff(false)")};
        // The failed PowerOff must stop the run: the call list holds no Suspend after it.
        QTest::newRow("shutdown with standby refused: no suspend follows")
            << int(dmShutdown) << int(smStandby) << QStringLiteral("PowerOff") << kShutdownError + kDenied
            << QStringList{QStringLiteral("Manager.PowerOff(false)")};
        QTest::newRow("restart refused")
            << int(dmRestart) << int(smNone) << QStringLiteral("Reboot") << kShutdownError + kDenied
            << QStringList{QStringLiteral("Manager.Reboot(false)")};
        QTest::newRow("log off refused")
            << int(dmLogOff) << int(smNone) << QStringLiteral("Terminate") << kShutdownError + kDenied
            << TPrivateSystemBus::SessionLookup() + QStringList{QStringLiteral("Session.Terminate()")};
        // GetUser and Seat.ActiveSession are both refused, so no session is found; the calls stop
        // after the lookup (GetUser is called with this process's uid), no Terminate follows, and
        // the error is still the shutdown one.
        QTest::newRow("log off, no session to be found: nothing terminated")
            << int(dmLogOff) << int(smNone) << QStringLiteral("GetUser Seat.ActiveSession")
            << kShutdownError + kDenied
            << QStringList{QStringLiteral("Manager.GetUser(%1)").arg(getuid()),
                           QStringLiteral("Seat.ActiveSession")};
        // A refused suspend reports the suspend error, and no down-mode call is tried after it.
        QTest::newRow("standby refused: no shutdown is tried")
            << int(dmNone) << int(smStandby) << QStringLiteral("Suspend") << kSuspendError + kDenied
            << QStringList{QStringLiteral("Manager.Suspend(false)")};
        QTest::newRow("hibernate refused")
            << int(dmNone) << int(smHibernate) << QStringLiteral("Hibernate") << kSuspendError + kDenied
            << QStringList{QStringLiteral("Manager.Hibernate(false)")};
    }

    void failureIsReported()
    {
        QFETCH(int, logOffMode);
        QFETCH(int, suspendMode);
        QFETCH(QString, refused);
        QFETCH(QString, shown);
        QFETCH(QStringList, calls);
        // refused may name several methods separated by blanks; each one is refused separately.
        for (const QString &method : refused.split(u' '))
            FBus.Refuse(method);
        // Checked after the refusals are set, just before the end action runs.
        QVERIFY2(FBus.IsCurrent(), "the system bus variable does not name the private bus");
        const TEndActionResult result = Perform(logOffMode, suspendMode);
        QVERIFY(!result.Ok);
        QCOMPARE(result.Error, shown);
        QCOMPARE(FBus.Calls(), calls);
    }

    // Each row names the first error line expected when no bus can be reached.
    void missingBusIsShown_data()
    {
        QTest::addColumn<int>("logOffMode");
        QTest::addColumn<int>("suspendMode");
        QTest::addColumn<QString>("firstLine");
        QTest::newRow("shutdown") << int(dmShutdown) << int(smNone) << kShutdownError;
        QTest::newRow("log off") << int(dmLogOff) << int(smNone) << kShutdownError;
        QTest::newRow("standby") << int(dmNone) << int(smStandby) << kSuspendError;
    }

    void missingBusIsShown()
    {
        QFETCH(int, logOffMode);
        QFETCH(int, suspendMode);
        QFETCH(QString, firstLine);
        // Kept alive for the whole function, so the end action runs while it is in place.
        const TMissingSystemBus missing;
        const QString socket = missing.SocketPath();
        // An empty socket path would make the contains check below pass trivially.
        QVERIFY(!socket.isEmpty());
        const TEndActionResult result = Perform(logOffMode, suspendMode);
        QVERIFY(!result.Ok);
        // The message is printed on failure so the actual text shows in the test output.
        QVERIFY2(result.Error.startsWith(firstLine), qPrintable(result.Error));
        // The socket path must appear in the detail after the first line, not merely anywhere in
        // the text.
        QVERIFY2(result.Error.mid(firstLine.size()).contains(socket), qPrintable(result.Error));
    }
};

// QTEST_GUILESS_MAIN creates a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestEndActions)
#include "tst_endactions.moc"
