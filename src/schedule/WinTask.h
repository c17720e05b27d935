#pragma once

#include "schedule/TaskXml.h"
#include "util/Errors.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class TTaskService;
struct TTaskRuntime;

// The scheduled tasks as plain objects: a scheduler with its current folder, the folder's
// registered tasks, and a task's definition with its triggers, actions and settings, in
// fixed units (seconds, minutes, hours, bit masks, local date-times). The tasks are
// systemd timers (TTaskService); the definition is the task's XML document, which every
// wrapper below reads and writes on each access. Everything runs on the main thread.

enum TWinTaskTriggerType
{
    ttEvent = 0,
    ttTime = 1,
    ttDaily = 2,
    ttWeekly = 3,
    ttMonthly = 4,
    ttMonthlyDow = 5,
    ttIdle = 6,
    ttRegistration = 7,
    ttBoot = 8,
    ttLogon = 9,
    ttSessionStateChange = 11,
    ttCustom = 12
};

enum TWinTaskActionType
{
    taExec = 0,
    taCom = 5,
    taMail = 6,
    taMessage = 7
};

enum TLogonType
{
    ltNone = 0,
    ltPassword = 1,
    ltS4U = 2,
    ltToken = 3, // the interactive token: "as logged-on user"
    ltGroup = 4,
    ltService = 5,
    ltTokenPassword = 6
};

enum TWinTaskCompatibility
{
    tcAT = 0,
    tcXP = 1,
    tcVista = 2,
    tcWin7 = 3,
    tcWin10 = 4
};

enum TMultipleInstances
{
    miParallel = 0,
    miQueue = 1,
    miIgnoreNew = 2,
    miStopExisting = 3
};

// In the order of StatusAsString.
enum TWinTaskStatus
{
    tsUnknown,
    tsReady,
    tsQueued,
    tsRunning,
    tsDisabled,
    // Beyond the task format: a timer or service the manager marks failed or cannot load,
    // and a definition that cannot be read.
    tsFailed,
    tsDamaged
};

// A task's priority with the codes of the task format (0 highest, 10 lowest).
enum TThreadPriority
{
    tpTimeCritical = 0,
    tpHighest = 1,
    tpHigher = 3,
    tpNormal = 5,
    tpLower = 7,
    tpLowest = 9,
    tpIdle = 10
};

// Code read → value, as the task format's readers map them.
TWinTaskTriggerType TriggerTypeFromCode(int ACode);
TWinTaskActionType ActionTypeFromCode(int ACode);
TLogonType LogonTypeFromCode(int ACode);
TWinTaskCompatibility CompatibilityFromCode(int ACode);
TMultipleInstances MultipleInstancesFromCode(int ACode);
TWinTaskStatus StatusFromCode(int ACode);
TThreadPriority PriorityFromCode(int ACode);
// The kind of a trigger element and of an action element of a definition.
TWinTaskTriggerType TriggerTypeOf(const TXmlElement &ATrigger);
TWinTaskActionType ActionTypeOf(const TXmlElement &AAction);

// Raised by the accessors and by the scheduler's Init: a status code (an errno value, a
// logon failure code, or PamErrorFlag with PAM's code) and the system's text.
class ETaskSchedulerError : public EAkError
{
public:
    ETaskSchedulerError(QString AMessage, uint32_t ACode) : EAkError(std::move(AMessage)), Code(ACode) {}
    uint32_t Code;
};

// Status codes beside errno values. A wrong password or an unknown account at
// registration carries one of the logon failure codes (the range 1326..1332 that callers
// treat as "ask for the account again").
inline constexpr uint32_t TaskLogonFailure = 1326;       // bad user name or password
inline constexpr uint32_t TaskAccountRestriction = 1327; // the account may not log on now
inline constexpr uint32_t TaskPasswordExpired = 1330;
inline constexpr uint32_t TaskAccountDisabled = 1331; // expired or locked account
inline constexpr uint32_t TaskUnknownAccount = 1332;
// CreateWinTaskScheduler without a reachable manager: the status is negative, its low
// bits the errno value (ECONNREFUSED, ENOENT ...).
inline constexpr uint32_t TaskServiceNotAvailable = 0x80041315;

class TWinTask;

class TWinTaskIdleSettings
{
public:
    explicit TWinTaskIdleSettings(TXmlElement *ARoot) : pIdleSettings(ARoot) {}

    uint32_t IdleDuration() const; // seconds
    void SetIdleDuration(uint32_t ASeconds);
    uint32_t WaitTimeout() const; // seconds
    void SetWaitTimeout(uint32_t ASeconds);
    bool RestartOnIdle() const;
    void SetRestartOnIdle(bool AValue);
    bool StopOnIdleEnd() const;
    void SetStopOnIdleEnd(bool AValue);

private:
    TXmlElement *pIdleSettings; // the definition's root; the values live below Settings/IdleSettings
};

class TWinTaskSettings
{
public:
    explicit TWinTaskSettings(TXmlElement *ARoot) : pSettings(ARoot), FIdleSettings(ARoot) {}

    bool AllowDemandStart() const;
    void SetAllowDemandStart(bool AValue);
    bool AllowHardTerminate() const;
    void SetAllowHardTerminate(bool AValue);
    bool Hidden() const;
    void SetHidden(bool AValue);
    bool WakeToRun() const;
    void SetWakeToRun(bool AValue);
    // Start as soon as possible after a missed start.
    bool RunIfMissed() const;
    void SetRunIfMissed(bool AValue);
    bool RunOnlyIfIdle() const;
    void SetRunOnlyIfIdle(bool AValue);
    bool RunOnlyIfNetwork() const;
    void SetRunOnlyIfNetwork(bool AValue);
    // Do not start on batteries.
    bool DisallowOnBatteries() const;
    void SetDisallowOnBatteries(bool AValue);
    // Stop when going on batteries.
    bool StopOnBatteries() const;
    void SetStopOnBatteries(bool AValue);
    // The task as a whole may run (the registered task's Enabled writes it too).
    bool Enabled() const;
    void SetEnabled(bool AValue);
    TWinTaskCompatibility Compatibility() const;
    void SetCompatibility(TWinTaskCompatibility AValue);
    TMultipleInstances MultipleInstances() const;
    void SetMultipleInstances(TMultipleInstances AValue);
    TThreadPriority Priority() const;
    void SetPriority(TThreadPriority AValue);
    // Hours; 0 is no limit. Written as hours × 3600 seconds (a day or more as whole days).
    int ExecutionTimeLimit() const;
    void SetExecutionTimeLimit(int AHours);
    // Hours: negative is "not set" (empty text, read back as -1), 0 is "PT0S".
    int DeleteExpiredTaskAfter() const;
    void SetDeleteExpiredTaskAfter(int AHours);
    int RestartCount() const;
    void SetRestartCount(int ACount);
    int RestartInterval() const; // minutes
    void SetRestartInterval(int AMinutes);
    TWinTaskIdleSettings &IdleSettings() { return FIdleSettings; }

private:
    TXmlElement *pSettings; // the definition's root; the values live below Settings
    TWinTaskIdleSettings FIdleSettings;
};

class TWinTaskTrigger
{
public:
    // Caches the type and takes UseTimeZone from the start boundary's text.
    explicit TWinTaskTrigger(TXmlElement *ATrigger);

    TXmlElement *TaskTrigger() const { return pTrigger; }
    TWinTaskTriggerType TriggerType() const { return FTriggerType; }
    QString TriggerTypeAsString() const;
    // One line of words, e.g. "At 07:05 every day".
    QString TriggerString() const;
    // The kind of trigger and when, without repetition and end.
    QString KindString() const;

    bool Enabled() const;
    void SetEnabled(bool AValue);
    QString Id() const;
    void SetId(const QString &AValue);
    // Local date-times; null when absent. Written with the zone suffix when UseTimeZone.
    QDateTime StartTime() const;
    void SetStartTime(const QDateTime &AValue);
    QDateTime EndTime() const;
    void SetEndTime(const QDateTime &AValue);
    // Repetition pattern, seconds.
    uint32_t Interval() const;
    void SetInterval(uint32_t ASeconds);
    uint32_t Duration() const;
    void SetDuration(uint32_t ASeconds);
    bool StopAtDurationEnd() const;
    void SetStopAtDurationEnd(bool AValue);
    uint32_t ExecutionTimeLimit() const; // seconds
    void SetExecutionTimeLimit(uint32_t ASeconds);
    // Seconds; events, boot and logon only (0 elsewhere, writes ignored).
    uint32_t Delay() const;
    void SetDelay(uint32_t ASeconds);
    // Seconds; one time, daily, weekly and both monthly kinds only.
    uint32_t RandomDelay() const;
    void SetRandomDelay(uint32_t ASeconds);
    // Daily only; values above 0.
    uint16_t DaysInterval() const;
    void SetDaysInterval(uint16_t ADays);
    // Weekly only; values above 0.
    uint16_t WeeksInterval() const;
    void SetWeeksInterval(uint16_t AWeeks);
    // Bit 0 Sunday … bit 6 Saturday; weekly and monthly by weekday; only 1..127.
    uint16_t DaysOfWeek() const;
    void SetDaysOfWeek(uint16_t AMask);
    // Bit 0 day 1 … bit 30 day 31, bit 31 the last day; monthly; any non-zero mask.
    uint32_t DaysOfMonth() const;
    void SetDaysOfMonth(uint32_t AMask);
    // Bit 0 January … bit 11 December; both monthly kinds; only 1..4095.
    uint16_t MonthsOfYear() const;
    void SetMonthsOfYear(uint16_t AMask);
    // Bit 0 first … bit 3 fourth week, bit 4 the last week; monthly by weekday; only 1..31.
    uint16_t WeeksOfMonth() const;
    void SetWeeksOfMonth(uint16_t AMask);
    bool RunOnLastDayOfMonth() const;
    void SetRunOnLastDayOfMonth(bool AValue);
    bool RunOnLastWeekOfMonth() const;
    void SetRunOnLastWeekOfMonth(bool AValue);
    // Logon only: whose logon starts the task (empty: anybody's).
    QString LogonUserId() const;
    void SetLogonUserId(const QString &AValue);
    // Event only: the event query, kept as written.
    QString Subscription() const;
    void SetSubscription(const QString &AValue);

    bool UseTimeZone() const { return FTimeZone; }
    void SetUseTimeZone(bool AValue) { FTimeZone = AValue; }

private:
    bool Is(std::initializer_list<TWinTaskTriggerType> ATypes) const;
    // The element that holds the schedule of a calendar trigger (ScheduleByDay ...).
    TXmlElement *Schedule() const;
    TXmlElement &EnsureSchedule();

    TXmlElement *pTrigger;
    TWinTaskTriggerType FTriggerType;
    bool FTimeZone = false;
};

class TWinTaskTriggers
{
public:
    explicit TWinTaskTriggers(TWinTask *ATask) : FTask(ATask) {}

    // A new trigger of that type in the definition, appended.
    TWinTaskTrigger &New(TWinTaskTriggerType AType);
    // A wrapper for a trigger element that is already in the definition.
    TWinTaskTrigger &Add(TXmlElement *ATrigger);
    TWinTaskTrigger &Items(int AIndex) const { return *FItems.at(size_t(AIndex)); }
    int Count() const { return int(FItems.size()); }
    // Clears the definition's triggers and the wrappers.
    void ClearAll();
    // Removes the trigger at AIndex from the definition and its wrapper.
    void Remove(int AIndex);
    // The wrappers only; the definition keeps its triggers.
    void ClearWrappers() { FItems.clear(); }

private:
    TWinTask *FTask;
    std::vector<std::unique_ptr<TWinTaskTrigger>> FItems;
};

class TWinTaskAction
{
public:
    explicit TWinTaskAction(TXmlElement *AAction);

    TXmlElement *TaskAction() const { return pAction; }
    TWinTaskActionType ActionType() const { return FActionType; }
    QString ActionTypeAsString() const;
    QString Id() const;
    void SetId(const QString &AValue);
    // Program actions: the program (one pair of enclosing double quotes removed when
    // read), its arguments in the program's command-line quoting, its working folder.
    QString Path() const;
    void SetPath(const QString &AValue);
    QString Arguments() const;
    void SetArguments(const QString &AValue);
    QString WorkingDirectory() const;
    void SetWorkingDirectory(const QString &AValue);

private:
    TXmlElement *pAction;
    TWinTaskActionType FActionType;
};

class TWinTaskActions
{
public:
    explicit TWinTaskActions(TWinTask *ATask) : FTask(ATask) {}

    TWinTaskAction &New(TWinTaskActionType AType);
    TWinTaskAction &Add(TXmlElement *AAction);
    TWinTaskAction &Items(int AIndex) const { return *FItems.at(size_t(AIndex)); }
    int Count() const { return int(FItems.size()); }
    void ClearWrappers() { FItems.clear(); }

private:
    TWinTask *FTask;
    std::vector<std::unique_ptr<TWinTaskAction>> FItems;
};

// A task definition: registration info, principal, settings, triggers, actions and the
// free user data, with its triggers and actions wrapped in definition order.
class TWinTask
{
public:
    // Takes the definition; a null one starts empty.
    explicit TWinTask(std::unique_ptr<TXmlElement> ADefinition = nullptr);
    TWinTask(const TWinTask &) = delete;
    TWinTask &operator=(const TWinTask &) = delete;

    // Empties both wrapper lists and refills them from the definition.
    void Refresh();

    QString Description() const;
    void SetDescription(const QString &AValue);
    QString Author() const;
    void SetAuthor(const QString &AValue);
    QString Documentation() const;
    void SetDocumentation(const QString &AValue);
    QDateTime Date() const;
    void SetDate(const QDateTime &AValue); // written without zone suffix
    QString DateAsString() const;

    QString Id() const; // the principal's
    void SetId(const QString &AValue);
    QString DisplayName() const;
    void SetDisplayName(const QString &AValue);
    QString UserId() const;
    void SetUserId(const QString &AValue);
    QString GroupId() const;
    void SetGroupId(const QString &AValue);
    TLogonType LogonType() const;
    void SetLogonType(TLogonType AValue);
    bool HighestRunLevel() const;
    void SetHighestRunLevel(bool AValue);

    QString UserData() const;
    void SetUserData(const QString &AValue);
    // The whole definition as XML. Writing replaces it and refreshes the wrappers; a
    // document that is refused raises ETaskSchedulerError (EINVAL) and changes nothing.
    QString XmlText() const;
    void SetXmlText(const QString &AValue);

    TWinTaskSettings &Settings() { return FSettings; }
    const TWinTaskSettings &Settings() const { return FSettings; }
    TWinTaskAction &Actions(int AIndex) const { return FActions.Items(AIndex); }
    TWinTaskTrigger &Triggers(int AIndex) const { return FTriggers.Items(AIndex); }
    TWinTaskTriggers &TriggerList() { return FTriggers; }
    TWinTaskActions &ActionList() { return FActions; }
    int ActionCount() const { return FActions.Count(); }
    int TriggerCount() const { return FTriggers.Count(); }
    int SelectedAction() const { return FSelectedAction; }
    QString CompatibilityAsString() const;

    // Appends a new action; SelectedAction becomes its index.
    TWinTaskAction &NewAction(TWinTaskActionType AActionType);
    // Appends a new trigger starting now; a logon trigger gets the task's UserId.
    TWinTaskTrigger &NewTrigger(TWinTaskTriggerType ATriggerType);
    // True for an index out of range (nothing done) and after removing the trigger.
    bool DeleteTrigger(int AIndex);
    // The first program action at or after AFromIndex, else -1; kept as SelectedAction.
    int IndexOfNextExecAction(int AFromIndex);
    // The first program action whose Path ends with AAppFilter (any case), else -1;
    // kept as SelectedAction.
    int IndexOfApp(const QString &AAppFilter);

    TXmlElement &Definition() { return *pDefinition; }
    const TXmlElement &Definition() const { return *pDefinition; }

private:
    std::unique_ptr<TXmlElement> pDefinition;
    TWinTaskActions FActions;
    int FSelectedAction = -1;
    TWinTaskTriggers FTriggers;
    TWinTaskSettings FSettings;
};

class TWinTaskFolder;

// A task as it is registered: its definition plus what the manager knows of it.
class TWinRegisteredTask
{
public:
    TWinRegisteredTask(TWinTaskFolder *AFolder, const QString &ATaskName,
                       std::unique_ptr<TXmlElement> ADefinition, QString ADamage = {});

    const QString &TaskName() const { return FTaskName; }
    TWinTask &Definition() { return *FTask; }
    const TWinTask &Definition() const { return *FTask; }
    int TaskIndex() const { return FIndex; }
    void SetTaskIndex(int AIndex) { FIndex = AIndex; }

    // Reloads triggers and actions.
    void Refresh();
    // Starts the task now; stops all its running instances. Raise ETaskSchedulerError.
    void Run();
    void Stop();

    // The last run's exit code (0 when it never ran).
    int32_t LastResult() const;
    // Local date-times; null when it never ran or has no next run.
    QDateTime LastRunTime() const;
    QDateTime NextRunTime() const;
    QString LastRunTimeAsString() const;
    QString NextRunTimeAsString() const;
    // systemd keeps no count of missed runs: always 0.
    int NumberOfMissedRuns() const { return 0; }
    // "\" for the root folder's tasks, then the folder path and the name.
    QString Path() const;
    TWinTaskStatus Status() const;
    QString StatusAsString() const;
    // The registered definition as stored.
    QString Xml() const;
    bool Enabled() const;
    // Enables and starts, or stops and disables, the task's timer.
    void SetEnabled(bool AValue);
    int IndexOfApp(const QString &AAppFilter) { return FTask->IndexOfApp(AAppFilter); }
    // Why the stored definition cannot be read; empty when it can (Status is tsDamaged).
    const QString &Damage() const { return FDamage; }
    // Why the manager marks the task's units failed or cannot load them; empty otherwise.
    QString Failure() const;

private:
    TTaskRuntime Runtime() const;

    TWinTaskFolder *FFolder;
    QString FTaskName;
    QString FDamage;
    int FIndex = -1;
    std::unique_ptr<TWinTask> FTask;
};

class TWinTaskSubFolder
{
public:
    TWinTaskSubFolder(QString AName, QString APath) : FName(std::move(AName)), FPath(std::move(APath)) {}
    const QString &Name() const { return FName; }
    const QString &Path() const { return FPath; }

private:
    QString FName;
    QString FPath;
};

using TWinTaskList = std::vector<std::unique_ptr<TWinRegisteredTask>>;
using TWinTaskFolderList = std::vector<std::unique_ptr<TWinTaskSubFolder>>;

// One folder of tasks. Operations that change or list catch the errors of the store and
// the manager: they clear ErrorCode and ErrorMessage first and keep the code and the
// system's text of a failure there.
class TWinTaskFolder
{
public:
    TWinTaskFolder(TTaskService *AService, QString APath);

    // Lists the tasks and sub-folders anew; returns ErrorCode.
    uint32_t Refresh();
    // Case-insensitive; -1 when not found.
    int IndexOfTask(const QString &ATaskName) const;
    int IndexOfFolder(const QString &AFolderName) const;
    // Registers ATask under ATaskName (create or update), refreshes and returns the task's
    // index, or -1. "As logged-on user" (ltToken) sends neither user nor password; a
    // password is checked with PAM and never stored.
    int RegisterTask(const QString &ATaskName, TWinTask &ATask, const QString &AUsername,
                     const QString &APassword);
    bool DeleteTask(const QString &ATaskName);
    int CreateFolder(const QString &AName);
    bool DeleteFolder(const QString &AName);

    TWinRegisteredTask &Tasks(int AIndex) const { return *FTasks.at(size_t(AIndex)); }
    TWinTaskSubFolder &Folders(int AIndex) const { return *FFolders.at(size_t(AIndex)); }
    int NumberOfTasks() const { return int(FTasks.size()); }
    int TaskCount() const { return int(FTasks.size()); }
    int FolderCount() const { return int(FFolders.size()); }
    // Empty for the root folder.
    QString FolderName() const;
    const QString &FolderPath() const { return FPath; }
    uint32_t ErrorCode() const { return FErrorCode; }
    const QString &ErrorMessage() const { return FErrMsg; }

    TTaskService &Service() const { return *pRootFolder; }
    // What the manager knows of a task of this folder: fetched for all tasks at once and
    // kept for a moment, so that reading every task's state costs a few calls in all.
    TTaskRuntime RuntimeOf(const QString &ATaskName);
    // The next read asks the manager again.
    void ForgetRuntimes();

private:
    friend class TWinRegisteredTask;
    void SetError(const ETaskSchedulerError &AError);
    void ClearError();

    TTaskService *pRootFolder;
    QString FPath;
    TWinTaskList FTasks;
    TWinTaskFolderList FFolders;
    std::unique_ptr<QHash<QString, TTaskRuntime>> FRuntimes;
    QElapsedTimer FRuntimesAge;
    QString FErrMsg;
    uint32_t FErrorCode = 0;
};

// The program's entry to its scheduled tasks: the manager it works with and the folder it
// shows. Created once, used by the wizard and the task browser.
class TWinTaskScheduler
{
public:
    // Works with the given service; without one, with the current user's (root: the
    // system manager, anyone else: his own user manager).
    explicit TWinTaskScheduler(std::unique_ptr<TTaskService> AService = nullptr);
    ~TWinTaskScheduler();

    // Connects to the manager and reads the current folder; a status below 0 on failure.
    int32_t Init();
    // Replaces the folder object (and every task wrapper taken from it) by a fresh read.
    uint32_t Refresh();
    // A new empty definition; the caller owns it.
    std::unique_ptr<TWinTask> NewTask() const;
    // True when a manager answers for the current user.
    static bool IsRunning();

    const QString &Path() const { return FFolder; }
    void SetPath(const QString &APath);
    TWinTaskFolder *TaskFolder() const { return FTaskFolder.get(); }
    TTaskService &Service() const { return *pService; }

private:
    std::unique_ptr<TTaskService> pService;
    QString FFolder = QStringLiteral("\\");
    std::unique_ptr<TWinTaskFolder> FTaskFolder;
    int32_t FResult = 0;
};

// Creates the scheduler for the current user and returns its status: negative when no
// manager can be reached (the status then carries the errno value in its low bits and
// AError the system's text), in which case AScheduler stays empty.
int32_t CreateWinTaskScheduler(std::unique_ptr<TWinTaskScheduler> &AScheduler, QString *AError = nullptr);
// The compatibility new tasks get.
TWinTaskCompatibility SystemCompatibility();
// 4 while the current user's manager answers, else 0.
int ScheduleServiceState();

// Display texts.
QString StatusAsString(TWinTaskStatus AStatus);
// The state a task's timer and service stand for, as Status reports it.
TWinTaskStatus StatusOfRuntime(const TTaskRuntime &ARuntime);
QString ActionTypeAsString(TWinTaskActionType AType);
QString TriggerTypeAsString(TWinTaskTriggerType AType);
QString CompatibilityAsString(TWinTaskCompatibility ACompatibility);
