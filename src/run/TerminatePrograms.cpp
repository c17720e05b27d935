#include "run/TerminatePrograms.h"

#include "platform/X11Windows.h"
#include "util/FileUtils.h"
#include "util/SafeFormat.h"
#include "util/Translate.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <optional>
#include <sys/pidfd.h>
#include <unistd.h>

namespace {

void ReportFailure(TRunLog &ALog, const QString &AName, int ACode)
{
    ALog.AddError(SafeFormat(Tr("Terminating of \"%s\" failed:"), AName));
    ALog.AddDetail(SystemErrorText(ACode));
}

// Fields of /proc/<pid>/stat after the name, counted from the state (0); 0 when it
// cannot be read.
enum TStatField
{
    sfParent = 1,
    sfTerminal = 4
};

long long StatField(pid_t APid, TStatField AField)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(APid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray stat = file.readAll();
    // The name in parentheses may hold blanks and parentheses itself.
    const qsizetype end = stat.lastIndexOf(')');
    const QList<QByteArray> fields = end < 0 ? QList<QByteArray>() : stat.mid(end + 2).split(' ');
    return fields.size() > AField ? fields[AField].toLongLong() : 0;
}

pid_t ParentOf(pid_t APid)
{
    return pid_t(StatField(APid, sfParent));
}

// The real, effective, saved and file-system user ids of a process; empty when unknown.
QList<uid_t> UserIds(pid_t APid)
{
    QFile file(QStringLiteral("/proc/%1/status").arg(APid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (!line.startsWith("Uid:"))
            continue;
        QList<uid_t> ids;
        for (const QByteArray &field : line.mid(4).simplified().split(' '))
            ids.append(uid_t(field.toUInt()));
        return ids.size() == 4 ? ids : QList<uid_t>();
    }
    return {};
}

// The account whose windows are ended: ours when we are not root; as root the account
// the X server runs under, else the one that logged in to start us (the audit login id,
// which survives su and sudo). Never root: its programs are not ours to end.
std::optional<uid_t> DisplayUser(const TDisplayServer &AServer)
{
    if (::geteuid() != 0)
        return ::geteuid();
    if (AServer.Local && AServer.Uid != 0)
        return AServer.Uid;
    QFile file(QStringLiteral("/proc/self/loginuid"));
    bool ok = false;
    const uint login = file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toUInt(&ok) : 0;
    if (ok && login != 0 && login != uint(-1))
        return uid_t(login);
    return std::nullopt;
}

// Why the window's process is not to be ended, as an errno value; 0 when it may be. Read
// while APidFd holds the process, and valid once the pidfd shows it still running.
int Refusal(pid_t APid, uid_t AUser, const TDisplayServer &AServer)
{
    const QList<uid_t> ids = UserIds(APid);
    if (ids.isEmpty())
        return ESRCH;
    for (const uid_t id : ids)
        if (id != AUser)
            return EPERM;
    // The server names the process that connected; whoever has that number now must
    // still be connected, or it only inherited the number.
    if (AServer.Local && !HoldsDisplayConnection(APid, AServer.SocketName))
        return ESRCH;
    return 0;
}

// This program and every process above it: ending one of them would end the run (a
// terminal's SIGHUP) or the session it serves.
QList<pid_t> SelfAndAncestors()
{
    QList<pid_t> chain;
    for (pid_t pid = getpid(); pid > 1 && !chain.contains(pid); pid = ParentOf(pid))
        chain.append(pid);
    return chain;
}

// The kernel's short name of the program; empty when it cannot be read.
QString ProcessName(pid_t APid)
{
    QFile file(QStringLiteral("/proc/%1/comm").arg(APid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray name = file.readAll();
    if (name.endsWith('\n'))
        name.chop(1);
    return QString::fromLocal8Bit(name);
}

} // namespace

void TerminatePrograms(TRunLog &ALog)
{
    QList<TTaskbarWindow> windows;
    TDisplayServer server;
    if (!GetTaskbarWindows(windows, &server) || windows.isEmpty())
        return;
    const std::optional<uid_t> user = DisplayUser(server);
    if (!user) {
        ALog.AddError(Tr("Programs were not ended: the account of the display is not known."));
        return;
    }
    const QList<pid_t> protectedChain = SelfAndAncestors();
    // A terminal's processes may be the shell that started this run.
    const long long ownTerminal = StatField(getpid(), sfTerminal);
    for (const TTaskbarWindow &window : windows) {
        if (window.Pid <= 1 || protectedChain.contains(window.Pid) ||
            (ownTerminal != 0 && StatField(window.Pid, sfTerminal) == ownTerminal))
            continue;
        // A pidfd keeps naming this process even if it ends and its number is reused
        // before the signal goes out.
        int pidFd = -1;
        pidFd = pidfd_open(window.Pid, 0);
        int code = errno;
        // Signal 0 only asks whether the process may be signalled at all.
        if (pidFd >= 0 && pidfd_send_signal(pidFd, 0, nullptr, 0) != 0) {
            code = errno;
            close(pidFd);
            pidFd = -1;
        }
        if (pidFd < 0) {
            ReportFailure(ALog, window.Title, code);
            continue;
        }
        QString name = ProcessName(window.Pid);
        if (name.isEmpty())
            name = window.Title;
        code = Refusal(window.Pid, *user, server);
        // Still running: what was read above is of this process, not of a later one.
        if (code == 0 && pidfd_send_signal(pidFd, 0, nullptr, 0) != 0)
            code = errno;
        if (code != 0) {
            close(pidFd);
            ReportFailure(ALog, name, code);
            continue;
        }
        const int result = pidfd_send_signal(pidFd, SIGTERM, nullptr, 0);
        code = errno;
        close(pidFd);
        if (result != 0)
            ReportFailure(ALog, name, code);
    }
}
