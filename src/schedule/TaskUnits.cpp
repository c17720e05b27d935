/*
 * Turns a scheduled task's XML definition into systemd units: one .timer file per plan and one
 * .service file that all the timers start, plus lists of refused and unrealised features.
 * PlanTimers runs PlanTrigger over each enabled trigger. PlanTrigger writes OnCalendar expressions
 * and puts whatever a calendar cannot say into a TStartCondition. ConditionCommand turns those
 * conditions into the service's ExecCondition script, which picks its branch by the timer's
 * instance suffix. StartsOf reads the same calendar lines back with ParseCalendarLine and filters
 * them with Admits, so AdmittedStart and NextStarts predict the starts that the units produce. The
 * plans' instance names are the shared key: the first plan overall has none, and each later one is
 * "@trigger[.dayoffset]".
 */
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
#include <numeric>
#include <optional>
#include <vector>

namespace {

// Day arithmetic here counts wall-clock days of exactly this length; daylight saving is left out.
constexpr int SecondsPerDay = 86400;
// More repetitions than a day has minutes are not worth a calendar line each.
constexpr int MaxRepetitions = 1440;
// A timer with more calendar lines costs the manager more than any real schedule needs.
constexpr int MaxCalendarLines = 1000;

// Index 0 is Sunday. The trigger masks use this order (bit 0 Sunday), and WeekdayList indexes the
// array directly.
const char *const WeekdayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// Zero-pads to two digits, so 7 gives "07". Values of 100 or more are not cut.
QString Two(int AValue)
{
    return QStringLiteral("%1").arg(AValue, 2, 10, QChar(u'0'));
}

// AShift moves each named day forward by that many days, for repetitions that spill past midnight.
// Sun and Sat (mask 0x41) with shift 1 give "Mon,Sun": the names follow bit order, not weekday
// order.
QString WeekdayList(uint32_t AMask, int AShift)
{
    QStringList names;
    for (int day = 0; day < 7; ++day)
        if (AMask & (1u << day))
            names << QString::fromLatin1(WeekdayNames[(day + AShift) % 7]);
    return names.join(u',');
}

// Only the low 12 bits count. All of them or none gives "*", and a mask of 0x41 gives "01,07".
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
    // An empty word starts as not plain, so it is written as "" and stays a separate argument.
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
            // Other control characters are written as a two-digit hex escape, such as \x1b.
            if (c.unicode() < 0x20) {
                text += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QChar(u'0'));
                plain = false;
            } else {
                // Blanks, single quotes and semicolons stay as they are, but they force the word
                // into double quotes. "a b" becomes "\"a b\"", while "50%" becomes 50%% without
                // quotes.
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
    // The length limit counts the bytes of the path in the local 8-bit encoding. The trimmed
    // comparison refuses a blank at either end.
    if (!APath.startsWith(u'/') || APath.trimmed() != APath || QFile::encodeName(APath).size() >= PATH_MAX)
        return false;
    for (const QChar c : APath)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    // Any "." or ".." step is refused. Empty steps from a doubled slash are not checked here.
    for (const QString &step : APath.split(u'/'))
        if (step == u"." || step == u"..")
            return false;
    return true;
}

// A value on one line of a unit file: line breaks would start a new setting.
QString OneLine(const QString &AText)
{
    // Every control character becomes a space, not only line breaks. After that, "%" is doubled so
    // that systemd expands no specifier in the text.
    QString text = AText;
    for (QChar &c : text)
        if (c.unicode() < 0x20)
            c = u' ';
    return text.replace(u'%', QStringLiteral("%%"));
}

// A higher priority gives a lower nice value, from -15 down to 19 for idle. A value the switch
// does not list falls through to 0.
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

// DayOffset counts days after the run's own day; Second is 0..86399.
struct TRepetition
{
    int DayOffset;
    int Second; // of the day
};

// The start times of one trigger's run, each with the day it falls on (0 the run's own
// day, 1 the next ...): the start and every repetition up to and with the end of the
// duration. Without a duration the repetition never ends: every time of day it reaches,
// on every day, and AEvery the interval when it does not divide a day (the times then
// take turns over several days).
std::vector<TRepetition> RepetitionsOf(const TWinTaskTrigger &ATrigger, int AStartSecond, bool &AEndless,
                                       qint64 &AEvery)
{
    std::vector<TRepetition> result;
    const uint64_t interval = ATrigger.Interval();
    const uint64_t duration = ATrigger.Duration();
    // A repetition counts as endless only when it has an interval and no duration.
    AEndless = interval > 0 && duration == 0;
    AEvery = 0;
    if (interval == 0) {
        result.push_back({0, AStartSecond});
        return result;
    }
    if (AEndless) {
        // gcd gives the number of distinct times of day the sequence reaches. With an interval of
        // 3600 that is 24 times, all in one day. With 25200 (7 h) the gcd is 3600, so again 24
        // hourly times, but the interval does not divide a day. AEvery then becomes 25200, and the
        // condition keeps only every seventh hour.
        const uint64_t times = SecondsPerDay / std::gcd(interval, uint64_t(SecondsPerDay));
        if (SecondsPerDay % interval != 0)
            AEvery = qint64(interval);
        // Endless times all keep DayOffset 0 and wrap modulo a day. The list is capped at
        // MaxRepetitions * 60 entries, which is one per second of the day.
        for (uint64_t k = 0; k < times && result.size() < size_t(MaxRepetitions) * 60; ++k)
            result.push_back({0, int((AStartSecond + k * interval) % SecondsPerDay)});
        return result;
    }
    // Both the start and the end of the duration are included. A start at 23:00 with interval 3600
    // and duration 7200 gives (0, 82800), (1, 0) and (1, 3600).
    for (uint64_t k = 0; k * interval <= duration && result.size() < size_t(MaxRepetitions) * 60; ++k) {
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

    // Weekdays here uses bit 0 for Monday (dayOfWeek() - 1), unlike the trigger masks. When
    // FromEnd is set, the day-of-month mask is not consulted.
    bool Matches(const QDate &ADay) const
    {
        if (!(Weekdays & (1u << (ADay.dayOfWeek() - 1))))
            return false;
        if ((Year != 0 && ADay.year() != Year) || (Months != 0 && !(Months & (1u << (ADay.month() - 1)))))
            return false;
        if (FromEnd > 0) {
            // Counts back from the month's end: "~07" in a 30-day month is the 24th. With
            // FromEndOn it covers the 24th to the 30th.
            const int day = ADay.daysInMonth() - FromEnd + 1;
            return FromEndOn ? ADay.day() >= day : ADay.day() == day;
        }
        return Days == 0 || (Days & (1u << (ADay.day() - 1)));
    }
};

// A comma list of numbers and ranges in 1..31 as a bit mask (bit 0 for 1); "*" gives 0.
bool NumberMask(const QString &AText, uint32_t &AMask)
{
    // Accepts "01,15" as 0x4001 and "08..14" as bits 7 to 13. An empty part, a part with two "..",
    // a reversed range or a number outside 1..31 makes it fail.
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

// Reads back only the forms PlanTrigger writes, not all of systemd's calendar syntax. It returns
// nullopt on anything else.
std::optional<TCalendarLine> ParseCalendarLine(const QString &ALine)
{
    TCalendarLine line;
    QStringList parts = ALine.split(u' ', Qt::SkipEmptyParts);
    // Three words mean the first one is a weekday list. Names must match WeekdayNames exactly, and
    // Sun (index 0) maps to bit 6 in this Monday-first mask.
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
    // "*-*~01" becomes "*-*-*" with FromEnd 1. "*-01,07~07/1" becomes "*-01,07-*" with FromEnd 7
    // and FromEndOn set.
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
    // A "*" year leaves Year at 0, which Matches reads as every year.
    if (ymd[0] != u"*") {
        bool ok = false;
        line.Year = ymd[0].toInt(&ok);
        if (!ok || line.Year < 1)
            return std::nullopt;
    }
    // NumberMask allows up to 31, so months above 12 are refused here by the mask bound.
    if (!NumberMask(ymd[1], mask) || mask >= (1u << 12))
        return std::nullopt;
    line.Months = uint16_t(mask);
    if (!NumberMask(ymd[2], line.Days))
        return std::nullopt;
    // Only the hour may be a list, and each hour gets the shared minute and second. "07,19:05:00"
    // gives 25500 and 68700. The list is sorted because StartsOf merges these seconds per day.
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

namespace {

// Local wall-clock seconds since the epoch's day: days counted by date, so that daylight
// saving shifts no start.
qint64 WallSeconds(const QDateTime &AMoment)
{
    // Drops milliseconds. 1970-01-02 01:00 local gives 86400 + 3600 = 90000, however far the local
    // offset moved in between.
    return QDate(1970, 1, 1).daysTo(AMoment.date()) * SecondsPerDay +
           AMoment.time().msecsSinceStartOfDay() / 1000;
}

bool Bit(uint32_t AMask, int ABit)
{
    // Bits outside 0..31, such as day() - 1 of an invalid date, give false instead of a shift C++
    // leaves undefined.
    return ABit >= 0 && ABit < 32 && (AMask >> ABit) & 1u;
}

// These are the five types that PlanTrigger turns into OnCalendar lines.
bool IsCalendarKind(TWinTaskTriggerType AType)
{
    return AType == ttTime || AType == ttDaily || AType == ttWeekly || AType == ttMonthly ||
           AType == ttMonthlyDow;
}

} // namespace

// Checks one start against the condition in the same order as the shell tests ShellTests writes,
// so the preview and the service reach the same decision. The order is bounds, day interval
// counted from Anchor, month rules, then the repeating interval.
bool TStartCondition::Admits(const QDateTime &AMoment) const
{
    if (NotBefore.isValid() && AMoment < NotBefore)
        return false;
    // NotAfter is exclusive: a start at exactly that moment is refused.
    if (NotAfter.isValid() && AMoment >= NotAfter)
        return false;
    // The day of the run this start repeats. A 00:30 start with DayOffset 1 is judged by the day
    // before it.
    const QDate day = AMoment.date().addDays(-DayOffset);
    const qint64 days = Anchor.daysTo(day);
    // With Anchor on the 1st and EveryDays 3, the 1st, 4th and 7th pass. Days before Anchor always
    // fail.
    if (EveryDays > 1 && (days < 0 || days % EveryDays != 0))
        return false;
    // Anchor is the Monday of the start's week, so days / 7 is the week number counted from it.
    if (EveryWeeks > 1 && (days < 0 || days / 7 % EveryWeeks != 0))
        return false;
    if (ByMonth) {
        if (Months != 0 && !Bit(Months, day.month() - 1))
            return false;
        const bool lastDay = day.day() == day.daysInMonth();
        if (Weeks == 0) {
            // MonthDays bits 0..30 are the 1st to the 31st, and bit 31 is the last day of any
            // month.
            if (!Bit(MonthDays, day.day() - 1) && !(Bit(MonthDays, 31) && lastDay))
                return false;
        } else if (!Bit(Weekdays, day.dayOfWeek() % 7) ||
                   !(Bit(Weeks & 15u, (day.day() - 1) / 7) ||
                     (Bit(Weeks, 4) && day.day() + 7 > day.daysInMonth()))) {
            return false;
        }
    }
    if (Every > 0) {
        // Wall seconds since NotBefore must lie at most Slack past a multiple of Every. With Every
        // 25200 from midnight, 07:00 and 14:00 pass and 01:00 does not.
        const qint64 since = WallSeconds(AMoment) - WallSeconds(NotBefore);
        if (since < 0 || since % Every > Slack)
            return false;
    }
    return true;
}

// Logon and boot triggers give one AfterStart plan with no calendar. Other non-calendar types give
// no plan. Calendar triggers give one plan per day offset that their repetitions reach.
QList<TTriggerPlan> PlanTrigger(const TXmlElement &ATrigger)
{
    QList<TTriggerPlan> plans;
    const TWinTaskTrigger trigger(const_cast<TXmlElement *>(&ATrigger));
    const TWinTaskTriggerType type = trigger.TriggerType();
    const QDateTime start = trigger.StartTime();
    if (type == ttLogon || type == ttBoot) {
        TTriggerPlan plan;
        plan.AfterStart = true;
        plan.Delay = trigger.Delay();
        plan.Condition.NotBefore = start;
        plan.Condition.NotAfter = trigger.EndTime();
        plans << plan;
        return plans;
    }
    if (!IsCalendarKind(type))
        return plans;
    // A trigger without a start time is scheduled from midnight.
    const QTime startTime = start.isValid() ? start.time() : QTime(0, 0);
    bool endless = false;
    qint64 every = 0;
    const std::vector<TRepetition> times =
        RepetitionsOf(trigger, startTime.msecsSinceStartOfDay() / 1000, endless, every);

    // Calendar lines by day, then by minute and second, with the hours listed.
    std::map<int, QMap<QString, QStringList>> byDay;
    // Groups the times by day, then by "MM:SS", listing the hours. Start 07:05 with interval 12 h
    // and duration 12 h gives byDay[0]["05:00"] = {"07", "19"}, which is written as 07,19:05:00.
    for (const TRepetition &time : times)
        byDay[time.DayOffset][Two(time.Second / 60 % 60) + u':' + Two(time.Second % 60)]
            << Two(time.Second / 3600);

    const uint32_t monthsMask = trigger.MonthsOfYear() & 0xfffu;
    for (const auto &[offset, minutes] : byDay) {
        TTriggerPlan plan;
        plan.DayOffset = offset;
        plan.RandomDelay = trigger.RandomDelay();
        TStartCondition &condition = plan.Condition;
        condition.NotAfter = trigger.EndTime();
        // The slack equals the random delay, so a start that RandomizedDelaySec pushed later still
        // passes the Every and NotAfter tests.
        condition.Slack = int(plan.RandomDelay);
        QStringList days;
        // An endless repetition uses an every-day calendar, and the Every test thins it out.
        // DayOffset stays 0 because all its times wrap into one day.
        if (endless) {
            // A repetition without end runs on from the first start, whatever day it is.
            condition.NotBefore = start;
            condition.Every = every;
            days << QStringLiteral("*-*-*");
        } else {
            // A one-time trigger names its date in the calendar line itself and gets no NotBefore.
            if (type != ttTime)
                condition.NotBefore = start;
            condition.DayOffset = offset;
            switch (type) {
            case ttTime:
                // Without a start date, today's date is used. The offset moves later repetitions
                // onto the following dates.
                days << (start.isValid() ? start.date() : QDate::currentDate())
                            .addDays(offset)
                            .toString(QStringLiteral("yyyy-MM-dd"));
                break;
            case ttDaily:
                days << QStringLiteral("*-*-*");
                // Without a valid start there is no anchor, so the trigger runs every day.
                if (start.isValid() && trigger.DaysInterval() > 1) {
                    condition.EveryDays = trigger.DaysInterval();
                    condition.Anchor = start.date();
                }
                break;
            case ttWeekly:
                // The weekday names shift with the offset: a Saturday 23:30 run that repeats past
                // midnight lists Sun for offset 1.
                days << WeekdayList(trigger.DaysOfWeek(), offset) + QStringLiteral(" *-*-*");
                if (start.isValid() && trigger.WeeksInterval() > 1) {
                    condition.EveryWeeks = trigger.WeeksInterval();
                    // dayOfWeek() is 1 for Monday, so a Thursday (4) start anchors three days
                    // earlier, on its Monday.
                    condition.Anchor = start.date().addDays(1 - start.date().dayOfWeek());
                }
                break;
            case ttMonthly:
            case ttMonthlyDow:
                if (offset > 0) {
                    // The days after a monthly day follow no calendar: every day, and the
                    // condition checks the day of the run they repeat.
                    days << QStringLiteral("*-*-*");
                    condition.ByMonth = true;
                    // A mask of all twelve months is stored as 0, which skips the month test.
                    condition.Months = uint16_t(monthsMask == 0xfffu ? 0 : monthsMask);
                    if (type == ttMonthly) {
                        condition.MonthDays = trigger.DaysOfMonth();
                    } else {
                        condition.Weekdays = uint8_t(trigger.DaysOfWeek() & 0x7fu);
                        condition.Weeks = uint8_t(trigger.WeeksOfMonth() & 0x1fu);
                    }
                } else if (type == ttMonthly) {
                    // Bits 0..30 give the listed days, and bit 31 adds "~01" for the last day.
                    // 0x80000001 over all months gives "*-*-01" and "*-*~01".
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
                } else {
                    const QString weekdays = WeekdayList(trigger.DaysOfWeek(), 0);
                    const QString months = MonthSpec(trigger.MonthsOfYear());
                    const uint16_t weeks = trigger.WeeksOfMonth();
                    // Each week bit gives a seven-day range: bit 1 with Monday gives "Mon
                    // *-*-08..14". Bit 4 gives the last seven days as "~07/1".
                    for (int week = 0; week < 4; ++week)
                        if (weeks & (1u << week))
                            days << weekdays + QStringLiteral(" *-") + months + u'-' + Two(week * 7 + 1) +
                                        QStringLiteral("..") + Two(week * 7 + 7);
                    if (weeks & 0x10u)
                        days << weekdays + QStringLiteral(" *-") + months + QStringLiteral("~07/1");
                }
                break;
            default:
                break;
            }
        }
        // Every day spec is combined with every minute key. Two day specs and one "MM:SS" key give
        // two OnCalendar lines.
        for (const QString &daySpec : days)
            for (auto it = minutes.cbegin(); it != minutes.cend(); ++it)
                plan.OnCalendar << daySpec + u' ' + it.value().join(u',') + u':' + it.key();
        // A plan with no lines is dropped, for example a monthly trigger with empty masks.
        if (!plan.OnCalendar.isEmpty())
            plans << plan;
    }
    return plans;
}

QList<TTriggerPlan> PlanTimers(const TXmlElement &ADefinition)
{
    QList<TTriggerPlan> result;
    const TXmlElement *triggers = ADefinition.Child(QStringLiteral("Triggers"));
    if (!triggers)
        return result;
    // i counts every child of Triggers, disabled ones too. Instance numbers therefore follow each
    // trigger's position in the definition.
    for (size_t i = 0; i < triggers->Children.size(); ++i) {
        const TWinTaskTrigger trigger(triggers->Children[i].get());
        if (!trigger.Enabled())
            continue;
        for (TTriggerPlan plan : PlanTrigger(*triggers->Children[i])) {
            plan.Trigger = int(i);
            // Only the first plan written gets no instance. Trigger 1 with offsets 0 and 1,
            // followed by trigger 2, gives "", "@1.1" and "@2".
            if (!result.isEmpty())
                plan.Instance = u'@' + QString::number(i + 1) +
                                (plan.DayOffset > 0 ? u'.' + QString::number(plan.DayOffset) : QString());
            result << plan;
        }
    }
    return result;
}

QString TimerUnitName(const QString &AUnitBase, const QString &AInstance)
{
    return AUnitBase + AInstance + QStringLiteral(".timer");
}

namespace {

// The shell tests of one condition; the script's t, d and s hold the start's time, its
// local day number and its local second of the day.
QString ShellTests(const TStartCondition &ACondition)
{
    QStringList tests;
    if (ACondition.NotBefore.isValid())
        tests << QStringLiteral("test $t -ge %1").arg(ACondition.NotBefore.toSecsSinceEpoch());
    if (ACondition.NotAfter.isValid())
        tests << QStringLiteral("test $((t - %1)) -lt %2")
                     .arg(ACondition.Slack)
                     .arg(ACondition.NotAfter.toSecsSinceEpoch());
    // Subtracting the offset gives the day number of the run the start repeats, as Admits does.
    const QString day =
        ACondition.DayOffset > 0 ? QStringLiteral("(d - %1)").arg(ACondition.DayOffset) : QStringLiteral("d");
    // The anchor is counted in days since 1970-01-01, the same count the script's d uses.
    const qint64 anchor = QDate(1970, 1, 1).daysTo(ACondition.Anchor);
    if (ACondition.EveryDays > 1)
        tests << QStringLiteral("test $((%1 - %2)) -ge 0 && test $(( (%1 - %2) % %3 )) -eq 0")
                     .arg(day)
                     .arg(anchor)
                     .arg(ACondition.EveryDays);
    if (ACondition.EveryWeeks > 1)
        tests << QStringLiteral("test $((%1 - %2)) -ge 0 && test $(( (%1 - %2) / 7 % %3 )) -eq 0")
                     .arg(day)
                     .arg(anchor)
                     .arg(ACondition.EveryWeeks);
    if (ACondition.ByMonth) {
        // The date of the run the start repeats, and its day, month and weekday.
        tests << QStringLiteral(
                     "D=$(date -d \"$(date -d @$t +%F) -%1 days\" +%F) && dom=$(date -d \"$D\" +%-d) "
                     "&& mon=$(date -d \"$D\" +%-m) && wd=$(date -d \"$D\" +%w)")
                     .arg(ACondition.DayOffset);
        if (ACondition.Months != 0)
            tests << QStringLiteral("test $(( (%1 >> (mon - 1)) & 1 )) -eq 1").arg(ACondition.Months);
        if (ACondition.Weeks == 0) {
            QString days = QStringLiteral("test $(( (%1 >> (dom - 1)) & 1 )) -eq 1")
                               .arg(ACondition.MonthDays & 0x7fffffffu);
            // The last-day bit passes when the day after D is the 1st.
            if (ACondition.MonthDays & 0x80000000u)
                days = u"{ " + days + QStringLiteral(" || test $(date -d \"$D +1 day\" +%-d) -eq 1; }");
            tests << days;
        } else {
            tests << QStringLiteral("test $(( (%1 >> wd) & 1 )) -eq 1").arg(ACondition.Weekdays);
            QString weeks =
                QStringLiteral("test $(( (%1 >> ((dom - 1) / 7)) & 1 )) -eq 1").arg(ACondition.Weeks & 15u);
            // The last-week bit passes when D plus seven days falls in another month.
            if (ACondition.Weeks & 16u)
                weeks = u"{ " + weeks + QStringLiteral(" || test $(date -d \"$D +7 days\" +%-m) -ne $mon; }");
            tests << weeks;
        }
    }
    if (ACondition.Every > 0)
        tests << QStringLiteral("w=$((d * 86400 + s - %1)) && test $w -ge 0 && test $((w % %2)) -le %3")
                     .arg(WallSeconds(ACondition.NotBefore))
                     .arg(ACondition.Every)
                     .arg(ACondition.Slack);
    // A condition with no tests gives "true", so its branch lets the start through.
    return tests.isEmpty() ? QStringLiteral("true") : tests.join(QStringLiteral(" && "));
}

} // namespace

QString ConditionCommand(const QList<TTriggerPlan> &APlans)
{
    // Tracks whether any plan has a test. If none does, no ExecCondition is written at all.
    bool any = false;
    QStringList branches;
    QString first;
    for (const TTriggerPlan &plan : APlans) {
        any = any || !plan.Condition.IsEmpty();
        const QString tests = ShellTests(plan.Condition);
        // The plan without an instance needs "*.timer", and that pattern also matches every
        // instanced timer. Since case takes the first match, this branch is held back and placed
        // last.
        if (plan.Instance.isEmpty())
            first = QStringLiteral("*.timer) ") + tests + QStringLiteral(";;");
        else
            branches << u'*' + plan.Instance + QStringLiteral(".timer) ") + tests + QStringLiteral(";;");
    }
    // The script takes t from TRIGGER_TIMER_REALTIME_USEC, falling back to now, and turns it into
    // whole seconds. It takes d from the UTC midnight of t's local date and s from its local hour,
    // minute and second. Finally the whole script is escaped for systemd.
    if (!any)
        return {};
    // The task's first timer has no instance: its pattern comes last.
    if (!first.isEmpty())
        branches << first;
    // A start by hand has no TRIGGER_UNIT and always runs. The day number is that of the
    // local date of the elapse, counted in whole days so that daylight saving cannot shift it.
    const QString script =
        QStringLiteral(
            "test -z \"$TRIGGER_UNIT\" || { "
            "t=$(( ${TRIGGER_TIMER_REALTIME_USEC:-$(date +%s)000000} / 1000000 )); "
            "d=$(( $(date -u -d \"$(date -d @$t +%F)\" +%s) / 86400 )); "
            "s=$(( $(date -d @$t +%-H) * 3600 + $(date -d @$t +%-M) * 60 + $(date -d @$t +%-S) )); "
            "case \"$TRIGGER_UNIT\" in ") +
        branches.join(u' ') + QStringLiteral(" esac; }");
    // systemd reads "%" as a specifier and "$" as its own variables.
    return QStringLiteral("/bin/sh -c '") +
           QString(script).replace(u'%', QStringLiteral("%%")).replace(u'$', QStringLiteral("$$")) + u'\'';
}

bool IsWakeUpQuery(const QString &ASubscription)
{
    // Matches case-insensitively anywhere in the query text, so only these provider names paired
    // with these ID texts count as waking up.
    const auto has = [&ASubscription](const char *AText) {
        return ASubscription.contains(QLatin1String(AText), Qt::CaseInsensitive);
    };
    return (has("Microsoft-Windows-Kernel-Power") && (has("EventID=107") || has("EventID=507"))) ||
           (has("Microsoft-Windows-Power-Troubleshooter") && has("EventID=1"));
}

// Works on a copy of the definition. A first pass over the triggers collects refused and
// unrealised features, the wake flag and the largest time limit. Then it writes a timer per plan
// and the one service. Refused items do not stop the files from being built, so deciding on them
// is left to the caller.
TUnitFiles MakeUnitFiles(const TXmlElement &ADefinition, const TUnitContext &AContext)
{
    TUnitFiles files;
    TWinTask task(ADefinition.Clone());
    TWinTaskSettings &settings = task.Settings();

    bool wake = false;
    uint32_t triggerLimit = 0;
    for (int i = 0; i < task.TriggerCount(); ++i) {
        const TWinTaskTrigger &trigger = task.Triggers(i);
        if (!trigger.Enabled())
            continue;
        const TWinTaskTriggerType type = trigger.TriggerType();
        // "Trigger 2: ..." for what the units leave out of trigger 2.
        const auto unrealised = [&files, i](const char *AText) {
            files.Unrealised << SafeFormat(Tr("Trigger %0:d: %1:s"), i + 1, Tr(AText));
        };
        // An interval under a minute is refused.
        if (trigger.Interval() > 0 && trigger.Interval() < 60)
            files.Refused << SafeFormat(Tr("Trigger %d repeats more often than once a minute."), i + 1);
        switch (type) {
        case ttTime:
        case ttDaily:
        case ttWeekly:
        case ttMonthly:
        case ttMonthlyDow:
            if (trigger.StopAtDurationEnd())
                unrealised(TrNoop("stop all running tasks at the end of the repetition duration"));
            break;
        case ttLogon:
        case ttBoot:
            if (trigger.Interval() > 0)
                unrealised(TrNoop("repetition after logon or system start"));
            if (type == ttLogon && AContext.SystemManager)
                unrealised(TrNoop("logon trigger in the system manager (runs at system start)"));
            if (type == ttBoot && !AContext.SystemManager)
                unrealised(TrNoop("at system start (a user's manager starts at boot only while it is kept "
                                  "running after logout, else at the first logon)"));
            if (type == ttLogon && !trigger.LogonUserId().isEmpty() && AContext.SystemManager)
                files.Unrealised << SafeFormat(Tr("Trigger %0:d: logon of the user %1:s"), i + 1,
                                               trigger.LogonUserId());
            break;
        case ttEvent:
            if (!IsWakeUpQuery(trigger.Subscription())) {
                unrealised(TrNoop("an event other than waking up (it never fires)"));
                break;
            }
            wake = true;
            if (trigger.Delay() > 0)
                unrealised(TrNoop("delay after waking up"));
            if (trigger.StartTime().isValid() || trigger.EndTime().isValid())
                unrealised(TrNoop("start and end boundary of waking up"));
            if (trigger.Interval() > 0)
                unrealised(TrNoop("repetition after waking up"));
            break;
        case ttSessionStateChange:
            unrealised(TrNoop("on session state change (it never fires)"));
            break;
        default:
            files.Unrealised << SafeFormat(Tr("Trigger %0:d: %1:s (it never fires)"), i + 1,
                                           trigger.TriggerTypeAsString());
            break;
        }
        // One service serves every trigger, so the largest per-trigger limit among the enabled
        // triggers becomes its RuntimeMaxSec.
        triggerLimit = qMax(triggerLimit, trigger.ExecutionTimeLimit());
    }

    // One timer per trigger (and per day its repetitions reach), so that each keeps its own limits.
    const QList<TTriggerPlan> plans = PlanTimers(ADefinition);
    QList<TTriggerPlan> written;
    int calendarLines = 0;
    for (const TTriggerPlan &plan : plans) {
        QStringList lines;
        if (plan.AfterStart) {
            // The user's manager starts at his first logon; the system manager at boot.
            const bool boot = AContext.SystemManager && task.Triggers(plan.Trigger).TriggerType() == ttBoot;
            lines << (boot ? QStringLiteral("OnBootSec=") : QStringLiteral("OnStartupSec=")) +
                         QString::number(qMax<uint32_t>(plan.Delay, 1)) + u's';
        }
        for (const QString &expression : plan.OnCalendar) {
            // systemd's calendar counts the years 1970 to 2199 only: such a date never comes.
            bool dated = false;
            // Only a dated line has a number before its first "-". "Mon *-*-*" and "*-*-*" fail
            // toInt and are kept.
            const int year = expression.section(u'-', 0, 0).toInt(&dated);
            if (dated && (year < 1970 || year > 2199)) {
                files.Unrealised << Tr("starts outside the years 1970 to 2199 (they never come)");
                continue;
            }
            lines << QStringLiteral("OnCalendar=") + expression;
        }
        // A plan whose lines were all dropped gets no timer and is left out of written, so the
        // service's condition has no branch for it.
        if (lines.isEmpty())
            continue;
        // The count includes OnBootSec and OnStartupSec lines.
        calendarLines += int(lines.size());
        written << plan;
        const QString name = TimerUnitName(AContext.UnitBase, plan.Instance);
        QString timer;
        QTextStream tout(&timer);
        tout << "# Written by AkStarter for the scheduled task \"" << OneLine(AContext.TaskName)
             << "\", trigger " << plan.Trigger + 1 << ".\n";
        tout << "[Unit]\nDescription=Schedule of the AkStarter task " << OneLine(AContext.TaskName)
             << "\n\n[Timer]\n";
        tout << "Unit=" << AContext.UnitBase << ".service\n";
        for (const QString &line : lines)
            tout << line << '\n';
        // Start on the second, as a scheduled start is expected to.
        tout << "AccuracySec=1s\n";
        if (plan.RandomDelay > 0)
            tout << "RandomizedDelaySec=" << plan.RandomDelay << '\n';
        // Catching up a missed start applies only to calendar timers.
        if (!plan.AfterStart && settings.RunIfMissed())
            tout << "Persistent=true\n";
        // Only the system manager may wake the computer: a user's timer with it fails.
        if (settings.WakeToRun() && AContext.SystemManager)
            tout << "WakeSystem=true\n";
        tout << "\n[Install]\nWantedBy=" << TimersTarget << '\n';
        tout.flush();
        files.Timers.append({name, timer.toUtf8()});
        files.EnableUnits << name;
        // Every timer is enabled, but only calendar timers are started now.
        if (!plan.AfterStart)
            files.StartTimers << name;
    }
    // Over the limit, the task is refused, though the files are still built.
    if (calendarLines > MaxCalendarLines)
        files.Refused << SafeFormat(Tr("The task's schedule needs %0:d calendar lines; at most %1:d are "
                                       "possible. Use fewer triggers or longer repetition intervals."),
                                    calendarLines, MaxCalendarLines);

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
    // RestartCount 3 with RestartInterval 2 (minutes) gives StartLimitBurst=4,
    // StartLimitIntervalSec=480 and RestartSec=120. A zero interval becomes 1 s.
    const int restarts = settings.RestartCount();
    const int restartSeconds = qMax(settings.RestartInterval() * 60, 1);
    if (restarts > 0)
        out << "StartLimitBurst=" << restarts + 1
            << "\nStartLimitIntervalSec=" << (restarts + 1) * restartSeconds << '\n';
    // A wake trigger orders the service after the resume target, installs it into that target, and
    // enables the service itself.
    if (wake)
        out << "After=" << ResumeTarget << '\n';
    if (!settings.AllowDemandStart())
        out << "RefuseManualStart=yes\n";
    out << "\n[Service]\nType=exec\n";
    if (!AContext.RunAsUser.isEmpty())
        out << "User=" << OneLine(AContext.RunAsUser) << '\n';
    // The network test passes when there is an IPv4 or IPv6 default route. "$$" keeps systemd from
    // reading the "$".
    if (settings.RunOnlyIfNetwork())
        out << "ExecCondition=/bin/sh -c 'test -n \"$$(ip route show default 2>/dev/null; ip -6 route show "
               "default "
               "2>/dev/null)\"'\n";
    // Built only from the plans that got a timer, so every branch matches a written timer's name.
    if (const QString condition = ConditionCommand(written); !condition.isEmpty())
        out << "ExecCondition=" << condition << '\n';
    bool haveProgram = false;
    // Only the first exec action becomes ExecStart. Other action types and later programs are
    // reported as unrealised.
    for (int i = 0; i < task.ActionCount(); ++i) {
        const TWinTaskAction &action = task.Actions(i);
        if (action.ActionType() != taExec) {
            files.Unrealised << SafeFormat(Tr("action %0:d: %1:s"), i + 1, action.ActionTypeAsString());
            continue;
        }
        if (haveProgram) {
            files.Unrealised << SafeFormat(Tr("action %0:d: a program after the first"), i + 1);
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
        // An absolute working folder is written only if IsUnitPath accepts it. A relative one is
        // reported as unrealised.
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
            files.Unrealised << SafeFormat(Tr("working folder %s (no full path)"), folder);
    }
    out << "Nice=" << NiceOf(settings.Priority()) << '\n';
    // A limit on any trigger wins. Otherwise the task's limit, counted here as hours, is used: 72
    // gives 259200.
    const uint32_t limit = triggerLimit > 0 ? triggerLimit : uint32_t(settings.ExecutionTimeLimit()) * 3600u;
    if (limit > 0)
        out << "RuntimeMaxSec=" << limit << '\n';
    if (restarts > 0)
        out << "Restart=on-failure\nRestartSec=" << restartSeconds << '\n';
    if (wake)
        out << "\n[Install]\nWantedBy=" << ResumeTarget << '\n';
    out.flush();
    files.Service = service.toUtf8();

    if (wake)
        files.EnableUnits << AContext.UnitBase + QStringLiteral(".service");

    // ---- What stays in the definition only -------------------------------------------------
    if (settings.WakeToRun() && !AContext.SystemManager)
        files.Unrealised << Tr("wake the computer (only the system manager can)");
    if (settings.StopOnBatteries())
        files.Unrealised << Tr("stop when going on batteries");
    if (settings.RunOnlyIfIdle())
        files.Unrealised << Tr("start only when the computer is idle (and the idle settings)");
    if (settings.MultipleInstances() != miIgnoreNew)
        files.Unrealised << Tr("multiple instances policy (systemd never starts a second instance)");
    if (!settings.AllowHardTerminate())
        files.Unrealised << Tr("no hard termination");
    if (settings.DeleteExpiredTaskAfter() >= 0)
        files.Unrealised << Tr("delete the expired task");
    if (settings.Hidden())
        files.Unrealised << Tr("hidden");
    // Drops repeats, such as the out-of-range year message produced once per dated line.
    files.Unrealised.removeDuplicates();
    return files;
}

namespace {

// The starts of one timer after AAfter (and AAfter itself when AWithFirst), up to ACount,
// as its calendar and condition give them.
QList<QDateTime> StartsOf(const TTriggerPlan &APlan, const QDateTime &AAfter, bool AWithFirst, int ACount)
{
    QList<QDateTime> result;
    // Plans that start with the manager have no calendar, so no starts can be predicted for them.
    if (!AAfter.isValid() || APlan.AfterStart)
        return result;
    const TStartCondition &condition = APlan.Condition;
    // With AWithFirst, AAfter itself counts when admitted. AdmittedStart uses this to check a
    // recorded elapse.
    if (AWithFirst && condition.Admits(AAfter)) {
        result << AAfter;
        if (result.size() >= ACount)
            return result;
    }
    std::vector<TCalendarLine> lines;
    for (const QString &expression : APlan.OnCalendar) {
        std::optional<TCalendarLine> line = ParseCalendarLine(expression);
        // If a line cannot be parsed, the calendar is not simulated. AAfter alone is returned when
        // the first start was wanted and none was found, else the result so far.
        if (!line)
            return AWithFirst && result.isEmpty() ? QList<QDateTime>{AAfter} : result;
        lines.push_back(std::move(*line));
    }
    // The search starts on AAfter's date, or on NotBefore's date if that is later.
    QDate first = AAfter.date();
    if (condition.NotBefore.isValid() && condition.NotBefore.date() > first)
        first = condition.NotBefore.date();
    // The period is at least 30 days. EveryWeeks 3 gives max(21, 30) = 30, and the horizon is
    // first + 1464 + 60 days.
    const int period = qMax(qMax(condition.EveryDays, condition.EveryWeeks * 7),
                            int(condition.Every / SecondsPerDay + 1) * 30);
    // Long enough for any calendar (a 29th of February) and interval to come round.
    const QDate horizon = first.addDays(4 * 366 + 2 * period);
    for (QDate day = first; day <= horizon && result.size() < ACount; day = day.addDays(1)) {
        // Stops at the first day whose midnight is at or after NotAfter.
        if (condition.NotAfter.isValid() && QDateTime(day, QTime(0, 0)) >= condition.NotAfter)
            break;
        std::vector<int> seconds;
        for (const TCalendarLine &line : lines)
            if (line.Matches(day))
                seconds.insert(seconds.end(), line.Seconds.begin(), line.Seconds.end());
        std::sort(seconds.begin(), seconds.end());
        for (const int second : seconds) {
            const QDateTime moment(day, QTime::fromMSecsSinceStartOfDay(second * 1000));
            // A start must lie strictly after AAfter and after the last kept start, so lines that
            // overlap on one second add it only once.
            if (moment > AAfter && condition.Admits(moment) && (result.isEmpty() || moment > result.back())) {
                result << moment;
                if (result.size() >= ACount)
                    break;
            }
        }
    }
    return result;
}

} // namespace

// Each plan is checked against the elapse recorded under its instance name. A missing entry is an
// invalid date, for which StartsOf finds nothing. The earliest admitted start over all plans wins,
// and the result is invalid if there is none.
QDateTime AdmittedStart(const TXmlElement &ADefinition, const QHash<QString, QDateTime> &AElapses)
{
    QDateTime best;
    for (const TTriggerPlan &plan : PlanTimers(ADefinition)) {
        const QList<QDateTime> starts = StartsOf(plan, AElapses.value(plan.Instance), true, 1);
        if (!starts.isEmpty() && (!best.isValid() || starts.front() < best))
            best = starts.front();
    }
    return best;
}

QList<QDateTime> NextStarts(const TXmlElement &ADefinition, const QDateTime &AFrom, int ACount)
{
    QList<QDateTime> all;
    // Each plan gives up to ACount starts. Merging, sorting and dropping equal moments leaves the
    // first ACount across all timers.
    for (const TTriggerPlan &plan : PlanTimers(ADefinition))
        all << StartsOf(plan, AFrom, false, ACount);
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return all.mid(0, ACount);
}
