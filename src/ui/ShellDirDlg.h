#pragma once

#include "ui/DlgHelpers.h"

#include <QString>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QFileSystemModel;
class QLabel;
class QListView;
class QPushButton;
class QSplitter;
class QToolButton;
class QTreeView;

// Chooses a folder in a folder tree with root buttons, a typed path with history, an
// optional file list, and folder creation and deletion. One instance lives for the
// program's run, so its history does.
class TShellDirDialog : public TPlacedDialog
{
    Q_OBJECT
public:
    static constexpr int MaxHistory = 15;

    enum TRoot
    {
        rtDesktop,
        rtDocuments,
        rtComputer,
        rtNetwork
    };

    explicit TShellDirDialog(QWidget *AParent = nullptr);

    // See SelectFolderEx.
    bool Execute(const QString &ATitle, bool AHidden, bool AFileView, const QString &AHomeDir, QString &ADir);

    // Navigates to a folder as typing it would; used by the controls and by tests.
    void GoTo(const QString &APath);
    void SetRoot(TRoot ARoot);
    TRoot Root() const { return FRoot; }
    QString SelectedPath() const;
    const QStringList &History() const { return DirList; }
    // "12.5 MiB free of 1.00 GiB", empty when the folder's volume cannot be queried.
    static QString FreeSpaceText(const QString &APath);
    // Sizes as the free-space line writes them.
    static QString SizeText(qint64 ABytes);

protected:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override;
    void showEvent(QShowEvent *AEvent) override;

private:
    void RootClicked(TRoot ARoot);
    void ShowSelection();
    void TreeSelected();
    void PathEdited(const QString &AText);
    void OneUp();
    void GoHome();
    void CreateFolder();
    void DeleteFolder();
    void Refresh();
    void ShowFiles(bool AShow);
    void UpdateState();
    void Accept();

    QString FDefaultDir;
    QStringList DirList;
    TRoot FRoot = rtComputer;
    QFileSystemModel *FDirModel;
    QFileSystemModel *FFileModel;
    QToolButton *FRootButtons[4];
    QTreeView *ShellTreeView;
    QListView *ShellListView;
    QSplitter *FSplitter;
    QLabel *laDir;
    QComboBox *cbxSelectedDir;
    QCheckBox *cbShowFiles;
    QToolButton *spbHome;
    QToolButton *spbUp;
    QToolButton *spbNew;
    QLabel *laVolHint;
    QPushButton *OKBtn;
    QPushButton *CancelBtn;
};

// Asks for a folder; true on OK with ADir the chosen folder ending in "/". AHidden shows
// hidden folders and files, AFileView offers the file list, AHomeDir is the default
// folder. The dialog is the program's one instance.
bool SelectFolder(const QString &ATitle, bool AHidden, bool AFileView, const QString &AHomeDir,
                  QString &ADir);
bool SelectFolderEx(const QString &ATitle, bool AHidden, bool AFileView, bool AZipAsFiles,
                    const QString &AHomeDir, QString &ADir);
