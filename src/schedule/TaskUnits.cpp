#include "schedule/TaskUnits.h"

#include "run/CommandLine.h"
#include "run/RunLog.h"
#include "schedule/TaskTime.h"
#include "schedule/TaskXml.h"
#include "schedule/WinTask.h"
#include "util/SafeFormat.h"
#include "util/StrUtils.h"
#include "util/Translate.h"

#include <QFile>
#include <QMap>
#include <QTextStream>

#include <algorithm>
#include <climits>
#include <map>
#include <optional>
#include <vector>

namespace {

constexpr int SecondsPerDay = 86400;
// More repetitions than a day has minutes are not worth a calendar line each.
constexpr int MaxRepetitions = 1440;
// A timer with more calendar lines costs the manager more than any real schedule needs.
constexpr int MaxCalendarLines = 1000;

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

// A path as systemd takes it in a setting that holds one path: written as it is (only
// specifiers doubled), so it must be a plain, normalised absolute path on one line.
bool IsUnitPath(const QString &APath)
{
    if (!APath.startsWith(u'/') || APath.trimmed() != APath || QFile::encodeName(APath).size() >= PATH_MAX)
        return false;
    for (const QChar c : APath)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    for (const QString &step : APath.split(u'/'))
        if (step == u"." || step == u"..")
            return false;
    return true;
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

// One calendar expression as PlanTrigger writes it ("Mon,Fri *-*-* 07,19:05:00",
// "*-01,07-01,15 ...", "*-*~01 ...", "Sun *-*-08..14 ...", "Sat *-*~07/1 ...",
// "2026-03-05 ..."), taken apart to find the days and times it elapses on.
struct TCalendarLine
{
    uint8_t Weekdays = 0x7f;  // bit 0 Monday
    int Year = 0;             // 0: every year
    uint16_t Months = 0;      // bit 0 January; 0: every month
    uint32_t Days = 0;        // bit 0 the 1st; 0: every day
    int FromEnd = 0;          // "~N": the N-th last day of the month
    bool FromEndOn = false;   // "~N/1": that day and the ones after it
    std::vector<int> Seconds; // of the day, ascending

    bool Matches(const QDate &ADay) const
    {
        if (!(Weekdays & (1u << (ADay.dayOfWeek() - 1))))
            return false;
        if ((Year != 0 && ADay.year() != Year) || (Months != 0 && !(Months & (1u << (ADay.month() - 1)))))
            return false;
        if (FromEnd > 0) {
            const int day = ADay.daysInMonth() - FromEnd + 1;
            return FromEndOn ? ADay.day() >= day : ADay.day() == day;
        }
        return Days == 0 || (Days & (1u << (ADay.day() - 1)));
    }
};

// A comma list of numbers and ranges in 1..31 as a bit mask (bit 0 for 1); "*" gives 0.
bool NumberMask(const QString &AText, uint32_t &AMask)
{
    AMask = 0;
    if (AText == u"*")
        return true;
    for (const QString &part : AText.split(u',')) {
        const QStringList range = part.split(QStringLiteral(".."));
        bool ok1 = false, ok2 = false;
        const int from = range.value(0).toInt(&ok1);
        const int to = range.size() == 2 ? range.value(1).toInt(&ok2) : from;
        if (!ok1 || (range.size() == 2 && !ok2) || range.size() > 2 || from < 1 || to > 31 || from > to)
            return false;
        for (int n = from; n <= to; ++n)
            AMask |= 1u << (n - 1);
    }
    return true;
}

std::optional<TCalendarLine> ParseCalendarLine(const QString &ALine)
{
    TCalendarLine line;
    QStringList parts = ALine.split(u' ', Qt::SkipEmptyParts);
    if (parts.size() == 3) {
        line.Weekdays = 0;
        for (const QString &name : parts.takeFirst().split(u',')) {
            const int index = int(std::find(std::begin(WeekdayNames), std::end(WeekdayNames), name) -
                                  std::begin(WeekdayNames));
            if (index >= 7)
                return std::nullopt;
            line.Weekdays |= uint8_t(1u << ((index + 6) % 7));
        }
    }
    if (parts.size() != 2)
        return std::nullopt;
    QString date = parts[0];
    uint32_t mask = 0;
    if (const qsizetype tilde = date.indexOf(u'~'); tilde >= 0) {
        QString spec = date.mid(tilde + 1);
        line.FromEndOn = spec.endsWith(QStringLiteral("/1"));
        if (line.FromEndOn)
            spec.chop(2);
        bool ok = false;
        line.FromEnd = spec.toInt(&ok);
        if (!ok || line.FromEnd < 1 || line.FromEnd > 31)
            return std::nullopt;
        date = date.left(tilde) + QStringLiteral("-*");
    }
    const QStringList ymd = date.split(u'-');
    if (ymd.size() != 3)
        return std::nullopt;
    if (ymd[0] != u"*") {
        bool ok = false;
        line.Year = ymd[0].toInt(&ok);
        if (!ok || line.Year < 1)
            return std::nullopt;
    }
    if (!NumberMask(ymd[1], mask) || mask >= (1u << 12))
        return std::nullopt;
    line.Months = uint16_t(mask);
    if (!NumberMask(ymd[2], line.Days))
        return std::nullopt;
    const QStringList hms = parts[1].split(u':');
    if (hms.size() != 3)
        return std::nullopt;
    bool okM = false, okS = false;
    const int minute = hms[1].toInt(&okM);
    const int second = hms[2].toInt(&okS);
    if (!okM || !okS)
        return std::nullopt;
    for (const QString &hour : hms[0].split(u',')) {
        bool ok = false;
        const int h = hour.toInt(&ok);
        if (!ok || h < 0 || h > 23)
            return std::nullopt;
        line.Seconds.push_back(h * 3600 + minute * 60 + second);
    }
    std::sort(line.Seconds.begin(), line.Seconds.end());
    return line;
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
            if (trigger.Interval() > 0 && trigger.Interval() < 60)
                files.Refused << SafeFormat(Tr("Trigger %d repeats more often than once a minute."), i + 1);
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

    if (const qsizetype lines = timerLines.count(); lines > MaxCalendarLines)
        files.Refused << SafeFormat(Tr("The task's schedule needs %0:d calendar lines; at most %1:d are "
                                       "possible. Use fewer triggers or longer repetition intervals."),
                                    int(lines), MaxCalendarLines);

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
        // systemd reads a leading "+", "!", "@", "-" or ":" of the program as a request for
        // other rights, even inside quotes: a full path cannot begin with one.
        if (!action.Path().startsWith(u'/'))
            files.Refused << SafeFormat(
                Tr("The program of a task must be given with its full path, beginning "
                   "with \"/\": %s"),
                LogSafeText(action.Path().left(200)));
        QStringList words{SystemdWord(action.Path())};
        for (const QString &argument : SplitCommandLine(action.Arguments()))
            words << SystemdWord(argument);
        out << "ExecStart=" << words.join(u' ') << '\n';
        const QString folder = UnquoteText(action.WorkingDirectory());
        if (folder.startsWith(u'/')) {
            if (IsUnitPath(folder))
                out << "WorkingDirectory=" << QString(folder).replace(u'%', QStringLiteral("%%")) << '\n';
            else
                files.Refused << SafeFormat(Tr("The working folder \"%s\" cannot be given to systemd: it "
                                               "holds a control character, a blank at its start or end, "
                                               "or a \".\" or \"..\" step."),
                                            LogSafeText(folder.left(200)));
        } else if (!folder.isEmpty())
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
        tout << "\n[Install]\nWantedBy=" << TimersTarget << '\n';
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

QDateTime AdmittedStart(const TXmlElement &ADefinition, const QDateTime &AElapse)
{
    if (!AElapse.isValid())
        return {};
    // The same triggers and conditions as the units are written from.
    QList<TStartCondition> conditions;
    std::vector<TCalendarLine> lines;
    bool readable = true;
    if (const TXmlElement *triggers = ADefinition.Child(QStringLiteral("Triggers")))
        for (const auto &element : triggers->Children) {
            const TWinTaskTrigger trigger(element.get());
            const TWinTaskTriggerType type = trigger.TriggerType();
            if (!trigger.Enabled() || (type != ttTime && type != ttDaily && type != ttWeekly &&
                                       type != ttMonthly && type != ttMonthlyDow))
                continue;
            const TTriggerPlan plan = PlanTrigger(*element);
            conditions << plan.Condition;
            for (const QString &expression : plan.OnCalendar) {
                std::optional<TCalendarLine> line = ParseCalendarLine(expression);
                readable = readable && line.has_value();
                if (line)
                    lines.push_back(std::move(*line));
            }
        }
    if (ConditionCommand(conditions).isEmpty())
        return AElapse;
    const auto admitted = [&conditions](const QDateTime &AMoment) {
        return std::any_of(
            conditions.cbegin(), conditions.cend(),
            [&AMoment](const TStartCondition &ACondition) { return ACondition.Admits(AMoment); });
    };
    if (admitted(AElapse) || !readable)
        return AElapse;

    // No start is admitted before the earliest start boundary or after the latest end one.
    QDate first = AElapse.date();
    QDateTime last;
    int period = 1;
    bool bounded = true;
    std::optional<QDate> notBefore;
    for (const TStartCondition &condition : conditions) {
        if (!condition.NotBefore.isValid())
            notBefore = QDate();
        else if (!notBefore || (notBefore->isValid() && condition.NotBefore.date() < *notBefore))
            notBefore = condition.NotBefore.date();
        bounded = bounded && condition.NotAfter.isValid();
        if (condition.NotAfter.isValid() && (!last.isValid() || condition.NotAfter > last))
            last = condition.NotAfter;
        period = qMax(period, qMax(condition.EveryDays, condition.EveryWeeks * 7));
    }
    if (notBefore && notBefore->isValid() && *notBefore > first)
        first = *notBefore;
    if (bounded && AElapse >= last)
        return {};
    // Long enough for any calendar (a 29th of February) and interval to come round.
    const QDate horizon = first.addDays(4 * 366 + 2 * period);
    for (QDate day = first; day <= horizon; day = day.addDays(1)) {
        if (bounded && QDateTime(day, QTime(0, 0)) >= last)
            break;
        QDateTime best;
        for (const TCalendarLine &line : lines) {
            if (!line.Matches(day))
                continue;
            for (const int second : line.Seconds) {
                const QDateTime moment(day, QTime::fromMSecsSinceStartOfDay(second * 1000));
                if (moment > AElapse && (!best.isValid() || moment < best) && admitted(moment)) {
                    best = moment;
                    break;
                }
            }
        }
        if (best.isValid())
            return best;
    }
    return {};
}
