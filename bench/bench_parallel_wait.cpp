// How quickly the run engine notices the end of parallel backup processes, and what the
// waiting costs. N stand-in backup programs (N = 1, 50, 300, 1000) are started as one parallel
// group; each waits on its "delay" option until this benchmark ends it with SIGTERM at a
// random moment within two seconds. A watcher thread notes the moment each process ends
// (its pidfd becomes readable); the group's error report (code 5, "aborted") marks the
// moment the runner noticed. Goals: 99th percentile of that delay under 5 ms at every
// N, and under 1% of one core while waiting. Baseline in the same run: the plain
// one-at-a-time pass, which looks at each running process for 100 ms in turn (N <= 50 only: at
// 300 a pass takes up to 30 s).

#include "BenchGoal.h"
#include "run/Starter.h"

#include "backup/BackupProgram.h"
#include "util/StrUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <random>
#include <string>
#include <sys/pidfd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;
constexpr auto KillSpread = std::chrono::milliseconds(2000);
// With a disabled first entry every started process gets a "delay" and waits for its
// SIGTERM.
constexpr int StartDelaySeconds = 3600;

double Ms(TClock::duration ADuration)
{
    return std::chrono::duration<double, std::milli>(ADuration).count();
}

double ThreadCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The error display of an interactive run: notes when each task's end was reported.
class TReportClock : public TRunQuestions
{
public:
    std::map<QString, TClock::time_point> Reported; // task path -> moment

    std::optional<QString> AskPassword(const QString &, const QString &) override { return QString(); }
    std::optional<TChoice> AskChoice(const QString &, const QString &, const QStringList &,
                                     const QString &) override
    {
        return std::nullopt;
    }
    void ShowError(const QString &AText) override
    {
        const qsizetype at = AText.indexOf(QStringLiteral(": /"));
        if (at >= 0)
            Reported.emplace(AText.mid(at + 2), TClock::now());
    }
};

// Watches the children of the runner's thread: opens a pidfd for each as it appears,
// sends SIGTERM at its appointed moment once the start phase is over, and notes when each
// ends.
class TWatcher
{
public:
    TWatcher(pid_t ARunnerThread, const QString &AArkivo)
        : FChildrenFile(ChildrenFile(ARunnerThread)), FArkivo(AArkivo)
    {
        FThread = std::thread([this] { Run(); });
    }
    ~TWatcher()
    {
        FStop = true;
        FThread.join();
        for (TChild &child : FChildren)
            close(child.Fd);
    }

    // Called by the runner's thread once every process is started.
    void StartKilling() { FKillFrom.store(TClock::now().time_since_epoch().count()); }

    // Task path -> moment of its end.
    std::map<QString, TClock::time_point> Ended()
    {
        std::lock_guard lock(FMutex);
        std::map<QString, TClock::time_point> ended;
        for (const TChild &child : FChildren)
            if (child.Ended)
                ended.emplace(child.Task, child.EndedAt);
        return ended;
    }

private:
    struct TChild
    {
        pid_t Pid = 0;
        int Fd = -1;
        QString Task;
        TClock::duration KillAfter{};
        bool Killed = false;
        bool Ended = false;
        TClock::time_point EndedAt;
    };

    static QByteArray ChildrenFile(pid_t AThread)
    {
        return QStringLiteral("/proc/self/task/%1/children").arg(AThread).toLatin1();
    }

    // The task path of a child that has executed the stand-in already.
    std::optional<QString> TaskOf(pid_t APid) const
    {
        QFile file(QStringLiteral("/proc/%1/cmdline").arg(APid));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        const QList<QByteArray> args = file.readAll().split('\0');
        if (args.size() < 3 || QFile::decodeName(args.front()) != FArkivo)
            return std::nullopt;
        return QFile::decodeName(args[args.size() - 2]); // the list ends with an empty part
    }

    void Scan()
    {
        QFile file(QString::fromLatin1(FChildrenFile));
        if (!file.open(QIODevice::ReadOnly))
            return;
        for (const QByteArray &word : file.readAll().split(' ')) {
            const pid_t pid = pid_t(word.toInt());
            if (pid <= 0 || FKnown.contains(pid))
                continue;
            const std::optional<QString> task = TaskOf(pid);
            if (!task)
                continue;
            const int fd = int(syscall(SYS_pidfd_open, pid, 0));
            if (fd < 0)
                continue;
            FKnown.insert(pid);
            std::uniform_int_distribution<int> spread(0, int(KillSpread.count()));
            std::lock_guard lock(FMutex);
            TChild child;
            child.Pid = pid;
            child.Fd = fd;
            child.Task = *task;
            child.KillAfter = std::chrono::milliseconds(spread(FRandom));
            FChildren.push_back(child);
        }
    }

    void Run()
    {
        std::vector<pollfd> fds;
        std::vector<size_t> owners;
        while (!FStop) {
            Scan();
            const int64_t killFrom = FKillFrom.load();
            const auto now = TClock::now();
            fds.clear();
            owners.clear();
            {
                std::lock_guard lock(FMutex);
                for (size_t i = 0; i < FChildren.size(); ++i) {
                    TChild &child = FChildren[i];
                    if (child.Ended)
                        continue;
                    if (killFrom != 0 && !child.Killed &&
                        now >= TClock::time_point(TClock::duration(killFrom)) + child.KillAfter) {
                        child.Killed = true;
                        syscall(SYS_pidfd_send_signal, child.Fd, SIGTERM, nullptr, 0);
                    }
                    fds.push_back({child.Fd, POLLIN, 0});
                    owners.push_back(i);
                }
            }
            if (poll(fds.data(), nfds_t(fds.size()), 2) <= 0)
                continue;
            const auto seen = TClock::now();
            std::lock_guard lock(FMutex);
            for (size_t i = 0; i < fds.size(); ++i)
                if (fds[i].revents != 0) {
                    FChildren[owners[i]].Ended = true;
                    FChildren[owners[i]].EndedAt = seen;
                }
        }
    }

    QByteArray FChildrenFile;
    QString FArkivo;
    std::thread FThread;
    std::atomic<bool> FStop{false};
    std::atomic<int64_t> FKillFrom{0};
    std::mutex FMutex;
    std::vector<TChild> FChildren;
    QSet<pid_t> FKnown;
    std::mt19937 FRandom{20260314};
};

struct TFigures
{
    double MedianMs = 0;
    double P99Ms = 0;
    double CpuPercent = 0;
    double WaitSeconds = 0;
    int Measured = 0;
};

double Percentile(std::vector<double> AValues, double AFraction)
{
    if (AValues.empty())
        return 0;
    std::sort(AValues.begin(), AValues.end());
    const size_t index = std::min(AValues.size() - 1, size_t(AFraction * double(AValues.size() - 1) + 0.5));
    return AValues[index];
}

// One parallel group of N tasks; ALiteral waits with the one-at-a-time pass instead of RunGroup.
TFigures Measure(int ACount, bool ALiteral, const QString &AArkivo, const QString &AFolder)
{
    TReportClock reports;
    TStarter starter(reports);
    starter.AkPath = AArkivo;
    TTaskProperties &group = *starter.Config.Groups[size_t(starter.Config.AddGroup(QStringLiteral("Bench")))];
    group.ParProc = true;
    group.Status = 0; // quiet: the stand-in prints nothing
    group.StartDelay = StartDelaySeconds;
    group.AddTask(AFolder + QStringLiteral("/disabled.buj"), false);
    for (int k = 1; k <= ACount; ++k)
        group.AddTask(AFolder + QStringLiteral("/missing-%1.buj").arg(k), true);

    TWatcher watcher(pid_t(syscall(SYS_gettid)), AArkivo);
    int calls = 0;
    double cpuAtStart = 0;
    TClock::time_point waitStart;
    starter.ProcessEvents = [&] {
        if (++calls == ACount) {
            watcher.StartKilling();
            cpuAtStart = ThreadCpuSeconds();
            waitStart = TClock::now();
        }
    };

    if (!ALiteral) {
        starter.RunGroup(0, true);
    } else {
        const QString base = starter.BuildBackupCommand(0);
        std::vector<TProcessHandle> handles(size_t(ACount) + 1);
        for (int k = 1; k <= ACount; ++k) {
            const QString command = base + u' ' +
                                    FormatBackupOption(boDelay, QString::number(k * StartDelaySeconds)) +
                                    u' ' + FormatBackupOption(boXInst, QString::number(k + 1)) + u' ' +
                                    QuoteArgument(group.Tasks[size_t(k)].FileName);
            TStarter::TStartResult start = starter.StartBackup(QString(), QString(), command);
            handles[size_t(k)] = std::move(start.Handle);
            starter.ProcessEvents();
        }
        for (bool running = true; running;) {
            running = false;
            for (int k = 1; k <= ACount; ++k) {
                if (!handles[size_t(k)].IsValid())
                    continue;
                const TStarter::TBackupResult result = starter.PollBackup(handles[size_t(k)]);
                if (result.Code == TStarter::brRunning)
                    running = true;
                else if (result.Code > 0)
                    reports.ShowError(result.Message + QStringLiteral(" - Backup task: ") +
                                      group.Tasks[size_t(k)].FileName);
            }
            starter.ProcessEvents();
        }
    }
    const double cpu = ThreadCpuSeconds() - cpuAtStart;
    const double wall = std::chrono::duration<double>(TClock::now() - waitStart).count();

    std::vector<double> delays;
    for (const auto &[task, ended] : watcher.Ended()) {
        const auto reported = reports.Reported.find(task);
        if (reported != reports.Reported.end())
            delays.push_back(std::max(0.0, Ms(reported->second - ended)));
    }
    return {Percentile(delays, 0.5), Percentile(delays, 0.99), wall > 0 ? 100.0 * cpu / wall : 0, wall,
            int(delays.size())};
}

// A thousand children need a thousand processes and several descriptors each (pidfd,
// output pipe): raise the soft limits, and as root the hard ones, as far as needed.
bool RaiseLimit(int AResource, rlim_t ANeeded)
{
    rlimit limit{};
    if (getrlimit(AResource, &limit) != 0)
        return false;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < ANeeded) {
        if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < ANeeded)
            limit.rlim_max = ANeeded;
        limit.rlim_cur = ANeeded;
        return setrlimit(AResource, &limit) == 0;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString arkivo = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(AK_ARKIVO_PATH);
    QTemporaryDir dir;
    if (!dir.isValid() || !QFileInfo(arkivo).isExecutable()) {
        std::fprintf(stderr, "needs a temporary folder and the stand-in backup program\n");
        return 1;
    }
    constexpr int MaxCount = 1000;
    if (!RaiseLimit(RLIMIT_NPROC, 4 * MaxCount) || !RaiseLimit(RLIMIT_NOFILE, 8 * MaxCount)) {
        std::fprintf(stderr, "cannot raise the process and file limits to %d children\n", MaxCount);
        return 1;
    }
    bool met = true;
    for (const int count : {1, 50, 300, MaxCount}) {
        const TFigures runner = Measure(count, false, arkivo, dir.path());
        const std::string delayGoal = "parallel wait N=" + std::to_string(count) + " p99 < 5 ms";
        const std::string cpuGoal = "parallel wait N=" + std::to_string(count) + " CPU < 1% of a core";
        std::printf(
            "parallel_wait N=%d: report delay median %.1f ms, p99 %.2f ms (goal < 5 ms, %s); "
            "CPU while waiting %.2f%% of a core over %.1f s (goal < 1%%, %s); %d of %d ends measured\n",
            count, runner.MedianMs, runner.P99Ms, BenchGoal::Verdict(delayGoal.c_str(), runner.P99Ms < 5),
            runner.CpuPercent, runner.WaitSeconds, BenchGoal::Verdict(cpuGoal.c_str(), runner.CpuPercent < 1),
            runner.Measured, count);
        met = met && runner.P99Ms < 5 && runner.CpuPercent < 1 && runner.Measured == count;
        if (count <= 50) {
            const TFigures literal = Measure(count, true, arkivo, dir.path());
            std::printf("  baseline, 100 ms per process and pass: median %.1f ms, p99 %.1f ms, CPU %.2f%%; "
                        "p99 ratio baseline/runner %.1f\n",
                        literal.MedianMs, literal.P99Ms, literal.CpuPercent,
                        runner.P99Ms > 0 ? literal.P99Ms / runner.P99Ms : 0.0);
        } else {
            std::printf("  baseline skipped: a pass over %d processes takes up to %.0f s\n", count,
                        count * 0.1);
        }
        std::fflush(stdout);
    }
    std::printf("parallel_wait goals %s\n", met ? "met" : "NOT met");
    return 0;
}
