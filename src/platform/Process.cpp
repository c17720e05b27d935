#include "platform/Process.h"

#include "launch/LaunchProtocol.h"
#include "launch/PamConversation.h"
#include "util/AnsiCodec.h"
#include "util/ArgumentText.h"
#include "util/FileHandle.h"
#include "util/FileUtils.h"
#include "util/SafeFormat.h"
#include "util/Translate.h"
#include "util/TrustedPath.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/pidfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char **environ;

static_assert(LaunchPamFlag == PamErrorFlag);

namespace {

// How often a wait without a limit lets the caller process its events.
constexpr uint32_t PollStepMs = 100;
// What the child reports through the pipe is an errno value; the exit status only
// matters when even that write fails.
constexpr int ChildFailedStatus = 127;
constexpr char UserPath[] = "/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games";
constexpr char HelperName[] = "akstarter-launch";

QString GHelperPath;
QByteArray GPamService = "akstarter";
constexpr char PamServiceName[] = "akstarter";
// PAM may wait seconds after a wrong password, longer for a network directory.
uint32_t GStartReportLimitMs = 120000;
// The soft core-file limit before DisableCoreDumps; started programs get it back.
std::optional<rlim_t> GCoreLimit;
int GSecretHolds = 0;

[[noreturn]] void RaiseProcessError(int ACode)
{
    throw EProcessError(SystemErrorText(ACode), ACode);
}

// Password bytes that are overwritten before their memory is given back.
class TSecretBytes
{
public:
    explicit TSecretBytes(QByteArray ABytes) : FBytes(std::move(ABytes)) { FBytes.detach(); }
    ~TSecretBytes()
    {
        if (!FBytes.isEmpty())
            explicit_bzero(FBytes.data(), size_t(FBytes.size()));
    }
    TSecretBytes(const TSecretBytes &) = delete;
    TSecretBytes &operator=(const TSecretBytes &) = delete;

    const QByteArray &Bytes() const { return FBytes; }

private:
    QByteArray FBytes;
};

struct TAccount
{
    QByteArray Name;
    QByteArray Home;
    QByteArray Shell;
    uid_t Uid = 0;
    gid_t Gid = 0;
};

std::optional<TAccount> AccountFrom(const passwd *AEntry)
{
    if (AEntry == nullptr)
        return std::nullopt;
    return TAccount{AEntry->pw_name, AEntry->pw_dir, AEntry->pw_shell, AEntry->pw_uid, AEntry->pw_gid};
}

template <typename TLookup> std::optional<TAccount> LookupAccount(TLookup ALookup)
{
    std::vector<char> buffer(16 * 1024);
    for (;;) {
        passwd entry{};
        passwd *found = nullptr;
        const int rc = ALookup(&entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < 1024 * 1024) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        return rc == 0 ? AccountFrom(found) : std::nullopt;
    }
}

std::optional<TAccount> AccountById(uid_t AUid)
{
    return LookupAccount([AUid](passwd *AEntry, char *ABuffer, size_t ASize, passwd **AFound) {
        return getpwuid_r(AUid, AEntry, ABuffer, ASize, AFound);
    });
}

// Where the child looks for the program, in order: the path itself when it contains "/",
// otherwise each folder of ASearchPath.
std::vector<QByteArray> ProgramCandidates(const QByteArray &AProgram, const QByteArray &ASearchPath)
{
    if (AProgram.contains('/'))
        return {AProgram};
    std::vector<QByteArray> candidates;
    for (const QByteArray &folder : ASearchPath.split(':'))
        candidates.push_back((folder.isEmpty() ? QByteArray(".") : folder) + '/' + AProgram);
    return candidates;
}

bool IsLocaleVariable(const char *AEntry)
{
    return strncmp(AEntry, "LC_", 3) == 0 || strncmp(AEntry, "LANG=", 5) == 0 ||
           strncmp(AEntry, "LANGUAGE=", 9) == 0;
}

// Everything the child of a start as ourselves needs, prepared before the fork: the child
// of this multithreaded process only makes system calls.
struct TLaunch
{
    std::vector<QByteArray> Args;
    std::vector<char *> Argv;
    std::vector<QByteArray> Candidates;
    QByteArray Folder;           // empty: stay in the current folder
    bool FolderRequired = false; // a given folder must exist
    rlimit CoreLimit{};
    bool RestoreCoreLimit = false;
};

[[noreturn]] void ChildFailed(int AErrorFd, int ACode)
{
    [[maybe_unused]] const ssize_t written = write(AErrorFd, &ACode, sizeof ACode);
    _exit(ChildFailedStatus);
}

[[noreturn]] void RunChild(const TLaunch &ALaunch, int AErrorFd)
{
    // Its own session: no controlling terminal to push input into, no terminal signals
    // meant for this program.
    setsid();
    sigset_t none;
    sigemptyset(&none);
    for (int sig = 1; sig < NSIG; ++sig)
        signal(sig, SIG_DFL); // ignored signals would stay ignored across exec
    sigprocmask(SIG_SETMASK, &none, nullptr);
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    if (ALaunch.RestoreCoreLimit)
        setrlimit(RLIMIT_CORE, &ALaunch.CoreLimit);
    if (!ALaunch.Folder.isEmpty() && chdir(ALaunch.Folder.constData()) != 0)
        ChildFailed(AErrorFd, errno);

    int error = ENOENT;
    bool denied = false;
    for (const QByteArray &candidate : ALaunch.Candidates) {
        execve(candidate.constData(), ALaunch.Argv.data(), environ);
        error = errno;
        if (error == EACCES)
            denied = true;
        else if (error != ENOENT && error != ENOTDIR)
            break;
    }
    if (denied && (error == ENOENT || error == ENOTDIR))
        error = EACCES;
    ChildFailed(AErrorFd, error);
}

// True when the process has ended and is reaped now, or cannot be waited for at all.
bool ReapIfEnded(int APidFd)
{
    siginfo_t info{};
    if (waitid(idtype_t(P_PIDFD), id_t(APidFd), &info, WEXITED | WNOHANG) != 0)
        return errno != EINTR;
    return info.si_pid != 0;
}

// 1 when the process has ended, 0 when ALimitMs passed first, else -errno.
int WaitForEnd(int APidFd, uint32_t ALimitMs)
{
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + milliseconds(ALimitMs);
    for (;;) {
        const auto left = ceil<milliseconds>(deadline - steady_clock::now()).count();
        pollfd entry{APidFd, POLLIN, 0};
        const int rc = poll(&entry, 1, int(std::clamp<int64_t>(left, 0, INT_MAX)));
        if (rc > 0)
            return 1;
        if (rc == 0 && steady_clock::now() >= deadline)
            return 0;
        if (rc < 0 && errno != EINTR)
            return -errno;
    }
}

// Programs whose handles were dropped while they ran: reaped on later calls so that they
// leave no zombies. Never destroyed, so a handle released during shutdown still finds it.
std::vector<int> &Orphans()
{
    static auto *orphans = new std::vector<int>;
    return *orphans;
}

void ReapOrphans()
{
    std::erase_if(Orphans(), [](int APidFd) {
        if (!ReapIfEnded(APidFd))
            return false;
        close(APidFd);
        return true;
    });
}

// Reaps a child that is known to end now (or is made to).
void Reap(pid_t APid)
{
    while (waitpid(APid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Bytes that are overwritten before their memory is given back.
struct TWipedBytes
{
    QByteArray Bytes;
    ~TWipedBytes()
    {
        if (!Bytes.isEmpty())
            explicit_bzero(Bytes.data(), size_t(Bytes.size()));
    }
};

void AddField(QByteArray &ARequest, const QByteArray &AField)
{
    ARequest += AField;
    ARequest += '\0';
}

bool SendAll(int AFd, const QByteArray &AData)
{
    qsizetype at = 0;
    while (at < AData.size()) {
        const ssize_t n = send(AFd, AData.constData() + at, size_t(AData.size() - at), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += n;
    }
    return true;
}

// Where the program's standard output or error may go for a program of another account:
// our own when it is a log or a file, never a terminal it could read from or write
// escape sequences to.
bool IsTerminal(int AFd)
{
    return isatty(AFd) != 0;
}

// A started program: its process id and the pidfd of the process to wait for.
struct TStarted
{
    pid_t Pid;
    int PidFd;
};

TStarted StartOwnAccount(TLaunch &ALaunch)
{
    const char *path = getenv("PATH");
    ALaunch.Candidates = ProgramCandidates(ALaunch.Args.front(), path ? QByteArray(path) : UserPath);
    for (QByteArray &arg : ALaunch.Args)
        ALaunch.Argv.push_back(arg.data());
    ALaunch.Argv.push_back(nullptr);
    if (GCoreLimit && getrlimit(RLIMIT_CORE, &ALaunch.CoreLimit) == 0 &&
        *GCoreLimit <= ALaunch.CoreLimit.rlim_max) {
        ALaunch.CoreLimit.rlim_cur = *GCoreLimit;
        ALaunch.RestoreCoreLimit = true;
    }
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        RaiseProcessError(errno);
    const pid_t pid = fork();
    if (pid < 0) {
        const int error = errno;
        close(pipeFds[0]);
        close(pipeFds[1]);
        RaiseProcessError(error);
    }
    if (pid == 0) {
        close(pipeFds[0]);
        RunChild(ALaunch, pipeFds[1]);
    }
    close(pipeFds[1]);
    const int pidFd = pidfd_open(pid, 0);
    const int pidFdError = errno;
    // The pipe closes unread when exec succeeds; otherwise it carries the reason.
    int childError = 0;
    ssize_t received;
    do {
        received = read(pipeFds[0], &childError, sizeof childError);
    } while (received < 0 && errno == EINTR);
    close(pipeFds[0]);
    if (received == ssize_t(sizeof childError) || pidFd < 0) {
        if (received != ssize_t(sizeof childError))
            kill(pid, SIGKILL);
        Reap(pid);
        if (pidFd >= 0)
            close(pidFd);
        RaiseProcessError(received == ssize_t(sizeof childError) ? childError : pidFdError);
    }
    return {pid, pidFd};
}

// Waits at most ALimitMs for the helper's report on ASocket; false on a time-out.
bool ReadReport(int ASocket, TLaunchReport &AReport, bool &AComplete, uint32_t ALimitMs)
{
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + milliseconds(ALimitMs);
    size_t have = 0;
    auto *bytes = reinterpret_cast<char *>(&AReport);
    AComplete = false;
    for (;;) {
        const auto left = ceil<milliseconds>(deadline - steady_clock::now()).count();
        if (left <= 0)
            return false;
        pollfd entry{ASocket, POLLIN, 0};
        const int rc = poll(&entry, 1, int(std::min<int64_t>(left, INT_MAX)));
        if (rc < 0 && errno != EINTR)
            return true;
        if (rc <= 0)
            continue;
        const ssize_t n = recv(ASocket, bytes + have, sizeof AReport - have, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return true; // the helper ended without a whole report
        have += size_t(n);
        if (have == sizeof AReport) {
            AComplete = true;
            return true;
        }
    }
}

TStarted StartOtherAccount(const TLaunch &ALaunch, const QByteArray &ALogin, const QString &APassword,
                           const QByteArray &ACaller, TLogonMode AMode)
{
    if (geteuid() != 0)
        RaiseProcessError(EPERM);
    const TSecretHold hold;
    TWipedBytes password{StringToAnsi(APassword)};
    password.Bytes.detach();
    {
        // A name or password that does not reach PAM as given must not match another.
        QString decoded = AnsiToString(password.Bytes);
        const bool same = decoded == APassword;
        decoded.fill(u'\0');
        if (ALogin.contains('\0') || password.Bytes.contains('\0') || !same)
            RaiseProcessError(PamErrorFlag | PAM_AUTH_ERR);
    }
    const QString helper = LaunchHelperPath();
    if (helper.isEmpty())
        RaiseProcessError(ENOENT);
    // The helper runs as root with the password: it must be a file only root can change.
    if (const QString reason = UntrustedPathReason(helper); !reason.isEmpty())
        throw EProcessError(SafeFormat(Tr("The launch helper \"%s\" is not used: %s (0x%.8X)"), helper,
                                       reason, uint32_t(EPERM)),
                            EPERM);
    const QByteArray helperPath = QFile::encodeName(helper);

    TWipedBytes request;
    const bool authenticate = AMode == lmPassword;
    AddField(request.Bytes, authenticate ? GPamService : QByteArray(NoAuthPamService));
    AddField(request.Bytes, ALogin);
    AddField(request.Bytes, authenticate ? password.Bytes : QByteArray());
    AddField(request.Bytes, authenticate ? "1" : "0");
    AddField(request.Bytes, ACaller);
    AddField(request.Bytes, ALaunch.Folder);
    AddField(request.Bytes, ALaunch.FolderRequired ? "1" : "0");
    AddField(request.Bytes, QByteArray::number(qulonglong(GCoreLimit ? *GCoreLimit : RLIM_INFINITY)));
    AddField(request.Bytes, QByteArray::number(qulonglong(ALaunch.Args.size())));
    for (const QByteArray &arg : ALaunch.Args)
        AddField(request.Bytes, arg);
    std::vector<QByteArray> locale;
    for (char **entry = environ; *entry != nullptr; ++entry)
        if (IsLocaleVariable(*entry))
            locale.emplace_back(*entry);
    AddField(request.Bytes, QByteArray::number(qulonglong(locale.size())));
    for (const QByteArray &entry : locale)
        AddField(request.Bytes, entry);

    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
        RaiseProcessError(errno);
    TFd ours(sockets[0]);
    TFd theirs(sockets[1]);
    TFd devNull(open("/dev/null", O_RDWR | O_CLOEXEC));
    if (devNull.Get() < 0)
        RaiseProcessError(errno);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, theirs.Get(), 0);
    for (const int fd : {1, 2})
        if (IsTerminal(fd) || fcntl(fd, F_GETFD) < 0)
            posix_spawn_file_actions_adddup2(&actions, devNull.Get(), fd);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signalSet;
    sigemptyset(&signalSet);
    posix_spawnattr_setsigmask(&attributes, &signalSet);
    sigfillset(&signalSet);
    posix_spawnattr_setsigdefault(&attributes, &signalSet);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char *argv[] = {const_cast<char *>(HelperName), nullptr};
    char *envp[] = {nullptr};
    pid_t pid = 0;
    const int spawnError = posix_spawn(&pid, helperPath.constData(), &actions, &attributes, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawnError != 0)
        RaiseProcessError(spawnError);
    theirs.Reset();
    TFd pidFd(pidfd_open(pid, 0));
    const int pidFdError = errno;

    TLaunchReport report{};
    bool complete = false;
    const bool sent = SendAll(ours.Get(), request.Bytes) && shutdown(ours.Get(), SHUT_WR) == 0;
    const bool inTime = ReadReport(ours.Get(), report, complete, GStartReportLimitMs);
    if (!inTime) {
        kill(pid, SIGKILL);
        Reap(pid);
        RaiseProcessError(ETIMEDOUT);
    }
    if (!complete || report.Code != 0 || pidFd.Get() < 0) {
        if (complete && report.Code == 0)
            kill(pid, SIGTERM); // started, but cannot be waited for here
        Reap(pid);
        RaiseProcessError(complete && report.Code != 0 ? report.Code
                          : pidFd.Get() < 0            ? pidFdError
                          : sent                       ? EIO
                                                       : EPIPE);
    }
    return {pid_t(report.Pid), pidFd.Take()};
}

} // namespace

bool EProcessError::IsLogonFailure() const
{
    return (ErrorCode & ~0xff) == PamErrorFlag;
}

TAccountName SplitAccount(const QString &AAccount)
{
    const qsizetype backslash = AAccount.indexOf(u'\\');
    if (backslash < 0)
        return {QString(), AAccount};
    return {AAccount.left(backslash), AAccount.mid(backslash + 1)};
}

namespace {

QByteArray LoginName(const QString &AUser, const QString &ADomain)
{
    return QFile::encodeName(ADomain.isEmpty() ? AUser : ADomain + u'\\' + AUser);
}

bool IsOwnLogin(const QByteArray &ALogin, const std::optional<TAccount> &ACaller)
{
    return ALogin.isEmpty() || (ACaller && ALogin == ACaller->Name);
}

} // namespace

bool NeedsPassword(const QString &AAccount)
{
    const TAccountName account = SplitAccount(AAccount);
    return !IsOwnLogin(LoginName(account.User, account.Domain), AccountById(geteuid()));
}

TProcessHandle::TProcessHandle() = default;

TProcessHandle::TProcessHandle(pid_t APid, int APidFd) : FPid(APid), FPidFd(APidFd)
{
}

TProcessHandle::TProcessHandle(TProcessHandle &&AOther) noexcept
    : FPid(std::exchange(AOther.FPid, 0)), FPidFd(std::exchange(AOther.FPidFd, -1))
{
}

TProcessHandle &TProcessHandle::operator=(TProcessHandle &&AOther) noexcept
{
    if (this != &AOther) {
        Release();
        FPid = std::exchange(AOther.FPid, 0);
        FPidFd = std::exchange(AOther.FPidFd, -1);
    }
    return *this;
}

TProcessHandle::~TProcessHandle()
{
    Release();
}

void TProcessHandle::Release()
{
    if (FPidFd >= 0) {
        if (ReapIfEnded(FPidFd))
            close(FPidFd);
        else
            Orphans().push_back(FPidFd);
    }
    FPid = 0;
    FPidFd = -1;
}

TProcessHandle StartProcessWithLogon(const QString &AUser, const QString &ADomain, const QString &APassword,
                                     const QString &ACommandLine, const QString &AWorkingDirectory,
                                     TLogonMode AMode)
{
    ReapOrphans();
    TLaunch launch;
    for (const QString &arg : SplitCommandLine(ACommandLine))
        launch.Args.push_back(QFile::encodeName(arg));
    if (launch.Args.empty() || launch.Args.front().isEmpty())
        RaiseProcessError(ENOENT);
    const QByteArray folder = QFile::encodeName(AWorkingDirectory);
    // A NUL byte would cut a text short and start something else than was asked for.
    if (folder.contains('\0') || std::any_of(launch.Args.begin(), launch.Args.end(),
                                             [](const QByteArray &A) { return A.contains('\0'); }))
        RaiseProcessError(EINVAL);
    launch.Folder = folder;
    launch.FolderRequired = !folder.isEmpty();

    const QByteArray loginBytes = LoginName(AUser, ADomain);
    const std::optional<TAccount> caller = AccountById(geteuid());
    // Starting a program as ourselves grants nothing: no password to check.
    const TStarted started =
        IsOwnLogin(loginBytes, caller)
            ? StartOwnAccount(launch)
            : StartOtherAccount(launch, loginBytes, APassword, caller ? caller->Name : QByteArray(), AMode);
    return {started.Pid, started.PidFd};
}

uint32_t WaitForProcess(TProcessHandle &AHandle, uint32_t ALimitMs,
                        const std::function<void()> &AProcessEvents)
{
    ReapOrphans();
    if (!AHandle.IsValid())
        return EBADF;
    int state;
    if (ALimitMs > 0) {
        state = WaitForEnd(AHandle.FPidFd, ALimitMs);
        if (state == 0)
            return ProcessStillRunning;
    } else {
        while ((state = WaitForEnd(AHandle.FPidFd, PollStepMs)) == 0)
            if (AProcessEvents)
                AProcessEvents();
    }
    if (state < 0) {
        // The program may still run: reaped later like a dropped handle.
        AHandle.Release();
        return uint32_t(-state);
    }
    siginfo_t info{};
    int rc;
    do {
        rc = waitid(idtype_t(P_PIDFD), id_t(AHandle.FPidFd), &info, WEXITED);
    } while (rc != 0 && errno == EINTR);
    const int waitError = errno;
    close(AHandle.FPidFd);
    AHandle.FPidFd = -1;
    AHandle.FPid = 0;
    if (rc != 0)
        return uint32_t(waitError);
    const int code = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
    return code == 0 ? 0 : uint32_t(code) | ProcessExitCodeFlag;
}

QString ProgramPartPath(const QString &AName, bool AExecutable)
{
    const QString program = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    const QString folder = QFileInfo(program).absolutePath();
    for (const QString &candidate : {QString(folder + QStringLiteral("/../libexec/akstarter/") + AName),
                                     QString(folder + u'/' + AName)}) {
        const QFileInfo info(candidate);
        if (info.isFile() && (!AExecutable || info.isExecutable()))
            return info.canonicalFilePath();
    }
    return {};
}

QString LaunchHelperPath()
{
    return GHelperPath.isEmpty() ? ProgramPartPath(QLatin1String(HelperName), true) : GHelperPath;
}

void SetLaunchHelperPath(const QString &APath)
{
    GHelperPath = APath;
}

void SetPamService(const QString &AName)
{
    GPamService = AName.isEmpty() ? QByteArray("akstarter") : QFile::encodeName(AName);
}

void SetStartReportLimit(uint32_t AMs)
{
    GStartReportLimitMs = AMs;
}

void DisableCoreDumps()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_CORE, &limit) != 0)
        return;
    if (!GCoreLimit)
        GCoreLimit = limit.rlim_cur;
    limit.rlim_cur = 0;
    setrlimit(RLIMIT_CORE, &limit);
}

TSecretHold::TSecretHold()
{
    if (GSecretHolds++ == 0)
        prctl(PR_SET_DUMPABLE, 0);
}

TSecretHold::~TSecretHold()
{
    if (--GSecretHolds == 0)
        prctl(PR_SET_DUMPABLE, 1);
}

TEpollSet::TEpollSet() : FFd(epoll_create1(EPOLL_CLOEXEC))
{
}

TEpollSet::~TEpollSet()
{
    if (FFd >= 0)
        close(FFd);
}

bool TEpollSet::Add(int AWaitFd, size_t AIndex) const
{
    if (FFd < 0)
        return false;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = AIndex;
    return epoll_ctl(FFd, EPOLL_CTL_ADD, AWaitFd, &event) == 0;
}

void TEpollSet::Remove(int AWaitFd) const
{
    if (FFd >= 0)
        epoll_ctl(FFd, EPOLL_CTL_DEL, AWaitFd, nullptr);
}

void TEpollSet::Wait(int AMs, std::vector<size_t> &AIndexes) const
{
    epoll_event events[64];
    const int n = epoll_wait(FFd, events, int(std::size(events)), AMs);
    for (int i = 0; i < n; ++i)
        AIndexes.push_back(size_t(events[i].data.u64));
}

int CheckAccountPassword(const QString &AUser, const QString &APassword)
{
    const QByteArray login = QFile::encodeName(AUser);
    const TSecretBytes password(StringToAnsi(APassword));
    QString decoded = AnsiToString(password.Bytes());
    const bool same = decoded == APassword;
    decoded.fill(u'\0');
    // A name or password that does not reach PAM as given must not match another.
    if (login.isEmpty() || login.contains('\0') || password.Bytes().contains('\0') || !same)
        return PamErrorFlag | PAM_AUTH_ERR;
    const char *answer = password.Bytes().constData();
    const pam_conv conv = PasswordConversation(&answer);
    pam_handle_t *pam = nullptr;
    int result = pam_start(PamServiceName, login.constData(), &conv, &pam);
    if (result == PAM_SUCCESS)
        result = pam_authenticate(pam, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    if (result == PAM_SUCCESS)
        result = pam_acct_mgmt(pam, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    if (pam != nullptr)
        pam_end(pam, result);
    return result == PAM_SUCCESS ? 0 : (PamErrorFlag | result);
}

bool TerminateProcess(const TProcessHandle &AHandle)
{
    return AHandle.IsValid() && pidfd_send_signal(AHandle.WaitFd(), SIGTERM, nullptr, 0) == 0;
}

bool ProgramFindable(const QString &AProgram, bool AOtherAccount)
{
    if (AProgram.isEmpty())
        return false;
    const char *path = getenv("PATH");
    // Root's default folders after the other accounts' ones: the launch helper picks by
    // the account, and a name found in neither is refused here already.
    const QByteArray folders = AOtherAccount ? QByteArray(UserPath) + ":/usr/local/sbin:/usr/sbin:/sbin"
                               : path        ? QByteArray(path)
                                             : QByteArray(UserPath);
    for (const QByteArray &candidate : ProgramCandidates(QFile::encodeName(AProgram), folders)) {
        struct stat info
        {
        };
        if (stat(candidate.constData(), &info) == 0 && S_ISREG(info.st_mode) &&
            access(candidate.constData(), X_OK) == 0)
            return true;
    }
    return false;
}
