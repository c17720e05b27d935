// What a complete unattended run costs besides the backup itself: the program is started
// for one group with one task under another account, with a "backup program" that ends
// at once (a link named arkivo to true), checks the stored password through its launch
// helper and writes its log. The peer that does the same work is `su USER -c PROGRAM`
// started from an unprivileged account with the password typed on a pseudo-terminal: it
// too checks the password with PAM, opens a session and starts the same stand-in
// program as the account (through the account's shell, as su always does).
// Both are measured side by side in one run, in turns (goal: at most 1.1 times su). Needs root for
// the accounts; prints both medians and their ratio.

#include "BenchGoal.h"
#include "config/StarterConfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int Rounds = 21;

bool RunTool(const QString &AProgram, const QStringList &AArgs, const QByteArray &AInput = QByteArray())
{
    QProcess process;
    process.start(AProgram, AArgs);
    if (!AInput.isEmpty()) {
        process.write(AInput);
        process.closeWriteChannel();
    }
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// A throw-away account with a password, removed again at the end.
class TBenchUser
{
public:
    explicit TBenchUser(const QString &ASuffix = QString())
        : Name(QStringLiteral("akbench%1").arg(getpid()) + ASuffix), Password(QStringLiteral("Bench-Pass 1"))
    {
        Created = RunTool(QStringLiteral("useradd"), {QStringLiteral("-m"), Name}) &&
                  RunTool(QStringLiteral("chpasswd"), {}, (Name + u':' + Password + u'\n').toUtf8());
    }
    ~TBenchUser() { RunTool(QStringLiteral("userdel"), {QStringLiteral("-r"), Name}); }

    QString Name;
    QString Password;
    bool Created = false;
};

// Wall time in milliseconds of running AProgram with AArgs; -1 when the run failed, after
// showing ALog, where the program may have said why.
double RunMs(const QString &AProgram, const QStringList &AArgs, const QProcessEnvironment &AEnvironment,
             const QString &ALog)
{
    QProcess process;
    process.setProcessEnvironment(AEnvironment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setChildProcessModifier([] { setsid(); }); // no terminal: nobody to ask
    QElapsedTimer timer;
    timer.start();
    process.start(AProgram, AArgs);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        QFile log(ALog);
        std::fprintf(stderr, "%s failed (exit code %d): %s%s\n", qPrintable(AProgram), process.exitCode(),
                     process.readAllStandardError().constData(),
                     log.open(QIODevice::ReadOnly) ? log.readAll().constData() : "");
        return -1;
    }
    return double(timer.nsecsElapsed()) / 1e6;
}

// One `su AUser -c AProgram` as the account ACaller, the password typed when su asks for
// it on its terminal. False when su did not ask or did not succeed.
bool RunSu(const QString &ACaller, const QString &AUser, const QString &APassword, const QString &AProgram)
{
    const passwd *caller = getpwnam(ACaller.toLocal8Bit().constData());
    if (caller == nullptr)
        return false;
    const uid_t uid = caller->pw_uid;
    const gid_t gid = caller->pw_gid;
    const QByteArray user = AUser.toLocal8Bit();
    const QByteArray program = QFile::encodeName(AProgram);
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0)
        return false;
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
            _exit(126);
        char *const argv[] = {const_cast<char *>("su"), const_cast<char *>(user.constData()),
                              const_cast<char *>("-c"), const_cast<char *>(program.constData()), nullptr};
        char *const envp[] = {const_cast<char *>("PATH=/usr/bin:/bin"), const_cast<char *>("LANG=C"),
                              nullptr};
        execve("/bin/su", argv, envp);
        _exit(127);
    }
    QByteArray seen;
    bool typed = false;
    for (;;) {
        pollfd entry{master, POLLIN, 0};
        if (poll(&entry, 1, 30000) <= 0)
            break;
        char buffer[256];
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0)
            break; // su ended and closed the terminal
        seen.append(buffer, n);
        if (!typed && seen.contains("assword:")) {
            const QByteArray line = APassword.toLocal8Bit() + '\n';
            typed = write(master, line.constData(), size_t(line.size())) == line.size();
        }
    }
    close(master);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return typed && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Wall time in milliseconds of one su run; -1 when it failed.
double SuMs(const QString &ACaller, const QString &AUser, const QString &APassword, const QString &AProgram)
{
    QElapsedTimer timer;
    timer.start();
    if (!RunSu(ACaller, AUser, APassword, AProgram)) {
        std::fprintf(stderr, "su %s -c %s as %s failed\n", qPrintable(AUser), qPrintable(AProgram),
                     qPrintable(ACaller));
        return -1;
    }
    return double(timer.nsecsElapsed()) / 1e6;
}

double Median(std::vector<double> ATimes)
{
    std::sort(ATimes.begin(), ATimes.end());
    return ATimes[ATimes.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (geteuid() != 0) {
        std::printf("unattended_overhead: skipped, needs root for a test account\n");
        return 0;
    }
    QTemporaryDir dir;
    TBenchUser user;
    TBenchUser caller(QStringLiteral("c"));
    if (!dir.isValid() || !user.Created || !caller.Created) {
        std::fprintf(stderr, "unattended_overhead: cannot create the folder or the account\n");
        return 1;
    }
    // The account must reach the "backup program" and the task in the folder.
    QFile::setPermissions(dir.path(), QFile::permissions(dir.path()) | QFile::ReadOther | QFile::ExeOther);
    const QString bin = dir.filePath(QStringLiteral("bin"));
    const QString standIn = bin + QStringLiteral("/arkivo");
    const QString task = dir.filePath(QStringLiteral("task.buj"));
    QDir().mkpath(bin);
    QFile::link(QStringLiteral("/bin/true"), standIn);
    QFile taskFile(task);
    taskFile.open(QIODevice::WriteOnly);
    taskFile.close();

    TStarterConfig config;
    TTaskProperties &group = *config.Groups[size_t(config.AddGroup(QStringLiteral("Bench")))];
    group.User = user.Name;
    group.Pwd = user.Password;
    group.PwdPrompt = false;
    group.AddTask(task, true);
    if (!config
             .Save(dir.filePath(QStringLiteral("akstarter.ini")), QStringLiteral("AkStarter"),
                   QStringLiteral("1"))
             .Ok)
        return 1;

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("PATH"), bin + u':' + env.value(QStringLiteral("PATH")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));

    // Round by round, so that both see the same load of the machine.
    std::vector<double> suTimes;
    std::vector<double> runTimes;
    const QStringList args{QStringLiteral("Bench"), QStringLiteral("/force"), QStringLiteral("/logmode:1"),
                           QStringLiteral("/ini:") + dir.path() + u'/'};
    for (int round = 0; round < Rounds; ++round) {
        suTimes.push_back(SuMs(caller.Name, user.Name, user.Password, standIn));
        runTimes.push_back(
            RunMs(QStringLiteral(AK_STARTER_PATH), args, env, dir.filePath(QStringLiteral("akstarter.log"))));
        if (suTimes.back() <= 0 || runTimes.back() <= 0)
            return 1;
    }
    const double baseline = Median(suTimes);
    const double run = Median(runTimes);
    std::printf("unattended_overhead: complete unattended run %.1f ms, su USER -c arkivo from another "
                "account with the password typed %.1f ms (medians of %d); ratio %.2f (goal <= 1.1, %s)\n",
                run, baseline, Rounds, run / baseline,
                BenchGoal::Verdict("unattended run <= 1.1x su", run / baseline <= 1.1));
    return 0;
}
