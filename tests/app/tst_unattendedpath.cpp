// The whole unattended path as a user goes it, as root and with real parts only: a group
// made in the main window, a scheduled task made with the wizard, the timer fired by a
// service manager, the backups run through PAM as a test account, the run log, the mail
// about its errors and the power-off call, then the task browser's last result.

#include "app/GuiQuestions.h"
#include "app/MainForm.h"
#include "config/ProgramEnv.h"
#include "config/StarterConfig.h"
#include "run/Starter.h"
#include "schedule/TaskSchedApi.h"
#include "schedule/WinTask.h"
#include "util/FileUtils.h"
#include "util/SystemInfo.h"

#include "support/EnvironmentGuard.h"
#include "support/PrivateSystemBus.h"
#include "support/SmtpServer.h"
#include "support/SystemdManager.h"
#include "support/TaskFiles.h"
#include "support/TestSupport.h"
#include "support/TestUsers.h"
#include "ui/ModalHelper.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <QToolButton>
#include <QToolTip>
#include <QTreeWidget>
#include <QtTest>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace ModalHelper;
using namespace TestSupport;

namespace {

// Given to TTestUser when the backup account is made, and typed twice into the group's password
// dialog, so both sides match.
const QString BackupPassword = QStringLiteral("Night-Pass 3");
// Typed into the wizard for the task account; the task's definition file is later checked not to
// contain it.
const QString TaskPassword = QStringLiteral("Task-Pass 8");
const QString Group = QStringLiteral("Nightly");
// "Starter-" followed by the group name that ScheduleGroup types into edName.
const QString TaskName = QStringLiteral("Starter-Nightly");
// Added in the mail dialog; the received mail must list it as its only recipient.
const QString Recipient = QStringLiteral("ops@example.org");

// Focus, then select all, so the typed text replaces what the field held.
void TypeInto(QWidget *ADialog, const char *AName, const QString &AText)
{
    auto *edit = Control<QLineEdit>(ADialog, AName);
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, AText);
}

// Space toggles a check box or radio button, so it is pressed only when the button is unchecked;
// calling Choose twice still leaves it checked.
void Choose(QWidget *ADialog, const char *AName)
{
    auto *button = Control<QAbstractButton>(ADialog, AName);
    button->setFocus();
    if (!button->isChecked())
        QTest::keyClick(button, Qt::Key_Space);
}

void Press(QWidget *ADialog, const char *AName)
{
    QTest::keyClick(Control<QPushButton>(ADialog, AName), Qt::Key_Space);
}

// The next whole minute that lies at least 20 s ahead: the wizard takes minutes only.
QDateTime NextDueMinute()
{
    const QDateTime now = QDateTime::currentDateTime();
    // Truncates the current time to its whole minute.
    QDateTime due(now.date(), QTime(now.time().hour(), now.time().minute()));
    due = due.addSecs(60);
    // At 10:15:45 the truncation gives 10:15:00. Adding 60 s gives 10:16:00, only 15 s away, so
    // 10:17:00 is used. At 10:15:30, 10:16:00 is 30 s away and stays.
    if (now.secsTo(due) < 20)
        due = due.addSecs(60);
    return due;
}

} // namespace

class TestUnattendedPath final : public QObject
{
    Q_OBJECT

    std::unique_ptr<TTestUser> FBackupUser;
    // The account the wizard's "any user" page registers the task under, made with TaskPassword.
    std::unique_ptr<TTestUser> FTaskUser;
    // A manager running as root, whose bus and unit folder the program is pointed at.
    std::unique_ptr<TSystemdManager> FManager;
    std::unique_ptr<TEnvironmentGuard> FEnv;
    // A logind object on the manager's bus; its recorded calls show whether power-off was
    // requested.
    TPrivateSystemBus FLogind;
    // A local mail server; its port goes into the mail dialog and the test checks the messages it
    // receives.
    TSmtpServer FSmtp;
    QTemporaryDir FPrograms; // the starter, its launch helper and the backup program
    QTemporaryDir FData;     // task files and what they copy, readable for the backup account
    QTemporaryDir FSettings; // root's settings folder
    QTemporaryDir FTasks;    // the definitions of root's scheduled tasks
    // Path of the starter's copy in FPrograms; the task's action must name this path.
    QString FStarterCopy;

    QString Data(const QString &AName) const { return FData.filePath(AName); }
    QString Settings(const QString &AName) const { return FSettings.filePath(AName); }

    // A task file that copies a folder of its own, or one that is gone and so fails.
    QString Task(const QString &AName, bool AMissingSource)
    {
        // Each task file gets its own source folder holding one file with the task's name; all
        // tasks share the destination "dest".
        const QString source = Data(AName + QStringLiteral("-src"));
        QDir().mkpath(source);
        WriteAll(source + QStringLiteral("/data.txt"), AName.toUtf8());
        TTaskFile task;
        task.Destination = Data(QStringLiteral("dest"));
        // With AMissingSource the source is "gone", a folder never made, so that task fails.
        task.Sources = {AMissingSource ? Data(QStringLiteral("gone")) : source};
        const QString file = Data(AName + QStringLiteral(".buj"));
        WriteTaskFile(file, task);
        return file;
    }

    // The group as a user makes it: name, account, stored password, two task files, mail.
    void MakeGroup(TMainForm &AForm, const QStringList &ATaskFiles)
    {
        QWidget *central = AForm.centralWidget();
        // Check boxes and radio buttons are clicked 8 pixels in from their left edge, where the
        // indicator sits; other buttons are clicked in their centre.
        const auto click = [central](const char *AName) {
            auto *button = Control<QAbstractButton>(central, AName);
            const bool boxed = qobject_cast<QCheckBox *>(button) || qobject_cast<QRadioButton *>(button);
            QTest::mouseClick(button, Qt::LeftButton, {}, boxed ? QPoint(8, button->height() / 2) : QPoint());
        };
        {
            // Each driver lives in its own block, so it is destroyed before the next dialog's
            // driver is made.
            TModalDriver name(QStringLiteral("InputTextDialog"),
                              [](QWidget *ADialog) { TypeAndEnter(ADialog, Group); });
            click("bbNewGroup");
            QVERIFY(name.Ran());
        }
        // The new group becomes the one shown in the window's combo box.
        QCOMPARE(Control<QComboBox>(central, "cbTasks")->currentText(), Group);
        auto *account = Control<QLineEdit>(central, "edAccount");
        account->setFocus();
        account->selectAll();
        QTest::keyClicks(account, FBackupUser->Name());
        {
            TModalDriver password(QStringLiteral("NewPwdDialog"), [](QWidget *ADialog) {
                TypeInto(ADialog, "edtPwd", BackupPassword);
                TypeInto(ADialog, "edtRepPwd", BackupPassword);
                Press(ADialog, "OKBtn");
            });
            // Choosing a fixed password opens the password dialog, whose driver is armed just
            // above.
            click("rbPwdFixed");
            QVERIFY(password.Ran());
        }
        {
            TModalDriver open(QStringLiteral("OpenDialog"), [&ATaskFiles](QWidget *ADialog) {
                auto *dialog = qobject_cast<QFileDialog *>(ADialog);
                // The dialog starts in the folder of the first task file. All task files lie in
                // that folder, so their bare names are enough.
                dialog->setDirectory(QFileInfo(ATaskFiles.constFirst()).absolutePath());
                auto *name = Control<QLineEdit>(dialog, "fileNameEdit");
                name->setFocus();
                QStringList quoted;
                for (const QString &file : ATaskFiles)
                    quoted << u'"' + QFileInfo(file).fileName() + u'"';
                QTest::keyClicks(name, quoted.join(u' '));
                QTest::keyClick(name, Qt::Key_Return);
            });
            click("bbAddTask");
            QVERIFY(open.Ran());
        }
        // Every chosen file was added to the group's list.
        QCOMPARE(Control<QListWidget>(central, "lbTasks")->count(), ATaskFiles.size());
        {
            // Mail on errors needs the mail settings first.
            const quint16 port = FSmtp.Port();
            TModalDriver mail(QStringLiteral("MailDialog"), [port](QWidget *ADialog) {
                auto *server = Control<QComboBox>(ADialog, "cbServer");
                server->setFocus();
                // The combo box is editable; selecting its line edit's text lets the typed value
                // replace it.
                server->lineEdit()->selectAll();
                QTest::keyClicks(server, QStringLiteral("127.0.0.1"));
                auto *portEdit = Control<QLineEdit>(ADialog, "edPort");
                portEdit->setFocus();
                portEdit->selectAll();
                QTest::keyClicks(portEdit, QString::number(port));
                auto *sender = Control<QComboBox>(ADialog, "cbSender");
                sender->setFocus();
                sender->lineEdit()->selectAll();
                QTest::keyClicks(sender, QStringLiteral("backup@example.org"));
                // The recipient prompt opens from within the mail dialog, so its driver is armed
                // inside this callback, before btnAdd is pressed.
                TModalDriver recipient(QStringLiteral("InputTextDialog"),
                                       [](QWidget *AInput) { TypeAndEnter(AInput, Recipient); });
                Press(ADialog, "btnAdd");
                QVERIFY(recipient.Ran());
                // The dialog asks once more whether mail is to be sent.
                Choose(ADialog, "cbMail");
                Press(ADialog, "OKBtn");
            });
            // Ticking mail in the window opens the mail dialog before the box stays ticked.
            click("cbMail");
            QVERIFY(mail.Ran());
        }
        QVERIFY(Control<QCheckBox>(central, "cbMail")->isChecked());
    }

    // The launcher dialog in its task role, then the wizard: one time at ADue, "As any user
    // with password", end action "Shutdown".
    void ScheduleGroup(TMainForm &AForm, const QDateTime &ADue)
    {
        TModalDriver shortcut(QStringLiteral("ShortcutDialog"), [](QWidget *ADialog) {
            auto *groups = Control<QListWidget>(ADialog, "lbConfigs");
            // Exactly one entry must match the group name, and it becomes the only selection.
            const QList<QListWidgetItem *> found = groups->findItems(Group, Qt::MatchExactly);
            QCOMPARE(found.size(), 1);
            groups->clearSelection();
            found.constFirst()->setSelected(true);
            // Typing the group name makes the task Starter-Nightly.
            TypeInto(ADialog, "edName", Group);
            // With Shutdown as the end action, the task's arguments carry /end:shutdown, which the
            // test checks later.
            Choose(ADialog, "rbShutdown");
            Press(ADialog, "OKBtn");
        });
        const QString user = FTaskUser->Name();
        TModalDriver wizard(
            QStringLiteral("TaskScheduleDialog"),
            [&ADue, user](QWidget *ADialog) {
                Choose(ADialog, "rgCycle3");
                // Date and time are set directly on the editors rather than typed.
                Control<QDateEdit>(ADialog, "dpOneTime")->setDate(ADue.date());
                Control<QTimeEdit>(ADialog, "tpOneTime")->setTime(ADue.time());
                Press(ADialog, "btnNext");
                Choose(ADialog, "rbAnyUser");
                TypeInto(ADialog, "edUser", user);
                TypeInto(ADialog, "edPwd", TaskPassword);
                Press(ADialog, "btnNext");
            },
            20000);
        // Catches any message dialog shown during the click. One appearing means something was
        // reported, and its text goes into the failure.
        TMessageCatcher unexpected;
        QTest::mouseClick(Control<QToolButton>(AForm.centralWidget(), "bbNewWinTask"), Qt::LeftButton);
        QVERIFY(shortcut.Ran());
        QVERIFY(wizard.Ran());
        QVERIFY2(!unexpected.Ran(), qPrintable(unexpected.Text()));
        QVERIFY(!wizard.ClosedByDriver());
    }

    // The task browser as the window's "Edit scheduled task" shows it: the task's status,
    // last run and the hint of its result image.
    QStringList BrowserRow(TMainForm &AForm)
    {
        QStringList row;
        TModalDriver browser(QStringLiteral("SelectSchedTaskDialog"), [&row](QWidget *ADialog) {
            auto *list = Control<QTreeWidget>(ADialog, "lvTasks");
            for (int i = 0; i < list->topLevelItemCount(); ++i) {
                QTreeWidgetItem *item = list->topLevelItem(i);
                // Only the row named TaskName is read: its status from column 1 and its last run
                // from column 2.
                if (item->text(0) != TaskName)
                    continue;
                row << item->text(1) << item->text(2);
                // The image at the right end of the name tells the result when hovered.
                const QRect cell = list->visualItemRect(item);
                // The hover point is 4 pixels inside the right edge of the name column, at the
                // row's vertical centre, where the result image sits.
                const int right = list->header()->sectionViewportPosition(0) + list->header()->sectionSize(0);
                const QPoint at(right - 4, cell.center().y());
                QHelpEvent hover(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
                // The tooltip help event makes the view show its tooltip, whose text is then read
                // from QToolTip.
                QApplication::sendEvent(list->viewport(), &hover);
                row << QToolTip::text();
            }
            // Escape closes the browser whether or not the row was found.
            QTest::keyClick(ADialog, Qt::Key_Escape);
        });
        QTest::mouseClick(Control<QToolButton>(AForm.centralWidget(), "bbEditWinTask"), Qt::LeftButton);
        if (!browser.Ran())
            return {QStringLiteral("the task browser did not open")};
        return row;
    }

private slots:
    void initTestCase()
    {
        // Creating accounts, running a manager as root and logging in through PAM all need root,
        // so the test is skipped without it.
        if (!IsRoot())
            QSKIP("the unattended path as root needs root");
        if (!QFile::exists(QStringLiteral("/etc/pam.d/akstarter")))
            QSKIP("the PAM service akstarter is not installed (scripts/install-deps.sh does it)");
        FBackupUser = std::make_unique<TTestUser>(BackupPassword);
        if (!FBackupUser->Created())
            QSKIP(qPrintable(FBackupUser->Error()));
        FTaskUser = TTestUser::RootAlias(TaskPassword);
        if (!FTaskUser->Created())
            QSKIP(qPrintable(FTaskUser->Error()));
        // A manager running as root stands in for the system manager; its bus carries the
        // stand-in logind too, as the system bus carries the real one.
        FManager = std::make_unique<TSystemdManager>();
        if (!FManager->Start())
            QSKIP(qPrintable(FManager->Error()));
        FEnv = std::make_unique<TEnvironmentGuard>(std::initializer_list<const char *>{
            "DBUS_SESSION_BUS_ADDRESS", "AKSTARTER_SYSTEM_TASK_DIR", "AKSTARTER_SYSTEM_UNIT_DIR"});
        // The session bus points at a path that does not exist; the program's system bus comes
        // from the manager's environment, set below.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/akstarter-test-bus");
        // The logind object joins the manager's bus before the run could ask it to power off.
        QVERIFY2(FLogind.StartOn(FManager->BusAddress()), qPrintable(FLogind.Error()));
        qputenv("AKSTARTER_SYSTEM_TASK_DIR", FTasks.path().toLocal8Bit());
        qputenv("AKSTARTER_SYSTEM_UNIT_DIR", FManager->UnitFolder().toLocal8Bit());
        // What the manager starts reaches the system bus there.
        QCOMPARE(FManager->RunAs(QStringLiteral("systemctl"),
                                 {QStringLiteral("--user"), QStringLiteral("set-environment"),
                                  QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS=") + FManager->BusAddress()}),
                 0);
        QVERIFY2(FSmtp.Start({}), qPrintable(FSmtp.Error()));

        // Root trusts programs only in folders that only root can change.
        for (QTemporaryDir *folder : {&FPrograms, &FData})
            QCOMPARE(::chmod(QFile::encodeName(folder->path()).constData(), 0755), 0);
        const QString bin = FPrograms.filePath(QStringLiteral("bin"));
        // The three programs are copied into the root-owned bin folder; the starter's copy is kept
        // for checking the task's action.
        FStarterCopy = CopyProgram(QStringLiteral(AK_STARTER_PATH), bin);
        QVERIFY(!FStarterCopy.isEmpty());
        QVERIFY(!CopyProgram(QStringLiteral(AK_LAUNCH_HELPER_PATH), bin).isEmpty());
        QVERIFY(!CopyProgram(QStringLiteral(AK_ARKIVO_PATH), bin).isEmpty());
    }

    void cleanupTestCase()
    {
        // Stops logind and the mail server, then the manager, then restores the environment.
        FLogind.Stop();
        FSmtp.Stop();
        if (FManager)
            FManager->Stop();
        FEnv.reset();
    }

    void timerRunsTheGroupMailsAndPowersOff()
    {
        const QString dest = Data(QStringLiteral("dest"));
        QVERIFY(QDir().mkpath(dest));
        // The destination belongs to the backup account, so copies made as that account can be
        // written there and are owned by it.
        QCOMPARE(::chown(QFile::encodeName(dest).constData(), FBackupUser->Uid(), FBackupUser->Gid()), 0);
        // "documents" copies a real folder, and "photos" names a missing source, so the run has
        // exactly one failing task.
        const QStringList taskFiles{Task(QStringLiteral("documents"), false),
                                    Task(QStringLiteral("photos"), true)};

        // The window works on root's settings folder and names the copied starter in tasks.
        TProgramEnv env = ProgramEnv();
        env.ProgramFile = FStarterCopy;
        // The settings, job and program folders all point at root's settings folder, and
        // ProgramFile at the copied starter.
        env.IniDir = env.JobDir = env.AppPath = SetDirName(FSettings.path());
        env.IniName = Settings(QStringLiteral("akstarter.ini"));
        env.BackupIniName = Settings(QStringLiteral("arkivo.ini"));
        SetProgramEnv(env);
        TGuiQuestions questions;
        TStarter starter(questions);
        TRunRequest request;
        // The request names the same settings folder for the starter.
        request.AIniPath = SetDirName(FSettings.path());
        starter.Setup(request);
        auto form = std::make_unique<TMainForm>(starter);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        form->activateWindow();

        MakeGroup(*form, taskFiles);
        const QDateTime due = NextDueMinute();
        ScheduleGroup(*form, due);

        // A separate scheduler over the same folders and bus reads the registered task
        // independently of the window.
        auto scheduler = std::make_unique<TWinTaskScheduler>(std::make_unique<TTaskService>(
            TTaskLocations{msSystem, FTasks.path(), FManager->UnitFolder(), FManager->BusAddress()}));
        QCOMPARE(scheduler->Init(), 0);
        TWinTaskFolder *folder = scheduler->TaskFolder();
        const int index = folder->IndexOfTask(TaskName);
        QVERIFY(index >= 0);
        const TWinTask &definition = folder->Tasks(index).Definition();
        // The action runs the copied starter, not the build's own program.
        QCOMPARE(definition.Actions(0).Path(), FStarterCopy);
        const QString arguments = definition.Actions(0).Arguments();
        QVERIFY2(arguments.contains(QStringLiteral("/end:shutdown")), qPrintable(arguments));
        // The next run must equal the due minute exactly; this holds because NextDueMinute drops
        // seconds, as the wizard does.
        QCOMPARE(folder->Tasks(index).NextRunTime(), due);
        // Nothing of the password is kept with the task.
        QVERIFY(!ReadAll(FTasks.path() + QStringLiteral("/") + TaskName + QStringLiteral(".xml"))
                     .contains(TaskPassword.toUtf8()));

        // The window saves the group when it closes; the timer's run reads it from there.
        form->close();
        form.reset();
        // The settings file exists only after the window has closed and saved the group.
        QVERIFY(QFileInfo::exists(env.IniName));

        const QString log = Settings(QStringLiteral("akstarter.log"));
        const qint64 dueMs = due.toMSecsSinceEpoch();
        qint64 mailAt = 0;
        qint64 powerOffAt = 0;
        // Polls until both the mail and the power-off call have arrived, recording when each was
        // first seen.
        const bool finished = QTest::qWaitFor(
            [&] {
                const qint64 now = QDateTime::currentMSecsSinceEpoch();
                if (mailAt == 0 && !FSmtp.Messages().isEmpty())
                    mailAt = now;
                if (powerOffAt == 0 && FLogind.Calls().contains(QStringLiteral("Manager.PowerOff(false)")))
                    powerOffAt = now;
                return mailAt != 0 && powerOffAt != 0;
            },
            int(QDateTime::currentDateTime().msecsTo(due)) + 120000);
        const QString logText = QString::fromUtf8(ReadAll(log));
        // On timeout, the failure shows the run log, logind's recorded calls and the mail server's
        // log.
        QVERIFY2(finished, qPrintable(QStringLiteral("log: ") + logText + QStringLiteral("\nlogind: ") +
                                      FLogind.Calls().join(u'|') + QStringLiteral("\nsmtp: ") + FSmtp.Log()));
        // Delays after the due time, in milliseconds; they are logged for information and not
        // checked.
        qInfo("timer due %s: mail arrived after %lld ms, power-off call after %lld ms",
              qPrintable(due.toString(Qt::ISODate)), mailAt - dueMs, powerOffAt - dueMs);

        // The good task copied its files as the backup account; the other one failed.
        QFileInfo copied(dest + QStringLiteral("/documents-src/data.txt"));
        // The copy may keep its source folder's name beneath dest or lie straight in dest; either
        // place is accepted.
        if (!copied.exists())
            copied.setFile(dest + QStringLiteral("/data.txt"));
        QVERIFY2(copied.exists(), qPrintable(logText));
        // The owner check shows the backup ran as the backup account and not as root.
        QCOMPARE(copied.ownerId(), FBackupUser->Uid());
        QVERIFY2(logText.contains(QStringLiteral("Error reported by Arkivo")), qPrintable(logText));
        // The failing task file is named in the log.
        QVERIFY2(logText.contains(taskFiles[1]), qPrintable(logText));
        QVERIFY2(logText.contains(QStringLiteral("  ==> End: ")), qPrintable(logText));

        // Only the first received message is checked.
        const TReceivedMail mail = FSmtp.Messages().constFirst();
        QCOMPARE(mail.RcptTos(), QStringList(Recipient));
        QByteArray body;
        // The payloads of all parts are joined, so the checks pass whichever part carries the
        // text.
        for (const QJsonObject &part : mail.Parts())
            body += TReceivedMail::Payload(part);
        QVERIFY2(body.contains("Error reported by Arkivo"), body.constData());
        QVERIFY2(body.contains(QFile::encodeName(taskFiles[1])), body.constData());

        // The run has ended; the browser shows its failed result.
        QVERIFY(QTest::qWaitFor(
            [&] {
                // Refresh before each check, since the folder was read only once, after Init.
                scheduler->Refresh();
                const TWinTaskFolder *now = scheduler->TaskFolder();
                const int at = now->IndexOfTask(TaskName);
                // Ready with a nonzero last result means the run has ended and reported a failure,
                // as the failing task leads to.
                return at >= 0 && now->Tasks(at).Status() == tsReady && now->Tasks(at).LastResult() != 0;
            },
            30000));
        // A fresh starter and window over the same settings, as a user would see them opening the
        // program after the run.
        TStarter again(questions);
        again.Setup(request);
        TMainForm window(again);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        const QStringList row = BrowserRow(window);
        // Three entries: the status, the last run and the result image's tooltip; fewer means the
        // row was not found.
        QCOMPARE(row.size(), 3);
        QCOMPARE(row[0], QStringLiteral("Ready"));
        QVERIFY2(row[1] != QStringLiteral("Not yet run") && !row[1].isEmpty(), qPrintable(row[1]));
        // The tooltip reports the run's exit status, which shows the failed result reached the
        // browser.
        QVERIFY2(row[2].startsWith(QStringLiteral("The task's program ended with exit status ")),
                 qPrintable(row[2]));
        window.close();
    }
};

QTEST_MAIN(TestUnattendedPath)
#include "tst_unattendedpath.moc"
