/*
 * Runs a systemd user manager for tests inside a private temporary folder tree. The constructor
 * makes the folders and gives them to the account. Start() creates cgroup folders for this
 * manager, then forks a shell in its own mount namespace; the shell moves itself into those
 * folders and execs the manager. Start() then polls until systemctl reports the manager running.
 * Stop() signals and reaps that process, then removes the cgroup folders, killing whatever is left
 * in them. RunAs() runs programs as the same account with Environment(), and the readiness check
 * uses it too.
 */
#include "support/SystemdManager.h"

#include "support/TestUsers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace TestSupport {

namespace {

// Upper bounds for Start()'s readiness polling and for Stop()'s wait after SIGTERM before it sends
// SIGKILL.
constexpr int StartTimeoutMs = 15000;
constexpr int StopTimeoutMs = 10000;

bool Own(const QString &APath, uid_t AUid, gid_t AGid)
{
    return ::chown(QFile::encodeName(APath).constData(), AUid, AGid) == 0;
}

// The cgroup hierarchies a manager has to be able to write to.
QStringList Hierarchies()
{
    QStringList found;
    // Every one of the two named hierarchies that is present is returned, since the manager must
    // be placed in each.
    for (const QString &candidate :
         {QStringLiteral("/sys/fs/cgroup/unified"), QStringLiteral("/sys/fs/cgroup/systemd")})
        if (QFileInfo::exists(candidate + QStringLiteral("/cgroup.procs")))
            found << candidate;
    // The root itself is checked only when neither exists; an empty result makes PrepareCgroups()
    // fail.
    if (found.isEmpty() && QFileInfo::exists(QStringLiteral("/sys/fs/cgroup/cgroup.procs")))
        found << QStringLiteral("/sys/fs/cgroup");
    return found;
}

// Removes a cgroup folder and the ones below it, bottom up, after moving out what still runs.
void RemoveCgroup(const QString &APath)
{
    const QDir dir(APath);
    // Children go first, since the kernel refuses rmdir on a cgroup that still has child cgroups.
    for (const QString &child : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        RemoveCgroup(dir.filePath(child));
    QFile procs(dir.filePath(QStringLiteral("cgroup.procs")));
    // Each line of cgroup.procs is one process id; an unreadable file just skips the kill step.
    if (procs.open(QIODevice::ReadOnly))
        for (const QByteArray &pid : procs.readAll().split('\n'))
            if (!pid.isEmpty())
                ::kill(pid_t(pid.toInt()), SIGKILL);
    // Killed processes leave the cgroup asynchronously, so rmdir is retried up to 50 times 20 ms
    // apart, about one second; ENOENT counts as done.
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (::rmdir(QFile::encodeName(APath).constData()) == 0 || errno == ENOENT)
            return;
        QThread::msleep(20);
    }
}

} // namespace

TSystemdManager::TSystemdManager(const TTestUser *AUser)
{
    // Without root nothing is created and FDir stays null, so Start() later fails and keeps this
    // message.
    if (geteuid() != 0) {
        FError = QStringLiteral("a systemd manager for tests needs root");
        return;
    }
    FDir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/akmgr-XXXXXX"));
    FRoot = FDir->path();
    if (AUser) {
        FUserName = AUser->Name();
        FUid = AUser->Uid();
        FGid = AUser->Gid();
        FHome = AUser->Home();
    } else {
        // With no account FUid and FGid stay 0, so RuntimeDir() ends in /0 and the home folder
        // lies inside the temporary tree.
        FUserName = QStringLiteral("root");
        FHome = FRoot + QStringLiteral("/home");
    }
    ::chmod(QFile::encodeName(FRoot).constData(), 0755);
    // The root and RuntimeRoot() are opened to 0755 so the account can traverse down to its own
    // folders; RuntimeDir() is then narrowed to 0700.
    QDir().mkpath(RuntimeRoot());
    ::chmod(QFile::encodeName(RuntimeRoot()).constData(), 0755);
    for (const QString &folder : {RuntimeDir(), ConfigHome(), DataHome(), Scratch(), FHome}) {
        QDir().mkpath(folder);
        Own(folder, FUid, FGid);
    }
    ::chmod(QFile::encodeName(RuntimeDir()).constData(), 0700);
}

TSystemdManager::~TSystemdManager()
{
    Stop();
}

QProcessEnvironment TSystemdManager::Environment() const
{
    // Built from nothing rather than from this process's environment, so only these variables
    // reach the account's programs.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("HOME"), FHome);
    environment.insert(QStringLiteral("USER"), FUserName);
    environment.insert(QStringLiteral("LOGNAME"), FUserName);
    environment.insert(QStringLiteral("PATH"),
                       QStringLiteral("/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), RuntimeDir());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), ConfigHome());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), DataHome());
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    // The sanitizers of a test build must not stop a program for leaks of the libraries.
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    return environment;
}

bool TSystemdManager::PrepareCgroups()
{
    // Static and atomic so several managers in one process get distinct names: for process 4321
    // the first call yields akstarter-test.slice/manager-4321-0.service.
    static std::atomic<int> counter{0};
    const QString name =
        QStringLiteral("akstarter-test.slice/manager-%1-%2.service").arg(getpid()).arg(counter++);
    // Folders made before a later failure stay listed, so Stop() or the destructor still removes
    // them.
    FCgroups.clear();
    for (const QString &hierarchy : Hierarchies()) {
        const QString folder = hierarchy + u'/' + name;
        if (!QDir().mkpath(folder)) {
            FError = QStringLiteral("cannot create the cgroup ") + folder;
            return false;
        }
        FCgroups << folder;
        // The folder and its control files are given to the account so an unprivileged manager can
        // move processes and create child cgroups below it; files a hierarchy lacks are skipped.
        Own(folder, FUid, FGid);
        for (const char *file : {"cgroup.procs", "cgroup.subtree_control", "cgroup.threads", "tasks"})
            if (QFileInfo::exists(folder + u'/' + QLatin1String(file)))
                Own(folder + u'/' + QLatin1String(file), FUid, FGid);
    }
    if (FCgroups.isEmpty())
        FError = QStringLiteral("no cgroup hierarchy found");
    return !FCgroups.isEmpty();
}

void TSystemdManager::RemoveCgroups()
{
    for (const QString &folder : FCgroups) {
        RemoveCgroup(folder);
        // The slice goes with the last manager of any test that used it.
        ::rmdir(QFile::encodeName(QFileInfo(folder).path()).constData());
    }
    FCgroups.clear();
}

bool TSystemdManager::Start()
{
    // A manager built without root has no FDir; the constructor's error is kept rather than
    // replaced.
    if (!FDir || !FDir->isValid()) {
        if (FError.isEmpty())
            FError = QStringLiteral("no folder for the manager");
        return false;
    }
    if (FPid > 0)
        return true;
    if (!PrepareCgroups())
        return false;
    // The manager insists on /run/systemd/system, which only its own namespace gets.
    QString script = QStringLiteral("mkdir -p /run/systemd && mount -t tmpfs tmpfs /run/systemd && "
                                    "mkdir /run/systemd/system || exit 1\n");
    // $$ is the shell's pid, and since every later step execs in place, the manager keeps both
    // this cgroup membership and that pid, which is FPid.
    for (const QString &folder : FCgroups)
        script += QStringLiteral("echo $$ > '%1/cgroup.procs' || exit 1\n").arg(folder);
    QStringList envArgs;
    const QProcessEnvironment environment = Environment();
    // Each key=value is wrapped in single quotes for the shell; ASAN_OPTIONS is left out of the
    // manager's environment.
    for (const QString &key : environment.keys())
        if (key != u"ASAN_OPTIONS")
            envArgs << QStringLiteral("'%1=%2'").arg(key, environment.value(key));
    // For root no setpriv is used; otherwise it switches to the account's ids and groups before
    // env -i clears the inherited environment.
    const QString account =
        FUid == 0 ? QString()
                  : QStringLiteral("setpriv --reuid=%1 --regid=%2 --init-groups ").arg(FUid).arg(FGid);
    script +=
        QStringLiteral("exec %1env -i %2 /lib/systemd/systemd --user\n").arg(account, envArgs.join(u' '));

    const QByteArray scriptBytes = script.toUtf8();
    const pid_t pid = ::fork();
    if (pid < 0) {
        FError = QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    // The child gets its own session and /dev/null for all three standard streams, then becomes
    // unshare with a private mount namespace so the tmpfs over /run/systemd stays invisible
    // outside; _exit(127) is reached only when execlp fails.
    if (pid == 0) {
        ::setsid();
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execlp("unshare", "unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
                 scriptBytes.constData(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    FPid = pid;
    // Running once the manager answers on its socket.
    QElapsedTimer timer;
    timer.start();
    // Polled every 100 ms for up to 15 s; a child that has already exited is reaped here, and its
    // cgroups are removed.
    while (timer.elapsed() < StartTimeoutMs) {
        int status = 0;
        if (::waitpid(FPid, &status, WNOHANG) == FPid) {
            FPid = -1;
            FError = QStringLiteral("the manager ended at once");
            RemoveCgroups();
            return false;
        }
        QByteArray output;
        // Ready only when the bus socket exists and systemctl, run as the account, prints exactly
        // running after trimming; any other state keeps waiting.
        if (QFileInfo::exists(RuntimeDir() + QStringLiteral("/bus")) &&
            RunAs(QStringLiteral("systemctl"),
                  {QStringLiteral("--user"), QStringLiteral("show"), QStringLiteral("-P"),
                   QStringLiteral("SystemState")},
                  &output) == 0 &&
            output.trimmed() == "running")
            return true;
        QThread::msleep(100);
    }
    FError = QStringLiteral("the manager did not come up");
    Stop();
    return false;
}

void TSystemdManager::Stop()
{
    // SIGTERM first, polled every 20 ms; after 10 s SIGKILL and a blocking waitpid, so the child
    // is reaped either way.
    if (FPid > 0) {
        ::kill(FPid, SIGTERM);
        QElapsedTimer timer;
        timer.start();
        int status = 0;
        while (::waitpid(FPid, &status, WNOHANG) != FPid) {
            if (timer.elapsed() > StopTimeoutMs) {
                ::kill(FPid, SIGKILL);
                ::waitpid(FPid, &status, 0);
                break;
            }
            QThread::msleep(20);
        }
        FPid = -1;
    }
    // Also SIGKILLs whatever the manager's units still run inside its cgroups; with FPid -1 and no
    // cgroups a second call does nothing.
    RemoveCgroups();
}

int TSystemdManager::RunAs(const QString &AProgram, const QStringList &AArgs, QByteArray *AOutput,
                           QByteArray *AError, const QByteArray &AInput) const
{
    QProcess process;
    process.setProcessEnvironment(Environment());
    // Otherwise setpriv runs the program with the manager's ids, so it sees the same account and
    // environment as the manager.
    if (FUid == 0) {
        process.start(AProgram, AArgs);
    } else {
        process.start(QStringLiteral("setpriv"), QStringList{QStringLiteral("--reuid=%1").arg(FUid),
                                                             QStringLiteral("--regid=%1").arg(FGid),
                                                             QStringLiteral("--init-groups"), AProgram} +
                                                     AArgs);
    }
    // The write channel is always closed, so a program reading stdin gets end of file instead of
    // waiting.
    if (!AInput.isEmpty())
        process.write(AInput);
    process.closeWriteChannel();
    // After 60 s the program is killed and -1 returned without reading its output; an abnormal
    // exit also gives -1.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    if (AOutput)
        *AOutput = process.readAllStandardOutput();
    if (AError)
        *AError = process.readAllStandardError();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

} // namespace TestSupport
