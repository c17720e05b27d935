#pragma once

#include "schedule/AdvSchedDlg.h"
#include "ui/DlgHelpers.h"

#include <QDate>
#include <QString>
#include <QTime>

#include <cstdint>
#include <memory>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTimeEdit;
class TCheckComboBox;
class TNumUpDown;
class TRangeEdit;
class TWinTask;
class TWinTaskScheduler;
class TWinTaskTrigger;

// What a scheduled task made by the wizard starts. This program only makes tasks that
// start itself with a starter command line.
enum TAkAction
{
    aaStarter
};

// The kinds of schedule, in the order of "Perform this task:".
enum TScheduleKind
{
    skDaily,
    skWeekly,
    skMonthly,
    skOneTime,
    skLogon,
    skWakeUp
};

// The schedule wizard: creates or edits one scheduled task that runs this program with a
// starter command line, asking for one trigger, its advanced options and the account.
class TTaskScheduleDialog : public TPlacedDialog
{
    Q_OBJECT
public:
    explicit TTaskScheduleDialog(QWidget *AParent = nullptr);
    ~TTaskScheduleDialog() override;

    // The scheduler to work with (not owned); the main window hands it over once.
    void InitTaskScheduler(TWinTaskScheduler *ATaskSchedule) { TaskSchedule = ATaskSchedule; }
    bool IsAvailable() const { return TaskSchedule != nullptr; }
    // The message for a scheduler that could not be reached, from CreateWinTaskScheduler's
    // status and, when it gave one, its text.
    static QString TaskSchedulerErrorText(int32_t AStatus, const QString &AErrorText = QString());

    // AIndex -1 creates the task "Starter-" + ATask running AOptions; 0 lets the user pick
    // one of this program's tasks (AOptions: the group names as comma text). Returns 1 when
    // the task was registered, 2 when nothing changed, 4 when the account or a value was
    // refused (ask again), 6 when the browser changed the tasks, 7 when there is no task
    // of this program. Retry asks again after a 4 for the same task: the wizard then shows
    // what the user entered before (the password excepted), on the account page when the
    // account was refused, and does not ask again whether to edit an existing task.
    int Execute(int AIndex, TAkAction AAkAction, const QString &APath, const QString &ATask,
                const QString &AOptions, bool Retry = false);

    // The program the tasks start: this program's own file unless set otherwise.
    QString ProgramFile() const;
    void SetProgramFile(const QString &AFile) { FProgramFile = AFile; }

    // The event query a new wake-up trigger selects.
    static QString DefaultEventQuery();

    // The help topic F1 opens: the part of the help on the page and kind shown.
    QString HelpTopic() const;

private:
    void BuildSchedulePage(QWidget *APage);
    void BuildUserPage(QWidget *APage);
    QWidget *NewDailyPage();
    QWidget *NewWeeklyPage();
    QWidget *NewMonthlyPage();
    QWidget *NewOneTimePage();
    QWidget *NewEventPage();
    QPushButton *NewAdvButton(QWidget *AParent, const char *AName);

    void SetDefaults();
    void LoadTask(TWinTask &ATask);
    // False when the trigger's kind is not one the wizard edits.
    bool LoadTrigger(TWinTaskTrigger &ATrigger, int AIndex);
    void SetKind(int AKind);
    void ShowUserPage(bool AShow);
    void UpdateAccount();
    // Shows on the last page when the task will run and what of it is not done.
    void UpdatePreview();
    void WriteTask(TWinTask &ATask, int ATrgIndex, const QString &ATaskName);
    QDateTime StartDateTime() const;
    void SetAllDates(const QDate &ADate);
    void SetAllTimes(const QTime &ATime);
    void EditEvent();
    void AdvancedSettings();

    TWinTaskScheduler *TaskSchedule = nullptr;
    TAkAction AkAction = aaStarter;
    QString FPath;
    QString ActionText;
    QString FArguments;
    QString FWorkDir;
    QString FProgramFile;
    TAdvancedSettings AdvSet;
    QString wut;
    bool ShowProgPage = false;
    bool FSyncing = false;
    // The task whose registration was refused last, and whether on its account.
    QString FRefusedTask;
    bool FRefusedAccount = false;
    // The task being edited while the dialog is shown, and its trigger (-1 a new one).
    TWinTask *FPreviewTask = nullptr;
    int FPreviewTrigger = -1;

    QLineEdit *edJobName;
    QStackedWidget *pcPages;
    QWidget *tsSchedule;
    QWidget *tsUser;
    QWidget *tsProgram;
    QLabel *laTrigger;
    QGroupBox *rgCycle;
    QButtonGroup *FCycle;
    QCheckBox *cbEnabled;
    QStackedWidget *pcSteps;
    QWidget *tsDaily;
    QWidget *tsWeekly;
    QWidget *tsMonthly;
    QWidget *tsOneTime;
    QWidget *tsEvent;

    QDateEdit *dpStartDaily;
    QTimeEdit *tpStartDaily;
    QRadioButton *rbEveryDay;
    QRadioButton *rbSkipDays;
    TRangeEdit *reDays;
    TNumUpDown *udDays;

    QDateEdit *dpStartWeekly;
    QTimeEdit *tpStartWeekly;
    TRangeEdit *reWeeks;
    TNumUpDown *udWeeks;
    QCheckBox *cbDays[7]; // Monday first: cbMonday ... cbSunday

    QDateEdit *dpStartMonthly;
    QTimeEdit *tpStartMonthly;
    QRadioButton *rbDayOfMonth;
    QRadioButton *rbSpecialday;
    TCheckComboBox *ccMonthDays;
    TCheckComboBox *ccMonthStart;
    TCheckComboBox *ccWeekdays;
    QCheckBox *cbMonths[12];

    QDateEdit *dpOneTime;
    QTimeEdit *tpOneTime;
    QCheckBox *cbRandom;
    TRangeEdit *reRandom;
    TNumUpDown *udRandom;
    QComboBox *cbRndUnit;

    QLabel *laEvent;
    QLabel *laUser;
    QPlainTextEdit *mePreview;
    QCheckBox *cbActivate;
    QDateEdit *dpEventTime;
    QTimeEdit *tpEventTime;
    QCheckBox *cbDelay;
    TRangeEdit *reDelay;
    TNumUpDown *udDelay;
    QComboBox *cbDelUnit;
    QPushButton *btEventEdit;
    QPushButton *btEventReset;

    QLineEdit *leDesc;
    QRadioButton *rbLoggedUser;
    QRadioButton *rbAnyUser;
    QLineEdit *edUser;
    QLabel *laPwd;
    QLineEdit *edPwd;
    QCheckBox *cbRunLevel;

    QPushButton *btnNext;
    QPushButton *btnBack;
    QPushButton *btnCancel;
    QPushButton *btnTask;
};
