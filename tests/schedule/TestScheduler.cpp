/*
 * Gives a test a scheduler whose tasks live in a systemd manager owned by
 * TestSupport::TSystemdManager, with a definition folder in this object's own temporary folder.
 * The constructor starts the manager, makes its unit folder, then runs Init on the scheduler built
 * from Locations(). A start failure copies the manager's error, and FScheduler is set only after
 * Init succeeds. The task helpers match SchedFixture's, but event triggers also get a subscription
 * and TimerEnabled asks through the manager's RunAs.
 */
#include "TestScheduler.h"

#include "schedule/TaskUnits.h"

#include <QDir>

TTestScheduler::TTestScheduler(TTaskManagerScope AScope) : FScope(AScope)
{
    if (!FManager.Start()) {
        FError = FManager.Error();
        return;
    }
    // The unit folder must exist before Locations hands it to the scheduler's service.
    QDir().mkpath(FManager.UnitFolder());
    auto scheduler = std::make_unique<TWinTaskScheduler>(std::make_unique<TTaskService>(Locations()));
    if (scheduler->Init() < 0) {
        FError = QStringLiteral("the scheduler did not connect to the test manager");
        return;
    }
    FScheduler = std::move(scheduler);
}

TTestScheduler::~TTestScheduler()
{
    // The scheduler is released before the manager it is connected to is stopped.
    FScheduler.reset();
    FManager.Stop();
}

TTaskLocations TTestScheduler::Locations() const
{
    TTaskLocations locations;
    locations.Scope = FScope;
    // Task definitions stay in this object's temporary folder, apart from the manager's unit
    // folder.
    locations.DefinitionFolder = FDir.filePath(QStringLiteral("tasks"));
    locations.UnitFolder = FManager.UnitFolder();
    locations.ManagerAddress = FManager.BusAddress();
    return locations;
}

bool TTestScheduler::AddTask(const QString &AName, const QString &AProgram, TWinTaskTriggerType AType,
                             const QDateTime &AStart, const QString &AArgs)
{
    std::unique_ptr<TWinTask> task = FScheduler->NewTask();
    task->SetLogonType(ltToken);
    task->SetAuthor(QStringLiteral("tester"));
    TWinTaskAction &action = task->NewAction(taExec);
    action.SetPath(AProgram);
    action.SetArguments(AArgs);
    TWinTaskTrigger &trigger = task->NewTrigger(AType);
    if (AStart.isValid())
        trigger.SetStartTime(AStart);
    if (AType == ttWeekly)
        trigger.SetDaysOfWeek(2);
    if (AType == ttLogon)
        trigger.SetLogonUserId(QStringLiteral("root"));
    // An event trigger gets the WakeUpQuery text as its subscription.
    if (AType == ttEvent)
        trigger.SetSubscription(QString::fromLatin1(WakeUpQuery));
    TWinTaskFolder *folder = FScheduler->TaskFolder();
    // A negative result means refusal; the warning carries the folder's ErrorMessage and the call
    // returns false.
    if (folder->RegisterTask(AName, *task, QString(), QString()) < 0) {
        qWarning("registering %s failed: %s", qPrintable(AName), qPrintable(folder->ErrorMessage()));
        return false;
    }
    return true;
}

bool TTestScheduler::SetEnabled(const QString &AName, bool AEnabled)
{
    TWinTaskFolder *folder = FScheduler->TaskFolder();
    const int index = folder->IndexOfTask(AName);
    // An unknown name returns false without touching anything.
    if (index < 0)
        return false;
    folder->Tasks(index).SetEnabled(AEnabled);
    return true;
}

bool TTestScheduler::HasTask(const QString &AName) const
{
    FScheduler->Refresh();
    return FScheduler->TaskFolder()->IndexOfTask(AName) >= 0;
}

bool TTestScheduler::TimerEnabled(const QString &AName) const
{
    const QString unit =
        FScheduler->Service().UnitName(QStringLiteral("\\"), AName) + QStringLiteral(".timer");
    QByteArray output;
    // systemctl runs through the manager so it reaches that manager. Only the exact output
    // "enabled" counts as true.
    FManager.RunAs(QStringLiteral("systemctl"),
                   {QStringLiteral("--user"), QStringLiteral("is-enabled"), unit}, &output);
    return output.trimmed() == "enabled";
}

void TTestScheduler::DeleteAllTasks()
{
    FScheduler->Refresh();
    TWinTaskFolder *folder = FScheduler->TaskFolder();
    // The names are gathered before any deletion so that the shifting indices skip no task.
    QStringList names;
    for (int i = 0; i < folder->TaskCount(); ++i)
        names << folder->Tasks(i).TaskName();
    for (const QString &name : names)
        folder->DeleteTask(name);
    FScheduler->Refresh();
}
