#include "run/TerminatePrograms.h"

#include "platform/X11Windows.h"
#include "util/FileUtils.h"
#include "util/SafeFormat.h"
#include "util/Translate.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <sys/pidfd.h>
#include <unistd.h>

namespace {

void ReportFailure(TRunLog &ALog, const QString &AName, int ACode)
{
    ALog.AddError(SafeFormat(Tr("Terminating of \"%s\" failed:"), AName));
    ALog.AddDetail(SystemErrorText(ACode));
}

// The parent of a process from /proc; 0 when it cannot be read.
pid_t ParentOf(pid_t APid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(APid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray stat = file.readAll();
    // The name in parentheses may hold blanks and parentheses itself.
    const qsizetype end = stat.lastIndexOf(')');
    const QList<QByteArray> fields = end < 0 ? QList<QByteArray>() : stat.mid(end + 2).split(' ');
    return fields.size() > 1 ? pid_t(fields[1].toInt()) : 0;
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
    GetTaskbarWindows(windows);
    const QList<pid_t> protectedChain = SelfAndAncestors();
    const pid_t ownSession = getsid(0);
    for (const TTaskbarWindow &window : windows) {
        if (window.Pid <= 1 || protectedChain.contains(window.Pid) || getsid(window.Pid) == ownSession)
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
        const int result = pidfd_send_signal(pidFd, SIGTERM, nullptr, 0);
        code = errno;
        close(pidFd);
        if (result != 0)
            ReportFailure(ALog, name, code);
    }
}
