#pragma once

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

class TXmlElement;

// How a task definition becomes a systemd service and timer. What systemd cannot express
// stays in the definition and is named in Unrealised.

// Who runs the service and where: the scope's manager, and in the system manager the
// account (User=; empty runs as root).
struct TUnitContext
{
    bool SystemManager = false;
    QString RunAsUser;
    QString UnitBase; // "akstarter-..." without suffix
    QString TaskName;
};

// The limits a timer's start has to pass beyond its calendar: start and end boundaries,
// "every N days/weeks" counted from the start day (or the start's Monday), the days of a
// monthly trigger whose repetitions reach past midnight, and a repetition without end
// whose interval does not divide a day.
struct TStartCondition
{
    QDateTime NotBefore; // null: none
    QDateTime NotAfter;  // null: none
    int EveryDays = 0;   // above 1 only
    int EveryWeeks = 0;  // above 1 only
    QDate Anchor;        // the start day, or the Monday of its week
    // The timer's starts repeat a run that began so many days earlier: the day tests read
    // the day of that run, not the day of the start.
    int DayOffset = 0;
    // The day of that run must be one of a monthly trigger's days.
    bool ByMonth = false;
    uint32_t MonthDays = 0; // bit 0 the 1st, bit 31 the last day
    uint16_t Months = 0;    // bit 0 January
    uint8_t Weekdays = 0;   // bit 0 Sunday; with Weeks: the n-th weekdays
    uint8_t Weeks = 0;      // bit 0 the first, bit 4 the last week
    // Starts a whole number of these seconds (of local wall-clock time) after NotBefore.
    qint64 Every = 0;
    // Seconds a timer's start may come late (its random delay).
    int Slack = 0;

    bool IsEmpty() const
    {
        return !NotBefore.isValid() && !NotAfter.isValid() && EveryDays < 2 && EveryWeeks < 2 && !ByMonth &&
               Every == 0;
    }
    // True when a start at AMoment (local) passes.
    bool Admits(const QDateTime &AMoment) const;
};

// One timer of a task: a trigger's calendar expressions (or its start after logon or boot)
// and the condition its starts pass. A trigger has a timer of its own, so that its limits
// hold whatever else the task holds, and one more for each day its repetitions reach past
// midnight.
struct TTriggerPlan
{
    int Trigger = 0;   // the trigger's position in the definition, from 0
    int DayOffset = 0; // of the repetitions it holds
    QStringList OnCalendar;
    bool AfterStart = false; // started after logon or boot instead of by the calendar
    uint32_t Delay = 0;      // of a start after logon or boot
    uint32_t RandomDelay = 0;
    TStartCondition Condition;
    // The timer's name after the task's unit name: "" for the task's first timer (name.timer),
    // else "@<trigger>" or "@<trigger>.<day offset>" (name@2.timer, name@2.1.timer).
    QString Instance;
};

// The timers of one trigger element, with instance names as the trigger's own; empty for
// triggers that have none (waking up, idle ...).
QList<TTriggerPlan> PlanTrigger(const TXmlElement &ATrigger);
// The timers of every enabled trigger of a definition, named as the units are written.
QList<TTriggerPlan> PlanTimers(const TXmlElement &ADefinition);
// The timer unit of a plan.
QString TimerUnitName(const QString &AUnitBase, const QString &AInstance);
// The shell command of ExecCondition= for the timers' conditions: each timer's start is
// checked against its own trigger's condition (the manager names the timer in
// $TRIGGER_UNIT); a start by hand always passes. Empty when no timer has a condition.
QString ConditionCommand(const QList<TTriggerPlan> &APlans);

struct TUnitFiles
{
    QByteArray Service;
    // The timer units by name.
    QList<QPair<QString, QByteArray>> Timers;
    // The units that enabling the task enables: the timers and, for a wake trigger, the service.
    QStringList EnableUnits;
    // The timers to start (restart) at registration: not those counted from the manager's
    // start, which would elapse at once.
    QStringList StartTimers;
    // What the definition holds that the units do not realise, one line each.
    QStringList Unrealised;
    // Why the definition cannot be realised at all, one message each: registration refuses it.
    QStringList Refused;
};

TUnitFiles MakeUnitFiles(const TXmlElement &ADefinition, const TUnitContext &AContext);

// The start that really runs, given the manager's next elapse of each of the task's timers
// (by instance): for each timer the elapse itself when its condition lets it through, else
// the first later elapse of its calendar that the condition admits; the earliest of them.
// Null when none is left.
QDateTime AdmittedStart(const TXmlElement &ADefinition, const QHash<QString, QDateTime> &AElapses);
// The next starts after AFrom, up to ACount of them, as the timers will have them.
QList<QDateTime> NextStarts(const TXmlElement &ADefinition, const QDateTime &AFrom, int ACount);

// The event query of a trigger "when the computer wakes up", as the wizard writes it.
inline constexpr char WakeUpQuery[] =
    "<QueryList><Query Id=\"0\" Path=\"System\"><Select Path=\"System\">*[System[Provider[@Name="
    "'Microsoft-Windows-Kernel-Power'] and (EventID=107 or EventID=507)]]</Select></Query></QueryList>";
// Whether an event trigger's query asks for the computer waking up.
bool IsWakeUpQuery(const QString &ASubscription);

// The target that enabled timers are wanted by.
inline constexpr char TimersTarget[] = "timers.target";
// The system's unit that runs after the computer woke up and starts the resume target.
inline constexpr char ResumeService[] = "akstarter-resume.service";
// Name of the target that the resume unit starts in every manager after the computer woke up.
inline constexpr char ResumeTarget[] = "akstarter-resume.target";
