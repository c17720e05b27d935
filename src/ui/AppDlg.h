#pragma once

#include "ui/DlgHelpers.h"

#include <QString>
#include <QStringList>

class QComboBox;
class QLineEdit;
class QPushButton;
class QToolButton;

// Which "Start" button closed the program dialog.
enum TAppMode
{
    amFileMgr,
    amApp
};

// Chooses a program (a file manager or any other application) and the account the main
// window starts it under.
class TAppDialog : public TPlacedDialog
{
    Q_OBJECT
public:
    static constexpr int MaxApps = 50;

    explicit TAppDialog(QWidget *AParent = nullptr);
    // Writes its section of the configuration file when one was read.
    ~TAppDialog() override;

    // Remembers the file and section and reads the history, the place and the two texts.
    void LoadFromIni(const QString &AIniName, const QString &ASection);
    // Writes them to the remembered section; false (with a qWarning) when that failed.
    bool SaveToIni() const;
    // True when a program is to be started: AUser, APwd and AApp then hold the account,
    // its password and the command line. The password is asked for when none is known or
    // the account changed (letter case aside).
    bool Execute(QString &AUser, QString &APwd, QString &AApp);

    TAppMode Mode = amApp;
    QStringList Apps() const;

private:
    bool CanStart(TAppMode AMode);
    void Browse(bool AFileMgr);

    QString FIniName;
    QString FSection;
    QLineEdit *edFileMgr;
    QToolButton *bbFileMgr;
    QPushButton *btnFileMgr;
    QComboBox *cbApp;
    QToolButton *bbApp;
    QPushButton *btnApp;
    QLineEdit *edAccount;
    QPushButton *CloseBtn;
};

// The program of a command line, its first word (which double quotes may group), is found
// as a start for AAccount would find it: a path, or a name on PATH.
bool CommandProgramExists(const QString &ACommand, const QString &AAccount);
