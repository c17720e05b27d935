/*
 * Table-driven Qt Test cases for the task format's text conversions: duration texts to and from
 * seconds, point-in-time texts to and from QDateTime, and a moment to its display text. Each _data
 * slot fills rows that the slot of the same name fetches and checks. The zone cases set TZ and
 * call tzset around the one conversion under test, so results rest on a fixed zone and not on the
 * machine's.
 */
#include "schedule/TaskTime.h"
#include "support/EnvironmentGuard.h"

#include <QTest>
#include <QTimeZone>

#include <ctime>

// The texts of durations and points in time as the task format keeps them.
class TestTaskTime final : public QObject
{
    Q_OBJECT

private slots:
    void durationToSeconds_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<uint>("seconds");
        QTest::newRow("PT0S") << "PT0S" << 0u;
        // Empty text reads as 0, the same as PT0S.
        QTest::newRow("empty") << "" << 0u;
        // Hours and minutes add up: 2 × 3600 + 15 × 60 = 8100, and the letters are accepted in
        // lower case.
        QTest::newRow("lower case") << "pt2h15m" << 8100u;
        QTest::newRow("two days") << "P2D" << 172800u;
        QTest::newRow("week") << "P1W" << 604800u;
        // A month is read as 30 days (30 × 86400 = 2592000) and a year as 365 days (31536000).
        QTest::newRow("month") << "P1M" << 2592000u;
        QTest::newRow("year") << "P1Y" << 31536000u;
        QTest::newRow("PT") << "PT" << 0u;
        QTest::newRow("P") << "P" << 0u;
        // Without the leading P, nothing is read.
        QTest::newRow("no P") << "T1H" << 0u;
        // Every part counts: a day and a half is not one day.
        QTest::newRow("days then time") << "P1DT2H" << 93600u;
        QTest::newRow("a day and a half") << "P1DT12H" << 129600u;
        // 2 days, 1 hour, 1 minute and 1 second: 172800 + 3600 + 60 + 1 = 176461.
        QTest::newRow("all parts with days") << "P2DT1H1M1S" << 176461u;
        QTest::newRow("all parts") << "PT1H30M15S" << 5415u;
        QTest::newRow("seconds only") << "PT90S" << 90u;
        // A leading minus gives 0, not a negative span.
        QTest::newRow("negative") << "-PT1H" << 0u;
        // The reader takes numbers modulo 65536: 99999999 % 65536 = 57599 days, more seconds
        // than 32 bits hold: the largest there is, not a wrapped small one.
        QTest::newRow("huge days") << "P99999999D" << 4294967295u;
        // An unknown letter drops the number before it: 5X is skipped and 3M gives 180.
        QTest::newRow("unknown unit letter skipped") << "PT5X3M" << 180u;
    }
    void durationToSeconds()
    {
        QFETCH(QString, text);
        QFETCH(uint, seconds);
        QCOMPARE(DurationToSeconds(text), seconds);
    }

    void secondsToDuration_data()
    {
        QTest::addColumn<uint>("seconds");
        QTest::addColumn<QString>("text");
        // Zero seconds is written as empty text, which reads back as 0.
        QTest::newRow("zero") << 0u << "";
        QTest::newRow("hour and a half") << 5400u << "PT1H30M";
        QTest::newRow("minute and a half") << 90u << "PT1M30S";
        QTest::newRow("hour") << 3600u << "PT1H";
        // Parts that are zero are left out, and days appear only from 86400 seconds on, so 86399
        // stays in hours, minutes and seconds.
        QTest::newRow("last second of a day") << 86399u << "PT23H59M59S";
        QTest::newRow("day") << 86400u << "P1D";
        QTest::newRow("day and a half") << 129600u << "P1DT12H";
        // 86401 is one day plus one second, so the zero hours and minutes between them are
        // omitted.
        QTest::newRow("day and a second") << 86401u << "P1DT1S";
        QTest::newRow("two days") << 172800u << "P2D";
    }
    void secondsToDuration()
    {
        QFETCH(uint, seconds);
        QFETCH(QString, text);
        QCOMPARE(SecondsToDuration(seconds), text);
        // What is written reads back.
        QCOMPARE(DurationToSeconds(SecondsToDuration(seconds)), seconds);
    }

    void taskTimeToDateTime_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected");
        QTest::addColumn<bool>("zone");
        // Read in a zone one hour east of UTC: a time with "Z" or an offset is an instant.
        const QDateTime halfPastTwo(QDate(2025, 3, 1), QTime(14, 30));
        // 14:30 UTC is 15:30 in the test zone, hence one hour added.
        QTest::newRow("Z") << "2025-03-01T14:30:00Z" << halfPastTwo.addSecs(3600) << true;
        // 14:30 at +02:00 is 12:30 UTC, which is 13:30 in the test zone.
        QTest::newRow("offset applied") << "2025-03-01T14:30:00+02:00" << halfPastTwo.addSecs(-3600) << true;
        // 22:15 at -08:00 is 06:15 UTC on the next day, which is 07:15 on 2 March in the test
        // zone.
        QTest::newRow("offset west, across midnight")
            << "2025-03-01T22:15:00-08:00" << QDateTime(QDate(2025, 3, 2), QTime(7, 15)) << true;
        // The fraction is dropped, and +01:00 equals the test zone, so the wall time stays 14:30.
        QTest::newRow("offset with a fraction") << "2025-03-01T14:30:00.250+01:00" << halfPastTwo << true;
        QTest::newRow("no zone") << "2025-03-01T14:30:00" << halfPastTwo << false;
        // An impossible date gives an invalid QDateTime and no zone.
        QTest::newRow("30 February") << "2025-02-30T10:00:00" << QDateTime() << false;
        // 23:59:59 at +14:00 is 09:59:59 UTC, which is 10:59:59 in the test zone and still inside
        // year 9999.
        QTest::newRow("last second") << "9999-12-31T23:59:59+14:00"
                                     << QDateTime(QDate(9999, 12, 31), QTime(10, 59, 59)) << true;
        // An offset must not carry a time out of the years a task can name.
        QTest::newRow("before year 1 once the offset applies")
            << "0001-01-01T00:30:00+02:00" << QDateTime() << false;
        QTest::newRow("after year 9999 once the offset applies")
            << "9999-12-31T23:30:00-01:00" << QDateTime() << false;
        QTest::newRow("empty") << "" << QDateTime() << false;
        // A date alone is read as midnight, with no zone.
        QTest::newRow("missing parts read as 0")
            << "2025-03-01" << QDateTime(QDate(2025, 3, 1), QTime(0, 0)) << false;
        QTest::newRow("hour 25") << "2025-03-01T25:00:00" << QDateTime() << false;
        QTest::newRow("letters") << "yesterday" << QDateTime() << false;
        // A fractional second alone sets the zone flag, though the wall time is kept as written.
        QTest::newRow("fraction counts as zone part") << "2025-03-01T14:30:00.5" << halfPastTwo << true;
    }
    void taskTimeToDateTime()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        QFETCH(bool, zone);
        // The flag starts at the opposite of the expected value, so the check below proves that
        // the call wrote it.
        bool withZone = !zone;
        TestSupport::TEnvironmentGuard guard{"TZ"};
        qputenv("TZ", "XST-1");
        tzset();
        const QDateTime read = TaskTimeToDateTime(text, &withZone);
        // TZ is cleared and tzset is called again before the checks, so the rest of the process
        // stops reading the test zone.
        qunsetenv("TZ");
        tzset();
        // Validity, date and time are compared one by one, so the time spec the result carries
        // plays no part.
        QCOMPARE(read.isValid(), expected.isValid());
        QCOMPARE(read.date(), expected.date());
        QCOMPARE(read.time(), expected.time());
        QCOMPARE(withZone, zone);
    }

    void dateTimeToTaskTime_data()
    {
        QTest::addColumn<QByteArray>("tz");
        QTest::addColumn<bool>("withZone");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no zone") << QByteArray("UTC") << false << "2025-03-01T14:30:05";
        QTest::newRow("UTC") << QByteArray("UTC") << true << "2025-03-01T14:30:05Z";
        // In a POSIX TZ string the sign counts westward: XST-1 is one hour east and is written
        // +01:00, and XST+5:30 is five and a half hours west and is written -05:30.
        QTest::newRow("east") << QByteArray("XST-1") << true << "2025-03-01T14:30:05+01:00";
        QTest::newRow("west half hour") << QByteArray("XST+5:30") << true << "2025-03-01T14:30:05-05:30";
    }
    void dateTimeToTaskTime()
    {
        QFETCH(QByteArray, tz);
        QFETCH(bool, withZone);
        QFETCH(QString, expected);
        TestSupport::TEnvironmentGuard guard{"TZ"};
        qputenv("TZ", tz);
        tzset();
        // A local wall time is passed in; with withZone set, the text carries the zone's offset,
        // or Z for UTC.
        const QString text = DateTimeToTaskTime(QDateTime(QDate(2025, 3, 1), QTime(14, 30, 5)), withZone);
        qunsetenv("TZ");
        tzset();
        QCOMPARE(text, expected);
        // An invalid moment gives empty text whatever the zone flag is.
        QCOMPARE(DateTimeToTaskTime(QDateTime(), withZone), QString());
    }

    void displayText_data()
    {
        QTest::addColumn<QDateTime>("moment");
        QTest::addColumn<bool>("empty");
        QTest::addColumn<bool>("withTime");
        QTest::newRow("no date") << QDateTime() << true << false;
        // Moments before the year 2000 show as empty text, like a missing date.
        QTest::newRow("before 2000") << QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59)) << true << false;
        // At exactly midnight only the date is shown.
        QTest::newRow("midnight: date only") << QDateTime(QDate(2025, 3, 1), QTime(0, 0)) << false << false;
        QTest::newRow("with time") << QDateTime(QDate(2025, 3, 1), QTime(14, 30)) << false << true;
    }
    void displayText()
    {
        QFETCH(QDateTime, moment);
        QFETCH(bool, empty);
        QFETCH(bool, withTime);
        const QString text = DateTimeToDisplayText(moment);
        QCOMPARE(text.isEmpty(), empty);
        if (empty)
            return;
        const QLocale locale = QLocale::system();
        // The shown text begins with the locale's short date; whether it holds the long-format
        // time depends on the row.
        QVERIFY(text.startsWith(locale.toString(moment.date(), QLocale::ShortFormat)));
        QCOMPARE(text.contains(locale.toString(moment.time(), QLocale::LongFormat)), withTime);
    }
};

QTEST_GUILESS_MAIN(TestTaskTime)
#include "tst_tasktime.moc"
