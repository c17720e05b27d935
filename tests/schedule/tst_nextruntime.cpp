/*
 * Checks AdmittedStart, which takes a parsed task definition and the elapse moment of each of its
 * timers and returns the next run the task may really have. Each row gives trigger XML, a single
 * elapse moment and the expected run; admittedStart turns that one moment into a moment per timer
 * returned by PlanTimers, keyed by the timer's Instance, and asks AdmittedStart. An invalid
 * QDateTime is expected where no trigger can run at all. Hand-written times are local, so
 * initTestCase pins the time zone before any row is read.
 */
#include "schedule/TaskUnits.h"
#include "schedule/TaskXml.h"

#include <QTest>

#include <ctime>

namespace {

// Wraps the triggers into a full task document with one command action and parses it; on a parse
// failure the error is logged and the null result is caught by QVERIFY(definition).
std::unique_ptr<TXmlElement> Definition(const QByteArray &ATriggers)
{
    QString error;
    auto root = ParseTaskXml(
        "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\"><Triggers>" +
            ATriggers + "</Triggers><Actions><Exec><Command>/bin/true</Command></Exec></Actions></Task>",
        error);
    if (!root)
        qWarning() << error;
    return root;
}

// Builds one trigger element; EndBoundary is written only when AEnd is non-empty. AKind defaults
// to CalendarTrigger, and TimeTrigger gives a one-time trigger.
QByteArray Trigger(const QByteArray &AStart, const QByteArray &ABody, const QByteArray &AEnd = {},
                   const QByteArray &AKind = "CalendarTrigger")
{
    return "<" + AKind + "><StartBoundary>" + AStart + "</StartBoundary>" +
           (AEnd.isEmpty() ? QByteArray() : "<EndBoundary>" + AEnd + "</EndBoundary>") + ABody + "</" +
           AKind + ">";
}

const QByteArray EveryDay = "<ScheduleByDay><DaysInterval>1</DaysInterval></ScheduleByDay>";
const QByteArray Every2Days = "<ScheduleByDay><DaysInterval>2</DaysInterval></ScheduleByDay>";
const QByteArray MondayFridayEvery3Weeks =
    "<ScheduleByWeek><WeeksInterval>3</WeeksInterval><DaysOfWeek><Monday/><Friday/></DaysOfWeek>"
    "</ScheduleByWeek>";

QDateTime At(const char *AText)
{
    // Parsed as local time; text not of the form yyyy-MM-dd HH:mm gives an invalid QDateTime.
    return QDateTime::fromString(QString::fromLatin1(AText), QStringLiteral("yyyy-MM-dd HH:mm"));
}

} // namespace

// The next run shown for a task: the manager's next elapse of the timer, unless the start
// condition of the service turns that elapse away.
class TestNextRunTime final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Hand-written times below are local times of a zone without daylight saving.
        qputenv("TZ", "UTC");
        // tzset makes this process reread TZ, so the changed variable takes effect for the
        // local-time conversions that follow.
        tzset();
    }

    void admittedStart_data()
    {
        QTest::addColumn<QByteArray>("triggers");
        QTest::addColumn<QDateTime>("elapse"); // as the manager reports it, for each timer
        QTest::addColumn<QDateTime>("expected");

        QTest::newRow("start passed: the elapse runs")
            << Trigger("2030-01-01T07:05:00", EveryDay) << At("2030-01-02 07:05") << At("2030-01-02 07:05");
        QTest::newRow("start date ahead")
            << Trigger("2030-03-05T07:05:00", EveryDay) << At("2030-01-02 07:05") << At("2030-03-05 07:05");
        // The elapse falls one day after the start, an off day of the two-day cycle, so the run
        // moves to the next day, two days after the start.
        QTest::newRow("every 2 days, an off day")
            << Trigger("2030-01-01T07:05:00", Every2Days) << At("2030-01-02 07:05") << At("2030-01-03 07:05");
        // Four days after the start is a day on, so the reported elapse is admitted as it stands.
        QTest::newRow("every 2 days, a day on")
            << Trigger("2030-01-01T07:05:00", Every2Days) << At("2030-01-05 07:05") << At("2030-01-05 07:05");
        QTest::newRow("every 2 days, starting ahead")
            << Trigger("2030-02-10T07:05:00", Every2Days) << At("2030-01-02 07:05") << At("2030-02-10 07:05");
        // Counted in weeks from the Monday of the start's week (2029-12-31): weeks 0, 3, 6 ...
        QTest::newRow("every 3 weeks, an off week") << Trigger("2030-01-01T07:05:00", MondayFridayEvery3Weeks)
                                                    << At("2030-01-07 07:05") << At("2030-01-21 07:05");
        // The Friday of week 3, counted from the start's Monday, lies in a week on.
        QTest::newRow("every 3 weeks, Friday of a week on")
            << Trigger("2030-01-01T07:05:00", MondayFridayEvery3Weeks) << At("2030-01-25 07:05")
            << At("2030-01-25 07:05");
        // The start's own week counts as week 0; its Monday is before the start, so the first run
        // is that week's Friday.
        QTest::newRow("every 3 weeks, starting on a Wednesday ahead")
            << Trigger("2030-02-06T07:05:00", MondayFridayEvery3Weeks) << At("2030-01-04 07:05")
            << At("2030-02-08 07:05");
        // The elapse is the last day of February, before the start, so the next allowed run is the
        // last day of March.
        QTest::newRow("last day of the month, starting ahead")
            << Trigger(
                   "2030-03-10T07:05:00",
                   "<ScheduleByMonth><DaysOfMonth><Day>Last</Day></DaysOfMonth><Months><January/><February/>"
                   "<March/><April/></Months></ScheduleByMonth>")
            << At("2030-02-28 07:05") << At("2030-03-31 07:05");
        // The start falls after March's second Wednesday, so April's second Wednesday is the first
        // allowed run.
        QTest::newRow("second Wednesday, starting ahead")
            << Trigger("2030-03-14T07:05:00",
                       "<ScheduleByMonthDayOfWeek><Weeks><Week>2</Week></Weeks>"
                       "<DaysOfWeek><Wednesday/></DaysOfWeek></ScheduleByMonthDayOfWeek>")
            << At("2030-01-09 07:05") << At("2030-04-10 07:05");
        QTest::newRow("end boundary passed")
            << Trigger("2030-01-01T07:05:00", EveryDay, "2030-01-03T12:00:00") << At("2030-01-04 07:05")
            << QDateTime();
        // The elapse is an off day and the next day on is past the end boundary, so nothing is
        // left to run.
        QTest::newRow("end boundary before the next day on")
            << Trigger("2030-01-01T07:05:00", Every2Days, "2030-01-02T12:00:00") << At("2030-01-02 07:05")
            << QDateTime();
        // The elapse comes before the end boundary on the same day, so it still runs.
        QTest::newRow("end boundary ahead") << Trigger("2030-01-01T07:05:00", EveryDay, "2030-01-03T12:00:00")
                                            << At("2030-01-03 07:05") << At("2030-01-03 07:05");
        QTest::newRow("no elapse") << Trigger("2030-03-05T07:05:00", EveryDay) << QDateTime() << QDateTime();
        // Each trigger has a timer of its own, with its own condition.
        QTest::newRow("the earlier of two triggers' admitted starts")
            << Trigger("2030-03-05T07:05:00", EveryDay) + Trigger("2030-02-01T09:30:00", Every2Days)
            << At("2030-01-02 07:05") << At("2030-02-01 09:30");
        // The one-time trigger has no schedule to refuse its own elapse, so its time is the
        // result, while the calendar trigger's start is still ahead.
        QTest::newRow("a trigger without limits lets no other's elapse through")
            << Trigger("2030-03-05T07:05:00", EveryDay) +
                   Trigger("2030-01-02T08:00:00", {}, {}, "TimeTrigger")
            << At("2030-01-02 07:05") << At("2030-01-02 08:00");
        // The disabled trigger's admitted elapse is ignored, leaving only the other trigger's
        // start.
        QTest::newRow("a disabled trigger does not count")
            << Trigger("2030-03-05T07:05:00", EveryDay) +
                   Trigger("2030-01-01T07:05:00", "<Enabled>false</Enabled>" + EveryDay)
            << At("2030-01-02 07:05") << At("2030-03-05 07:05");
    }
    void admittedStart()
    {
        QFETCH(QByteArray, triggers);
        QFETCH(QDateTime, elapse);
        QFETCH(QDateTime, expected);
        const auto definition = Definition(triggers);
        QVERIFY(definition);
        // Every timer elapses at that moment, or at its own calendar's time that day, as the
        // manager would report it; the calendar line of a one-time trigger names its day.
        QHash<QString, QDateTime> elapses;
        // Only the first OnCalendar line of each plan is read; its time is the last
        // comma-separated part of its last blank-separated field, parsed as HH:mm:ss.
        for (const TTriggerPlan &plan : PlanTimers(*definition)) {
            const QString line = plan.OnCalendar.value(0);
            const QTime time =
                QTime::fromString(line.section(u' ', -1).section(u',', -1), QStringLiteral("HH:mm:ss"));
            // With no elapse, or a line without a readable time, the row's moment is used
            // unchanged, so the no-elapse row hands AdmittedStart invalid moments.
            QDateTime moment = elapse.isValid() && time.isValid() ? QDateTime(elapse.date(), time) : elapse;
            // When the line's first field parses as a date, the timer is a one-time one, and its
            // moment is its own day at its own time rather than the row's day.
            if (const QDate day = QDate::fromString(line.section(u' ', 0, 0), QStringLiteral("yyyy-MM-dd"));
                day.isValid())
                moment = QDateTime(day, time);
            elapses.insert(plan.Instance, moment);
        }
        QCOMPARE(AdmittedStart(*definition, elapses), expected);
    }
};

// GUI-less main, since only scheduling logic runs here.
QTEST_GUILESS_MAIN(TestNextRunTime)
#include "tst_nextruntime.moc"
