#pragma once

#include "schedule/TaskSchedApi.h"
#include "schedule/WinTask.h"
#include "ui/DlgHelpers.h"

#include <QAbstractButton>
#include <QHash>
#include <QString>
#include <QTimer>

#include <vector>

class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class TTaskWatcher;

// A switch with a thumb that slides between "No" (red) and "Yes" (green).
class TToggleSwitch : public QAbstractButton
{
    Q_OBJECT
public:
    explicit TToggleSwitch(QWidget *AParent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *AEvent) override;
    void checkStateSet() override;
    void nextCheckState() override;
};

// Lists this program's scheduled tasks with their state, shows the selected one's
// properties and schedule, runs or stops, enables or disables and deletes it, and returns
// the task and trigger the user wants to edit. The list follows the manager's reports.
class TSelectSchedTaskDialog : public TPlacedDialog
{
    Q_OBJECT
public:
    explicit TSelectSchedTaskDialog(QWidget *AParent = nullptr);
    ~TSelectSchedTaskDialog() override;

    // Returns 1 (edit the chosen task), 2 (closed), 6 (no task chosen, or a task was
    // deleted) or 7 (no task of AFilter's program, the dialog is not shown).
    int Execute(const QString &ATitle, TWinTaskScheduler *ATaskSchedule, const QString &AFilter,
                int &ATaskIndex, int &ATrgIndex);

    // Whether state changes arrive as the manager's reports (false: the list is polled).
    bool FollowsSignals() const;

public slots:
    void accept() override;

protected:
    void showEvent(QShowEvent *AEvent) override;
    void hideEvent(QHideEvent *AEvent) override;
    void resizeEvent(QResizeEvent *AEvent) override;
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override;

private:
    void ReadRuntimes();
    TWinTaskStatus StatusOfTask(const TWinRegisteredTask &ATask) const;
    void FillList(bool AReread);
    // Fills the list from the runtimes last read; AFromTop selects the first row.
    void ShowList(bool AFromTop);
    void ShowDetails(QTreeWidgetItem *AItem);
    void UpdateRunButton(TWinTaskStatus AStatus);
    void SortList();
    void HeaderClicked(int AColumn);
    // Reads the states of all tasks again, or of those the manager reported on.
    void CheckStates();
    void CheckReportedStates();
    // Fills the list again when a state differs from the one shown.
    void ShowChangedStates();
    void RunClicked();
    void SwitchClicked();
    void DeleteClicked();
    TWinRegisteredTask *SelectedTask() const;
    void SetField(QLineEdit *AField, const QString &AText);
    void ShowHint();
    void StartFollowing();
    void StopFollowing();

    TWinTaskScheduler *FWinTask = nullptr;
    QString FFilter;
    int SelectedTaskIndex = -1;
    bool Changed = false;
    std::vector<TWinTaskStatus> LastStatus;
    QHash<QString, TTaskRuntime> FRuntimes;
    bool FManagerLost = false;
    int FSortColumn = 0;
    bool FSortAscending = true;
    QTimer FPoll;
    TTaskWatcher *FWatcher = nullptr;

    QTreeWidget *lvTasks;
    QGroupBox *gbDetails;
    QLineEdit *edApplication;
    QLineEdit *edParameters;
    QLineEdit *edWorkDir;
    QLineEdit *edComment;
    QLineEdit *edCreator;
    QLineEdit *edStatus;
    QLineEdit *edUserAccount;
    TToggleSwitch *tsStatus;
    QListWidget *lbTriggers;
    QLineEdit *edNotDone;
    QPushButton *btnEdit;
    QPushButton *btnDelete;
    QPushButton *btnRun;
    QPushButton *btnClose;
};

// Creates the dialog, runs Execute and destroys it.
int SelectSchedTask(const QString &ATitle, TWinTaskScheduler *ATaskSchedule, const QString &AFilter,
                    int &ATaskIndex, int &ATrgIndex, QWidget *AParent = nullptr);
