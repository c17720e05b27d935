#pragma once

#include "ui/DlgHelpers.h"

#include <QDialog>
#include <QString>

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
struct TCommandLineText;

// Asks for the groups, name, end action and options of a desktop launcher or scheduled
// task, and gives back the name and the program's command line for them. One instance
// lives for the program run; every Execute starts from a clean form.
class TShortcutDialog : public TPlacedDialog
{
    Q_OBJECT
public:
    explicit TShortcutDialog(QWidget *AParent = nullptr);

    // ATitle: window caption; ACaption: label of the name; AShowLock: whether "Lock screen
    // during backup" is offered; ConfigList: the group names as comma text (names with
    // blanks or commas in double quotes); AName: preset and result name; CmdLine: a command
    // line whose options and groups preset the form, and on OK the new one; APrompt: the
    // OK caption ("OK" when empty). Returns true on OK; on Cancel nothing is changed.
    bool Execute(const QString &ATitle, const QString &ACaption, bool AShowLock, const QString &ConfigList,
                 QString &AName, QString &CmdLine, const QString &APrompt = QString());

protected:
    void resizeEvent(QResizeEvent *AEvent) override;

private:
    void PresetFromCommandLine(const QString &ACmdLine);
    void ActionChanged();
    QString BuildCommandLine() const;
    TCommandLineText BuildCommandText() const;
    void OkClicked();
    void ShowIniPath();
    int Action() const;

    QString FIniPath;
    qint64 FActErr = 0;

    bool FShowLock = false;

    QLabel *laTitle;
    QLabel *laConfigs;
    QListWidget *lbConfigs;
    QLabel *laName;
    QLineEdit *edName;
    QGroupBox *rgAction;
    QButtonGroup *FActions;
    QCheckBox *cbWritelog;
    QCheckBox *cbTerm;
    QCheckBox *cbLockScreen;
    QLabel *laIniPath;
    QLabel *lbIniPath;
    QPushButton *OKBtn;
    QPushButton *CancelBtn;
};

// Writes a desktop launcher named AName that runs this program with the arguments
// ACmdLine, after asking whether an existing one is to be replaced; failures are shown
// with the system's text. Returns true when the launcher was written.
bool CreateDesktopShortcut(const QString &AName, const QString &ACmdLine);
