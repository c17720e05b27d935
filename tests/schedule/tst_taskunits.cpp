/*
 * Builds task definitions as XML from small trigger, settings and action pieces, and checks what
 * the schedule code makes of them against systemd's own tools. PlanTimers turns a definition into
 * per-timer plans, each holding calendar expressions and a condition. systemd-analyze calendar
 * expands the expressions, the condition filters them, /bin/sh runs the written ExecCondition text
 * to show that the service decides the same, and NextStarts must list the same starts.
 * MakeUnitFiles output is searched line by line and loaded by systemd-analyze verify, and its
 * refused and unrealised lists are matched. Unit names are compared with systemd-escape output,
 * and initTestCase fixes TZ to UTC for the whole run.
 */
#include "schedule/TaskSchedApi.h"
#include "schedule/TaskUnits.h"
#include "schedule/TaskXml.h"
#include "support/EnvironmentGuard.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>

namespace {

// The arguments carry a quoted blank, a percent and a dollar, so the service's ExecStart line has
// to escape them (see the expected line in unitsVerify_data).
const QByteArray TrueExec = "<Command>/bin/true</Command><Arguments>a \"b c\" 50% $HOME</Arguments>";

// Wraps the pieces in a Task root with Triggers, Settings and Actions; on a parse error it logs
// the message and returns null, which each test catches with QVERIFY.
std::unique_ptr<TXmlElement> Definition(const QByteArray &ATriggers, const QByteArray &ASettings = {},
                                        const QByteArray &AExec = TrueExec)
{
    QString error;
    auto root = ParseTaskXml(
        "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\"><Triggers>" +
            ATriggers + "</Triggers><Settings>" + ASettings + "</Settings><Actions><Exec>" + AExec +
            "</Exec></Actions></Task>",
        error);
    if (!root)
        qWarning() << error;
    return root;
}

QByteArray Trigger(const QByteArray &AStart, const QByteArray &ABody,
                   const QByteArray &AKind = "CalendarTrigger")
{
    // Builds one trigger element of the given kind, with its StartBoundary first and the rest of
    // the body after it.
    return "<" + AKind + "><StartBoundary>" + AStart + "</StartBoundary>" + ABody + "</" + AKind + ">";
}

// Every start of the expressions after the base time, as systemd computes them.
QList<QDateTime> CalendarStarts(const QStringList &AExpressions, const QString &ABase, int AIterations)
{
    // One systemd-analyze calendar call takes all the expressions at once, with the given base
    // time and the given count of iterations for each expression.
    QProcess analyze;
    analyze.start(QStringLiteral("systemd-analyze"),
                  QStringList{QStringLiteral("calendar"), QStringLiteral("--iterations=%1").arg(AIterations),
                              QStringLiteral("--base-time=") + ABase} +
                      AExpressions);
    // A run longer than 20 seconds or a failing exit gives an empty list, which callers treat as a
    // failed check.
    if (!analyze.waitForFinished(20000) || analyze.exitCode() != 0) {
        qWarning() << analyze.readAllStandardError();
        return {};
    }
    // Matches both the first-elapse line and each later iteration line; the weekday word is
    // skipped and only the date and time are captured.
    static const QRegularExpression line(
        QStringLiteral("(?:Next elapse|Iter\\. #\\d+): \\w+ (\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d)"));
    QList<QDateTime> starts;
    for (const QString &text : QString::fromUtf8(analyze.readAllStandardOutput()).split(u'\n')) {
        const QRegularExpressionMatch match = line.match(text);
        if (match.hasMatch())
            starts << QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    // Sorting and then dropping duplicates merges expressions that elapse at the same moment into
    // one start.
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    return starts;
}

// The shell text of ExecCondition= as systemd hands it to /bin/sh.
QString ShellScript(const QString &ACommand)
{
    QString script = ACommand;
    // Keeps what follows the first single quote and chops the last character, the closing quote,
    // then undoes systemd's doubling of $ and %, which leaves the text the shell receives.
    script.remove(0, script.indexOf(u'\'') + 1);
    script.chop(1);
    return script.replace(QStringLiteral("$$"), QStringLiteral("$"))
        .replace(QStringLiteral("%%"), QStringLiteral("%"));
}

// Runs the condition once for each moment, as started by a timer at that moment; one
// answer per moment.
QList<bool> ShellAdmits(const QString &AScript, const QList<QDateTime> &AMoments,
                        const QString &ATimer = QStringLiteral("x.timer"))
{
    QStringList stamps;
    for (const QDateTime &moment : AMoments)
        stamps << QString::number(moment.toMSecsSinceEpoch() * 1000 + 20000);
    QProcess shell;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The script goes in through the environment and is expanded as "$CONDITION" in the inner
    // shell, so its quotes and dollars reach it unchanged.
    environment.insert(QStringLiteral("CONDITION"), AScript);
    environment.insert(QStringLiteral("TIMER"), ATimer);
    shell.setProcessEnvironment(environment);
    // One outer shell loops over the stamps and runs the condition once per stamp, with the timer
    // name and time set; it prints 1 on success and 0 otherwise, one line per stamp, in order.
    shell.start(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"),
         QStringLiteral("for u in %1; do TRIGGER_UNIT=$TIMER TRIGGER_TIMER_REALTIME_USEC=$u /bin/sh -c "
                        "\"$CONDITION\" && echo 1 || echo 0; done")
             .arg(stamps.join(u' '))});
    // If the loop does not finish in time, fewer answers come back and the comparison with the
    // expected list fails.
    shell.waitForFinished(30000);
    QList<bool> answers;
    // Empty lines, such as the one after the last newline, are skipped.
    for (const QByteArray &line : shell.readAllStandardOutput().split('\n'))
        if (!line.isEmpty())
            answers << (line == "1");
    return answers;
}

} // namespace

// How triggers become calendar expressions, conditions and unit files.
class TestTaskUnits final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Hand-written times below are local times of a zone without daylight saving.
        qputenv("TZ", "UTC");
        // tzset makes the C library read the new TZ at once; the processes started later inherit
        // TZ from the environment.
        tzset();
    }

    void firstStarts_data()
    {
        QTest::addColumn<QByteArray>("trigger");   // one trigger element or several
        QTest::addColumn<QStringList>("expected"); // the first starts, as many as listed

        // A TimeTrigger without repetition gives exactly its start.
        QTest::newRow("one time") << Trigger("2030-01-02T10:00:00", {}, "TimeTrigger")
                                  << QStringList{"2030-01-02 10:00"};
        // The end of the duration counts: 10:00 and then 30-minute steps through 12:00 give five
        // starts.
        QTest::newRow("one time, every 30 minutes for 2 hours")
            << Trigger("2030-01-02T10:00:00",
                       "<Repetition><Interval>PT30M</Interval><Duration>PT2H</Duration></Repetition>",
                       "TimeTrigger")
            << QStringList{"2030-01-02 10:00", "2030-01-02 10:30", "2030-01-02 11:00", "2030-01-02 11:30",
                           "2030-01-02 12:00"};
        QTest::newRow("one time, every 6 hours without end")
            << Trigger("2030-01-02T10:00:00", "<Repetition><Interval>PT6H</Interval></Repetition>",
                       "TimeTrigger")
            << QStringList{"2030-01-02 10:00", "2030-01-02 16:00", "2030-01-02 22:00", "2030-01-03 04:00",
                           "2030-01-03 10:00"};
        // With an interval of 1, ScheduleByDay runs each day at the start's time, from the start
        // day on.
        QTest::newRow("every day") << Trigger("2030-01-01T07:05:00",
                                              "<ScheduleByDay><DaysInterval>1</DaysInterval></ScheduleByDay>")
                                   << QStringList{"2030-01-01 07:05", "2030-01-02 07:05", "2030-01-03 07:05",
                                                  "2030-01-04 07:05", "2030-01-05 07:05"};
        // Three days apart, counted from the start day, 2 January.
        QTest::newRow("every 3 days")
            << Trigger("2030-01-02T07:05:00", "<ScheduleByDay><DaysInterval>3</DaysInterval></ScheduleByDay>")
            << QStringList{"2030-01-02 07:05", "2030-01-05 07:05", "2030-01-08 07:05", "2030-01-11 07:05",
                           "2030-01-14 07:05"};
        // Repetitions run past midnight: 22:00, 02:00 and 06:00 fit within 9 hours, and 10:00
        // would not.
        QTest::newRow("every day, every 4 hours for 9 hours past midnight")
            << Trigger("2030-01-01T22:00:00",
                       "<Repetition><Interval>PT4H</Interval><Duration>PT9H</Duration>"
                       "</Repetition><ScheduleByDay><DaysInterval>1</DaysInterval></ScheduleByDay>")
            << QStringList{"2030-01-01 22:00", "2030-01-02 02:00", "2030-01-02 06:00", "2030-01-02 22:00",
                           "2030-01-03 02:00"};
        QTest::newRow("starting later")
            << Trigger("2030-01-10T07:05:00", "<ScheduleByDay><DaysInterval>1</DaysInterval></ScheduleByDay>")
            << QStringList{"2030-01-10 07:05", "2030-01-11 07:05", "2030-01-12 07:05", "2030-01-13 07:05",
                           "2030-01-14 07:05"};
        // An end boundary of 12:00 on 3 January still lets that morning's 07:05 start through.
        QTest::newRow("ending") << Trigger("2030-01-01T07:05:00",
                                           "<EndBoundary>2030-01-03T12:00:00</EndBoundary>"
                                           "<ScheduleByDay><DaysInterval>1</DaysInterval></ScheduleByDay>")
                                << QStringList{"2030-01-01 07:05", "2030-01-02 07:05", "2030-01-03 07:05"};
        // Weeks are counted from the week that holds the start: 4 January is that week's Friday,
        // the week of 7 January is skipped, and 14 and 18 January come next.
        QTest::newRow("Monday and Friday every 2 weeks")
            << Trigger("2030-01-01T07:05:00",
                       "<ScheduleByWeek><WeeksInterval>2</WeeksInterval><DaysOfWeek><Monday/>"
                       "<Friday/></DaysOfWeek></ScheduleByWeek>")
            << QStringList{"2030-01-04 07:05", "2030-01-14 07:05", "2030-01-18 07:05", "2030-01-28 07:05",
                           "2030-02-01 07:05"};
        // The repeats at 00:30 and 01:30 fall on Monday, a day not in DaysOfWeek, and are still
        // kept.
        QTest::newRow("Sunday late, repeating into Monday")
            << Trigger("2030-01-01T23:30:00", "<Repetition><Interval>PT1H</Interval><Duration>PT2H</Duration>"
                                              "</Repetition><ScheduleByWeek><WeeksInterval>1</WeeksInterval>"
                                              "<DaysOfWeek><Sunday/></DaysOfWeek></ScheduleByWeek>")
            << QStringList{"2030-01-06 23:30", "2030-01-07 00:30", "2030-01-07 01:30", "2030-01-13 23:30",
                           "2030-01-14 00:30"};
        // Last stands for the month's final day, which is 31 in January.
        QTest::newRow("days 1, 15 and the last")
            << Trigger("2030-01-01T07:05:00",
                       "<ScheduleByMonth><DaysOfMonth><Day>1</Day><Day>15</Day><Day>Last</Day>"
                       "</DaysOfMonth><Months><January/><February/><March/><April/><May/>"
                       "<June/><July/><August/><September/><October/><November/><December/>"
                       "</Months></ScheduleByMonth>")
            << QStringList{"2030-01-01 07:05", "2030-01-15 07:05", "2030-01-31 07:05", "2030-02-01 07:05",
                           "2030-02-15 07:05"};
        // Last follows the month's length: 28 February in 2030 and 2031, but 29 February in the
        // leap year 2032.
        QTest::newRow("last day of February and April")
            << Trigger("2030-01-01T07:05:00", "<ScheduleByMonth><DaysOfMonth><Day>Last</Day></DaysOfMonth>"
                                              "<Months><February/><April/></Months></ScheduleByMonth>")
            << QStringList{"2030-02-28 07:05", "2030-04-30 07:05", "2031-02-28 07:05", "2031-04-30 07:05",
                           "2032-02-29 07:05"};
        // Only Monday is listed, so weeks 1 and Last pick the first and the last Monday of each
        // named month: 7 and 28 January, then 4 and 25 March.
        QTest::newRow("first Monday and last Friday of January and March")
            << Trigger("2030-01-01T07:05:00",
                       "<ScheduleByMonthDayOfWeek><Weeks><Week>1</Week><Week>Last</Week></Weeks><DaysOfWeek>"
                       "<Monday/></DaysOfWeek><Months><January/><March/></Months></ScheduleByMonthDayOfWeek>")
            << QStringList{"2030-01-07 07:05", "2030-01-28 07:05", "2030-03-04 07:05", "2030-03-25 07:05",
                           "2031-01-06 07:05"};
        // Without Months every month counts; a second Wednesday always falls between the 8th and
        // the 14th.
        QTest::newRow("second Wednesday")
            << Trigger("2030-01-01T07:05:00", "<ScheduleByMonthDayOfWeek><Weeks><Week>2</Week></"
                                              "Weeks><DaysOfWeek><Wednesday/></DaysOfWeek>"
                                              "</ScheduleByMonthDayOfWeek>")
            << QStringList{"2030-01-09 07:05", "2030-02-13 07:05", "2030-03-13 07:05", "2030-04-10 07:05",
                           "2030-05-08 07:05"};
        // Hand-written documents for what used to run at other times than written.
        const QByteArray daily = "<ScheduleByDay><DaysInterval>1</DaysInterval></ScheduleByDay>";
        const QByteArray every2Days = "<ScheduleByDay><DaysInterval>2</DaysInterval></ScheduleByDay>";
        // A trigger whose end lies years before the base time adds no starts, so only the daily
        // 12:00 starts remain.
        QTest::newRow("a weekend trigger that ended, beside a daily one")
            << Trigger("2020-01-04T10:00:00",
                       "<EndBoundary>2022-12-31T00:00:00</EndBoundary><ScheduleByWeek>"
                       "<WeeksInterval>1</WeeksInterval><DaysOfWeek><Saturday/><Sunday/>"
                       "</DaysOfWeek></ScheduleByWeek>") +
                   Trigger("2030-01-01T12:00:00", daily)
            << QStringList{"2030-01-01 12:00", "2030-01-02 12:00", "2030-01-03 12:00",
                           "2030-01-04 12:00", "2030-01-05 12:00", "2030-01-06 12:00"};
        // Both triggers begin on 1 January: 10:00 comes on odd days only and 12:00 comes every
        // day.
        QTest::newRow("every 2 days at 10:00 beside daily at 12:00")
            << Trigger("2030-01-01T10:00:00", every2Days) + Trigger("2030-01-01T12:00:00", daily)
            << QStringList{"2030-01-01 10:00", "2030-01-01 12:00", "2030-01-02 12:00",
                           "2030-01-03 10:00", "2030-01-03 12:00", "2030-01-04 12:00"};
        // The one-time 08:00 start sits between the two-day starts without shifting them.
        QTest::newRow("every 2 days beside a one-time trigger")
            << Trigger("2030-01-01T10:00:00", every2Days) + Trigger("2030-01-02T08:00:00", {}, "TimeTrigger")
            << QStringList{"2030-01-01 10:00", "2030-01-02 08:00", "2030-01-03 10:00", "2030-01-05 10:00",
                           "2030-01-07 10:00"};
        // The steps stay in phase with the 2022 start instead of restarting at the base time, so
        // 31 December 2029 begins at 05:35.
        QTest::newRow("every 7 hours without end, from 2022")
            << Trigger("2022-06-01T13:35:00", "<Repetition><Interval>PT7H</Interval></Repetition>",
                       "TimeTrigger")
            << QStringList{"2029-12-31 05:35", "2029-12-31 12:35", "2029-12-31 19:35", "2030-01-01 02:35",
                           "2030-01-01 09:35"};
        // 171 minutes does not divide a day, so each day's times differ; the listed starts still
        // keep the 171-minute step counted from the 2022 start.
        QTest::newRow("every 171 minutes without end, from 2022")
            << Trigger("2022-06-01T13:35:00", "<Repetition><Interval>PT171M</Interval></Repetition>",
                       "TimeTrigger")
            << QStringList{"2029-12-31 01:17", "2029-12-31 04:08", "2029-12-31 06:59", "2029-12-31 09:50",
                           "2029-12-31 12:41"};
        // Hourly repeats from 22:00 cross midnight, so 2 and 4 January get starts after midnight
        // although those days are not scheduled.
        QTest::newRow("every 2 days from 22:00, hourly for 4 hours")
            << Trigger("2030-01-01T22:00:00",
                       "<Repetition><Interval>PT1H</Interval><Duration>PT4H</Duration></Repetition>" +
                           every2Days)
            << QStringList{"2030-01-01 22:00", "2030-01-01 23:00", "2030-01-02 00:00", "2030-01-02 01:00",
                           "2030-01-02 02:00", "2030-01-03 22:00", "2030-01-03 23:00", "2030-01-04 00:00"};
        // Repeats after the last day of January and February land on 1 February and 1 March, days
        // the day-of-month rule would not pick.
        QTest::newRow("last day of the month at 23:00, hourly for 2 hours")
            << Trigger(
                   "2030-01-01T23:00:00",
                   "<Repetition><Interval>PT1H</Interval><Duration>PT2H</Duration></Repetition>"
                   "<ScheduleByMonth><DaysOfMonth><Day>Last</Day></DaysOfMonth><Months><January/><February/>"
                   "</Months></ScheduleByMonth>")
            << QStringList{"2030-01-31 23:00", "2030-02-01 00:00", "2030-02-01 01:00", "2030-02-28 23:00",
                           "2030-03-01 00:00", "2030-03-01 01:00", "2031-01-31 23:00"};
        // Last week with Friday gives the month's last Friday, and its repeats reach Saturday at
        // 00:00 and 00:30.
        QTest::newRow("last Friday at 23:30, every 30 minutes for an hour")
            << Trigger("2030-01-01T23:30:00",
                       "<Repetition><Interval>PT30M</Interval><Duration>PT1H</Duration></Repetition>"
                       "<ScheduleByMonthDayOfWeek><Weeks><Week>Last</Week></Weeks><DaysOfWeek><Friday/>"
                       "</DaysOfWeek></ScheduleByMonthDayOfWeek>")
            << QStringList{"2030-01-25 23:30", "2030-01-26 00:00", "2030-01-26 00:30", "2030-02-22 23:30",
                           "2030-02-23 00:00"};
        QTest::newRow("every minute for 4 minutes: five starts")
            << Trigger("2030-01-02T10:00:00",
                       "<Repetition><Interval>PT1M</Interval><Duration>PT4M</Duration></Repetition>",
                       "TimeTrigger")
            << QStringList{"2030-01-02 10:00", "2030-01-02 10:01", "2030-01-02 10:02", "2030-01-02 10:03",
                           "2030-01-02 10:04"};
        // P1DT12H is 36 hours, so steps at 0, 12, 24 and 36 hours give four starts.
        QTest::newRow("every 12 hours for a day and a half")
            << Trigger("2030-01-02T10:00:00",
                       "<Repetition><Interval>PT12H</Interval><Duration>P1DT12H</Duration></Repetition>",
                       "TimeTrigger")
            << QStringList{"2030-01-02 10:00", "2030-01-02 22:00", "2030-01-03 10:00", "2030-01-03 22:00"};
        // 22:15 at +08:00 is 14:15 UTC, the zone this test runs in.
        QTest::newRow("a start with an offset is an instant")
            << Trigger("2030-01-02T22:15:00+08:00", {}, "TimeTrigger") << QStringList{"2030-01-02 14:15"};
        // 08:00 at +02:00 is 06:00 UTC, which is before 07:05 on 3 January, so only two starts
        // remain.
        QTest::newRow("an end with an offset")
            << Trigger("2030-01-01T07:05:00", "<EndBoundary>2030-01-03T08:00:00+02:00</EndBoundary>" + daily)
            << QStringList{"2030-01-01 07:05", "2030-01-02 07:05"};
    }
    // Each timer's calendar as systemd counts it, let through by its condition as the
    // service's shell checks it; the same starts as the program computes for the wizard.
    void firstStarts()
    {
        QFETCH(QByteArray, trigger);
        QFETCH(QStringList, expected);
        const auto definition = Definition(trigger);
        QVERIFY(definition);
        // Each plan carries its calendar expressions, a condition and an instance name for its
        // timer.
        const QList<TTriggerPlan> plans = PlanTimers(*definition);
        QVERIFY(!plans.isEmpty());
        const QString script = ShellScript(ConditionCommand(plans));
        QList<QDateTime> starts;
        QList<QList<QDateTime>> candidates;
        for (const TTriggerPlan &plan : plans) {
            // Each plan's calendar is expanded from the start of 31 December 2029, 200 iterations
            // per expression; the candidates are kept for the shell check below.
            candidates << CalendarStarts(plan.OnCalendar, QStringLiteral("2029-12-31 00:00:00"), 200);
            QVERIFY(!candidates.back().isEmpty());
            for (const QDateTime &candidate : candidates.back())
                if (plan.Condition.Admits(candidate))
                    starts << candidate;
        }
        std::sort(starts.begin(), starts.end());
        // The condition the service checks agrees with the one computed here, up to the
        // last start that counts.
        const QDateTime last = starts.value(expected.size() - 1, starts.value(starts.size() - 1));
        // An empty script means no condition was written, so the shell has nothing to check.
        for (qsizetype i = 0; i < plans.size() && !script.isEmpty(); ++i) {
            QList<QDateTime> considered;
            QList<bool> admitted;
            for (const QDateTime &candidate : candidates[i])
                if (candidate <= last) {
                    considered << candidate;
                    admitted << plans[i].Condition.Admits(candidate);
                }
            // Each timer's name goes in as TRIGGER_UNIT, because the one script has to tell the
            // plans apart by it.
            QCOMPARE(ShellAdmits(script, considered, u"akstarter-x" + plans[i].Instance + u".timer"),
                     admitted);
        }
        QStringList texts;
        // Only as many starts as expected are compared, although the calendars yield more.
        for (const QDateTime &start : starts.mid(0, expected.size()))
            texts << start.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
        QCOMPARE(texts, expected);
        texts.clear();
        // NextStarts counts from one second before the base time given to systemd, so both lists
        // begin at the same point.
        for (const QDateTime &start :
             NextStarts(*definition, QDateTime(QDate(2029, 12, 30), QTime(23, 59, 59)), int(expected.size())))
            texts << start.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
        QCOMPARE(texts, expected);
    }

    // A start by hand is never held back by the schedule's condition.
    void conditionLetsManualStartsThrough()
    {
        // The first start lies in 2099, so the condition refuses a timer start in 2030.
        const auto definition = Definition(
            Trigger("2099-01-01T07:05:00", "<ScheduleByDay><DaysInterval>3</DaysInterval></ScheduleByDay>"));
        const QString script = ShellScript(ConditionCommand(PlanTimers(*definition)));
        QVERIFY(!script.isEmpty());
        QCOMPARE(ShellAdmits(script, {QDateTime(QDate(2030, 1, 1), QTime(7, 5))}), QList<bool>{false});
        QProcess shell;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Without TRIGGER_UNIT the shell sees no timer start, and the script must succeed.
        environment.remove(QStringLiteral("TRIGGER_UNIT"));
        shell.setProcessEnvironment(environment);
        shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script});
        QVERIFY(shell.waitForFinished(10000));
        QCOMPARE(shell.exitCode(), 0);
    }

    void unitsVerify_data()
    {
        QTest::addColumn<QByteArray>("triggers");
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<bool>("system");
        QTest::addColumn<QStringList>("lines"); // that the units hold
        // DaysInterval is 2, yet the expected OnCalendar line is daily: the calendar yields every
        // day and the skipping is left to the condition, as in firstStarts.
        const QByteArray daily =
            Trigger("2030-01-01T07:05:00",
                    "<RandomDelay>PT5M</RandomDelay><ExecutionTimeLimit>PT2H</ExecutionTimeLimit>"
                    "<ScheduleByDay><DaysInterval>2</DaysInterval></ScheduleByDay>");
        // Each setting maps to one expected line: RandomDelay PT5M to 300 seconds, Priority 9 to
        // Nice=10, three restarts to StartLimitBurst=4 and AllowStartOnDemand false to
        // RefuseManualStart=yes, while % and $ in the arguments are doubled.
        QTest::newRow("daily, all settings")
            << daily
            << QByteArray("<StartWhenAvailable>true</StartWhenAvailable><WakeToRun>true</WakeToRun>"
                          "<DisallowStartIfOnBatteries>true</DisallowStartIfOnBatteries>"
                          "<RunOnlyIfNetworkAvailable>true</RunOnlyIfNetworkAvailable><Priority>9</Priority>"
                          "<RestartOnFailure><Interval>PT5M</Interval><Count>3</Count></RestartOnFailure>"
                          "<AllowStartOnDemand>false</AllowStartOnDemand>")
            << true
            << QStringList{"OnCalendar=*-*-* 07:05:00",
                           "RandomizedDelaySec=300",
                           "RuntimeMaxSec=7200",
                           "Persistent=true",
                           "WakeSystem=true",
                           "ConditionACPower=true",
                           "After=network-online.target",
                           "Nice=10",
                           "Restart=on-failure",
                           "RestartSec=300",
                           "StartLimitBurst=4",
                           "RefuseManualStart=yes",
                           "Type=exec",
                           "ExecStart=/bin/true a \"b c\" 50%% $$HOME"};
        // A logon trigger in a user's manager fires after start-up, with its one-minute delay
        // written as 60s.
        QTest::newRow("logon with delay, user")
            << QByteArray("<LogonTrigger><Delay>PT1M</Delay></LogonTrigger>")
            << QByteArray("<DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>"
                          "<ExecutionTimeLimit>PT0S</ExecutionTimeLimit>")
            << false << QStringList{"OnStartupSec=60s"};
        // The subscription is the program's own wake-up query, escaped to sit inside the XML, and
        // it turns into the resume target in WantedBy and After.
        QTest::newRow("waking up") << "<EventTrigger><Subscription>" +
                                          QString::fromLatin1(WakeUpQuery).toHtmlEscaped().toUtf8() +
                                          "</Subscription></EventTrigger>"
                                   << QByteArray() << true
                                   << QStringList{"WantedBy=akstarter-resume.target",
                                                  "After=akstarter-resume.target"};
        // In systemd's calendar, ~07/1 counts days back from the month's end and covers the last
        // seven, so with Fri it picks the last Friday.
        QTest::newRow("monthly by weekday, last week")
            << Trigger("2030-01-01T07:05:00",
                       "<ScheduleByMonthDayOfWeek><Weeks><Week>Last</Week></Weeks><DaysOfWeek>"
                       "<Friday/></DaysOfWeek></ScheduleByMonthDayOfWeek>")
            << QByteArray() << false << QStringList{"OnCalendar=Fri *-*~07/1 07:05:00"};
    }
    void unitsVerify()
    {
        QFETCH(QByteArray, triggers);
        QFETCH(QByteArray, settings);
        QFETCH(bool, system);
        QFETCH(QStringList, lines);
        const auto definition = Definition(triggers, settings);
        QVERIFY(definition);
        TUnitContext context;
        context.SystemManager = system;
        // Only the system manager gets a user to run as; the task name holds a slash, blanks and a
        // percent, so escaping is exercised.
        context.RunAsUser = system ? QStringLiteral("backup") : QString();
        context.TaskName = QStringLiteral("Nightly run / 100% sure");
        context.UnitBase = UnitBaseName(context.TaskName);
        const TUnitFiles files = MakeUnitFiles(*definition, context);
        QByteArray timers;
        // Timer contents are appended after the service so that one search covers all units.
        for (const auto &[name, content] : files.Timers)
            timers += content;
        const QString units = QString::fromUtf8(files.Service + timers);
        // Each expected line must stand whole, between two newlines.
        for (const QString &line : lines)
            QVERIFY2(units.contains(u'\n' + line + u'\n'),
                     qPrintable(line + QStringLiteral(" in\n") + units));

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QStringList paths;
        // The service file is named after the unit base; timers keep the names MakeUnitFiles gave
        // them.
        QList<QPair<QString, QByteArray>> unitFiles{
            {context.UnitBase + QStringLiteral(".service"), files.Service}};
        unitFiles << files.Timers;
        for (const auto &[name, content] : unitFiles) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
            paths << file.fileName();
        }
        // The wake target a service is wanted by comes with the program.
        QFile target(dir.filePath(QString::fromLatin1(ResumeTarget)));
        QVERIFY(target.open(QIODevice::WriteOnly));
        // The target holds only a Unit section; it is there so that references to it resolve
        // during verify.
        target.write("[Unit]\nDescription=Resumed\n");
        target.close();
        QProcess verify;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The trailing colon keeps systemd's usual search path after the temporary folder.
        environment.insert(QStringLiteral("SYSTEMD_UNIT_PATH"), dir.path() + u':');
        QTemporaryDir runtime;
        // The --user verify run gets a runtime folder of its own.
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        verify.setProcessEnvironment(environment);
        verify.start(QStringLiteral("systemd-analyze"),
                     QStringList{system ? QStringLiteral("--system") : QStringLiteral("--user"),
                                 QStringLiteral("verify"), QStringLiteral("--man=no")} +
                         paths);
        QVERIFY(verify.waitForFinished(30000));
        const QString errors = QString::fromUtf8(verify.readAllStandardError());
        // Any output on standard error counts as a failure, even with exit code 0, and the units
        // are printed beside the errors.
        QVERIFY2(verify.exitCode() == 0 && errors.isEmpty(), qPrintable(errors + u'\n' + units));
    }

    // What systemd would read otherwise than written is refused before any file is written:
    // a program that is no full path (a leading "+" would run it as root), a working folder
    // it cannot hold, a schedule beyond what a timer should carry.
    void refusedDefinitions_data()
    {
        QTest::addColumn<QByteArray>("triggers");
        QTest::addColumn<QByteArray>("exec");
        QTest::addColumn<QString>("message");
        const QByteArray daily =
            Trigger("2030-01-01T07:05:00", "<ScheduleByDay><DaysInterval>1</DaysInterval></ScheduleByDay>");
        const QString fullPath = QStringLiteral("full path");
        // Each of these either starts with a character systemd reads as an ExecStart prefix, is
        // quoted, or is not an absolute path, and each must be refused as no full path.
        for (const char *program : {"+/bin/sh", "!/bin/sh", "!!/bin/sh", "@/bin/sh", "-/bin/sh", ":/bin/sh",
                                    "\"+/bin/sh\"", "sh", "./sh", "~/sh"})
            QTest::newRow(program) << daily << "<Command>" + QByteArray(program) + "</Command>" << fullPath;
        const QString folder = QStringLiteral("cannot be given to systemd");
        // A .. or . component, or a tab, newline or DEL given as an XML character reference, must
        // be refused as a folder systemd cannot hold.
        for (const char *path : {"/srv/../etc", "/srv/./x", "/srv/a&#9;b", "/srv/a&#10;b", "/srv/a&#127;b"})
            QTest::newRow(path) << daily
                                << "<Command>/bin/true</Command><WorkingDirectory>" + QByteArray(path) +
                                       "</WorkingDirectory>"
                                << folder;
        // A 30-second interval is below the one-minute floor and is refused.
        QTest::newRow("repeating every 30 seconds")
            << Trigger("2030-01-01T07:05:00", "<Repetition><Interval>PT30S</Interval></Repetition>"
                                              "<ScheduleByDay><DaysInterval>1</DaysInterval></ScheduleByDay>")
            << QByteArray("<Command>/bin/true</Command>") << QStringLiteral("more often than once a minute");
        QByteArray many;
        // Twenty daily triggers from 07:10:00 through 07:29:09, each repeating every minute, are
        // refused for needing too many calendar lines.
        for (int i = 0; i < 20; ++i)
            many += Trigger("2030-01-01T07:" + QByteArray::number(10 + i) + ":0" + QByteArray::number(i % 10),
                            "<Repetition><Interval>PT1M</Interval></Repetition>"
                            "<ScheduleByDay><DaysInterval>1</DaysInterval></ScheduleByDay>");
        QTest::newRow("20 triggers repeating every minute")
            << many << QByteArray("<Command>/bin/true</Command>") << QStringLiteral("calendar lines");
    }
    void refusedDefinitions()
    {
        QFETCH(QByteArray, triggers);
        QFETCH(QByteArray, exec);
        QFETCH(QString, message);
        // The action is replaced with the row's command and folder, while the triggers stay as
        // given.
        const auto definition = Definition(triggers, {}, exec);
        QVERIFY(definition);
        TUnitContext context;
        context.SystemManager = true;
        context.RunAsUser = QStringLiteral("backup");
        context.TaskName = QStringLiteral("Refused");
        context.UnitBase = UnitBaseName(context.TaskName);
        const TUnitFiles files = MakeUnitFiles(*definition, context);
        // The refusal messages are joined and searched for the row's expected phrase.
        QVERIFY2(files.Refused.join(u' ').contains(message), qPrintable(files.Refused.join(u'\n')));
    }

    // A working folder is written as systemd reads that setting: as it stands, with only
    // specifiers doubled (blanks, backslashes and dollars mean themselves there).
    void workingFolders_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("line");
        QTest::newRow("blank") << "/srv/my backups"
                               << "WorkingDirectory=/srv/my backups";
        QTest::newRow("backslash") << "/srv/a\\b"
                                   << "WorkingDirectory=/srv/a\\b";
        QTest::newRow("dollar") << "/srv/$HOME"
                                << "WorkingDirectory=/srv/$HOME";
        // Only % is doubled, to %%; blanks, backslashes and dollars stay as written.
        QTest::newRow("percent") << "/srv/100%"
                                 << "WorkingDirectory=/srv/100%%";
        // Surrounding double quotes are removed rather than written.
        QTest::newRow("quotes kept off") << "\"/srv/x y\""
                                         << "WorkingDirectory=/srv/x y";
    }
    void workingFolders()
    {
        QFETCH(QString, folder);
        QFETCH(QString, line);
        const auto definition = Definition(
            Trigger("2030-01-01T07:05:00", "<ScheduleByDay><DaysInterval>1</DaysInterval></ScheduleByDay>"),
            {},
            "<Command>/bin/true</Command><WorkingDirectory>" + folder.toHtmlEscaped().toUtf8() +
                "</WorkingDirectory>");
        QVERIFY(definition);
        TUnitContext context;
        context.TaskName = QStringLiteral("Folder");
        context.UnitBase = UnitBaseName(context.TaskName);
        const TUnitFiles files = MakeUnitFiles(*definition, context);
        // A folder written as expected must not also appear among the refusals.
        QVERIFY2(files.Refused.isEmpty(), qPrintable(files.Refused.join(u'\n')));
        QVERIFY2(QString::fromUtf8(files.Service).contains(u'\n' + line + u'\n'), files.Service.constData());
    }

    // What the units cannot do is named, and nothing is written that would break the task.
    void unrealisedSettingsAreNamed_data()
    {
        QTest::addColumn<QByteArray>("triggers");
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<bool>("system");
        QTest::addColumn<QStringList>("named");   // parts of the "not done" lines
        QTest::addColumn<QStringList>("present"); // parts of the units
        QTest::addColumn<QStringList>("absent");  // never in the units
        const QByteArray daily =
            Trigger("2030-01-01T07:05:00", "<ScheduleByDay><DaysInterval>1</DaysInterval></ScheduleByDay>");
        // An idle trigger and the idle, battery and instance settings are named as not done, while
        // the daily calendar line is still written.
        QTest::newRow("idle, batteries, instances")
            << "<IdleTrigger/>" + daily
            << QByteArray(
                   "<StopIfGoingOnBatteries>true</StopIfGoingOnBatteries><RunOnlyIfIdle>true</RunOnlyIfIdle>"
                   "<MultipleInstancesPolicy>Parallel</MultipleInstancesPolicy>")
            << false << QStringList{"On idle", "stop when going on batteries", "idle", "multiple instances"}
            << QStringList{"OnCalendar=*-*-* 07:05:00"} << QStringList();
        // A user's timer that wakes the computer fails: only the system manager may.
        QTest::newRow("wake the computer, user")
            << daily << QByteArray("<WakeToRun>true</WakeToRun>") << false << QStringList{"wake the computer"}
            << QStringList() << QStringList{"WakeSystem="};
        // The system manager may wake the computer, so WakeSystem=true is written and no line
        // about waking is named (checked at the end of the slot).
        QTest::newRow("wake the computer, system")
            << daily << QByteArray("<WakeToRun>true</WakeToRun>") << true << QStringList()
            << QStringList{"WakeSystem=true"} << QStringList();
        // Any other event query is named as never firing and must not bring in the resume target.
        QTest::newRow("an event other than waking up")
            << QByteArray(
                   "<EventTrigger><Subscription>&lt;QueryList&gt;&lt;Query Id=\"0\"&gt;"
                   "&lt;Select Path=\"Application\"&gt;*[System[EventID=4624]]&lt;/Select&gt;&lt;/Query&gt;"
                   "&lt;/QueryList&gt;</Subscription></EventTrigger>")
            << QByteArray() << true
            << QStringList{"Trigger 1: an event other than waking up (it never fires)"} << QStringList()
            << QStringList{"akstarter-resume.target"};
        // The start and end boundaries become numeric comparisons in the condition, with the
        // dollar doubled as in unit files, beside the two-minute delay written as 120s.
        QTest::newRow("a logon trigger's boundaries and delay")
            << Trigger("2027-01-01T00:00:00",
                       "<EndBoundary>2026-06-01T00:00:00</EndBoundary><Delay>PT2M</Delay>", "LogonTrigger")
            << QByteArray() << false << QStringList()
            << QStringList{"OnStartupSec=120s", "test $$t -ge 1798761600", "-lt 1780272000"} << QStringList();
        // A user's manager has no system start, so the boot trigger becomes one second after
        // start-up and is named.
        QTest::newRow("boot in a user's manager")
            << QByteArray("<BootTrigger/>") << QByteArray() << false << QStringList{"at system start"}
            << QStringList{"OnStartupSec=1s"} << QStringList();
        // An unknown kind is named as a custom trigger; the absent part guards against the word
        // trigger appearing twice.
        QTest::newRow("an unknown trigger kind") << QByteArray("<WnfStateChangeTrigger/>") << QByteArray()
                                                 << false << QStringList{"Custom trigger (it never fires)"}
                                                 << QStringList() << QStringList{"trigger trigger"};
    }
    void unrealisedSettingsAreNamed()
    {
        QFETCH(QByteArray, triggers);
        QFETCH(QByteArray, settings);
        QFETCH(bool, system);
        QFETCH(QStringList, named);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        const auto definition = Definition(triggers, settings);
        QVERIFY(definition);
        TUnitContext context;
        context.SystemManager = system;
        context.UnitBase = QStringLiteral("akstarter-x");
        context.TaskName = QStringLiteral("x");
        const TUnitFiles files = MakeUnitFiles(*definition, context);
        const QString unrealised = files.Unrealised.join(u'\n');
        for (const QString &part : named)
            QVERIFY2(unrealised.contains(part), qPrintable(unrealised));
        if (named.isEmpty())
            QVERIFY2(!unrealised.contains(u"wake"), qPrintable(unrealised));
        QString units = QString::fromUtf8(files.Service);
        for (const auto &[name, content] : files.Timers)
            units += QString::fromUtf8(content);
        for (const QString &part : present)
            QVERIFY2(units.contains(part), qPrintable(part + u'\n' + units));
        for (const QString &part : absent)
            QVERIFY2(!units.contains(part) && !unrealised.contains(part), qPrintable(part + u'\n' + units));
    }

    // Dates that systemd's calendar cannot count never come: no calendar line, and named.
    void datesOutsideTheCalendar_data()
    {
        QTest::addColumn<QByteArray>("trigger");
        QTest::addColumn<QStringList>("calendar"); // the OnCalendar= lines kept
        // 1900 lies before the calendar's years, so no timer is written.
        QTest::newRow("one time in 1900")
            << Trigger("1900-01-01T07:05:00", {}, "TimeTrigger") << QStringList();
        QTest::newRow("one time in 9999")
            << Trigger("9999-12-31T23:59:00", {}, "TimeTrigger") << QStringList();
        // The 23:30 start is kept; the 00:00 repeat falls in 2200 and is dropped.
        QTest::newRow("repeated into 2200")
            << Trigger("2199-12-31T23:30:00",
                       "<Repetition><Interval>PT30M</Interval><Duration>PT1H</Duration></Repetition>",
                       "TimeTrigger")
            << QStringList{"OnCalendar=2199-12-31 23:30:00"};
    }
    void datesOutsideTheCalendar()
    {
        QFETCH(QByteArray, trigger);
        QFETCH(QStringList, calendar);
        const auto definition = Definition(trigger, {});
        QVERIFY(definition);
        TUnitContext context;
        context.UnitBase = QStringLiteral("akstarter-x");
        context.TaskName = QStringLiteral("x");
        const TUnitFiles files = MakeUnitFiles(*definition, context);
        QStringList lines;
        for (const auto &[name, content] : files.Timers)
            for (const QString &line : QString::fromUtf8(content).split(u'\n'))
                if (line.startsWith(u"OnCalendar="))
                    lines << line;
        QCOMPARE(lines, calendar);
        // A timer file exists exactly when some calendar line is kept.
        QCOMPARE(files.Timers.isEmpty(), calendar.isEmpty());
        // Every row must name dates outside the supported years, even when a calendar line is
        // kept.
        QVERIFY2(files.Unrealised.join(u'\n').contains(u"outside the years 1970 to 2199"),
                 qPrintable(files.Unrealised.join(u'\n')));
    }

    void escapedNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("blanks") << "Daily backup";
        QTest::newRow("slashes") << "a/b/c";
        QTest::newRow("dots") << ".hidden.task";
        QTest::newRow("percent and dollar") << "100% $HOME";
        QTest::newRow("dash and backslash-free") << "night-run_2:00";
        QTest::newRow("non-ASCII") << "Sicherung Größe ß €";
        QTest::newRow("case") << "DAILY";
    }
    void escapedNames()
    {
        QFETCH(QString, name);
        QProcess escape;
        // "--" stops systemd-escape from reading a name that begins with a dash as an option.
        escape.start(QStringLiteral("systemd-escape"), {QStringLiteral("--"), name});
        QVERIFY(escape.waitForFinished(10000));
        const QString expected = QString::fromUtf8(escape.readAllStandardOutput()).trimmed();
        QCOMPARE(SystemdEscape(name), expected);
        // The base name is the escaped name behind a fixed prefix.
        QCOMPARE(UnitBaseName(name), QStringLiteral("akstarter-") + expected);
        // Names with slashes do not come back from a unit name, but every other does.
        if (!name.contains(u'/'))
            QCOMPARE(SystemdUnescape(expected), name);
    }

    void tooLongNames()
    {
        // 237 letters pass and 238 do not; with the 10-character prefix, that is 247 characters
        // against 248.
        QVERIFY(!UnitBaseName(QString(237, u'a')).isEmpty());
        QVERIFY(UnitBaseName(QString(238, u'a')).isEmpty());
        QVERIFY(UnitBaseName(QString(300, u'x')).isEmpty());
        // Each byte of a non-ASCII letter takes four characters.
        QVERIFY(!UnitBaseName(QString(25, u'ö')).isEmpty());
        // ö is two bytes in UTF-8, so eight characters once escaped: 25 of them make 200, which
        // passes, and 40 make 320, which is too long.
        QVERIFY(UnitBaseName(QString(40, u'ö')).isEmpty());
        // An empty name gives an empty base name.
        QVERIFY(UnitBaseName(QString()).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestTaskUnits)
#include "tst_taskunits.moc"
