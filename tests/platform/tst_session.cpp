/*
 * Tests the session operations against logind served on a private system bus. The bus is started
 * once for the whole test case and reset before each test. Each test checks the returned
 * TSessionResult (Ok, Error, Session) and the list of calls the bus recorded, in order. Data rows
 * carry the operation as an int, and Perform turns it into the matching call. Refusals, delays and
 * a paused bus are set on FBus before the operation runs. IsCurrent is verified first, and a
 * failed QVERIFY2 returns, so no operation runs unless the bus variable names the private bus.
 */
#include "platform/Session.h"

#include "support/PrivateSystemBus.h"

#include <QScopeGuard>
#include <QTest>

#include <unistd.h>

using namespace TestSupport;

namespace {

// Kept as plain ints in the data columns; rows cast each enumerator with int() and Perform casts
// it back.
enum TOperation
{
    opLock,
    opLogOff,
    opPowerOff,
    opReboot,
    opSuspend,
    opHibernate
};

// Maps a data-row int back to TOperation and returns the result of the matching session function.
TSessionResult Perform(int AOperation)
{
    switch (TOperation(AOperation)) {
    case opLock:
        return LockWorkStation();
    case opLogOff:
        return LogOffSession();
    case opPowerOff:
        return PowerOffComputer();
    case opReboot:
        return RebootComputer();
    case opSuspend:
        return SuspendComputer();
    case opHibernate:
        return HibernateComputer();
    }
    // Reached only for an int outside the enum; the result then fails with "unknown operation".
    return {false, QStringLiteral("unknown operation"), {}};
}

// The standard D-Bus error name used in most refusal rows; the expected error text ends with it in
// parentheses.
const QString kAccessDenied = QStringLiteral("org.freedesktop.DBus.Error.AccessDenied");

} // namespace

// The session operations against a stand-in logind on a private system bus.
class TestSession final : public QObject
{
    Q_OBJECT

    TPrivateSystemBus FBus;

private slots:
    // Runs once before all tests; if the bus cannot start, the test case stops with the bus's own
    // error text.
    void initTestCase() { QVERIFY2(FBus.Start(), qPrintable(FBus.Error())); }
    void cleanupTestCase() { FBus.Stop(); }

    // Runs before each test function and each data row, so refusals, delays and recorded calls
    // never carry over.
    void init() { FBus.Reset(); }

    // Lock and log off first make the calls listed by SessionLookup, then one call on the session
    // found; the four manager operations make a single Manager call with the argument false.
    void operationReachesLogind_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("lock: the account's graphical session")
            << int(opLock)
            << TPrivateSystemBus::SessionLookup() + QStringList{QStringLiteral("Session.Lock()")};
        QTest::newRow("log off: the account's graphical session")
            << int(opLogOff)
            << TPrivateSystemBus::SessionLookup() + QStringList{QStringLiteral("Session.Terminate()")};
        QTest::newRow("power off") << int(opPowerOff)
                                   << QStringList{QStringLiteral("Manager.PowerOff(false)")};
        QTest::newRow("reboot") << int(opReboot) << QStringList{QStringLiteral("Manager.Reboot(false)")};
        QTest::newRow("suspend") << int(opSuspend) << QStringList{QStringLiteral("Manager.Suspend(false)")};
        QTest::newRow("hibernate") << int(opHibernate)
                                   << QStringList{QStringLiteral("Manager.Hibernate(false)")};
    }

    void operationReachesLogind()
    {
        QFETCH(int, operation);
        QFETCH(QStringList, calls);
        QVERIFY2(FBus.IsCurrent(), "the system bus variable does not name the private bus");
        const TSessionResult result = Perform(operation);
        QVERIFY2(result.Ok, qPrintable(result.Error));
        // Comparing whole lists checks the methods, their arguments and their order, so an extra
        // or a missing call fails too.
        QCOMPARE(FBus.Calls(), calls);
    }

    // "refused" holds space-separated method names, each refused with errorName and message;
    // "error" is the expected text, "message (errorName)", or the bare name when message is empty.
    void refusalIsTheFailure_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<QString>("refused");
        QTest::addColumn<QString>("errorName");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("calls");
        const QString denied = QStringLiteral("Permission denied (org.freedesktop.DBus.Error.AccessDenied)");
        const QString permission = QStringLiteral("Permission denied");
        // With both GetUser and Seat.ActiveSession refused, the recorded calls stop at
        // Seat.ActiveSession, so no Lock is ever sent.
        QTest::newRow("lock, no user known: nothing to lock")
            << int(opLock) << QStringLiteral("GetUser Seat.ActiveSession")
            << QStringLiteral("org.freedesktop.login1.NoSuchSession") << QStringLiteral("No session")
            << QStringLiteral("No session (org.freedesktop.login1.NoSuchSession)")
            << QStringList{QStringLiteral("Manager.GetUser(%1)").arg(getuid()),
                           QStringLiteral("Seat.ActiveSession")};
        QTest::newRow("lock refused")
            << int(opLock) << QStringLiteral("Lock") << kAccessDenied << permission << denied
            << TPrivateSystemBus::SessionLookup() + QStringList{QStringLiteral("Session.Lock()")};
        QTest::newRow("log off refused")
            << int(opLogOff) << QStringLiteral("Terminate") << kAccessDenied << permission << denied
            << TPrivateSystemBus::SessionLookup() + QStringList{QStringLiteral("Session.Terminate()")};
        QTest::newRow("power off refused")
            << int(opPowerOff) << QStringLiteral("PowerOff") << kAccessDenied << permission << denied
            << QStringList{QStringLiteral("Manager.PowerOff(false)")};
        QTest::newRow("reboot refused")
            << int(opReboot) << QStringLiteral("Reboot") << kAccessDenied << permission << denied
            << QStringList{QStringLiteral("Manager.Reboot(false)")};
        QTest::newRow("suspend refused")
            << int(opSuspend) << QStringLiteral("Suspend") << kAccessDenied << permission << denied
            << QStringList{QStringLiteral("Manager.Suspend(false)")};
        // An empty message leaves only the error name as the result's error text.
        QTest::newRow("hibernate refused, no message: the error name alone")
            << int(opHibernate) << QStringLiteral("Hibernate")
            << QStringLiteral("org.freedesktop.login1.SleepVerbNotSupported") << QString()
            << QStringLiteral("org.freedesktop.login1.SleepVerbNotSupported")
            << QStringList{QStringLiteral("Manager.Hibernate(false)")};
    }

    void refusalIsTheFailure()
    {
        QFETCH(int, operation);
        QFETCH(QString, refused);
        QFETCH(QString, errorName);
        QFETCH(QString, message);
        QFETCH(QString, error);
        QFETCH(QStringList, calls);
        // "Lock" gives one refusal; "GetUser Seat.ActiveSession" gives two, each with the same
        // name and message.
        for (const QString &method : refused.split(u' '))
            FBus.Refuse(method, errorName, message);
        QVERIFY2(FBus.IsCurrent(), "the system bus variable does not name the private bus");
        const TSessionResult result = Perform(operation);
        QVERIFY(!result.Ok);
        QCOMPARE(result.Error, error);
        // The refused call is still recorded, which shows the request was sent before it failed.
        QCOMPARE(FBus.Calls(), calls);
    }

    // A run from a timer is in no session: the account's graphical session is the one,
    // else the session in front on seat0; the result names it.
    void findsTheSessionFromOutsideAnySession_data()
    {
        // "session" is the exact text expected in result.Session: the session id followed by how
        // it was found.
        QTest::addColumn<int>("operation");
        QTest::addColumn<QString>("refused");
        QTest::addColumn<QString>("session");
        QTest::addColumn<QStringList>("calls");
        const QStringList viaSeat{QStringLiteral("Manager.GetUser(%1)").arg(getuid()),
                                  QStringLiteral("Seat.ActiveSession")};
        QTest::newRow("lock: the account's graphical session")
            << int(opLock) << QString() << QStringLiteral("session c7 (the account's graphical session)")
            << TPrivateSystemBus::SessionLookup() + QStringList{QStringLiteral("Session.Lock()")};
        // After GetUser fails, the seat's active session c2 is used and Lock is addressed to it by
        // id.
        QTest::newRow("lock, the account has none: the active session on seat0")
            << int(opLock) << QStringLiteral("GetUser")
            << QStringLiteral("session c2 (the active session on seat0)")
            << viaSeat + QStringList{QStringLiteral("Session(c2).Lock()")};
        // The whole account lookup is still recorded, since only its last step fails; the seat
        // lookup follows, then Terminate on c2.
        QTest::newRow("log off, the account's session cannot be read: seat0")
            << int(opLogOff) << QStringLiteral("User.Display")
            << QStringLiteral("session c2 (the active session on seat0)")
            << TPrivateSystemBus::SessionLookup() + QStringList{QStringLiteral("Seat.ActiveSession"),
                                                                QStringLiteral("Session(c2).Terminate()")};
    }

    void findsTheSessionFromOutsideAnySession()
    {
        QFETCH(int, operation);
        QFETCH(QString, refused);
        QFETCH(QString, session);
        QFETCH(QStringList, calls);
        // As for a service: this process belongs to no session.
        FBus.Refuse(QStringLiteral("GetSessionByPID"),
                    QStringLiteral("org.freedesktop.login1.NoSessionForPID"),
                    QStringLiteral("PID does not belong to any known session"));
        // An empty "refused" leaves GetSessionByPID as the only refusal.
        if (!refused.isEmpty())
            FBus.Refuse(refused);
        QVERIFY2(FBus.IsCurrent(), "the system bus variable does not name the private bus");
        const TSessionResult result = Perform(operation);
        QVERIFY2(result.Ok, qPrintable(result.Error));
        QCOMPARE(result.Session, session);
        QCOMPARE(FBus.Calls(), calls);
    }

    // An answer later than the time-out counts as a failure, so a logind that hangs
    // cannot hold up the end of a run for long.
    void lateAnswerIsAFailure()
    {
        // The delay is in seconds, 3 s longer than the call time-out; with a time-out of 5000 ms
        // it would be 8 s.
        FBus.Delay(QStringLiteral("Suspend"), SessionCallTimeoutMs / 1000.0 + 3);
        QVERIFY2(FBus.IsCurrent(), "the system bus variable does not name the private bus");
        const TSessionResult result = SuspendComputer();
        QVERIFY(!result.Ok);
        QVERIFY2(result.Error.contains(QLatin1String("org.freedesktop.DBus.Error.NoReply")),
                 qPrintable(result.Error));
    }

    // A bus that takes the connection but never answers must not hang the caller.
    void stalledBusIsAFailure()
    {
        QVERIFY2(FBus.IsCurrent(), "the system bus variable does not name the private bus");
        // The guard resumes the bus however the test ends, since a failed QVERIFY returns early
        // and later tests need a bus that answers.
        QVERIFY(FBus.PauseBus());
        const auto resume = qScopeGuard([this] { FBus.ResumeBus(); });
        const TSessionResult result = LockWorkStation();
        QVERIFY(!result.Ok);
        QCOMPARE(result.Error,
                 QStringLiteral("The system bus does not answer (org.freedesktop.DBus.Error.Timeout)"));
        // No call is recorded, because the paused bus never handled the request.
        QCOMPARE(FBus.Calls(), QStringList());
    }

    void missingBusIsAFailure_data()
    {
        QTest::addColumn<int>("operation");
        QTest::newRow("lock") << int(opLock);
        QTest::newRow("power off") << int(opPowerOff);
    }

    void missingBusIsAFailure()
    {
        QFETCH(int, operation);
        // The error must contain the socket path that "missing" reports, so the message tells
        // where the bus was looked for.
        const TMissingSystemBus missing;
        const QString socket = missing.SocketPath();
        QVERIFY(!socket.isEmpty());
        const TSessionResult result = Perform(operation);
        QVERIFY(!result.Ok);
        QVERIFY2(result.Error.contains(socket), qPrintable(result.Error));
    }
};

// Builds main() without a GUI application; the moc include is needed because the Q_OBJECT class is
// declared in this .cpp file.
QTEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
