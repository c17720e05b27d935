/*
 * Times calls on the steady clock, picks nearest-rank percentiles and builds daily tasks for the
 * store. TTaskStore::Start first starts the private manager, then points a scheduler's service at
 * that manager's unit folder and bus address and at the store's temporary definition folder.
 * Scheduler() dereferences FScheduler, which only Start sets.
 */
#include "TaskBench.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace TaskBench {

double Ms(const std::function<void()> &AWork)
{
    const auto start = std::chrono::steady_clock::now();
    AWork();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double Percentile(std::vector<double> AValues, double AFraction)
{
    if (AValues.empty())
        return 0;
    std::sort(AValues.begin(), AValues.end());
    // Nearest rank: with 10 values, 0.99 gives rank ceil(9.9) = 10, the largest, and 0.5 gives
    // rank 5, the lower middle; 0 gives rank 0, which the clamp lifts to the smallest.
    const auto rank = size_t(std::ceil(AFraction * double(AValues.size())));
    return AValues[std::clamp<size_t>(rank, 1, AValues.size()) - 1];
}

void Fail(const char *ABench, const QString &AWhat)
{
    std::fprintf(stderr, "%s: %s\n", ABench, qPrintable(AWhat));
    std::exit(1);
}

std::unique_ptr<TWinTask> DailyTask(TWinTaskScheduler &AScheduler, int ANumber, const QString &AProgram,
                                    const QString &AArguments)
{
    std::unique_ptr<TWinTask> task = AScheduler.NewTask();
    task->SetLogonType(ltToken);
    TWinTaskAction &action = task->NewAction(taExec);
    action.SetPath(AProgram);
    action.SetArguments(AArguments);
    // Between 2 h and 2 h 599 min ahead: number 605 gives 2 h 5 min; QTime wraps past midnight.
    const QTime time = QTime::currentTime().addSecs(2 * 3600 + ANumber % 600 * 60);
    // Only the hour and minute go into the trigger's start, so seconds are dropped.
    task->NewTrigger(ttDaily).SetStartTime(QDateTime(QDate(2025, 1, 1), QTime(time.hour(), time.minute())));
    task->Settings().SetDisallowOnBatteries(false);
    return task;
}

QString TTaskStore::Start()
{
    if (!FManager.Start())
        return QStringLiteral("no systemd manager: ") + FManager.Error();
    TTaskLocations locations;
    locations.Scope = msUser;
    locations.DefinitionFolder = FDefinitions.path();
    locations.UnitFolder = FManager.UnitFolder();
    locations.ManagerAddress = FManager.BusAddress();
    FScheduler = std::make_unique<TWinTaskScheduler>(std::make_unique<TTaskService>(locations));
    // A non-zero result from Init means failure.
    if (FScheduler->Init() != 0)
        return QStringLiteral("cannot reach the manager");
    return {};
}

int TTaskStore::Systemctl(const QStringList &AArgs, QByteArray *AOutput) const
{
    return FManager.RunAs(QStringLiteral("systemctl"), QStringList{QStringLiteral("--user")} + AArgs,
                          AOutput);
}

} // namespace TaskBench
