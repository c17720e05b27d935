#include "schedule/TaskUnits.h"

#include "run/CommandLine.h"
#include "schedule/TaskTime.h"
#include "schedule/TaskXml.h"
#include "schedule/WinTask.h"
#include "util/StrUtils.h"

#include <QMap>
#include <QTextStream>

#include <map>

namespace {

constexpr int SecondsPerDay = 86400;
// More repetitions than a day has minutes are not worth a calendar line each.
constexpr int MaxRepetitions = 1440;

const char *const WeekdayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

QString Two(int AValue)
{
    return QStringLiteral("%1").arg(AValue, 2, 10, QChar(u'0'));
}

QString WeekdayList(uint32_t AMask, int AShift)
{
    QStringList names;
    for (int day = 0; day < 7; ++day)
        if (AMask & (1u << day))
            names << QString::fromLatin1(WeekdayNames[(day + AShift) % 7]);
    return names.join(u',');
}

QString MonthSpec(uint32_t AMask)
{
    if ((AMask & 0xfff) == 0xfff || (AMask & 0xfff) == 0)
        return QStringLiteral("*");
    QStringList months;
    for (int month = 0; month < 12; ++month)
        if (AMask & (1u << month))
            months << Two(month + 1);
    return months.join(u',');
}

// Quotes one word of a command line for systemd: specifiers ("%") and variables ("$")
// are doubled so that they reach the program as written.
QString SystemdWord(const QString &AWord)
{
    QString text;
    bool plain = !AWord.isEmpty();
    for (const QChar c : AWord) {
        switch (c.unicode()) {
        case u'%':
            text += QStringLiteral("%%");
            break;
        case u'$':
            text += QStringLiteral("$$");
            break;
        case u'\\':
            text += QStringLiteral("\\\\");
            plain = false;
            break;
        case u'"':
            text += QStringLiteral("\\\"");
            plain = false;
            break;
        case u'\n':
            text += QStringLiteral("\\n");
            plain = false;
            break;
        case u'\t':
            text += QStringLiteral("\\t");
            plain = false;
            break;
        default:
            if (c.unicode() < 0x20) {
                text += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QChar(u'0'));
                plain = false;
            } else {
                if (c.isSpace() || c == u'\'' || c == u';')
                    plain = false;
                text += c;
            }
        }
    }
    return plain ? text : u'"' + text + u'"';
}

// A value on one line of a unit file: line breaks would start a new setting.
QString OneLine(const QString &AText)
{
    QString text = AText;
    for (QChar &c : text)
        if (c.unicode() < 0x20)
            c = u' ';
    return text.replace(u'%', QStringLiteral("%%"));
}

int NiceOf(TThreadPriority APriority)
{
    switch (APriority) {
    case tpTimeCritical:
        return -15;
    case tpHighest:
        return -10;
    case tpHigher:
        return -5;
    case tpNormal:
        return 0;
    case tpLower:
        return 5;
    case tpLowest:
        return 10;
    case tpIdle:
        return 19;
    }
    return 0;
}

struct TRepetition
{
    int DayOffset;
    int Second; // of the day
};

// The start times of one trigger's day, each with the day it falls on (0 the trigger's
// own day, 1 the next ...).
std::vector<TRepetition> RepetitionsOf(const TWinTaskTrigger &ATrigger, int AStartSecond, bool &AIndefinite)
{
    std::vector<TRepetition> result;
    const uint32_t interval = ATrigger.Interval();
    uint32_t duration = ATrigger.Duration();
    AIndefinite = interval > 0 && duration == 0;
    if (interval == 0) {
        result.push_back({0, AStartSecond});
        return result;
    }
    if (AIndefinite) {
        // Repeating without end: every time of day that the interval reaches, on every day.
        if (SecondsPerDay % interval == 0) {
            for (uint32_t k = 0; k < SecondsPerDay / interval && result.size() < size_t(MaxRepetitions) * 60;
                 ++k)
                result.push_back({0, int((AStartSecond + k * interval) % SecondsPerDay)});
            return result;
        }
        duration = SecondsPerDay;
        AIndefinite = false;
    }
    for (uint64_t k = 0; uint64_t(k) * interval < duration && result.size() < size_t(MaxRepetitions) * 60;
         ++k) {
        const uint64_t second = AStartSecond + k * interval;
        result.push_back({int(second / SecondsPerDay), int(second % SecondsPerDay)});
    }
    return result;
}

} // namespace

bool TStartCondition::Admits(const QDateTime &AMoment) const
{
    if (NotBefore.isValid() && AMoment < NotBefore)
        return false;
    if (NotAfter.isValid() && AMoment >= NotAfter)
        return false;
    const qint64 days = Anchor.daysTo(AMoment.date());
    if (EveryDays > 1 && (days < 0 || days % EveryDays != 0))
        return false;
    if (EveryWeeks > 1 && (days < 0 || days / 7 % EveryWeeks != 0))
        return false;
    return true;
}

TTriggerPlan PlanTrigger(const TXmlElement &ATrigger)
{
    TTriggerPlan plan;
    const TWinTaskTrigger trigger(const_cast<TXmlElement *>(&ATrigger));
    const TWinTaskTriggerType type = trigger.TriggerType();
    if (type != ttTime && type != ttDaily && type != ttWeekly && type != ttMonthly && type != ttMonthlyDow)
        return plan;
    const QDateTime start = trigger.StartTime();
    const QTime startTime = start.isValid() ? start.time() : QTime(0, 0);
    bool indefinite = false;
    const std::vector<TRepetition> times =
        RepetitionsOf(trigger, startTime.msecsSinceStartOfDay() / 1000, indefinite);

    // Calendar lines by day, then by minute and second, with the hours listed.
    std::map<int, QMap<QString, QStringList>> byDay;
    for (const TRepetition &time : times)
        byDay[time.DayOffset][Two(time.Second / 60 % 60) + u':' + Two(time.Second % 60)]
            << Two(time.Second / 3600);

    TStartCondition &condition = plan.Condition;
    condition.NotAfter = trigger.EndTime();
    if (type != ttTime || indefinite)
        condition.NotBefore = start;
    for (const auto &[offset, minutes] : byDay) {
        QString day;
        switch (type) {
        case ttTime:
            day = indefinite ? QStringLiteral("*-*-*")
                             : (start.isValid() ? start.date() : QDate::currentDate())
                                   .addDays(offset)
                                   .toString(QStringLiteral("yyyy-MM-dd"));
            break;
        case ttDaily:
            day = QStringLiteral("*-*-*");
            break;
        case ttWeekly:
            day = WeekdayList(trigger.DaysOfWeek(), offset) + QStringLiteral(" *-*-*");
            break;
        default:
            break;
        }
        QStringList days;
        if (type == ttMonthly && offset == 0) {
            const uint32_t mask = trigger.DaysOfMonth();
            const QString months = MonthSpec(trigger.MonthsOfYear());
            QStringList list;
            for (int bit = 0; bit < 31; ++bit)
                if (mask & (1u << bit))
                    list << Two(bit + 1);
            if (!list.isEmpty())
                days << QStringLiteral("*-") + months + u'-' + list.join(u',');
            if (mask & 0x80000000u)
                days << QStringLiteral("*-") + months + QStringLiteral("~01");
        } else if (type == ttMonthlyDow && offset == 0) {
            const QString weekdays = WeekdayList(trigger.DaysOfWeek(), 0);
            const QString months = MonthSpec(trigger.MonthsOfYear());
            const uint16_t weeks = trigger.WeeksOfMonth();
            for (int week = 0; week < 4; ++week)
                if (weeks & (1u << week))
                    days << weekdays + QStringLiteral(" *-") + months + u'-' + Two(week * 7 + 1) +
                                QStringLiteral("..") + Two(week * 7 + 7);
            if (weeks & 0x10u)
                days << weekdays + QStringLiteral(" *-") + months + QStringLiteral("~07/1");
        } else if (!day.isEmpty()) {
            days << day;
        }
        for (const QString &daySpec : days)
            for (auto it = minutes.cbegin(); it != minutes.cend(); ++it)
                plan.OnCalendar << daySpec + u' ' + it.value().join(u',') + u':' + it.key();
    }
    if (start.isValid()) {
        if (type == ttDaily && trigger.DaysInterval() > 1) {
            condition.EveryDays = trigger.DaysInterval();
            condition.Anchor = start.date();
        } else if (type == ttWeekly && trigger.WeeksInterval() > 1) {
            condition.EveryWeeks = trigger.WeeksInterval();
            condition.Anchor = start.date().addDays(1 - start.date().dayOfWeek());
        }
    }
    return plan;
}

QString ConditionCommand(const QList<TStartCondition> &AConditions)
{
    QStringList alternatives;
    for (const TStartCondition &condition : AConditions) {
        // A trigger without limits lets every start through.
        if (condition.IsEmpty())
            return {};
        QStringList tests;
        if (condition.NotBefore.isValid())
            tests << QStringLiteral("test $$t -ge ") +
                         QString::number(condition.NotBefore.toSecsSinceEpoch());
        if (condition.NotAfter.isValid())
            tests << QStringLiteral("test $$t -lt ") + QString::number(condition.NotAfter.toSecsSinceEpoch());
        const qint64 anchor = QDate(1970, 1, 1).daysTo(condition.Anchor);
        if (condition.EveryDays > 1)
            tests << QStringLiteral("test $$(( (d - %1) %% %2 )) -eq 0").arg(anchor).arg(condition.EveryDays);
        if (condition.EveryWeeks > 1)
            tests << QStringLiteral("test $$(( (d - %1) / 7 %% %2 )) -eq 0")
                         .arg(anchor)
                         .arg(condition.EveryWeeks);
        alternatives << u"{ " + tests.join(QStringLiteral(" && ")) + u"; }";
    }
    if (alternatives.isEmpty())
        return {};
    // A start by hand has no TRIGGER_UNIT and always runs. The day number is that of the
    // local date of the elapse, counted in whole days so that daylight saving cannot shift it.
    return QStringLiteral("/bin/sh -c 'test -z \"$$TRIGGER_UNIT\" || { "
                          "t=$$(( $${TRIGGER_TIMER_REALTIME_USEC:-$$(date +%%s)000000} / 1000000 )); "
                          "d=$$(( $$(date -u -d \"$$(date -d @$$t +%%F)\" +%%s) / 86400 )); ") +
           alternatives.join(QStringLiteral(" || ")) + QStringLiteral("; }'");
}

TUnitFiles MakeUnitFiles(const TXmlElement &ADefinition, const TUnitContext &AContext)
{
    TUnitFiles files;
    TWinTask task(ADefinition.Clone());
    TWinTaskSettings &settings = task.Settings();

    QStringList timerLines;
    QList<TStartCondition> conditions;
    bool calendar = false;
    bool wake = false;
    uint32_t randomDelay = 0;
    uint32_t triggerLimit = 0;
    for (int i = 0; i < task.TriggerCount(); ++i) {
        const TWinTaskTrigger &trigger = task.Triggers(i);
        if (!trigger.Enabled())
            continue;
        const QString kind = trigger.TriggerTypeAsString();
        switch (trigger.TriggerType()) {
        case ttTime:
        case ttDaily:
        case ttWeekly:
        case ttMonthly:
        case ttMonthlyDow: {
            const TTriggerPlan plan = PlanTrigger(*trigger.TaskTrigger());
            bool dated = false;
            for (const QString &expression : plan.OnCalendar) {
                // systemd's calendar counts the years 1970 to 2199 only: such a date never comes.
                const int year = expression.section(u'-', 0, 0).toInt(&dated);
                if (dated && (year < 1970 || year > 2199)) {
                    files.Unrealised << QStringLiteral(
                        "starts outside the years 1970 to 2199 (they never come)");
                    continue;
                }
                timerLines << QStringLiteral("OnCalendar=") + expression;
                calendar = true;
            }
            conditions << plan.Condition;
            randomDelay = qMax(randomDelay, trigger.RandomDelay());
            if ((trigger.TriggerType() == ttMonthly || trigger.TriggerType() == ttMonthlyDow) &&
                trigger.Interval() > 0 &&
                trigger.StartTime().time().msecsSinceStartOfDay() / 1000 + qint64(trigger.Duration()) >
                    SecondsPerDay)
                files.Unrealised << QStringLiteral("repetitions of a monthly trigger past midnight");
            if (trigger.StopAtDurationEnd())
                files.Unrealised << QStringLiteral(
                    "stop all running tasks at the end of the repetition duration");
            break;
        }
        case ttLogon:
        case ttBoot:
            // The user's manager starts at his first logon; the system manager at boot.
            timerLines << (AContext.SystemManager && trigger.TriggerType() == ttBoot
                               ? QStringLiteral("OnBootSec=")
                               : QStringLiteral("OnStartupSec=")) +
                              QString::number(qMax<uint32_t>(trigger.Delay(), 1)) + u's';
            if (trigger.TriggerType() == ttLogon && AContext.SystemManager)
                files.Unrealised << QStringLiteral(
                    "logon trigger in the system manager (runs at system start)");
            if (trigger.TriggerType() == ttLogon && !trigger.LogonUserId().isEmpty() &&
                AContext.SystemManager)
                files.Unrealised << QStringLiteral("logon user ") + trigger.LogonUserId();
            break;
        case ttEvent:
            wake = true;
            if (trigger.Delay() > 0)
                files.Unrealised << QStringLiteral("delay after waking up");
            break;
        default:
            files.Unrealised << kind + QStringLiteral(" trigger");
            break;
        }
        triggerLimit = qMax(triggerLimit, trigger.ExecutionTimeLimit());
    }

    // ---- Service -------------------------------------------------------------------------
    QString service;
    QTextStream out(&service);
    out << "# Written by AkStarter for the scheduled task \"" << OneLine(AContext.TaskName)
        << "\"; its definition is kept beside it and rewrites this file.\n";
    out << "[Unit]\nDescription=AkStarter task " << OneLine(AContext.TaskName) << '\n';
    if (settings.RunOnlyIfNetwork() && AContext.SystemManager)
        out << "Wants=network-online.target\nAfter=network-online.target\n";
    if (settings.DisallowOnBatteries())
        out << "ConditionACPower=true\n";
    const int restarts = settings.RestartCount();
    const int restartSeconds = qMax(settings.RestartInterval() * 60, 1);
    if (restarts > 0)
        out << "StartLimitBurst=" << restarts + 1
            << "\nStartLimitIntervalSec=" << (restarts + 1) * restartSeconds << '\n';
    if (wake)
        out << "After=" << ResumeTarget << '\n';
    if (!settings.AllowDemandStart())
        out << "RefuseManualStart=yes\n";
    out << "\n[Service]\nType=exec\n";
    if (!AContext.RunAsUser.isEmpty())
        out << "User=" << OneLine(AContext.RunAsUser) << '\n';
    if (settings.RunOnlyIfNetwork())
        out << "ExecCondition=/bin/sh -c 'test -n \"$$(ip route show default 2>/dev/null; ip -6 route show "
               "default "
               "2>/dev/null)\"'\n";
    if (const QString condition = ConditionCommand(conditions); !condition.isEmpty())
        out << "ExecCondition=" << condition << '\n';
    bool haveProgram = false;
    for (int i = 0; i < task.ActionCount(); ++i) {
        const TWinTaskAction &action = task.Actions(i);
        if (action.ActionType() != taExec) {
            files.Unrealised << action.ActionTypeAsString() + QStringLiteral(" action");
            continue;
        }
        if (haveProgram) {
            files.Unrealised << QStringLiteral("program action ") + QString::number(i + 1);
            continue;
        }
        haveProgram = true;
        QStringList words{SystemdWord(action.Path())};
        for (const QString &argument : SplitCommandLine(action.Arguments()))
            words << SystemdWord(argument);
        out << "ExecStart=" << words.join(u' ') << '\n';
        const QString folder = UnquoteText(action.WorkingDirectory());
        if (folder.startsWith(u'/'))
            out << "WorkingDirectory=" << SystemdWord(folder) << '\n';
        else if (!folder.isEmpty())
            files.Unrealised << QStringLiteral("working folder ") + folder;
    }
    out << "Nice=" << NiceOf(settings.Priority()) << '\n';
    const uint32_t limit = triggerLimit > 0 ? triggerLimit : uint32_t(settings.ExecutionTimeLimit()) * 3600u;
    if (limit > 0)
        out << "RuntimeMaxSec=" << limit << '\n';
    if (restarts > 0)
        out << "Restart=on-failure\nRestartSec=" << restartSeconds << '\n';
    if (wake)
        out << "\n[Install]\nWantedBy=" << ResumeTarget << '\n';
    out.flush();
    files.Service = service.toUtf8();

    // ---- Timer ---------------------------------------------------------------------------
    if (!timerLines.isEmpty()) {
        QString timer;
        QTextStream tout(&timer);
        tout << "# Written by AkStarter for the scheduled task \"" << OneLine(AContext.TaskName) << "\".\n";
        tout << "[Unit]\nDescription=Schedule of the AkStarter task " << OneLine(AContext.TaskName)
             << "\n\n[Timer]\n";
        tout << "Unit=" << AContext.UnitBase << ".service\n";
        for (const QString &line : timerLines)
            tout << line << '\n';
        // Start on the second, as a scheduled start is expected to.
        tout << "AccuracySec=1s\n";
        if (randomDelay > 0)
            tout << "RandomizedDelaySec=" << randomDelay << '\n';
        if (settings.RunIfMissed())
            tout << "Persistent=true\n";
        if (settings.WakeToRun())
            tout << "WakeSystem=true\n";
        tout << "\n[Install]\nWantedBy=timers.target\n";
        tout.flush();
        files.Timer = timer.toUtf8();
        files.EnableUnits << AContext.UnitBase + QStringLiteral(".timer");
        files.StartTimer = calendar;
    }
    if (wake)
        files.EnableUnits << AContext.UnitBase + QStringLiteral(".service");

    // ---- What stays in the definition only -------------------------------------------------
    if (settings.WakeToRun() && !AContext.SystemManager)
        files.Unrealised << QStringLiteral("wake the computer (only the system manager can)");
    if (settings.StopOnBatteries())
        files.Unrealised << QStringLiteral("stop when going on batteries");
    if (settings.RunOnlyIfIdle())
        files.Unrealised << QStringLiteral("start only when the computer is idle (and the idle settings)");
    if (settings.MultipleInstances() != miIgnoreNew)
        files.Unrealised << QStringLiteral(
            "multiple instances policy (systemd never starts a second instance)");
    if (!settings.AllowHardTerminate())
        files.Unrealised << QStringLiteral("no hard termination");
    if (settings.DeleteExpiredTaskAfter() >= 0)
        files.Unrealised << QStringLiteral("delete the expired task");
    if (settings.Hidden())
        files.Unrealised << QStringLiteral("hidden");
    files.Unrealised.removeDuplicates();
    return files;
}
