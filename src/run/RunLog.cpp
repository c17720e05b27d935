/*
 * Builds an unattended run's log lines in TRunLog and writes them to the starter's log file. Every
 * Add method goes through Append, which stores the line and passes it to the optional Echo
 * callback, such as the standard-error writer that tags lines with a journal priority. Outside
 * texts pass through LogSafeText first. WriteStarterLog joins the lines with CR LF, converts them
 * to the locale's character set, and appends them with one locked write in TryAppend. It tries
 * twice, with a delay between, but only when a failed attempt left the file untouched.
 */
#include "run/RunLog.h"

#include "config/ProgramEnv.h"
#include "util/AnsiCodec.h"
#include "util/FileUtils.h"
#include "util/SafeFormat.h"
#include "util/Translate.h"
#include "util/TrustedPath.h"
#include "util/VersionInfo.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

QString LogSafeText(QString AText)
{
    // Each character is replaced in place, so the length never changes; a tab, being below 0x20,
    // also becomes a blank.
    for (QChar &c : AText) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7f && u < 0xa0) || u == 0x2028 || u == 0x2029)
            c = u' ';
    }
    return AText;
}

void TRunLog::Clear()
{
    // Echo is left as it is, so the same callback serves the next run.
    LogList.clear();
    ErrCount = 0;
}

void TRunLog::Append(const QString &ALine, bool AError)
{
    // The error flag only reaches Echo; LogList keeps the text alone.
    LogList.append(ALine);
    if (Echo)
        Echo(ALine, AError);
}

void TRunLog::AddError(const QString &AText)
{
    // Counted before AddNote, which writes the same line without counting.
    ++ErrCount;
    AddNote(AText);
}

void TRunLog::AddNote(const QString &AText)
{
    Append(RunLogErrorPrefix + LogSafeText(AText), true);
}

void TRunLog::AddHeader(const QString &AHeader)
{
    Append(LogSafeText(AHeader));
}

void TRunLog::AddStart(const QDateTime &AMoment)
{
    Append(RunLogInfoPrefix + Tr("Start: ") + RunLogDateTime(AMoment));
}

void TRunLog::AddEnd(const QDateTime &AMoment)
{
    Append(RunLogInfoPrefix + Tr("End") + QStringLiteral(": ") + RunLogDateTime(AMoment));
}

void TRunLog::AddGroup(const QString &AGroup, const QString &AUser)
{
    // The group and user names are sanitized; the translated labels are not.
    Append(RunLogGroupPrefix + Tr("Backup group:") + u' ' + LogSafeText(AGroup) + QStringLiteral(" - ") +
           Tr("User name: ") + LogSafeText(AUser));
}

void TRunLog::AddTask(const QString &APath)
{
    Append(RunLogTaskPrefix + Tr("Backup task") + QStringLiteral(": ") + LogSafeText(APath));
}

void TRunLog::AddInfo(const QString &AText)
{
    Append(RunLogInfoPrefix + LogSafeText(AText));
}

void TRunLog::AddDetail(const QString &AText)
{
    Append(RunLogTaskPrefix + LogSafeText(AText));
}

void TRunLog::AddAnnouncement(TDownMode ALogOffMode, TSuspendMode ASuspendMode)
{
    // The announcement is the program's own translated text, so it skips LogSafeText.
    const QString text = EndActionAnnouncement(ALogOffMode, ASuspendMode);
    if (!text.isEmpty())
        Append(RunLogInfoPrefix + text);
}

namespace {

// Whether standard error is the stream JOURNAL_STREAM names ("device:inode", decimal).
bool StandardErrorIsJournal()
{
    const QByteArray stream = qgetenv("JOURNAL_STREAM");
    const qsizetype colon = stream.indexOf(':');
    // An unset variable gives empty bytes and colon -1, and ":123" gives colon 0; both mean no
    // journal.
    if (colon <= 0)
        return false;
    bool deviceOk = false;
    bool inodeOk = false;
    const qulonglong device = stream.left(colon).toULongLong(&deviceOk);
    const qulonglong inode = stream.mid(colon + 1).toULongLong(&inodeOk);
    struct stat st
    {
    };
    // Matching the device and inode of descriptor 2 stops an inherited variable from applying once
    // standard error has been redirected elsewhere.
    return deviceOk && inodeOk && fstat(STDERR_FILENO, &st) == 0 && qulonglong(st.st_dev) == device &&
           qulonglong(st.st_ino) == inode;
}

} // namespace

void EchoToStandardError(const QString &ALine, bool AError)
{
    QByteArray bytes = StringToAnsi(ALine) + '\n';
    // The priority prefix goes on each line separately, because the journal reads one line at a
    // time.
    if (StandardErrorIsJournal())
        bytes.prepend(AError ? "<3>" : "<6>");
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

void EchoToStandardOutput(const QString &ALine, bool)
{
    const QByteArray bytes = StringToAnsi(ALine) + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

QString RunLogHeader(const QString &AInternalName, const QString &APlatformSuffix, const QString &AVersion)
{
    return AInternalName + APlatformSuffix + QStringLiteral(" (") + Tr("Version") + u' ' + AVersion + u')';
}

QString RunLogProgramName()
{
    const std::optional<TFileVersionInfo> &info = ProgramEnv().ProgramInfo;
    // Falls back to the fixed name when the version block or its internal name is missing.
    return info && !info->InternalName.isEmpty() ? info->InternalName : QStringLiteral("AkStarter");
}

QString RunLogHeader()
{
    const TProgramEnv &env = ProgramEnv();
    QString version = QStringLiteral("0.0.0.0");
    if (const std::optional<TFileVersionInfo> &info = env.ProgramInfo; info && !info->Version.isEmpty())
        version = info->Version;
    return RunLogHeader(RunLogProgramName(), env.PlatformSuffix, version);
}

QString RunLogDateTime(const QDateTime &AMoment)
{
    const QLocale locale = QLocale::system();
    QString text = locale.toString(AMoment.date(), QLocale::ShortFormat);
    // QTime(0, 0) includes zero milliseconds, so only the exact midnight instant drops the time.
    if (AMoment.time() != QTime(0, 0))
        text += u' ' + locale.toString(AMoment.time(), QLocale::LongFormat);
    return text;
}

QString EndActionAnnouncement(TDownMode ALogOffMode, TSuspendMode ASuspendMode)
{
    // The log-off mode is checked first; a suspend mode only counts when it is dmNone.
    switch (ALogOffMode) {
    case dmShutdown:
    case dmPowerOff:
        return Tr("The system will be shut down!");
    case dmRestart:
        return Tr("The system will be restarted!");
    case dmLogOff:
        return Tr("The user will be logged off!");
    case dmNone:
        break;
    default: // never set by this program, and performed as a shutdown if they were
        return Tr("The system will be shut down!");
    }
    switch (ASuspendMode) {
    case smStandby:
        return Tr("The system will enter the standby state!");
    case smHibernate:
        return Tr("The system will enter the hibernate state!");
    case smNone:
        break;
    }
    return QString();
}

QString StarterLogName()
{
    // IniDir and the base name are joined directly, with no separator added.
    return ProgramEnv().IniDir + ProgramEnv().ProgramBaseName + QStringLiteral(".log");
}

namespace {

// An open file descriptor that is closed on every way out.
class TFileDescriptor
{
public:
    // Takes ownership of AFd; a negative value means nothing to close.
    explicit TFileDescriptor(int AFd) : FFd(AFd) {}
    ~TFileDescriptor()
    {
        if (FFd >= 0)
            close(FFd);
    }
    TFileDescriptor(const TFileDescriptor &) = delete;
    TFileDescriptor &operator=(const TFileDescriptor &) = delete;
    int Get() const { return FFd; }

private:
    int FFd;
};

struct TAttempt
{
    QString Reason; // empty on success
    // Defaults to true, so a failure returned as {reason} is tried again.
    bool Retry = true;
};

// One attempt. Only a failure before anything was written is worth another try: a second
// append after a partial one would repeat lines.
TAttempt TryAppend(const QByteArray &APath, const QByteArray &ABlock)
{
    // Root follows no link that another account could have put in the log's place.
    const bool root = geteuid() == 0;
    // Non-blocking, so that a FIFO without a reader fails at once instead of hanging the run.
    const TFileDescriptor file(open(
        APath.constData(),
        O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (root ? O_NOFOLLOW : 0), 0666));
    // Under root, ELOOP means the final path component is a link; that is reported as such and not
    // retried, unlike other open errors.
    if (file.Get() < 0)
        return {errno == ELOOP && root ? Tr("It is a symbolic link.") : SystemErrorText(errno),
                errno != ELOOP};
    struct stat st
    {
    };
    if (fstat(file.Get(), &st) != 0)
        return {SystemErrorText(errno)};
    // Refuses folders, devices and FIFOs that do have a reader; a FIFO without one already fails
    // at open because of O_NONBLOCK.
    if (!S_ISREG(st.st_mode))
        return {Tr("It is not a regular file.")};
    // Under root, a file owned by another account is refused for good, not retried.
    if (root && st.st_uid != 0)
        return {Tr("It belongs to another account."), false};
    // The lock is taken without waiting; a lock held elsewhere is tried again after the delay, and
    // closing the descriptor releases it.
    if (flock(file.Get(), LOCK_EX | LOCK_NB) != 0)
        return {errno == EWOULDBLOCK ? Tr("Another program holds it locked.") : SystemErrorText(errno)};
    qsizetype written = 0;
    while (written < ABlock.size()) {
        const ssize_t rc = write(file.Get(), ABlock.constData() + written, size_t(ABlock.size() - written));
        if (rc < 0 && errno == EINTR)
            continue;
        // A write of zero bytes counts as EIO; a retry is allowed only if nothing has been written
        // yet.
        if (rc <= 0)
            return {SystemErrorText(rc < 0 ? errno : EIO), written == 0};
        written += rc;
    }
    // The end action may power the computer off right after this.
    if (fsync(file.Get()) != 0)
        return {SystemErrorText(errno), false};
    return {QString(), false};
}

} // namespace

TLogWriteResult WriteStarterLog(const QString &AFileName, const QStringList &ALines, int ARetryDelayMs)
{
    // Example: {"a", "b"} gives "a\r\nb\r\n\r\n"; the final empty line separates one run from the
    // next.
    QString block;
    for (const QString &line : ALines)
        block += line + QStringLiteral("\r\n");
    block += QStringLiteral("\r\n");
    const QByteArray bytes = StringToAnsi(block);
    const QByteArray path = QFile::encodeName(AFileName);

    constexpr int attempts = 2;
    TAttempt result;
    // Root writes only into a folder that no other account can change.
    if (geteuid() == 0 && !path.isEmpty())
        if (const QString reason = UntrustedPathReason(QFileInfo(AFileName).absolutePath());
            !reason.isEmpty())
            return {false, SafeFormat(Tr("The log file \"%s\" could not be written: %s"), AFileName, reason)};
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        // A NUL would cut the C path short, so an empty path or one containing NUL never reaches
        // open; it is reported as ENOENT and not retried.
        result = path.isEmpty() || path.contains('\0') ? TAttempt{SystemErrorText(ENOENT), false}
                                                       : TryAppend(path, bytes);
        if (result.Reason.isEmpty())
            return {};
        // No point in waiting once no attempt is left.
        if (!result.Retry || attempt == attempts)
            break;
        if (ARetryDelayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(ARetryDelayMs));
    }
    // Reports the reason of the last attempt made.
    return {false, SafeFormat(Tr("The log file \"%s\" could not be written: %s"), AFileName, result.Reason)};
}
