/*
 * Drives the task schedule wizard through its real dialogs under Qt Test and checks the tasks it
 * registers with a scheduler fixture that runs its own service manager. Helpers in the anonymous
 * namespace send key presses to named controls, answer or record message boxes, run the wizard for
 * a new or an existing task, and read back a stored trigger by property name. Each test slot lets
 * a modal driver act on the dialog while Execute blocks. It then refreshes the scheduler and
 * compares the registered definition, timer and unit files with what the steps entered. The
 * fixture is built once, and init deletes all tasks before every slot and data row, so no earlier
 * task makes the wizard ask to edit it.
 */
#include "TestScheduler.h"
#include "schedule/TaskScheduleDlg.h"
#include "schedule/TaskTime.h"
#include "schedule/WinTask.h"
#include "support/TestUsers.h"
#include "ui/CheckBoxes.h"
#include "ui/HelpRecorder.h"
#include "ui/ModalHelper.h"
#include "ui/NumberEd.h"
#include "ui/ShowMessageDlg.h"
#include "util/SystemInfo.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimeEdit>
#include <QtTest>

using namespace ModalHelper;

namespace {

// Object name of the wizard dialog; every modal driver for the wizard waits for a dialog with this
// name.
const QString DialogName = QStringLiteral("TaskScheduleDialog");
// Program handed to SetProgramFile; the tests expect it as the path of the registered task's
// single action.
const QString Program = QStringLiteral("/usr/bin/akstarter");
// Start date typed into the pickers; trigger start times and preview lines are compared against
// it.
const QDate StartDate(2031, 5, 6);

// Presses space on a check box or radio button until it shows AChecked (a click for a
// push button).
void SetButton(QWidget *ADialog, const QString &AName, bool AChecked = true)
{
    // A missing control stops the whole run with qFatal instead of failing one row, so a step that
    // names a control the dialog lacks cannot pass unnoticed.
    auto *button = ADialog->findChild<QAbstractButton *>(AName);
    if (!button)
        qFatal("no button %s", qPrintable(AName));
    button->setFocus();
    // A checkable button already in the wanted state gets no key, because space would toggle a
    // check box back. A plain push button gets a space on every call, so SetButton with btnNext or
    // btnBack moves one page each time.
    if (!button->isCheckable() || button->isChecked() != AChecked)
        QTest::keyClick(button, Qt::Key_Space);
}

// Replaces a TRangeEdit's number by typing it: Ctrl+A selects the old text so the typed digits
// overwrite it. For example, "3" over "1" gives 3, not 13 or 31.
void TypeNumber(QWidget *ADialog, const QString &AName, const QString &AValue)
{
    auto *edit = ADialog->findChild<TRangeEdit *>(AName);
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(edit, AValue);
    QTest::keyClick(edit, Qt::Key_Tab); // leaving the field reads it
}

// Home puts the combo box on entry 0, then AIndex Down presses step to the wanted entry. In
// writesEveryKind, entry 0 of the random-delay unit turns 2 into 7200 seconds and entry 2 turns 90
// into 90 seconds, so the entries scale the typed number differently.
void ChooseUnit(QWidget *ADialog, const QString &AName, int AIndex)
{
    auto *combo = ADialog->findChild<QComboBox *>(AName);
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_Home);
    for (int i = 0; i < AIndex; ++i)
        QTest::keyClick(combo, Qt::Key_Down);
}

// Steps of a row: "check:NAME", "uncheck:NAME", "value:NAME=N", "unit:NAME=I",
// "mask:NAME=M" (a check-list drop-down's entries).
void Apply(QWidget *ADialog, const QStringList &ASteps)
{
    // Steps run in list order on whatever page is current. "mask" sets a check-list drop-down's
    // mask directly, with no key events, and the mask is parsed unsigned so a mask with bit 31 set
    // survives. An unknown verb stops the run.
    for (const QString &step : ASteps) {
        // The step is split at its first ':' into verb and rest, and the rest at its first '='
        // into control name and value. "value:reDays=3" gives "value", "reDays" and "3", and later
        // ':' or '=' signs stay inside the value.
        const QString verb = step.section(u':', 0, 0);
        const QString what = step.section(u':', 1);
        const QString name = what.section(u'=', 0, 0);
        const QString value = what.section(u'=', 1);
        // Both verbs go through SetButton, which sends a key only when the box is not already in
        // the wanted state.
        if (verb == u"check" || verb == u"uncheck")
            SetButton(ADialog, name, verb == u"check");
        else if (verb == u"value")
            TypeNumber(ADialog, name, value);
        else if (verb == u"unit")
            ChooseUnit(ADialog, name, value.toInt());
        else if (verb == u"value-text") {
            // "value-text" fills a plain QLineEdit such as the account name or password; the
            // existing text is selected so the new value replaces it.
            auto *edit = ADialog->findChild<QLineEdit *>(name);
            edit->setFocus();
            edit->selectAll();
            // Values of 100 characters or more are inserted in one call rather than typed, so the
            // 10000-character password row does not send one key event per character.
            if (value.size() < 100)
                QTest::keyClicks(edit, value);
            else
                edit->insert(value);
        } else if (verb == u"mask")
            ADialog->findChild<TCheckComboBox *>(name)->SetCheckedMask(value.toUInt());
        else
            qFatal("unknown step %s", qPrintable(step));
    }
}

// Answers every message dialog that shows while it lives and that nobody else answers
// within a second and a half: "Yes" when the dialog has that button (else it closes it),
// noting each text.
class TMessageAnswerer
{
public:
    // AYes picks the caption to click, "Yes" or, when false, "No". AWaitMs is how long a message
    // dialog must stay up before this object answers it; 0 answers it at the next poll. Drivers
    // and catchers in a test get the first chance.
    explicit TMessageAnswerer(bool AYes = true, int AWaitMs = 1500)
    {
        // The lambda captures this, and the timer is a member, so polling stops when the object is
        // destroyed and no tick runs on a dead object.
        QObject::connect(&FTimer, &QTimer::timeout, &FTimer, [this, AYes, AWaitMs] {
            // Each tick looks only at the active modal widget, so a message stacked behind another
            // dialog waits until it comes to the front.
            QWidget *modal = QApplication::activeModalWidget();
            // The program may show its next message in the same dialog once it is hidden.
            if (FLast && !FLast->isVisible())
                FLast = nullptr;
            // Ticks ignore anything but a visible message dialog, and also the dialog answered
            // last while it is still on screen closing.
            if (!modal || modal == FLast || modal->objectName() != u"ShowMsgDialog" || !modal->isVisible())
                return;
            // A dialog not seen before restarts the clock; because FPending is a QPointer, a
            // destroyed dialog reads as null and never matches a new one.
            if (modal != FPending) {
                FPending = modal;
                FSeen.start();
            }
            // With the default 1500 ms, a dialog must stay active across about 150 polls of 10 ms
            // before it is answered here.
            if (FSeen.elapsed() < AWaitMs)
                return;
            // The dialog is marked before the click, so polls during its closing do not answer it
            // twice.
            FLast = modal;
            // The text is recorded before any button is pressed, whichever way the dialog is then
            // closed.
            if (auto *info = modal->findChild<QLabel *>(QStringLiteral("stInfo")))
                FTexts << info->text();
            // '&' is stripped because a caption such as "&Yes" carries a keyboard mnemonic; only
            // visible buttons count.
            for (QPushButton *button : modal->findChildren<QPushButton *>())
                if (button->isVisible() && button->text().remove(u'&') == (AYes ? u"Yes"_qs : u"No"_qs)) {
                    button->click();
                    return;
                }
            // A message with no matching button, such as one that only informs, is closed instead
            // and still counts in Texts.
            modal->close();
        });
        // Polling begins at construction, so the object must exist before the call that shows the
        // messages.
        FTimer.start(10);
    }
    const QStringList &Texts() const { return FTexts; }

private:
    QTimer FTimer;
    // Measures how long FPending has been the active message dialog.
    QElapsedTimer FSeen;
    // The message dialog currently being timed.
    QPointer<QWidget> FPending;
    // The message dialog answered last; it is cleared once hidden so the same widget can be
    // answered again when it is reused.
    QPointer<QWidget> FLast;
    // Texts of every message answered, in the order they were answered.
    QStringList FTexts;
};

// Runs the wizard for a new task "Starter-" + AName: picks AKind, sets the start, runs
// ASteps on the schedule page, AUserSteps on the account page, and finishes with Done
// (or cancels).
int RunWizard(TWinTaskScheduler *AScheduler, const QString &AName, int AKind, const QStringList &ASteps,
              const QStringList &AUserSteps = {}, bool AFinish = true,
              const std::function<void(QWidget *)> &AInspect = {})
{
    // A fresh wizard per call, so nothing carries over from an earlier run except what the
    // scheduler has stored.
    TTaskScheduleDialog wizard;
    wizard.InitTaskScheduler(AScheduler);
    wizard.SetProgramFile(Program);
    // The driver acts once the wizard dialog shows inside Execute's modal loop. It picks the kind,
    // sets the start date and time, runs ASteps and AInspect on the schedule page, presses Next,
    // runs AUserSteps on the account page, then presses Done or Cancel.
    const TModalDriver driver(DialogName, [&](QWidget *dialog) {
        // AKind selects rgCycle0 to rgCycle5; the data rows use 0 for daily, 1 for weekly, 2 for
        // monthly, 3 for one time, 4 for logon and 5 for waking up.
        SetButton(dialog, QStringLiteral("rgCycle%1").arg(AKind));
        // Only the daily picker is set here; pagesAndPickers shows that the other kinds' pickers
        // follow it.
        dialog->findChild<QDateEdit *>(QStringLiteral("dpStartDaily"))->setDate(StartDate);
        // Seconds the picker holds but does not show (as those of "now") are not registered.
        dialog->findChild<QTimeEdit *>(QStringLiteral("tpStartDaily"))->setTime(QTime(7, 5, 45));
        Apply(dialog, ASteps);
        // AInspect runs while the schedule page is still showing, and it may itself move between
        // pages or press Next.
        if (AInspect)
            AInspect(dialog);
        // The first Next leaves the schedule page for the account page, where Next reads "Done".
        QTest::keyClick(Control<QPushButton>(dialog, "btnNext"), Qt::Key_Space);
        Apply(dialog, AUserSteps);
        if (AFinish)
            QTest::keyClick(Control<QPushButton>(dialog, "btnNext"), Qt::Key_Space);
        else
            QTest::keyClick(Control<QPushButton>(dialog, "btnCancel"), Qt::Key_Space);
    });
    // Messages a row does not wait for are answered and shown in the log.
    const TMessageAnswerer messages;
    // Execute blocks until the wizard closes. The name becomes the task name after "Starter-", and
    // the last string is the command line that createsTaskRunningThisProgram finds as the action's
    // arguments.
    const int result =
        wizard.Execute(-1, aaStarter, QStringLiteral("/srv/jobs"), AName, AName + u" /force /logmode:1"_qs);
    // Line breaks in each text are replaced so every message stays on one log line.
    for (const QString &text : messages.Texts())
        qWarning("message: %s", qPrintable(QString(text).replace(u'\n', u'|').replace(u'\r', u' ')));
    return result;
}

// Runs the wizard on the existing task "Starter-" + AName, answering Yes to editing it;
// AAction works on the dialog and closes it.
int EditWizard(TWinTaskScheduler *AScheduler, const QString &AName,
               const std::function<void(QWidget *)> &AAction)
{
    // An existing task makes Execute ask whether to edit it before the wizard shows.
    TTaskScheduleDialog wizard;
    wizard.InitTaskScheduler(AScheduler);
    wizard.SetProgramFile(Program);
    // A wait of 0 answers that question Yes at the first poll, so the driver below sees the wizard
    // loaded with the stored trigger.
    const TMessageAnswerer yes(true, 0);
    const TModalDriver driver(DialogName, AAction);
    // No command line is given; loadsAndWritesBackTriggers checks that the task keeps the
    // arguments it already had.
    return wizard.Execute(-1, aaStarter, QStringLiteral("/srv"), AName, QString());
}

TWinRegisteredTask *FindTask(TWinTaskScheduler *AScheduler, const QString &AName)
{
    // Refresh rereads the folder, so tasks written by the wizard, registered by hand or changed on
    // disk are seen. A null result is how tests prove that nothing was registered.
    AScheduler->Refresh();
    TWinTaskFolder *folder = AScheduler->TaskFolder();
    const int index = folder->IndexOfTask(AName);
    return index < 0 ? nullptr : &folder->Tasks(index);
}

// The values of a trigger that a row checks, by property name.
QVariant TriggerValue(const TWinTaskTrigger &ATrigger, const QString &AName)
{
    // Values come back as int or qint64 so that comparisons with a row's expected values work.
    if (AName == u"type")
        return int(ATrigger.TriggerType());
    if (AName == u"days")
        return int(ATrigger.DaysInterval());
    if (AName == u"weeks")
        return int(ATrigger.WeeksInterval());
    if (AName == u"weekdays")
        return int(ATrigger.DaysOfWeek());
    // Days of month go to qint64 because a mask with bit 31 set, the last-day bit in the data
    // rows, does not fit a positive int.
    if (AName == u"monthdays")
        return qint64(ATrigger.DaysOfMonth());
    if (AName == u"weeksOfMonth")
        return int(ATrigger.WeeksOfMonth());
    if (AName == u"months")
        return int(ATrigger.MonthsOfYear());
    if (AName == u"random")
        return qint64(ATrigger.RandomDelay());
    if (AName == u"delay")
        return qint64(ATrigger.Delay());
    if (AName == u"start")
        return ATrigger.StartTime();
    if (AName == u"end")
        return ATrigger.EndTime();
    if (AName == u"logonUser")
        return ATrigger.LogonUserId();
    if (AName == u"subscription")
        return ATrigger.Subscription();
    if (AName == u"enabled")
        return ATrigger.Enabled();
    // An unknown property name stops the run, so a misspelt key in a data row cannot pass by
    // comparing nothing.
    qFatal("unknown trigger value %s", qPrintable(AName));
}

using TValues = QVariantMap;

} // namespace

// Qt Test runs the private slots in declaration order and pairs each slot with the "_data" slot of
// the same name for its rows, so helpKeyShowsThePagesTopic runs last.
class TestTaskScheduleDialog final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void createsTaskRunningThisProgram();
    void writesEveryKind_data();
    void writesEveryKind();
    void existingTaskAsksToEdit_data();
    void existingTaskAsksToEdit();
    void loadsAndWritesBackTriggers_data();
    void loadsAndWritesBackTriggers();
    void unsupportedTriggerChangesNothing_data();
    void unsupportedTriggerChangesNothing();
    void refusedAccountAsksAgain_data();
    void refusedAccountAsksAgain();
    void retryShowsTheEntriesAgain();
    void cancelRegistersNothing();
    void lastPageShowsTheNextStarts();
    void pagesAndPickers();
    void everyControlHasASpokenName();
    void endBeforeStartEndsAMinuteAfter();
    void notAvailableWithoutScheduler();
    void helpKeyShowsThePagesTopic_data();
    void editedBehindItsBack_data();
    void editedBehindItsBack();
    void manyTriggersKeepTheOthers();
    void farDates_data();
    void farDates();
    void helpKeyShowsThePagesTopic();

private:
    // Created in initTestCase and deleted in cleanupTestCase; every slot reaches the scheduler,
    // its service and its manager through it.
    TTestScheduler *FFixture = nullptr;
};

void TestTaskScheduleDialog::initTestCase()
{
    // Root's tasks for other accounts go to the system manager; a manager of the test's
    // own stands in for it.
    FFixture = new TTestScheduler(msSystem);
    // If the manager cannot be brought up, the whole case is skipped with the fixture's error
    // instead of failing each slot.
    if (!FFixture->Up())
        QSKIP(qPrintable(FFixture->Error()));
}

void TestTaskScheduleDialog::cleanupTestCase()
{
    delete FFixture;
}

void TestTaskScheduleDialog::init()
{
    // Runs before each slot and each data row, so every run of the wizard meets an empty folder
    // unless the test registers a task first.
    FFixture->DeleteAllTasks();
}

void TestTaskScheduleDialog::createsTaskRunningThisProgram()
{
    // Kind 0 with no steps takes the wizard's defaults: a daily task for the logged-in user.
    QCOMPARE(RunWizard(FFixture->Scheduler(), QStringLiteral("Daily"), 0, {}), int(mrOk));
    TWinRegisteredTask *task = FindTask(FFixture->Scheduler(), QStringLiteral("Starter-Daily"));
    QVERIFY(task);
    const TWinTask &definition = task->Definition();
    // UserData holds the full task name, with the prefix.
    QCOMPARE(definition.UserData(), u"Starter-Daily"_qs);
    QCOMPARE(definition.ActionCount(), 1);
    QCOMPARE(definition.Actions(0).Path(), Program);
    QCOMPARE(definition.Actions(0).Arguments(), u"Daily /force /logmode:1"_qs);
    QCOMPARE(definition.Description(), u"This task was created by Arkivo"_qs);
    // ltToken is the logon type written for the logged-in user; retryShowsTheEntriesAgain expects
    // the same after picking rbLoggedUser.
    QCOMPARE(definition.LogonType(), ltToken);
    QCOMPARE(definition.TriggerCount(), 1);
    QCOMPARE(definition.Triggers(0).TriggerType(), ttDaily);
    // The time 7:05:45 typed by RunWizard is stored as 7:05, because the picker's hidden seconds
    // are dropped.
    QCOMPARE(definition.Triggers(0).StartTime(), QDateTime(StartDate, QTime(7, 5)));
    // The manager has the timer and knows when it fires next.
    QCOMPARE(task->NextRunTime().time(), QTime(7, 5));
    QCOMPARE(task->NextRunTime().date(), StartDate);
    // Besides the definition, the manager's timer unit for the task must be enabled.
    QVERIFY(FFixture->TimerEnabled(QStringLiteral("Starter-Daily")));
}

void TestTaskScheduleDialog::writesEveryKind_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<TValues>("expected");
    // Expected start for rows that check it: the typed date at 7:05, seconds dropped.
    const QDateTime start(StartDate, QTime(7, 5));
    // Each row lists only the trigger values it checks; keys that are not named are not compared.
    QTest::newRow("daily every day") << 0 << QStringList()
                                     << TValues{{"type", ttDaily}, {"days", 1}, {"start", start}};
    QTest::newRow("daily every 3 days")
        << 0 << QStringList{"check:rbSkipDays", "value:reDays=3"} << TValues{{"type", ttDaily}, {"days", 3}};
    // Monday is ticked by default on the weekly page; with it unticked and nothing else ticked,
    // the written weekday mask is 2.
    QTest::newRow("weekly, Monday unticked alone comes back")
        << 1 << QStringList{"uncheck:cbMonday"} << TValues{{"type", ttWeekly}, {"weekdays", 2}, {"weeks", 1}};
    // cbFriday and cbSunday with cbMonday cleared give weekday mask 1 | 32 = 33, written with an
    // interval of 2 weeks.
    QTest::newRow("weekly Friday and Sunday every 2 weeks")
        << 1 << QStringList{"check:cbFriday", "check:cbSunday", "uncheck:cbMonday", "value:reWeeks=2"}
        << TValues{{"type", ttWeekly}, {"weekdays", 1 | 32}, {"weeks", 2}};
    // The ccMonthDays mask is written unchanged as days of month. Unticking cbJan turns the
    // default month mask 4095 into 4094, which clears the lowest bit.
    QTest::newRow("monthly on 1, 15 and the last day")
        << 2 << QStringList{"mask:ccMonthDays=" + QString::number(1u | 1u << 14 | 1u << 31), "uncheck:cbJan"}
        << TValues{{"type", ttMonthly}, {"monthdays", qint64(1u | 1u << 14 | 1u << 31)}, {"months", 4094}};
    // ccWeekdays 64 is written as weekday 1, and 63 in the next row as 126. Each drop-down bit
    // moves up one place and the top bit wraps to the bottom, while ccMonthStart 16 is written as
    // is.
    QTest::newRow("monthly last Sunday")
        << 2 << QStringList{"check:rbSpecialday", "mask:ccWeekdays=64", "mask:ccMonthStart=16"}
        << TValues{{"type", ttMonthlyDow}, {"weekdays", 1}, {"weeksOfMonth", 16}, {"months", 4095}};
    // With no ccMonthStart step, weeks of month keeps its default of 1.
    QTest::newRow("monthly first Monday to Saturday")
        << 2 << QStringList{"check:rbSpecialday", "mask:ccWeekdays=63"}
        << TValues{{"type", ttMonthlyDow}, {"weekdays", 126}, {"weeksOfMonth", 1}};
    // Unit entry 2 stores the typed number as seconds: 90 becomes 90.
    QTest::newRow("one time, random delay 90 s")
        << 3 << QStringList{"check:cbRandom", "unit:cbRndUnit=2", "value:reRandom=90"}
        << TValues{{"type", ttTime}, {"random", 90}, {"start", start}};
    // Unit entry 0 multiplies by 3600: 2 becomes 7200 seconds.
    QTest::newRow("one time, random delay 2 h")
        << 3 << QStringList{"check:cbRandom", "unit:cbRndUnit=0", "value:reRandom=2"}
        << TValues{{"type", ttTime}, {"random", 7200}};
    // cbRandom left unticked writes a random delay of 0.
    QTest::newRow("one time, random delay off")
        << 3 << QStringList() << TValues{{"type", ttTime}, {"random", 0}};
    // Unit entry 1 of the delay multiplies by 60: 5 becomes 300 seconds. The logon trigger names
    // the logged-in user.
    QTest::newRow("logon, delay 5 min")
        << 4 << QStringList{"check:cbDelay", "unit:cbDelUnit=1", "value:reDelay=5"}
        << TValues{{"type", ttLogon}, {"delay", 300}, {"logonUser", GetDomainUserName()}, {"start", start}};
    // The waking-up kind writes an event trigger with the dialog's default query, an empty start
    // time and no delay.
    QTest::newRow("waking up, not activated")
        << 5 << QStringList{"uncheck:cbActivate"}
        << TValues{{"type", ttEvent},
                   {"subscription", TTaskScheduleDialog::DefaultEventQuery()},
                   {"start", QDateTime()},
                   {"delay", 0}};
    // Unticking cbEnabled writes a trigger with Enabled false, while the task is still registered.
    QTest::newRow("schedule disabled")
        << 0 << QStringList{"uncheck:cbEnabled"} << TValues{{"type", ttDaily}, {"enabled", false}};
}

void TestTaskScheduleDialog::writesEveryKind()
{
    QFETCH(int, kind);
    QFETCH(QStringList, steps);
    QFETCH(TValues, expected);
    QCOMPARE(RunWizard(FFixture->Scheduler(), QStringLiteral("Kind"), kind, steps), int(mrOk));
    TWinRegisteredTask *task = FindTask(FFixture->Scheduler(), QStringLiteral("Starter-Kind"));
    QVERIFY(task);
    QCOMPARE(task->Definition().TriggerCount(), 1);
    const TWinTaskTrigger &trigger = task->Definition().Triggers(0);
    // Only the keys of the row's map are checked.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        const QVariant value = TriggerValue(trigger, it.key());
        // A value passes when the QVariants are equal or, failing that, when their string forms
        // match, which covers an expected int or enum against a returned qint64 of the same
        // number.
        QVERIFY2(
            value == it.value() || value.toString() == it.value().toString(),
            qPrintable(it.key() + u": "_qs + value.toString() + u" instead of "_qs + it.value().toString()));
    }
}

void TestTaskScheduleDialog::existingTaskAsksToEdit_data()
{
    QTest::addColumn<bool>("answer");
    QTest::addColumn<int>("result");
    QTest::newRow("no leaves it") << false << int(mrCancel);
    QTest::newRow("yes edits it") << true << int(mrOk);
}

void TestTaskScheduleDialog::existingTaskAsksToEdit()
{
    QFETCH(bool, answer);
    QFETCH(int, result);
    // The first run creates the task, so the second run finds it and asks about it.
    QCOMPARE(RunWizard(FFixture->Scheduler(), QStringLiteral("Daily"), 0, {}), int(mrOk));
    // The stored XML is kept to prove that answering No leaves the task untouched.
    const QString before = FindTask(FFixture->Scheduler(), QStringLiteral("Starter-Daily"))->Xml();
    QString question;
    // This driver answers the existence question before RunWizard's answerer, whose 1.5 s wait has
    // not run out, and keeps the question's text.
    const TModalDriver ask(QStringLiteral("ShowMsgDialog"), [&](QWidget *dialog) {
        question = Control<QLabel>(dialog, "stInfo")->text();
        for (QPushButton *button : dialog->findChildren<QPushButton *>())
            if (button->isVisible() && button->text().remove(u'&') == (answer ? u"Yes"_qs : u"No"_qs))
                button->click();
    });
    // The second run asks for weekly, so an accepted edit is visible in the trigger type.
    const int got = RunWizard(FFixture->Scheduler(), QStringLiteral("Daily"), 1, {});
    QVERIFY(ask.Ran());
    QCOMPARE(question, u"Task \"Starter-Daily\" already exists - edit?"_qs);
    QCOMPARE(got, result);
    TWinRegisteredTask *task = FindTask(FFixture->Scheduler(), QStringLiteral("Starter-Daily"));
    QVERIFY(task);
    // On No, Execute returns Cancel and the task's XML is unchanged.
    if (!answer) {
        QCOMPARE(task->Xml(), before);
    } else {
        // The first trigger was edited in place: still one trigger, now weekly.
        QCOMPARE(task->Definition().TriggerCount(), 1);
        QCOMPARE(task->Definition().Triggers(0).TriggerType(), ttWeekly);
    }
}

void TestTaskScheduleDialog::loadsAndWritesBackTriggers_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("mask");
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("shownMask");
    QTest::addColumn<int>("writtenMask");
    // The weekday drop-down shows stored weekday 9 as 68 and 64 as 32, each bit one place lower
    // with the bottom bit wrapping to the top. Writing back restores the stored mask.
    QTest::newRow("weekdays Sunday and Wednesday") << int(ttMonthlyDow) << 9 << "ccWeekdays" << 68 << 9;
    QTest::newRow("weekdays Saturday") << int(ttMonthlyDow) << 64 << "ccWeekdays" << 32 << 64;
    // Weeks of month and days of month are shown and written with the same mask they were stored
    // with.
    QTest::newRow("weeks third and last") << int(ttMonthlyDow) << (4 | 16) << "ccMonthStart" << 20 << 20;
    QTest::newRow("month days 2 and last")
        << int(ttMonthly) << int(2u | 1u << 31) << "ccMonthDays" << int(2u | 1u << 31) << int(2u | 1u << 31);
}

void TestTaskScheduleDialog::loadsAndWritesBackTriggers()
{
    QFETCH(int, type);
    QFETCH(int, mask);
    QFETCH(QString, control);
    QFETCH(int, shownMask);
    QFETCH(int, writtenMask);
    {
        // The task is built and registered directly, without the wizard; the block ends its
        // unique_ptr before the wizard opens.
        std::unique_ptr<TWinTask> task = FFixture->Scheduler()->NewTask();
        task->SetLogonType(ltToken);
        TWinTaskAction &action = task->NewAction(taExec);
        action.SetPath(Program);
        action.SetArguments(QStringLiteral("Loaded /force"));
        TWinTaskTrigger &trigger = task->NewTrigger(TWinTaskTriggerType(type));
        trigger.SetStartTime(QDateTime(StartDate, QTime(6, 0)));
        // The field under test gets the row's mask, and the other field of a day-of-week trigger
        // gets a fixed value: weeks of month 1 or day of week 2.
        if (control == u"ccMonthDays") {
            trigger.SetDaysOfMonth(uint32_t(mask));
        } else if (control == u"ccWeekdays") {
            trigger.SetDaysOfWeek(uint16_t(mask));
            trigger.SetWeeksOfMonth(1);
        } else {
            trigger.SetWeeksOfMonth(uint16_t(mask));
            trigger.SetDaysOfWeek(2);
        }
        trigger.SetMonthsOfYear(4095);
        // RegisterTask reports failure with a negative result.
        QVERIFY(FFixture->Scheduler()->TaskFolder()->RegisterTask(QStringLiteral("Starter-Loaded"), *task, {},
                                                                  {}) >= 0);
    }
    uint32_t shown = 0;
    QCOMPARE(EditWizard(FFixture->Scheduler(), QStringLiteral("Loaded"),
                        [&](QWidget *dialog) {
                            // The mask is read while the loaded trigger is showing, before any
                            // page change.
                            shown = dialog->findChild<TCheckComboBox *>(control)->CheckedMask();
                            // Two Next presses go to the account page and then Done without
                            // changing anything, so the written mask comes from the load alone.
                            QTest::keyClick(Control<QPushButton>(dialog, "btnNext"), Qt::Key_Space);
                            QTest::keyClick(Control<QPushButton>(dialog, "btnNext"), Qt::Key_Space);
                        }),
             int(mrOk));
    QCOMPARE(shown, uint32_t(shownMask));
    TWinRegisteredTask *task = FindTask(FFixture->Scheduler(), QStringLiteral("Starter-Loaded"));
    QVERIFY(task);
    const TWinTaskTrigger &trigger = task->Definition().Triggers(0);
    // The written field is picked by the same control name that chose the field stored above.
    const uint32_t written = control == u"ccMonthDays"  ? trigger.DaysOfMonth()
                             : control == u"ccWeekdays" ? trigger.DaysOfWeek()
                                                        : trigger.WeeksOfMonth();
    QCOMPARE(written, uint32_t(writtenMask));
    // Editing without changes keeps the stored start time of 6:00.
    QCOMPARE(trigger.StartTime(), QDateTime(StartDate, QTime(6, 0)));
    // Editing keeps the command line the task had.
    QCOMPARE(task->Definition().Actions(0).Arguments(), u"Loaded /force"_qs);
}

void TestTaskScheduleDialog::unsupportedTriggerChangesNothing_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("message");
    // Each row registers a trigger kind the wizard cannot show and names the message expected for
    // it.
    QTest::newRow("at startup") << int(ttBoot)
                                << "The trigger mode \"At startup\" is not supported by Arkivo.";
    QTest::newRow("logon of any user")
        << int(ttLogon) << "The trigger mode \"At log on\" is not supported by Arkivo.";
    QTest::newRow("on idle") << int(ttIdle) << "The trigger mode \"On idle\" is not supported by Arkivo.";
}

void TestTaskScheduleDialog::unsupportedTriggerChangesNothing()
{
    QFETCH(int, type);
    QFETCH(QString, message);
    {
        std::unique_ptr<TWinTask> task = FFixture->Scheduler()->NewTask();
        task->SetLogonType(ltToken);
        task->NewAction(taExec).SetPath(Program);
        TWinTaskTrigger &trigger = task->NewTrigger(TWinTaskTriggerType(type));
        // An empty logon user id makes the logon trigger apply to any user, which the wizard
        // refuses, while a named user is accepted in writesEveryKind.
        trigger.SetLogonUserId(QString());
        QVERIFY(FFixture->Scheduler()->TaskFolder()->RegisterTask(QStringLiteral("Starter-Odd"), *task, {},
                                                                  {}) >= 0);
    }
    const QString before = FindTask(FFixture->Scheduler(), QStringLiteral("Starter-Odd"))->Xml();
    TTaskScheduleDialog wizard;
    wizard.InitTaskScheduler(FFixture->Scheduler());
    wizard.SetProgramFile(Program);
    bool wizardShown = false;
    // This driver only records whether the wizard ever appears; the test expects it not to.
    const TModalDriver wizardDriver(
        DialogName,
        [&](QWidget *dialog) {
            wizardShown = true;
            dialog->close();
        },
        3000);
    // The answerer says Yes to the edit question at once, then records the refusal, which leads to
    // the second message.
    const TMessageAnswerer answers(true, 0);
    // Execute returns Cancel without showing the wizard once it finds the trigger unsupported.
    QCOMPARE(wizard.Execute(-1, aaStarter, QStringLiteral("/srv"), QStringLiteral("Odd"), QString()),
             int(mrCancel));
    QVERIFY(!wizardShown);
    // Exactly two messages must appear: the edit question, then the refusal naming the trigger
    // kind.
    QVERIFY2(answers.Texts().size() == 2, qPrintable(answers.Texts().join(u"||")));
    QCOMPARE(answers.Texts().at(0), u"Task \"Starter-Odd\" already exists - edit?"_qs);
    QCOMPARE(answers.Texts().at(1), message + u"\nPlease edit it with systemctl or the task command!"_qs);
    // The stored XML is compared byte for byte to prove nothing was rewritten.
    QCOMPARE(FindTask(FFixture->Scheduler(), QStringLiteral("Starter-Odd"))->Xml(), before);
}

void TestTaskScheduleDialog::refusedAccountAsksAgain_data()
{
    QTest::addColumn<bool>("existing"); // the test account, else one that does not exist
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("reason");
    // Both a missing account and a very long password for a missing account are reported as a
    // missing account.
    QTest::newRow("account that does not exist") << false << "secret"
                                                 << "The account does not exist.";
    QTest::newRow("password of 10000 characters")
        << false << QString(10000, u'p') << "The account does not exist.";
    QTest::newRow("wrong password") << true << "wrong"
                                    << "The user name or password is incorrect.";
}

void TestTaskScheduleDialog::refusedAccountAsksAgain()
{
    QFETCH(bool, existing);
    QFETCH(QString, password);
    QFETCH(QString, reason);
    std::unique_ptr<TestSupport::TTestUser> account;
    if (existing) {
        // The wrong-password row needs a real account; when the fixture cannot create one, the row
        // is skipped.
        account = std::make_unique<TestSupport::TTestUser>(QStringLiteral("Right-pw 7"));
        if (!account->Created())
            QSKIP(qPrintable(account->Error()));
    }
    const QString user = existing ? account->Name() : QStringLiteral("akst-no-such-user");
    // The catcher takes the registration error before RunWizard's answerer would close it.
    TMessageCatcher message;
    // On the account page the steps choose another account and fill user and password, then Done
    // tries to register.
    const int result =
        RunWizard(FFixture->Scheduler(), QStringLiteral("Account"), 0, {},
                  {"check:rbAnyUser", "value-text:edUser=" + user, "value-text:edPwd=" + password});
    QVERIFY(message.Wait());
    // Only the start of the message is compared, up to the " - " that precedes further detail.
    const QString expected = u"Could not create or modify scheduled task!\n"_qs + reason + u" - "_qs;
    QVERIFY2(message.Text().startsWith(expected), qPrintable(message.Text()));
    // Retry tells the caller to open the wizard again, and no task may be left behind.
    QCOMPARE(result, int(mrRetry));
    QVERIFY(!FindTask(FFixture->Scheduler(), QStringLiteral("Starter-Account")));
}

// The main window asks again after a refused account: the same wizard, called with Retry,
// shows what the user entered on the account page with the password emptied, and a call
// with Retry that follows no refusal starts afresh.
void TestTaskScheduleDialog::retryShowsTheEntriesAgain()
{
    TTaskScheduleDialog wizard;
    wizard.InitTaskScheduler(FFixture->Scheduler());
    wizard.SetProgramFile(Program);
    // ARetry is Execute's last argument; the second and third runs below differ only in whether a
    // refusal came before.
    const auto execute = [&](const QString &AName, bool ARetry) {
        return wizard.Execute(-1, aaStarter, QStringLiteral("/srv/jobs"), AName, AName + u" /force"_qs,
                              ARetry);
    };
    {
        TMessageCatcher message;
        // The first run fills a weekly schedule and an account that does not exist, so Done is
        // refused.
        const TModalDriver driver(DialogName, [](QWidget *dialog) {
            SetButton(dialog, QStringLiteral("rgCycle1"));
            dialog->findChild<QDateEdit *>(QStringLiteral("dpStartWeekly"))->setDate(StartDate);
            dialog->findChild<QTimeEdit *>(QStringLiteral("tpStartWeekly"))->setTime(QTime(7, 5));
            Apply(dialog, {"check:cbFriday", "uncheck:cbMonday", "value:reWeeks=2"});
            QTest::keyClick(Control<QPushButton>(dialog, "btnNext"), Qt::Key_Space);
            Apply(dialog,
                  {"check:rbAnyUser", "value-text:edUser=akst-no-such-user", "value-text:edPwd=secret"});
            QTest::keyClick(Control<QPushButton>(dialog, "btnNext"), Qt::Key_Space);
        });
        QCOMPARE(execute(QStringLiteral("Again"), false), int(mrRetry));
        QVERIFY(message.Wait());
    }

    QString page, user, password, focus;
    bool anyUser = false;
    {
        // The second run, with Retry, records where the wizard opens and what it shows, then
        // switches to the logged-in user so registration succeeds.
        const TModalDriver driver(DialogName, [&](QWidget *dialog) {
            page = Control<QStackedWidget>(dialog, "pcPages")->currentWidget()->objectName();
            user = Control<QLineEdit>(dialog, "edUser")->text();
            password = Control<QLineEdit>(dialog, "edPwd")->text();
            anyUser = Control<QAbstractButton>(dialog, "rbAnyUser")->isChecked();
            focus = QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString();
            Apply(dialog, {"check:rbLoggedUser"});
            QTest::keyClick(Control<QPushButton>(dialog, "btnNext"), Qt::Key_Space);
        });
        // This run must register the task with the schedule entered in the refused run, since its
        // driver never touches the schedule page.
        QCOMPARE(execute(QStringLiteral("Again"), true), int(mrOk));
    }
    QCOMPARE(page, u"tsUser"_qs);
    QCOMPARE(user, u"akst-no-such-user"_qs);
    QCOMPARE(password, QString());
    QVERIFY(anyUser);
    QCOMPARE(focus, u"edPwd"_qs);
    TWinRegisteredTask *task = FindTask(FFixture->Scheduler(), QStringLiteral("Starter-Again"));
    QVERIFY(task);
    QCOMPARE(task->Definition().LogonType(), ltToken);
    QCOMPARE(task->Definition().Actions(0).Arguments(), u"Again /force"_qs);
    const TWinTaskTrigger &trigger = task->Definition().Triggers(0);
    QCOMPARE(trigger.TriggerType(), ttWeekly);
    // Weekday 32 and an interval of 2 are the cbFriday tick and the reWeeks value from the first
    // run, carried across the retry.
    QCOMPARE(int(trigger.DaysOfWeek()), 32);
    QCOMPARE(int(trigger.WeeksInterval()), 2);
    QCOMPARE(trigger.StartTime(), QDateTime(StartDate, QTime(7, 5)));

    // The third run follows a successful call, so Retry must not bring back any entries.
    bool daily = false;
    {
        const TModalDriver driver(DialogName, [&](QWidget *dialog) {
            page = Control<QStackedWidget>(dialog, "pcPages")->currentWidget()->objectName();
            daily = Control<QAbstractButton>(dialog, "rgCycle0")->isChecked();
            QTest::keyClick(Control<QPushButton>(dialog, "btnCancel"), Qt::Key_Space);
        });
        QCOMPARE(execute(QStringLiteral("Fresh"), true), int(mrCancel));
    }
    // A fresh start opens on the schedule page with the first kind, daily, selected.
    QCOMPARE(page, u"tsSchedule"_qs);
    QVERIFY(daily);
}

void TestTaskScheduleDialog::cancelRegistersNothing()
{
    // AFinish false presses Cancel on the account page, after the monthly schedule was set up.
    QCOMPARE(RunWizard(FFixture->Scheduler(), QStringLiteral("Gone"), 2, {}, {}, false), int(mrCancel));
    QVERIFY(!FindTask(FFixture->Scheduler(), QStringLiteral("Starter-Gone")));
}

// Before Done the last page lists the next five starts the timer will have.
void TestTaskScheduleDialog::lastPageShowsTheNextStarts()
{
    QString preview;
    TTaskScheduleDialog wizard;
    wizard.InitTaskScheduler(FFixture->Scheduler());
    wizard.SetProgramFile(Program);
    const TModalDriver driver(DialogName, [&](QWidget *dialog) {
        SetButton(dialog, QStringLiteral("rgCycle0"));
        dialog->findChild<QDateEdit *>(QStringLiteral("dpStartDaily"))->setDate(StartDate);
        // Seconds are typed here too; the preview is expected to list the start at 7:05.
        dialog->findChild<QTimeEdit *>(QStringLiteral("tpStartDaily"))->setTime(QTime(7, 5, 45));
        QTest::keyClick(Control<QPushButton>(dialog, "btnNext"), Qt::Key_Space);
        // The preview is read on the last page, after Next has left the schedule page.
        preview = dialog->findChild<QPlainTextEdit *>(QStringLiteral("mePreview"))->toPlainText();
        QTest::keyClick(Control<QPushButton>(dialog, "btnCancel"), Qt::Key_Space);
    });
    // Answers any message that appears while the wizard is shown and cancelled.
    const TMessageAnswerer messages;
    QCOMPARE(wizard.Execute(-1, aaStarter, QStringLiteral("/srv/jobs"), QStringLiteral("Preview"),
                            QStringLiteral("Preview /force")),
             int(mrCancel));
    // Days 0 to 4 from the start date must appear and day 5 must not, so the preview lists exactly
    // five starts.
    for (int day = 0; day < 6; ++day)
        QVERIFY2(preview.contains(DateTimeToDisplayText(QDateTime(StartDate.addDays(day), QTime(7, 5)))) ==
                     (day < 5),
                 qPrintable(preview));
    // The system manager runs its tasks whoever is logged in.
    QVERIFY2(!preview.contains(u"loginctl enable-linger"), qPrintable(preview));
    QVERIFY(!FindTask(FFixture->Scheduler(), QStringLiteral("Starter-Preview")));
}

void TestTaskScheduleDialog::pagesAndPickers()
{
    QDate weeklyDate, eventDate;
    QTime oneTime;
    bool backEnabledOnUser = false, backEnabledAfter = true, eventButtons = false, userLabel = true;
    QString nextCaption, pageAfterBack, f11, accountUser;
    bool pwdVisible = true, userEnabled = true;
    // Kind 5 opens on the waking-up page, and the run ends with Cancel.
    QCOMPARE(
        RunWizard(
            FFixture->Scheduler(), QStringLiteral("Pages"), 5, {}, {}, false,
            [&](QWidget *dialog) {
                // A date set on the monthly picker shows up on the weekly and event pickers, so
                // the pickers of all kinds follow one another.
                dialog->findChild<QDateEdit *>(QStringLiteral("dpStartMonthly"))->setDate(QDate(2032, 2, 29));
                weeklyDate = dialog->findChild<QDateEdit *>(QStringLiteral("dpStartWeekly"))->date();
                eventDate = dialog->findChild<QDateEdit *>(QStringLiteral("dpEventTime"))->date();
                // The time set on the event picker likewise shows up on the one-time picker.
                dialog->findChild<QTimeEdit *>(QStringLiteral("tpEventTime"))->setTime(QTime(23, 59));
                oneTime = dialog->findChild<QTimeEdit *>(QStringLiteral("tpOneTime"))->time();
                eventButtons = Control<QPushButton>(dialog, "btEventEdit")->isVisible() &&
                               Control<QPushButton>(dialog, "btEventReset")->isVisible();
                userLabel = Control<QLabel>(dialog, "laUser")->isVisible();
                f11 = PressF11(dialog->findChild<QWidget *>(QStringLiteral("rgCycle5")));
                // SetButton on a push button clicks it, so this moves to the account page.
                SetButton(dialog, QStringLiteral("btnNext"));
                backEnabledOnUser = Control<QPushButton>(dialog, "btnBack")->isEnabled();
                nextCaption = Control<QPushButton>(dialog, "btnNext")->text();
                // For the logged-in user the password field is hidden and the user field is
                // disabled but shows that user's name.
                pwdVisible = Control<QLineEdit>(dialog, "edPwd")->isVisible();
                userEnabled = Control<QLineEdit>(dialog, "edUser")->isEnabled();
                accountUser = Control<QLineEdit>(dialog, "edUser")->text();
                SetButton(dialog, QStringLiteral("btnBack"));
                // After Back, the first page is showing again and Back is disabled there.
                pageAfterBack = Control<QStackedWidget>(dialog, "pcSteps")->currentWidget()->objectName();
                backEnabledAfter = Control<QPushButton>(dialog, "btnBack")->isEnabled();
            }),
        int(mrCancel));
    QCOMPARE(weeklyDate, QDate(2032, 2, 29));
    QCOMPARE(eventDate, QDate(2032, 2, 29));
    QCOMPARE(oneTime, QTime(23, 59));
    QVERIFY(eventButtons);
    QVERIFY(!userLabel);
    QCOMPARE(f11, u"Perform this task:"_qs);
    QVERIFY(backEnabledOnUser);
    QCOMPARE(nextCaption, u"Done"_qs);
    QVERIFY(!pwdVisible);
    QVERIFY(!userEnabled);
    QCOMPARE(accountUser, GetDomainUserName());
    QCOMPARE(pageAfterBack, u"tsEvent"_qs);
    QVERIFY(!backEnabledAfter);
}

void TestTaskScheduleDialog::everyControlHasASpokenName()
{
    QStringList unspoken;
    // Collects the controls that UnspokenControls reports for the current page, prefixed with a
    // label for that page.
    const auto note = [&unspoken](QWidget *ADialog, const QString &APage) {
        for (const QString &name : UnspokenControls(ADialog))
            unspoken << APage + u':' + name;
    };
    QCOMPARE(RunWizard(FFixture->Scheduler(), QStringLiteral("Spoken"), 0, {}, {}, false,
                       [&](QWidget *dialog) {
                           // Every kind is selected in turn, so each kind's controls are checked
                           // while they are showing.
                           for (int kind = 0; kind < 6; ++kind) {
                               SetButton(dialog, QStringLiteral("rgCycle%1").arg(kind));
                               note(dialog, QStringLiteral("kind %1").arg(kind));
                           }
                           SetButton(dialog, QStringLiteral("btnNext"));
                           note(dialog, QStringLiteral("account"));
                           // Choosing another account shows the user and password fields, which
                           // the logged-in account hides.
                           SetButton(dialog, QStringLiteral("rbAnyUser"));
                           note(dialog, QStringLiteral("other account"));
                       }),
             int(mrCancel));
    // Controls shared by several kinds are reported once per kind, so duplicates are dropped
    // before the check.
    unspoken.removeDuplicates();
    QVERIFY2(unspoken.isEmpty(), qPrintable(unspoken.join(u", ")));
}

void TestTaskScheduleDialog::endBeforeStartEndsAMinuteAfter()
{
    // Handles the advanced schedule dialog: it ticks cbExpire, sets expiry one day before the
    // start date and confirms with OK.
    const TModalDriver advanced(QStringLiteral("AdvancedScheduleDialog"), [](QWidget *dialog) {
        SetButton(dialog, QStringLiteral("cbExpire"));
        dialog->findChild<QDateEdit *>(QStringLiteral("dpExpire"))->setDate(StartDate.addDays(-1));
        SetButton(dialog, QStringLiteral("OKBtn"));
    });
    // "check:btAdvDaily" goes through SetButton, which clicks the push button that opens the
    // advanced dialog.
    QCOMPARE(RunWizard(FFixture->Scheduler(), QStringLiteral("End"), 0, {"check:btAdvDaily"}), int(mrOk));
    QVERIFY(advanced.Ran());
    TWinRegisteredTask *task = FindTask(FFixture->Scheduler(), QStringLiteral("Starter-End"));
    QVERIFY(task);
    // An end before the start is written as one minute after the start: 7:06 for a 7:05 start.
    QCOMPARE(task->Definition().Triggers(0).EndTime(), QDateTime(StartDate, QTime(7, 6)));
}

void TestTaskScheduleDialog::notAvailableWithoutScheduler()
{
    // No scheduler is given to this wizard, so Execute reports that tasks are not available and
    // returns Cancel.
    TTaskScheduleDialog wizard;
    TMessageCatcher message;
    QCOMPARE(wizard.Execute(-1, aaStarter, QStringLiteral("/srv"), QStringLiteral("X"),
                            QStringLiteral("X /force")),
             int(mrCancel));
    QVERIFY(message.Wait());
    QCOMPARE(message.Text(), u"Scheduled tasks are not available on this computer!"_qs);
}

void TestTaskScheduleDialog::helpKeyShowsThePagesTopic_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("accountPage");
    QTest::addColumn<QString>("anchor");
    // Daily and monthly share one help anchor, logon and waking up have their own, and the account
    // row moves to the account page first.
    QTest::newRow("daily") << 0 << false << "#schedule";
    QTest::newRow("monthly") << 2 << false << "#schedule";
    QTest::newRow("on logon") << 4 << false << "#logon";
    QTest::newRow("on waking up") << 5 << false << "#wake";
    QTest::newRow("account page") << 1 << true << "#account";
}

void TestTaskScheduleDialog::helpKeyShowsThePagesTopic()
{
    QFETCH(int, kind);
    QFETCH(bool, accountPage);
    QFETCH(QString, anchor);
    THelpRecorder help;
    QString opened;
    QCOMPARE(RunWizard(FFixture->Scheduler(), QStringLiteral("Help"), kind, {}, {}, false,
                       [&](QWidget *dialog) {
                           if (accountPage)
                               SetButton(dialog, QStringLiteral("btnNext"));
                           // F1 on the current page opens help, and the recorder keeps the anchor
                           // that was asked for.
                           PressKey(dialog, Qt::Key_F1);
                           opened = help.OpenedAnchor();
                           // Back returns to the first page before RunWizard presses Cancel, which
                           // it expects to find there.
                           if (accountPage)
                               SetButton(dialog, QStringLiteral("btnBack"));
                       }),
             int(mrCancel));
    QCOMPARE(opened, anchor);
}

// A task changed by other means since the wizard wrote it: editing it again writes a task
// whose definition, unit files and timer agree once more.
void TestTaskScheduleDialog::editedBehindItsBack_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("unit files removed") << "remove units";
    QTest::newRow("definition changed by hand") << "edit definition";
    QTest::newRow("timer disabled with systemctl") << "disable timer";
}

void TestTaskScheduleDialog::editedBehindItsBack()
{
    QFETCH(QString, change);
    // Starts from a daily task written by the wizard, then changes it by one of three outside
    // means.
    const QString name = QStringLiteral("Starter-Behind");
    QCOMPARE(RunWizard(FFixture->Scheduler(), QStringLiteral("Behind"), 0, {}), int(mrOk));
    TTaskService &service = FFixture->Scheduler()->Service();
    // Unit path without a suffix; ".timer" and ".service" are appended to reach the two unit
    // files.
    const QString unit =
        FFixture->Manager().UnitFolder() + u'/' + service.UnitName(QStringLiteral("\\"), name);
    const QString definition = service.DefinitionFile(QStringLiteral("\\"), name);
    QVERIFY(QFileInfo::exists(unit + QStringLiteral(".timer")));
    if (change == u"remove units") {
        QVERIFY(QFile::remove(unit + QStringLiteral(".timer")));
        QVERIFY(QFile::remove(unit + QStringLiteral(".service")));
        // After the unit files are removed, daemon-reload makes the manager forget them as well.
        QCOMPARE(FFixture->Manager().RunAs(QStringLiteral("systemctl"),
                                           {QStringLiteral("--user"), QStringLiteral("daemon-reload")}),
                 0);
    } else if (change == u"edit definition") {
        // The hand edit sets a 3-day interval and a new description, both of which the wizard must
        // then load.
        QByteArray text = TestSupport::ReadAll(definition);
        QVERIFY(text.contains("<DaysInterval>1</DaysInterval>"));
        text.replace("<DaysInterval>1</DaysInterval>", "<DaysInterval>3</DaysInterval>");
        text.replace("This task was created by Arkivo", "Changed by hand");
        QVERIFY(TestSupport::WriteAll(definition, text));
    } else {
        // Disabling with --now also stops the timer, so TimerEnabled must read false before the
        // wizard runs.
        QCOMPARE(
            FFixture->Manager().RunAs(QStringLiteral("systemctl"),
                                      {QStringLiteral("--user"), QStringLiteral("disable"),
                                       QStringLiteral("--now"), QFileInfo(unit).fileName() + u".timer"_qs}),
            0);
        QVERIFY(!FFixture->TimerEnabled(name));
    }

    QString description;
    bool every = false;
    int64_t days = 0;
    // The edit wizard records the schedule and description it loads, then presses Next twice to
    // reach Done without changing anything.
    QCOMPARE(EditWizard(FFixture->Scheduler(), QStringLiteral("Behind"),
                        [&](QWidget *dialog) {
                            every = Control<QAbstractButton>(dialog, "rbSkipDays")->isChecked();
                            days = Control<TRangeEdit>(dialog, "reDays")->Value();
                            QTest::keyClick(Control<QPushButton>(dialog, "btnNext"), Qt::Key_Space);
                            description = Control<QLineEdit>(dialog, "leDesc")->text();
                            QTest::keyClick(Control<QPushButton>(dialog, "btnNext"), Qt::Key_Space);
                        }),
             int(mrOk));
    TWinRegisteredTask *task = FindTask(FFixture->Scheduler(), name);
    QVERIFY(task);
    // Whatever was changed, both unit files exist again, the timer is enabled, the task is ready
    // and has a next run time.
    QVERIFY(QFileInfo::exists(unit + QStringLiteral(".timer")));
    QVERIFY(QFileInfo::exists(unit + QStringLiteral(".service")));
    QVERIFY(FFixture->TimerEnabled(name));
    QCOMPARE(task->Status(), tsReady);
    QVERIFY(task->NextRunTime().isValid());
    const bool edited = change == u"edit definition";
    // What was changed by hand is what the wizard showed and wrote back.
    QCOMPARE(every, edited);
    // An untouched task shows every-day with reDays at 2 and writes an interval of 1. The
    // hand-edited one shows rbSkipDays checked with 3 and writes 3.
    QCOMPARE(days, edited ? 3 : 2);
    QCOMPARE(description, edited ? u"Changed by hand"_qs : u"This task was created by Arkivo"_qs);
    QCOMPARE(int(task->Definition().Triggers(0).DaysInterval()), edited ? 3 : 1);
    QCOMPARE(task->Definition().Description(), description);
}

// The wizard edits one trigger of a task; the others of a task with the most triggers a
// task may have stay as they were.
void TestTaskScheduleDialog::manyTriggersKeepTheOthers()
{
    const QString name = QStringLiteral("Starter-Many");
    {
        std::unique_ptr<TWinTask> task = FFixture->Scheduler()->NewTask();
        task->SetLogonType(ltToken);
        TWinTaskAction &action = task->NewAction(taExec);
        action.SetPath(Program);
        action.SetArguments(QStringLiteral("Many /force"));
        // 48 daily triggers, each starting 120 seconds after the previous one: trigger 0 at 0:00,
        // trigger 1 at 0:02, trigger 47 at 1:34.
        for (int i = 0; i < 48; ++i) {
            TWinTaskTrigger &trigger = task->NewTrigger(ttDaily);
            trigger.SetDaysInterval(1);
            trigger.SetStartTime(QDateTime(StartDate, QTime(0, 0).addSecs(i * 120)));
        }
        // On failure the folder's error message is shown.
        QVERIFY2(FFixture->Scheduler()->TaskFolder()->RegisterTask(name, *task, {}, {}) >= 0,
                 qPrintable(FFixture->Scheduler()->TaskFolder()->ErrorMessage()));
    }
    QString heading;
    QCOMPARE(EditWizard(FFixture->Scheduler(), QStringLiteral("Many"),
                        [&](QWidget *dialog) {
                            // The heading tells which stored trigger the wizard loaded for
                            // editing.
                            heading = Control<QLabel>(dialog, "laTrigger")->text();
                            // The loaded trigger is switched to weekly, then Next and Done save
                            // it.
                            SetButton(dialog, QStringLiteral("rgCycle1"));
                            QTest::keyClick(Control<QPushButton>(dialog, "btnNext"), Qt::Key_Space);
                            QTest::keyClick(Control<QPushButton>(dialog, "btnNext"), Qt::Key_Space);
                        }),
             int(mrOk));
    QCOMPARE(heading, u"1st Schedule"_qs);
    TWinRegisteredTask *task = FindTask(FFixture->Scheduler(), name);
    QVERIFY(task);
    const TWinTask &definition = task->Definition();
    // The count stays 48 and exactly one trigger is weekly.
    QCOMPARE(definition.TriggerCount(), 48);
    int weekly = 0;
    for (int i = 0; i < definition.TriggerCount(); ++i)
        weekly += definition.Triggers(i).TriggerType() == ttWeekly ? 1 : 0;
    QCOMPARE(weekly, 1);
    // The first stored trigger is now the daily one that started at 0:02, so the edited trigger is
    // no longer stored first.
    QCOMPARE(definition.Triggers(0).TriggerType(), ttDaily);
    QCOMPARE(definition.Triggers(0).StartTime(), QDateTime(StartDate, QTime(0, 2)));
    QVERIFY(FFixture->TimerEnabled(name));
}

// Dates at the ends of the pickers: a daily start boundary is kept as it is; a one-time
// date is refused before the account page when the service manager's calendar cannot
// count its year, and the user picks another.
void TestTaskScheduleDialog::farDates_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<bool>("refused");
    // One-time rows give the year range where the wizard refuses the date before registration; the
    // daily rows keep their far dates.
    QTest::newRow("one time in 1900") << 3 << QDate(1900, 1, 1) << true;
    QTest::newRow("one time in 9999") << 3 << QDate(9999, 12, 31) << true;
    QTest::newRow("one time in 2199") << 3 << QDate(2199, 12, 31) << false;
    QTest::newRow("daily from 1900") << 0 << QDate(1900, 1, 1) << false;
    QTest::newRow("daily from 9999") << 0 << QDate(9999, 12, 31) << false;
}

void TestTaskScheduleDialog::farDates()
{
    QFETCH(int, kind);
    QFETCH(QDate, date);
    QFETCH(bool, refused);
    QString message;
    QString pageAfterMessage;
    const int result =
        RunWizard(FFixture->Scheduler(), QStringLiteral("Far"), kind, {}, {}, true, [&](QWidget *dialog) {
            dialog->findChild<QDateEdit *>(QStringLiteral("dpOneTime"))->setDate(date);
            if (!refused)
                return;
            // The catcher lives only around the Next press that should be refused, and keeps the
            // message's text.
            TMessageCatcher catcher;
            QTest::keyClick(Control<QPushButton>(dialog, "btnNext"), Qt::Key_Space);
            message = catcher.Text();
            // After the refusal the wizard must still show the schedule page.
            pageAfterMessage = Control<QStackedWidget>(dialog, "pcPages")->currentWidget()->objectName();
            // A valid date is set so that RunWizard's own Next and Done register the task.
            dialog->findChild<QDateEdit *>(QStringLiteral("dpOneTime"))->setDate(StartDate);
        });
    QCOMPARE(result, int(mrOk));
    if (refused) {
        QCOMPARE(message, u"A one-time schedule needs a date in the years 1970 to 2199."_qs);
        QCOMPARE(pageAfterMessage, u"tsSchedule"_qs);
    }
    TWinRegisteredTask *task = FindTask(FFixture->Scheduler(), QStringLiteral("Starter-Far"));
    QVERIFY(task);
    // Refused rows register the replacement date and accepted rows the far date, both at 7:05.
    QCOMPARE(task->Definition().Triggers(0).StartTime(), QDateTime(refused ? StartDate : date, QTime(7, 5)));
    QVERIFY(FFixture->TimerEnabled(QStringLiteral("Starter-Far")));
}

// Creates the application, runs every slot of the test class and returns the failure count; the
// moc include below is needed because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestTaskScheduleDialog)
#include "tst_taskscheduledlg.moc"
