// akstarter-launch: starts one program under another account for the starter. It
// akstarter-launch: starts one program under another account for the starter. It
// authenticates the account with PAM (unless asked to start it without, as runuser does),
// checks it, opens the account's session, starts the program with the account's
// credentials, waits for it, ends what it left running, closes the session and exits with
// the program's status. Single-threaded, so that nothing stands between fork and exec that
// another thread could hold; everything PAM changes in a process (session membership,
// umask, limits, keyring) changes here and ends with this process.

#include "launch/LaunchProtocol.h"
#include "launch/PamConversation.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <string>
#include <sys/pidfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int RequestFd = 0;
constexpr char UserPath[] = "/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games";
constexpr char RootPath[] = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

volatile sig_atomic_t GProgram = 0;
volatile sig_atomic_t GStopSignal = 0;

void Wipe(std::string &AText)
{
    if (!AText.empty())
        explicit_bzero(AText.data(), AText.size());
    AText.clear();
}

struct TRequest
{
    std::string Service;
    std::string Login;
    std::string Password;
    bool Authenticate = true;
    std::string Caller;
    std::string Folder;
    bool FolderRequired = false;
    rlim_t CoreLimit = 0; // the caller's own limit before it turned core files off
    std::vector<std::string> Args;
    std::vector<std::string> Environment;

    ~TRequest() { Wipe(Password); }
};

bool WriteAll(int AFd, const void *AData, size_t ASize)
{
    const char *data = static_cast<const char *>(AData);
    while (ASize > 0) {
        const ssize_t n = write(AFd, data, ASize);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        ASize -= size_t(n);
    }
    return true;
}

void Report(int ACode, pid_t APid = 0)
{
    const TLaunchReport report{ACode, APid};
    WriteAll(RequestFd, &report, sizeof report);
}

[[noreturn]] void Fail(int ACode)
{
    Report(ACode);
    _exit(LaunchFailedStatus);
}

// The whole request; false when it is cut short or longer than the helper takes.
bool ReadRequest(TRequest &ARequest)
{
    std::string data;
    char buffer[16384];
    for (;;) {
        const ssize_t n = read(RequestFd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        data.append(buffer, size_t(n));
        if (data.size() > LaunchRequestMax) {
            Wipe(data);
            return false;
        }
    }
    size_t at = 0;
    bool ok = true;
    const auto next = [&]() -> std::string {
        const size_t end = data.find('\0', at);
        if (end == std::string::npos) {
            ok = false;
            return {};
        }
        std::string field = data.substr(at, end - at);
        at = end + 1;
        return field;
    };
    const auto count = [&]() -> size_t {
        const std::string text = next();
        char *end = nullptr;
        const unsigned long value = strtoul(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || value > data.size())
            ok = false;
        return ok ? size_t(value) : 0;
    };
    ARequest.Service = next();
    ARequest.Login = next();
    ARequest.Password = next();
    ARequest.Authenticate = next() != "0";
    ARequest.Caller = next();
    ARequest.Folder = next();
    ARequest.FolderRequired = next() == "1";
    ARequest.CoreLimit = rlim_t(strtoull(next().c_str(), nullptr, 10));
    for (size_t i = count(); ok && i > 0; --i)
        ARequest.Args.push_back(next());
    for (size_t i = count(); ok && i > 0; --i)
        ARequest.Environment.push_back(next());
    Wipe(data);
    // A service name is a file name in /etc/pam.d, never a path.
    return ok && !ARequest.Service.empty() && ARequest.Service.find('/') == std::string::npos &&
           ARequest.Service[0] != '.' && !ARequest.Args.empty() && !ARequest.Args.front().empty();
}

struct TAccount
{
    std::string Name;
    std::string Home;
    std::string Shell;
    uid_t Uid = 0;
    gid_t Gid = 0;
};

bool LookupAccount(const char *AName, TAccount &AAccount)
{
    std::vector<char> buffer(16 * 1024);
    for (;;) {
        passwd entry{};
        passwd *found = nullptr;
        const int rc = getpwnam_r(AName, &entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < 1024 * 1024) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || found == nullptr)
            return false;
        AAccount = {found->pw_name, found->pw_dir, found->pw_shell, found->pw_uid, found->pw_gid};
        return true;
    }
}

bool HasVariable(const std::vector<std::string> &AEnvironment, const char *AEntry)
{
    const char *equals = strchr(AEntry, '=');
    const size_t nameLength = equals ? size_t(equals - AEntry) + 1 : strlen(AEntry);
    for (const std::string &have : AEnvironment)
        if (have.compare(0, nameLength, AEntry, nameLength) == 0)
            return true;
    return false;
}

// The PAM transaction; ended (session closed, credentials deleted) on every way out.
class TPam
{
public:
    ~TPam() { Finish(); }

    void Finish()
    {
        if (FHandle == nullptr)
            return;
        if (FSessionOpen)
            pam_close_session(FHandle, PAM_SILENT);
        if (FCredentials)
            pam_setcred(FHandle, PAM_DELETE_CRED | PAM_SILENT);
        pam_end(FHandle, FLast);
        FHandle = nullptr;
    }

    pam_handle_t *FHandle = nullptr;
    bool FSessionOpen = false;
    bool FCredentials = false;
    int FLast = PAM_SUCCESS;

    void Check(int AResult)
    {
        if (AResult == PAM_SUCCESS)
            return;
        FLast = AResult;
        Report(LaunchPamFlag | AResult);
        End(LaunchFailedStatus);
    }

    // Ends the transaction and the helper with AStatus.
    [[noreturn]] void End(int AStatus)
    {
        Finish();
        _exit(AStatus);
    }
};

// The program leads a process group of its own (it calls setsid), and the whole group
// gets the signal, its children too. The leader is reaped only after GProgram is cleared,
// so the number cannot have passed to another process meanwhile.
void PassOn(int ASignal)
{
    GStopSignal = ASignal;
    const pid_t program = pid_t(GProgram);
    // Before its setsid the group does not exist yet; the program alone gets it then.
    if (program > 0 && kill(-program, ASignal) != 0)
        kill(program, ASignal);
}

[[noreturn]] void RunProgram(const TRequest &ARequest, const TAccount &AAccount, pam_handle_t *APam,
                             const std::vector<std::string> &ACandidates, int AErrorFd)
{
    const auto fail = [AErrorFd](int ACode) {
        [[maybe_unused]] const ssize_t n = write(AErrorFd, &ACode, sizeof ACode);
        _exit(LaunchFailedStatus);
    };
    // Its own session: no controlling terminal, no terminal signals meant for the starter.
    setsid();
    sigset_t none;
    sigemptyset(&none);
    for (int sig = 1; sig < NSIG; ++sig)
        signal(sig, SIG_DFL);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (setgid(AAccount.Gid) != 0 || setuid(AAccount.Uid) != 0)
        fail(errno);
    if (getuid() != AAccount.Uid || geteuid() != AAccount.Uid || getgid() != AAccount.Gid ||
        (AAccount.Uid != 0 && setuid(0) == 0))
        fail(EPERM);
    // The core-file limit goes back to the caller's, unless the account's session set one.
    if (rlimit core{};
        getrlimit(RLIMIT_CORE, &core) == 0 && core.rlim_cur == 0 && ARequest.CoreLimit <= core.rlim_max) {
        core.rlim_cur = ARequest.CoreLimit;
        setrlimit(RLIMIT_CORE, &core);
    }

    std::vector<std::string> environment = {
        "HOME=" + AAccount.Home, "USER=" + AAccount.Name, "LOGNAME=" + AAccount.Name,
        "SHELL=" + (AAccount.Shell.empty() ? std::string("/bin/sh") : AAccount.Shell),
        std::string("PATH=") + (AAccount.Uid == 0 ? RootPath : UserPath)};
    for (const std::string &entry : ARequest.Environment)
        if (!HasVariable(environment, entry.c_str()))
            environment.push_back(entry);
    if (char **pamEnvironment = pam_getenvlist(APam))
        for (char **entry = pamEnvironment; *entry != nullptr; ++entry)
            if (!HasVariable(environment, *entry))
                environment.emplace_back(*entry);
    std::vector<char *> envp;
    for (std::string &entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    const std::string &folder = ARequest.Folder.empty() ? AAccount.Home : ARequest.Folder;
    if (chdir(folder.c_str()) != 0 && (ARequest.FolderRequired || chdir("/") != 0))
        fail(errno);

    std::vector<char *> argv;
    for (const std::string &arg : ARequest.Args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    int error = ENOENT;
    bool denied = false;
    for (const std::string &candidate : ACandidates) {
        execve(candidate.c_str(), argv.data(), envp.data());
        error = errno;
        if (error == EACCES)
            denied = true;
        else if (error != ENOENT && error != ENOTDIR)
            break;
    }
    if (denied && (error == ENOENT || error == ENOTDIR))
        error = EACCES;
    fail(error);
    _exit(LaunchFailedStatus);
}

// The session of a process from /proc/<pid>/stat; 0 when it cannot be read.
pid_t SessionOf(pid_t APid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", int(APid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char stat[1024];
    const ssize_t n = read(fd, stat, sizeof stat - 1);
    close(fd);
    if (n <= 0)
        return 0;
    stat[n] = '\0';
    // After the name in parentheses: state, parent, group, session.
    const char *end = strrchr(stat, ')');
    int session = 0;
    return end && sscanf(end + 1, " %*c %*d %*d %d", &session) == 1 ? pid_t(session) : 0;
}

// Ends what the program left running in its session, as the session closes. AProgram has
// ended but is not reaped, so its number still names the session and nobody else's.
void EndLeftovers(pid_t AProgram)
{
    // A process may fork while the others are killed: look again until none is left.
    for (int round = 0; round < 100; ++round) {
        DIR *proc = opendir("/proc");
        if (proc == nullptr)
            return;
        bool found = false;
        while (const dirent *entry = readdir(proc)) {
            char *end = nullptr;
            const long pid = strtol(entry->d_name, &end, 10);
            if (pid <= 0 || *end != '\0' || pid == AProgram || SessionOf(pid_t(pid)) != AProgram)
                continue;
            // Checked again once the pidfd holds the process, so the signal reaches it and
            // no process that took a freed number.
            const int pidFd = pidfd_open(pid_t(pid), 0);
            if (pidFd < 0)
                continue;
            if (SessionOf(pid_t(pid)) == AProgram && pidfd_send_signal(pidFd, SIGKILL, nullptr, 0) == 0)
                found = true;
            close(pidFd);
        }
        closedir(proc);
        if (!found)
            return;
    }
}

// Copies what arrives on the program's output pipes into our own standard output and error
// until the program ends, ends what it left behind in its session and returns its wait
// status.
int CopyOutputUntilEnd(pid_t AChild, int AOutput, int AError)
{
    // A caller that stopped reading must not end the copy, nor this helper.
    signal(SIGPIPE, SIG_IGN);
    pollfd watched[3] = {{AOutput, POLLIN, 0}, {AError, POLLIN, 0}, {-1, POLLIN, 0}};
    watched[2].fd = pidfd_open(AChild, 0);
    for (pollfd &entry : watched)
        if (entry.fd >= 0)
            fcntl(entry.fd, F_SETFL, fcntl(entry.fd, F_GETFL) | O_NONBLOCK);
    bool intact[2] = {true, true}; // each of our own outputs, until a write fails
    // Copies what is there now; at the end of a pipe it is closed and left.
    const auto copy = [&](int AIndex) {
        char buffer[16384];
        for (;;) {
            const ssize_t n = read(watched[AIndex].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n > 0) {
                intact[AIndex] = intact[AIndex] && WriteAll(AIndex + 1, buffer, size_t(n));
                continue;
            }
            if (n == 0 || errno != EAGAIN) {
                close(watched[AIndex].fd);
                watched[AIndex].fd = -1;
            }
            return;
        }
    };
    // Without a pidfd (an old kernel) the copy ends with the pipes, which the program's
    // own children may hold longer.
    while (watched[2].fd >= 0 ? (watched[2].revents & POLLIN) == 0
                              : watched[0].fd >= 0 || watched[1].fd >= 0) {
        if (poll(watched, 3, -1) < 0) {
            if (errno != EINTR)
                break;
            continue;
        }
        for (int index = 0; index < 2; ++index)
            if (watched[index].fd >= 0 && watched[index].revents != 0)
                copy(index);
    }
    // What the program wrote just before its end.
    for (int index = 0; index < 2; ++index)
        if (watched[index].fd >= 0) {
            copy(index);
            if (watched[index].fd >= 0)
                close(watched[index].fd);
        }
    if (watched[2].fd >= 0)
        close(watched[2].fd);
    // The program has ended, but stays unreaped until the rest of its session is gone.
    siginfo_t ended{};
    while (waitid(P_PID, id_t(AChild), &ended, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    EndLeftovers(AChild);
    GProgram = 0;
    int status = 0;
    while (waitpid(AChild, &status, 0) < 0) {
        if (errno != EINTR) {
            status = LaunchFailedStatus << 8;
            break;
        }
    }
    return status;
}

} // namespace

int main()
{
    // A password passes through this process: no core file, no reading by others.
    if (rlimit core{}; getrlimit(RLIMIT_CORE, &core) == 0) {
        core.rlim_cur = 0;
        setrlimit(RLIMIT_CORE, &core);
    }
    prctl(PR_SET_DUMPABLE, 0);

    TRequest request;
    if (!ReadRequest(request))
        Fail(EINVAL);
    // The request socket stays for the report; the program reads nothing of ours.
    const int nullFd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nullFd < 0)
        Fail(errno);
    if (getuid() != 0 || geteuid() != 0)
        Fail(EPERM);

    struct sigaction stop
    {
    };
    stop.sa_handler = PassOn;
    sigemptyset(&stop.sa_mask);
    for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT})
        sigaction(sig, &stop, nullptr);

    TPam pam;
    // An empty password answers no prompt; nor does the wiped one later on.
    const char *password = request.Password.empty() ? nullptr : request.Password.c_str();
    const pam_conv conversation = PasswordConversation(&password);
    pam.Check(pam_start(request.Service.c_str(), request.Login.c_str(), &conversation, &pam.FHandle));
    if (!request.Caller.empty())
        pam_set_item(pam.FHandle, PAM_RUSER, request.Caller.c_str());
    // Like a logon on the console: an account without a password is refused. Without
    // authentication (only root runs this helper) the account check still decides, so an
    // expired or refused account does not start.
    if (request.Authenticate)
        pam.Check(pam_authenticate(pam.FHandle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK));
    pam.Check(pam_acct_mgmt(pam.FHandle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK));
    password = nullptr;
    Wipe(request.Password);

    const void *item = nullptr;
    TAccount account;
    if (pam_get_item(pam.FHandle, PAM_USER, &item) != PAM_SUCCESS || item == nullptr ||
        !LookupAccount(static_cast<const char *>(item), account))
        pam.Check(PAM_USER_UNKNOWN);
    if (initgroups(account.Name.c_str(), account.Gid) != 0) {
        Report(errno);
        pam.End(LaunchFailedStatus);
    }
    // What the account's session does not set itself.
    umask(022);
    pam.Check(pam_setcred(pam.FHandle, PAM_ESTABLISH_CRED | PAM_SILENT));
    pam.FCredentials = true;
    pam.Check(pam_open_session(pam.FHandle, PAM_SILENT));
    pam.FSessionOpen = true;
    // The token has done its work; no module needs it after the session is open.
    pam_set_item(pam.FHandle, PAM_AUTHTOK, nullptr);
    pam_set_item(pam.FHandle, PAM_OLDAUTHTOK, nullptr);

    std::vector<std::string> candidates;
    const std::string &program = request.Args.front();
    if (program.find('/') != std::string::npos) {
        candidates.push_back(program);
    } else {
        const std::string path = account.Uid == 0 ? RootPath : UserPath;
        size_t at = 0;
        for (;;) {
            const size_t end = path.find(':', at);
            candidates.push_back(path.substr(at, end - at) + '/' + program);
            if (end == std::string::npos)
                break;
            at = end + 1;
        }
    }

    int errorPipe[2];
    // The program writes into pipes of ours, never into the caller's own descriptors: a
    // file root's run writes into could be read back or cut short by the account.
    int outputPipes[2][2];
    if (pipe2(errorPipe, O_CLOEXEC) != 0 || pipe2(outputPipes[0], O_CLOEXEC) != 0 ||
        pipe2(outputPipes[1], O_CLOEXEC) != 0) {
        Report(errno);
        pam.End(LaunchFailedStatus);
    }
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT})
        sigaddset(&stopSignals, sig);
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &stopSignals, &previous);
    const pid_t child = fork();
    if (child == 0) {
        close(errorPipe[0]);
        if (dup2(nullFd, 0) < 0 || dup2(outputPipes[0][1], 1) < 0 || dup2(outputPipes[1][1], 2) < 0)
            _exit(LaunchFailedStatus);
        RunProgram(request, account, pam.FHandle, candidates, errorPipe[1]);
    }
    const int forkError = errno;
    close(errorPipe[1]);
    for (const auto &pipe : outputPipes)
        close(pipe[1]);
    if (child < 0) {
        close(errorPipe[0]);
        Report(forkError);
        pam.End(LaunchFailedStatus);
    }
    GProgram = child;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    // A stop asked for before the program existed reaches it now.
    if (GStopSignal != 0)
        PassOn(GStopSignal);

    int childError = 0;
    ssize_t received;
    do {
        received = read(errorPipe[0], &childError, sizeof childError);
    } while (received < 0 && errno == EINTR);
    close(errorPipe[0]);
    if (received == ssize_t(sizeof childError)) {
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        Report(childError);
        pam.End(LaunchFailedStatus);
    }
    Report(0, child);
    close(RequestFd);

    const int status = CopyOutputUntilEnd(child, outputPipes[0][0], outputPipes[1][0]);
    pam.End(WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1);
}
