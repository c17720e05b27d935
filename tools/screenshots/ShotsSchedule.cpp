// The schedule wizard's pages, its advanced options and the task browser, on tasks of a
// systemd user manager of the tool's own (root only; without it the wizard still shows
// and the browser is left out).
#include "Screenshots.h"

#include "schedule/AdvSchedDlg.h"
#include "schedule/TestScheduler.h"
#include "schedule/SelSchedTaskDlg.h"
#include "schedule/TaskScheduleDlg.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

namespace {

// Runs AAction once on the modal dialog named AName as soon as it shows.
void OnDialog(const QString &AName, std::function<void(QWidget *)> AAction)
{
    // The timer has no parent, so it outlives this call and polls every 5 ms while the caller
    // opens the modal dialog; it deletes itself once it has run the action.
    auto *timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, timer, [timer, AName, AAction] {
        QWidget *modal = QApplication::activeModalWidget();
        // Matching on objectName skips any other modal window that happens to be active first.
        if (modal && modal->isVisible() && modal->objectName() == AName) {
            // The timer stops before AAction runs, so an event loop started inside AAction cannot
            // fire the action a second time.
            timer->stop();
            timer->deleteLater();
            AAction(modal);
        }
    });
    timer->start(5);
}

TTestScheduler &Fixture()
{
    // Function-local statics build the fixture once per process and keep its tasks for every shot
    // that asks for it.
    static TTestScheduler fixture;
    static bool filled = false;
    // The filled flag keeps later calls from adding the tasks again; if Up() is false nothing is
    // added and callers take their fallback paths.
    if (fixture.Up() && !filled) {
        filled = true;
        const QString program = QStringLiteral("/usr/local/bin/akstarter");
        fixture.AddTask(QStringLiteral("Starter-Daily"), program, ttDaily,
                        QDateTime::currentDateTime().addDays(1),
                        QStringLiteral("Daily /force /logmode:1 /end:shutdown"));
        fixture.AddTask(QStringLiteral("Starter-Weekly"), program, ttWeekly,
                        QDateTime::currentDateTime().addDays(3),
                        QStringLiteral("Weekly Archive /force /logmode:1"));
        fixture.AddTask(QStringLiteral("Starter-Logon"), program, ttLogon, {},
                        QStringLiteral("Daily /force"));
        fixture.AddTask(QStringLiteral("Starter-Holiday"), program, ttTime,
                        QDateTime::currentDateTime().addDays(9), QStringLiteral("Holiday /force"));
        // Disabling one task gives the browser a disabled entry to show.
        fixture.SetEnabled(QStringLiteral("Starter-Holiday"), false);
        // A run that failed: a program of this name that ends with status 1.
        static QTemporaryDir bin;
        // The link has the same file name as the real program, so the failing task looks like the
        // others but runs /bin/false.
        QFile::link(QStringLiteral("/bin/false"), bin.filePath(QStringLiteral("akstarter")));
        fixture.AddTask(QStringLiteral("Starter-Failing"), bin.filePath(QStringLiteral("akstarter")), ttDaily,
                        QDateTime::currentDateTime().addDays(1), QStringLiteral("Broken /force"));
        TWinTaskFolder *folder = fixture.Scheduler()->TaskFolder();
        const int failing = folder->IndexOfTask(QStringLiteral("Starter-Failing"));
        if (failing >= 0) {
            // The task is run once now, with a half-second wait, so the run has time to end with
            // status 1 before the browser reads it.
            folder->Tasks(failing).Run();
            QThread::msleep(500);
        }
    }
    return fixture;
}

// A scheduler for the wizard: the fixture's, else one on empty folders of its own.
TWinTaskScheduler *Scheduler()
{
    if (Fixture().Up())
        return Fixture().Scheduler();
    // Without the fixture the scheduler works on folders inside a new temporary directory, so it
    // starts with no task definitions or units; the manager address is a D-Bus unix socket path in
    // that same directory.
    static QTemporaryDir folders;
    // The lambda runs only on the first call; the scheduler it creates is never deleted and serves
    // every later call.
    static TWinTaskScheduler *offline = [] {
        TTaskLocations locations;
        locations.DefinitionFolder = folders.filePath(QStringLiteral("tasks"));
        locations.UnitFolder = folders.filePath(QStringLiteral("units"));
        locations.ManagerAddress = QStringLiteral("unix:path=") + folders.filePath(QStringLiteral("bus"));
        return new TWinTaskScheduler(std::make_unique<TTaskService>(locations));
    }();
    return offline;
}

// The wizard for a new task, showing kind AKind (and the account page with AUserPage).
void ShowWizard(int AKind, bool AUserPage, const std::function<void(QWidget *)> &ASetup = {})
{
    TTaskScheduleDialog wizard;
    wizard.InitTaskScheduler(Scheduler());
    wizard.SetProgramFile(QStringLiteral("/usr/local/bin/akstarter"));
    // The hook is registered before Execute because Execute blocks in the dialog's modal loop; the
    // timer acts once the dialog is visible.
    OnDialog(QStringLiteral("TaskScheduleDialog"), [AKind, AUserPage, ASetup](QWidget *dialog) {
        // Kind buttons are named rgCycle plus the index, so AKind 3 looks for rgCycle3; if no such
        // button exists the click is skipped.
        if (auto *kind = dialog->findChild<QAbstractButton *>(QStringLiteral("rgCycle%1").arg(AKind)))
            kind->click();
        // ASetup runs while the first page is still shown, before Next is clicked.
        if (ASetup)
            ASetup(dialog);
        if (AUserPage)
            dialog->findChild<QAbstractButton *>(QStringLiteral("btnNext"))->click();
    });
    wizard.Execute(-1, aaStarter, QStringLiteral("/srv/backup/jobs"), QStringLiteral("Nightly"),
                   QStringLiteral("Daily /force /logmode:1 /end:shutdown"));
}

const TScreenshotRegistrar daily("sched-wizard-daily", [] { ShowWizard(0, false); });
const TScreenshotRegistrar weekly("sched-wizard-weekly", [] { ShowWizard(1, false); });
const TScreenshotRegistrar monthly("sched-wizard-monthly", [] {
    ShowWizard(2, false, [](QWidget *dialog) {
        dialog->findChild<QAbstractButton *>(QStringLiteral("rbSpecialday"))->click();
    });
});
const TScreenshotRegistrar oneTime("sched-wizard-onetime", [] {
    ShowWizard(3, false, [](QWidget *dialog) {
        dialog->findChild<QAbstractButton *>(QStringLiteral("cbRandom"))->click();
    });
});
const TScreenshotRegistrar logon("sched-wizard-logon", [] { ShowWizard(4, false); });
const TScreenshotRegistrar wakeUp("sched-wizard-wakeup", [] { ShowWizard(5, false); });
const TScreenshotRegistrar account("sched-wizard-account", [] {
    ShowWizard(0, true, [](QWidget *dialog) {
        // The clicks are deferred by one event-loop pass so that they run after ShowWizard has
        // clicked btnNext and the account page is up.
        QTimer::singleShot(0, dialog, [dialog] {
            dialog->findChild<QAbstractButton *>(QStringLiteral("rbAnyUser"))->click();
            dialog->findChild<QLineEdit *>(QStringLiteral("edUser"))->setText(QStringLiteral("backup"));
        });
    });
});
const TScreenshotRegistrar advanced("sched-advanced", [] {
    // Repeating every 90 minutes with UseLimit set, so the dialog opens with its repeat and limit
    // options on.
    TAdvancedSettings settings;
    settings.RepeatTask = true;
    settings.MinutesInterval = 90;
    settings.UseLimit = true;
    ExecuteAdvancedSettings(settings);
});
const TScreenshotRegistrar browser("sched-browser", [] {
    // Without the fixture there are no tasks to browse, so this shot does nothing.
    if (!Fixture().Up())
        return;
    int task = -1, trigger = -1;
    SelectSchedTask(QStringLiteral("Start backups"), Fixture().Scheduler(), QStringLiteral("akstarter"), task,
                    trigger);
});

} // namespace
