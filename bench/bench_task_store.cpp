// Registering 500 scheduled tasks and listing them with state, last and next run, against
// what systemctl itself takes on the same units in the same run: one daemon-reload per
// registration, and list-timers --all for the listing. Runs its own systemd user manager
// (as root) with folders of its own, so the machine's managers are never touched.
// Usage: bench_task_store [tasks]

#include "BenchGoal.h"
#include "TaskBench.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <vector>

using namespace TaskBench;

namespace {

// Listing and list-timers take turns, so that both meet the same load of the machine.
constexpr int kRounds = 15;
constexpr int kLateRegistrations = 20;

void Fail(const QString &AWhat)
{
    TaskBench::Fail("bench_task_store", AWhat);
}

double Median(const std::vector<double> &AValues)
{
    return Percentile(AValues, 0.5);
}

std::unique_ptr<TWinTask> DailyTask(TWinTaskScheduler &AScheduler, int ANumber)
{
    return TaskBench::DailyTask(AScheduler, ANumber, QStringLiteral("/bin/true"),
                                QStringLiteral("Group%1 /force").arg(ANumber));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(kLateRegistrations, std::atoi(argv[1])) : 500;
    TTaskStore store;
    if (const QString error = store.Start(); !error.isEmpty())
        Fail(error);
    TWinTaskScheduler &scheduler = store.Scheduler();

    std::vector<double> registrations;
    for (int i = 0; i < count; ++i) {
        auto task = DailyTask(scheduler, i);
        registrations.push_back(Ms([&] {
            if (scheduler.TaskFolder()->RegisterTask(QStringLiteral("Task %1").arg(i), *task, {}, {}) < 0)
                Fail(scheduler.TaskFolder()->ErrorMessage());
        }));
    }
    // At full size: re-registering changed tasks against daemon-reload with all units there.
    std::vector<double> late;
    for (int i = 0; i < kLateRegistrations; ++i) {
        auto task = DailyTask(scheduler, i + 7);
        late.push_back(Ms([&] {
            if (scheduler.TaskFolder()->RegisterTask(QStringLiteral("Task %1").arg(i), *task, {}, {}) < 0)
                Fail(scheduler.TaskFolder()->ErrorMessage());
        }));
    }
    std::vector<double> reloads;
    for (int i = 0; i < kLateRegistrations; ++i)
        reloads.push_back(Ms([&] {
            if (store.Systemctl({QStringLiteral("daemon-reload")}) != 0)
                Fail(QStringLiteral("daemon-reload failed"));
        }));

    std::vector<double> listings;
    std::vector<double> listTimers;
    QByteArray output;
    int ready = 0;
    for (int round = 0; round < kRounds; ++round) {
        listings.push_back(Ms([&] {
            scheduler.Refresh();
            TWinTaskFolder &folder = *scheduler.TaskFolder();
            ready = 0;
            for (int i = 0; i < folder.TaskCount(); ++i) {
                TWinRegisteredTask &task = folder.Tasks(i);
                ready +=
                    task.Status() == tsReady && task.NextRunTime().isValid() && !task.LastRunTime().isValid();
            }
        }));
        listTimers.push_back(Ms([&] {
            store.Systemctl({QStringLiteral("list-timers"), QStringLiteral("--all")}, &output);
        }));
    }
    if (ready != count)
        Fail(QStringLiteral("%1 of %2 tasks listed as ready with a next run").arg(ready).arg(count));
    if (output.count("akstarter-") < count)
        Fail(QStringLiteral("list-timers shows fewer timers than tasks"));

    const double registerAll = std::accumulate(registrations.begin(), registrations.end(), 0.0);
    std::printf("bench_task_store: %d tasks\n", count);
    std::printf("  register, average over all   %8.1f ms\n", registerAll / double(count));
    std::printf("  register at full size        %8.1f ms (median of %d)\n", Median(late), kLateRegistrations);
    std::printf("  systemctl daemon-reload      %8.1f ms (median of %d)\n", Median(reloads),
                kLateRegistrations);
    const double registerRatio = Median(late) / Median(reloads);
    std::printf("  ratio register / reload      %8.2f (goal <= 1.5, %s)\n", registerRatio,
                BenchGoal::Verdict("register at full size <= 1.5x daemon-reload", registerRatio <= 1.5));
    std::printf("  list with state and runs     %8.1f ms (median of %d)\n", Median(listings), kRounds);
    std::printf("  systemctl list-timers --all  %8.1f ms (median of %d)\n", Median(listTimers), kRounds);
    const double listRatio = Median(listings) / Median(listTimers);
    std::printf("  ratio list / list-timers     %8.2f (goal <= 0.8, %s)\n", listRatio,
                BenchGoal::Verdict("list 500 tasks <= 0.8x list-timers", listRatio <= 0.8));
    return 0;
}
