// The scheduled-task browser with 500 tasks in the store of a real systemd user manager:
// the time to open it with all rows painted, against systemctl --user list-timers --all on
// the same units in the same run; the delay from a task's service being started with
// systemctl --user start to its row showing "Running", median and 99th percentile; and the
// browser's processor time while it sits idle. The delay is given twice: from the start of
// systemctl (which includes its own start and the manager's job), and from the moment the
// manager noted the unit's new state (its ActiveEnterTimestamp / InactiveEnterTimestamp).
// Runs offscreen, as root, with a manager of its own.
// Usage: bench_task_browser [tasks] [--changes N] [--idle SECONDS]

#include "BenchGoal.h"
#include "TaskBench.h"
#include "schedule/SelSchedTaskDlg.h"
#include "ui/ShowMessageDlg.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

using namespace TaskBench;

namespace {

constexpr int kRounds = 5;
// The program of the tasks: it runs until stopped, and the browser lists the tasks by it.
const QString Program = QStringLiteral("/usr/bin/sleep");
const QString Filter = QStringLiteral("sleep");
constexpr int kWaitMs = 10000;

void Fail(const QString &AWhat)
{
    TaskBench::Fail("bench_task_browser", AWhat);
}

QString TaskName(int ANumber)
{
    return QStringLiteral("Task %1").arg(ANumber);
}

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop until ADone is true, looking every millisecond; false after AMs.
bool RunUntil(const std::function<bool()> &ADone, int AMs = kWaitMs)
{
    if (ADone())
        return true;
    QEventLoop loop;
    QTimer look;
    look.setInterval(1);
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (ADone())
            loop.quit();
    });
    QTimer::singleShot(AMs, &loop, &QEventLoop::quit);
    look.start();
    loop.exec();
    return ADone();
}

QString StatusShown(QTreeWidget *AList, const QString &ATask)
{
    const QList<QTreeWidgetItem *> rows = AList->findItems(ATask, Qt::MatchExactly, 0);
    return rows.isEmpty() ? QString() : rows.front()->text(1);
}

// Opens the browser, calls AWork once its rows are painted (with the milliseconds from
// the start of the opening and the list), then closes it.
void WithBrowser(TWinTaskScheduler &AScheduler, const std::function<void(double, QTreeWidget *)> &AWork)
{
    QElapsedTimer clock;
    clock.start();
    TSelectSchedTaskDialog dialog;
    auto *list = dialog.findChild<QTreeWidget *>(QStringLiteral("lvTasks"));
    struct TPaintWatch : QObject
    {
        double Ms = -1;
        QElapsedTimer *Clock = nullptr;
        bool eventFilter(QObject *, QEvent *AEvent) override
        {
            if (AEvent->type() == QEvent::Paint && Ms < 0)
                Ms = double(Clock->nsecsElapsed()) / 1e6;
            return false;
        }
    } watch;
    watch.Clock = &clock;
    list->viewport()->installEventFilter(&watch);
    QTimer::singleShot(0, &dialog, [&] {
        if (!RunUntil([&] { return watch.Ms >= 0; }))
            Fail(QStringLiteral("the browser did not paint its list"));
        AWork(watch.Ms, list);
        dialog.reject();
    });
    int task = -1, trigger = -1;
    if (dialog.Execute(QStringLiteral("bench"), &AScheduler, Filter, task, trigger) == mrNo)
        Fail(QStringLiteral("the browser lists no task"));
}

// When the manager noted AUnit's last change to active (or to inactive), in microseconds
// since the epoch; 0 when it cannot be asked.
qint64 StateChangedUsec(QDBusConnection &ABus, const QString &AUnit, bool AActive)
{
    const QString systemd = QStringLiteral("org.freedesktop.systemd1");
    QDBusMessage call = QDBusMessage::createMethodCall(systemd, QStringLiteral("/org/freedesktop/systemd1"),
                                                       QStringLiteral("org.freedesktop.systemd1.Manager"),
                                                       QStringLiteral("GetUnit"));
    call << AUnit;
    const QDBusMessage unit = ABus.call(call);
    if (unit.type() != QDBusMessage::ReplyMessage)
        return 0;
    QDBusMessage get = QDBusMessage::createMethodCall(
        systemd, unit.arguments().value(0).value<QDBusObjectPath>().path(),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.freedesktop.systemd1.Unit")
        << (AActive ? QStringLiteral("ActiveEnterTimestamp") : QStringLiteral("InactiveEnterTimestamp"));
    const QDBusMessage reply = ABus.call(get);
    return reply.type() == QDBusMessage::ReplyMessage
               ? reply.arguments().value(0).value<QDBusVariant>().variant().toLongLong()
               : 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int count = 500;
    int changes = 30;
    int idleSeconds = 60;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == u"--idle" && i + 1 < args.size())
            idleSeconds = std::max(1, args[++i].toInt());
        else if (args[i] == u"--changes" && i + 1 < args.size())
            changes = std::max(1, args[++i].toInt());
        else
            count = std::max(1, args[i].toInt());
    }

    TTaskStore store;
    if (const QString error = store.Start(); !error.isEmpty())
        Fail(error);
    TWinTaskScheduler &scheduler = store.Scheduler();
    for (int i = 0; i < count; ++i) {
        auto task = DailyTask(scheduler, i, Program, QStringLiteral("600"));
        if (scheduler.TaskFolder()->RegisterTask(TaskName(i), *task, {}, {}) < 0)
            Fail(scheduler.TaskFolder()->ErrorMessage());
    }

    // Opening, against list-timers.
    std::vector<double> opens;
    for (int round = 0; round < kRounds; ++round)
        WithBrowser(scheduler, [&](double AMs, QTreeWidget *AList) {
            if (AList->topLevelItemCount() != count)
                Fail(QStringLiteral("%1 of %2 rows").arg(AList->topLevelItemCount()).arg(count));
            opens.push_back(AMs);
        });
    std::vector<double> listTimers;
    for (int round = 0; round < kRounds; ++round) {
        QByteArray output;
        listTimers.push_back(Ms([&] {
            store.Systemctl({QStringLiteral("list-timers"), QStringLiteral("--all")}, &output);
        }));
        if (output.count("akstarter-") < count)
            Fail(QStringLiteral("list-timers shows fewer timers than tasks"));
    }

    // State changes made outside, then the idle browser.
    std::vector<double> starts;
    std::vector<double> stops;
    std::vector<double> startsSinceChange;
    std::vector<double> stopsSinceChange;
    QDBusConnection bus =
        QDBusConnection::connectToBus(store.Manager().BusAddress(), QStringLiteral("bench-task-browser"));
    bool following = false;
    double idleCpu = 0;
    double idleWall = 0;
    WithBrowser(scheduler, [&](double, QTreeWidget *AList) {
        auto *dialog = qobject_cast<TSelectSchedTaskDialog *>(AList->window());
        following = dialog && dialog->FollowsSignals();
        const QString running = StatusAsString(tsRunning);
        const QString ready = StatusAsString(tsReady);
        for (int i = 0; i < changes; ++i) {
            const QString name = TaskName(i * 7919 % count);
            const QString unit = UnitBaseName(name) + QStringLiteral(".service");
            for (const bool start : {true, false}) {
                QProcess systemctl;
                systemctl.setProcessEnvironment(store.Manager().Environment());
                QElapsedTimer clock;
                clock.start();
                systemctl.start(QStringLiteral("systemctl"),
                                {QStringLiteral("--user"),
                                 start ? QStringLiteral("start") : QStringLiteral("stop"), unit});
                if (!RunUntil([&] { return StatusShown(AList, name) == (start ? running : ready); }))
                    Fail(QStringLiteral("%1 did not show \"%2\" within %3 s")
                             .arg(name, start ? running : ready)
                             .arg(kWaitMs / 1000));
                const qint64 shownUsec = QDateTime::currentMSecsSinceEpoch() * 1000;
                (start ? starts : stops).push_back(double(clock.nsecsElapsed()) / 1e6);
                systemctl.waitForFinished(kWaitMs);
                if (const qint64 changed = StateChangedUsec(bus, unit, start); changed > 0)
                    (start ? startsSinceChange : stopsSinceChange)
                        .push_back(double(shownUsec - changed) / 1000);
            }
        }
        // Whatever the last change still sends has arrived before the idle time starts.
        RunUntil([] { return false; }, 1000);
        const double cpu = CpuSeconds();
        QElapsedTimer clock;
        clock.start();
        QEventLoop idle;
        QTimer::singleShot(idleSeconds * 1000, &idle, &QEventLoop::quit);
        idle.exec();
        idleCpu = CpuSeconds() - cpu;
        idleWall = double(clock.elapsed()) / 1000;
    });

    const double open = Percentile(opens, 0.5);
    const double timers = Percentile(listTimers, 0.5);
    const double p50 = Percentile(startsSinceChange, 0.5);
    const double p99 = Percentile(startsSinceChange, 0.99);
    const double idlePercent = idleWall > 0 ? 100 * idleCpu / idleWall : 0;
    std::printf("bench_task_browser: %d tasks, offscreen, %s\n", count,
                following ? "following the manager's signals" : "polling");
    std::printf("  open with all rows           %8.1f ms (median of %d)\n", open, kRounds);
    std::printf("  systemctl list-timers --all  %8.1f ms (median of %d)\n", timers, kRounds);
    std::printf("  ratio open / list-timers     %8.2f (goal <= 1.0, %s)\n", open / timers,
                BenchGoal::Verdict("task browser open <= 1.0x list-timers", open / timers <= 1.0));
    std::printf("  %d starts with systemctl --user start, then stops with systemctl --user stop:\n",
                int(starts.size()));
    std::printf("  start shown after the change, median %8.1f ms\n", p50);
    std::printf("  start shown after the change, 99th   %8.1f ms (goal <= 250, ratio %.2f, %s)\n", p99,
                p99 / 250, BenchGoal::Verdict("task browser change shown p99 <= 250 ms", p99 <= 250));
    std::printf("  stop shown after the change, median / 99th  %.1f / %.1f ms\n",
                Percentile(stopsSinceChange, 0.5), Percentile(stopsSinceChange, 0.99));
    std::printf("  start shown after systemctl began, median / 99th  %.1f / %.1f ms\n",
                Percentile(starts, 0.5), Percentile(starts, 0.99));
    std::printf("  stop shown after systemctl began, median / 99th   %.1f / %.1f ms\n",
                Percentile(stops, 0.5), Percentile(stops, 0.99));
    std::printf(
        "  idle processor time          %8.3f %% of one core over %.0f s (goal < 0.1, ratio %.2f, %s)\n",
        idlePercent, idleWall, idlePercent / 0.1,
        BenchGoal::Verdict("task browser idle < 0.1% of a core", idlePercent < 0.1));
    return 0;
}
