/*
 * Drives the main window's buttons for creating and editing scheduled tasks, against a
 * TTestScheduler fixture. Before any window opens, the fixture's manager address and its task and
 * unit folders are exported through environment variables. Each test opens a TMainForm over a
 * fresh TStarter whose settings and log live in a per-test temporary folder. The test answers
 * every modal dialog a toolbar click opens with TModalDriver callbacks, which must be armed before
 * the click. Once the click returns, the test reads the registered task back from the fixture's
 * scheduler folder, or from the saved settings file.
 */
#include "app/GuiQuestions.h"
#include "app/MainForm.h"
#include "config/ProgramEnv.h"
#include "config/StarterConfig.h"
#include "run/Starter.h"
#include "schedule/WinTask.h"
#include "util/FileUtils.h"

#include "schedule/TestScheduler.h"
#include "support/EnvironmentGuard.h"
#include "ui/ModalHelper.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <memory>

using namespace ModalHelper;
using namespace TestSupport;

namespace {

// Clicks the button of a message dialog that shows ACaption.
void ClickButton(QWidget *ADialog, const QString &ACaption)
{
    // Only visible buttons count, and the mnemonic ampersand is stripped, so a caption "&Yes"
    // matches "Yes". The first match is clicked and the search ends there.
    for (QPushButton *button : ADialog->findChildren<QPushButton *>())
        if (button->isVisible() && button->text().remove(u'&') == ACaption) {
            QTest::mouseClick(button, Qt::LeftButton);
            return;
        }
    // If no button matches, the whole run aborts instead of leaving the dialog open with the click
    // waiting on it.
    qFatal("no button %s", qPrintable(ACaption));
}

// Presses a button with the space bar, as a keyboard user does.
void Press(QAbstractButton *AButton)
{
    // Focus comes first so the space key lands on this button and not on whichever control the
    // dialog focused.
    AButton->setFocus();
    QTest::keyClick(AButton, Qt::Key_Space);
}

} // namespace

// The main window's scheduled-task buttons against a service manager of the test's own.
class TestMainSchedule final : public QObject
{
    Q_OBJECT

    std::unique_ptr<TTestScheduler> FFixture;
    // Restores the four variables that initTestCase overwrites. It is reset in cleanupTestCase,
    // before the fixture goes down.
    std::unique_ptr<TEnvironmentGuard> FEnv;
    // A new folder for each test function, made in init and removed in cleanup after the form and
    // starter that use it.
    std::unique_ptr<QTemporaryDir> FDir;
    // Shared by every starter made in init. Members are destroyed in reverse order of declaration,
    // so the form goes first, then the starter, then this object.
    TGuiQuestions FQuestions;
    std::unique_ptr<TStarter> FStarter;
    std::unique_ptr<TMainForm> FForm;

    // Valid only between init and cleanup, while FDir exists.
    QString Path(const QString &AName) const { return FDir->filePath(AName); }

    void Open()
    {
        // Built over the starter that init configured; a test must call Open before clicking any
        // tool button.
        FForm = std::make_unique<TMainForm>(*FStarter);
        FForm->show();
        // Keys and clicks sent before the window is exposed and active may not reach it, hence the
        // wait and the activation.
        QVERIFY(QTest::qWaitForWindowExposed(FForm.get()));
        FForm->activateWindow();
    }

    void ClickTool(const char *AName)
    {
        // Looked up by object name beneath the central widget; a missing button fails the check
        // below and the click is not made.
        auto *button = FForm->centralWidget()->findChild<QToolButton *>(QString::fromLatin1(AName));
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
    }

private slots:
    void initTestCase()
    {
        // Root's tasks go to the system manager; the test's own manager stands in for it.
        FFixture = std::make_unique<TTestScheduler>(msSystem);
        // Without a running manager no task can be registered, so the whole case is skipped with
        // the fixture's reason.
        if (!FFixture->Up())
            QSKIP(qPrintable(FFixture->Error()));
        // The guard records these four variables now and restores them when it is reset in
        // cleanupTestCase.
        FEnv = std::make_unique<TEnvironmentGuard>(
            std::initializer_list<const char *>{"DBUS_SYSTEM_BUS_ADDRESS", "DBUS_SESSION_BUS_ADDRESS",
                                                "AKSTARTER_SYSTEM_TASK_DIR", "AKSTARTER_SYSTEM_UNIT_DIR"});
        // Nothing else may reach the machine's own buses.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/akstarter-test-bus");
        const TTaskLocations locations = FFixture->Locations();
        // Pointing these variables at the fixture's locations is what lets each test find the
        // program's tasks in FFixture afterwards.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", locations.ManagerAddress.toLocal8Bit());
        qputenv("AKSTARTER_SYSTEM_TASK_DIR", locations.DefinitionFolder.toLocal8Bit());
        qputenv("AKSTARTER_SYSTEM_UNIT_DIR", locations.UnitFolder.toLocal8Bit());
    }

    void cleanupTestCase()
    {
        // The environment is restored before the fixture stops, the reverse of the order in which
        // initTestCase set them up.
        FEnv.reset();
        FFixture.reset();
    }

    void init()
    {
        // Each test starts with an empty task folder; editWithoutTasksOffersANewOne counts zero
        // tasks at its end.
        FFixture->DeleteAllTasks();
        FDir = std::make_unique<QTemporaryDir>();
        QVERIFY(FDir->isValid());
        // The window keeps its settings and its log in the test's folder, never the user's.
        TProgramEnv env = ProgramEnv();
        // ProgramEnv is process-wide, so it is set again before each test's starter is made; the
        // settings and job folders share the per-test folder.
        env.IniDir = env.JobDir = SetDirName(FDir->path());
        env.IniName = Path(QStringLiteral("akstarter.ini"));
        env.BackupIniName = Path(QStringLiteral("arkivo.ini"));
        SetProgramEnv(env);
        // A new starter for each test, set up with an empty request.
        FStarter = std::make_unique<TStarter>(FQuestions);
        FStarter->Setup({});
        FStarter->LogName = Path(QStringLiteral("akstarter.log"));
        TStarterConfig &config = FStarter->Config;
        // The order matters: the launcher dialog lists "Daily run" as item 0 and "Weekly" as item
        // 1, and TaskIndex 0 makes "Daily run" the shown group.
        config.AddGroup(QStringLiteral("Daily run"));
        config.AddGroup(QStringLiteral("Weekly"));
        config.TaskIndex = 0;
    }

    void cleanup()
    {
        // The form goes first because it was made over the starter, and the starter's files lie in
        // the folder removed last.
        FForm.reset();
        FStarter.reset();
        FDir.reset();
    }

    void createRegistersTheGroupsTimer()
    {
        Open();
        QString title;
        // The driver must exist before the click, because the click only returns after the dialogs
        // it opened have closed.
        TModalDriver shortcut(QStringLiteral("ShortcutDialog"), [&title](QWidget *ADialog) {
            title = ADialog->windowTitle();
            // In its create role, the launcher's OK button reads Next because the wizard follows.
            QCOMPARE(Control<QPushButton>(ADialog, "OKBtn")->text().remove(u'&'), QStringLiteral("Next"));
            // Selects "Daily run", the first group added in init.
            Control<QListWidget>(ADialog, "lbConfigs")->item(0)->setSelected(true);
            QTest::keyClicks(Control<QLineEdit>(ADialog, "edName"), QStringLiteral("Nightly"));
            QTest::mouseClick(Control<QPushButton>(ADialog, "OKBtn"), Qt::LeftButton);
        });
        // Schedule page, then account page: the defaults give a daily task.
        TModalDriver wizard(
            QStringLiteral("TaskScheduleDialog"),
            [](QWidget *ADialog) {
                // Two Next presses pass the schedule page and then the account page with their
                // defaults, which finishes the wizard.
                QTest::keyClick(Control<QPushButton>(ADialog, "btnNext"), Qt::Key_Space);
                QTest::keyClick(Control<QPushButton>(ADialog, "btnNext"), Qt::Key_Space);
            },
            20000);
        ClickTool("bbNewWinTask");
        QVERIFY(shortcut.Ran());
        QCOMPARE(title, QStringLiteral("Create scheduled task"));
        QVERIFY(wizard.Ran());
        // The wizard ended on its own; had the driver had to close it, the presses would not have
        // completed it.
        QVERIFY(!wizard.ClosedByDriver());

        // The task name is "Starter-" followed by the name typed into edName.
        const QString name = QStringLiteral("Starter-Nightly");
        QVERIFY(FFixture->HasTask(name));
        QVERIFY(FFixture->TimerEnabled(name));
        TWinTaskFolder *folder = FFixture->Scheduler()->TaskFolder();
        // Read through the fixture's scheduler, not through the window.
        const TWinTask &task = folder->Tasks(folder->IndexOfTask(name)).Definition();
        QCOMPARE(task.ActionCount(), 1);
        const QString arguments = task.Actions(0).Arguments();
        // The group name is quoted because it contains a space. "Weekly" in the next test appears
        // unquoted.
        QVERIFY2(arguments.startsWith(QStringLiteral("\"Daily run\" /force")), qPrintable(arguments));
        QVERIFY2(arguments.contains(QStringLiteral("/logmode:1")), qPrintable(arguments));
        // The task's first run finds its group in the saved settings.
        TStarterConfig saved;
        // Loaded from the file ProgramEnv names; finding the group there shows the window saved it
        // while creating the task.
        QVERIFY(saved.Load(ProgramEnv().IniName, QString()).Ok);
        QVERIFY(saved.FindGroup(QStringLiteral("Daily run")) >= 0);
    }

    // A refused account shows the error and opens the wizard again, showing what the user
    // entered, until he gets it right.
    void refusedAccountOpensTheWizardAgain()
    {
        Open();
        TModalDriver shortcut(QStringLiteral("ShortcutDialog"), [](QWidget *ADialog) {
            // Instead of the shown group, which comes chosen.
            auto *groups = Control<QListWidget>(ADialog, "lbConfigs");
            // "Daily run" comes preselected. Clearing the selection first leaves "Weekly" as the
            // only chosen group.
            groups->clearSelection();
            groups->item(1)->setSelected(true);
            QTest::keyClicks(Control<QLineEdit>(ADialog, "edName"), QStringLiteral("Again"));
            QTest::mouseClick(Control<QPushButton>(ADialog, "OKBtn"), Qt::LeftButton);
        });
        QString error;
        std::unique_ptr<TModalDriver> second;
        QString secondUser;
        QString secondPage;
        TModalDriver first(
            QStringLiteral("TaskScheduleDialog"),
            [&](QWidget *ADialog) {
                // A one-time schedule, which the check below finds as a single ttTime trigger.
                Press(Control<QAbstractButton>(ADialog, "rgCycle3"));
                QTest::keyClick(Control<QPushButton>(ADialog, "btnNext"), Qt::Key_Space);
                // Any user with a password, given an account name that does not exist, so the
                // first registration is refused.
                Press(Control<QAbstractButton>(ADialog, "rbAnyUser"));
                auto *user = Control<QLineEdit>(ADialog, "edUser");
                // selectAll makes the typed name replace whatever edUser held.
                user->selectAll();
                QTest::keyClicks(user, QStringLiteral("akst-no-such-user"));
                QTest::keyClicks(Control<QLineEdit>(ADialog, "edPwd"), QStringLiteral("wrong"));
                // The error message, then the wizard once more.
                second = std::make_unique<TModalDriver>(
                    QStringLiteral("TaskScheduleDialog"),
                    [&](QWidget *AAgain) {
                        // Read before anything is changed, to show that the refused entries come
                        // back.
                        secondUser = Control<QLineEdit>(AAgain, "edUser")->text();
                        secondPage =
                            Control<QStackedWidget>(AAgain, "pcPages")->currentWidget()->objectName();
                        // The logged-in user needs no password, so this second attempt is
                        // accepted.
                        Press(Control<QAbstractButton>(AAgain, "rbLoggedUser"));
                        QTest::keyClick(Control<QPushButton>(AAgain, "btnNext"), Qt::Key_Space);
                    },
                    20000);
                // The second driver was armed just above, because this press leads to the error
                // message and then to the wizard reopening.
                QTest::keyClick(Control<QPushButton>(ADialog, "btnNext"), Qt::Key_Space);
            },
            20000);
        // Armed before the click, because the message opens from inside the wizard's Next press.
        TModalDriver message(
            QStringLiteral("ShowMsgDialog"),
            [&error](QWidget *ADialog) {
                error = Control<QLabel>(ADialog, "stInfo")->text();
                // Closing the message lets the window reopen the wizard, which the second driver
                // answers.
                ADialog->close();
            },
            20000);
        ClickTool("bbNewWinTask");
        QVERIFY(first.Ran());
        QVERIFY(message.Ran());
        QVERIFY2(error.startsWith(QStringLiteral("Could not create or modify scheduled task!")),
                 qPrintable(error));
        // second is set only if the first callback ran, so it is checked for null before use.
        QVERIFY(second && second->Ran());
        QVERIFY(!second->ClosedByDriver());
        QCOMPARE(secondUser, QStringLiteral("akst-no-such-user"));
        // The wizard reopens on its account page, tsUser, and not on the schedule page.
        QCOMPARE(secondPage, QStringLiteral("tsUser"));

        const QString name = QStringLiteral("Starter-Again");
        QVERIFY(FFixture->HasTask(name));
        TWinTaskFolder *folder = FFixture->Scheduler()->TaskFolder();
        const TWinTask &task = folder->Tasks(folder->IndexOfTask(name)).Definition();
        QCOMPARE(task.TriggerCount(), 1);
        QCOMPARE(task.Triggers(0).TriggerType(), ttTime);
        QVERIFY2(task.Actions(0).Arguments().startsWith(QStringLiteral("Weekly /force")),
                 qPrintable(task.Actions(0).Arguments()));
    }

    void editWithoutTasksOffersANewOne_data()
    {
        // The test runs twice: once declining the offer of a new task and once accepting it.
        QTest::addColumn<bool>("create");
        QTest::newRow("no") << false;
        QTest::newRow("yes") << true;
    }
    void editWithoutTasksOffersANewOne()
    {
        QFETCH(bool, create);
        Open();
        QStringList texts;
        // The wizard's message, then the window's question; each in a dialog of its own.
        std::unique_ptr<TModalDriver> question;
        // The not-found message comes first. Its callback arms the question's driver before
        // closing the message, so the question that follows gets answered.
        TModalDriver notFound(QStringLiteral("ShowMsgDialog"), [&](QWidget *ADialog) {
            texts << Control<QLabel>(ADialog, "stInfo")->text();
            question =
                std::make_unique<TModalDriver>(QStringLiteral("ShowMsgDialog"), [&](QWidget *AQuestion) {
                    texts << Control<QLabel>(AQuestion, "stInfo")->text();
                    // The answer decides whether the launcher dialog opens next.
                    ClickButton(AQuestion, create ? QStringLiteral("Yes") : QStringLiteral("No"));
                });
            ADialog->close();
        });
        QString shortcutTitle;
        TModalDriver shortcut(
            QStringLiteral("ShortcutDialog"),
            [&shortcutTitle](QWidget *ADialog) {
                shortcutTitle = ADialog->windowTitle();
                // Escape cancels the launcher, so no task is created even in the "yes" row.
                QTest::keyClick(ADialog, Qt::Key_Escape);
            },
            create ? 10000 : 1500);
        ClickTool("bbEditWinTask");
        // The click returns once every dialog it opened is closed again.
        QVERIFY(question && question->Ran());
        // value gives an empty string when fewer texts were captured, so a missing dialog fails
        // the comparison instead of crashing.
        QCOMPARE(texts.value(0), QStringLiteral("No scheduled tasks using AkStarter found!"));
        // Carriage returns are removed so the line break compares as a plain newline.
        QCOMPARE(texts.value(1).remove(u'\r'),
                 QStringLiteral("No scheduled tasks using AkStarter found!\nCreate new task?"));
        QCOMPARE(shortcut.Ran(), create);
        if (create)
            QCOMPARE(shortcutTitle, QStringLiteral("Create scheduled task"));
        // Cancelled either way: nothing was registered.
        FFixture->Scheduler()->Refresh();
        // Refresh rereads the folder, so any task registered during the click would be counted
        // here.
        QCOMPARE(FFixture->Scheduler()->TaskFolder()->TaskCount(), 0);
    }
};

QTEST_MAIN(TestMainSchedule)
#include "tst_mainschedule.moc"
