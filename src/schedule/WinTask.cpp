/*
 * Presents a task definition tree and the task service behind it through property-style wrappers.
 * TWinTask owns the root element. Its settings, trigger and action wrappers hold raw pointers into
 * that tree and read or write element text on each call, so they must be rebuilt by Refresh
 * whenever the tree's children are replaced. TWinTaskFolder lists registered tasks and subfolders
 * from the service, marks unreadable definitions as damaged and caches their runtime state
 * briefly, and TWinTaskScheduler builds the folder for the current path. Service failures arrive
 * as ETaskSchedulerError and become error codes at the folder and scheduler level.
 */
#include "schedule/WinTask.h"

#include "schedule/TaskSchedApi.h"
#include "schedule/TaskTime.h"
#include "schedule/TaskUnits.h"
#include "util/Clock.h"
#include "util/FileUtils.h"
#include "util/SafeFormat.h"
#include "util/Translate.h"

#include <QElapsedTimer>

#include <cerrno>
#include <unistd.h>

namespace {

const QString True = QStringLiteral("true");
const QString False = QStringLiteral("false");

// Only "true" and "1" read as true; any other non-empty text, e.g. "TRUE" or "yes", reads as
// false, and an absent or empty element gives ADefault.
bool ReadBool(const TXmlElement &ARoot, const QString &APath, bool ADefault)
{
    const QString text = ARoot.TextAt(APath);
    if (text.isEmpty())
        return ADefault;
    return text == True || text == u"1";
}

void WriteBool(TXmlElement &ARoot, const QString &APath, bool AValue)
{
    ARoot.SetTextAt(APath, AValue ? True : False);
}

// ADefault is duration text used when the element is missing, so the format's default goes through
// the same conversion as stored text.
uint32_t ReadSeconds(const TXmlElement &ARoot, const QString &APath, const QString &ADefault = {})
{
    return DurationToSeconds(ARoot.TextAt(APath, ADefault));
}

// 0 removes the element: the task format reads an absent duration as "none".
void WriteSeconds(TXmlElement &ARoot, const QString &APath, uint32_t ASeconds)
{
    if (ASeconds == 0)
        ARoot.RemoveAt(APath);
    else
        ARoot.SetTextAt(APath, SecondsToDuration(ASeconds));
}

// An empty text removes the element rather than leaving an empty one behind.
void WriteText(TXmlElement &ARoot, const QString &APath, const QString &AText)
{
    if (AText.isEmpty())
        ARoot.RemoveAt(APath);
    else
        ARoot.SetTextAt(APath, AText);
}

// Bit order of day masks: Sunday is bit 0 and Saturday bit 6.
const QStringList &DayNames()
{
    static const QStringList names{QStringLiteral("Sunday"),   QStringLiteral("Monday"),
                                   QStringLiteral("Tuesday"),  QStringLiteral("Wednesday"),
                                   QStringLiteral("Thursday"), QStringLiteral("Friday"),
                                   QStringLiteral("Saturday")};
    return names;
}

// January is bit 0 and December bit 11 of a month mask.
const QStringList &MonthNames()
{
    static const QStringList names{
        QStringLiteral("January"), QStringLiteral("February"), QStringLiteral("March"),
        QStringLiteral("April"),   QStringLiteral("May"),      QStringLiteral("June"),
        QStringLiteral("July"),    QStringLiteral("August"),   QStringLiteral("September"),
        QStringLiteral("October"), QStringLiteral("November"), QStringLiteral("December")};
    return names;
}

// A mask of bits by the names of the element's empty children (<Monday/> ...).
uint32_t ReadNameMask(const TXmlElement *AList, const QStringList &ANames)
{
    // A missing list gives 0. Example: <DaysOfWeek><Monday/><Friday/></DaysOfWeek> read with
    // DayNames sets bits 1 and 5, giving 0x22.
    uint32_t mask = 0;
    if (AList)
        for (int i = 0; i < ANames.size(); ++i)
            if (AList->Child(ANames[i]))
                mask |= 1u << i;
    return mask;
}

void WriteNameMask(TXmlElement &AList, const QStringList &ANames, uint32_t AMask)
{
    // The list is rebuilt from the mask in name order, so children not among ANames and any stray
    // text are dropped.
    AList.Children.clear();
    AList.Text.clear();
    for (int i = 0; i < ANames.size(); ++i)
        if (AMask & (1u << i))
            AList.AppendChild(ANames[i]);
}

// A mask from numbered children (<Day>15</Day>, <Week>2</Week>); "Last" sets ALastBit.
uint32_t ReadNumberMask(const TXmlElement *AList, const QString &AItem, int ALastBit)
{
    uint32_t mask = 0;
    if (!AList)
        return 0;
    // Numbers 1..ALastBit map to bits 0..ALastBit-1 and "Last" to bit ALastBit; anything else is
    // ignored. Example with Week and ALastBit 4: <Week>2</Week><Week>Last</Week> gives 0x2 | 0x10
    // = 0x12, while <Week>5</Week> adds nothing.
    for (const TXmlElement *item : AList->ChildrenNamed(AItem)) {
        const QString text = item->Text.trimmed();
        if (text == u"Last") {
            mask |= 1u << ALastBit;
            continue;
        }
        // toInt gives 0 for text that is not a number, which the range test then drops.
        const int number = text.toInt();
        if (number >= 1 && number <= ALastBit)
            mask |= 1u << (number - 1);
    }
    return mask;
}

void WriteNumberMask(TXmlElement &AList, const QString &AItem, int ALastBit, uint32_t AMask)
{
    AList.Children.clear();
    AList.Text.clear();
    // Written as ascending numbers with "Last" at the end, whatever order the elements had before.
    for (int bit = 0; bit < ALastBit; ++bit)
        if (AMask & (1u << bit))
            AList.AppendChild(AItem).Text = QString::number(bit + 1);
    if (AMask & (1u << ALastBit))
        AList.AppendChild(AItem).Text = QStringLiteral("Last");
}

const QStringList &LogonTypeNames()
{
    // Each name's position is its logon type code; LogonType and SetLogonType both rely on this
    // order.
    static const QStringList names{QStringLiteral("None"),
                                   QStringLiteral("Password"),
                                   QStringLiteral("S4U"),
                                   QStringLiteral("InteractiveToken"),
                                   QStringLiteral("Group"),
                                   QStringLiteral("ServiceAccount"),
                                   QStringLiteral("InteractiveTokenOrPassword")};
    return names;
}

const QStringList &InstancesNames()
{
    // Positions are the TMultipleInstances codes and are read back through
    // MultipleInstancesFromCode.
    static const QStringList names{QStringLiteral("Parallel"), QStringLiteral("Queue"),
                                   QStringLiteral("IgnoreNew"), QStringLiteral("StopExisting")};
    return names;
}

// Element names of the trigger kinds; the calendar kinds share CalendarTrigger.
QString TriggerElementName(TWinTaskTriggerType AType)
{
    // ttCustom falls out of the switch, so it, like any value not listed, ends up as
    // CustomTrigger.
    switch (AType) {
    case ttEvent:
        return QStringLiteral("EventTrigger");
    case ttTime:
        return QStringLiteral("TimeTrigger");
    case ttDaily:
    case ttWeekly:
    case ttMonthly:
    case ttMonthlyDow:
        return QStringLiteral("CalendarTrigger");
    case ttIdle:
        return QStringLiteral("IdleTrigger");
    case ttRegistration:
        return QStringLiteral("RegistrationTrigger");
    case ttBoot:
        return QStringLiteral("BootTrigger");
    case ttLogon:
        return QStringLiteral("LogonTrigger");
    case ttSessionStateChange:
        return QStringLiteral("SessionStateChangeTrigger");
    case ttCustom:
        break;
    }
    return QStringLiteral("CustomTrigger");
}

QString ScheduleElementName(TWinTaskTriggerType AType)
{
    // Only the calendar kinds have a schedule child; every other kind gets an empty name, which
    // New checks before appending.
    switch (AType) {
    case ttDaily:
        return QStringLiteral("ScheduleByDay");
    case ttWeekly:
        return QStringLiteral("ScheduleByWeek");
    case ttMonthly:
        return QStringLiteral("ScheduleByMonth");
    case ttMonthlyDow:
        return QStringLiteral("ScheduleByMonthDayOfWeek");
    default:
        return {};
    }
}

[[noreturn]] void Raise(int ACode, const QString &AMessage = {})
{
    // Without a message, the text comes from the system's description of ACode.
    throw ETaskSchedulerError(AMessage.isEmpty() ? SystemErrorMessage(ACode) : AMessage, uint32_t(ACode));
}

} // namespace

// ---- Codes ------------------------------------------------------------------------------

TWinTaskTriggerType TriggerTypeFromCode(int ACode)
{
    // Codes outside 0..9 and 11 map to ttCustom rather than being cast to an undefined value.
    if ((ACode >= 0 && ACode <= 9) || ACode == 11)
        return TWinTaskTriggerType(ACode);
    return ttCustom;
}

TWinTaskActionType ActionTypeFromCode(int ACode)
{
    // Only codes 5, 6 and 7 keep their own type; every other code, 0 included, becomes taExec.
    return (ACode == 5 || ACode == 6 || ACode == 7) ? TWinTaskActionType(ACode) : taExec;
}

TLogonType LogonTypeFromCode(int ACode)
{
    // Codes outside 1..6, including 0, give ltNone.
    return (ACode >= 1 && ACode <= 6) ? TLogonType(ACode) : ltNone;
}

TWinTaskCompatibility CompatibilityFromCode(int ACode)
{
    // An unknown code falls back to tcWin10.
    return (ACode >= 0 && ACode <= 3) ? TWinTaskCompatibility(ACode) : tcWin10;
}

TMultipleInstances MultipleInstancesFromCode(int ACode)
{
    // Codes 1..3 are kept; 0 and anything unknown, including the -1 of an unmatched name, give
    // miParallel.
    return (ACode >= 1 && ACode <= 3) ? TMultipleInstances(ACode) : miParallel;
}

TWinTaskStatus StatusFromCode(int ACode)
{
    switch (ACode) {
    case 1:
        return tsDisabled;
    case 2:
        return tsQueued;
    case 3:
        return tsReady;
    case 4:
        return tsRunning;
    default:
        return tsUnknown;
    }
}

TThreadPriority PriorityFromCode(int ACode)
{
    // Maps a number to bands: 0 or below is time critical, 1 highest, 2-3 higher, 4-6 normal, 7-8
    // lower, 9 lowest, and 10 and above idle. The default text "7" in Priority thus reads as
    // tpLower.
    if (ACode <= 0)
        return tpTimeCritical;
    if (ACode == 1)
        return tpHighest;
    if (ACode <= 3)
        return tpHigher;
    if (ACode <= 6)
        return tpNormal;
    if (ACode <= 8)
        return tpLower;
    if (ACode == 9)
        return tpLowest;
    return tpIdle;
}

TWinTaskTriggerType TriggerTypeOf(const TXmlElement &ATrigger)
{
    // Matching uses the local name, so a prefixed element still counts.
    const QString name = ATrigger.LocalName();
    if (name == u"CalendarTrigger") {
        // A calendar trigger's kind is the first schedule child found, checked as daily, weekly,
        // monthly, then monthly by weekday; one with none of them is ttCustom.
        for (TWinTaskTriggerType type : {ttDaily, ttWeekly, ttMonthly, ttMonthlyDow})
            if (ATrigger.Child(ScheduleElementName(type)))
                return type;
        return ttCustom;
    }
    // Every other name is compared with TriggerElementName of each non-calendar kind; unknown
    // names end up as ttCustom.
    for (TWinTaskTriggerType type :
         {ttEvent, ttTime, ttIdle, ttRegistration, ttBoot, ttLogon, ttSessionStateChange})
        if (name == TriggerElementName(type))
            return type;
    return ttCustom;
}

TWinTaskActionType ActionTypeOf(const TXmlElement &AAction)
{
    const QString name = AAction.LocalName();
    if (name == u"ComHandler")
        return taCom;
    if (name == u"SendEmail")
        return taMail;
    if (name == u"ShowMessage")
        return taMessage;
    // Any other element name, Exec included, is handled as an executable action.
    return taExec;
}

// ---- Idle settings and settings -----------------------------------------------------------

uint32_t TWinTaskIdleSettings::IdleDuration() const
{
    // An absent Duration reads as the format's ten minutes.
    return ReadSeconds(*pIdleSettings, QStringLiteral("Settings/IdleSettings/Duration"),
                       QStringLiteral("PT10M"));
}
void TWinTaskIdleSettings::SetIdleDuration(uint32_t ASeconds)
{
    WriteSeconds(*pIdleSettings, QStringLiteral("Settings/IdleSettings/Duration"), ASeconds);
}
uint32_t TWinTaskIdleSettings::WaitTimeout() const
{
    // An absent WaitTimeout reads as one hour.
    return ReadSeconds(*pIdleSettings, QStringLiteral("Settings/IdleSettings/WaitTimeout"),
                       QStringLiteral("PT1H"));
}
void TWinTaskIdleSettings::SetWaitTimeout(uint32_t ASeconds)
{
    WriteSeconds(*pIdleSettings, QStringLiteral("Settings/IdleSettings/WaitTimeout"), ASeconds);
}
bool TWinTaskIdleSettings::RestartOnIdle() const
{
    return ReadBool(*pIdleSettings, QStringLiteral("Settings/IdleSettings/RestartOnIdle"), false);
}
void TWinTaskIdleSettings::SetRestartOnIdle(bool AValue)
{
    WriteBool(*pIdleSettings, QStringLiteral("Settings/IdleSettings/RestartOnIdle"), AValue);
}
bool TWinTaskIdleSettings::StopOnIdleEnd() const
{
    return ReadBool(*pIdleSettings, QStringLiteral("Settings/IdleSettings/StopOnIdleEnd"), true);
}
void TWinTaskIdleSettings::SetStopOnIdleEnd(bool AValue)
{
    WriteBool(*pIdleSettings, QStringLiteral("Settings/IdleSettings/StopOnIdleEnd"), AValue);
}

// Each use defines a getter and a setter for one boolean element below Settings, with the default
// for an absent element; the element name joins "Settings/" by string literal concatenation.
#define AK_SETTINGS_BOOL(Property, Element, Default)                                                         \
    bool TWinTaskSettings::Property() const                                                                  \
    {                                                                                                        \
        return ReadBool(*pSettings, QStringLiteral("Settings/" Element), Default);                           \
    }                                                                                                        \
    void TWinTaskSettings::Set##Property(bool AValue)                                                        \
    {                                                                                                        \
        WriteBool(*pSettings, QStringLiteral("Settings/" Element), AValue);                                  \
    }

AK_SETTINGS_BOOL(AllowDemandStart, "AllowStartOnDemand", true)
AK_SETTINGS_BOOL(AllowHardTerminate, "AllowHardTerminate", true)
AK_SETTINGS_BOOL(Hidden, "Hidden", false)
AK_SETTINGS_BOOL(WakeToRun, "WakeToRun", false)
AK_SETTINGS_BOOL(RunIfMissed, "StartWhenAvailable", false)
AK_SETTINGS_BOOL(RunOnlyIfIdle, "RunOnlyIfIdle", false)
AK_SETTINGS_BOOL(RunOnlyIfNetwork, "RunOnlyIfNetworkAvailable", false)
AK_SETTINGS_BOOL(DisallowOnBatteries, "DisallowStartIfOnBatteries", true)
AK_SETTINGS_BOOL(StopOnBatteries, "StopIfGoingOnBatteries", true)
AK_SETTINGS_BOOL(Enabled, "Enabled", true)
#undef AK_SETTINGS_BOOL

TWinTaskCompatibility TWinTaskSettings::Compatibility() const
{
    // The version attribute of the root carries the compatibility as its minor number. Example:
    // "1.2" gives minor 2 and so CompatibilityFromCode(2). An absent attribute means tcVista, and
    // a minor that is not a number is passed as 4, which falls back to tcWin10.
    const QString version = pSettings->Attribute(QStringLiteral("version"));
    if (version.isEmpty())
        return tcVista;
    bool ok = false;
    const int minor = version.section(u'.', 1, 1).toInt(&ok);
    return CompatibilityFromCode(ok ? minor : 4);
}

void TWinTaskSettings::SetCompatibility(TWinTaskCompatibility AValue)
{
    // Written as "1." followed by the enumeration value, the form that Compatibility parses back.
    pSettings->SetAttribute(QStringLiteral("version"), QStringLiteral("1.") + QString::number(int(AValue)));
}

TMultipleInstances TWinTaskSettings::MultipleInstances() const
{
    const QString text = pSettings->TextAt(QStringLiteral("Settings/MultipleInstancesPolicy"));
    // An absent policy means miIgnoreNew; a present name is looked up by position, so unknown text
    // gives index -1 and ends as miParallel.
    return text.isEmpty() ? miIgnoreNew : MultipleInstancesFromCode(int(InstancesNames().indexOf(text)));
}

void TWinTaskSettings::SetMultipleInstances(TMultipleInstances AValue)
{
    // InstancesNames().at requires the enumeration value to be a valid position in the list.
    pSettings->SetTextAt(QStringLiteral("Settings/MultipleInstancesPolicy"),
                         InstancesNames().at(int(AValue)));
}

TThreadPriority TWinTaskSettings::Priority() const
{
    // An absent priority reads as "7".
    return PriorityFromCode(
        pSettings->TextAt(QStringLiteral("Settings/Priority"), QStringLiteral("7")).toInt());
}

void TWinTaskSettings::SetPriority(TThreadPriority AValue)
{
    pSettings->SetTextAt(QStringLiteral("Settings/Priority"), QString::number(int(AValue)));
}

int TWinTaskSettings::ExecutionTimeLimit() const
{
    // Whole hours, truncated: a limit of PT90M gives 1, and the absent default PT72H gives 72.
    return int(
        ReadSeconds(*pSettings, QStringLiteral("Settings/ExecutionTimeLimit"), QStringLiteral("PT72H")) /
        3600);
}

void TWinTaskSettings::SetExecutionTimeLimit(int AHours)
{
    // "PT0S" is the task format's "no limit"; an absent limit would mean three days.
    const uint32_t seconds = uint32_t(qMax(AHours, 0)) * 3600u;
    // Negative hours were clamped to 0 and so are written as PT0S too.
    pSettings->SetTextAt(QStringLiteral("Settings/ExecutionTimeLimit"),
                         seconds == 0 ? QStringLiteral("PT0S") : SecondsToDuration(seconds));
}

int TWinTaskSettings::DeleteExpiredTaskAfter() const
{
    const QString text = pSettings->TextAt(QStringLiteral("Settings/DeleteExpiredTaskAfter"));
    // -1 marks an absent element; PT0S gives 0, and other durations are truncated to whole hours.
    return text.isEmpty() ? -1 : int(DurationToSeconds(text) / 3600);
}

void TWinTaskSettings::SetDeleteExpiredTaskAfter(int AHours)
{
    const QString path = QStringLiteral("Settings/DeleteExpiredTaskAfter");
    // A negative value removes the element; 0 writes PT0S explicitly.
    if (AHours < 0)
        pSettings->RemoveAt(path);
    else
        pSettings->SetTextAt(path, AHours == 0 ? QStringLiteral("PT0S")
                                               : SecondsToDuration(uint32_t(AHours) * 3600u));
}

int TWinTaskSettings::RestartCount() const
{
    // toInt yields 0 when the element is absent or not a number.
    return pSettings->TextAt(QStringLiteral("Settings/RestartOnFailure/Count")).toInt();
}

void TWinTaskSettings::SetRestartCount(int ACount)
{
    // Removing the whole RestartOnFailure element also drops its Interval, so a later
    // SetRestartInterval starts from nothing.
    if (ACount <= 0)
        pSettings->RemoveAt(QStringLiteral("Settings/RestartOnFailure"));
    else
        pSettings->SetTextAt(QStringLiteral("Settings/RestartOnFailure/Count"), QString::number(ACount));
}

int TWinTaskSettings::RestartInterval() const
{
    // Whole minutes, truncated from the stored duration.
    return int(ReadSeconds(*pSettings, QStringLiteral("Settings/RestartOnFailure/Interval")) / 60);
}

void TWinTaskSettings::SetRestartInterval(int AMinutes)
{
    // Negative minutes are clamped to 0, which WriteSeconds turns into removal of the Interval
    // element.
    WriteSeconds(*pSettings, QStringLiteral("Settings/RestartOnFailure/Interval"),
                 uint32_t(qMax(AMinutes, 0)) * 60u);
}

// ---- Triggers -----------------------------------------------------------------------------

TWinTaskTrigger::TWinTaskTrigger(TXmlElement *ATrigger)
    : pTrigger(ATrigger), FTriggerType(TriggerTypeOf(*ATrigger))
{
    // Only the side effect matters here: FTimeZone is filled from the stored start boundary and
    // later passed to DateTimeToTaskTime by SetStartTime and SetEndTime.
    TaskTimeToDateTime(pTrigger->TextAt(QStringLiteral("StartBoundary")), &FTimeZone);
}

QString TWinTaskTrigger::TriggerTypeAsString() const
{
    return ::TriggerTypeAsString(FTriggerType);
}

bool TWinTaskTrigger::Is(std::initializer_list<TWinTaskTriggerType> ATypes) const
{
    // Restricts properties to the trigger kinds whose element defines them.
    return std::find(ATypes.begin(), ATypes.end(), FTriggerType) != ATypes.end();
}

TXmlElement *TWinTaskTrigger::Schedule() const
{
    // For a calendar kind, the schedule child matching FTriggerType, or nullptr when the element
    // has none.
    return pTrigger->Child(ScheduleElementName(FTriggerType));
}

TXmlElement &TWinTaskTrigger::EnsureSchedule()
{
    // Creates the schedule child on demand, so setters also work on a calendar trigger read
    // without one; callers check the kind first.
    return pTrigger->EnsureChild(ScheduleElementName(FTriggerType));
}

bool TWinTaskTrigger::Enabled() const
{
    return ReadBool(*pTrigger, QStringLiteral("Enabled"), true);
}
void TWinTaskTrigger::SetEnabled(bool AValue)
{
    WriteBool(*pTrigger, QStringLiteral("Enabled"), AValue);
}
QString TWinTaskTrigger::Id() const
{
    return pTrigger->Attribute(QStringLiteral("id"));
}
void TWinTaskTrigger::SetId(const QString &AValue)
{
    pTrigger->SetAttribute(QStringLiteral("id"), AValue);
}
QDateTime TWinTaskTrigger::StartTime() const
{
    return TaskTimeToDateTime(pTrigger->TextAt(QStringLiteral("StartBoundary")));
}
void TWinTaskTrigger::SetStartTime(const QDateTime &AValue)
{
    WriteText(*pTrigger, QStringLiteral("StartBoundary"), DateTimeToTaskTime(AValue, FTimeZone));
}
QDateTime TWinTaskTrigger::EndTime() const
{
    return TaskTimeToDateTime(pTrigger->TextAt(QStringLiteral("EndBoundary")));
}
void TWinTaskTrigger::SetEndTime(const QDateTime &AValue)
{
    WriteText(*pTrigger, QStringLiteral("EndBoundary"), DateTimeToTaskTime(AValue, FTimeZone));
}
uint32_t TWinTaskTrigger::Interval() const
{
    return ReadSeconds(*pTrigger, QStringLiteral("Repetition/Interval"));
}
void TWinTaskTrigger::SetInterval(uint32_t ASeconds)
{
    WriteSeconds(*pTrigger, QStringLiteral("Repetition/Interval"), ASeconds);
    // With neither interval nor duration left, the whole Repetition element is removed,
    // StopAtDurationEnd included.
    if (ASeconds == 0 && pTrigger->TextAt(QStringLiteral("Repetition/Duration")).isEmpty())
        pTrigger->RemoveChild(QStringLiteral("Repetition"));
}
uint32_t TWinTaskTrigger::Duration() const
{
    return ReadSeconds(*pTrigger, QStringLiteral("Repetition/Duration"));
}
void TWinTaskTrigger::SetDuration(uint32_t ASeconds)
{
    WriteSeconds(*pTrigger, QStringLiteral("Repetition/Duration"), ASeconds);
}
bool TWinTaskTrigger::StopAtDurationEnd() const
{
    return ReadBool(*pTrigger, QStringLiteral("Repetition/StopAtDurationEnd"), false);
}
void TWinTaskTrigger::SetStopAtDurationEnd(bool AValue)
{
    WriteBool(*pTrigger, QStringLiteral("Repetition/StopAtDurationEnd"), AValue);
}
uint32_t TWinTaskTrigger::ExecutionTimeLimit() const
{
    return ReadSeconds(*pTrigger, QStringLiteral("ExecutionTimeLimit"));
}
void TWinTaskTrigger::SetExecutionTimeLimit(uint32_t ASeconds)
{
    WriteSeconds(*pTrigger, QStringLiteral("ExecutionTimeLimit"), ASeconds);
}
uint32_t TWinTaskTrigger::Delay() const
{
    // Only event, boot and logon triggers have a Delay; others read 0, and SetDelay ignores them.
    return Is({ttEvent, ttBoot, ttLogon}) ? ReadSeconds(*pTrigger, QStringLiteral("Delay")) : 0;
}
void TWinTaskTrigger::SetDelay(uint32_t ASeconds)
{
    if (Is({ttEvent, ttBoot, ttLogon}))
        WriteSeconds(*pTrigger, QStringLiteral("Delay"), ASeconds);
}
uint32_t TWinTaskTrigger::RandomDelay() const
{
    // Only time and calendar triggers have RandomDelay; for the rest the getter gives 0 and the
    // setter does nothing.
    return Is({ttTime, ttDaily, ttWeekly, ttMonthly, ttMonthlyDow})
               ? ReadSeconds(*pTrigger, QStringLiteral("RandomDelay"))
               : 0;
}
void TWinTaskTrigger::SetRandomDelay(uint32_t ASeconds)
{
    if (Is({ttTime, ttDaily, ttWeekly, ttMonthly, ttMonthlyDow}))
        WriteSeconds(*pTrigger, QStringLiteral("RandomDelay"), ASeconds);
}
uint16_t TWinTaskTrigger::DaysInterval() const
{
    if (FTriggerType != ttDaily)
        return 0;
    const TXmlElement *schedule = Schedule();
    // A missing schedule or DaysInterval reads as 1; any kind other than daily reads 0.
    return schedule ? uint16_t(schedule->TextAt(QStringLiteral("DaysInterval"), QStringLiteral("1")).toUInt())
                    : 1;
}
void TWinTaskTrigger::SetDaysInterval(uint16_t ADays)
{
    // 0 is ignored, so the stored interval stays at least 1.
    if (FTriggerType == ttDaily && ADays > 0)
        EnsureSchedule().SetTextAt(QStringLiteral("DaysInterval"), QString::number(ADays));
}
uint16_t TWinTaskTrigger::WeeksInterval() const
{
    if (FTriggerType != ttWeekly)
        return 0;
    const TXmlElement *schedule = Schedule();
    return schedule
               ? uint16_t(schedule->TextAt(QStringLiteral("WeeksInterval"), QStringLiteral("1")).toUInt())
               : 1;
}
void TWinTaskTrigger::SetWeeksInterval(uint16_t AWeeks)
{
    if (FTriggerType == ttWeekly && AWeeks > 0)
        EnsureSchedule().SetTextAt(QStringLiteral("WeeksInterval"), QString::number(AWeeks));
}
uint16_t TWinTaskTrigger::DaysOfWeek() const
{
    if (!Is({ttWeekly, ttMonthlyDow}) || !Schedule())
        return 0;
    // Schedule() was checked above, so this dereference has a schedule.
    return uint16_t(ReadNameMask(Schedule()->Child(QStringLiteral("DaysOfWeek")), DayNames()));
}
void TWinTaskTrigger::SetDaysOfWeek(uint16_t AMask)
{
    // Only masks with at least one of the seven day bits and nothing above bit 6 are written; 0 or
    // 128 leaves the list as it is.
    if (Is({ttWeekly, ttMonthlyDow}) && AMask >= 1 && AMask <= 127)
        WriteNameMask(EnsureSchedule().EnsureChild(QStringLiteral("DaysOfWeek")), DayNames(), AMask);
}
uint32_t TWinTaskTrigger::DaysOfMonth() const
{
    if (FTriggerType != ttMonthly || !Schedule())
        return 0;
    // With 31, Day 1..31 land on bits 0..30 and "Last" on bit 31. Example:
    // <Day>1</Day><Day>15</Day> gives 0x4001.
    return ReadNumberMask(Schedule()->Child(QStringLiteral("DaysOfMonth")), QStringLiteral("Day"), 31);
}
void TWinTaskTrigger::SetDaysOfMonth(uint32_t AMask)
{
    // A zero mask is ignored, so this setter never leaves a monthly trigger without days.
    if (FTriggerType == ttMonthly && AMask != 0)
        WriteNumberMask(EnsureSchedule().EnsureChild(QStringLiteral("DaysOfMonth")), QStringLiteral("Day"),
                        31, AMask);
}
uint16_t TWinTaskTrigger::MonthsOfYear() const
{
    if (!Is({ttMonthly, ttMonthlyDow}) || !Schedule())
        return 0;
    return uint16_t(ReadNameMask(Schedule()->Child(QStringLiteral("Months")), MonthNames()));
}
void TWinTaskTrigger::SetMonthsOfYear(uint16_t AMask)
{
    // 1..4095 covers exactly the twelve month bits.
    if (Is({ttMonthly, ttMonthlyDow}) && AMask >= 1 && AMask <= 4095)
        WriteNameMask(EnsureSchedule().EnsureChild(QStringLiteral("Months")), MonthNames(), AMask);
}
uint16_t TWinTaskTrigger::WeeksOfMonth() const
{
    if (FTriggerType != ttMonthlyDow || !Schedule())
        return 0;
    // Week 1..4 land on bits 0..3 and "Last" on bit 4.
    return uint16_t(ReadNumberMask(Schedule()->Child(QStringLiteral("Weeks")), QStringLiteral("Week"), 4));
}
void TWinTaskTrigger::SetWeeksOfMonth(uint16_t AMask)
{
    // 1..31 allows any combination of the four week bits and the last-week bit.
    if (FTriggerType == ttMonthlyDow && AMask >= 1 && AMask <= 31)
        WriteNumberMask(EnsureSchedule().EnsureChild(QStringLiteral("Weeks")), QStringLiteral("Week"), 4,
                        AMask);
}
bool TWinTaskTrigger::RunOnLastDayOfMonth() const
{
    // Bit 31 is where ReadNumberMask puts "Last" for days.
    return FTriggerType == ttMonthly && (DaysOfMonth() & 0x80000000u) != 0;
}
void TWinTaskTrigger::SetRunOnLastDayOfMonth(bool AValue)
{
    if (FTriggerType != ttMonthly)
        return;
    // Read, modify, write of the day mask: the numbered days stay and only bit 31 changes; the
    // schedule and DaysOfMonth are created when missing.
    const uint32_t mask = AValue ? DaysOfMonth() | 0x80000000u : DaysOfMonth() & ~0x80000000u;
    WriteNumberMask(EnsureSchedule().EnsureChild(QStringLiteral("DaysOfMonth")), QStringLiteral("Day"), 31,
                    mask);
}
bool TWinTaskTrigger::RunOnLastWeekOfMonth() const
{
    return FTriggerType == ttMonthlyDow && (WeeksOfMonth() & 0x10u) != 0;
}
void TWinTaskTrigger::SetRunOnLastWeekOfMonth(bool AValue)
{
    if (FTriggerType != ttMonthlyDow)
        return;
    // The same for weeks, where bit 4 is the last week.
    const uint32_t mask = AValue ? WeeksOfMonth() | 0x10u : WeeksOfMonth() & ~0x10u;
    WriteNumberMask(EnsureSchedule().EnsureChild(QStringLiteral("Weeks")), QStringLiteral("Week"), 4, mask);
}
QString TWinTaskTrigger::LogonUserId() const
{
    // Only logon triggers carry a UserId; other kinds read empty, and the setter ignores them.
    return FTriggerType == ttLogon ? pTrigger->TextAt(QStringLiteral("UserId")) : QString();
}
void TWinTaskTrigger::SetLogonUserId(const QString &AValue)
{
    if (FTriggerType == ttLogon)
        WriteText(*pTrigger, QStringLiteral("UserId"), AValue);
}
QString TWinTaskTrigger::Subscription() const
{
    // Subscription exists only on event triggers, with the same rule for the setter.
    return FTriggerType == ttEvent ? pTrigger->TextAt(QStringLiteral("Subscription")) : QString();
}
void TWinTaskTrigger::SetSubscription(const QString &AValue)
{
    if (FTriggerType == ttEvent)
        WriteText(*pTrigger, QStringLiteral("Subscription"), AValue);
}

// ---- Collections ------------------------------------------------------------------------

TWinTaskTrigger &TWinTaskTriggers::New(TWinTaskTriggerType AType)
{
    TXmlElement &list = FTask->Definition().EnsureChild(QStringLiteral("Triggers"));
    TXmlElement &trigger = list.AppendChild(TriggerElementName(AType));
    // Calendar kinds get their schedule child at once so that TriggerTypeOf recognises the new
    // element as the requested kind; without it a CalendarTrigger would read as ttCustom.
    if (const QString schedule = ScheduleElementName(AType); !schedule.isEmpty())
        trigger.AppendChild(schedule);
    // Daily and weekly schedules start with an interval of 1.
    if (AType == ttDaily)
        trigger.SetTextAt(QStringLiteral("ScheduleByDay/DaysInterval"), QStringLiteral("1"));
    if (AType == ttWeekly)
        trigger.SetTextAt(QStringLiteral("ScheduleByWeek/WeeksInterval"), QStringLiteral("1"));
    // The new element stays in the tree; Add only wraps its address.
    return Add(&trigger);
}

TWinTaskTrigger &TWinTaskTriggers::Add(TXmlElement *ATrigger)
{
    FItems.push_back(std::make_unique<TWinTaskTrigger>(ATrigger));
    return *FItems.back();
}

void TWinTaskTriggers::ClearAll()
{
    // Tree and wrappers are emptied together so no wrapper keeps a pointer to a freed element.
    if (TXmlElement *list = FTask->Definition().Child(QStringLiteral("Triggers")))
        list->Children.clear();
    FItems.clear();
}

void TWinTaskTriggers::Remove(int AIndex)
{
    // AIndex must be valid. The reference is taken first because removing the element frees what
    // the wrapper points to, and the wrapper is erased right after.
    TWinTaskTrigger &item = Items(AIndex);
    if (TXmlElement *list = FTask->Definition().Child(QStringLiteral("Triggers")))
        list->RemoveChild(item.TaskTrigger());
    FItems.erase(FItems.begin() + AIndex);
}

TWinTaskAction::TWinTaskAction(TXmlElement *AAction) : pAction(AAction), FActionType(ActionTypeOf(*AAction))
{
}

QString TWinTaskAction::ActionTypeAsString() const
{
    return ::ActionTypeAsString(FActionType);
}
QString TWinTaskAction::Id() const
{
    return pAction->Attribute(QStringLiteral("id"));
}
void TWinTaskAction::SetId(const QString &AValue)
{
    pAction->SetAttribute(QStringLiteral("id"), AValue);
}
QString TWinTaskAction::Path() const
{
    QString path = pAction->TextAt(QStringLiteral("Command"));
    // A command stored inside double quotes is returned without them, e.g. "C:\Tools\app.exe" with
    // its quotes gives the bare path; a lone quote character is left as it is.
    if (path.size() >= 2 && path.startsWith(u'"') && path.endsWith(u'"'))
        path = path.mid(1, path.size() - 2);
    return path;
}
void TWinTaskAction::SetPath(const QString &AValue)
{
    // SetTextAt, not WriteText: an empty path keeps an empty Command element, and no quotes are
    // added.
    pAction->SetTextAt(QStringLiteral("Command"), AValue);
}
QString TWinTaskAction::Arguments() const
{
    return pAction->TextAt(QStringLiteral("Arguments"));
}
void TWinTaskAction::SetArguments(const QString &AValue)
{
    WriteText(*pAction, QStringLiteral("Arguments"), AValue);
}
QString TWinTaskAction::WorkingDirectory() const
{
    return pAction->TextAt(QStringLiteral("WorkingDirectory"));
}
void TWinTaskAction::SetWorkingDirectory(const QString &AValue)
{
    WriteText(*pAction, QStringLiteral("WorkingDirectory"), AValue);
}

TWinTaskAction &TWinTaskActions::New(TWinTaskActionType AType)
{
    // Maps each action type to its element name, the reverse of ActionTypeOf.
    static const QHash<int, QString> names{{taExec, QStringLiteral("Exec")},
                                           {taCom, QStringLiteral("ComHandler")},
                                           {taMail, QStringLiteral("SendEmail")},
                                           {taMessage, QStringLiteral("ShowMessage")}};
    TXmlElement &list = FTask->Definition().EnsureChild(QStringLiteral("Actions"));
    // The element is appended to Actions, which is created when missing, and then wrapped.
    return Add(&list.AppendChild(names.value(AType)));
}

TWinTaskAction &TWinTaskActions::Add(TXmlElement *AAction)
{
    FItems.push_back(std::make_unique<TWinTaskAction>(AAction));
    return *FItems.back();
}

// ---- Task -------------------------------------------------------------------------------

TWinTask::TWinTask(std::unique_ptr<TXmlElement> ADefinition)
    : pDefinition(ADefinition ? std::move(ADefinition) : NewTaskXml()), FActions(this), FTriggers(this),
      FSettings(pDefinition.get())
{
    // A null definition is replaced by NewTaskXml, so pDefinition is never null; FSettings keeps
    // the root's address, which SetXmlText preserves.
    Refresh();
}

void TWinTask::Refresh()
{
    // Wrappers are rebuilt from the current tree in document order; the elements themselves are
    // not touched.
    FActions.ClearWrappers();
    FTriggers.ClearWrappers();
    if (const TXmlElement *actions = pDefinition->Child(QStringLiteral("Actions")))
        for (const auto &action : actions->Children)
            FActions.Add(action.get());
    if (const TXmlElement *triggers = pDefinition->Child(QStringLiteral("Triggers")))
        for (const auto &trigger : triggers->Children)
            FTriggers.Add(trigger.get());
    // A selection past the new action count is dropped.
    if (FSelectedAction >= FActions.Count())
        FSelectedAction = -1;
}

// Each use defines a text getter and a setter that removes the element when given empty text.
#define AK_TASK_TEXT(Property, Path)                                                                         \
    QString TWinTask::Property() const                                                                       \
    {                                                                                                        \
        return pDefinition->TextAt(QStringLiteral(Path));                                                    \
    }                                                                                                        \
    void TWinTask::Set##Property(const QString &AValue)                                                      \
    {                                                                                                        \
        WriteText(*pDefinition, QStringLiteral(Path), AValue);                                               \
    }

AK_TASK_TEXT(Description, "RegistrationInfo/Description")
AK_TASK_TEXT(Author, "RegistrationInfo/Author")
AK_TASK_TEXT(Documentation, "RegistrationInfo/Documentation")
AK_TASK_TEXT(DisplayName, "Principals/Principal/DisplayName")
AK_TASK_TEXT(UserId, "Principals/Principal/UserId")
AK_TASK_TEXT(GroupId, "Principals/Principal/GroupId")
AK_TASK_TEXT(UserData, "Data")
#undef AK_TASK_TEXT

QDateTime TWinTask::Date() const
{
    return TaskTimeToDateTime(pDefinition->TextAt(QStringLiteral("RegistrationInfo/Date")));
}
void TWinTask::SetDate(const QDateTime &AValue)
{
    // The registration date is always written with false as the zone argument, unlike trigger
    // times, which pass the trigger's FTimeZone.
    WriteText(*pDefinition, QStringLiteral("RegistrationInfo/Date"), DateTimeToTaskTime(AValue, false));
}
QString TWinTask::DateAsString() const
{
    return DateTimeToDisplayText(Date());
}
QString TWinTask::Id() const
{
    const TXmlElement *principal = pDefinition->ElementAt(QStringLiteral("Principals/Principal"));
    // The principal's id is an attribute, and an absent principal reads as empty; SetId creates
    // Principals and Principal as needed.
    return principal ? principal->Attribute(QStringLiteral("id")) : QString();
}
void TWinTask::SetId(const QString &AValue)
{
    pDefinition->EnsureChild(QStringLiteral("Principals"))
        .EnsureChild(QStringLiteral("Principal"))
        .SetAttribute(QStringLiteral("id"), AValue);
}
TLogonType TWinTask::LogonType() const
{
    const QString text = pDefinition->TextAt(QStringLiteral("Principals/Principal/LogonType"));
    // The position in LogonTypeNames is the code; unknown text gives -1 and so ltNone.
    return LogonTypeFromCode(int(LogonTypeNames().indexOf(text)));
}
void TWinTask::SetLogonType(TLogonType AValue)
{
    pDefinition->SetTextAt(QStringLiteral("Principals/Principal/LogonType"),
                           LogonTypeNames().at(int(AValue)));
}
bool TWinTask::HighestRunLevel() const
{
    // Any value other than HighestAvailable, an absent one included, reads as false.
    return pDefinition->TextAt(QStringLiteral("Principals/Principal/RunLevel")) == u"HighestAvailable";
}
void TWinTask::SetHighestRunLevel(bool AValue)
{
    pDefinition->SetTextAt(QStringLiteral("Principals/Principal/RunLevel"),
                           AValue ? QStringLiteral("HighestAvailable") : QStringLiteral("LeastPrivilege"));
}

QString TWinTask::XmlText() const
{
    return QString::fromUtf8(WriteTaskXml(*pDefinition));
}

void TWinTask::SetXmlText(const QString &AValue)
{
    QString error;
    std::unique_ptr<TXmlElement> definition = ParseTaskXml(AValue, error);
    // A refused document throws with the parser's message and leaves the current definition
    // untouched.
    if (!definition)
        Raise(EINVAL, error);
    // The root keeps its address: the settings wrappers hold it.
    *pDefinition = std::move(*definition);
    // The children were replaced, so every trigger and action wrapper must be rebuilt before it is
    // used again.
    Refresh();
}

QString TWinTask::CompatibilityAsString() const
{
    return ::CompatibilityAsString(FSettings.Compatibility());
}

TWinTaskAction &TWinTask::NewAction(TWinTaskActionType AActionType)
{
    TWinTaskAction &action = FActions.New(AActionType);
    // The new action becomes the selected one.
    FSelectedAction = FActions.Count() - 1;
    return action;
}

TWinTaskTrigger &TWinTask::NewTrigger(TWinTaskTriggerType ATriggerType)
{
    TWinTaskTrigger &trigger = FTriggers.New(ATriggerType);
    // A new trigger starts now, and a logon trigger is tied to the task's own user.
    trigger.SetStartTime(Now());
    if (ATriggerType == ttLogon)
        trigger.SetLogonUserId(UserId());
    return trigger;
}

bool TWinTask::DeleteTrigger(int AIndex)
{
    // An index out of range leaves the triggers as they are.
    if (AIndex < 0 || AIndex >= TriggerCount())
        return true;
    FTriggers.Remove(AIndex);
    return true;
}

int TWinTask::IndexOfNextExecAction(int AFromIndex)
{
    FSelectedAction = -1;
    // A negative start index begins at 0; the selection is -1 when no executable action follows.
    for (int i = qMax(AFromIndex, 0); i < ActionCount(); ++i)
        if (Actions(i).ActionType() == taExec) {
            FSelectedAction = i;
            break;
        }
    return FSelectedAction;
}

int TWinTask::IndexOfApp(const QString &AAppFilter)
{
    FSelectedAction = -1;
    // Matches the end of the unquoted path regardless of case, e.g. filter app.exe finds
    // C:\Tools\App.exe; the first match is selected.
    for (int i = 0; i < ActionCount(); ++i)
        if (Actions(i).ActionType() == taExec &&
            Actions(i).Path().endsWith(AAppFilter, Qt::CaseInsensitive)) {
            FSelectedAction = i;
            break;
        }
    return FSelectedAction;
}

// ---- Registered task ----------------------------------------------------------------------

TWinRegisteredTask::TWinRegisteredTask(TWinTaskFolder *AFolder, const QString &ATaskName,
                                       std::unique_ptr<TXmlElement> ADefinition, QString ADamage)
    : FFolder(AFolder), FTaskName(ATaskName), FDamage(std::move(ADamage)),
      FTask(std::make_unique<TWinTask>(std::move(ADefinition)))
{
}

void TWinRegisteredTask::Refresh()
{
    FTask->Refresh();
}

void TWinRegisteredTask::Run()
{
    // Cached runtimes are dropped first so that the next status read asks the service again
    // instead of showing the state from before the run.
    FFolder->ForgetRuntimes();
    FFolder->Service().RunTask(FFolder->FolderPath(), FTaskName);
}

void TWinRegisteredTask::Stop()
{
    FFolder->ForgetRuntimes();
    FFolder->Service().StopTask(FFolder->FolderPath(), FTaskName);
}

TTaskRuntime TWinRegisteredTask::Runtime() const
{
    return FFolder->RuntimeOf(FTaskName);
}

int32_t TWinRegisteredTask::LastResult() const
{
    return Runtime().LastResult;
}
QDateTime TWinRegisteredTask::LastRunTime() const
{
    return Runtime().LastRun;
}
QDateTime TWinRegisteredTask::NextRunTime() const
{
    // AdmittedStart gets both the definition and the runtime's next elapse time.
    return AdmittedStart(FTask->Definition(), Runtime().NextElapses);
}
QString TWinRegisteredTask::LastRunTimeAsString() const
{
    return DateTimeToDisplayText(LastRunTime());
}
QString TWinRegisteredTask::NextRunTimeAsString() const
{
    return DateTimeToDisplayText(NextRunTime());
}

QString TWinRegisteredTask::Path() const
{
    const QString folder = FFolder->FolderPath();
    return (folder.endsWith(u'\\') ? folder : folder + u'\\') + FTaskName;
}

TWinTaskStatus StatusOfRuntime(const TTaskRuntime &ARuntime)
{
    // Checked in order: a failure wins over a disabled timer, which wins over the service state;
    // any other state, an empty one included, counts as ready.
    if (!ARuntime.Failure.isEmpty())
        return tsFailed;
    if (!ARuntime.TimerEnabled)
        return tsDisabled;
    if (ARuntime.ServiceState == u"activating")
        return tsQueued;
    if (ARuntime.ServiceState == u"active" || ARuntime.ServiceState == u"reloading" ||
        ARuntime.ServiceState == u"deactivating")
        return tsRunning;
    return tsReady;
}

TWinTaskStatus TWinRegisteredTask::Status() const
{
    // A definition that could not be loaded reports tsDamaged whatever the runtime says, and
    // Failure then gives the load error.
    return FDamage.isEmpty() ? StatusOfRuntime(Runtime()) : tsDamaged;
}

QString TWinRegisteredTask::Failure() const
{
    return FDamage.isEmpty() ? Runtime().Failure : FDamage;
}

QString TWinRegisteredTask::StatusAsString() const
{
    return ::StatusAsString(Status());
}

QString TWinRegisteredTask::Xml() const
{
    try {
        // Prefers the definition as the service stores it; when that cannot be read, the in-memory
        // tree is written out instead.
        return QString::fromUtf8(FFolder->Service().ReadDefinition(FFolder->FolderPath(), FTaskName));
    } catch (const ETaskSchedulerError &) {
        return FTask->XmlText();
    }
}

bool TWinRegisteredTask::Enabled() const
{
    // A damaged or failed task counts as enabled here, since only tsDisabled is excluded.
    return Status() != tsDisabled;
}

void TWinRegisteredTask::SetEnabled(bool AValue)
{
    FFolder->ForgetRuntimes();
    // The local setting changes only after the service call returned; a throw leaves it as before.
    FFolder->Service().SetTaskEnabled(FFolder->FolderPath(), FTaskName, AValue);
    FTask->Settings().SetEnabled(AValue);
}

// ---- Folder -------------------------------------------------------------------------------

TWinTaskFolder::TWinTaskFolder(TTaskService *AService, QString APath)
    : pRootFolder(AService), FPath(std::move(APath))
{
}

void TWinTaskFolder::ClearError()
{
    FErrorCode = 0;
    FErrMsg.clear();
}

void TWinTaskFolder::SetError(const ETaskSchedulerError &AError)
{
    FErrorCode = AError.Code;
    FErrMsg = AError.Message();
}

TTaskRuntime TWinTaskFolder::RuntimeOf(const QString &ATaskName)
{
    // Long enough for one pass over all tasks, short against the browser's polling.
    constexpr qint64 KeepMs = 300;
    // Refetched when nothing is cached, the clock was never started, or 300 ms have passed.
    // Example: 20 tasks read in one pass query the service once for all names, and a read 400 ms
    // later queries again.
    if (!FRuntimes || !FRuntimesAge.isValid() || FRuntimesAge.elapsed() > KeepMs) {
        QStringList names;
        for (const auto &task : FTasks)
            names << task->TaskName();
        try {
            FRuntimes = std::make_unique<QHash<QString, TTaskRuntime>>(pRootFolder->Runtimes(FPath, names));
        } catch (const ETaskSchedulerError &) {
            // A manager that went away shows as "Unknown"; the polling must not end on it.
            FRuntimes = std::make_unique<QHash<QString, TTaskRuntime>>();
        }
        FRuntimesAge.start();
    }
    // An unknown name gives a default-constructed TTaskRuntime.
    return FRuntimes->value(ATaskName);
}

void TWinTaskFolder::ForgetRuntimes()
{
    FRuntimes.reset();
}

uint32_t TWinTaskFolder::Refresh()
{
    ClearError();
    ForgetRuntimes();
    // The old lists are dropped before the service is asked, so after a failure the folder shows
    // only what was read before it.
    FTasks.clear();
    FFolders.clear();
    try {
        for (const QString &name : pRootFolder->TaskNames(FPath)) {
            // One definition that cannot be read is listed as damaged; the others stay usable.
            try {
                FTasks.push_back(std::make_unique<TWinRegisteredTask>(
                    this, name, pRootFolder->LoadDefinition(FPath, name)));
            } catch (const ETaskSchedulerError &error) {
                FTasks.push_back(
                    std::make_unique<TWinRegisteredTask>(this, name, NewTaskXml(), error.Message()));
            }
            // The task's index is its position in FTasks, set right after it is appended.
            FTasks.back()->SetTaskIndex(int(FTasks.size()) - 1);
        }
        // Subfolder paths are joined the same way as task paths.
        const QString prefix = FPath.endsWith(u'\\') ? FPath : FPath + u'\\';
        for (const QString &name : pRootFolder->FolderNames(FPath))
            FFolders.push_back(std::make_unique<TWinTaskSubFolder>(name, prefix + name));
    } catch (const ETaskSchedulerError &error) {
        // A listing failure ends the whole refresh; the returned FErrorCode is 0 on success.
        SetError(error);
    }
    return FErrorCode;
}

int TWinTaskFolder::IndexOfTask(const QString &ATaskName) const
{
    // Case-insensitive because both names are lowered before the comparison.
    for (size_t i = 0; i < FTasks.size(); ++i)
        if (QString::localeAwareCompare(FTasks[i]->TaskName().toLower(), ATaskName.toLower()) == 0)
            return int(i);
    return -1;
}

int TWinTaskFolder::IndexOfFolder(const QString &AFolderName) const
{
    for (size_t i = 0; i < FFolders.size(); ++i)
        if (QString::localeAwareCompare(FFolders[i]->Name().toLower(), AFolderName.toLower()) == 0)
            return int(i);
    return -1;
}

int TWinTaskFolder::RegisterTask(const QString &ATaskName, TWinTask &ATask, const QString &AUsername,
                                 const QString &APassword)
{
    ClearError();
    QString user = AUsername;
    QString password = APassword;
    // With ltToken no credentials are passed at all; with ltService only the user name is.
    if (ATask.LogonType() == ltToken) {
        user.clear();
        password.clear();
    } else if (ATask.LogonType() == ltService) {
        password.clear();
    }
    try {
        pRootFolder->RegisterTask(FPath, ATaskName, ATask.Definition(), user, password);
    } catch (const ETaskSchedulerError &error) {
        SetError(error);
        return -1;
    }
    const uint32_t code = FErrorCode;
    // The list is reread so that the returned index points into the new FTasks; it is -1 when the
    // task is not found there.
    Refresh();
    if (code != 0)
        return -1;
    return IndexOfTask(ATaskName);
}

bool TWinTaskFolder::DeleteTask(const QString &ATaskName)
{
    ClearError();
    try {
        pRootFolder->DeleteTask(FPath, ATaskName);
    } catch (const ETaskSchedulerError &error) {
        SetError(error);
        return false;
    }
    Refresh();
    return FErrorCode == 0;
}

int TWinTaskFolder::CreateFolder(const QString &AName)
{
    ClearError();
    try {
        pRootFolder->CreateFolder(FPath, AName);
    } catch (const ETaskSchedulerError &error) {
        SetError(error);
        return -1;
    }
    Refresh();
    // The new folder's index after the reread, or -1.
    return FErrorCode == 0 ? IndexOfFolder(AName) : -1;
}

bool TWinTaskFolder::DeleteFolder(const QString &AName)
{
    ClearError();
    try {
        pRootFolder->DeleteFolder(FPath, AName);
    } catch (const ETaskSchedulerError &error) {
        SetError(error);
        return false;
    }
    Refresh();
    return FErrorCode == 0;
}

QString TWinTaskFolder::FolderName() const
{
    if (FPath == u"\\")
        return {};
    return FPath.section(u'\\', -1);
}

// ---- Scheduler ----------------------------------------------------------------------------

TWinTaskScheduler::TWinTaskScheduler(std::unique_ptr<TTaskService> AService)
    : pService(AService ? std::move(AService)
                        : std::make_unique<TTaskService>(TTaskLocations::ForCurrentUser()))
{
}

TWinTaskScheduler::~TWinTaskScheduler() = default;

int32_t TWinTaskScheduler::Init()
{
    // A negative earlier result is returned without connecting again.
    if (FResult < 0)
        return FResult;
    // Connect throws on failure, which CreateWinTaskScheduler catches.
    pService->Connect();
    return int32_t(Refresh());
}

uint32_t TWinTaskScheduler::Refresh()
{
    FTaskFolder.reset();
    // The new folder replaces the old one even when its refresh reported an error, and that error
    // code is returned.
    auto folder = std::make_unique<TWinTaskFolder>(pService.get(), FFolder);
    const uint32_t result = folder->Refresh();
    FTaskFolder = std::move(folder);
    return result;
}

std::unique_ptr<TWinTask> TWinTaskScheduler::NewTask() const
{
    auto task = std::make_unique<TWinTask>();
    // New tasks carry the compatibility that SystemCompatibility gives.
    task->Settings().SetCompatibility(SystemCompatibility());
    return task;
}

bool TWinTaskScheduler::IsRunning()
{
    // ScheduleServiceState gives 4 exactly when a connection to the service succeeds.
    return ScheduleServiceState() == 4;
}

void TWinTaskScheduler::SetPath(const QString &APath)
{
    FFolder = APath;
    Refresh();
}

int32_t CreateWinTaskScheduler(std::unique_ptr<TWinTaskScheduler> &AScheduler, QString *AError)
{
    AScheduler.reset();
    auto scheduler = std::make_unique<TWinTaskScheduler>();
    try {
        const int32_t result = scheduler->Init();
        // The scheduler is handed out only for a non-negative result.
        if (result >= 0)
            AScheduler = std::move(scheduler);
        return result;
    } catch (const ETaskSchedulerError &error) {
        if (AError)
            *AError = error.Message();
        // A thrown error becomes a negative result made of the high bit and the low 16 bits of the
        // code, e.g. code 13 gives 0x8000000D; AScheduler then stays empty.
        return int32_t(0x80000000u | (error.Code & 0xffffu));
    }
}

TWinTaskCompatibility SystemCompatibility()
{
    return tcWin10;
}

int ScheduleServiceState()
{
    try {
        // A fresh service for the current user is connected only to test that it can be reached: 4
        // when that works, 0 when it throws.
        TTaskService service(TTaskLocations::ForCurrentUser());
        service.Connect();
        return 4;
    } catch (const ETaskSchedulerError &) {
        return 0;
    }
}
