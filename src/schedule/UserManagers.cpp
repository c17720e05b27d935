/*
 * Lets root start a unit in the systemd manager of each logged-in account without trusting
 * anything those accounts control. StartInUserManagers lists the runtime root's entries and has
 * CheckUserRuntime verify each one through descriptors opened step by step. It then looks up the
 * account's group and launches systemctl under setpriv as that account. All processes are started
 * first and then awaited against one shared deadline, so the count of managers reached and the
 * per-account errors come out of a single round.
 */
#include "schedule/UserManagers.h"

#include "util/FileUtils.h"
#include "util/SafeFormat.h"
#include "util/Translate.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// The limit is shared by all managers in one call: with two managers where the first needs 15 s,
// the second gets at most the remaining 5 s.
constexpr int StartTimeoutMs = 20000;

// A descriptor that closes itself.
class TFd
{
public:
    explicit TFd(int AFd) : FFd(AFd) {}
    ~TFd()
    {
        if (FFd >= 0)
            ::close(FFd);
    }
    TFd(const TFd &) = delete;
    TFd &operator=(const TFd &) = delete;
    int Get() const { return FFd; }

private:
    int FFd;
};

// Opens AName below ADir without following a link in its place.
int OpenBelow(int ADir, const char *AName, int AFlags)
{
    int fd;
    do {
        // O_PATH gives a descriptor good only for fstat and further openat calls; the loop retries
        // when a signal interrupts the call.
        fd = ::openat(ADir, AName, O_PATH | O_NOFOLLOW | O_CLOEXEC | AFlags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Empty when the folder ADir is the account's own and no one else may write to it.
QString CheckOwnFolder(const TFd &ADir, uid_t AUid)
{
    struct stat st
    {
    };
    // When the open failed, errno still holds its reason. With O_DIRECTORY and O_NOFOLLOW, a link
    // in the folder's place fails with ENOTDIR or ELOOP, which is reported as a link or no folder.
    if (ADir.Get() < 0 || ::fstat(ADir.Get(), &st) != 0)
        return errno == ENOTDIR || errno == ELOOP ? Tr("a folder is a link or no folder")
                                                  : SystemErrorMessage(errno);
    // Group or other write permission would let another account swap entries inside this folder
    // between the checks and the use.
    if (st.st_uid != AUid || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return Tr("a folder belongs to another account or may be changed by others");
    return {};
}

// A program of the system's own folders, never one from PATH.
QString SystemProgram(const QString &AName)
{
    // An empty result, when neither folder holds the program, makes every account fail with the
    // missing-program message.
    return QStandardPaths::findExecutable(AName, {QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
}

} // namespace

QString CheckUserRuntime(const QString &ARuntimeRoot, const QString &AEntry, uid_t &AUid)
{
    // Only plain decimal digits pass, so signs, spaces and names are refused before conversion;
    // toUInt then clears numeric when the digits overflow, e.g. "99999999999".
    bool numeric = !AEntry.isEmpty();
    for (const QChar c : AEntry)
        numeric = numeric && c >= u'0' && c <= u'9';
    const uint id = numeric ? AEntry.toUInt(&numeric) : 0;
    if (!numeric)
        return Tr("the name is no account id");
    AUid = uid_t(id);

    struct stat st
    {
    };
    // Each later step opens relative to the descriptor of the step above, so the folders checked
    // are the very ones the next step descends into, even if paths are renamed meanwhile.
    const TFd root(::open(QFile::encodeName(ARuntimeRoot).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (root.Get() < 0 || ::fstat(root.Get(), &st) != 0)
        return SystemErrorMessage(errno);
    // The root itself must be root's and not writable by group or others, or the entries below it
    // could be replaced.
    if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return SafeFormat(Tr("%s may be changed by other accounts than root"), ARuntimeRoot);
    const TFd runtime(OpenBelow(root.Get(), QFile::encodeName(AEntry).constData(), O_DIRECTORY));
    if (QString error = CheckOwnFolder(runtime, AUid); !error.isEmpty())
        return error;
    const TFd systemd(OpenBelow(runtime.Get(), "systemd", O_DIRECTORY));
    if (QString error = CheckOwnFolder(systemd, AUid); !error.isEmpty())
        return error;
    // No O_DIRECTORY here: with O_PATH and O_NOFOLLOW, a link in place of the socket is opened as
    // the link itself, and its type then fails the S_ISSOCK test.
    const TFd socket(OpenBelow(systemd.Get(), "private", 0));
    if (socket.Get() < 0 || ::fstat(socket.Get(), &st) != 0)
        return SystemErrorMessage(errno);
    if (!S_ISSOCK(st.st_mode) || st.st_uid != AUid)
        return Tr("its socket is a link, no socket, or belongs to another account");
    return {};
}

int StartInUserManagers(const QString &ARuntimeRoot, const QString &AUnit, QStringList &AErrors)
{
    const QString setpriv = SystemProgram(QStringLiteral("setpriv"));
    const QString systemctl = SystemProgram(QStringLiteral("systemctl"));
    int reached = 0;
    std::vector<std::pair<QString, std::unique_ptr<QProcess>>> started;
    const QDir root(ARuntimeRoot);
    for (const QString &entry : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // A cheap prefilter for folders without a running manager; it follows links and proves
        // nothing, and the real checks come next.
        if (!QFileInfo::exists(root.filePath(entry) + QStringLiteral("/systemd/private")))
            continue;
        uid_t uid = 0;
        QString error = CheckUserRuntime(ARuntimeRoot, entry, uid);
        // getpwuid_r writes the account's strings into this buffer; found stays null when no entry
        // has the id.
        std::vector<char> buffer(16384);
        passwd account{};
        passwd *found = nullptr;
        if (error.isEmpty() &&
            (::getpwuid_r(uid, &account, buffer.data(), buffer.size(), &found) != 0 || !found))
            error = Tr("no account has this id");
        if (error.isEmpty() && (setpriv.isEmpty() || systemctl.isEmpty()))
            error = Tr("setpriv or systemctl is missing");
        if (!error.isEmpty()) {
            AErrors << SafeFormat(Tr("The manager of the user %0:s is not spoken to: %1:s"), entry, error);
            continue;
        }
        // The account's own systemctl: its manager answers it, and it reaches nothing
        // that the account could not reach anyway.
        QProcessEnvironment environment;
        // systemctl --user finds the manager's socket through XDG_RUNTIME_DIR, here the folder
        // just checked; PATH and locale are fixed so nothing from root's environment is passed on.
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), root.filePath(entry));
        environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment);
        process->setWorkingDirectory(QStringLiteral("/"));
        process->setStandardInputFile(QProcess::nullDevice());
        // --no-block returns once the manager has queued the start job, so exit code 0 means the
        // request was taken, not that the unit finished. The group comes from the account entry,
        // and --init-groups adds its supplementary groups.
        process->start(setpriv, {QStringLiteral("--reuid=%1").arg(uid),
                                 QStringLiteral("--regid=%1").arg(found->pw_gid),
                                 QStringLiteral("--init-groups"), QStringLiteral("--"), systemctl,
                                 QStringLiteral("--user"), QStringLiteral("--no-block"),
                                 QStringLiteral("--no-ask-password"), QStringLiteral("start"), AUnit});
        started.emplace_back(entry, std::move(process));
    }
    // All are asked side by side: one manager that never answers delays the others by
    // nothing, and the whole round by one time limit.
    const QDeadlineTimer deadline(StartTimeoutMs);
    for (auto &[entry, process] : started) {
        // remainingTime falls to 0 once the deadline has passed; the floor of 1 ms still gives
        // each later process a last check without waiting further.
        if (!process->waitForFinished(int(qMax<qint64>(deadline.remainingTime(), 1)))) {
            // A process over the limit is killed and reaped before the next one is looked at.
            process->kill();
            process->waitForFinished();
            AErrors << SafeFormat(Tr("The manager of the user %0:s: %1:s"), entry, Tr("no answer"));
            continue;
        }
        if (process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0) {
            ++reached;
            continue;
        }
        // The account's systemctl gives the reason for a refusal on standard error.
        AErrors << SafeFormat(Tr("The manager of the user %0:s: %1:s"), entry,
                              QString::fromLocal8Bit(process->readAllStandardError()).trimmed());
    }
    return reached;
}
