#pragma once

#include "util/Errors.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <sys/types.h>
#include <vector>

// Starting programs under a user account given by name and password, and waiting for
// them. Everything here runs on the one main thread.

// Raised when a program cannot be started; the message is the system's (or PAM's) text
// (SystemErrorText).
class EProcessError : public EAkError
{
public:
    using EAkError::EAkError;
    EProcessError(QString AMessage, int ACode) : EAkError(std::move(AMessage)), ErrorCode(ACode) {}
    // The errno value or PamErrorFlag code; 0 when not known.
    int ErrorCode = 0;
    // The account or its password was refused (not a failure of the program itself).
    bool IsLogonFailure() const;
};

// Results of WaitForProcess besides 0 (ended with exit code 0) and system error codes.
inline constexpr uint32_t ProcessStillRunning = 258;
// Marks the program's own non-zero exit code in the low bits; a program ended by a signal
// counts as exit code 128 + the signal number.
inline constexpr uint32_t ProcessExitCodeFlag = 0x20000000;

// How a start for another account is let in: with the account's password, or, when
// this program runs as root, without one (the account check and session only).
enum TLogonMode
{
    lmPassword,
    lmNoPassword
};

struct TAccountName
{
    QString Domain; // empty when the account text has no "\"
    QString User;
};

// "domain\user": the part before the first "\" is the domain, the rest the user name;
// without "\" the whole text is the user name ("user@realm" included).
TAccountName SplitAccount(const QString &AAccount);

// A started program: its process id and a pidfd of the process waited for, which is the
// program itself or, for another account, the launch helper that relays its status.
// Owned by the caller until WaitForProcess reports its end; dropping a handle earlier
// leaves the program running, and it is reaped on a later call.
class TProcessHandle
{
public:
    TProcessHandle();
    TProcessHandle(TProcessHandle &&AOther) noexcept;
    TProcessHandle &operator=(TProcessHandle &&AOther) noexcept;
    ~TProcessHandle();

    bool IsValid() const { return FPidFd >= 0; }
    pid_t Pid() const { return FPid; }
    // Readable (poll) once the program has ended, so that many can be waited for at once.
    int WaitFd() const { return FPidFd; }

private:
    friend TProcessHandle StartProcessWithLogon(const QString &, const QString &, const QString &,
                                                const QString &, const QString &, TLogonMode);
    friend uint32_t WaitForProcess(TProcessHandle &, uint32_t, const std::function<void()> &);

    TProcessHandle(pid_t APid, int APidFd);
    void Release();

    pid_t FPid = 0;
    int FPidFd = -1;
};

// False when AAccount ("domain\user", "user" or empty) is empty or names the account
// this program runs under: a start then ignores the password.
bool NeedsPassword(const QString &AAccount);

// Starts ACommandLine (program path first, split by SplitCommandLine; no shell) under the
// account ADomain "\" AUser. An empty account or the account this program runs under
// starts it directly, with this program's environment and without checking APassword.
// Any other account needs root and a password PAM accepts (service "akstarter"): the
// launch helper (LaunchHelperPath) runs the account's whole PAM transaction, and the
// program gets a fresh environment of that account (HOME, USER, LOGNAME, SHELL, PATH,
// PAM's variables and this program's locale variables), umask 022 unless the session
// sets one, and starts in its home folder. A non-empty AWorkingDirectory is used instead
// of either folder. Such a program reads from /dev/null and writes into pipes of the
// helper, which copies what arrives to this program's standard output and error when they
// are not a terminal: it never holds a descriptor of ours. The password never reaches
// the program. With lmNoPassword APassword is ignored and PAM's service
// "akstarter-noauth" checks the account and opens its session without authenticating
// it, as runuser does. Raises EProcessError.
TProcessHandle StartProcessWithLogon(const QString &AUser, const QString &ADomain, const QString &APassword,
                                     const QString &ACommandLine, const QString &AWorkingDirectory,
                                     TLogonMode AMode = lmPassword);

// Waits at most ALimitMs for the program's end; 0 waits until it ends, calling
// AProcessEvents (may be empty) every 100 ms. Returns 0, ProcessStillRunning (only with
// a limit; the handle stays valid), the exit code | ProcessExitCodeFlag, or a system
// error code (EBADF for a handle that is not valid). After any result but
// ProcessStillRunning the handle is no longer valid.
uint32_t WaitForProcess(TProcessHandle &AHandle, uint32_t ALimitMs,
                        const std::function<void()> &AProcessEvents = {});

// Whether a start would find AProgram (the first word of a command line): a name with "/"
// is that file; a bare name is looked for in the folders of PATH, as a shell does (this
// program's PATH for its own account, the default ones a start gives another account).
bool ProgramFindable(const QString &AProgram, bool AOtherAccount);

// Asks the started program to end (SIGTERM through its pidfd; the launch helper passes it
// on to the program it runs). False when it could not be signalled.
bool TerminateProcess(const TProcessHandle &AHandle);

// A file the program keeps beside it (the launch helper, the window module): found at
// "<program folder>/../libexec/akstarter/AName" when installed, else beside the program
// (the build tree); AExecutable asks for a file that may be run. Empty when none exists.
// Root still has to check that only root can change the file found.
QString ProgramPartPath(const QString &AName, bool AExecutable);

// The launch helper for starts under another account: the path given to
// SetLaunchHelperPath, else "<program folder>/../libexec/akstarter/akstarter-launch",
// else "akstarter-launch" beside the program. Empty when none exists.
QString LaunchHelperPath();
// Where tests put the helper; an empty path goes back to the search above.
void SetLaunchHelperPath(const QString &APath);
// The PAM service that checks accounts, "akstarter" unless a test names its own (a file
// in /etc/pam.d); empty goes back to "akstarter".
void SetPamService(const QString &AName);
// The PAM service of starts without a password (no auth module in it).
inline constexpr char NoAuthPamService[] = "akstarter-noauth";
// How long a start waits for the helper's report before it gives up (ETIMEDOUT).
void SetStartReportLimit(uint32_t AMs);

// Turns core files off for this whole process (a password may be in its memory); the
// programs it starts get the previous limit back.
void DisableCoreDumps();

// While one exists, this process cannot be dumped or read by others of its account
// (a password is in memory).
class TSecretHold
{
public:
    TSecretHold();
    ~TSecretHold();
    TSecretHold(const TSecretHold &) = delete;
    TSecretHold &operator=(const TSecretHold &) = delete;
};

// Processes that have ended, found among many at once: each watched pidfd carries an
// index of the caller's. A closed pidfd leaves the set by itself.
class TEpollSet
{
public:
    TEpollSet();
    ~TEpollSet();
    TEpollSet(const TEpollSet &) = delete;
    TEpollSet &operator=(const TEpollSet &) = delete;

    // False when the process cannot be watched here.
    bool Add(int AWaitFd, size_t AIndex) const;
    void Remove(int AWaitFd) const;
    // Waits at most AMs for ends and appends the indexes of the ended processes; a signal
    // merely ends the wait early.
    void Wait(int AMs, std::vector<size_t> &AIndexes) const;

private:
    int FFd;
};

// Checks a password for an account with PAM (authentication and account check, no
// session, nothing started): 0 when PAM accepts it, else PamErrorFlag with PAM's code.
// The password is not kept.
int CheckAccountPassword(const QString &AUser, const QString &APassword);
