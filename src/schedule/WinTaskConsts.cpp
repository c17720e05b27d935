/*
 * Turns scheduled-task status, action kind, trigger kind and compatibility values into translated
 * display text, and builds a one-line description of a trigger. The helpers in the anonymous
 * namespace format times, locale dates, bit masks of days, months and weeks, and amounts of
 * seconds. TWinTaskTrigger::KindString describes when a trigger fires from its type and fields.
 * TriggerString then appends any repetition and end time. Texts are marked with TrNoop so they can
 * be collected for translation, and Tr translates them when a string is built.
 */
#include "schedule/TaskTime.h"
#include "schedule/WinTask.h"
#include "util/SafeFormat.h"
#include "util/Translate.h"

#include <QLocale>

namespace {

QString TimeText(const QDateTime &AStart)
{
    // An invalid time gives an empty string, so the format slot stays blank; "HH:mm" is a fixed
    // 24-hour form whatever the locale.
    return AStart.isValid() ? AStart.toString(QStringLiteral("HH:mm")) : QString();
}

QString DateText(const QDateTime &AStart)
{
    return AStart.isValid() ? QLocale::system().toString(AStart.date(), QLocale::ShortFormat) : QString();
}

// Walks bits 0 to ABits-1 from low to high and names each set one; e.g. mask 0b101 with 7 bits
// yields the names of bits 0 and 2 joined by ", ". Bits at or above ABits are ignored, and a mask
// of 0 gives an empty string.
QString JoinBits(uint32_t AMask, const std::function<QString(int)> &AName, int ABits)
{
    QStringList entries;
    for (int bit = 0; bit < ABits; ++bit)
        if (AMask & (1u << bit))
            entries << AName(bit);
    return entries.join(QStringLiteral(", "));
}

QString DayList(uint32_t AMask)
{
    // Bit 0 is Sunday; Qt counts Monday as 1 and Sunday as 7.
    return JoinBits(
        AMask, [](int ABit) { return QLocale::system().dayName(ABit == 0 ? 7 : ABit, QLocale::LongFormat); },
        7);
}

QString MonthList(uint32_t AMask)
{
    // Bit 0 is January because monthName counts months from 1.
    return JoinBits(
        AMask, [](int ABit) { return QLocale::system().monthName(ABit + 1, QLocale::LongFormat); }, 12);
}

QString WeekList(uint32_t AMask)
{
    // Bit 4 means the last week of the month; TrNoop only marks the texts, and Tr translates the
    // chosen one at lookup.
    static const char *const names[] = {TrNoop("First"), TrNoop("Second"), TrNoop("Third"), TrNoop("Fourth"),
                                        TrNoop("Last")};
    return JoinBits(
        AMask, [](int ABit) { return Tr(names[ABit]); }, 5);
}

QString DayOfMonthList(uint32_t AMask)
{
    // Bits 0 to 30 are days 1 to 31 and bit 31 means the last day, so mask 0x80000001 gives "1,
    // Last".
    return JoinBits(
        AMask, [](int ABit) { return ABit == 31 ? Tr("Last") : QString::number(ABit + 1); }, 32);
}

// An amount of time in words: "1 hour", "90 minutes", "1 day 2 hours"; 0 is unlimited.
QString AmountText(uint32_t ASeconds)
{
    // Divides greedily from days down to seconds and skips units with a zero count; e.g. 3661
    // gives "1 hour 1 minute 1 second", and TrN picks the singular or plural text by count.
    if (ASeconds == 0)
        return Tr("indefinitely");
    QStringList parts;
    const struct
    {
        uint32_t Unit;
        const char *Singular;
        const char *Plural;
    } units[] = {{86400, TrNoop("%u day"), TrNoop("%u days")},
                 {3600, TrNoop("%u hour"), TrNoop("%u hours")},
                 {60, TrNoop("%u minute"), TrNoop("%u minutes")},
                 {1, TrNoop("%u second"), TrNoop("%u seconds")}};
    uint32_t rest = ASeconds;
    for (const auto &unit : units) {
        if (const uint32_t count = rest / unit.Unit) {
            parts << SafeFormat(TrN(unit.Singular, unit.Plural, count), count);
            rest %= unit.Unit;
        }
    }
    return parts.join(u' ');
}

// Triggers with no valid start time get no suffix at all rather than blank fields.
QString StartingSuffix(const QDateTime &AStart)
{
    if (!AStart.isValid())
        return {};
    return SafeFormat(Tr(", starting at %0:s on %1:s"), TimeText(AStart), DateText(AStart));
}

} // namespace

QString StatusAsString(TWinTaskStatus AStatus)
{
    // The status value is the index, so these entries follow the order of TWinTaskStatus.
    static const char *const texts[] = {TrNoop("Unknown"), TrNoop("Ready"),    TrNoop("Queued"),
                                        TrNoop("Running"), TrNoop("Disabled"), TrNoop("Failed"),
                                        TrNoop("Damaged")};
    return Tr(texts[AStatus]);
}

QString ActionTypeAsString(TWinTaskActionType AType)
{
    switch (AType) {
    case taCom:
        return Tr("File handler");
    case taMail:
        return Tr("Send an email");
    case taMessage:
        return Tr("Display a message");
    // taExec and any value not listed fall through to "Start a program".
    case taExec:
        break;
    }
    return Tr("Start a program");
}

QString TriggerTypeAsString(TWinTaskTriggerType AType)
{
    switch (AType) {
    case ttEvent:
        return Tr("On an event");
    case ttTime:
        return Tr("One time");
    case ttDaily:
        return Tr("Daily");
    case ttWeekly:
        return Tr("Weekly");
    case ttMonthly:
    // Both monthly kinds share one label; KindString tells them apart.
    case ttMonthlyDow:
        return Tr("Monthly");
    case ttIdle:
        return Tr("On idle");
    case ttRegistration:
        return Tr("On task creation/modification");
    case ttBoot:
        return Tr("At startup");
    case ttLogon:
        return Tr("At log on");
    case ttSessionStateChange:
        return Tr("On session state change");
    // ttCustom and any unlisted value fall through to "Custom trigger".
    case ttCustom:
        break;
    }
    return Tr("Custom trigger");
}

QString CompatibilityAsString(TWinTaskCompatibility ACompatibility)
{
    // The compatibility value is the index, so the order must follow TWinTaskCompatibility.
    static const char *const texts[] = {TrNoop("deprecated"), TrNoop("Windows XP"), TrNoop("Windows Vista"),
                                        TrNoop("Windows 7"), TrNoop("Windows 10")};
    return Tr(texts[ACompatibility]);
}

QString TWinTaskTrigger::TriggerString() const
{
    // An interval of 0 means no repetition; a duration of 0 reads as "indefinitely" through
    // AmountText.
    QString text = KindString();
    // Repetition and end change when it runs: every line says them.
    if (Interval() > 0)
        text += SafeFormat(Tr(" - After triggered, repeat every %0:s for a duration of %1:s"),
                           AmountText(Interval()), AmountText(Duration()));
    if (const QDateTime end = EndTime(); end.isValid())
        text += SafeFormat(Tr(", ending at %0:s on %1:s"), TimeText(end), DateText(end));
    return text;
}

QString TWinTaskTrigger::KindString() const
{
    const QDateTime start = StartTime();
    // Each branch builds the text from only the fields that matter for that trigger type.
    switch (TriggerTypeOf(*pTrigger)) {
    case ttEvent:
        return Tr("On an event") + StartingSuffix(start);
    case ttTime:
        return SafeFormat(Tr("At %0:s on %1:s"), TimeText(start), DateText(start));
    case ttDaily: {
        const uint16_t days = DaysInterval();
        // An interval of 0 or 1 both read as "every day".
        if (days < 2)
            return SafeFormat(Tr("At %s every day"), TimeText(start));
        return SafeFormat(Tr("At %0:s every %1:u days"), TimeText(start), days);
    }
    case ttWeekly: {
        const uint16_t weeks = WeeksInterval();
        // A weeks interval of 0 or 1 both read as "every week".
        if (weeks < 2)
            return SafeFormat(Tr("At %0:s every %1:s of every week, starting %2:s"), TimeText(start),
                              DayList(DaysOfWeek()), DateText(start));
        return SafeFormat(Tr("At %0:s every %1:s of every %2:u weeks, starting %3:s"), TimeText(start),
                          DayList(DaysOfWeek()), weeks, DateText(start));
    }
    case ttMonthly:
        return SafeFormat(Tr("At %0:s on %1:s of %2:s, starting %3:s"), TimeText(start),
                          DayOfMonthList(DaysOfMonth()), MonthList(MonthsOfYear()), DateText(start));
    case ttMonthlyDow:
        return SafeFormat(Tr("Runs on the %0:s %1:s, each %2:s starting %3:s"), WeekList(WeeksOfMonth()),
                          DayList(DaysOfWeek()), MonthList(MonthsOfYear()), DateText(start));
    case ttIdle:
        return Tr("When computer is idle");
    case ttRegistration:
        return Tr("When task is created or modified");
    case ttBoot:
        return Tr("At system startup") + StartingSuffix(start);
    case ttLogon: {
        // An empty user id means the trigger fires for any user's logon.
        const QString user = LogonUserId();
        return (user.isEmpty() ? Tr("At logon of any user") : SafeFormat(Tr("At logon of %s"), user)) +
               StartingSuffix(start);
    }
    case ttSessionStateChange:
        return Tr("On session state change") + StartingSuffix(start);
    // ttCustom and any unlisted type end here.
    default:
        return Tr("Unknown");
    }
}
