#include "run/Starter.h"

#include "backup/BackupProgram.h"
#include "config/ProgramEnv.h"
#include "mail/ErrorReport.h"
#include "platform/Session.h"
#include "run/EndActions.h"
#include "run/TerminatePrograms.h"
#include "util/Clock.h"
#include "util/FileUtils.h"
#include "util/SafeFormat.h"
#include "util/StrUtils.h"
#include "util/Translate.h"

#include <QDir>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <unistd.h>
#include <vector>

namespace {

// How long PollBackup looks at a process, and the longest pass of a parallel wait.
constexpr int PollTimeMs = 100;

// The end actions the start prompt offers, in the order of its buttons.
struct TEndChoice
{
    const char *Caption;
    TDownMode LogOffMode;
    TSuspendMode SuspendMode;
};
constexpr TEndChoice EndChoices[] = {
    {TrNoop("Only backup"), dmNone, smNone},
    {TrNoop("Backup + Standby"), dmNone, smStandby},
    {TrNoop("Backup + Hibernate"), dmNone, smHibernate},
    {TrNoop("Backup + Logoff"), dmLogOff, smNone},
    {TrNoop("Backup + Restart"), dmRestart, smNone},
    {TrNoop("Backup + Shutdown"), dmShutdown, smNone},
};

void AppendOption(QString &ACommand, TBackupOption AOption, const QString &AValue = QString())
{
    ACommand += u' ' + QuoteArgument(FormatBackupOption(AOption, AValue));
}

// The one command of a sequential run: ABase with every enabled task file; empty when
// none is enabled.
QString SequentialCommand(const TTaskProperties &AGroup, const QString &ABase)
{
    QString command = ABase;
    bool any = false;
    for (const TTaskEntry &entry : AGroup.Tasks) {
        if (!entry.Enabled)
            continue;
        command += u' ' + QuoteArgument(entry.FileName);
        any = true;
    }
    return any ? command : QString();
}

// The command of task k (counted over the whole list) in a parallel run.
QString ParallelCommand(const TTaskProperties &AGroup, const QString &ABase, size_t k)
{
    QString command = ABase;
    if (AGroup.StartDelay > 0 && k > 0)
        AppendOption(command, boDelay, QString::number(qint64(k) * AGroup.StartDelay));
    AppendOption(command, boXInst, QString::number(k + 1));
    return command + u' ' + QuoteArgument(AGroup.Tasks[k].FileName);
}

} // namespace

TStarter::TStarter(TRunQuestions &AQuestions)
    : Caption(Tr("Start Arkivo under different user account")), FQuestions(AQuestions)
{
}

TConfigResult TStarter::Setup(const TRunRequest &ARequest)
{
    const TProgramEnv &env = ProgramEnv();
    Request = ARequest;
    AkPath = env.AkPath;
    AkRefused = env.AkRefused;
    IniPath = env.AIniPath;
    LogName = StarterLogName();
    const TConfigResult result = Config.Load(env.IniName, Request.LastTask);
    FConfigError = result.Ok ? QString() : result.Message;
    FConfigNotice = result.Notice;
    return result;
}

void TStarter::ProcessPendingEvents() const
{
    if (ProcessEvents)
        ProcessEvents();
}

void TStarter::Report(const QString &AText, bool AInteractive)
{
    if (AInteractive) {
        ++ShownErrors;
        FQuestions.ShowError(AText);
    } else {
        Log.AddError(AText);
    }
}

// The backup program's own status window has shown its errors already when it waits for
// the user; only an interactive run can rely on someone having seen it.
bool TStarter::IsReported(int ACode, const TTaskProperties &AGroup, bool AInteractive) const
{
    return ACode > 0 && !(AInteractive && ACode == beBackupErrors && AGroup.Status >= pmWait);
}

bool TStarter::CheckForce()
{
    if (AkPath.isEmpty()) {
        QStringList text{
            SafeFormat(Tr("\"%s\" not found on this system!"), QString::fromLatin1(BackupProgramName))};
        FQuestions.ShowError((text + AkRefused).join(QStringLiteral("\r\n")));
        return Request.Force;
    }
    if (!Request.Force)
        return false;
    // With nobody to answer, the question is not cancelled by anyone: the run fails, and
    // says so, rather than end as if nothing had been asked of it.
    const bool unanswered = Request.ActPrompt && !FQuestions.CanAsk();
    if (Request.ActPrompt && !unanswered) {
        bool cancelled = false;
        AskEndAction(cancelled);
        if (cancelled)
            return Request.Force;
    }

    // The terminal it was started from may go away; the run carries on without it.
    std::signal(SIGHUP, SIG_IGN);
    Log.Clear();
    Log.Echo = LogEcho;
    Log.AddHeader(RunLogHeader());
    Log.AddStart(Now());
    if (!FConfigError.isEmpty())
        Log.AddError(FConfigError);
    if (!FConfigNotice.isEmpty())
        Log.AddInfo(FConfigNotice);
    for (const QString &refused : AkRefused)
        Log.AddError(refused);
    FOutcomes.clear();
    if (unanswered) {
        Log.AddError(Tr("Nobody can answer which action is to follow the backups: no backup was started."));
        for (const QString &name : SplitConfigList(Request.ConfigList))
            FOutcomes.push_back({name, Now(), 0, 1, false});
    } else {
        RunGroups();
    }
    WriteMetrics();

    Log.AddEnd(Now());
    if (!unanswered)
        Log.AddAnnouncement(Request.LogOffMode, Request.SuspendMode);
    FLogWritten = 0;
    if (Request.WriteLog)
        WriteLogFile();
    if (Config.MailData.Enabled && Log.ErrCount > 0) {
        const TReportResult report = SendErrorReport(Config.MailData, Log.LogList, Log.ErrCount);
        if (report.Sent)
            Log.AddInfo(report.Text);
        else
            Log.AddError(report.Text);
        AppendToLogFile();
    }
    if (!unanswered) {
        const TEndActionResult end = PerformEndAction(Request.LogOffMode, Request.SuspendMode);
        if (!end.Ok) {
            const QStringList lines = end.Error.split(QStringLiteral("\r\n"));
            Log.AddError(lines.first());
            for (const QString &line : lines.mid(1))
                Log.AddDetail(line);
        } else if (!end.Session.isEmpty()) {
            Log.AddInfo(SafeFormat(Tr("Logging off %s."), end.Session));
        }
        AppendToLogFile();
    }
    NotifyRunEnd(SplitConfigList(Request.ConfigList), Log.ErrCount, FLogWritten > 0 ? LogName : QString());
    return Request.Force;
}

void TStarter::NotifyRunEnd(const QStringList &AGroups, int AErrors, const QString &ALogFile) const
{
    // systemd sets it for every service it runs.
    if (qEnvironmentVariableIsSet("INVOCATION_ID"))
        return;
    QString body =
        AErrors == 0
            ? Tr("finished")
            : SafeFormat(TrN("finished with %d error", "finished with %d errors", ulong(AErrors)), AErrors);
    if (!ALogFile.isEmpty())
        body += u'\n' + SafeFormat(Tr("Log file: %s"), ALogFile);
    NotifyDesktop(AGroups.join(QStringLiteral(", ")), body);
}

void TStarter::RunGroups()
{
    if (Request.TermProgs)
        TerminatePrograms(Log);
    if (Request.FLockScreen) {
        const TSessionResult lock = LockWorkStation();
        if (lock.Ok)
            Log.AddInfo(SafeFormat(Tr("Locked the screen of %s."), lock.Session));
        else
            Log.AddError(SafeFormat(Tr("The screen could not be locked: %s"), lock.Error));
    }

    QString names = Request.ConfigList;
    do {
        const QString name = ReadNextItem(names, u',');
        const QDateTime start = Now();
        const int errors = Log.ErrCount;
        const qsizetype lines = Log.LogList.size();
        const int group = Config.FindGroup(name);
        if (group < 0) {
            Log.AddError(Tr("Unknown group: ") + name);
            AddOutcome(name, start, errors, lines);
            continue;
        }
        const TTaskProperties &properties = *Config.Groups[size_t(group)];
        Log.AddGroup(properties.Desc, properties.User);
        const bool ran = RunGroup(group, false);
        if (!ran)
            Log.AddNote(Tr("Canceled by user"));
        AddOutcome(properties.Desc, start, errors, lines);
        if (!ran)
            break;
    } while (!names.isEmpty());
}

// A group succeeded when it added no error line (a cancelled password included).
void TStarter::AddOutcome(const QString &AGroup, const QDateTime &AStart, int AErrors, qsizetype ALines)
{
    const QDateTime end = Now();
    const QStringList added = Log.LogList.mid(ALines);
    const bool failed = std::any_of(added.begin(), added.end(),
                                    [](const QString &ALine) { return ALine.startsWith(RunLogErrorPrefix); });
    FOutcomes.push_back({AGroup, end, AStart.msecsTo(end) / 1000.0, Log.ErrCount - AErrors, !failed});
}

// The command line's file, else the settings' one; a relative name lies in the settings
// folder, since a timer runs in "/".
void TStarter::WriteMetrics()
{
    const QString name = Request.MetricsFile.isEmpty() ? Config.MetricsFile : Request.MetricsFile;
    if (name.isEmpty())
        return;
    const QString file = QDir::isRelativePath(name) ? ProgramEnv().IniDir + name : name;
    if (const QString error = WriteMetricsFile(file, FOutcomes); !error.isEmpty())
        Log.AddError(error);
}

int TStarter::DryRun(const TLogEcho &AOutput)
{
    TRunLog plan;
    plan.Echo = AOutput;
    plan.AddInfo(Tr("Dry run: nothing is started, written, mailed or done."));
    if (AkPath.isEmpty())
        plan.AddError(
            SafeFormat(Tr("\"%s\" not found on this system!"), QString::fromLatin1(BackupProgramName)));
    for (const QString &refused : AkRefused)
        plan.AddError(refused);
    if (!FConfigError.isEmpty())
        plan.AddError(FConfigError);
    if (Request.TermProgs)
        plan.AddInfo(Tr("First the other programs with a window are asked to end."));
    if (Request.FLockScreen)
        plan.AddInfo(Tr("The screen is locked during the run."));
    for (const QString &name : SplitConfigList(Request.ConfigList)) {
        const int index = Config.FindGroup(name);
        if (index < 0) {
            plan.AddError(Tr("Unknown group: ") + name);
            continue;
        }
        const TTaskProperties &group = *Config.Groups[size_t(index)];
        plan.AddGroup(group.Desc, group.User);
        if (group.TaskCount() == 0) {
            plan.AddError(Tr("No backup tasks specified!"));
            continue;
        }
        const QString base = BuildBackupCommand(index);
        if (!group.ParProc) {
            if (const QString command = SequentialCommand(group, base); !command.isEmpty())
                plan.AddDetail(command);
            continue;
        }
        for (size_t k = 0; k < group.Tasks.size(); ++k)
            if (group.Tasks[k].Enabled)
                plan.AddDetail(ParallelCommand(group, base, k));
    }
    plan.AddInfo(Request.WriteLog ? SafeFormat(Tr("Log file: %s"), LogName) : Tr("Log file: none"));
    plan.AddInfo(
        Config.MailData.Enabled
            ? SafeFormat(Tr("Error report: mailed to %s when the run has errors"), Config.MailData.Recipients)
            : Tr("Error report: none"));
    const QString end = Request.ActPrompt ? Tr("asked for before the run")
                                          : EndActionAnnouncement(Request.LogOffMode, Request.SuspendMode);
    plan.AddInfo(Tr("End action: ") + (end.isEmpty() ? Tr("none") : end));
    return plan.ErrCount > 0 ? 1 : 0;
}

void TStarter::AskEndAction(bool &ACancelled)
{
    QStringList answers;
    for (const TEndChoice &choice : EndChoices)
        answers << Tr(choice.Caption);
    const QString question = Tr("Start configured backups as different user:") + QStringLiteral("\r\n") +
                             QString(Request.ConfigList).replace(u',', QStringLiteral(", "));
    const auto answer = FQuestions.AskChoice(Tr("Arkivo"), question, answers,
                                             Tr("Terminate all running programs before starting backups"));
    ACancelled = !answer || answer->Answer < 0 || answer->Answer >= int(std::size(EndChoices));
    if (ACancelled)
        return;
    Request.TermProgs = answer->Option;
    Request.LogOffMode = EndChoices[answer->Answer].LogOffMode;
    Request.SuspendMode = EndChoices[answer->Answer].SuspendMode;
}

// The user asked for the log, so a failure to write it must not pass in silence: the
// reason goes into the run log (and so into the error report and to standard error).
void TStarter::WriteLogFile()
{
    const TLogWriteResult result = WriteStarterLog(LogName, Log.LogList, LogRetryDelay);
    if (result.Ok)
        FLogWritten = Log.LogList.size();
    else
        Log.AddError(result.Message);
}

// What the run adds after its log was written (the mail's outcome, the end action's)
// follows in a block of its own.
void TStarter::AppendToLogFile()
{
    if (FLogWritten == 0 || Log.LogList.size() <= FLogWritten)
        return;
    const TLogWriteResult result = WriteStarterLog(LogName, Log.LogList.mid(FLogWritten), LogRetryDelay);
    FLogWritten = Log.LogList.size();
    if (!result.Ok)
        Log.AddError(result.Message);
}

QString StartRefusal(const TTaskProperties &AGroup)
{
    if (geteuid() == 0 || !NeedsPassword(AGroup.User))
        return QString();
    if (AGroup.NoPassword)
        return SafeFormat(Tr("Only root can start group \"%s\" without a password"), AGroup.Desc);
    return SafeFormat(Tr("Only root can start group \"%s\" under user account \"%s\": start AkStarter as "
                         "administrator"),
                      AGroup.Desc, AGroup.User);
}

void TStarter::StopRun()
{
    FStopRequested = true;
    for (const TProcessHandle *handle : FRunningHandles)
        TerminateProcess(*handle);
}

bool TStarter::RunGroup(int AGroup, bool AInteractive)
{
    if (AInteractive)
        ShownErrors = 0;
    FStopRequested = false;
    if (AGroup < 0 || AGroup >= Config.GroupCount())
        return true;
    TTaskProperties &group = *Config.Groups[size_t(AGroup)];
    if (group.TaskCount() == 0) {
        Report(Tr("No backup tasks specified!"), AInteractive);
        return true;
    }
    // No core file and no reading by others while a password is in memory.
    const TSecretHold hold;
    QString password;
    const bool stored = !group.PwdPrompt && !group.Pwd.isEmpty();
    if (!NeedsPassword(group.User)) {
        // The start ignores it: never ask for what grants nothing.
    } else if (const QString refusal = StartRefusal(group); !refusal.isEmpty()) {
        // Asking for a password that cannot be used would only waste it.
        Report(refusal, AInteractive);
        return true;
    } else if (group.NoPassword) {
        // Root starts the account as runuser does.
    } else if (stored && !(password = group.Pwd.Plain()).isEmpty()) {
        // The stored password.
    } else {
        // A stored password that cannot be read is no password: a logon with whatever it
        // decrypts to would count a failed logon against the account.
        const QString unreadable =
            stored ? SafeFormat(Tr("The stored password of group \"%s\" cannot be read."), group.Desc)
                   : QString();
        if (!FQuestions.CanAsk()) {
            const QString reason =
                stored ? unreadable
                       : SafeFormat(Tr("Nobody can answer the question for the password of user \"%s\"."),
                                    group.User);
            Report(SafeFormat(Tr("Error on starting Arkivo: %s"), reason), AInteractive);
            return true;
        }
        if (stored && !AInteractive)
            Log.AddInfo(unreadable);
        const std::optional<QString> answer = FQuestions.AskPassword(
            Caption,
            SafeFormat(Tr("Enter the password for user \"%s\"\r\nto start the backups of group \"%s\""),
                       group.User, group.Desc));
        if (!answer)
            return false;
        password = *answer;
    }
    const QString base = BuildBackupCommand(AGroup);
    if (group.ParProc)
        RunParallel(group, password, base, AInteractive);
    else
        RunSequential(group, password, base, AInteractive);
    password.fill(u'\0');
    if (FStopRequested)
        Log.AddInfo(Tr("Stopped by user"));
    return true;
}

QString TStarter::BuildBackupCommand(int AGroup) const
{
    const TTaskProperties &group = *Config.Groups[size_t(AGroup)];
    QString command = QuoteArgument(AkPath);
    AppendOption(command, boStartApp, StartAppValue);
    AppendOption(command, boPrompt, PromptModeWord(PromptModeForStatus(group.Status)));
    if (!IniPath.isEmpty())
        AppendOption(command, boIni, IniPath);
    if (!group.AltLogDir.isEmpty())
        AppendOption(command, boLogDir, group.AltLogDir);
    if (group.NoSplash)
        AppendOption(command, boHide);
    if (!group.PlaySound)
        AppendOption(command, boNoSound);
    if (group.RunAs)
        AppendOption(command, boElevate);
    if (group.Status == pmDelay || group.Status == pmError)
        AppendOption(command, boWait, QString::number(group.Delay));
    AppendOption(command, boForce);
    AppendOption(command, boNoAction);
    return command;
}

// A group whose entries are all disabled starts nothing, as in parallel mode: the backup
// program without task files has nothing to do.
void TStarter::RunSequential(TTaskProperties &AGroup, const QString &APassword, const QString &ABase,
                             bool AInteractive)
{
    const QString command = SequentialCommand(AGroup, ABase);
    for (const TTaskEntry &entry : AGroup.Tasks)
        if (entry.Enabled)
            Log.AddTask(entry.FileName);
    if (command.isEmpty())
        return;
    const TBackupResult result = RunBackup(AGroup.User, APassword, command, LogonModeOf(AGroup));
    // What a stopped program reports is its being stopped, which the run says once.
    if (result.Code != 0 && !FStopRequested && IsReported(result.Code, AGroup, AInteractive))
        Report(result.Message, AInteractive);
}

// Waiting up to 100 ms on each running process in turn, a pass over 300 processes could
// take half a minute before an ended one is seen. Instead a pass waits at
// most 100 ms for any of them to end (one epoll set, so a pass costs nothing per process
// that is still running) and then collects every one that has ended, in list order, so
// the reports keep their order and their texts.
void TStarter::RunParallel(TTaskProperties &AGroup, const QString &APassword, const QString &ABase,
                           bool AInteractive)
{
    const size_t count = AGroup.Tasks.size();
    std::vector<TProcessHandle> handles(count);
    const TEpollSet ended;
    size_t watchedRunning = 0;
    bool logonFailed = false;
    // What the set cannot take is looked at in every pass, with the 100 ms wait.
    std::vector<size_t> unwatched;
    for (size_t k = 0; k < count; ++k) {
        TTaskEntry &entry = AGroup.Tasks[k];
        if (!entry.Enabled)
            continue;
        Log.AddTask(entry.FileName);
        const QString command = ParallelCommand(AGroup, ABase, k);
        if (logonFailed || FStopRequested)
            continue;
        TStartResult start = StartBackup(AGroup.User, APassword, command, LogonModeOf(AGroup));
        if (start.Ok) {
            handles[k] = std::move(start.Handle);
            FRunningHandles.push_back(&handles[k]);
            entry.ProcessHandle = handles[k].WaitFd();
            if (ended.Add(entry.ProcessHandle, k))
                ++watchedRunning;
            else
                unwatched.push_back(k);
        } else {
            Report(start.Message, AInteractive);
            // Each further try would count as another failed logon and may lock the account.
            if (start.LogonFailed) {
                logonFailed = true;
                if (std::any_of(AGroup.Tasks.begin() + qsizetype(k) + 1, AGroup.Tasks.end(),
                                [](const TTaskEntry &AEntry) { return AEntry.Enabled; }))
                    Report(Tr("The remaining tasks of this group are not started after the failed logon."),
                           AInteractive);
            }
        }
        ProcessPendingEvents();
    }

    std::vector<size_t> ready;
    while (watchedRunning > 0 || !unwatched.empty()) {
        ready = unwatched;
        if (watchedRunning > 0)
            ended.Wait(PollTimeMs, ready);
        std::sort(ready.begin(), ready.end());
        for (const size_t k : ready) {
            if (!handles[k].IsValid())
                continue;
            TTaskEntry &entry = AGroup.Tasks[k];
            const TBackupResult result = PollBackup(handles[k]);
            if (result.Code == brRunning)
                continue;
            // A wait that failed outright keeps the pidfd open for a later reaping.
            ended.Remove(entry.ProcessHandle);
            entry.ProcessHandle = -1;
            if (const auto at = std::find(unwatched.begin(), unwatched.end(), k); at != unwatched.end())
                unwatched.erase(at);
            else
                --watchedRunning;
            if (!FStopRequested && IsReported(result.Code, AGroup, AInteractive))
                Report(result.Message + QStringLiteral(" - ") + Tr("Backup task") + QStringLiteral(": ") +
                           entry.FileName,
                       AInteractive);
        }
        ProcessPendingEvents();
    }
    FRunningHandles.clear();
}

TStarter::TStartResult TStarter::StartBackup(const QString &AAccount, const QString &APassword,
                                             const QString &ACommand, TLogonMode AMode)
{
    const TAccountName account = SplitAccount(AAccount);
    TStartResult result;
    try {
        result.Handle =
            StartProcessWithLogon(account.User, account.Domain, APassword, ACommand, QString(), AMode);
        result.Ok = true;
    } catch (const EProcessError &error) {
        result.Message = SafeFormat(Tr("Error on starting Arkivo: %s"), error.Message());
        result.LogonFailed = error.IsLogonFailure();
    }
    return result;
}

namespace {

TStarter::TBackupResult BackupResultOf(uint32_t AResult)
{
    if (AResult == ProcessStillRunning)
        return {TStarter::brRunning, QString()};
    if (AResult == 0)
        return {0, QString()};
    if (AResult & ProcessExitCodeFlag) {
        const int code = int(AResult & 0xFF);
        if (code == 0)
            return {0, QString()};
        return {code, SafeFormat(Tr("Error reported by Arkivo: %s"), BackupExitCodeText(code))};
    }
    return {TStarter::brNoExitCode,
            SafeFormat(Tr("Error on executing Arkivo: %s"), SystemErrorText(int(AResult)))};
}

} // namespace

TStarter::TBackupResult TStarter::PollBackup(TProcessHandle &AHandle)
{
    return BackupResultOf(WaitForProcess(AHandle, PollTimeMs));
}

TStarter::TBackupResult TStarter::RunBackup(const QString &AAccount, const QString &APassword,
                                            const QString &ACommand, TLogonMode AMode)
{
    TStartResult start = StartBackup(AAccount, APassword, ACommand, AMode);
    if (!start.Ok)
        return {brStartFailed, start.Message};
    FRunningHandles = {&start.Handle};
    const uint32_t result = WaitForProcess(start.Handle, 0, ProcessEvents);
    FRunningHandles.clear();
    return BackupResultOf(result);
}
