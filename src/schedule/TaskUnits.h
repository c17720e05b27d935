#pragma once

#include <QByteArray>
#include <QDate>
#include <QDateTime>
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
// and "every N days/weeks" counted from the start day (or the start's Monday).
struct TStartCondition
{
    QDateTime NotBefore; // null: none
    QDateTime NotAfter;  // null: none
    int EveryDays = 0;   // above 1 only
    int EveryWeeks = 0;  // above 1 only
    QDate Anchor;        // the start day, or the Monday of its week

    bool IsEmpty() const
    {
        return !NotBefore.isValid() && !NotAfter.isValid() && EveryDays < 2 && EveryWeeks < 2;
    }
    // True when a start at AMoment (local) passes.
    bool Admits(const QDateTime &AMoment) const;
};

// One trigger's part of the timer.
struct TTriggerPlan
{
    QStringList OnCalendar;
    TStartCondition Condition;
};

struct TUnitFiles
{
    QByteArray Service;
    QByteArray Timer; // empty when no trigger needs one
    // The units that enabling the task enables: the timer and, for a wake trigger, the service.
    QStringList EnableUnits;
    // Start (restart) the timer at registration: false when it has only triggers counted
    // from the manager's start, which would elapse at once.
    bool StartTimer = false;
    // What the definition holds that the units do not realise, one line each.
    QStringList Unrealised;
    // Why the definition cannot be realised at all, one message each: registration refuses it.
    QStringList Refused;
};

// The calendar expressions and the condition of one trigger element; empty OnCalendar for
// triggers that are not calendar-based.
TTriggerPlan PlanTrigger(const TXmlElement &ATrigger);
// The shell command of ExecCondition= for the triggers' conditions (any one passing lets
// the start through; a start by hand always passes). Empty when no trigger has one.
QString ConditionCommand(const QList<TStartCondition> &AConditions);
TUnitFiles MakeUnitFiles(const TXmlElement &ADefinition, const TUnitContext &AContext);

// The start that really runs, given the manager's next elapse of the task's timer: the
// elapse itself when the start condition lets it through, else the first later elapse of
// the calendar triggers that the condition admits (a start date still ahead, an off day of
// "every N days/weeks"); null when none is left (the end boundary has passed) or AElapse is.
QDateTime AdmittedStart(const TXmlElement &ADefinition, const QDateTime &AElapse);

// The target that enabled timers are wanted by.
inline constexpr char TimersTarget[] = "timers.target";
// Name of the target that the resume unit starts in every manager after the computer woke up.
inline constexpr char ResumeTarget[] = "akstarter-resume.target";
