/*
 * Drives the advanced schedule dialog through ExecuteAdvancedSettings on a TAdvancedSettings
 * record, with a TModalDriver that acts on the open dialog and then presses OK or Cancel. Each
 * test fills a record, reads or changes named controls inside the callback, and compares what the
 * dialog showed, and what it wrote back to the record, only after the dialog has closed. The cases
 * cover how stored minutes are shown in minutes, hours or days, how a unit change resets an edit's
 * range, value and hint, how the battery box follows the AC power box, the default expiry date and
 * time, that Cancel leaves the record alone, enabling by check boxes, accessible names and the F1
 * help topic. cleanup undoes SetFixedNow after each test function, so a fixed clock set by one
 * case does not reach the next.
 */
#include "schedule/AdvSchedDlg.h"
#include "ui/HelpRecorder.h"
#include "ui/ModalHelper.h"
#include "ui/NumberEd.h"
#include "util/Clock.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QPushButton>
#include <QTimeEdit>
#include <QtTest>

using namespace ModalHelper;

namespace {

// The object name by which the driver picks out the dialog; if it does not match, the callback
// never runs and RunDialog stops the whole run.
const QString DialogName = QStringLiteral("AdvancedScheduleDialog");

// Opens the dialog on AdvSet, lets AAction work on it and presses OK (or Cancel).
bool RunDialog(TAdvancedSettings &AdvSet, const std::function<void(QWidget *)> &AAction, bool AOk = true)
{
    // The driver has to exist before ExecuteAdvancedSettings is called, since the dialog is modal
    // and the callback must act while it is open.
    const TModalDriver driver(DialogName, [&](QWidget *dialog) {
        AAction(dialog);
        // The button is pressed last, so AAction sees and changes the dialog before it closes; OK
        // makes the dialog store into AdvSet, and Cancel must leave AdvSet as it was.
        QTest::mouseClick(Control<QPushButton>(dialog, AOk ? "OKBtn" : "CancelBtn"), Qt::LeftButton);
    });
    const bool result = ExecuteAdvancedSettings(AdvSet);
    // qFatal rather than a failed check: if the dialog never opened, every later comparison would
    // test values nobody set.
    if (!driver.Ran())
        qFatal("the advanced settings dialog did not open");
    return result;
}

// Joins the number edit's text and the unit combo's current text with one blank, so "90" and
// "minute(s)" give "90 minute(s)", the form the data rows compare against.
QString Shown(QWidget *ADialog, const char *AEdit, const char *AUnit)
{
    return Control<TRangeEdit>(ADialog, AEdit)->text() + u' ' +
           Control<QComboBox>(ADialog, AUnit)->currentText();
}

} // namespace

class TestAdvancedScheduleDialog final : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { SetFixedNow({}); }
    void minutesOpenInTheirUnitAndStoreBack_data();
    void minutesOpenInTheirUnitAndStoreBack();
    void unitChangeSetsRangeValueAndHint_data();
    void unitChangeSetsRangeValueAndHint();
    void batteryFollowsPower_data();
    void batteryFollowsPower();
    void endDateDefaultsAndStore_data();
    void endDateDefaultsAndStore();
    void cancelKeepsTheRecord();
    void controlsFollowTheirCheckBoxes();
    void everyControlHasAName();
    void helpKeyShowsItsTopic();
};

// Each row gives the three stored minute values, the text each edit and unit combo shows, and what
// MinutesLimit holds after OK. In the first row 90 is not whole hours and stays in minutes, 480 is
// 8 × 60 and shows as 8 hours, and 4320 is 3 × 1440 and shows as 3 days.
void TestAdvancedScheduleDialog::minutesOpenInTheirUnitAndStoreBack_data()
{
    QTest::addColumn<int>("interval");
    QTest::addColumn<int>("duration");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("shownInterval");
    QTest::addColumn<QString>("shownDuration");
    QTest::addColumn<QString>("shownLimit");
    QTest::addColumn<int>("storedLimit");
    QTest::newRow("90 min, 8 h, 3 days") << 90 << 480 << 4320 << "90 minute(s)"
                                         << "8 hour(s)"
                                         << "3 day(s)" << 4320;
    // 10140 minutes is 7 × 1440 + 60, shown as 7 days; storing that back gives 7 × 1440 = 10080,
    // so the extra hour is lost on OK.
    QTest::newRow("2 h, 30 min, a week and a bit") << 120 << 30 << 10140 << "2 hour(s)"
                                                   << "30 minute(s)"
                                                   << "7 day(s)" << 10080;
    QTest::newRow("limit 90 minutes") << 60 << 480 << 90 << "1 hour(s)"
                                      << "8 hour(s)"
                                      << "90 minute(s)" << 90;
    // 1500 minutes is exactly 25 hours, but not a whole number of days, so the limit opens in
    // hours and is stored back unchanged.
    QTest::newRow("limit 25 hours") << 60 << 480 << 1500 << "1 hour(s)"
                                    << "8 hour(s)"
                                    << "25 hour(s)" << 1500;
    // 150 minutes is two and a half hours, not a whole hour count, so it stays in minutes.
    QTest::newRow("limit 150 min is hours cut") << 60 << 480 << 150 << "1 hour(s)"
                                                << "8 hour(s)"
                                                << "150 minute(s)" << 150;
}

// Opens with repeat and limit switched on, reads what the three edits show, presses OK, and checks
// that interval and duration come back unchanged while the limit is stored as its row says.
void TestAdvancedScheduleDialog::minutesOpenInTheirUnitAndStoreBack()
{
    QFETCH(int, interval);
    QFETCH(int, duration);
    QFETCH(int, limit);
    QFETCH(QString, shownInterval);
    QFETCH(QString, shownDuration);
    QFETCH(QString, shownLimit);
    QFETCH(int, storedLimit);
    TAdvancedSettings set;
    set.RepeatTask = true;
    set.UseLimit = true;
    set.MinutesInterval = interval;
    set.MinutesDuration = duration;
    set.MinutesLimit = limit;
    // The texts are captured and compared after RunDialog returns, because a failing QCOMPARE
    // inside the callback would return from the callback before the OK click.
    QString seenInterval, seenDuration, seenLimit;
    QVERIFY(RunDialog(set, [&](QWidget *dialog) {
        seenInterval = Shown(dialog, "edInterval", "cbRepUnit");
        seenDuration = Shown(dialog, "edDuration", "cbDurUnit");
        seenLimit = Shown(dialog, "edLimit", "cbLimitUnit");
    }));
    QCOMPARE(seenInterval, shownInterval);
    QCOMPARE(seenDuration, shownDuration);
    QCOMPARE(seenLimit, shownLimit);
    QCOMPARE(set.MinutesInterval, interval);
    QCOMPARE(set.MinutesDuration, duration);
    QCOMPARE(set.MinutesLimit, storedLimit);
}

// Each row picks a unit by its combo index and gives the edit's maximum, its value and its tooltip
// after the change. The same index means different units in different combos: index 1 is minutes
// in cbRepUnit, while in cbLimitUnit index 0 is days, 1 hours and 2 minutes.
void TestAdvancedScheduleDialog::unitChangeSetsRangeValueAndHint_data()
{
    QTest::addColumn<QByteArray>("edit");
    QTest::addColumn<QByteArray>("unit");
    QTest::addColumn<int>("unitIndex");
    QTest::addColumn<int>("max");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("hint");
    QTest::newRow("interval to minutes")
        << QByteArray("edInterval") << QByteArray("cbRepUnit") << 1 << 1439 << 30 << "Number of minute(s)";
    QTest::newRow("duration to hours")
        << QByteArray("edDuration") << QByteArray("cbDurUnit") << 0 << 167 << 1 << "Number of hour(s)";
    QTest::newRow("limit to days") << QByteArray("edLimit") << QByteArray("cbLimitUnit") << 0 << 3650 << 3
                                   << "Number of day(s)";
    QTest::newRow("limit to hours") << QByteArray("edLimit") << QByteArray("cbLimitUnit") << 1 << 167 << 6
                                    << "Number of hour(s)";
    QTest::newRow("limit to minutes")
        << QByteArray("edLimit") << QByteArray("cbLimitUnit") << 2 << 1439 << 30 << "Number of minute(s)";
}

// After the unit change, the edit's maximum, value and tooltip must all match the row, and
// pressing F11 on the edit must report that same hint text.
void TestAdvancedScheduleDialog::unitChangeSetsRangeValueAndHint()
{
    QFETCH(QByteArray, edit);
    QFETCH(QByteArray, unit);
    QFETCH(int, unitIndex);
    QFETCH(int, max);
    QFETCH(int, value);
    QFETCH(QString, hint);
    TAdvancedSettings set;
    set.RepeatTask = true;
    set.UseLimit = true;
    set.MinutesInterval = 75; // opens in minutes
    set.MinutesDuration = 25; // opens in minutes
    set.MinutesLimit = 100;   // opens in minutes
    // The limit opens in minutes at 100, so choosing minutes there would be no change at all; 4320
    // opens it in days, and the step to minutes then really switches unit.
    if (unit == "cbLimitUnit" && unitIndex == 2)
        set.MinutesLimit = 4320; // opens in days
    // Held as int64_t because MaxValue and Value are compared against int64_t values below.
    int64_t seenMax = 0, seenValue = 0;
    QString seenHint, f11;
    QVERIFY(RunDialog(set, [&](QWidget *dialog) {
        auto *combo = Control<QComboBox>(dialog, unit.constData());
        combo->setFocus();
        // The keyboard's way to a unit: Home, then down to it.
        QTest::keyClick(combo, Qt::Key_Home);
        // With index 2 this is Home and then Down twice; index 0 stops at Home.
        for (int i = 0; i < unitIndex; ++i)
            QTest::keyClick(combo, Qt::Key_Down);
        auto *number = Control<TRangeEdit>(dialog, edit.constData());
        seenMax = number->MaxValue();
        seenValue = number->Value();
        seenHint = number->toolTip();
        f11 = PressF11(number);
    }));
    QCOMPARE(seenMax, int64_t(max));
    QCOMPARE(seenValue, int64_t(value));
    QCOMPARE(seenHint, hint);
    QCOMPARE(f11, hint);
}

// Columns: the record's PowerOnly and StopBattery, whether the power box is toggled, the battery
// box's enabled and checked state, and StopBattery after OK. In the first row StopBattery is set
// in the record, yet the box shows unchecked and false is stored, because AC power only is off; in
// the fourth, switching power on checks the battery box though the record had it off.
void TestAdvancedScheduleDialog::batteryFollowsPower_data()
{
    QTest::addColumn<bool>("powerOnly");
    QTest::addColumn<bool>("stopBattery");
    QTest::addColumn<bool>("clickPower");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<bool>("storedStop");
    QTest::newRow("no AC rule: disabled, unchecked") << false << true << false << false << false << false;
    QTest::newRow("AC rule with stop") << true << true << false << true << true << true;
    QTest::newRow("AC rule without stop") << true << false << false << true << false << false;
    QTest::newRow("AC rule switched on checks stop") << false << false << true << true << true << true;
    QTest::newRow("AC rule switched off clears stop") << true << true << true << false << false << false;
}

void TestAdvancedScheduleDialog::batteryFollowsPower()
{
    QFETCH(bool, powerOnly);
    QFETCH(bool, stopBattery);
    QFETCH(bool, clickPower);
    QFETCH(bool, enabled);
    QFETCH(bool, checked);
    QFETCH(bool, storedStop);
    TAdvancedSettings set;
    set.PowerOnly = powerOnly;
    set.StopBattery = stopBattery;
    bool seenEnabled = false, seenChecked = false;
    QVERIFY(RunDialog(set, [&](QWidget *dialog) {
        if (clickPower) {
            auto *power = Control<QCheckBox>(dialog, "cbPower");
            power->setFocus();
            // Space on the focused check box toggles it the way a user would, so the dialog's
            // reaction to the change runs before the battery box is read.
            QTest::keyClick(power, Qt::Key_Space);
        }
        auto *battery = Control<QCheckBox>(dialog, "cbOnBatteries");
        seenEnabled = battery->isEnabled();
        seenChecked = battery->isChecked();
    }));
    QCOMPARE(seenEnabled, enabled);
    QCOMPARE(seenChecked, checked);
    QCOMPARE(set.StopBattery, storedStop);
    // PowerOnly comes back as loaded, flipped when it was clicked: in the last row true is clicked
    // off and false is stored.
    QCOMPARE(set.PowerOnly, powerOnly != clickPower);
}

// The shown default date is the fixed now plus as many days as now's year has: 366 in the
// leap-year row, which lands one day past the same date in the next year, and 365 in the others.
void TestAdvancedScheduleDialog::endDateDefaultsAndStore_data()
{
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<bool>("tickExpire");
    QTest::addColumn<QDate>("shownDate");
    QTest::newRow("leap year: 366 days")
        << QDateTime(QDate(2024, 3, 1), QTime(9, 15)) << false << QDate(2025, 3, 2);
    QTest::newRow("common year: 365 days")
        << QDateTime(QDate(2025, 3, 1), QTime(9, 15)) << false << QDate(2026, 3, 1);
    QTest::newRow("expire ticked stores the pick")
        << QDateTime(QDate(2025, 3, 1), QTime(9, 15)) << true << QDate(2026, 3, 1);
}

void TestAdvancedScheduleDialog::endDateDefaultsAndStore()
{
    QFETCH(QDateTime, now);
    QFETCH(bool, tickExpire);
    QFETCH(QDate, shownDate);
    SetFixedNow(now);
    TAdvancedSettings set;
    // An end date that differs from every default, so the last comparison can tell whether an
    // unticked expiry box left EndDate untouched.
    const QDateTime oldEnd(QDate(2020, 1, 2), QTime(3, 4, 5));
    set.EndDate = oldEnd;
    QDate seenDate;
    QTime seenTime;
    bool pickersEnabled = true;
    QVERIFY(RunDialog(set, [&](QWidget *dialog) {
        seenDate = Control<QDateEdit>(dialog, "dpExpire")->date();
        seenTime = Control<QTimeEdit>(dialog, "dtExpire")->time();
        // Read before any ticking, so it reports the date picker's state with expiry switched off.
        pickersEnabled = Control<QDateEdit>(dialog, "dpExpire")->isEnabled();
        if (tickExpire) {
            auto *expire = Control<QCheckBox>(dialog, "cbExpire");
            expire->setFocus();
            QTest::keyClick(expire, Qt::Key_Space);
            auto *time = Control<QTimeEdit>(dialog, "dtExpire");
            time->setFocus();
            // The time is given seconds, yet the stored end below is compared with 18:45 and no
            // seconds, so seconds must be dropped on OK.
            time->setTime(QTime(18, 45, 59));
        }
    }));
    QCOMPARE(seenDate, shownDate);
    // The time picker opens at noon, whatever the fixed now's time of day.
    QCOMPARE(seenTime, QTime(12, 0));
    QVERIFY(!pickersEnabled);
    QCOMPARE(set.UseEndDate, tickExpire);
    QCOMPARE(set.EndDate, tickExpire ? QDateTime(shownDate, QTime(18, 45)) : oldEnd);
}

// Toggles every check box, changes two units and a duration, then presses Cancel; the record must
// then equal the copy taken before, which needs TAdvancedSettings to compare with ==.
void TestAdvancedScheduleDialog::cancelKeepsTheRecord()
{
    TAdvancedSettings set;
    set.EndDate = QDateTime(QDate(2030, 5, 6), QTime(7, 8));
    set.UseEndDate = true;
    const TAdvancedSettings before = set;
    QVERIFY(!RunDialog(
        set,
        [](QWidget *dialog) {
            for (const char *box :
                 {"cbExpire", "cbRepeat", "cbLimit", "cbReRun", "cbPower", "cbWakeUp", "cbNetwork"})
                Control<QCheckBox>(dialog, box)->click();
            Control<QComboBox>(dialog, "cbRepUnit")->setCurrentIndex(1);
            Control<QComboBox>(dialog, "cbLimitUnit")->setCurrentIndex(2);
            Control<TRangeEdit>(dialog, "edDuration")->SetValue(5);
        },
        false));
    QVERIFY(set == before);
}

// On a fresh record every dependent control starts disabled; after its check box is clicked each
// one must be enabled. Mismatches are gathered into one list so a failure names all of them at
// once.
void TestAdvancedScheduleDialog::controlsFollowTheirCheckBoxes()
{
    TAdvancedSettings set;
    QStringList wrong;
    QVERIFY(RunDialog(set, [&](QWidget *dialog) {
        auto expect = [&](const char *AName, bool AEnabled) {
            if (dialog->findChild<QWidget *>(QString::fromLatin1(AName))->isEnabled() != AEnabled)
                wrong << QString::fromLatin1(AName) + (AEnabled ? u" disabled"_qs : u" enabled"_qs);
        };
        for (const char *name : {"edInterval", "cbRepUnit", "edDuration", "cbDurUnit", "cbStopAtEnd",
                                 "edLimit", "udLimit", "cbLimitUnit", "dpExpire", "dtExpire"})
            expect(name, false);
        Control<QCheckBox>(dialog, "cbRepeat")->click();
        Control<QCheckBox>(dialog, "cbLimit")->click();
        Control<QCheckBox>(dialog, "cbExpire")->click();
        for (const char *name : {"edInterval", "udInterval", "cbRepUnit", "edDuration", "cbDurUnit",
                                 "cbStopAtEnd", "edLimit", "udLimit", "cbLimitUnit", "dpExpire", "dtExpire"})
            expect(name, true);
        // Still the loaded values: the boxes change nothing but the enabling.
        if (Shown(dialog, "edInterval", "cbRepUnit") != u"1 hour(s)"_qs)
            wrong << Shown(dialog, "edInterval", "cbRepUnit");
    }));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(u", ")));
    // The clicks set the three flags, and OK stores them; the minute values must stay the ones the
    // fresh record was opened with.
    QVERIFY(set.RepeatTask && set.UseLimit && set.UseEndDate);
    QCOMPARE(set.MinutesInterval, 60);
    QCOMPARE(set.MinutesDuration, 480);
    QCOMPARE(set.MinutesLimit, 4320);
}

// UnspokenControls must return an empty list; its names are joined into the failure message so a
// failing run lists them.
void TestAdvancedScheduleDialog::everyControlHasAName()
{
    TAdvancedSettings set;
    QStringList unspoken;
    QVERIFY(RunDialog(set, [&](QWidget *dialog) { unspoken = UnspokenControls(dialog); }));
    QVERIFY2(unspoken.isEmpty(), qPrintable(unspoken.join(u", ")));
}

void TestAdvancedScheduleDialog::helpKeyShowsItsTopic()
{
    // The recorder exists before the dialog opens, so it catches the help request that F1 makes
    // inside the callback.
    THelpRecorder help;
    TAdvancedSettings set;
    QString opened;
    QVERIFY(RunDialog(set, [&](QWidget *dialog) {
        PressKey(dialog, Qt::Key_F1);
        opened = help.OpenedAnchor();
    }));
    QCOMPARE(opened, u"#advanced"_qs);
}

// QTEST_MAIN rather than the GUI-less form, since the dialogs under test need a full widget
// application.
QTEST_MAIN(TestAdvancedScheduleDialog)
#include "tst_advscheddlg.moc"
