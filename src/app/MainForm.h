#pragma once

#include "config/StarterConfig.h"
#include "ui/ShowTextDlg.h"

#include <QMainWindow>
#include <QString>

#include <memory>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QToolButton;
class TAppDialog;
class TMailDialog;
class TNumUpDown;
class TRangeEdit;
class TShortcutDialog;
class TStarter;
class TTaskScheduleDialog;
class TWinTaskScheduler;

// The program's main window: edits the backup groups with their accounts and run options
// and the mail settings, starts the shown group, shows the logs and starts programs under
// other accounts. The configuration and the run engine belong to the TStarter it is given.
class TMainForm : public QMainWindow
{
    Q_OBJECT
public:
    // ALoaded is the outcome of loading the configuration: a file that could not be read
    // is reported once shown and never overwritten by this window.
    explicit TMainForm(TStarter &AStarter, const TConfigResult &ALoaded = {}, QWidget *AParent = nullptr);
    ~TMainForm() override;

    // Shows group AIndex in the controls; nothing for a negative index.
    void ShowGroup(int AIndex);
    // Copies the controls into the current group; nothing without one.
    void StoreGroup();
    void UpdateDelayControls();
    // Stores the window's place and writes the configuration; shows why it failed.
    bool SaveConfig();
    bool IsRunning() const { return FRunning; }
    // Another window has the settings open: this one shows them but never writes them,
    // and says so when shown.
    void SetReadOnly();

protected:
    void showEvent(QShowEvent *AEvent) override;
    void closeEvent(QCloseEvent *AEvent) override;

private:
    void CreateControls();
    void FirstShow();
    TStarterConfig &Config() const;
    TTaskProperties *Group() const;
    void FillGroupSelector();
    void SetRunning(bool ARunning, const QString &AStatus);
    void UpdateLogButton();
    bool SchedulerAvailable();

    // Commands, one per control.
    void cbTasksActivated(int AIndex);
    // Gives the group the name typed over its own, unless another group has it.
    void RenameGroup();
    void bbNewGroupClick();
    void bbEditGroupsClick();
    void bbAddTaskClick();
    void bbRemTaskClick();
    void MoveTask(int ADelta);
    void bbEditClick();
    void bbShowAkLogClick();
    void bbLogDirClick();
    void btnUserPwdClick();
    void rbPwdFixedClicked();
    void rgStatusClicked(int AId);
    void cbDelayClicked(bool AChecked);
    void MailBtnClick();
    void cbMailClicked(bool AChecked);
    void bbStartClick();
    void bbDesktopClick();
    void bbNewWinTaskClick();
    void bbEditWinTaskClick();
    // The shortcut dialog for a new task's name and groups, then the wizard.
    void NewScheduledTask();
    void bbStartAppClick();
    void bbShowLogClick();
    void bbHelpClick();
    void bbInfoClick();
    bool EditPassword();
    bool KeepPassword(const QString &APassword);
    void ShowLog(const QString &AFileName, bool AStarterLog);
    QString GroupCommaText() const;
    QString PresetCommandLine() const;
    // Made when first needed: most starts open none of them.
    TMailDialog &MailDialog();
    TAppDialog &AppDialog();
    TShortcutDialog &ShortcutDialog();

    TStarter &FStarter;
    TConfigResult FLoaded;
    bool FFirstShow = true;
    bool FRunning = false;
    bool FCloseAfterRun = false; // closing was asked for while a group ran
    bool FReadOnly = false;
    int FRenameIndex = -1; // the group whose name is being typed, or -1
    QString FNewName;
    QString UserPwd;
    std::unique_ptr<TMailDialog> FMailDialog;
    std::unique_ptr<TAppDialog> FAppDialog;
    std::unique_ptr<TShortcutDialog> FShortcutDialog;
    std::unique_ptr<TWinTaskScheduler> FScheduler;
    std::unique_ptr<TTaskScheduleDialog> FScheduleDialog;
    TPrinterSettings FPrinterSettings;

    QLabel *Label1;
    QComboBox *cbTasks;
    QToolButton *bbEditGroups;
    QToolButton *bbNewGroup;
    QLabel *laAccount;
    QLineEdit *edAccount;
    QToolButton *btnUserPwd;
    QLabel *Label2;
    QListWidget *lbTasks;
    QGroupBox *gbPassword;
    QRadioButton *rbPwdPrompt;
    QRadioButton *rbPwdFixed;
    QRadioButton *rbPwdNone;
    QCheckBox *cbRunAs;
    QGroupBox *rgStatus;
    QButtonGroup *FStatusButtons;
    QWidget *paStat;
    QLabel *laWait;
    TRangeEdit *reWait;
    TNumUpDown *udWait;
    QLabel *laSecond;
    QWidget *paSettings;
    QCheckBox *cbSplash;
    QCheckBox *cbSound;
    QCheckBox *cbParallel;
    QCheckBox *cbDelay;
    TRangeEdit *reDelay;
    TNumUpDown *udDelay;
    QLabel *Label4;
    QToolButton *bbAddTask;
    QToolButton *bbRemTask;
    QToolButton *bbEdit;
    QToolButton *bbShowAkLog;
    QToolButton *UpBtn;
    QToolButton *DownBtn;
    QLabel *laLogDir;
    QLineEdit *edLogDir;
    QToolButton *bbLogDir;
    QCheckBox *cbMail;
    QToolButton *MailBtn;
    QToolButton *bbNewWinTask;
    QToolButton *bbEditWinTask;
    QToolButton *bbDesktop;
    QToolButton *bbStartApp;
    QPushButton *bbStart;
    QToolButton *bbShowLog;
    QToolButton *bbHelp;
    QToolButton *bbInfo;
    QToolButton *bbQuit;
    QLabel *laVersion;
    QLabel *laRunState;
    QPushButton *bbStop;
};
