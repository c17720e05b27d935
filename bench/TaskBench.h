#pragma once

// What the scheduled-task benches share: a systemd user manager of their own (they run as
// root, as the tests do) with a task store on it, tasks to fill it with, and the arithmetic
// of their figures.

#include "schedule/TaskSchedApi.h"
#include "schedule/WinTask.h"
#include "support/SystemdManager.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <vector>

namespace TaskBench {

// Milliseconds AWork takes.
double Ms(const std::function<void()> &AWork);
// The value that AFraction of the values do not exceed: 0.5 the median, 0.99 the 99th percentile.
double Percentile(std::vector<double> AValues, double AFraction);
// Prints "ABench: AWhat" on standard error and ends the bench with exit code 1.
[[noreturn]] void Fail(const char *ABench, const QString &AWhat);

// A daily task that starts AProgram with AArguments, at a time of day hours ahead so that
// no task fires while a bench runs and all of them stay "not yet run".
std::unique_ptr<TWinTask> DailyTask(TWinTaskScheduler &AScheduler, int ANumber, const QString &AProgram,
                                    const QString &AArguments);

// A manager of the bench's own, stopped with the object, and a scheduler on its empty store.
class TTaskStore
{
public:
    // Empty when it runs, else why not.
    QString Start();
    TWinTaskScheduler &Scheduler() { return *FScheduler; }
    const TestSupport::TSystemdManager &Manager() const { return FManager; }
    // systemctl --user with AArgs against the manager; its exit code.
    int Systemctl(const QStringList &AArgs, QByteArray *AOutput = nullptr) const;

private:
    TestSupport::TSystemdManager FManager;
    QTemporaryDir FDefinitions;
    std::unique_ptr<TWinTaskScheduler> FScheduler;
};

} // namespace TaskBench
