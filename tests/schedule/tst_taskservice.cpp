// Scheduled tasks in a real systemd manager: a `systemd --user` running as root with its
// own folders stands in for the system manager and runs the tasks as a test account.

#include "config/StarterConfig.h"
#include "schedule/TaskSchedApi.h"
#include "schedule/TaskUnits.h"
#include "schedule/WinTask.h"
#include "support/EnvironmentGuard.h"
#include "support/PrivateSystemBus.h"
#include "support/SystemdManager.h"
#include "support/TaskFiles.h"
#include "support/TestSupport.h"
#include "support/TestUsers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace TestSupport;

namespace {

const QString StarterProgram = QStringLiteral(AK_STARTER_PATH);
const QString ArkivoProgram = QStringLiteral(AK_ARKIVO_PATH);
const QString PackagingDir = QStringLiteral(AK_PACKAGING_DIR);
// The test account is created with this password, and Register passes it by default, so a
// registration that leaves the password out is expected to pass the account check.
const QString Password = QStringLiteral("Tasks-pw 1");

// Polls the condition every 100 ms until it holds, and returns false once more than AMs have
// passed. QTest::qWait keeps the event loop turning between polls. With the default of 20000 ms
// that is about 200 polls.
template <typename TCondition> bool WaitUntil(TCondition ACondition, int AMs = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (!ACondition()) {
        if (timer.elapsed() > AMs)
            return false;
        QTest::qWait(100);
    }
    return true;
}

// Changes owner and group recursively, using the account's name and its numeric group id. An empty
// result from RunSystemTool counts as success.
bool Chown(const QString &APath, const TTestUser &AUser)
{
    return RunSystemTool(QStringLiteral("chown"),
                         {QStringLiteral("-R"), AUser.Name() + u':' + QString::number(AUser.Gid()), APath})
        .isEmpty();
}

// Drops the milliseconds: 12:00:04.731 becomes 12:00:04. A start time built this way can then be
// compared exactly with the NextRunTime that the registered task reports.
QDateTime WholeSeconds(const QDateTime &AMoment)
{
    return QDateTime::fromSecsSinceEpoch(AMoment.toSecsSinceEpoch());
}

} // namespace

// All test functions share one test account, one running manager, one temporary definition store
// and one scheduler. Each test deletes the tasks it registers, so the next test starts from an
// empty folder, as initTestCase checks. Some tests stop the manager and rebuild FScheduler, and
// the tests after them rely on both being back.
class TestTaskService final : public QObject
{
    Q_OBJECT

    std::unique_ptr<TTestUser> FUser;
    // Started in initTestCase and stopped in cleanupTestCase. failuresChangeNothing and
    // missedRunsCatchUp stop it and start it again in the middle.
    std::unique_ptr<TSystemdManager> FManager;
    // Holds the definition store in its "tasks" subfolder. Tests read and write that folder
    // directly to check or damage the stored definitions.
    std::unique_ptr<QTemporaryDir> FDir;
    // Owns its TTaskService. Tests that stop the manager replace it with a fresh scheduler, whose
    // Init must then return 0.
    std::unique_ptr<TWinTaskScheduler> FScheduler;

    // Used both for the scheduler and for a standalone TTaskService, so both see the same store
    // and manager. Scope is system, unit files go into the manager's unit folder, and the manager
    // is reached at its private bus address.
    TTaskLocations Locations() const
    {
        TTaskLocations locations;
        locations.Scope = msSystem;
        locations.DefinitionFolder = FDir->filePath(QStringLiteral("tasks"));
        locations.UnitFolder = FManager->UnitFolder();
        locations.ManagerAddress = FManager->BusAddress();
        return locations;
    }

    // The scheduler's root folder, whose FolderName initTestCase expects to be empty.
    TWinTaskFolder &Folder() { return *FScheduler->TaskFolder(); }

    // A task that runs a program as the test account, its one trigger of the given kind.
    std::unique_ptr<TWinTask> NewTask(const QString &AProgram, const QString &AArguments,
                                      TWinTaskTriggerType AKind, const QDateTime &AStart)
    {
        // Each task gets one exec action and one trigger, and logs on with a password as the test
        // account. Tests change the returned task further before they register it.
        std::unique_ptr<TWinTask> task = FScheduler->NewTask();
        task->SetDescription(QStringLiteral("A test task"));
        task->SetLogonType(ltPassword);
        task->SetUserId(FUser->Name());
        TWinTaskAction &action = task->NewAction(taExec);
        action.SetPath(AProgram);
        action.SetArguments(AArguments);
        TWinTaskTrigger &trigger = task->NewTrigger(AKind);
        trigger.SetStartTime(AStart);
        // Running on batteries is allowed, so the power source never holds a run back.
        task->Settings().SetDisallowOnBatteries(false);
        return task;
    }

    int Register(const QString &AName, TWinTask &ATask, const QString &APassword = Password)
    {
        return Folder().RegisterTask(AName, ATask, FUser->Name(), APassword);
    }

    // Lookups ignore case, as runStopDisableEnableDelete shows by finding "Sleeper" as "sleeper".
    // The pointer refers into the folder's list, so after a Refresh the tests fetch it again
    // instead of keeping the old one.
    TWinRegisteredTask *Find(const QString &AName)
    {
        const int index = Folder().IndexOfTask(AName);
        return index < 0 ? nullptr : &Folder().Tasks(index);
    }

    // What the manager itself says of a unit's property.
    QString ManagerShows(const QString &AUnit, const QString &AProperty) const
    {
        // Runs `systemctl --user show -P` through the manager's RunAs, so the query reaches this
        // private manager and not the host's. The value is trimmed of its trailing newline. If
        // systemctl prints nothing, the result is an empty string.
        QByteArray output;
        FManager->RunAs(
            QStringLiteral("systemctl"),
            {QStringLiteral("--user"), QStringLiteral("show"), QStringLiteral("-P"), AProperty, AUnit},
            &output);
        return QString::fromUtf8(output).trimmed();
    }

    // Marker files live in the manager's scratch folder. initTestCase gives that folder to the
    // test account, so tasks running as the account can write into it.
    QString Marker(const QString &AName) const { return FManager->Scratch() + u'/' + AName; }

    // Appends a line to a marker file when it runs: a shell line in the program's own quoting.
    QString MarkerArguments(const QString &AName) const
    {
        // For the name "caught" the result is -c "echo ran >> <scratch>/caught". The quotes keep
        // the shell line together as one argument. ">>" appends, so the number of "ran" lines
        // counts the runs.
        return QStringLiteral("-c \"echo ran >> %1\"").arg(Marker(AName));
    }

private slots:
    // Without root, or when the account or the manager cannot be made, the tests are skipped
    // rather than failed. The account must exist before the scratch folder can be handed to it.
    void initTestCase()
    {
        if (!IsRoot())
            QSKIP("needs root for the manager and the test account");
        FUser = std::make_unique<TTestUser>(Password);
        if (!FUser->Created())
            QSKIP(qPrintable(FUser->Error()));
        FManager = std::make_unique<TSystemdManager>();
        if (!FManager->Start())
            QSKIP(qPrintable(FManager->Error()));
        QVERIFY(Chown(FManager->Scratch(), *FUser));
        // The unit folder is created and the packaged resume target is copied in before the
        // scheduler is built. wakeUpStartsTasks later starts the resume targets through this
        // manager.
        QVERIFY(QDir().mkpath(FManager->UnitFolder()));
        QVERIFY(QFile::copy(PackagingDir + QStringLiteral("/system/akstarter-resume.target"),
                            FManager->UnitFolder() + QStringLiteral("/akstarter-resume.target")));
        FDir = std::make_unique<QTemporaryDir>();
        FScheduler = std::make_unique<TWinTaskScheduler>(std::make_unique<TTaskService>(Locations()));
        // Init must succeed against a manager with no tasks, and it must list an empty root
        // folder.
        QCOMPARE(FScheduler->Init(), 0);
        QCOMPARE(Folder().TaskCount(), 0);
        QCOMPARE(Folder().FolderName(), QString());
    }

    // The scheduler is released before the manager is stopped. The manager check allows for a skip
    // that happened before the manager was created.
    void cleanupTestCase()
    {
        FScheduler.reset();
        if (FManager)
            FManager->Stop();
    }

    // The whole way: a one-time trigger a few seconds ahead fires, the service runs the
    // starter as the test account, and the starter runs the stand-in backup program.
    void oneTimeTriggerRunsTheStarter()
    {
        // Everything this run needs lives under scratch, which the account owns, so the starter
        // can read its config and write its log there.
        const QString folder = FManager->Scratch() + QStringLiteral("/run");
        // The account cannot always enter the build tree (a checkout in a 0700 folder).
        QTemporaryDir programs;
        // QTemporaryDir creates its folder with mode 0700. Mode 0755 lets the test account enter
        // the folder and run the copied binaries.
        QVERIFY(::chmod(QFile::encodeName(programs.path()).constData(), 0755) == 0);
        // CopyProgram returns the path of the copy, or an empty string on failure. Both programs
        // go into the same "bin" folder.
        const QString starter = CopyProgram(StarterProgram, programs.filePath(QStringLiteral("bin")));
        QVERIFY(!starter.isEmpty());
        QVERIFY(!CopyProgram(ArkivoProgram, programs.filePath(QStringLiteral("bin"))).isEmpty());
        QDir().mkpath(folder + QStringLiteral("/conf"));
        QDir().mkpath(folder + QStringLiteral("/src"));
        QVERIFY(WriteAll(folder + QStringLiteral("/src/file.txt"), "content"));
        TTaskFile taskFile;
        taskFile.Destination = folder + QStringLiteral("/dest");
        taskFile.Sources = {folder + QStringLiteral("/src")};
        // The task file backs up the src folder, which holds one file, into a dest folder that
        // does not exist yet. The existence of dest later proves that the backup ran.
        QVERIFY(WriteTaskFile(folder + QStringLiteral("/daily.buj"), taskFile));
        TStarterConfig config;
        // AddGroup returns the index of the new group, which then selects it in Groups.
        TTaskProperties &group = *config.Groups[size_t(config.AddGroup(QStringLiteral("Daily")))];
        group.User = FUser->Name();
        // A stored password with prompting off, so the starter never waits for input when the
        // timer fires it.
        group.Pwd = QStringLiteral("stored");
        group.PwdPrompt = false;
        group.Status = 0;
        group.AddTask(folder + QStringLiteral("/daily.buj"), true);
        // Root refuses to save into a folder of another account, so the file is written in
        // a folder of root's and handed to the account whose starter reads it.
        QTemporaryDir staging;
        const TConfigResult saved = config.Save(staging.filePath(QStringLiteral("akstarter.ini")),
                                                QStringLiteral("AkStarter"), QStringLiteral("1.0"));
        QVERIFY2(saved.Ok, qPrintable(saved.Message));
        const QString ini = folder + QStringLiteral("/conf/akstarter.ini");
        QVERIFY(QFile::copy(staging.filePath(QStringLiteral("akstarter.ini")), ini));
        // The conf folder and the ini file are first given to the account by numeric uid and gid.
        // The whole run folder is then changed recursively.
        for (const QString &path : {QString(folder + QStringLiteral("/conf")), ini})
            QCOMPARE(::chown(QFile::encodeName(path).constData(), FUser->Uid(), FUser->Gid()), 0);
        QVERIFY(Chown(folder, *FUser));

        // Four seconds ahead, in whole seconds: at 12:00:00.600 the start becomes 12:00:04. That
        // leaves time to register and check the task before the trigger fires.
        const QDateTime start = WholeSeconds(QDateTime::currentDateTime().addSecs(4));
        // The group name "Daily" is passed with force and log-mode switches. The ini folder is
        // passed in quotes so it stays one argument.
        auto task = NewTask(starter, QStringLiteral("Daily /force /logmode:1 \"/ini:%1/conf/\"").arg(folder),
                            ttTime, start);
        // The stand-in backup program is found in the starter's current folder.
        task->Actions(0).SetWorkingDirectory(QFileInfo(starter).absolutePath());
        const int index = Register(QStringLiteral("Starter-Daily"), *task);
        QVERIFY2(index >= 0, qPrintable(Folder().ErrorMessage()));
        TWinRegisteredTask *registered = &Folder().Tasks(index);
        // Before the trigger fires, the task is ready, its next run is exactly the start, and it
        // has no last run yet. The service unit name escapes '-' as \x2d.
        QCOMPARE(registered->Status(), tsReady);
        QCOMPARE(registered->NextRunTime(), start);
        QCOMPARE(registered->LastRunTime(), QDateTime());
        QCOMPARE(registered->LastRunTimeAsString(), QString());
        QCOMPARE(ManagerShows(QStringLiteral("akstarter-Starter\\x2dDaily.service"), QStringLiteral("User")),
                 FUser->Name());

        const QString log = folder + QStringLiteral("/conf/akstarter.log");
        // Waits up to 40 s for the end line that the starter writes to its log. On a timeout, the
        // message shows the service's Result as the manager reports it.
        QVERIFY2(WaitUntil([&] { return ReadAll(log).contains("  ==> End: "); }, 40000),
                 qPrintable(ManagerShows(QStringLiteral("akstarter-Starter\\x2dDaily.service"),
                                         QStringLiteral("Result"))));
        QVERIFY2(QFileInfo::exists(folder + QStringLiteral("/dest")), ReadAll(log).constData());
        // The starter may have written its log before the unit finished, so the status is polled
        // until the task is ready again.
        QVERIFY(WaitUntil([&] { return registered->Status() == tsReady; }));
        QCOMPARE(registered->LastResult(), 0);
        // The run must start between one second before and three seconds after the start time. A
        // one-time trigger has no next run after it has fired.
        QVERIFY(registered->LastRunTime() >= start.addSecs(-1));
        QVERIFY(registered->LastRunTime() <= start.addSecs(3));
        QCOMPARE(registered->NextRunTime(), QDateTime());
        QVERIFY(Folder().DeleteTask(QStringLiteral("Starter-Daily")));
    }

    void wrongPasswordIsALogonFailure()
    {
        // A daily trigger starting now, with a password that does not match the account.
        auto task = NewTask(QStringLiteral("/bin/true"), {}, ttDaily, QDateTime::currentDateTime());
        QCOMPARE(Register(QStringLiteral("Wrong password"), *task, QStringLiteral("not it")), -1);
        // The code must lie in the given range, with a message. No task is listed, and no service
        // unit is written (\x20 is the escaped blank of the name).
        QVERIFY2(Folder().ErrorCode() >= 1326 && Folder().ErrorCode() <= 1332,
                 qPrintable(Folder().ErrorMessage()));
        QVERIFY(!Folder().ErrorMessage().isEmpty());
        QCOMPARE(Folder().IndexOfTask(QStringLiteral("Wrong password")), -1);
        QVERIFY(!QFileInfo::exists(FManager->UnitFolder() +
                                   QStringLiteral("/akstarter-Wrong\\x20password.service")));
        // A name that matches no local account fails with TaskUnknownAccount, a different code
        // from the wrong-password range.
        task->SetUserId(QStringLiteral("nosuchaccount"));
        QCOMPARE(Folder().RegisterTask(QStringLiteral("Wrong password"), *task,
                                       QStringLiteral("nosuchaccount"), Password),
                 -1);
        QCOMPARE(Folder().ErrorCode(), TaskUnknownAccount);
    }

    void runStopDisableEnableDelete()
    {
        // The sleep of 60 s keeps the service running while the test stops it. The start lies in
        // the past, so the next run is 03:00 on a coming day.
        auto task = NewTask(QStringLiteral("/bin/sleep"), QStringLiteral("60"), ttDaily,
                            QDateTime(QDate(2025, 1, 1), QTime(3, 0)));
        QVERIFY2(Register(QStringLiteral("Sleeper"), *task) >= 0, qPrintable(Folder().ErrorMessage()));
        TWinRegisteredTask *sleeper = Find(QStringLiteral("sleeper"));
        QVERIFY(sleeper);
        QVERIFY(sleeper->NextRunTime().isValid());
        QCOMPARE(sleeper->NextRunTime().time(), QTime(3, 0));

        // Run starts the service at once, whatever the trigger says. The task reports Running, and
        // a last run time, while sleep is still going.
        sleeper->Run();
        QVERIFY(WaitUntil([&] { return sleeper->Status() == tsRunning; }));
        QCOMPARE(sleeper->StatusAsString(), QStringLiteral("Running"));
        QVERIFY(sleeper->LastRunTime().isValid());
        sleeper->Stop();
        QVERIFY(WaitUntil([&] { return sleeper->Status() == tsReady; }));
        // A process killed by a signal reports 128 plus the signal number. On Linux, SIGTERM gives
        // 143.
        QCOMPARE(sleeper->LastResult(), 128 + SIGTERM);

        // Disabling takes effect at once: the task shows as disabled with no next run, and the
        // manager reports the timer unit as disabled.
        sleeper->SetEnabled(false);
        QCOMPARE(sleeper->Status(), tsDisabled);
        QCOMPARE(sleeper->Enabled(), false);
        QCOMPARE(sleeper->NextRunTime(), QDateTime());
        QCOMPARE(ManagerShows(QStringLiteral("akstarter-Sleeper.timer"), QStringLiteral("UnitFileState")),
                 QStringLiteral("disabled"));
        // After Refresh re-reads the definitions, the stored definition still says disabled, so
        // the setting reached the store as well as the manager.
        QVERIFY(Folder().Refresh() == 0);
        QCOMPARE(Find(QStringLiteral("Sleeper"))->Definition().Settings().Enabled(), false);
        sleeper = Find(QStringLiteral("Sleeper"));
        sleeper->SetEnabled(true);
        QCOMPARE(sleeper->Status(), tsReady);
        // Enabling returns once the manager's job restarted the timer: its next run is known.
        QVERIFY(sleeper->NextRunTime().isValid());

        // Deleting by the name in another case removes the task, its timer unit file and the
        // manager's knowledge of the timer. A second delete fails with ENOENT.
        QVERIFY(Folder().DeleteTask(QStringLiteral("SLEEPER")));
        QCOMPARE(Folder().IndexOfTask(QStringLiteral("Sleeper")), -1);
        QVERIFY(!QFileInfo::exists(FManager->UnitFolder() + QStringLiteral("/akstarter-Sleeper.timer")));
        QCOMPARE(ManagerShows(QStringLiteral("akstarter-Sleeper.timer"), QStringLiteral("LoadState")),
                 QStringLiteral("not-found"));
        QVERIFY(!Folder().DeleteTask(QStringLiteral("Sleeper")));
        QCOMPARE(Folder().ErrorCode(), uint32_t(ENOENT));
    }

    // The next run the timer reports is the first start of the trigger's calendar.
    void nextRunAsTheTimerReports_data()
    {
        // "mask" holds the weekday bits for weekly rows and the day-of-month bits for monthly
        // rows. Daily rows ignore it.
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("mask"); // days of week or of month
        QTest::newRow("daily") << int(ttDaily) << 0;
        // 8 | 64 = 72, the two bits that the row names Wednesday and Saturday.
        QTest::newRow("weekly on Wednesday and Saturday") << int(ttWeekly) << (8 | 64);
        // Only the highest bit of the 32-bit day mask is set, which the row names the last day.
        QTest::newRow("monthly on the last day") << int(ttMonthly) << int(0x80000000u);
    }
    // The test checks the timer's next run against what systemd itself computes for the OnCalendar
    // lines that PlanTrigger produces for the same trigger.
    void nextRunAsTheTimerReports()
    {
        QFETCH(int, kind);
        QFETCH(int, mask);
        auto task = NewTask(QStringLiteral("/bin/true"), {}, TWinTaskTriggerType(kind),
                            QDateTime(QDate(2025, 1, 1), QTime(5, 17)));
        TWinTaskTrigger &trigger = task->Triggers(0);
        if (kind == ttWeekly)
            trigger.SetDaysOfWeek(uint16_t(mask));
        if (kind == ttMonthly) {
            trigger.SetDaysOfMonth(uint32_t(mask));
            // 4095 sets the twelve lowest bits of the month mask.
            trigger.SetMonthsOfYear(4095);
        }
        // Registering returns once the manager's job started the timer.
        QVERIFY2(Register(QStringLiteral("Next"), *task) >= 0, qPrintable(Folder().ErrorMessage()));
        QVERIFY(Find(QStringLiteral("Next"))->NextRunTime().isValid());
        const QDateTime next = Find(QStringLiteral("Next"))->NextRunTime();
        // value(0) takes the first plan, or a default plan if PlanTrigger returns none. Only its
        // OnCalendar lines are used.
        const TTriggerPlan plan = PlanTrigger(*trigger.TaskTrigger()).value(0);
        QProcess analyze;
        // systemd-analyze calendar takes several expressions and prints a "Next elapse:" line for
        // each. A timer fires at the earliest of its calendars, so the smallest of these times is
        // compared.
        analyze.start(QStringLiteral("systemd-analyze"),
                      QStringList{QStringLiteral("calendar")} + plan.OnCalendar);
        QVERIFY(analyze.waitForFinished(20000));
        // From "Next elapse: Wed 2025-01-08 05:17:00 UTC" this captures "2025-01-08 05:17:00". The
        // weekday is skipped and the zone after the time is ignored.
        const QRegularExpression line(
            QStringLiteral("Next elapse: \\w+ (\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d)"));
        QList<QDateTime> firsts;
        for (const QString &text : QString::fromUtf8(analyze.readAllStandardOutput()).split(u'\n'))
            if (const QRegularExpressionMatch match = line.match(text); match.hasMatch())
                firsts << QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        QVERIFY(!firsts.isEmpty());
        QCOMPARE(next, *std::min_element(firsts.begin(), firsts.end()));
        // Every calendar keeps the trigger's time of day of 05:17.
        QCOMPARE(next.time(), QTime(5, 17));
        QVERIFY(Folder().DeleteTask(QStringLiteral("Next")));
    }

    // Names become unit and file names; names that differ only in case are one task.
    void taskNames()
    {
        // The names hold a blank, a slash and a dot, leading and trailing dots, percent and dollar
        // signs, and non-ASCII letters. Each must be stored and listed unchanged.
        const QStringList names{QStringLiteral("Daily backup"), QStringLiteral("a/b.c"),
                                QStringLiteral(".dot."), QStringLiteral("100% $HOME"),
                                QStringLiteral("Größe €")};
        for (const QString &name : names) {
            auto task =
                NewTask(QStringLiteral("/bin/true"), {}, ttDaily, QDateTime(QDate(2025, 1, 1), QTime(4, 0)));
            QVERIFY2(Register(name, *task) >= 0, qPrintable(name + u' ' + Folder().ErrorMessage()));
        }
        QStringList listed;
        for (int i = 0; i < Folder().TaskCount(); ++i)
            listed << Folder().Tasks(i).TaskName();
        QVERIFY2(listed.size() == names.size(), qPrintable(listed.join(u'|')));
        for (const QString &name : names) {
            TWinRegisteredTask *task = Find(name);
            QVERIFY2(task, qPrintable(name));
            QCOMPARE(task->TaskName(), name);
            QCOMPARE(task->Status(), tsReady);
            // Tasks in the root folder have a path of a backslash followed by the name.
            QCOMPARE(task->Path(), u'\\' + name);
        }
        auto task =
            NewTask(QStringLiteral("/bin/false"), {}, ttDaily, QDateTime(QDate(2025, 1, 1), QTime(4, 0)));
        // The same name in another case replaces the existing task rather than adding one. The
        // count stays the same, and the action now runs /bin/false.
        QVERIFY(Register(QStringLiteral("DAILY BACKUP"), *task) >= 0);
        QCOMPARE(Folder().TaskCount(), names.size());
        QCOMPARE(Find(QStringLiteral("Daily backup"))->Definition().Actions(0).Path(),
                 QStringLiteral("/bin/false"));
        // A name of 300 characters is refused with ENAMETOOLONG, and a name with a backslash with
        // EINVAL.
        QCOMPARE(Register(QString(300, u'x'), *task), -1);
        QCOMPARE(Folder().ErrorCode(), uint32_t(ENAMETOOLONG));
        QCOMPARE(Register(QStringLiteral("back\\slash"), *task), -1);
        QCOMPARE(Folder().ErrorCode(), uint32_t(EINVAL));
        // Deleting by the original spellings also removes the task that was re-registered in upper
        // case.
        for (const QString &name : names)
            QVERIFY2(Folder().DeleteTask(name), qPrintable(Folder().ErrorMessage()));
        QCOMPARE(Folder().TaskCount(), 0);
    }

    // The service runs as the account the definition names, whatever its logon type says;
    // as root only for root's own principals. What names no account here is refused.
    void runsAsTheNamedAccount_data()
    {
        // In "user" and "runsAs", "@" is replaced by the test account's name. An empty "runsAs"
        // means the registration must be refused.
        QTest::addColumn<int>("logonType");
        QTest::addColumn<QString>("user");   // "@": the test account
        QTest::addColumn<QString>("group");  // of a principal without a user
        QTest::addColumn<QString>("runsAs"); // "@": the test account; empty: refused
        QTest::newRow("interactive token") << int(ltToken) << "@"
                                           << ""
                                           << "@";
        QTest::newRow("no logon type") << int(ltNone) << "@"
                                       << ""
                                       << "@";
        QTest::newRow("S4U") << int(ltS4U) << "@"
                             << ""
                             << "@";
        QTest::newRow("service account") << int(ltService) << "@"
                                         << ""
                                         << "@";
        // A domain before the account name is dropped, so the row still runs as the test account.
        QTest::newRow("with a domain") << int(ltToken) << "WORKGROUP\\@"
                                       << ""
                                       << "@";
        // The rows from here to LocalSystem expect the service to run as root. The rows after them
        // expect a refusal.
        QTest::newRow("SYSTEM") << int(ltService) << "SYSTEM"
                                << ""
                                << "root";
        QTest::newRow("NT AUTHORITY\\SYSTEM") << int(ltToken) << "NT AUTHORITY\\SYSTEM"
                                              << ""
                                              << "root";
        QTest::newRow("S-1-5-18") << int(ltNone) << "S-1-5-18"
                                  << ""
                                  << "root";
        QTest::newRow("LocalSystem") << int(ltService) << "LocalSystem"
                                     << ""
                                     << "root";
        QTest::newRow("a Windows account") << int(ltToken) << "S-1-5-21-1-2-3-1001"
                                           << ""
                                           << "";
        QTest::newRow("no such account") << int(ltNone) << "nosuchaccount"
                                         << ""
                                         << "";
        // This row names no user, only a group, through ltGroup.
        QTest::newRow("the Users group") << int(ltGroup) << ""
                                         << "S-1-5-32-545"
                                         << "";
    }
    // Every row registers with an empty password. The rows that expect an account must pass
    // without one.
    void runsAsTheNamedAccount()
    {
        QFETCH(int, logonType);
        QFETCH(QString, user);
        QFETCH(QString, group);
        QFETCH(QString, runsAs);
        user.replace(u'@', FUser->Name());
        runsAs.replace(u'@', FUser->Name());
        auto task =
            NewTask(QStringLiteral("/bin/true"), {}, ttDaily, QDateTime(QDate(2025, 1, 1), QTime(4, 0)));
        task->SetLogonType(TLogonType(logonType));
        task->SetUserId(user);
        task->SetGroupId(group);
        const int index = Folder().RegisterTask(QStringLiteral("Runs as"), *task, user, {});
        // A refused row must fail with TaskUnknownAccount and must not leave a service unit
        // behind.
        if (runsAs.isEmpty()) {
            QCOMPARE(index, -1);
            QCOMPARE(Folder().ErrorCode(), TaskUnknownAccount);
            QVERIFY(!QFileInfo::exists(FManager->UnitFolder() +
                                       QStringLiteral("/akstarter-Runs\\x20as.service")));
            return;
        }
        QVERIFY2(index >= 0, qPrintable(Folder().ErrorMessage()));
        // The manager's User property and the service's own RunsAs must agree on the account.
        QCOMPARE(ManagerShows(QStringLiteral("akstarter-Runs\\x20as.service"), QStringLiteral("User")),
                 runsAs);
        QCOMPARE(Folder().Service().RunsAs(Folder().FolderPath(), QStringLiteral("Runs as")), runsAs);
        QVERIFY(Folder().DeleteTask(QStringLiteral("Runs as")));
    }

    // Refused before anything is written: a program systemd would run with other rights,
    // a name of the program's own units, a definition too large to be read back, a unit
    // the manager cannot load (the manager's reason is named).
    void refusedAtRegistration_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<QString>("description");
        QTest::addColumn<int>("triggers");
        QTest::addColumn<QString>("message");
        // Each of these programs either starts with a prefix that systemd reads in ExecStart or is
        // not an absolute path ("sh"). All must be refused with a message about the full path.
        for (const char *program :
             {"+/bin/sh", "!/bin/sh", "!!/bin/sh", "@/bin/sh", "-/bin/sh", ":/bin/sh", "sh"})
            QTest::newRow(program) << "Prefixed" << program << "-c \"id -u > /tmp/x\""
                                   << "" << 1 << "full path";
        // "resume" is refused as reserved.
        QTest::newRow("the resume units' name") << "resume"
                                                << "/bin/true"
                                                << ""
                                                << "" << 1 << "reserved";
        // 300000 '<' characters in the description. Written out, each has to be escaped in the XML
        // definition, so the stored file is larger than the text that was set.
        QTest::newRow("larger when written than read") << "Large"
                                                       << "/bin/true"
                                                       << "" << QString(300000, u'<') << 1 << "when stored";
        // 49 triggers is one more than the message's limit of 48.
        QTest::newRow("more triggers than can be read back") << "Many"
                                                             << "/bin/true"
                                                             << ""
                                                             << "" << 49 << "at most 48";
        // 600000 '%' characters in the arguments. systemd reads '%' as a specifier, so each one is
        // written doubled into the unit line, and the manager refuses to load the result.
        QTest::newRow("a line systemd cannot load")
            << "Long line"
            << "/bin/true" << QString(600000, u'%') << "" << 1 << "cannot load";
    }
    void refusedAtRegistration()
    {
        QFETCH(QString, name);
        QFETCH(QString, program);
        QFETCH(QString, arguments);
        QFETCH(QString, description);
        QFETCH(int, triggers);
        QFETCH(QString, message);
        auto task = NewTask(program, arguments, ttDaily, QDateTime(QDate(2025, 1, 1), QTime(4, 0)));
        task->SetDescription(description);
        // Extra triggers start at 05:01, 05:02, and so on. For 49 triggers the last one starts at
        // 05:48, so no two share a start.
        for (int i = 1; i < triggers; ++i)
            task->NewTrigger(ttDaily).SetStartTime(QDateTime(QDate(2025, 1, 1), QTime(5, i)));
        QCOMPARE(Register(name, *task), -1);
        QVERIFY2(Folder().ErrorMessage().contains(message), qPrintable(Folder().ErrorMessage().left(300)));
        QCOMPARE(Folder().IndexOfTask(name), -1);
        // After a refusal, neither unit file exists and the manager does not know the timer.
        const QString unit = UnitBaseName(name);
        for (const char *suffix : {".service", ".timer"})
            QVERIFY(!QFileInfo::exists(FManager->UnitFolder() + u'/' + unit + QLatin1String(suffix)));
        QCOMPARE(ManagerShows(unit + QStringLiteral(".timer"), QStringLiteral("LoadState")),
                 QStringLiteral("not-found"));
    }

    // A working folder with a blank, a backslash, a dollar or a percent sign reaches the
    // manager as written.
    void workingFolderAsWritten()
    {
        // The folder name holds a blank, a backslash, a literal $HOME and a percent sign, none of
        // which may be expanded or changed on the way to the manager.
        const QString folder = FManager->Scratch() + QStringLiteral("/a b\\c$HOME 100%");
        QVERIFY(QDir().mkpath(folder));
        auto task =
            NewTask(QStringLiteral("/bin/true"), {}, ttDaily, QDateTime(QDate(2025, 1, 1), QTime(4, 0)));
        task->Actions(0).SetWorkingDirectory(folder);
        QVERIFY2(Register(QStringLiteral("Folder"), *task) >= 0, qPrintable(Folder().ErrorMessage()));
        // The unit must load, and the WorkingDirectory reported back must equal the folder
        // exactly.
        QCOMPARE(ManagerShows(QStringLiteral("akstarter-Folder.service"), QStringLiteral("LoadState")),
                 QStringLiteral("loaded"));
        QCOMPARE(ManagerShows(QStringLiteral("akstarter-Folder.service"), QStringLiteral("WorkingDirectory")),
                 folder);
        QVERIFY(Folder().DeleteTask(QStringLiteral("Folder")));
    }

    // A definition that cannot be read is listed as damaged, with its reason; the others
    // are listed and work as before.
    void damagedDefinitionStopsNoOther()
    {
        auto task =
            NewTask(QStringLiteral("/bin/true"), {}, ttDaily, QDateTime(QDate(2025, 1, 1), QTime(4, 0)));
        QVERIFY(Register(QStringLiteral("Sound"), *task) >= 0);
        // A truncated XML file is written straight into the store, without going through
        // registration.
        QVERIFY(WriteAll(FDir->filePath(QStringLiteral("tasks/Damaged.xml")), "<Task><Triggers>"));
        // Refresh still succeeds, and both tasks are listed. The damaged one has its own status
        // and a reason.
        QCOMPARE(Folder().Refresh(), 0u);
        QCOMPARE(Folder().TaskCount(), 2);
        TWinRegisteredTask *damaged = Find(QStringLiteral("Damaged"));
        QVERIFY(damaged);
        QCOMPARE(damaged->Status(), tsDamaged);
        QCOMPARE(damaged->StatusAsString(), QStringLiteral("Damaged"));
        QVERIFY2(damaged->Failure().contains(u"is damaged"), qPrintable(damaged->Failure()));
        QCOMPARE(Find(QStringLiteral("Sound"))->Status(), tsReady);
        QVERIFY(Folder().DeleteTask(QStringLiteral("Sound")));
        QVERIFY(QFile::remove(FDir->filePath(QStringLiteral("tasks/Damaged.xml"))));
    }

    // A listing reuses what it parsed only while the file is the same: an edit by hand in
    // place, of the same size and within the same second, is read at the next refresh, and
    // so is a file damaged after it was read.
    void definitionEditedInPlaceIsReadAgain()
    {
        auto task =
            NewTask(QStringLiteral("/bin/true"), {}, ttDaily, QDateTime(QDate(2025, 1, 1), QTime(4, 0)));
        QVERIFY(Register(QStringLiteral("Edited"), *task) >= 0);
        // This first Refresh caches the parsed definition that the in-place edits must invalidate.
        QVERIFY(Folder().Refresh() == 0);
        QCOMPARE(Find(QStringLiteral("Edited"))->Definition().Description(), QStringLiteral("A test task"));

        QFile file(FDir->filePath(QStringLiteral("tasks/Edited.xml")));
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray xml = file.readAll();
        QVERIFY(xml.contains("A test task"));
        // Rewrites the file from its start without truncating it. Each replacement keeps the size,
        // so the file's size does not reveal the edit, and neither does a timestamp in whole
        // seconds.
        const auto rewrite = [&file](const QByteArray &AXml) {
            return file.seek(0) && file.write(AXml) == AXml.size() && file.flush();
        };
        // QByteArray::replace changes xml itself, so each rewrite builds on the one before.
        QVERIFY(rewrite(xml.replace("A test task", "B test task")));
        QVERIFY(Folder().Refresh() == 0);
        QCOMPARE(Find(QStringLiteral("Edited"))->Definition().Description(), QStringLiteral("B test task"));

        // Renaming the root element makes the definition unreadable after it was read
        // successfully. The next Refresh must report the task as damaged, naming the task.
        QVERIFY(rewrite(xml.replace("<Task", "<Tusk")));
        QVERIFY(Folder().Refresh() == 0);
        QCOMPARE(Find(QStringLiteral("Edited"))->Status(), tsDamaged);
        QVERIFY2(Find(QStringLiteral("Edited"))
                     ->Failure()
                     .contains(u"The definition of the task \"Edited\" is damaged"),
                 qPrintable(Find(QStringLiteral("Edited"))->Failure()));
        // The root element is put back, so a readable definition is deleted.
        QVERIFY(rewrite(xml.replace("<Tusk", "<Task")));
        QVERIFY(Folder().Refresh() == 0);
        QVERIFY2(Folder().DeleteTask(QStringLiteral("Edited")), qPrintable(Folder().ErrorMessage()));
    }

    // A failure leaves the store and the manager as they were.
    void failuresChangeNothing()
    {
        auto task =
            NewTask(QStringLiteral("/bin/true"), {}, ttDaily, QDateTime(QDate(2025, 1, 1), QTime(4, 0)));
        QVERIFY(Register(QStringLiteral("Kept"), *task) >= 0);
        // The stored definition and the timer unit are captured byte for byte. Each failure below
        // must leave them unchanged.
        const QString definition = FDir->filePath(QStringLiteral("tasks/Kept.xml"));
        const QByteArray before = ReadAll(definition);
        const QByteArray timerBefore =
            ReadAll(FManager->UnitFolder() + QStringLiteral("/akstarter-Kept.timer"));
        QVERIFY(!before.isEmpty());

        {
            // A definition folder that cannot be written.
            TScratchMount mount(FDir->filePath(QStringLiteral("tasks")), 1024 * 1024);
            // A small scratch mount covers the definition folder. If it cannot be mounted or made
            // read-only, this part is skipped.
            if (mount.Mounted() && mount.RemountReadOnly()) {
                // A new start time, so the definition differs from what is stored. Registering
                // "Other" then fails with EROFS, and no unit reaches the manager.
                task->Triggers(0).SetStartTime(QDateTime(QDate(2025, 1, 1), QTime(6, 0)));
                QCOMPARE(Register(QStringLiteral("Other"), *task), -1);
                QCOMPARE(Folder().ErrorCode(), uint32_t(EROFS));
                QVERIFY(
                    !QFileInfo::exists(FManager->UnitFolder() + QStringLiteral("/akstarter-Other.service")));
                QCOMPARE(ManagerShows(QStringLiteral("akstarter-Other.timer"), QStringLiteral("LoadState")),
                         QStringLiteral("not-found"));
            }
        }

        // The manager is gone.
        FManager->Stop();
        // With the manager stopped, re-registering "Kept" with a new start must fail and change
        // neither the definition nor the timer unit.
        task->Triggers(0).SetStartTime(QDateTime(QDate(2025, 1, 1), QTime(6, 0)));
        QCOMPARE(Register(QStringLiteral("Kept"), *task), -1);
        // Connecting to a Unix socket gives ENOENT when the socket file is gone and ECONNREFUSED
        // when it remains with nothing listening.
        QVERIFY(Folder().ErrorCode() == ENOENT || Folder().ErrorCode() == ECONNREFUSED);
        QCOMPARE(ReadAll(definition), before);
        QCOMPARE(ReadAll(FManager->UnitFolder() + QStringLiteral("/akstarter-Kept.timer")), timerBefore);
        {
            // A fresh service connecting directly must throw ETaskSchedulerError with a message,
            // rather than return.
            TTaskService service(Locations());
            try {
                service.Connect();
                QFAIL("connected to a manager that is not running");
            } catch (const ETaskSchedulerError &error) {
                QVERIFY(!error.Message().isEmpty());
            }
        }
        // After the restart, a new scheduler finds "Kept" as it was before, still ready.
        QVERIFY(FManager->Start());
        FScheduler = std::make_unique<TWinTaskScheduler>(std::make_unique<TTaskService>(Locations()));
        QCOMPARE(FScheduler->Init(), 0);
        QVERIFY(Find(QStringLiteral("Kept")));
        QCOMPARE(Find(QStringLiteral("Kept"))->Status(), tsReady);
        QVERIFY(Folder().DeleteTask(QStringLiteral("Kept")));
    }

    // Without a reachable manager there are no scheduled tasks, with a clear reason.
    void noManager()
    {
        // The session bus address is set to this socket path. The error returned must name the
        // path.
        TMissingSystemBus missing;
        // The guard restores both variables when the test ends, so the later tests see the
        // original environment.
        TEnvironmentGuard guard{"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"};
        qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray("unix:path=") + missing.SocketPath().toUtf8());
        std::unique_ptr<TWinTaskScheduler> scheduler;
        QString error;
        // Creating a scheduler fails with a negative status and leaves the pointer empty. The
        // service state reads 0, and IsRunning is false.
        const int32_t status = CreateWinTaskScheduler(scheduler, &error);
        QVERIFY(status < 0);
        QVERIFY(!scheduler);
        QVERIFY2(error.contains(missing.SocketPath()), qPrintable(error));
        QCOMPARE(ScheduleServiceState(), 0);
        QVERIFY(!TWinTaskScheduler::IsRunning());
    }

    // A run that was missed while the manager was down starts when it is back, if asked to.
    void missedRunsCatchUp()
    {
        // Three seconds ahead, in whole seconds. Both tasks share this start, and only "Caught"
        // asks to run if it was missed.
        const QDateTime start = WholeSeconds(QDateTime::currentDateTime().addSecs(3));
        auto caught =
            NewTask(QStringLiteral("/bin/sh"), MarkerArguments(QStringLiteral("caught")), ttTime, start);
        caught->Settings().SetRunIfMissed(true);
        QVERIFY2(Register(QStringLiteral("Caught"), *caught) >= 0, qPrintable(Folder().ErrorMessage()));
        auto missed =
            NewTask(QStringLiteral("/bin/sh"), MarkerArguments(QStringLiteral("missed")), ttTime, start);
        QVERIFY2(Register(QStringLiteral("Missed"), *missed) >= 0, qPrintable(Folder().ErrorMessage()));
        // The scheduler is released before the manager goes down. It is rebuilt once the manager
        // is back, for the deletions.
        FScheduler.reset();
        FManager->Stop();
        // The start passes by more than a second while no manager is running.
        QVERIFY(WaitUntil([&] { return QDateTime::currentDateTime() > start.addSecs(1); }));
        QVERIFY(FManager->Start());
        // The task that asked to catch up writes its marker after the restart. After one more
        // second, the other task still has not run.
        QVERIFY(WaitUntil([&] { return QFileInfo::exists(Marker(QStringLiteral("caught"))); }));
        QTest::qWait(1000);
        QVERIFY(!QFileInfo::exists(Marker(QStringLiteral("missed"))));
        FScheduler = std::make_unique<TWinTaskScheduler>(std::make_unique<TTaskService>(Locations()));
        QCOMPARE(FScheduler->Init(), 0);
        QVERIFY(Folder().DeleteTask(QStringLiteral("Caught")));
        QVERIFY(Folder().DeleteTask(QStringLiteral("Missed")));
    }

    // After waking up, the resume target starts the tasks that wait for it.
    void wakeUpStartsTasks()
    {
        // An event trigger with no start time, waiting for the wake-up subscription. It has no
        // next run time.
        auto task =
            NewTask(QStringLiteral("/bin/sh"), MarkerArguments(QStringLiteral("woke")), ttEvent, QDateTime());
        task->Triggers(0).SetSubscription(QString::fromLatin1(WakeUpQuery));
        // Installed, but (as after a fresh installation) not enabled: registering a task for
        // waking up enables it, or no such task would ever run.
        QVERIFY(
            WriteAll(FManager->UnitFolder() + u'/' + QString::fromLatin1(ResumeService),
                     "[Service]\nType=oneshot\nExecStart=/bin/true\n\n[Install]\nWantedBy=suspend.target\n"));
        QCOMPARE(ManagerShows(QString::fromLatin1(ResumeService), QStringLiteral("UnitFileState")),
                 QStringLiteral("disabled"));
        // Registering the wake-up task enables the resume service.
        QVERIFY2(Register(QStringLiteral("Woke"), *task) >= 0, qPrintable(Folder().ErrorMessage()));
        QCOMPARE(ManagerShows(QString::fromLatin1(ResumeService), QStringLiteral("UnitFileState")),
                 QStringLiteral("enabled"));
        QCOMPARE(Find(QStringLiteral("Woke"))->Status(), tsReady);
        QCOMPARE(Find(QStringLiteral("Woke"))->NextRunTime(), QDateTime());
        QVERIFY(!QFileInfo::exists(Marker(QStringLiteral("woke"))));
        TEnvironmentGuard guard{"DBUS_SYSTEM_BUS_ADDRESS", "AKSTARTER_SYSTEM_UNIT_DIR",
                                "AKSTARTER_SYSTEM_TASK_DIR"};
        // StartResumeTargets reaches the system manager through this variable, so it is pointed at
        // the private manager.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", FManager->BusAddress().toUtf8());
        QStringList errors;
        // No user managers below an empty folder: only this manager is reached.
        QTemporaryDir noUsers;
        // The folder of user managers is empty, so exactly one manager is reached and the call
        // returns 1. The task's marker must appear.
        QVERIFY2(StartResumeTargets(noUsers.path(), errors) == 1, qPrintable(errors.join(u'\n')));
        QVERIFY(WaitUntil([&] { return QFileInfo::exists(Marker(QStringLiteral("woke"))); }));
        // Each wake-up starts them again.
        QTest::qWait(500);
        QCOMPARE(StartResumeTargets(noUsers.path(), errors), 1);
        // The second wake-up must append a second "ran" line, so each wake-up runs the task again.
        QVERIFY(WaitUntil([&] { return ReadAll(Marker(QStringLiteral("woke"))).count("ran") == 2; }));
        QVERIFY(Folder().DeleteTask(QStringLiteral("Woke")));
    }
};

// Creates a QCoreApplication with no GUI and runs the private slots in order of declaration:
// initTestCase first, then the tests, then cleanupTestCase.
QTEST_GUILESS_MAIN(TestTaskService)
#include "tst_taskservice.moc"
