/*
 * Runs SelectSchedTask against a TTestScheduler fixture that starts a scheduler for the whole case
 * and is skipped when it cannot start. Each test adds tasks through the fixture, opens the dialog
 * with a TModalDriver that acts inside it, collects texts and states, and compares them once
 * SelectSchedTask has returned. init deletes every task first, so each test starts from an empty
 * folder. The cases cover which tasks are listed, the return values and task and trigger indexes,
 * columns and sorting, the details pane, the F1 topic, running a task followed through signals,
 * enabling, deletion, edit and a stopping manager; TAnswer answers the confirmation questions the
 * dialog asks on the way.
 */
#include "TestScheduler.h"
#include "schedule/SelSchedTaskDlg.h"
#include "schedule/WinTask.h"
#include "ui/HelpRecorder.h"
#include "ui/ModalHelper.h"
#include "ui/ShowMessageDlg.h"

#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>

using namespace ModalHelper;

namespace {

const QString DialogName = QStringLiteral("SelectSchedTaskDialog");

// The texts of one column in display order, so after a header click the order shows how the list
// was sorted.
QStringList Column(QWidget *ADialog, int AColumn)
{
    auto *list = Control<QTreeWidget>(ADialog, "lvTasks");
    QStringList texts;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        texts << list->topLevelItem(i)->text(AColumn);
    return texts;
}

// Looks up the first row whose name column equals ATask; "<no row>" is returned when none matches,
// so a comparison fails with a readable text instead of a null dereference.
QString CellOf(QWidget *ADialog, const QString &ATask, int AColumn)
{
    auto *list = Control<QTreeWidget>(ADialog, "lvTasks");
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->text(0) == ATask)
            return list->topLevelItem(i)->text(AColumn);
    return QStringLiteral("<no row>");
}

void ClickHeader(QWidget *ADialog, int AColumn)
{
    QHeaderView *header = Control<QTreeWidget>(ADialog, "lvTasks")->header();
    // The middle of the section in viewport coordinates; sectionViewportPosition already takes any
    // horizontal scrolling into account.
    const int x = header->sectionViewportPosition(AColumn) + header->sectionSize(AColumn) / 2;
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
}

// Selects the row of ATask with the keyboard, as a user steps through the list.
void SelectRow(QWidget *ADialog, const QString &ATask)
{
    auto *list = Control<QTreeWidget>(ADialog, "lvTasks");
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Home);
    // Stops on the matching row, or after one Down per row, which leaves the last row current when
    // no name matches.
    for (int i = 0; i < list->topLevelItemCount() && list->currentItem()->text(0) != ATask; ++i)
        QTest::keyClick(list, Qt::Key_Down);
}

// Answers the next question with Yes (or No).
class TAnswer
{
public:
    // The driver waits for the message dialog, keeps the stInfo text, and clicks the visible
    // button whose text, with & mnemonic marks removed, is Yes or No; with no such button it
    // closes the dialog. A TAnswer must exist before the click that raises the question.
    explicit TAnswer(bool AYes)
        : FDriver(QStringLiteral("ShowMsgDialog"), [this, AYes](QWidget *dialog) {
              if (auto *info = dialog->findChild<QLabel *>(QStringLiteral("stInfo")))
                  FText = info->text();
              for (QPushButton *button : dialog->findChildren<QPushButton *>())
                  if (button->isVisible() && button->text().remove(u'&') == (AYes ? u"Yes"_qs : u"No"_qs)) {
                      button->click();
                      return;
                  }
              dialog->close();
          })
    {
    }
    // Returns whether the driver ran before qWaitFor's default timeout ran out.
    bool Wait() const
    {
        return QTest::qWaitFor([this] { return FDriver.Ran(); });
    }
    const QString &Text() const { return FText; }

private:
    // Declared before FDriver, so it is built first and exists by the time the driver's callback
    // writes to it.
    QString FText;
    TModalDriver FDriver;
};

} // namespace

class TestSelectSchedTaskDialog final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void listsOnlyThisProgramsTasks_data();
    void listsOnlyThisProgramsTasks();
    void noTaskOfThisProgramGivesSeven();
    void timesAndSorting();
    void detailsOfTheSelectedTask();
    void helpKeyShowsItsTopic();
    void runShowsRunningAndBackWithoutPolling();
    void disabledTaskCannotRun();
    void deleteResults_data();
    void deleteResults();
    void editReturnsTaskAndTrigger();
    void managerStoppingKeepsTheDialog();

private:
    // Created in initTestCase, deleted in cleanupTestCase and shared by every test function.
    TTestScheduler *FFixture = nullptr;
};

void TestSelectSchedTaskDialog::initTestCase()
{
    FFixture = new TTestScheduler;
    // Without a running scheduler nothing here can run, so the whole case is skipped with the
    // fixture's error as the reason.
    if (!FFixture->Up())
        QSKIP(qPrintable(FFixture->Error()));
}

void TestSelectSchedTaskDialog::cleanupTestCase()
{
    delete FFixture;
}

void TestSelectSchedTaskDialog::init()
{
    FFixture->DeleteAllTasks();
}

// Only a command whose file name is the program name passed to SelectSchedTask is listed: letter
// case and quoting around a path with a blank are ignored, while a longer name, with a suffix or
// one extra letter, is not listed.
void TestSelectSchedTaskDialog::listsOnlyThisProgramsTasks_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("listed");
    QTest::newRow("this program") << "/usr/bin/akstarter" << true;
    QTest::newRow("other letter case") << "/opt/AkStarter" << true;
    QTest::newRow("quoted path with blank") << "\"/opt/my tools/akstarter\"" << true;
    QTest::newRow("another program") << "/usr/bin/akstarter-helper" << false;
    QTest::newRow("name inside another") << "/usr/bin/akstarterx" << false;
}

void TestSelectSchedTaskDialog::listsOnlyThisProgramsTasks()
{
    QFETCH(QString, program);
    QFETCH(bool, listed);
    QVERIFY(FFixture->AddTask(QStringLiteral("Mine"), QStringLiteral("/usr/bin/akstarter"), ttDaily));
    // Mine is always listed, so the dialog opens in every row and the probe's presence can be
    // checked.
    QVERIFY(FFixture->AddTask(QStringLiteral("Probe"), program, ttDaily));
    QStringList names;
    const TModalDriver driver(DialogName, [&](QWidget *dialog) {
        names = Column(dialog, 0);
        dialog->close();
    });
    int task = -1, trigger = -1;
    SelectSchedTask(QStringLiteral("Start backups"), FFixture->Scheduler(), QStringLiteral("akstarter"), task,
                    trigger);
    QVERIFY(driver.Ran());
    QCOMPARE(names.contains(u"Probe"_qs), listed);
    QVERIFY(names.contains(u"Mine"_qs));
}

// When no task runs this program, SelectSchedTask returns mrNo without opening the dialog, so the
// driver must not have run.
void TestSelectSchedTaskDialog::noTaskOfThisProgramGivesSeven()
{
    QVERIFY(FFixture->AddTask(QStringLiteral("Other"), QStringLiteral("/bin/true"), ttDaily));
    const TModalDriver driver(
        DialogName, [](QWidget *dialog) { dialog->close(); }, 500);
    int task = 5, trigger = 5;
    QCOMPARE(SelectSchedTask(QStringLiteral("x"), FFixture->Scheduler(), QStringLiteral("akstarter"), task,
                             trigger),
             int(mrNo));
    QVERIFY(!driver.Ran());
}

// Four tasks of different trigger kinds. The name column sorts case-insensitively, putting A-soon
// before b-logon; column 3 holds the next run and column 2 the last run.
void TestSelectSchedTaskDialog::timesAndSorting()
{
    QVERIFY(FFixture->AddTask(QStringLiteral("b-logon"), QStringLiteral("/usr/bin/akstarter"), ttLogon));
    QVERIFY(FFixture->AddTask(QStringLiteral("A-soon"), QStringLiteral("/usr/bin/akstarter"), ttTime,
                              QDateTime::currentDateTime().addDays(2)));
    QVERIFY(FFixture->AddTask(QStringLiteral("c-later"), QStringLiteral("/usr/bin/akstarter"), ttTime,
                              QDateTime::currentDateTime().addDays(20)));
    QVERIFY(FFixture->AddTask(QStringLiteral("d-wake"), QStringLiteral("/usr/bin/akstarter"), ttEvent));
    QStringList byName, nextLogon, nextWake, lastNever, nextDesc, nextAsc, statusDesc;
    const TModalDriver driver(DialogName, [&](QWidget *dialog) {
        byName = Column(dialog, 0);
        nextLogon << CellOf(dialog, u"b-logon"_qs, 3);
        nextWake << CellOf(dialog, u"d-wake"_qs, 3);
        lastNever << CellOf(dialog, u"A-soon"_qs, 2);
        ClickHeader(dialog, 3); // another column: latest first
        nextDesc = Column(dialog, 0);
        ClickHeader(dialog, 3); // the same column again: reversed
        nextAsc = Column(dialog, 0);
        // A first click on another column sorts it latest first, so the second click on column 0
        // gives descending names.
        ClickHeader(dialog, 0);
        ClickHeader(dialog, 0); // names descending
        statusDesc = Column(dialog, 0);
        dialog->close();
    });
    int task = -1, trigger = -1;
    SelectSchedTask(QStringLiteral("x"), FFixture->Scheduler(), QStringLiteral("akstarter"), task, trigger);
    QVERIFY(driver.Ran());
    QCOMPARE(byName, QStringList({"A-soon", "b-logon", "c-later", "d-wake"}));
    QCOMPARE(nextLogon, QStringList{"on logon"});
    QCOMPARE(nextWake, QStringList{"on wake up"});
    QCOMPARE(lastNever, QStringList{"Not yet run"});
    // Texts that are no date-time count as the earliest.
    QCOMPARE(nextDesc.mid(0, 2), QStringList({"c-later", "A-soon"}));
    // Ascending, the two texts that are no date-time come first, leaving the dated rows at
    // positions 2 and 3.
    QCOMPARE(nextAsc.mid(2, 2), QStringList({"A-soon", "c-later"}));
    QCOMPARE(statusDesc, QStringList({"d-wake", "c-later", "b-logon", "A-soon"}));
}

// Two tasks, the second with parameters too long for their field. Selecting it must fill the
// details group, parameters, trigger list, the note on why it may not run and the enabled switch,
// each with an accessible name.
void TestSelectSchedTaskDialog::detailsOfTheSelectedTask()
{
    QVERIFY(FFixture->AddTask(QStringLiteral("One"), QStringLiteral("/usr/bin/akstarter"), ttDaily, {},
                              QStringLiteral("Daily /force /logmode:1")));
    QVERIFY(FFixture->AddTask(QStringLiteral("Two"), QStringLiteral("/usr/bin/akstarter"), ttWeekly, {},
                              QString(QStringLiteral("Weekly ") + QString(300, u'x'))));
    QString title, parameters, parametersHint, trigger, enabled, notDone;
    QStringList unspoken;
    bool switchUsable = false;
    const TModalDriver driver(DialogName, [&](QWidget *dialog) {
        // The details follow the selected row, so the row is chosen before anything in the details
        // group is read.
        SelectRow(dialog, u"Two"_qs);
        unspoken = UnspokenControls(dialog);
        title = Control<QGroupBox>(dialog, "gbDetails")->title();
        auto *field = Control<QLineEdit>(dialog, "edParameters");
        parameters = field->text();
        parametersHint = field->toolTip();
        trigger = Control<QListWidget>(dialog, "lbTriggers")->item(0)->text();
        auto *notes = Control<QLineEdit>(dialog, "edNotDone");
        // The note is read from its tooltip when it has one, otherwise from its text.
        notDone = notes->toolTip().isEmpty() ? notes->text() : notes->toolTip();
        auto *toggle = Control<QAbstractButton>(dialog, "tsStatus");
        switchUsable = toggle->isEnabled();
        enabled = toggle->text();
        dialog->close();
    });
    int task = -1, trg = -1;
    SelectSchedTask(QStringLiteral("x"), FFixture->Scheduler(), QStringLiteral("akstarter"), task, trg);
    QVERIFY(driver.Ran());
    QCOMPARE(title, u"Properties of task: Two"_qs);
    // Too long for the field: shortened, the whole text as the hint.
    QVERIFY(parameters.endsWith(QChar(0x2026)));
    QCOMPARE(parametersHint, QString(u"Weekly "_qs + QString(300, u'x')));
    // Each trigger line is numbered from 1, followed by its description.
    QVERIFY2(trigger.startsWith(u"1: At "_qs), qPrintable(trigger));
    // A task in the user's own manager runs only while that manager runs.
    QVERIFY2(notDone.contains(u"runs only while you are logged in"_qs), qPrintable(notDone));
    QVERIFY(switchUsable);
    QCOMPARE(enabled, u"Yes"_qs);
    QVERIFY2(unspoken.isEmpty(), qPrintable(unspoken.join(u", ")));
}

void TestSelectSchedTaskDialog::helpKeyShowsItsTopic()
{
    QVERIFY(FFixture->AddTask(QStringLiteral("One"), QStringLiteral("/usr/bin/akstarter"), ttDaily));
    THelpRecorder help;
    QString opened;
    const TModalDriver driver(DialogName, [&](QWidget *dialog) {
        PressKey(dialog, Qt::Key_F1);
        opened = help.OpenedAnchor();
        dialog->close();
    });
    int task = -1, trg = -1;
    SelectSchedTask(QStringLiteral("x"), FFixture->Scheduler(), QStringLiteral("akstarter"), task, trg);
    QVERIFY(driver.Ran());
    QCOMPARE(opened, u"#tasks"_qs);
}

// A task that sleeps for two seconds; the program name passed is matched against the command's
// file name. The dialog must follow status signals and run no active timer of one second or more,
// yet still show the change from Ready to Running and back, with the run button's accessible name
// changing to match.
void TestSelectSchedTaskDialog::runShowsRunningAndBackWithoutPolling()
{
    QVERIFY(FFixture->AddTask(QStringLiteral("Sleeper"), QStringLiteral("/bin/sleep"), ttDaily, {},
                              QStringLiteral("2")));
    QString beforeRun, running, runHint, after, afterHint;
    bool followsSignals = false, pollRunning = true;
    const TModalDriver driver(
        DialogName,
        [&](QWidget *dialog) {
            followsSignals = static_cast<TSelectSchedTaskDialog *>(dialog)->FollowsSignals();
            pollRunning = false;
            // Any active QTimer with an interval of at least one second counts as polling.
            for (QTimer *timer : dialog->findChildren<QTimer *>())
                pollRunning = pollRunning || (timer->interval() >= 1000 && timer->isActive());
            beforeRun = CellOf(dialog, u"Sleeper"_qs, 1);
            {
                // The answer lives only in this block, so its driver is gone before the waits for
                // the status below.
                const TAnswer yes(true);
                auto *run = Control<QPushButton>(dialog, "btnRun");
                run->setFocus();
                QTest::keyClick(run, Qt::Key_Space);
                // The confirmation has to be answered before the status can change.
                yes.Wait();
            }
            (void)QTest::qWaitFor([&] { return CellOf(dialog, u"Sleeper"_qs, 1) == u"Running"; }, 3000);
            running = CellOf(dialog, u"Sleeper"_qs, 1);
            runHint = Control<QPushButton>(dialog, "btnRun")->accessibleName();
            (void)QTest::qWaitFor([&] { return CellOf(dialog, u"Sleeper"_qs, 1) == u"Ready"; }, 6000);
            after = CellOf(dialog, u"Sleeper"_qs, 1);
            afterHint = Control<QPushButton>(dialog, "btnRun")->accessibleName();
            dialog->close();
        },
        5000);
    int task = -1, trigger = -1;
    SelectSchedTask(QStringLiteral("x"), FFixture->Scheduler(), QStringLiteral("sleep"), task, trigger);
    QVERIFY(driver.Ran());
    QVERIFY(followsSignals);
    QVERIFY(!pollRunning);
    QCOMPARE(beforeRun, u"Ready"_qs);
    QCOMPARE(running, u"Running"_qs);
    QCOMPARE(runHint, u"Stop task"_qs);
    QCOMPARE(after, u"Ready"_qs);
    QCOMPARE(afterHint, u"Run task"_qs);
}

// A disabled task shows Disabled, and its run button is disabled while the switch stays usable.
// Toggling the switch with Space must show Ready, enable running and enable the task's timer in
// the fixture.
void TestSelectSchedTaskDialog::disabledTaskCannotRun()
{
    QVERIFY(FFixture->AddTask(QStringLiteral("Off"), QStringLiteral("/usr/bin/akstarter"), ttDaily));
    QVERIFY(FFixture->SetEnabled(QStringLiteral("Off"), false));
    QString status, toggleText, statusAfter;
    bool runEnabled = true, toggleEnabled = false, runEnabledAfter = false;
    const TModalDriver driver(DialogName, [&](QWidget *dialog) {
        status = CellOf(dialog, u"Off"_qs, 1);
        runEnabled = Control<QPushButton>(dialog, "btnRun")->isEnabled();
        auto *toggle = Control<QAbstractButton>(dialog, "tsStatus");
        toggleEnabled = toggle->isEnabled();
        toggleText = toggle->text();
        toggle->setFocus();
        QTest::keyClick(toggle, Qt::Key_Space);
        statusAfter = CellOf(dialog, u"Off"_qs, 1);
        runEnabledAfter = Control<QPushButton>(dialog, "btnRun")->isEnabled();
        dialog->close();
    });
    int task = -1, trigger = -1;
    SelectSchedTask(QStringLiteral("x"), FFixture->Scheduler(), QStringLiteral("akstarter"), task, trigger);
    QVERIFY(driver.Ran());
    QCOMPARE(status, u"Disabled"_qs);
    QVERIFY(!runEnabled);
    QVERIFY(toggleEnabled);
    QCOMPARE(toggleText, u"No"_qs);
    QCOMPARE(statusAfter, u"Ready"_qs);
    QVERIFY(runEnabledAfter);
    QVERIFY(FFixture->TimerEnabled(QStringLiteral("Off")));
}

// With one task, deleting it closes the dialog; with three, the last one is deleted, the details
// move to the first row, and a double click then edits it.
void TestSelectSchedTaskDialog::deleteResults_data()
{
    QTest::addColumn<int>("tasks");
    QTest::addColumn<bool>("thenEdit");
    QTest::newRow("last task closes") << 1 << false;
    QTest::newRow("one of several, then edit") << 3 << true;
}

void TestSelectSchedTaskDialog::deleteResults()
{
    QFETCH(int, tasks);
    QFETCH(bool, thenEdit);
    for (int i = 1; i <= tasks; ++i)
        QVERIFY(
            FFixture->AddTask(QStringLiteral("T%1").arg(i), QStringLiteral("/usr/bin/akstarter"), ttDaily));
    QStringList remaining;
    QString shownTitle, question;
    const TModalDriver driver(DialogName, [&](QWidget *dialog) {
        // The last task of the row, T1 with one task or T3 with three, is the one deleted.
        SelectRow(dialog, u"T%1"_qs.arg(tasks));
        {
            const TAnswer yes(true);
            Control<QPushButton>(dialog, "btnDelete")->click();
            question = yes.Text();
        }
        // After the only task is deleted the dialog has closed itself, and nothing is left to
        // read.
        if (!dialog->isVisible())
            return;
        remaining = Column(dialog, 0);
        shownTitle = Control<QGroupBox>(dialog, "gbDetails")->title();
        // A double click on the middle of the first row ends the dialog through editing; even so,
        // the result compared below stays mrYes.
        if (thenEdit)
            QTest::mouseDClick(Control<QTreeWidget>(dialog, "lvTasks")->viewport(), Qt::LeftButton, {},
                               Control<QTreeWidget>(dialog, "lvTasks")
                                   ->visualItemRect(Control<QTreeWidget>(dialog, "lvTasks")->topLevelItem(0))
                                   .center());
    });
    int task = -1, trigger = -1;
    const int result = SelectSchedTask(QStringLiteral("x"), FFixture->Scheduler(),
                                       QStringLiteral("akstarter"), task, trigger);
    QVERIFY(driver.Ran());
    QCOMPARE(question, u"Delete selected task?"_qs);
    QCOMPARE(result, int(mrYes));
    QVERIFY(!FFixture->HasTask(QStringLiteral("T%1").arg(tasks)));
    if (tasks > 1) {
        QCOMPARE(remaining, QStringList({"T1", "T2"}));
        QCOMPARE(shownTitle, u"Properties of task: T1"_qs);
    }
}

// Edit ends the dialog with mrOk and writes the selected task's index into the folder's task list,
// and its first trigger. trigger starts at -5, so 0 after the call shows that it was written.
void TestSelectSchedTaskDialog::editReturnsTaskAndTrigger()
{
    QVERIFY(FFixture->AddTask(QStringLiteral("A"), QStringLiteral("/usr/bin/akstarter"), ttDaily));
    QVERIFY(FFixture->AddTask(QStringLiteral("B"), QStringLiteral("/usr/bin/akstarter"), ttWeekly));
    const TModalDriver driver(DialogName, [&](QWidget *dialog) {
        SelectRow(dialog, u"B"_qs);
        Control<QPushButton>(dialog, "btnEdit")->click();
    });
    int task = -1, trigger = -5;
    const int result = SelectSchedTask(QStringLiteral("x"), FFixture->Scheduler(),
                                       QStringLiteral("akstarter"), task, trigger);
    QVERIFY(driver.Ran());
    QCOMPARE(result, int(mrOk));
    QVERIFY(task >= 0);
    QCOMPARE(FFixture->Scheduler()->TaskFolder()->Tasks(task).TaskName(), u"B"_qs);
    QCOMPARE(trigger, 0);
}

// Stopping the manager while the dialog is open must turn the status to Unknown without closing
// the dialog; the manager is started again at the end so the shared fixture is left running.
void TestSelectSchedTaskDialog::managerStoppingKeepsTheDialog()
{
    QVERIFY(FFixture->AddTask(QStringLiteral("A"), QStringLiteral("/usr/bin/akstarter"), ttDaily));
    QString status;
    bool visible = false;
    const TModalDriver driver(
        DialogName,
        [&](QWidget *dialog) {
            FFixture->Manager().Stop();
            (void)QTest::qWaitFor([&] { return CellOf(dialog, u"A"_qs, 1) != u"Ready"; }, 4000);
            status = CellOf(dialog, u"A"_qs, 1);
            visible = dialog->isVisible();
            dialog->close();
        },
        5000);
    int task = -1, trigger = -1;
    SelectSchedTask(QStringLiteral("x"), FFixture->Scheduler(), QStringLiteral("akstarter"), task, trigger);
    QVERIFY(driver.Ran());
    QVERIFY(visible);
    QCOMPARE(status, u"Unknown"_qs);
    QVERIFY(FFixture->Manager().Start());
}

// A full widget application, since every test function here opens a dialog.
QTEST_MAIN(TestSelectSchedTaskDialog)
#include "tst_selschedtaskdlg.moc"
