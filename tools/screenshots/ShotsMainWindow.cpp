// The main window with sample groups and the dialogs it opens: mail settings, program
// and folder selection.
#include "Screenshots.h"

#include "app/GuiQuestions.h"
#include "app/MainForm.h"
#include "config/ProgramEnv.h"
#include "run/Starter.h"
#include "ui/AppDlg.h"
#include "ui/MailDlg.h"
#include "ui/ShellDirDlg.h"

#include <QDialog>
#include <QDir>
#include <QTemporaryDir>
#include <QVBoxLayout>

namespace {

// Points the program's files at a temporary folder, so that no shot reads or writes the
// user's own settings.
class TSampleEnv
{
public:
    // FDir is built before FSaved, so the temporary folder exists before the current environment
    // is copied.
    TSampleEnv() : FSaved(ProgramEnv())
    {
        // Only the settings, backup and job locations are changed; every other field keeps its
        // saved value.
        TProgramEnv env = FSaved;
        env.IniDir = FDir.path() + u'/';
        env.IniName = FDir.filePath(QStringLiteral("akstarter.ini"));
        env.BackupIniName.clear();
        env.JobDir = env.IniDir;
        SetProgramEnv(env);
        // Gives the main window's log folder and the folder dialog an existing folder to show.
        QDir(FDir.path()).mkpath(QStringLiteral("logs"));
    }
    // FDir is destroyed after this body runs, so the saved environment is back before the
    // temporary folder is removed.
    ~TSampleEnv() { SetProgramEnv(FSaved); }
    QString Path(const QString &AName) const { return FDir.filePath(AName); }

private:
    QTemporaryDir FDir;
    TProgramEnv FSaved;
};

const TScreenshotRegistrar mainWindow("main-window", [] {
    // Kept alive to the end of the lambda, so the whole exec below runs against the temporary
    // files.
    const TSampleEnv env;
    TGuiQuestions questions;
    TStarter starter(questions);
    TStarterConfig &config = starter.Config;
    for (const char *name : {"Daily documents", "Weekly system", "Photos to NAS"})
        config.AddGroup(QString::fromLatin1(name));
    config.TaskIndex = 0;
    // The group at index 0, which TaskIndex also selects.
    TTaskProperties &group = *config.Groups[0];
    group.User = QStringLiteral("backup");
    group.AltLogDir = env.Path(QStringLiteral("logs"));
    group.ParProc = true;
    group.StartDelay = 20;
    group.AddTask(QStringLiteral("/home/backup/Jobs/Documents.buj"), true);
    group.AddTask(QStringLiteral("/home/backup/Jobs/Mail archive.buj"), true);
    group.AddTask(QStringLiteral("/home/backup/Jobs/Old projects with a rather long name.buj"), false);
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Main window"));
    auto *layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *form = new TMainForm(starter, {}, &dialog);
    // Qt::Widget turns the form into a child widget, so it is drawn inside the dialog instead of
    // as its own window.
    form->setWindowFlags(Qt::Widget);
    layout->addWidget(form);
    // Sizes the dialog to the form, whose layout has no margins.
    dialog.resize(form->size());
    dialog.exec();
});

const TScreenshotRegistrar mail("mail-settings", [] {
    TMailDialog dialog;
    TMailData data = TMailData::DefaultValues();
    data.SMTP = QStringLiteral("mail.example.org");
    data.Port = 587;
    data.SecureMode = stRequired;
    data.Username = QStringLiteral("backup@example.org");
    data.Password = "secret12";
    data.Sender = QStringLiteral("Backup robot");
    data.ReplyTo = QStringLiteral("backup@example.org");
    // Two addresses separated by a comma, the first with a quoted name that itself contains a
    // comma.
    data.Recipients = QStringLiteral("\"Doe, John\" <john@example.org>,ops@example.org");
    dialog.Execute(QStringLiteral("Send mail on errors"), false, data);
});

const TScreenshotRegistrar app("app-dialog", [] {
    TAppDialog dialog;
    QString user = QStringLiteral("backup");
    QString password;
    QString command;
    // Only the user is filled; password and command start empty.
    dialog.Execute(user, password, command);
});

const TScreenshotRegistrar folder("folder-dialog", [] {
    const TSampleEnv env;
    QString dir = env.Path(QStringLiteral("logs"));
    TShellDirDialog dialog;
    // The dialog starts in the sample folder, with dir naming its logs folder as the current
    // choice.
    dialog.Execute(QStringLiteral("Select log directory"), true, true, env.Path(QString()), dir);
});

} // namespace
