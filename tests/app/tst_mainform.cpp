/*
 * Exercises the main window. For each test, init builds a fresh starter whose settings live in a
 * temporary folder. The test adds groups to its configuration, opens the window and drives it with
 * simulated keys and clicks, while TModalDriver and TMessageCatcher answer or record the dialogs
 * and messages those clicks open. initTestCase copies the launch helper and the backup program
 * into a folder every account can read, and points both D-Bus addresses at a missing socket.
 * Results are read from the widgets, from FStarter->Config after StoreGroup, or from the saved ini
 * file. cleanup destroys the window before the starter it refers to.
 */
#include "app/GuiQuestions.h"
#include "app/MainForm.h"
#include "config/ProgramEnv.h"
#include "config/StarterConfig.h"
#include "platform/Process.h"
#include "run/Starter.h"
#include "ui/NumberEd.h"
#include "ui/ShowTextDlg.h"
#include "util/FileUtils.h"

#include "../ui/ModalHelper.h"
#include "support/EnvironmentGuard.h"
#include "support/PrivateSystemBus.h"
#include "support/TaskFiles.h"
#include "support/TestSupport.h"
#include "support/TestUsers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace ModalHelper;
using namespace TestSupport;

namespace {

// The built backup program; initTestCase copies it into FPrograms.
const QString Arkivo = QStringLiteral(AK_ARKIVO_PATH);

// Types APassword twice into the new-password dialog and confirms it.
std::function<void(QWidget *)> EnterNewPassword(const QString &APassword = QStringLiteral("Pass word 9"))
{
    // The same password goes into both fields, so the dialog's check that they match passes before
    // OK is clicked.
    return [APassword](QWidget *ADialog) {
        QTest::keyClicks(Control<QLineEdit>(ADialog, "edtPwd"), APassword);
        QTest::keyClicks(Control<QLineEdit>(ADialog, "edtRepPwd"), APassword);
        QTest::mouseClick(Control<QPushButton>(ADialog, "OKBtn"), Qt::LeftButton);
    };
}

} // namespace

class TestMainForm final : public QObject
{
    Q_OBJECT

    QTemporaryDir FPrograms; // the launch helper and the backup program, for every account
    // The copy of the backup program in FPrograms; each init puts it into the program environment
    // as AkPath.
    QString FArkivo;
    // Recreated for every test, so the settings and files of one test never reach the next.
    std::unique_ptr<QTemporaryDir> FDir;
    TGuiQuestions FQuestions;
    std::unique_ptr<TStarter> FStarter;
    // Holds a reference to *FStarter, which is why cleanup resets it first.
    std::unique_ptr<TMainForm> FForm;

    QString Path(const QString &AName) const { return FDir->filePath(AName); }

    // Adds a group whose tasks are all ticked. When no group is selected yet, it selects the first
    // one, so Open shows a group.
    TTaskProperties &AddGroup(const QString &AName, const QStringList &ATasks = {})
    {
        TStarterConfig &config = FStarter->Config;
        TTaskProperties &group = *config.Groups[size_t(config.AddGroup(AName))];
        for (const QString &task : ATasks)
            group.AddTask(task, true);
        if (config.TaskIndex < 0)
            config.TaskIndex = 0;
        return group;
    }

    // Replaces any window from earlier in the same test. A window that is never exposed ends the
    // whole program, since every later step drives that window.
    TMainForm &Open()
    {
        FForm = std::make_unique<TMainForm>(*FStarter);
        FForm->show();
        if (!QTest::qWaitForWindowExposed(FForm.get()))
            qFatal("main window not shown");
        // Activation sends the simulated keys to this window.
        FForm->activateWindow();
        return *FForm;
    }

    // The window's own controls; its dialogs have controls of the same names.
    template <typename T> T *Find(const char *AName) const
    {
        // Looks in the central widget first, then in the status bar, and never in an open dialog.
        if (T *control = FForm->centralWidget()->findChild<T *>(QString::fromLatin1(AName)))
            return control;
        return Control<T>(FForm->statusBar(), AName);
    }

    // Clicks a button where a user would: on the box of a check box or radio button, which
    // may be far narrower than the widget the layout stretched.
    void Click(const char *AName) const
    {
        QAbstractButton *button = Find<QAbstractButton>(AName);
        const bool boxed = qobject_cast<QCheckBox *>(button) || qobject_cast<QRadioButton *>(button);
        // The point (8, half the height) lands on the indicator at the left edge. An empty point
        // clicks the widget's centre.
        QTest::mouseClick(button, Qt::LeftButton, {}, boxed ? QPoint(8, button->height() / 2) : QPoint());
    }

    // A task that the stand-in copies from a source folder of its own into ADest.
    QString CopyTask(const QString &AName, const QString &ADest, bool AMissingSource = false)
    {
        // With AMissingSource the task names a folder "gone" that is never created, so the backup
        // program reports an error for that task.
        const QString source = Path(AName + QStringLiteral("-src"));
        QDir().mkpath(source);
        WriteAll(source + QStringLiteral("/data.txt"), AName.toUtf8());
        TTaskFile task;
        task.Destination = ADest;
        task.Sources = {AMissingSource ? Path(QStringLiteral("gone")) : source};
        // The log is named after the task file, so daily.buj writes daily.log; showBackupLogFile
        // relies on that name.
        task.LogName = QStringLiteral("%taskname%.log");
        const QString file = Path(AName + QStringLiteral(".buj"));
        WriteTaskFile(file, task);
        return file;
    }

private slots:
    void initTestCase()
    {
        // No test may reach the machine's own service manager or logind.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/akstarter-test-bus");
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/akstarter-test-bus");
        // Test accounts run what lies in here, wherever the build tree is, and root trusts it.
        QVERIFY(chmod(QFile::encodeName(FPrograms.path()).constData(), 0755) == 0);
        // Test accounts run the launch helper from this copy, and root trusts it there.
        const QString helper =
            CopyProgram(QStringLiteral(AK_LAUNCH_HELPER_PATH), FPrograms.filePath(QStringLiteral("libexec")));
        QVERIFY(!helper.isEmpty());
        // Starts under other accounts go through this copy of the helper.
        SetLaunchHelperPath(helper);
        FArkivo = CopyProgram(Arkivo, FPrograms.filePath(QStringLiteral("bin")));
        QVERIFY(!FArkivo.isEmpty());
    }

    void init()
    {
        FDir = std::make_unique<QTemporaryDir>();
        QVERIFY(FDir->isValid());
        TProgramEnv env = ProgramEnv();
        env.IniDir = SetDirName(FDir->path());
        env.IniName = Path(QStringLiteral("akstarter.ini"));
        env.BackupIniName = Path(QStringLiteral("arkivo.ini"));
        // The program folder and the task folder are the temporary folder too, so nothing is read
        // from the installation.
        env.AppPath = env.IniDir;
        env.JobDir = env.IniDir;
        env.AkPath = FArkivo;
        SetProgramEnv(env);
        FStarter = std::make_unique<TStarter>(FQuestions);
        // Empty arguments: the starter is set up as it is for a plain window start.
        FStarter->Setup({});
        // A log in the temporary folder, which starterLogMissingSaysSo expects to be absent.
        FStarter->LogName = Path(QStringLiteral("akstarter.log"));
    }
    void cleanup()
    {
        FForm.reset();
        FStarter.reset();
        FDir.reset();
    }

    void showsTheProgramTitleAndVersion()
    {
        Open();
        QCOMPARE(FForm->windowTitle(), QStringLiteral("Start Arkivo under different user account"));
        QVERIFY(Find<QLabel>("laVersion")->text().contains(QStringLiteral("Version ")));
    }

    void createsNewGroupWhenNoneIsLeft()
    {
        Open();
        // A starter without groups gets one named "New group" when the window opens.
        QCOMPARE(FStarter->Config.GroupCount(), 1);
        QCOMPARE(Find<QComboBox>("cbTasks")->currentText(), QStringLiteral("New group"));

        // Removing the only group in the list editor leaves "New group" again.
        FStarter->Config.Groups[0]->Desc = QStringLiteral("Only");
        // The only group is renamed in both the configuration and the selector, so the list editor
        // has "Only" to remove.
        FForm->ShowGroup(0);
        Find<QComboBox>("cbTasks")->setItemText(0, QStringLiteral("Only"));
        // The driver waits for a dialog with this object name and runs the clicks on it once it
        // shows.
        TModalDriver driver(QStringLiteral("EditHistListDialog"), [](QWidget *ADialog) {
            QTest::mouseClick(Control<QPushButton>(ADialog, "btnRemove"), Qt::LeftButton);
            QTest::mouseClick(Control<QPushButton>(ADialog, "OKBtn"), Qt::LeftButton);
        });
        Click("bbEditGroups");
        QVERIFY(driver.Ran());
        QCOMPARE(FStarter->Config.GroupCount(), 1);
        QCOMPARE(FStarter->Config.Groups[0]->Desc, QStringLiteral("New group"));
    }

    void switchingGroupsKeepsTheEdits_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("group selector") << QStringLiteral("selector");
        QTest::newRow("add new group") << QStringLiteral("new");
        QTest::newRow("edit group list") << QStringLiteral("list");
    }
    // Each way of leaving group 0 must first store the typed account and the ticked sound into it.
    // "selector" moves to Weekly, "new" adds Monthly as a third group, and "list" confirms the
    // list editor unchanged.
    void switchingGroupsKeepsTheEdits()
    {
        QFETCH(QString, how);
        AddGroup(QStringLiteral("Daily"));
        AddGroup(QStringLiteral("Weekly"));
        Open();
        auto *account = Find<QLineEdit>("edAccount");
        account->clear();
        QTest::keyClicks(account, QStringLiteral("alice"));
        Click("cbSound");
        auto *selector = Find<QComboBox>("cbTasks");
        if (how == QStringLiteral("selector")) {
            selector->setFocus();
            QTest::keyClick(selector, Qt::Key_Down);
            QCOMPARE(FStarter->Config.TaskIndex, 1);
        } else if (how == QStringLiteral("new")) {
            TModalDriver driver(QStringLiteral("InputTextDialog"),
                                [](QWidget *ADialog) { TypeAndEnter(ADialog, QStringLiteral("Monthly")); });
            Click("bbNewGroup");
            QVERIFY(driver.Ran());
            QCOMPARE(FStarter->Config.GroupCount(), 3);
            QCOMPARE(selector->currentText(), QStringLiteral("Monthly"));
        } else {
            TModalDriver driver(QStringLiteral("EditHistListDialog"), [](QWidget *ADialog) {
                QTest::mouseClick(Control<QPushButton>(ADialog, "OKBtn"), Qt::LeftButton);
            });
            Click("bbEditGroups");
            QVERIFY(driver.Ran());
        }
        // After a real switch the field shows the new group's own, empty account. The list editor
        // leaves group 0 on display.
        QCOMPARE(account->text(), how == QStringLiteral("list") ? QStringLiteral("alice") : QString());
        selector->setFocus();
        // Home and End move the caret in the name, which can be typed into.
        for (int steps = FStarter->Config.TaskIndex; steps > 0; --steps)
            QTest::keyClick(selector, Qt::Key_Up);
        QCOMPARE(FStarter->Config.TaskIndex, 0);
        QCOMPARE(account->text(), QStringLiteral("alice"));
        // Back at group 0 the edits are shown again, and they were stored into the group itself.
        QVERIFY(Find<QCheckBox>("cbSound")->isChecked());
        const TTaskProperties &daily = *FStarter->Config.Groups[0];
        QCOMPARE(daily.User, QStringLiteral("alice"));
        QVERIFY(daily.PlaySound);
    }

    // The group field takes a new name typed over the old one; a name another group has,
    // in any letter case, is refused as the group list editor refuses it.
    void renamesTheGroupInPlace_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("name");    // of the group afterwards
        QTest::addColumn<QString>("refusal"); // message shown, or empty
        // A name is refused only when another group already has it, in any letter case. A blank
        // name is not refused, and the old name stays.
        QTest::newRow("new name") << "Nightly"
                                  << "Nightly"
                                  << "";
        QTest::newRow("own name in other case") << "DAILY"
                                                << "DAILY"
                                                << "";
        QTest::newRow("another group's name, other case") << "weekly"
                                                          << "Daily"
                                                          << "Item \"weekly\" already exists!";
        QTest::newRow("emptied") << "  "
                                 << "Daily"
                                 << "";
    }
    void renamesTheGroupInPlace()
    {
        QFETCH(QString, typed);
        QFETCH(QString, name);
        QFETCH(QString, refusal);
        AddGroup(QStringLiteral("Daily"));
        AddGroup(QStringLiteral("Weekly"));
        Open();
        auto *selector = Find<QComboBox>("cbTasks");
        QLineEdit *field = selector->lineEdit();
        QVERIFY(field);
        field->setFocus();
        // Selecting everything first makes the typed text replace the name.
        field->selectAll();
        QTest::keyClicks(field, typed);
        // The catcher must exist before the focus moves, because leaving the field is what shows
        // the refusal.
        TMessageCatcher message;
        // Leaving the field ends the typing.
        Find<QLineEdit>("edAccount")->setFocus();
        QCOMPARE(message.Ran(), !refusal.isEmpty());
        QCOMPARE(message.Text(), refusal);
        QCOMPARE(FStarter->Config.Groups[0]->Desc, name);
        QCOMPARE(selector->itemText(0), name);
        QCOMPARE(selector->currentText(), name);
        // The other group keeps its name in every case.
        QCOMPARE(FStarter->Config.Groups[1]->Desc, QStringLiteral("Weekly"));
    }

    void addingAGroupNamedLikeAnotherOffersIt()
    {
        AddGroup(QStringLiteral("Daily"));
        AddGroup(QStringLiteral("Weekly"));
        // Weekly is shown first, so accepting the offer visibly switches to Daily at index 0.
        FStarter->Config.TaskIndex = 1;
        Open();
        TModalDriver input(QStringLiteral("InputTextDialog"),
                           [](QWidget *ADialog) { TypeAndEnter(ADialog, QStringLiteral("dAILY")); });
        TMessageCatcher question;
        Click("bbNewGroup");
        QVERIFY(input.Ran());
        QVERIFY(question.Wait());
        QCOMPARE(question.Text(), QStringLiteral("Group \"dAILY\" already exists - Edit?"));
        // The catcher closed the question: no answer keeps the shown group.
        QCOMPARE(FStarter->Config.GroupCount(), 2);

        TModalDriver again(QStringLiteral("InputTextDialog"),
                           [](QWidget *ADialog) { TypeAndEnter(ADialog, QStringLiteral("dAILY")); });
        // Return takes the dialog's default answer, which switches to the existing group instead
        // of adding one.
        TModalDriver yes(QStringLiteral("ShowMsgDialog"),
                         [](QWidget *ADialog) { QTest::keyClick(ADialog, Qt::Key_Return); });
        Click("bbNewGroup");
        QVERIFY(yes.Ran());
        QCOMPARE(FStarter->Config.GroupCount(), 2);
        QCOMPARE(FStarter->Config.TaskIndex, 0);
        QCOMPARE(Find<QComboBox>("cbTasks")->currentText(), QStringLiteral("Daily"));
    }

    void delayBetweenTasksNeedsParallelProcessing()
    {
        AddGroup(QStringLiteral("Daily"));
        Open();
        auto *delay = Find<QCheckBox>("cbDelay");
        auto *seconds = Find<TRangeEdit>("reDelay");
        // Both controls stay disabled until parallel processing is ticked.
        QVERIFY(!delay->isEnabled());
        QVERIFY(!seconds->isEnabled());
        Click("cbParallel");
        QVERIFY(delay->isEnabled());
        QVERIFY(seconds->isEnabled());
        QVERIFY(!delay->isChecked());
        delay->setFocus();
        // Ticking the box fills in 20 seconds, and unticking it sets 0.
        QTest::keyClick(delay, Qt::Key_Space);
        QCOMPARE(seconds->Value(), 20);
        QTest::keyClick(delay, Qt::Key_Space);
        QCOMPARE(seconds->Value(), 0);
        // A typed number ticks the box by itself.
        seconds->setFocus();
        seconds->selectAll();
        // After selectAll, typing "35" replaces the 0.
        QTest::keyClicks(seconds, QStringLiteral("35"));
        QVERIFY(delay->isChecked());
        // StoreGroup copies the controls into the group, which is then read back.
        FForm->StoreGroup();
        QCOMPARE(FStarter->Config.Groups[0]->StartDelay, 35);
        Click("cbParallel");
        QVERIFY(!delay->isEnabled());
    }

    void statusItemsShowTheDisplayTime_data()
    {
        QTest::addColumn<int>("item");
        QTest::addColumn<bool>("shown");
        // The display-time panel paStat is shown only for items 1 and 3; the stored Status is the
        // item's index.
        QTest::newRow("none") << 0 << false;
        QTest::newRow("close automatically") << 1 << true;
        QTest::newRow("always wait") << 2 << false;
        QTest::newRow("wait on errors") << 3 << true;
        QTest::newRow("only on errors") << 4 << false;
    }
    void statusItemsShowTheDisplayTime()
    {
        QFETCH(int, item);
        QFETCH(bool, shown);
        AddGroup(QStringLiteral("Daily"));
        Open();
        // The radio buttons are named rgStatus0 to rgStatus4.
        Click(qPrintable(QStringLiteral("rgStatus%1").arg(item)));
        QCOMPARE(Find<QWidget>("paStat")->isVisible(), shown);
        FForm->StoreGroup();
        QCOMPARE(FStarter->Config.Groups[0]->Status, item);
    }

    void promptForPasswordDropsTheStoredPassword()
    {
        TTaskProperties &group = AddGroup(QStringLiteral("Daily"));
        group.User = QStringLiteral("alice");
        group.Pwd = QStringLiteral("Secret 12");
        group.PwdPrompt = false;
        // The group is saved with a fixed password, so the reread shows what closing the window
        // wrote over it.
        QVERIFY(FStarter->Config.Save(ProgramEnv().IniName, QStringLiteral("t"), QStringLiteral("1")).Ok);
        Open();
        QVERIFY(Find<QRadioButton>("rbPwdFixed")->isChecked());
        Click("rbPwdPrompt");
        // Closing the window saves the settings that reread loads below.
        FForm->close();

        TStarterConfig reread;
        QVERIFY(reread.Load(ProgramEnv().IniName, QString()).Ok);
        QCOMPARE(reread.GroupCount(), 1);
        // Choosing the prompt removed the stored password from the saved file, while the account
        // stayed.
        QVERIFY(reread.Groups[0]->Pwd.isEmpty());
        QVERIFY(reread.Groups[0]->PwdPrompt);
        QCOMPARE(reread.Groups[0]->User, QStringLiteral("alice"));
    }

    // "No password" keeps no password, comes back with the group, and a password entered
    // later switches to the fixed one.
    void noPasswordChoiceIsStored()
    {
        // Its own account: no password of another account is checked here.
        TTaskProperties &group = AddGroup(QStringLiteral("Service"));
        // The group has no User, so the starter's own account is meant and no password check
        // applies.
        group.Pwd = QStringLiteral("Secret 12");
        group.PwdPrompt = false;
        Open();
        Click("rbPwdNone");
        FForm->StoreGroup();
        QVERIFY(group.NoPassword);
        QVERIFY(group.Pwd.isEmpty());
        // ShowGroup reloads the controls from the group, so the check below sees the stored
        // choice.
        FForm->ShowGroup(0);
        QVERIFY(Find<QRadioButton>("rbPwdNone")->isChecked());

        TModalDriver enter(QStringLiteral("NewPwdDialog"), EnterNewPassword());
        // Entering a password through btnUserPwd switches the choice to a fixed password and
        // clears NoPassword.
        Click("btnUserPwd");
        QVERIFY(enter.Ran());
        QVERIFY(Find<QRadioButton>("rbPwdFixed")->isChecked());
        FForm->StoreGroup();
        QVERIFY(!group.NoPassword);
        QCOMPARE(group.Pwd.Plain(), QStringLiteral("Pass word 9"));
    }

    // As root a fixed password is checked with PAM, account check included, when it is
    // entered: a right one is taken without a word; a refused one is named and kept only
    // when the user says so, else the password is asked for again. A normal account
    // cannot check another's password and says nothing.
    void checksTheFixedPasswordWhenEntered_data()
    {
        QTest::addColumn<QString>("typed"); // the first password typed: "right" or "wrong"
        QTest::addColumn<bool>("expired");
        QTest::addColumn<bool>("asRoot");
        QTest::addColumn<QString>("answer"); // to the question: "keep", "again" or "" (none)
        QTest::addColumn<QString>("stored");
        // The question comes only as root and only when PAM refuses. "keep" stores the refused
        // password; "again" stores the second, right one.
        QTest::newRow("right") << "right" << false << true << ""
                               << "right";
        QTest::newRow("wrong, kept") << "wrong" << false << true << "keep"
                                     << "wrong";
        QTest::newRow("wrong, typed again") << "wrong" << false << true << "again"
                                            << "right";
        QTest::newRow("expired account, kept") << "right" << true << true << "keep"
                                               << "right";
        QTest::newRow("not root") << "wrong" << false << false << ""
                                  << "wrong";
    }
    void checksTheFixedPasswordWhenEntered()
    {
        QFETCH(QString, typed);
        QFETCH(bool, expired);
        QFETCH(bool, asRoot);
        QFETCH(QString, answer);
        QFETCH(QString, stored);
        if (!IsRoot())
            QSKIP("Test accounts need root");
        TTestUser user(QStringLiteral("Fixed-Pass 4"));
        TTestUser normal(QStringLiteral("Normal-Pass 5"));
        if (!user.Created() || !normal.Created())
            QSKIP(qPrintable(user.Error() + normal.Error()));
        // chage -E 1 sets the account's expiry to a day long past, so PAM's account check fails
        // even with the right password.
        if (expired)
            QCOMPARE(RunSystemTool(QStringLiteral("chage"),
                                   {QStringLiteral("-E"), QStringLiteral("1"), user.Name()}),
                     QString());
        const auto passwordOf = [&user](const QString &AKind) {
            return AKind == QLatin1String("right") ? user.Password() : QStringLiteral("Wrong-Pass 6");
        };
        TTaskProperties &group = AddGroup(QStringLiteral("Daily"));
        group.User = user.Name();
        Open();

        TModalDriver first(QStringLiteral("NewPwdDialog"), EnterNewPassword(passwordOf(typed)));
        std::unique_ptr<TModalDriver> second;
        QString question;
        // Records the question's text. For "again" it arms a second driver before answering, so
        // the next password dialog is caught. The button is found by its text without the '&'
        // mnemonic.
        TModalDriver answerIt(QStringLiteral("ShowMsgDialog"), [&](QWidget *ADialog) {
            question = Control<QLabel>(ADialog, "stInfo")->text();
            if (answer == QLatin1String("again"))
                second = std::make_unique<TModalDriver>(
                    QStringLiteral("NewPwdDialog"), EnterNewPassword(passwordOf(QStringLiteral("right"))));
            const QString choice =
                answer == QLatin1String("keep") ? QStringLiteral("Yes") : QStringLiteral("No");
            for (auto *button : ADialog->findChildren<QPushButton *>())
                if (button->isVisible() && button->text().remove(u'&') == choice)
                    QTest::keyClick(button, Qt::Key_Space);
        });
        {
            // The click runs as root or as the normal account. The guard returns to root even when
            // a check inside the block fails.
            QCOMPARE(seteuid(asRoot ? 0 : normal.Uid()), 0);
            const auto back = qScopeGuard([] { QCOMPARE(seteuid(0), 0); });
            Click("btnUserPwd");
        }
        QVERIFY(first.Ran());
        if (answer.isEmpty()) {
            // When no answer is expected no question may appear; a question that did appear is
            // printed.
            QVERIFY2(!answerIt.Ran(), qPrintable(question));
        } else {
            QVERIFY(answerIt.Ran());
            QVERIFY2(question.startsWith(QStringLiteral("The password is not accepted for user account \"") +
                                         user.Name() + u'"'),
                     qPrintable(question));
        }
        if (second)
            QVERIFY(second->Ran());
        QVERIFY(Find<QRadioButton>("rbPwdFixed")->isChecked());
        FForm->StoreGroup();
        // The stored password is the right one or the wrong one, as the row says.
        QCOMPARE(group.Pwd.Plain(), passwordOf(stored));
    }

    void fixedPasswordAsksForOne()
    {
        AddGroup(QStringLiteral("Daily"));
        Open();
        // Cancelled: back to the prompt.
        TModalDriver cancel(QStringLiteral("NewPwdDialog"),
                            [](QWidget *ADialog) { QTest::keyClick(ADialog, Qt::Key_Escape); });
        // Choosing a fixed password opens the dialog at once; cancelling it falls back to the
        // prompt.
        Click("rbPwdFixed");
        QVERIFY(cancel.Ran());
        QVERIFY(Find<QRadioButton>("rbPwdPrompt")->isChecked());

        TModalDriver enter(QStringLiteral("NewPwdDialog"), EnterNewPassword());
        Click("rbPwdFixed");
        QVERIFY(enter.Ran());
        QVERIFY(Find<QRadioButton>("rbPwdFixed")->isChecked());
        FForm->StoreGroup();
        QCOMPARE(FStarter->Config.Groups[0]->Pwd.Plain(), QStringLiteral("Pass word 9"));
        QVERIFY(!FStarter->Config.Groups[0]->PwdPrompt);
    }

    void backupLogButtonFollowsTheLogFolder_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("enabled");
        // The button is enabled when AltLogDir is an existing folder, or is empty, which means the
        // settings folder.
        QTest::newRow("existing folder") << QStringLiteral("logs") << true;
        QTest::newRow("missing folder") << QStringLiteral("nowhere") << false;
        QTest::newRow("a file") << QStringLiteral("afile") << false;
        QTest::newRow("settings folder") << QString() << true;
    }
    void backupLogButtonFollowsTheLogFolder()
    {
        QFETCH(QString, folder);
        QFETCH(bool, enabled);
        QDir().mkpath(Path(QStringLiteral("logs")));
        WriteAll(Path(QStringLiteral("afile")), "x");
        AddGroup(QStringLiteral("Daily")).AltLogDir = folder.isEmpty() ? QString() : Path(folder);
        Open();
        QCOMPARE(Find<QToolButton>("bbShowAkLog")->isEnabled(), enabled);
    }

    void taskListCommands()
    {
        const QStringList tasks{Path(QStringLiteral("a.buj")), Path(QStringLiteral("b.buj")),
                                Path(QStringLiteral("c.buj"))};
        // A "[Global]" section alone is enough for a task file to be listed.
        for (const QString &task : tasks)
            WriteAll(task, "[Global]\n");
        AddGroup(QStringLiteral("Daily"), tasks);
        Open();
        auto *list = Find<QListWidget>("lbTasks");
        QCOMPARE(list->count(), 3);
        QCOMPARE(list->currentRow(), 0);
        // Up on the first row changes nothing.
        Click("UpBtn");
        QCOMPARE(list->item(0)->text(), tasks[0]);
        // Down moves a from row 0 to row 1, and the selection follows it.
        Click("DownBtn");
        QCOMPARE(list->item(1)->text(), tasks[0]);
        QCOMPARE(list->currentRow(), 1);
        list->setCurrentRow(2);
        // Down on the last row stays there.
        Click("DownBtn");
        QCOMPARE(list->currentRow(), 2);
        // Removing the last line selects the new last line.
        Click("bbRemTask");
        QCOMPARE(list->count(), 2);
        QCOMPARE(list->currentRow(), 1);
        // Space unticks the selected entry; the group keeps it unticked.
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Space);
        FForm->StoreGroup();
        const TTaskProperties &group = *FStarter->Config.Groups[0];
        QCOMPARE(group.TaskCount(), 2);
        // Order traced: a,b,c, then b,a,c after Down; removing c leaves b,a with a selected, and
        // Space unticks a at index 1.
        QCOMPARE(group.Tasks[0].FileName, tasks[1]);
        QVERIFY(!group.Tasks[1].Enabled);
    }

    void addsTaskFilesFromTheOpenDialog()
    {
        const QString task = Path(QStringLiteral("jobs/new task.buj"));
        QDir().mkpath(Path(QStringLiteral("jobs")));
        WriteAll(task, "[Global]\n");
        AddGroup(QStringLiteral("Daily"));
        Open();
        // Types the quoted file name into the dialog's name field and presses Return, as a user
        // picks one file.
        TModalDriver driver(QStringLiteral("OpenDialog"), [task](QWidget *ADialog) {
            auto *dialog = qobject_cast<QFileDialog *>(ADialog);
            dialog->setDirectory(QFileInfo(task).absolutePath());
            auto *name = Control<QLineEdit>(dialog, "fileNameEdit");
            name->setFocus();
            QTest::keyClicks(name, QStringLiteral("\"") + QFileInfo(task).fileName() + u'"');
            QTest::keyClick(name, Qt::Key_Return);
        });
        Click("bbAddTask");
        QVERIFY(driver.Ran());
        auto *list = Find<QListWidget>("lbTasks");
        QCOMPARE(list->count(), 1);
        QCOMPARE(list->item(0)->text(), task);
        QCOMPARE(list->item(0)->checkState(), Qt::Checked);
        // The folder of the added file is remembered, with a trailing slash.
        QCOMPARE(FStarter->Config.LastDir, Path(QStringLiteral("jobs/")));
    }

    void editWithoutTasksSaysSo()
    {
        AddGroup(QStringLiteral("Daily"));
        Open();
        TMessageCatcher message;
        Click("bbEdit");
        QVERIFY(message.Wait());
        QCOMPARE(message.Text(), QStringLiteral("No backup tasks specified!"));
    }

    void showBackupLogFile_data()
    {
        QTest::addColumn<bool>("taskExists");
        QTest::addColumn<QString>("expected");
        // Without the task file the log cannot be located. An existing task whose log is absent
        // opens a file dialog; a written log is shown at once.
        QTest::newRow("task file gone") << false << QStringLiteral("Log not available");
        QTest::newRow("log not written yet") << true << QStringLiteral("LogOpenDialog");
        QTest::newRow("log written") << true << QStringLiteral("ShowTextDialog");
    }
    void showBackupLogFile()
    {
        QFETCH(bool, taskExists);
        QFETCH(QString, expected);
        const QString task = CopyTask(QStringLiteral("daily"), Path(QStringLiteral("dest")));
        // The task file is removed so that its log folder cannot be found.
        if (!taskExists)
            QFile::remove(task);
        QDir().mkpath(Path(QStringLiteral("logs")));
        AddGroup(QStringLiteral("Daily"), {task}).AltLogDir = Path(QStringLiteral("logs"));
        // Only the "log written" row creates daily.log in the log folder.
        if (expected == QStringLiteral("ShowTextDialog"))
            WriteAll(Path(QStringLiteral("logs/daily.log")), "Arkivo - first run\n  *** an error\n");
        Open();
        QString seen;
        QString startDir;
        // An empty name catches whatever dialog opens. seen becomes its object name, or the text
        // of its message label when it has one.
        TModalDriver driver(QString(), [&seen, &startDir](QWidget *ADialog) {
            seen = ADialog->objectName();
            if (auto *files = qobject_cast<QFileDialog *>(ADialog))
                startDir = files->directory().absolutePath();
            if (auto *info = ADialog->findChild<QLabel *>(QStringLiteral("stInfo")))
                seen = info->text();
            ADialog->close();
        });
        Click("bbShowAkLog");
        QVERIFY(driver.Ran());
        QCOMPARE(seen, expected);
        if (expected == QStringLiteral("LogOpenDialog"))
            QCOMPARE(startDir, Path(QStringLiteral("logs")));
        // A modal viewer is gone once it was closed.
        QVERIFY(!ShowTextDialog());
    }

    void showsTheStarterLogBesideTheWindow()
    {
        WriteAll(FStarter->LogName, "  ==> AkStarter run\n");
        AddGroup(QStringLiteral("Daily"));
        Open();
        Click("bbShowLog");
        // The viewer is not modal, so its appearance is polled for after the click.
        QTRY_VERIFY(ShowTextDialog() && ShowTextDialog()->isVisible());
        QVERIFY(!ShowTextDialog()->isModal());
        QVERIFY(ShowTextDialog()->windowTitle().contains(FStarter->LogName));
        // A non-modal viewer stays open after the test, so it is deleted here.
        delete ShowTextDialog();
    }

    void writesADesktopShortcut()
    {
        // The guard restores HOME and XDG_CONFIG_HOME when the test ends.
        const TEnvironmentGuard guard({"HOME", "XDG_CONFIG_HOME"});
        const QString home = Path(QStringLiteral("home"));
        QVERIFY(QDir().mkpath(home + QStringLiteral("/Desktop")));
        qputenv("HOME", QFile::encodeName(home));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + QStringLiteral("/.config")));
        AddGroup(QStringLiteral("Daily run"));
        AddGroup(QStringLiteral("Weekly run"));
        Open();
        // Showing group 1 makes the dialog preselect it.
        FForm->ShowGroup(1);
        QStringList offered;
        QStringList chosen;
        TModalDriver driver(QStringLiteral("ShortcutDialog"), [&](QWidget *ADialog) {
            auto *groups = Control<QListWidget>(ADialog, "lbConfigs");
            for (int i = 0; i < groups->count(); ++i)
                offered << groups->item(i)->text();
            for (const QListWidgetItem *item : groups->selectedItems())
                chosen << item->text();
            QTest::keyClicks(Control<QLineEdit>(ADialog, "edName"), QStringLiteral("Nightly"));
            QTest::mouseClick(Control<QPushButton>(ADialog, "OKBtn"), Qt::LeftButton);
        });
        Click("bbDesktop");
        QVERIFY(driver.Ran());
        QCOMPARE(offered, QStringList({QStringLiteral("Daily run"), QStringLiteral("Weekly run")}));
        // The group shown is the one chosen at first.
        QCOMPARE(chosen, QStringList(QStringLiteral("Weekly run")));
        const QByteArray launcher = ReadAll(home + QStringLiteral("/Desktop/Nightly.desktop"));
        // The launcher runs only the chosen group, unattended (/logmode:1).
        QVERIFY2(launcher.contains("Weekly run") && !launcher.contains("Daily run"), launcher.constData());
        QVERIFY(launcher.contains("/logmode:1"));
        // The launcher works at once: its groups are in the saved settings.
        TStarterConfig saved;
        QVERIFY(saved.Load(ProgramEnv().IniName, QString()).Ok);
        // The group that was not chosen is in the saved settings too: writing the shortcut saved
        // all settings.
        QVERIFY(saved.FindGroup(QStringLiteral("Daily run")) >= 0);
    }

    void starterLogMissingSaysSo()
    {
        AddGroup(QStringLiteral("Daily"));
        Open();
        TMessageCatcher message;
        Click("bbShowLog");
        QVERIFY(message.Wait());
        QCOMPARE(message.Text(), QStringLiteral("Log file not found: ") + FStarter->LogName);
    }

    void schedulerButtonsReportTheConnection_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("create") << QStringLiteral("bbNewWinTask");
        QTest::newRow("edit") << QStringLiteral("bbEditWinTask");
    }
    void schedulerButtonsReportTheConnection()
    {
        QFETCH(QString, button);
        AddGroup(QStringLiteral("Daily"));
        Open();
        TMessageCatcher message;
        // Both D-Bus addresses point at a missing socket, so connecting to the service manager
        // fails.
        QTest::mouseClick(Find<QToolButton>(qPrintable(button)), Qt::LeftButton);
        QVERIFY(message.Wait());
        // The heading, then the reason on a line of its own.
        const QStringList lines = message.Text().split(u'\n');
        QCOMPARE(lines.value(0).trimmed(),
                 QStringLiteral("Error on connecting to the systemd service manager:"));
        // The second line carries the reason for the failure, which must not be empty.
        QVERIFY2(!lines.value(1).trimmed().isEmpty(), qPrintable(message.Text()));
    }

    void f11ShowsTheHints_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("hint");
        QTest::newRow("labelled edit") << QStringLiteral("edAccount") << QStringLiteral("User account");
        QTest::newRow("radio group item") << QStringLiteral("rgStatus2") << QStringLiteral("Status window");
        QTest::newRow("glyph button")
            << QStringLiteral("bbAddTask") << QStringLiteral("Add backup task to list");
        QTest::newRow("number field") << QStringLiteral("reWait") << QStringLiteral("Number of seconds");
        QTest::newRow("field with only a label")
            << QStringLiteral("edLogDir") << QStringLiteral("Directory for log files");
    }
    void f11ShowsTheHints()
    {
        QFETCH(QString, control);
        QFETCH(QString, hint);
        // Status 1 is one of the choices that shows paStat.
        AddGroup(QStringLiteral("Daily")).Status = 1;
        Open();
        QCOMPARE(PressF11(Find<QWidget>(qPrintable(control))), hint);
    }

    // A button that shows only an icon says with a tool tip what it does, and no two
    // such buttons look alike.
    void iconButtonsAreDistinctAndExplained()
    {
        Open();
        QHash<QByteArray, QString> seen;
        for (const QToolButton *button : FForm->findChildren<QToolButton *>()) {
            // Hidden buttons and buttons that show text are skipped.
            if (!button->isVisibleTo(FForm.get()) || button->toolButtonStyle() != Qt::ToolButtonIconOnly)
                continue;
            QVERIFY2(!button->toolTip().isEmpty(), qPrintable(button->objectName()));
            const QImage image =
                button->icon().pixmap(QSize(20, 20)).toImage().convertToFormat(QImage::Format_ARGB32);
            // The raw pixels of a 20x20 ARGB rendering serve as the key, so equal keys mean
            // identical pictures.
            const QByteArray key(reinterpret_cast<const char *>(image.constBits()), image.sizeInBytes());
            QVERIFY2(!seen.contains(key),
                     qPrintable(button->objectName() + QStringLiteral(" looks like ") + seen.value(key)));
            seen.insert(key, button->objectName());
        }
        // More than ten distinct icon buttons must be found, so an empty search cannot pass.
        QVERIFY(seen.size() > 10);
    }

    void everyControlHasASpokenName()
    {
        Open();
        const QStringList unspoken = UnspokenControls(FForm.get());
        QVERIFY2(unspoken.isEmpty(), qPrintable(unspoken.join(u", ")));
        // Glyph-only buttons are reached with Tab like every other control.
        for (QToolButton *button : FForm->centralWidget()->findChildren<QToolButton *>())
            if (button->isVisible())
                QVERIFY2(button->focusPolicy() & Qt::TabFocus, qPrintable(button->objectName()));
    }

    void ticksMailOnlyWhenSetUp()
    {
        AddGroup(QStringLiteral("Daily"));
        Open();
        TModalDriver cancel(QStringLiteral("MailDialog"),
                            [](QWidget *ADialog) { QTest::keyClick(ADialog, Qt::Key_Escape); });
        // Ticking Mail opens its setup dialog. Cancelling leaves the box unticked and mail
        // disabled.
        Click("cbMail");
        QVERIFY(cancel.Ran());
        QVERIFY(!Find<QCheckBox>("cbMail")->isChecked());
        QVERIFY(!FStarter->Config.MailData.Enabled);
    }

    void runsAGroupOfTwoTasks_data()
    {
        QTest::addColumn<bool>("parallel");
        QTest::addColumn<bool>("testUser");
        QTest::newRow("one after the other") << false << false;
        QTest::newRow("in parallel") << true << false;
        QTest::newRow("under a test account") << false << true;
    }
    void runsAGroupOfTwoTasks()
    {
        QFETCH(bool, parallel);
        QFETCH(bool, testUser);
        std::unique_ptr<TTestUser> user;
        if (testUser) {
            if (!IsRoot())
                QSKIP("needs root to start programs for another account");
            user = std::make_unique<TTestUser>(QStringLiteral("Run-Pass 7"));
            if (!user->Created())
                QSKIP(qPrintable(user->Error()));
            // Readable for the account, but root refuses settings in a folder others may write.
            QVERIFY(chmod(QFile::encodeName(FDir->path()).constData(), 0755) == 0);
        }
        const QString dest = Path(QStringLiteral("dest"));
        QDir().mkpath(dest);
        if (user)
            QVERIFY(chown(QFile::encodeName(dest).constData(), user->Uid(), user->Gid()) == 0);
        TTaskProperties &group =
            AddGroup(QStringLiteral("Daily"), {CopyTask(QStringLiteral("first"), dest),
                                               CopyTask(QStringLiteral("second"), dest, true)});
        // The second task's source is missing, so every row ends with exactly one error.
        group.ParProc = parallel;
        group.Status = 0;
        group.User = user ? user->Name() : QString();
        Open();
        // As a window's run, not a service's.
        const TEnvironmentGuard invocation({"INVOCATION_ID"});
        qunsetenv("INVOCATION_ID");
        // A private session bus with a notification service records the desktop notification.
        TPrivateSessionBus session;
        QVERIFY2(session.Start(), qPrintable(session.Error()));
        QVERIFY2(session.StartNotifications(), qPrintable(session.Error()));

        auto *start = Find<QPushButton>("bbStart");
        QStringList busyStates;
        QTimer watch;
        // Every 5 ms during the run this records the state text, plus "+" or "-" for whether Start
        // is enabled.
        connect(&watch, &QTimer::timeout, this, [&] {
            if (FForm->IsRunning())
                busyStates << Find<QLabel>("laRunState")->text() + (start->isEnabled() ? "+" : "-");
        });
        watch.start(5);
        // For the starter's own account no password is asked, so "anything" is never typed.
        const QString password = user ? user->Password() : QStringLiteral("anything");
        TModalDriver ask(QStringLiteral("PasswordDialog"),
                         [password](QWidget *ADialog) { TypeAndEnter(ADialog, password); });
        TMessageCatcher error;
        start->setFocus();
        QTest::keyClick(start, Qt::Key_Space);
        // The error from the second task ends the wait.
        QVERIFY(error.Wait());
        // The starter's own account is never asked for a password.
        QCOMPARE(ask.Ran(), bool(user));
        watch.stop();
        QVERIFY2(error.Text().startsWith(QStringLiteral("Error reported by Arkivo: ")),
                 qPrintable(error.Text()));
        // Either copy layout counts, so the check does not depend on how the backup program places
        // sources.
        QVERIFY(QFileInfo::exists(dest + QStringLiteral("/first-src/data.txt")) ||
                QFileInfo::exists(dest + QStringLiteral("/data.txt")));
        QVERIFY(!busyStates.isEmpty());
        QVERIFY2(busyStates.constFirst().startsWith(QStringLiteral("Backups of group \"Daily\" running: ")),
                 qPrintable(busyStates.constFirst()));
        // Start was disabled at the first state recorded while the group was running.
        QVERIFY(busyStates.constFirst().endsWith(u'-'));
        QVERIFY(start->isEnabled());
        QCOMPARE(Find<QLabel>("laRunState")->text(),
                 QStringLiteral("Backups of group \"Daily\" finished with 1 error"));
        // The run saved the configuration first.
        QVERIFY(QFileInfo::exists(ProgramEnv().IniName));
        // It ended with one notification on the desktop; the answer was awaited.
        QCOMPARE(session.Notifications(),
                 QStringList(QStringLiteral("AkStarter|Daily|finished with 1 error")));
    }

    // Stop ends the running backup programs; the run says so once, with no error box for
    // the programs it ended. The second task would wait an hour before it starts.
    void stopEndsTheRunningGroup()
    {
        const QString dest = Path(QStringLiteral("dest"));
        QDir().mkpath(dest);
        TTaskProperties &group =
            AddGroup(QStringLiteral("Daily"),
                     {CopyTask(QStringLiteral("first"), dest), CopyTask(QStringLiteral("second"), dest)});
        // In parallel mode with a one-hour delay, the second task is still waiting when Stop is
        // clicked.
        group.ParProc = true;
        group.StartDelay = 3600;
        group.Status = 0;
        Open();
        auto *stop = Find<QPushButton>("bbStop");
        QVERIFY(!stop->isVisible());
        bool stopShown = false;
        QTimer watch;
        // As soon as Stop is visible and enabled during the run, the timer stops itself and clicks
        // it.
        connect(&watch, &QTimer::timeout, this, [&] {
            if (FForm->IsRunning() && stop->isVisible() && stop->isEnabled()) {
                watch.stop();
                stopShown = true;
                QTest::mouseClick(stop, Qt::LeftButton);
            }
        });
        watch.start(5);
        TMessageCatcher error;
        auto *start = Find<QPushButton>("bbStart");
        start->setFocus();
        QTest::keyClick(start, Qt::Key_Space);
        // stopShown is checked right after the key click, so the run and the timer's click on Stop
        // happened within it.
        QVERIFY(stopShown);
        QVERIFY2(!error.Ran(), qPrintable(error.Text()));
        QVERIFY(!stop->isVisible());
        QCOMPARE(Find<QLabel>("laRunState")->text(), QStringLiteral("Backups of group \"Daily\" stopped"));
        // The starter's log ends with one stop line.
        QCOMPARE(FStarter->Log.LogList.constLast(), QStringLiteral("  ==> Stopped by user"));
    }

    // A run that asked for a password and got none did not finish.
    void statusSaysWhenTheRunWasCancelled()
    {
        TTaskProperties &group =
            AddGroup(QStringLiteral("Other"), {CopyTask(QStringLiteral("t"), Path("d"))});
        // An account other than the starter's own makes the run ask for a password, which Escape
        // refuses.
        group.User = QStringLiteral("ak-nobody-here");
        group.Status = 0;
        Open();
        TModalDriver ask(QStringLiteral("PasswordDialog"),
                         [](QWidget *ADialog) { PressKey(ADialog, Qt::Key_Escape); });
        auto *start = Find<QPushButton>("bbStart");
        start->setFocus();
        QTest::keyClick(start, Qt::Key_Space);
        QVERIFY(ask.Ran());
        QCOMPARE(Find<QLabel>("laRunState")->text(), QStringLiteral("Backups of group \"Other\" cancelled"));
    }

    void handlesBadInput()
    {
        // A huge name, many groups, tasks that are gone and a log folder that is a file.
        WriteAll(Path(QStringLiteral("afile")), "x");
        // A 10000-letter name, 5000 missing task files, 1000 more groups, a log folder that is a
        // file, and backslashes in the account name.
        TTaskProperties &huge = AddGroup(QString(10000, u'g'));
        huge.AltLogDir = Path(QStringLiteral("afile"));
        huge.User = QStringLiteral("a\\b\\c");
        for (int i = 0; i < 5000; ++i)
            huge.AddTask(Path(QStringLiteral("gone%1.buj").arg(i)), true);
        for (int i = 0; i < 1000; ++i)
            AddGroup(QStringLiteral("Group %1").arg(i));
        Open();
        QCOMPARE(Find<QListWidget>("lbTasks")->count(), 5000);
        // The window stays narrower than 2000 pixels despite the long name.
        QVERIFY(FForm->width() < 2000);
        FForm->close();
        TStarterConfig reread;
        QVERIFY(reread.Load(ProgramEnv().IniName, QString()).Ok);
        // 1001 groups: the huge one plus Group 0 to Group 999, with the name and the backslashes
        // kept.
        QCOMPARE(reread.GroupCount(), 1001);
        QCOMPARE(reread.Groups[0]->Desc.size(), 10000);
        QCOMPARE(reread.Groups[0]->User, QStringLiteral("a\\b\\c"));
    }
};

QTEST_MAIN(TestMainForm)
#include "tst_mainform.moc"
