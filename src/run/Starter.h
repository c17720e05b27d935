#pragma once

#include "config/StarterConfig.h"
#include "platform/Process.h"
#include "run/CommandLine.h"
#include "run/Metrics.h"
#include "run/RunLog.h"
#include "run/RunQuestions.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// The run engine: runs backup groups through the backup program under the groups'
// accounts, either unattended as the command line asks (CheckForce) or one group from
// the main window (RunGroup). It holds the configuration, the command line's request and
// the run state; the main window owns it, an unattended run without a display uses it
// alone. Questions and error messages go through the TRunQuestions it is given.
// Why this program cannot start AGroup under its account, said before anything is
// asked: another account needs root, with a password or without. Empty when it can.
QString StartRefusal(const TTaskProperties &AGroup);
// How a start for AGroup's account is let in.
inline TLogonMode LogonModeOf(const TTaskProperties &AGroup)
{
    return AGroup.NoPassword ? lmNoPassword : lmPassword;
}

class TStarter
{
public:
    explicit TStarter(TRunQuestions &AQuestions);

    // Takes the request, the backup program, the "ini" folder and the log file's name
    // from the program's environment, and loads the configuration. A configuration that
    // cannot be read leaves no group and its reason is logged by an unattended run.
    TConfigResult Setup(const TRunRequest &ARequest);

    // The unattended run of the groups the command line names, when it says "force";
    // returns Request.Force, which tells the program to end instead of showing its window.
    bool CheckForce();
    // What the unattended run of the named groups would do: for each group its account and
    // the exact command lines it would start, then the log file, the mail and the end
    // action, each line handed to AOutput. Starts, writes, mails and does nothing.
    // Returns the exit status: 1 when a group is unknown or has no tasks (or the backup
    // program or the settings are missing), else 0.
    int DryRun(const TLogEcho &AOutput);
    // Tells the desktop user that a run of AGroups ended, with AErrors errors and its log
    // in ALogFile (none when empty), as a notification on the session bus. Nothing when
    // the run is a service of a service manager (a timer's run: the journal has it), and
    // nothing when there is no session bus or no notification server.
    void NotifyRunEnd(const QStringList &AGroups, int AErrors, const QString &ALogFile) const;
    // Runs one group; false only when the password question was cancelled.
    bool RunGroup(int AGroup, bool AInteractive);
    // Ends the backup programs of the running group as "term" ends programs (SIGTERM) and
    // starts no more of them; the run log then says "Stopped by user". Called from the
    // events processed while the group runs.
    void StopRun();
    bool StopRequested() const { return FStopRequested; }
    // The backup program and its options for a group, without task files.
    QString BuildBackupCommand(int AGroup) const;

    // What PollBackup and RunBackup return in Code besides the backup program's own
    // exit code (its low eight bits).
    static constexpr int brRunning = -1;
    static constexpr int brStartFailed = 7;
    static constexpr int brNoExitCode = 8;

    struct TStartResult
    {
        bool Ok = false;
        TProcessHandle Handle;
        QString Message;
        bool LogonFailed = false; // the account or its password was refused
    };
    struct TBackupResult
    {
        int Code = 0;
        QString Message;
    };
    // Starts the backup program under an account ("domain\user", "user" or empty).
    TStartResult StartBackup(const QString &AAccount, const QString &APassword, const QString &ACommand,
                             TLogonMode AMode = lmPassword);
    // Looks at a started backup program for at most 100 ms.
    TBackupResult PollBackup(TProcessHandle &AHandle);
    // Starts the backup program and waits for its end, processing events meanwhile.
    TBackupResult RunBackup(const QString &AAccount, const QString &APassword, const QString &ACommand,
                            TLogonMode AMode = lmPassword);

    TStarterConfig Config;
    TRunRequest Request;
    QString AkPath;        // the backup program; empty when it was not found
    QStringList AkRefused; // candidates for it that were not trusted, with the reasons
    QString IniPath;       // folder of an INI file chosen with "ini", passed on; else empty
    QString LogName;       // the starter's log file
    QString Caption;       // title of the password question: the main window's caption
    TRunLog Log;           // LogList and ErrCount of the current unattended run
    int ShownErrors = 0;   // errors shown to the user by the last run from the window
    // Called while waiting for backup programs and after each start: the GUI processes
    // its pending events there; empty without one.
    std::function<void()> ProcessEvents;
    int LogRetryDelay = LogRetryDelayMs;
    // Sees each line of an unattended run's log as it is added: standard error, so that
    // a run without a window is seen on its terminal or in the journal.
    TLogEcho LogEcho = EchoToStandardError;

private:
    void Report(const QString &AText, bool AInteractive);
    void ProcessPendingEvents() const;
    bool IsReported(int ACode, const TTaskProperties &AGroup, bool AInteractive) const;
    void RunSequential(TTaskProperties &AGroup, const QString &APassword, const QString &ABase,
                       bool AInteractive);
    void RunParallel(TTaskProperties &AGroup, const QString &APassword, const QString &ABase,
                     bool AInteractive);
    void AskEndAction(bool &ACancelled);
    void RunGroups();
    void AddOutcome(const QString &AGroup, const QDateTime &AStart, int AErrors, qsizetype ALines);
    void WriteMetrics();
    void WriteLogFile();
    void AppendToLogFile();

    TRunQuestions &FQuestions;
    bool FStopRequested = false;
    std::vector<const TProcessHandle *> FRunningHandles; // what StopRun ends
    QString FConfigError;
    QString FConfigNotice;
    std::vector<TGroupOutcome> FOutcomes; // of the groups of the current unattended run
    qsizetype FLogWritten = 0;            // lines of the run log in the log file; 0 when it was not written
};
