/*
 * Runs a private Xvfb server and a test X client as child processes and reads their line-based
 * standard output. TXvfbServer::Start launches Xvfb, reads the display number it prints and points
 * DISPLAY at it, saving the old value for Stop to restore. TX11TestClient::Start launches the
 * client, waits for its READY line and keeps the window ids it lists. Both classes use ReadLine,
 * which leaves unread bytes in a buffer the caller owns, so WaitForLine and WaitForHandoff go on
 * where Start stopped. EndProcess escalates from terminate to kill. Each Start first ends whatever
 * the object ran before.
 */
#include "support/X11Fixture.h"

#include "support/TestSupport.h"

#include <QDeadlineTimer>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <csignal>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TestSupport {

namespace {

constexpr const char *kDisplayVariable = "DISPLAY";
// Xvfb and the client are up in well under a second; this only bounds a broken start.
constexpr int kStartTimeoutMs = 15000;
constexpr int kStopTimeoutMs = 5000;

// Reads from AProcess until its output holds a complete line or the deadline passes.
std::optional<QByteArray> ReadLine(QProcess &AProcess, QByteArray &ABuffer, const QDeadlineTimer &ADeadline)
{
    // Returns the first complete line and keeps what follows it in ABuffer: from "READY 5\nSIG" it
    // returns "READY 5" and leaves "SIG" for the next call.
    for (;;) {
        ABuffer += AProcess.readAllStandardOutput();
        const qsizetype end = ABuffer.indexOf('\n');
        if (end >= 0) {
            const QByteArray line = ABuffer.left(end);
            ABuffer.remove(0, end + 1);
            return line;
        }
        // This runs after the buffer is searched, so a line that an exited process already wrote
        // is still returned.
        if (ADeadline.hasExpired() || AProcess.state() == QProcess::NotRunning)
            return std::nullopt;
        // Waits at least 1 ms, because a remaining time of 0 or -1 would mean no wait or an
        // unlimited one.
        AProcess.waitForReadyRead(int(qMax<qint64>(1, ADeadline.remainingTime())));
    }
}

void EndProcess(QProcess &AProcess, bool AKill)
{
    if (AProcess.state() == QProcess::NotRunning)
        return;
    if (AKill)
        AProcess.kill();
    else
        AProcess.terminate();
    // If the process ignores the first signal for 5 s, it is killed, and that wait is bounded too.
    if (!AProcess.waitForFinished(kStopTimeoutMs)) {
        AProcess.kill();
        AProcess.waitForFinished(kStopTimeoutMs);
    }
}

} // namespace

TXvfbServer::~TXvfbServer()
{
    Stop();
}

bool TXvfbServer::Start()
{
    // Ends any earlier server first, so the saved DISPLAY is the caller's own value and not that
    // of an earlier test server.
    Stop();
    FError.clear();
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) {
        FError = QStringLiteral("Xvfb not found on PATH (Debian package xvfb)");
        return false;
    }
    // -displayfd picks a free display number and writes it once the server accepts
    // connections; -noreset keeps root properties when the last client goes, as on a
    // desktop.
    if (FUid != 0) {
        // The socket folder must exist with root's rights before a server of another
        // account starts, or it would create it as its own.
        ::mkdir("/tmp/.X11-unix", 01777);
        // Runs in the child before exec. The groups and gid are dropped before the uid, since they
        // cannot be changed once root is given up. Exit code 126 keeps a failed switch from
        // starting Xvfb with root's rights.
        FProcess.setChildProcessModifier([uid = FUid, gid = FGid] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
                ::_exit(126);
        });
    }
    FProcess.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                          QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                          QStringLiteral("tcp"), QStringLiteral("-noreset")});
    QByteArray buffer;
    // With -displayfd 1, Xvfb writes the display number to its standard output.
    const std::optional<QByteArray> number = ReadLine(FProcess, buffer, QDeadlineTimer(kStartTimeoutMs));
    bool ok = false;
    if (number)
        number->trimmed().toUInt(&ok);
    if (!ok) {
        FError = QStringLiteral("Xvfb did not come up: ") +
                 QString::fromLocal8Bit(FProcess.readAllStandardError());
        EndProcess(FProcess, true);
        return false;
    }
    // A line "3\n" gives ":3".
    FDisplay = u':' + QString::fromLatin1(number->trimmed());
    // The old value is saved only when set, so Stop can tell an unset DISPLAY from an empty one.
    if (qEnvironmentVariableIsSet(kDisplayVariable))
        FSavedDisplay = qgetenv(kDisplayVariable);
    qputenv(kDisplayVariable, FDisplay.toLatin1());
    FDisplaySet = true;
    return true;
}

void TXvfbServer::Stop()
{
    if (FDisplaySet) {
        if (FSavedDisplay)
            qputenv(kDisplayVariable, *FSavedDisplay);
        else
            qunsetenv(kDisplayVariable);
        FSavedDisplay.reset();
        FDisplaySet = false;
    }
    // A stopped server would not see SIGTERM.
    Resume();
    // Asks the server to end with SIGTERM, and kills it only if that times out.
    EndProcess(FProcess, false);
    FDisplay.clear();
}

bool TXvfbServer::IsCurrent() const
{
    // Compares against the environment as well, so it is false once something else has changed
    // DISPLAY.
    return FDisplaySet && !FDisplay.isEmpty() && qgetenv(kDisplayVariable) == FDisplay.toLatin1();
}

bool TXvfbServer::Suspend()
{
    return FProcess.state() == QProcess::Running && ::kill(pid_t(FProcess.processId()), SIGSTOP) == 0;
}

bool TXvfbServer::Resume()
{
    return FProcess.state() == QProcess::Running && ::kill(pid_t(FProcess.processId()), SIGCONT) == 0;
}

TX11TestClient::~TX11TestClient()
{
    Kill();
}

bool TX11TestClient::Start(const QStringList &AArgs)
{
    Kill();
    FError.clear();
    FOutput.clear();
    FHandedTo = 0;
    FWindows.clear();
    FProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Without the same-session flag, setsid gives the client a session of its own.
    FProcess.setChildProcessModifier([sameSession = FSameSession, uid = FUid, gid = FGid] {
        if (!sameSession)
            ::setsid();
        if (uid != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
            ::_exit(126);
    });
    QString program = QStringLiteral(AK_X11_TEST_CLIENT);
    if (FUid != 0) {
        // Another account cannot always enter the build tree (a checkout in a 0700 folder).
        static QTemporaryDir reachable;
        // The statics copy the program once per test process, and every client run under another
        // account shares the copy. An empty result falls back to the build path.
        static const QString copy = [] {
            ::chmod(QFile::encodeName(reachable.path()).constData(), 0755);
            return CopyProgram(QStringLiteral(AK_X11_TEST_CLIENT), reachable.filePath(QStringLiteral("bin")));
        }();
        if (!copy.isEmpty())
            program = copy;
    }
    FProcess.start(program, AArgs);
    if (!FProcess.waitForStarted(kStartTimeoutMs)) {
        FError = QStringLiteral("cannot start the test client: ") + FProcess.errorString();
        return false;
    }
    FPid = FProcess.processId();
    const std::optional<QByteArray> line = ReadLine(FProcess, FOutput, QDeadlineTimer(kStartTimeoutMs));
    const QList<QByteArray> words = line ? line->split(' ') : QList<QByteArray>();
    // "READY 2097153 2097154" gives two window ids. With no line, words is empty and value(0)
    // returns an empty array.
    if (words.value(0) != "READY") {
        FError = QStringLiteral("the test client did not get ready: ") +
                 QString::fromLocal8Bit(line.value_or(QByteArrayLiteral("(no output)")));
        Kill();
        return false;
    }
    for (qsizetype i = 1; i < words.size(); ++i)
        FWindows.append(words[i].toUInt());
    return true;
}

qint64 TX11TestClient::WaitForHandoff(int AMs)
{
    const QDeadlineTimer deadline(AMs);
    // Lines other than HANDOFF are read and dropped.
    while (FHandedTo == 0) {
        const std::optional<QByteArray> line = ReadLine(FProcess, FOutput, deadline);
        if (!line)
            break;
        if (line->startsWith("HANDOFF "))
            FHandedTo = line->mid(8).toLongLong();
    }
    if (FHandedTo != 0)
        WaitForEnd(int(qMax<qint64>(0, deadline.remainingTime())));
    // Not zero only when the handoff was seen and the client has also ended.
    return FProcess.state() == QProcess::NotRunning ? FHandedTo : 0;
}

bool TX11TestClient::WaitForEnd(int AMs)
{
    return FProcess.state() == QProcess::NotRunning || FProcess.waitForFinished(AMs);
}

bool TX11TestClient::EndedCleanly() const
{
    return FProcess.state() == QProcess::NotRunning && FProcess.exitStatus() == QProcess::NormalExit &&
           FProcess.exitCode() == 0;
}

bool TX11TestClient::WaitForLine(const QByteArray &ALine, int AMs)
{
    const QDeadlineTimer deadline(AMs);
    // Lines that do not match are consumed, so a later call does not see them.
    while (const std::optional<QByteArray> line = ReadLine(FProcess, FOutput, deadline)) {
        if (*line == ALine)
            return true;
    }
    return false;
}

void TX11TestClient::Kill()
{
    EndProcess(FProcess, true);
    // The handed-to child is not FProcess, so killing FProcess does not end it.
    if (FHandedTo > 0) {
        // Not our child: it ends with the kill, and init or a subreaper collects it.
        ::kill(pid_t(FHandedTo), SIGKILL);
        FHandedTo = 0;
    }
}

} // namespace TestSupport
