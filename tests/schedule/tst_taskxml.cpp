/*
 * Tests for reading and writing scheduled task definitions as XML. The data-driven rows of
 * readDocument check what ParseTaskXml accepts and what it refuses: encodings, malformed values,
 * size and count limits, and each refusal's message. Other tests build a TWinTask, change it
 * through its trigger, settings and action accessors, and check both the values read back and the
 * XML that XmlText produces. TriggerString tests check the readable trigger descriptions, and the
 * last tests map numeric codes to enumerations. Each test builds its own task, from a data file
 * read through TestSupport, from the TaskWith helper, or empty, so the tests share no state.
 */
#include "schedule/TaskXml.h"
#include "schedule/WinTask.h"
#include "support/TestSupport.h"

#include <QLocale>
#include <QStringEncoder>
#include <QTest>

#include <cerrno>

using TestSupport::DataFile;
using TestSupport::ReadAll;

namespace {

// Builds a small task document around raw XML fragments: the triggers go inside Triggers, the
// settings inside Settings, and one Exec action is always added. The fragments are inserted
// unescaped, so a caller can close and reopen elements, as the "two settings" row does.
QByteArray TaskWith(const QByteArray &ATriggers, const QByteArray &ASettings = {})
{
    // The declaration names no encoding, so the text is read with the XML default of UTF-8.
    return "<?xml version=\"1.0\"?>\n<Task version=\"1.2\" "
           "xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\"><Triggers>" +
           ATriggers + "</Triggers><Settings>" + ASettings +
           "</Settings><Actions><Exec><Command>/bin/true</Command></Exec></Actions></Task>";
}

// Parses the bytes and wraps the root in a task. On failure it logs the parser's message and
// returns null, so a following QVERIFY(task) fails with the reason shown in the log.
std::unique_ptr<TWinTask> TaskFrom(const QByteArray &AXml)
{
    QString error;
    std::unique_ptr<TXmlElement> root = ParseTaskXml(AXml, error);
    if (!root)
        qWarning() << error;
    // The parsed root is moved into the task, which then owns it.
    return root ? std::make_unique<TWinTask>(std::move(root)) : nullptr;
}

} // namespace

// Task definitions as XML documents and the objects that read and write them.
class TestTaskXml final : public QObject
{
    Q_OBJECT

private slots:
    // Each row pairs document bytes with a fragment that the refusal message must contain. An
    // empty fragment means the document must be accepted.
    void readDocument_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QString>("error"); // a part of the message; empty when accepted
        const QByteArray weekly = ReadAll(DataFile(QStringLiteral("tasks/WeeklyBackup.xml")));
        QTest::newRow("export with UTF-16 declaration in UTF-8") << weekly << "";
        // The same export, encoded as UTF-16LE with a byte order mark, must give the same result
        // as its UTF-8 bytes.
        QStringEncoder utf16(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom);
        QTest::newRow("UTF-16 with byte order mark")
            << QByteArray(utf16.encode(QString::fromUtf8(weekly))) << "";
        QTest::newRow("unknown elements")
            << ReadAll(DataFile(QStringLiteral("tasks/UnknownElements.xml"))) << "";
        QTest::newRow("broken") << ReadAll(DataFile(QStringLiteral("tasks/Broken.xml"))) << "no valid XML";
        QTest::newRow("entity bomb") << ReadAll(DataFile(QStringLiteral("tasks/EntityBomb.xml")))
                                     << "document type declaration";
        // The comment alone is 5 * 1024 * 1024 = 5242880 bytes, so the document is refused for its
        // size even though its content is otherwise valid.
        QTest::newRow("5 MB") << TaskWith({}, "<Hidden>false</Hidden><!-- " +
                                                  QByteArray(5 * 1024 * 1024, 'x') + " -->")
                              << "larger than";
        // Zero bytes get their own "empty" message rather than a parse error.
        QTest::newRow("empty") << QByteArray() << "empty";
        QTest::newRow("other root") << QByteArray("<Job/>") << "root element is Job";
        // "P" has no date or time part, and "PT" in the next row has a time designator with
        // nothing after it; both are refused, and the message quotes the value and names the
        // element.
        QTest::newRow("duration P") << TaskWith("<TimeTrigger><RandomDelay>P</RandomDelay></TimeTrigger>")
                                    << "\"P\" in the element RandomDelay";
        QTest::newRow("duration PT") << TaskWith({}, "<ExecutionTimeLimit>PT</ExecutionTimeLimit>")
                                     << "\"PT\"";
        // A leading minus sign is refused in a duration; the message quotes the whole value.
        QTest::newRow("negative duration") << TaskWith("<TimeTrigger><Repetition><Interval>-PT1H</Interval>"
                                                       "</Repetition></TimeTrigger>")
                                           << "\"-PT1H\"";
        // 99999999 days is about 8.6e12 seconds. The value has valid syntax but is refused as too
        // large.
        QTest::newRow("duration too large")
            << TaskWith({}, "<ExecutionTimeLimit>P99999999D</ExecutionTimeLimit>") << "P99999999D";
        // The text has the right form, but 30 February is not a calendar date, so it is refused.
        QTest::newRow("30 February") << TaskWith(
                                            "<TimeTrigger><StartBoundary>2025-02-30T10:00:00</StartBoundary>"
                                            "</TimeTrigger>")
                                     << "2025-02-30T10:00:00";
        // This is the latest local time with the largest offset. The instant is 09:59:59 UTC on
        // the same day, and it must be accepted.
        QTest::newRow("latest time") << TaskWith("<TimeTrigger><StartBoundary>9999-12-31T23:59:59+14:00"
                                                 "</StartBoundary></TimeTrigger>")
                                     << "";
        QTest::newRow("days interval not a number")
            << TaskWith("<CalendarTrigger><ScheduleByDay><DaysInterval>abc</DaysInterval></ScheduleByDay>"
                        "</CalendarTrigger>")
            << "DaysInterval";
        QTest::newRow("day 32") << TaskWith("<CalendarTrigger><ScheduleByMonth><DaysOfMonth><Day>32</Day>"
                                            "</DaysOfMonth></ScheduleByMonth></CalendarTrigger>")
                                << "\"32\"";
        // The settings fragment closes the first Settings element early and opens a second one, so
        // the document has Settings twice.
        QTest::newRow("two settings") << TaskWith({}, "</Settings><Settings>") << "more than once";
        // Limits that keep an imported document from costing the machine more than it is worth.
        QByteArray attributes;
        // The names are "a" followed by i in base 36, so every name is distinct, and the count
        // alone decides the result.
        for (int i = 0; i < 101010; ++i)
            attributes += " a" + QByteArray::number(i, 36) + "=''";
        QTest::newRow("101010 attributes")
            << TaskWith({}).replace("<Settings>", QByteArray("<Settings" + attributes + ">"))
            << "more than 32 attributes";
        QByteArray declarations;
        // Namespace declarations count toward the same limit of 32 attributes as ordinary
        // attributes.
        for (int i = 0; i < 59478; ++i)
            declarations += " xmlns:n" + QByteArray::number(i, 36) + "='u'";
        QTest::newRow("59478 namespace declarations")
            << TaskWith({}).replace("<Settings>", QByteArray("<Settings" + declarations + ">"))
            << "more than 32 attributes";
        // In base 36, "v" is 31, so the text before " av=" holds a0 to au, which is 31 attributes.
        // Adding b makes exactly 32, which is accepted. The equals signs inside the value and the
        // comment must not be counted as attributes.
        QTest::newRow("32 attributes, an equals sign in a value and in a comment")
            << TaskWith({}).replace("<Settings>",
                                    QByteArray("<Settings" + attributes.left(attributes.indexOf(" av=")) +
                                               " b='1=2'><!-- a=1 b=2 c=3 -->"))
            << "";
        QByteArray triggers;
        // Each copy of the trigger has the same length, so size / 49 * 48 in the next rows cuts
        // exactly 48 whole triggers.
        for (int i = 0; i < 49; ++i)
            triggers += "<TimeTrigger><StartBoundary>2030-01-01T10:00:00</StartBoundary></TimeTrigger>";
        QTest::newRow("49 triggers") << TaskWith(triggers) << "at most 48";
        QTest::newRow("48 triggers") << TaskWith(triggers.left(triggers.size() / 49 * 48)) << "";
        // A Priority element inside Data has the same name as a setting, but it must not count as
        // a duplicate.
        QTest::newRow("same names in the user data are free")
            << TaskWith({}).replace("</Task>", "<Data><Priority>high</Priority></Data></Task>") << "";
    }
    // The document must be accepted exactly when the row expects no error. For refusals, the
    // message is printed if it lacks the expected fragment.
    void readDocument()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QString, error);
        QString message;
        const std::unique_ptr<TXmlElement> root = ParseTaskXml(xml, message);
        QCOMPARE(root != nullptr, error.isEmpty());
        if (!error.isEmpty())
            QVERIFY2(message.contains(error), qPrintable(message));
    }

    // What another tool wrote survives a change made here, and writing is stable.
    void unknownElementsAreKept()
    {
        TWinTask task;
        // The file holds elements and a foreign namespace that TWinTask does not model.
        task.SetXmlText(QString::fromUtf8(ReadAll(DataFile(QStringLiteral("tasks/UnknownElements.xml")))));
        // A description containing an ampersand reads back as plain text.
        QCOMPARE(task.Description(), QStringLiteral("Kept & read back"));
        task.SetDescription(QStringLiteral("Changed"));
        // The delay is in seconds: 90 is written as PT1M30S, which is the last entry checked
        // below.
        task.Triggers(0).SetRandomDelay(90);
        const QString written = task.XmlText();
        // Every foreign element and namespace declaration from the file must still be in the text
        // after the two changes.
        for (const char *kept : {"<SecurityDescriptor>D:(A;;FA;;;BA)</SecurityDescriptor>",
                                 "<x:Note level=\"2\">not ours</x:Note>", "xmlns:x=\"urn:example\"",
                                 "<StateChange>SessionUnlock</StateChange>", "<Deadline>P2D</Deadline>",
                                 "<Body>World</Body>", "<RandomDelay>PT1M30S</RandomDelay>"})
            QVERIFY2(written.contains(QString::fromUtf8(kept)), kept);
        // Parsing the written text and writing it again must give the same text. The session
        // trigger and the second action must still read as their own kinds.
        TWinTask again;
        again.SetXmlText(written);
        QCOMPARE(again.XmlText(), written);
        QCOMPARE(again.Description(), QStringLiteral("Changed"));
        QCOMPARE(again.TriggerCount(), 2);
        QCOMPARE(again.Triggers(1).TriggerType(), ttSessionStateChange);
        QCOMPARE(again.ActionCount(), 2);
        QCOMPARE(again.Actions(1).ActionType(), taMessage);
    }

    // A refused document must leave the task exactly as it was, both its text and its parsed
    // triggers.
    void refusedDocumentKeepsTheOldOne()
    {
        TWinTask task;
        task.SetXmlText(QString::fromUtf8(ReadAll(DataFile(QStringLiteral("tasks/WeeklyBackup.xml")))));
        const QString before = task.XmlText();
        try {
            task.SetXmlText(QString::fromUtf8(ReadAll(DataFile(QStringLiteral("tasks/Broken.xml")))));
            // This line is only reached if SetXmlText returns without throwing.
            QFAIL("a broken document was taken");
        } catch (const ETaskSchedulerError &error) {
            // A refusal is reported as ETaskSchedulerError with EINVAL as its code and a non-empty
            // message.
            QCOMPARE(error.Code, uint32_t(EINVAL));
            QVERIFY(!error.Message().isEmpty());
        }
        QCOMPARE(task.XmlText(), before);
        QCOMPARE(task.TriggerCount(), 1);
    }

    void readsAnExport()
    {
        const auto task = TaskFrom(ReadAll(DataFile(QStringLiteral("tasks/WeeklyBackup.xml"))));
        QVERIFY(task);
        QCOMPARE(task->Description(), QStringLiteral("Weekly backup of the office"));
        QCOMPARE(task->Author(), QStringLiteral("office\\admin"));
        // The registration date compares equal to a QDateTime built in local time.
        QCOMPARE(task->Date(), QDateTime(QDate(2025, 3, 1), QTime(14, 30)));
        QCOMPARE(task->UserId(), QStringLiteral("office\\admin"));
        QCOMPARE(task->LogonType(), ltToken);
        QCOMPARE(task->HighestRunLevel(), false);
        QCOMPARE(task->UserData(), QStringLiteral("Starter-Weekly"));
        QCOMPARE(task->Settings().Compatibility(), tcWin10);
        QCOMPARE(task->CompatibilityAsString(), QStringLiteral("Windows 10"));
        const TWinTaskSettings &settings = task->Settings();
        QCOMPARE(settings.RunIfMissed(), true);
        QCOMPARE(settings.DisallowOnBatteries(), true);
        QCOMPARE(settings.StopOnBatteries(), true);
        QCOMPARE(settings.RunOnlyIfNetwork(), false);
        // Settings give the time limit in whole hours; settingsUnits shows that 36 is written as
        // P1DT12H.
        QCOMPARE(settings.ExecutionTimeLimit(), 72);
        QCOMPARE(settings.Priority(), tpLower);
        QCOMPARE(settings.MultipleInstances(), miIgnoreNew);
        QCOMPARE(settings.RestartCount(), 3);
        // The restart interval is in minutes; settingsUnits shows that 90 is written as PT1H30M.
        QCOMPARE(settings.RestartInterval(), 5);
        QCOMPARE(task->Settings().IdleSettings().IdleDuration(), 600u);
        QCOMPARE(task->Settings().IdleSettings().StopOnIdleEnd(), true);
        QCOMPARE(task->ActionCount(), 1);
        QCOMPARE(task->Actions(0).Path(), QStringLiteral("/opt/ak starter/akstarter"));
        QCOMPARE(task->Actions(0).Arguments(), QStringLiteral("Office /force /logmode:1"));
        // The lookup ignores case: the upper-case name finds the action whose path ends in
        // "akstarter".
        QCOMPARE(task->IndexOfApp(QStringLiteral("AKSTARTER")), 0);
        QCOMPARE(task->SelectedAction(), 0);
        // A name found in no action gives -1.
        QCOMPARE(task->IndexOfApp(QStringLiteral("arkivo")), -1);
        QCOMPARE(task->TriggerCount(), 1);
        const TWinTaskTrigger &trigger = task->Triggers(0);
        QCOMPARE(trigger.TriggerType(), ttWeekly);
        QCOMPARE(trigger.UseTimeZone(), true);
        // The start has an offset: it is that instant, 06:05 in the test's UTC.
        QCOMPARE(trigger.StartTime(), QDateTime(QDate(2025, 3, 3), QTime(6, 5)));
        QCOMPARE(trigger.EndTime(), QDateTime(QDate(2026, 3, 1), QTime(23, 59, 59)));
        // Bit 0 is Sunday (triggerMasks writes Sunday and Wednesday as 9 = 1 | 8), so 2 | 32 is
        // Monday and Friday.
        QCOMPARE(trigger.DaysOfWeek(), uint16_t(2 | 32));
        QCOMPARE(trigger.WeeksInterval(), uint16_t(2));
        QCOMPARE(trigger.Interval(), 3600u);
        QCOMPARE(trigger.Duration(), 28800u);
        QCOMPARE(trigger.ExecutionTimeLimit(), 14400u);
        // The random delay is in seconds, the same unit SetRandomDelay uses in
        // unknownElementsAreKept.
        QCOMPARE(trigger.RandomDelay(), 30u);
        QCOMPARE(trigger.Delay(), 0u);
        // A weekly trigger has no days interval, so it reads 0.
        QCOMPARE(trigger.DaysInterval(), uint16_t(0));
    }

    // Writes that a kind of trigger does not take change nothing; the last day and the
    // last week read back as they were written.
    void triggerMasks_data()
    {
        // The rows write a value to one trigger property and give the value expected back. The
        // value read back differs from the one written where the trigger kind does not take the
        // property or the mask has bits out of range.
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("property");
        QTest::addColumn<uint>("written");
        QTest::addColumn<uint>("read");
        // Bit 31 is the "last day" flag; day n is bit n - 1. So 0x80004001 is day 1 (bit 0), day
        // 15 (bit 14) and the last day.
        QTest::newRow("last day only") << int(ttMonthly) << "DaysOfMonth" << 0x80000000u << 0x80000000u;
        QTest::newRow("days 1, 15 and last") << int(ttMonthly) << "DaysOfMonth" << 0x80004001u << 0x80004001u;
        QTest::newRow("no weekday") << int(ttWeekly) << "DaysOfWeek" << 0u << 0u;
        // Weekdays use only bits 0 to 6, so a mask holding only bit 7 reads back as 0.
        QTest::newRow("weekday bit 7") << int(ttWeekly) << "DaysOfWeek" << 128u << 0u;
        // A daily trigger does not take weekdays, so the write has no effect.
        QTest::newRow("weekdays on a daily trigger") << int(ttDaily) << "DaysOfWeek" << 2u << 0u;
        QTest::newRow("Sunday and Wednesday") << int(ttMonthlyDow) << "DaysOfWeek" << 9u << 9u;
        // Weeks use bits 0 to 4, and bit 4 (16) means the last week. So 17 is the first and last
        // week, and 32 is out of range.
        QTest::newRow("first and last week") << int(ttMonthlyDow) << "WeeksOfMonth" << 17u << 17u;
        QTest::newRow("week mask 32") << int(ttMonthlyDow) << "WeeksOfMonth" << 32u << 0u;
        // Months are the 12 bits of 4095. The value 4096 sets only bit 12, which is out of range.
        QTest::newRow("all months") << int(ttMonthly) << "MonthsOfYear" << 4095u << 4095u;
        QTest::newRow("month bit 12") << int(ttMonthly) << "MonthsOfYear" << 4096u << 0u;
        // A days interval of 0 reads as 1.
        QTest::newRow("days interval 0") << int(ttDaily) << "DaysInterval" << 0u << 1u;
        QTest::newRow("days interval 3") << int(ttDaily) << "DaysInterval" << 3u << 3u;
        QTest::newRow("weeks interval on daily") << int(ttDaily) << "WeeksInterval" << 2u << 0u;
        // Logon triggers take a delay but not a random delay, and one-time triggers take neither.
        QTest::newRow("random delay on logon") << int(ttLogon) << "RandomDelay" << 30u << 0u;
        QTest::newRow("delay on logon") << int(ttLogon) << "Delay" << 30u << 30u;
        QTest::newRow("delay on one time") << int(ttTime) << "Delay" << 30u << 0u;
    }
    void triggerMasks()
    {
        QFETCH(int, type);
        QFETCH(QString, property);
        QFETCH(uint, written);
        QFETCH(uint, read);
        TWinTask task;
        // NewTrigger returns a reference to a trigger owned by the task, so the setters below act
        // on the task's document.
        TWinTaskTrigger &trigger = task.NewTrigger(TWinTaskTriggerType(type));
        if (property == u"DaysOfMonth") {
            trigger.SetDaysOfMonth(written);
            QCOMPARE(uint(trigger.DaysOfMonth()), read);
            // The last-day flag must agree with bit 31 of the mask that was read.
            QCOMPARE(trigger.RunOnLastDayOfMonth(), (read & 0x80000000u) != 0);
        } else if (property == u"DaysOfWeek") {
            trigger.SetDaysOfWeek(uint16_t(written));
            QCOMPARE(uint(trigger.DaysOfWeek()), read);
        } else if (property == u"WeeksOfMonth") {
            trigger.SetWeeksOfMonth(uint16_t(written));
            QCOMPARE(uint(trigger.WeeksOfMonth()), read);
            // The last-week flag must agree with bit 4 of the week mask that was read.
            QCOMPARE(trigger.RunOnLastWeekOfMonth(), (read & 16u) != 0);
        } else if (property == u"MonthsOfYear") {
            trigger.SetMonthsOfYear(uint16_t(written));
            QCOMPARE(uint(trigger.MonthsOfYear()), read);
        } else if (property == u"DaysInterval") {
            trigger.SetDaysInterval(uint16_t(written));
            QCOMPARE(uint(trigger.DaysInterval()), read);
        } else if (property == u"WeeksInterval") {
            trigger.SetWeeksInterval(uint16_t(written));
            QCOMPARE(uint(trigger.WeeksInterval()), read);
        } else if (property == u"RandomDelay") {
            trigger.SetRandomDelay(written);
            QCOMPARE(uint(trigger.RandomDelay()), read);
        } else if (property == u"Delay") {
            trigger.SetDelay(written);
            QCOMPARE(uint(trigger.Delay()), read);
        } else {
            QFAIL("unknown property");
        }
    }

    void lastWeekFlagAddsBit4()
    {
        TWinTask task;
        TWinTaskTrigger &trigger = task.NewTrigger(ttMonthlyDow);
        trigger.SetWeeksOfMonth(2);
        trigger.SetRunOnLastWeekOfMonth(true);
        // Setting the flag adds bit 4 to the mask already there: 2 | 16 = 18.
        QCOMPARE(trigger.WeeksOfMonth(), uint16_t(2 | 16));
    }

    void settingsUnits_data()
    {
        QTest::addColumn<QString>("property");
        QTest::addColumn<int>("written");
        QTest::addColumn<int>("read");
        // The text column is a fragment that the written XML must contain. An empty fragment means
        // the property's element must be absent.
        QTest::addColumn<QString>("text");
        QTest::newRow("36 hours stay 36 hours")
            << "ExecutionTimeLimit" << 36 << 36 << "<ExecutionTimeLimit>P1DT12H<";
        QTest::newRow("no limit") << "ExecutionTimeLimit" << 0 << 0 << "<ExecutionTimeLimit>PT0S<";
        QTest::newRow("5 hours") << "ExecutionTimeLimit" << 5 << 5 << "<ExecutionTimeLimit>PT5H<";
        // -1 means the value is not set, so no DeleteExpiredTaskAfter element is written.
        QTest::newRow("not set") << "DeleteExpiredTaskAfter" << -1 << -1 << "";
        QTest::newRow("at once") << "DeleteExpiredTaskAfter" << 0 << 0 << "<DeleteExpiredTaskAfter>PT0S<";
        QTest::newRow("after 2 hours")
            << "DeleteExpiredTaskAfter" << 2 << 2 << "<DeleteExpiredTaskAfter>PT2H<";
        QTest::newRow("90 minutes") << "RestartInterval" << 90 << 90 << "<Interval>PT1H30M<";
        // PriorityFromCode maps code 4 to tpNormal, and tpNormal is written as 5.
        QTest::newRow("priority 4 is normal") << "Priority" << 4 << int(tpNormal) << "<Priority>5<";
    }
    void settingsUnits()
    {
        QFETCH(QString, property);
        QFETCH(int, written);
        QFETCH(int, read);
        QFETCH(QString, text);
        TWinTask task;
        TWinTaskSettings &settings = task.Settings();
        int value = 0;
        if (property == u"ExecutionTimeLimit") {
            settings.SetExecutionTimeLimit(written);
            value = settings.ExecutionTimeLimit();
        } else if (property == u"DeleteExpiredTaskAfter") {
            settings.SetDeleteExpiredTaskAfter(written);
            value = settings.DeleteExpiredTaskAfter();
        } else if (property == u"RestartInterval") {
            settings.SetRestartCount(1);
            settings.SetRestartInterval(written);
            value = settings.RestartInterval();
        } else {
            // Every other property name falls through to this branch, which is used for Priority.
            settings.SetPriority(PriorityFromCode(written));
            value = int(settings.Priority());
        }
        QCOMPARE(value, read);
        if (!text.isEmpty())
            QVERIFY2(task.XmlText().contains(text), qPrintable(task.XmlText()));
        else
            QVERIFY(!task.XmlText().contains(property));
        // What was written passes the reader's own checks.
        QString error;
        QVERIFY2(ParseTaskXml(task.XmlText(), error) != nullptr, qPrintable(error));
    }

    void triggersOfATask()
    {
        TWinTask task;
        QCOMPARE(task.TriggerCount(), 0);
        const QString empty = task.XmlText();
        // Deleting from an empty task still returns true and leaves the text unchanged.
        QVERIFY(task.DeleteTrigger(0));
        QCOMPARE(task.XmlText(), empty);
        task.SetUserId(QStringLiteral("backup"));
        task.NewTrigger(ttDaily);
        TWinTaskTrigger &logon = task.NewTrigger(ttLogon);
        // A new logon trigger takes the user id set on the task before it.
        QCOMPARE(logon.LogonUserId(), QStringLiteral("backup"));
        // The start time is valid even though none was given.
        QVERIFY(logon.StartTime().isValid());
        // An index past the end returns true and removes nothing, as the unchanged count of 2
        // shows.
        QVERIFY(task.DeleteTrigger(5));
        QCOMPARE(task.TriggerCount(), 2);
        QVERIFY(task.DeleteTrigger(0));
        QCOMPARE(task.TriggerCount(), 1);
        QCOMPARE(task.Triggers(0).TriggerType(), ttLogon);
        task.Refresh();
        QCOMPARE(task.TriggerCount(), 1);
        // The count is checked only after Refresh, which then reports 0 after ClearAll.
        task.TriggerList().ClearAll();
        task.Refresh();
        QCOMPARE(task.TriggerCount(), 0);
    }

    void emptyBoundaryClears()
    {
        TWinTask task;
        TWinTaskTrigger &trigger = task.NewTrigger(ttTime);
        trigger.SetEndTime(QDateTime(QDate(2030, 1, 1), QTime(0, 0)));
        QVERIFY(task.XmlText().contains(QStringLiteral("EndBoundary")));
        // An invalid QDateTime removes the EndBoundary element instead of writing an empty one,
        // and it reads back as invalid.
        trigger.SetEndTime(QDateTime());
        QVERIFY(!task.XmlText().contains(QStringLiteral("EndBoundary")));
        QCOMPARE(trigger.EndTime(), QDateTime());
    }

    void triggerString_data()
    {
        QTest::addColumn<QByteArray>("trigger");
        QTest::addColumn<QString>("expected"); // %D stands for the short date of 2025-03-01
        // All start times are 07:05 on 2025-03-01, so the times and dates in the expected text
        // come from this boundary.
        const QByteArray start = "<StartBoundary>2025-03-01T07:05:00</StartBoundary>";
        // Repetition and end change when it runs: every kind says them.
        QTest::newRow("every day repeating")
            << "<CalendarTrigger>" + start +
                   "<Repetition><Interval>PT1H</Interval></Repetition><ScheduleByDay><DaysInterval>1</"
                   "DaysInterval>"
                   "</ScheduleByDay></CalendarTrigger>"
            << "At 07:05 every day - After triggered, repeat every 1 hour for a duration of indefinitely";
        // PT12H becomes "12 hours" and P1DT12H becomes "1 day 12 hours". The end boundary adds its
        // own time and date at the end.
        QTest::newRow("one time repeating for a day and a half, ending")
            << "<TimeTrigger>" + start +
                   "<EndBoundary>2025-03-01T20:00:00</EndBoundary><Repetition><Interval>PT12H</Interval>"
                   "<Duration>P1DT12H</Duration></Repetition></TimeTrigger>"
            << "At 07:05 on %D - After triggered, repeat every 12 hours for a duration of 1 day 12 hours, "
               "ending at 20:00 on %D";
        // PT1H30M becomes "1 hour 30 minutes", with the singular form for a count of 1.
        QTest::newRow("every 3 days repeating")
            << "<CalendarTrigger>" + start +
                   "<Repetition><Interval>PT1H30M</Interval><Duration>PT8H</Duration></Repetition>"
                   "<ScheduleByDay><DaysInterval>3</DaysInterval></ScheduleByDay></CalendarTrigger>"
            << "At 07:05 every 3 days - After triggered, repeat every 1 hour 30 minutes for a duration of 8 "
               "hours";
        QTest::newRow("every 2 days repeating without end")
            << "<CalendarTrigger>" + start +
                   "<Repetition><Interval>PT15M</Interval></Repetition>"
                   "<ScheduleByDay><DaysInterval>2</DaysInterval></ScheduleByDay></CalendarTrigger>"
            << "At 07:05 every 2 days - After triggered, repeat every 15 minutes for a duration of "
               "indefinitely";
        // With no WeeksInterval, the text says "every week"; with an interval of 2 it says "every
        // 2 weeks".
        QTest::newRow("weekly") << "<CalendarTrigger>" + start +
                                       "<ScheduleByWeek><DaysOfWeek><Sunday/><Wednesday/></DaysOfWeek>"
                                       "</ScheduleByWeek></CalendarTrigger>"
                                << "At 07:05 every Sunday, Wednesday of every week, starting %D";
        QTest::newRow("every 2 weeks") << "<CalendarTrigger>" + start +
                                              "<ScheduleByWeek><WeeksInterval>2</"
                                              "WeeksInterval><DaysOfWeek><Monday/><Friday/></DaysOfWeek>"
                                              "</ScheduleByWeek></CalendarTrigger>"
                                       << "At 07:05 every Monday, Friday of every 2 weeks, starting %D";
        // The Last day element is listed as "Last" after the numbered days.
        QTest::newRow("monthly days")
            << "<CalendarTrigger>" + start +
                   "<ScheduleByMonth><DaysOfMonth><Day>1</Day><Day>15</Day><Day>Last</Day></DaysOfMonth>"
                   "<Months><January/><July/></Months></ScheduleByMonth></CalendarTrigger>"
            << "At 07:05 on 1, 15, Last of January, July, starting %D";
        // Monthly triggers by weekday use a different wording, which starts with "Runs on".
        QTest::newRow("monthly by weekday")
            << "<CalendarTrigger>" + start +
                   "<ScheduleByMonthDayOfWeek><Weeks><Week>1</Week><Week>Last</Week></Weeks>"
                   "<DaysOfWeek><Saturday/></DaysOfWeek><Months><March/></Months></ScheduleByMonthDayOfWeek>"
                   "</CalendarTrigger>"
            << "Runs on the First, Last Saturday, each March starting %D";
        QTest::newRow("one time") << "<TimeTrigger>" + start + "</TimeTrigger>"
                                  << "At 07:05 on %D";
        QTest::newRow("event") << "<EventTrigger>" + start + "</EventTrigger>"
                               << "On an event, starting at 07:05 on %D";
        // A trigger with no start boundary drops the starting clause.
        QTest::newRow("event without start") << QByteArray("<EventTrigger/>") << "On an event";
        QTest::newRow("boot") << QByteArray("<BootTrigger/>") << "At system startup";
        QTest::newRow("logon of a user")
            << "<LogonTrigger>" + start + "<UserId>backup</UserId></LogonTrigger>"
            << "At logon of backup, starting at 07:05 on %D";
        // A logon trigger without UserId is described as any user's logon.
        QTest::newRow("logon of anybody") << QByteArray("<LogonTrigger/>") << "At logon of any user";
        QTest::newRow("idle") << QByteArray("<IdleTrigger/>") << "When computer is idle";
        QTest::newRow("registration")
            << QByteArray("<RegistrationTrigger/>") << "When task is created or modified";
        QTest::newRow("session state, code 11")
            << QByteArray("<SessionStateChangeTrigger/>") << "On session state change";
        // An element that is not a known trigger kind is still counted as a trigger and is
        // described as "Unknown".
        QTest::newRow("custom") << QByteArray("<WnfStateChangeTrigger/>") << "Unknown";
    }
    void triggerString()
    {
        QFETCH(QByteArray, trigger);
        QFETCH(QString, expected);
        const auto task = TaskFrom(TaskWith(trigger));
        QVERIFY(task);
        QCOMPARE(task->TriggerCount(), 1);
        // The date is formatted in the system locale's short format, so the expected text holds on
        // any locale. The time is compared literally.
        const QString date = QLocale::system().toString(QDate(2025, 3, 1), QLocale::ShortFormat);
        QCOMPARE(task->Triggers(0).TriggerString(), expected.replace(QStringLiteral("%D"), date));
    }

    void codes_data()
    {
        // Each row gives a conversion kind, a numeric code and the enumeration value expected for
        // it.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("value");
        QTest::newRow("trigger 9") << "trigger" << 9 << int(ttLogon);
        QTest::newRow("trigger 10") << "trigger" << 10 << int(ttCustom);
        QTest::newRow("trigger 11") << "trigger" << 11 << int(ttSessionStateChange);
        QTest::newRow("action 5") << "action" << 5 << int(taCom);
        QTest::newRow("action 3") << "action" << 3 << int(taExec);
        QTest::newRow("logon 6") << "logon" << 6 << int(ltTokenPassword);
        QTest::newRow("logon 7") << "logon" << 7 << int(ltNone);
        QTest::newRow("compatibility 3") << "compatibility" << 3 << int(tcWin7);
        QTest::newRow("compatibility 6") << "compatibility" << 6 << int(tcWin10);
        // Codes 0 and 4 both map to miParallel.
        QTest::newRow("instances 0") << "instances" << 0 << int(miParallel);
        QTest::newRow("instances 4") << "instances" << 4 << int(miParallel);
        QTest::newRow("status 1") << "status" << 1 << int(tsDisabled);
        QTest::newRow("status 4") << "status" << 4 << int(tsRunning);
        // Status code 5 maps to tsUnknown.
        QTest::newRow("status 5") << "status" << 5 << int(tsUnknown);
        QTest::newRow("priority 2") << "priority" << 2 << int(tpHigher);
        QTest::newRow("priority 8") << "priority" << 8 << int(tpLower);
        QTest::newRow("priority 10") << "priority" << 10 << int(tpIdle);
    }
    void codes()
    {
        QFETCH(QString, kind);
        QFETCH(int, code);
        QFETCH(int, value);
        // Any kind not named in the chain is treated as priority.
        int result = -1;
        if (kind == u"trigger")
            result = TriggerTypeFromCode(code);
        else if (kind == u"action")
            result = ActionTypeFromCode(code);
        else if (kind == u"logon")
            result = LogonTypeFromCode(code);
        else if (kind == u"compatibility")
            result = CompatibilityFromCode(code);
        else if (kind == u"instances")
            result = MultipleInstancesFromCode(code);
        else if (kind == u"status")
            result = StatusFromCode(code);
        else
            result = PriorityFromCode(code);
        QCOMPARE(result, value);
    }
};

// The tests run without a GUI application object. The moc include provides the Q_OBJECT code for
// this class.
QTEST_GUILESS_MAIN(TestTaskXml)
#include "tst_taskxml.moc"
