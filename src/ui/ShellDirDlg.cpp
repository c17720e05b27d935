/*
 * Lets the user pick a folder from a folder tree, with an optional list of the files inside it.
 * Root buttons switch the tree between the desktop, documents, the whole file system and network
 * mounts, and a combo box holds the path and a history of earlier picks. The combo box's text is
 * the selection: moving in the tree writes it, typing moves the tree to it, and UpdateState
 * enables OK only while the text names an existing folder. Execute prepares one run and returns
 * that text, and Accept adds it to DirList. The tree's context menu and keys create, delete and
 * refresh folders; deleting either moves a folder to the trash or removes it with DeleteTree.
 * SelectFolderEx keeps one dialog on the main window and reuses it.
 */
#include "ui/ShellDirDlg.h"

#include "platform/Trash.h"
#include "platform/Volumes.h"
#include "ui/FormUtils.h"
#include "ui/HistoryCombo.h"
#include "ui/InpText.h"
#include "ui/SelectDlg.h"
#include "ui/ShowMessageDlg.h"
#include "util/FileUtils.h"
#include "util/SafeFormat.h"
#include "util/SystemInfo.h"
#include "util/Translate.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QStorageInfo>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

namespace {

// Tallies for one DeleteTree run, summed over all its recursive calls; DeleteFolder reports
// success only while Failures stays zero.
struct TDeleteCount
{
    int Folders = 0;
    int Files = 0;
    int Failures = 0;
};

// Depth first: sub-folders, then files, then the folder itself when all went. A link is
// removed as a link and never followed, so nothing outside the folder is touched.
void DeleteTree(const QString &APath, TDeleteCount &ACount)
{
    QDir dir(APath);
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    // Failures are compared against this mark at the end, so a failure anywhere below this folder,
    // in sub-folders or in files, keeps the folder from being removed.
    const int failuresBefore = ACount.Failures;
    for (const QFileInfo &entry : entries) {
        // Links to folders fall through to the file loop and are unlinked there.
        if (entry.isDir() && !entry.isSymLink())
            DeleteTree(entry.filePath(), ACount);
    }
    for (const QFileInfo &entry : entries) {
        if (entry.isDir() && !entry.isSymLink())
            continue;
        // Owner write permission is added before removing a file; links are left alone here, so
        // nothing is changed through them.
        if (!entry.isSymLink())
            QFile::setPermissions(entry.filePath(), entry.permissions() | QFileDevice::WriteOwner);
        if (QFile::remove(entry.filePath()))
            ++ACount.Files;
        else
            ++ACount.Failures;
    }
    // Example: one locked file among ten raises Failures by one, so this folder stays, and by the
    // same test every folder above it stays too.
    if (ACount.Failures != failuresBefore)
        return;
    QFile::setPermissions(APath,
                          QFileInfo(APath).permissions() | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (QDir().rmdir(APath))
        ++ACount.Folders;
    else
        ++ACount.Failures;
}

// The mount points of network file systems, and the folder the "Network" root shows: the
// nearest folder above all of them.
QString NetworkRoot()
{
    // Example: with network mounts at /mnt/a and /mnt/b, common starts as /mnt/a and then climbs
    // to /mnt, the first folder IsInFolder accepts for /mnt/b. A single mount is its own root, and
    // no mount gives an empty string.
    QString common;
    for (const TMountEntry &entry : TMountTable::Current().Entries()) {
        if (GetPathKind(entry.MountPoint) != pkNetwork)
            continue;
        if (common.isEmpty()) {
            common = entry.MountPoint;
            continue;
        }
        // Stopping at / keeps the climb finite when no nearer common folder exists.
        while (!IsInFolder(common, entry.MountPoint) && common != QStringLiteral("/"))
            common = ParentFolder(common);
    }
    return common;
}

// An empty result for rtNetwork means that no network file system is mounted, and callers test for
// it.
QString RootPath(TShellDirDialog::TRoot ARoot)
{
    switch (ARoot) {
    case TShellDirDialog::rtDesktop:
        return GetDesktopFolder();
    case TShellDirDialog::rtDocuments:
        return GetDocumentsFolder();
    case TShellDirDialog::rtComputer:
        return QStringLiteral("/");
    case TShellDirDialog::rtNetwork:
        return NetworkRoot();
    }
    // Reached only for a value outside the four cases.
    return QStringLiteral("/");
}

// Trailing delimiters are dropped but a lone / stays, so a root path never becomes empty; with /
// as PathDelim, /home/user// becomes /home/user.
QString WithoutDelim(const QString &APath)
{
    QString path = APath;
    while (path.size() > 1 && path.endsWith(PathDelim))
        path.chop(1);
    return path;
}

} // namespace

TShellDirDialog::TShellDirDialog(QWidget *AParent)
    : TPlacedDialog(AParent,
                    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("ShellDirDialog"));
    setWindowTitle(Tr("Select directory"));

    // FDirModel lists only folders, for the tree, and FFileModel lists only files, for the list
    // view; Execute resets both filters on every run because the dialog is reused.
    FDirModel = new QFileSystemModel(this);
    FDirModel->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    FDirModel->setRootPath(QStringLiteral("/"));
    FFileModel = new QFileSystemModel(this);
    FFileModel->setFilter(QDir::Files | QDir::NoDotAndDotDot);

    // The loop index serves both as the FRootButtons slot and as the TRoot value, so these arrays
    // must follow TRoot's order; SetRoot and the shortcuts index FRootButtons by TRoot.
    const char *const rootNames[] = {"btnDesktop", "btnDocuments", "btnComputer", "btnNetwork"};
    const char *const rootCaptions[] = {TrNoop("Desktop"), TrNoop("Documents"), TrNoop("Computer"),
                                        TrNoop("Network")};
    auto *roots = new QVBoxLayout;
    for (int i = 0; i < 4; ++i) {
        auto *button = new QToolButton(this);
        button->setObjectName(QString::fromLatin1(rootNames[i]));
        button->setText(Tr(rootCaptions[i]));
        button->setCheckable(true);
        // Checkable auto-exclusive buttons act like radio buttons; SetRoot checks the right one
        // from code.
        button->setAutoExclusive(true);
        button->setFocusPolicy(Qt::StrongFocus);
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setIcon(style()->standardIcon(i == 0   ? QStyle::SP_DesktopIcon
                                              : i == 1 ? QStyle::SP_DirHomeIcon
                                              : i == 2 ? QStyle::SP_ComputerIcon
                                                       : QStyle::SP_DriveNetIcon));
        button->setMinimumWidth(80);
        connect(button, &QToolButton::clicked, this, [this, i] { RootClicked(TRoot(i)); });
        FRootButtons[i] = button;
        roots->addWidget(button);
    }
    roots->addStretch(1);

    ShellTreeView = new QTreeView(this);
    ShellTreeView->setObjectName(QStringLiteral("ShellTreeView"));
    ShellTreeView->setModel(FDirModel);
    // Only the name column stays visible; the model's size, type and date columns are hidden.
    for (int column = 1; column < FDirModel->columnCount(); ++column)
        ShellTreeView->hideColumn(column);
    ShellTreeView->header()->hide();
    ShellTreeView->setAccessibleName(Tr("Folders"));
    ShellTreeView->setContextMenuPolicy(Qt::CustomContextMenu);
    ShellTreeView->setMinimumSize(260, 300);

    ShellListView = new QListView(this);
    ShellListView->setObjectName(QStringLiteral("ShellListView"));
    ShellListView->setModel(FFileModel);
    ShellListView->setAccessibleName(Tr("Files"));
    // Hidden until ShowFiles turns it on.
    ShellListView->hide();

    FSplitter = new QSplitter(this);
    FSplitter->addWidget(ShellTreeView);
    FSplitter->addWidget(ShellListView);

    laDir = new QLabel(Tr("Directory:"), this);
    cbxSelectedDir = new QComboBox(this);
    cbxSelectedDir->setObjectName(QStringLiteral("cbxSelectedDir"));
    cbxSelectedDir->setEditable(true);
    // NoInsert keeps typed paths out of the list; entries come only from DirList, to which Accept
    // adds.
    cbxSelectedDir->setInsertPolicy(QComboBox::NoInsert);
    cbxSelectedDir->setMaxVisibleItems(MaxHistory);
    cbxSelectedDir->setToolTip(Tr("Directory"));
    cbxSelectedDir->setAccessibleName(Tr("Directory"));
    cbxSelectedDir->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    laDir->setBuddy(cbxSelectedDir);
    cbShowFiles = new QCheckBox(Tr("Show files"), this);
    cbShowFiles->setObjectName(QStringLiteral("cbShowFiles"));
    const auto smallButton = [this](const char *AName, QStyle::StandardPixmap AGlyph, const QString &AHint) {
        return NewGlyphButton(this, AName, style()->standardIcon(AGlyph), AHint);
    };
    spbHome = smallButton("spbHome", QStyle::SP_DirHomeIcon, Tr("Go to default folder"));
    spbUp = smallButton("spbUp", QStyle::SP_FileDialogToParent, Tr("One folder up"));
    spbNew = smallButton("spbNew", QStyle::SP_FileDialogNewFolder, Tr("Create new folder"));
    laVolHint = new QLabel(this);
    laVolHint->setObjectName(QStringLiteral("laVolHint"));
    // OK is a plain button wired to Accept rather than a result button, so a text that is no
    // folder never closes the dialog.
    OKBtn = new QPushButton(DTr("OK"), this);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    OKBtn->setDefault(true);
    CancelBtn = NewResultButton(this, this, DTr("Cancel"), "CancelBtn", mrCancel);

    auto *pathRow = new QHBoxLayout;
    pathRow->addWidget(cbShowFiles);
    pathRow->addStretch(1);
    pathRow->addWidget(spbHome);
    pathRow->addWidget(spbUp);
    pathRow->addWidget(spbNew);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(laVolHint, 1);
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    auto *right = new QVBoxLayout;
    right->addWidget(FSplitter, 1);
    right->addWidget(laDir);
    right->addWidget(cbxSelectedDir);
    right->addLayout(pathRow);
    right->addLayout(buttons);
    auto *layout = new QHBoxLayout(this);
    layout->addLayout(roots);
    layout->addLayout(right, 1);

    // The model reads folders in the background: the selection scrolls into view once
    // its folder is there.
    connect(FDirModel, &QFileSystemModel::directoryLoaded, this, &TShellDirDialog::ShowSelection);
    // Each move of the tree's current item writes its path into the combo box through
    // TreeSelected.
    connect(ShellTreeView->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &TShellDirDialog::TreeSelected);
    connect(cbxSelectedDir, &QComboBox::textActivated, this, &TShellDirDialog::GoTo);
    // textEdited fires only for typing, not for setEditText, so code that writes the path does not
    // loop back into PathEdited.
    connect(cbxSelectedDir->lineEdit(), &QLineEdit::textEdited, this, &TShellDirDialog::PathEdited);
    connect(cbShowFiles, &QCheckBox::toggled, this, &TShellDirDialog::ShowFiles);
    connect(spbHome, &QToolButton::clicked, this, &TShellDirDialog::GoHome);
    connect(spbUp, &QToolButton::clicked, this, &TShellDirDialog::OneUp);
    connect(spbNew, &QToolButton::clicked, this, &TShellDirDialog::CreateFolder);
    connect(OKBtn, &QPushButton::clicked, this, &TShellDirDialog::Accept);
    connect(ShellTreeView, &QTreeView::customContextMenuRequested, this, [this](const QPoint &APos) {
        // The menu first refreshes, so Create and Delete act on a current view and the free-space
        // hint is up to date.
        Refresh();
        QMenu menu(this);
        menu.setObjectName(QStringLiteral("TreeMenu"));
        menu.addAction(Tr("Create folder"), this, &TShellDirDialog::CreateFolder);
        menu.addAction(Tr("Delete folder"), this, &TShellDirDialog::DeleteFolder);
        menu.addSeparator();
        menu.addAction(Tr("Update"), this, &TShellDirDialog::Refresh);
        // An action with no slot: choosing it only closes the menu.
        menu.addAction(Tr("Cancel"));
        menu.exec(ShellTreeView->viewport()->mapToGlobal(APos));
    });
    // A right click selects the folder the menu then acts on; the menu key keeps the
    // selection.
    ShellTreeView->viewport()->installEventFilter(this);
    auto *deleteKey = new QShortcut(QKeySequence(Qt::Key_Delete), ShellTreeView);
    // WidgetShortcut limits Delete to the tree, so the key still deletes text in the combo box's
    // editor.
    deleteKey->setContext(Qt::WidgetShortcut);
    connect(deleteKey, &QShortcut::activated, this, &TShellDirDialog::DeleteFolder);

    const auto addKey = [this](QKeySequence AKey, auto ASlot) {
        auto *shortcut = new QShortcut(AKey, this);
        connect(shortcut, &QShortcut::activated, this, ASlot);
    };
    // Clicking the button, rather than calling RootClicked, also checks it and runs the same
    // handler.
    addKey(QKeySequence(Qt::CTRL | Qt::Key_C), [this] { FRootButtons[rtComputer]->click(); });
    addKey(QKeySequence(Qt::CTRL | Qt::Key_D), [this] { FRootButtons[rtDocuments]->click(); });
    addKey(QKeySequence(Qt::CTRL | Qt::Key_T), [this] { FRootButtons[rtDesktop]->click(); });
    addKey(QKeySequence(Qt::CTRL | Qt::Key_W), [this] { FRootButtons[rtNetwork]->click(); });
    addKey(QKeySequence(Qt::CTRL | Qt::Key_H), [this] { GoHome(); });
    addKey(QKeySequence(Qt::CTRL | Qt::Key_N), [this] { CreateFolder(); });
    addKey(QKeySequence(Qt::CTRL | Qt::Key_U), [this] { OneUp(); });
    addKey(QKeySequence(Qt::Key_F5), [this] { Refresh(); });

    AddHintKey(this);
    SetScreenReaderTabStops(this);
}

void TShellDirDialog::ShowSelection()
{
    if (ShellTreeView->currentIndex().isValid())
        ShellTreeView->scrollTo(ShellTreeView->currentIndex(), QAbstractItemView::PositionAtCenter);
}

void TShellDirDialog::showEvent(QShowEvent *AEvent)
{
    TPlacedDialog::showEvent(AEvent);
    // A zero-delay timer runs ShowSelection after the show has been handled, when the view has its
    // size to center in.
    QTimer::singleShot(0, this, &TShellDirDialog::ShowSelection);
}

bool TShellDirDialog::eventFilter(QObject *AWatched, QEvent *AEvent)
{
    if (AWatched == ShellTreeView->viewport() && AEvent->type() == QEvent::MouseButtonPress) {
        const auto *mouse = static_cast<QMouseEvent *>(AEvent);
        if (mouse->button() == Qt::RightButton) {
            // Only a press on an item moves the current index; a press on empty space keeps the
            // old one, so the menu acts on the earlier selection.
            const QModelIndex index = ShellTreeView->indexAt(mouse->position().toPoint());
            if (index.isValid())
                ShellTreeView->setCurrentIndex(index);
        }
    }
    // The event is passed on and not filtered out, so the view still handles the press itself.
    return TPlacedDialog::eventFilter(AWatched, AEvent);
}

bool TShellDirDialog::Execute(const QString &ATitle, bool AHidden, bool AFileView, const QString &AHomeDir,
                              QString &ADir)
{
    setWindowTitle(ATitle.isEmpty() ? Tr("Select directory") : ATitle);
    FDefaultDir = AHomeDir;
    // Hidden and system entries appear in both views only when AHidden is set.
    const QDir::Filters hidden = AHidden ? QDir::Hidden | QDir::System : QDir::Filters();
    FDirModel->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | hidden);
    FFileModel->setFilter(QDir::Files | QDir::NoDotAndDotDot | hidden);
    spbHome->setVisible(!FDefaultDir.isEmpty());
    spbHome->setToolTip(Tr("Default: ") + FDefaultDir);
    cbxSelectedDir->clear();
    cbxSelectedDir->addItems(DirList);
    SetComboDropDown(cbxSelectedDir, !DirList.isEmpty());
    cbShowFiles->setVisible(AFileView);
    // Without a file view the box is unchecked, so a later run with AFileView starts with the list
    // hidden.
    if (!AFileView)
        cbShowFiles->setChecked(false);
    // GoTo runs before ShowFiles, so the file list opens on the folder that GoTo chose.
    GoTo(ADir);
    ShowFiles(AFileView && cbShowFiles->isChecked());
    Place(CenterPos);
    ShellTreeView->setFocus();
    if (exec() != mrOk)
        return false;
    // The result is the combo box's text, which Accept has already checked to be an existing
    // folder.
    ADir = SetDirName(cbxSelectedDir->currentText().trimmed());
    return true;
}

void TShellDirDialog::SetRoot(TRoot ARoot)
{
    FRoot = ARoot;
    FRootButtons[ARoot]->setChecked(true);
    const QString path = RootPath(ARoot);
    // An empty path leaves the tree at the model's top level instead of indexing an empty name.
    ShellTreeView->setRootIndex(path.isEmpty() ? QModelIndex() : FDirModel->index(path));
    // The hint lasts only until the next UpdateState overwrites it.
    if (ARoot == rtNetwork && path.isEmpty())
        laVolHint->setText(Tr("No network file systems are mounted"));
}

void TShellDirDialog::RootClicked(TRoot ARoot)
{
    SetRoot(ARoot);
    // Unlike SetRoot alone, this also selects the root folder, which writes its path into the
    // combo box through TreeSelected.
    const QString path = RootPath(ARoot);
    if (!path.isEmpty())
        ShellTreeView->setCurrentIndex(FDirModel->index(path));
    ShellTreeView->setFocus();
}

void TShellDirDialog::GoTo(const QString &APath)
{
    // Fallback order: the given path, then the default folder; with neither, the desktop root with
    // no selection and an empty text, which leaves OK disabled.
    QString path = WithoutDelim(APath.trimmed());
    if (path.isEmpty())
        path = WithoutDelim(FDefaultDir);
    if (path.isEmpty()) {
        SetRoot(rtDesktop);
        ShellTreeView->clearSelection();
        cbxSelectedDir->setEditText(QString());
        UpdateState();
        return;
    }
    // A path that is not a folder is replaced by the documents folder, or by the process's current
    // folder if that is missing too, shown under the Computer root.
    if (!QFileInfo(path).isDir()) {
        path = WithoutDelim(GetDocumentsFolder());
        if (!QFileInfo(path).isDir())
            path = QDir::currentPath();
        SetRoot(rtComputer);
    } else {
        // A folder on a network file system gets the Network root only when NetworkRoot finds a
        // mount; otherwise the whole file system is the root.
        SetRoot(GetPathKind(path) == pkNetwork && !NetworkRoot().isEmpty() ? rtNetwork : rtComputer);
    }
    const QModelIndex index = FDirModel->index(path);
    // An invalid index leaves the tree as it is, while the text below is set regardless.
    if (index.isValid()) {
        ShellTreeView->setCurrentIndex(index);
        ShellTreeView->expand(index);
        ShellTreeView->scrollTo(index);
    }
    cbxSelectedDir->setEditText(path);
    UpdateState();
}

QString TShellDirDialog::SelectedPath() const
{
    return cbxSelectedDir->currentText().trimmed();
}

void TShellDirDialog::TreeSelected()
{
    const QModelIndex index = ShellTreeView->currentIndex();
    if (!index.isValid())
        return;
    cbxSelectedDir->setEditText(FDirModel->filePath(index));
    // A hidden list is not updated; ShowFiles sets its folder when it appears.
    if (ShellListView->isVisible())
        ShellListView->setRootIndex(FFileModel->setRootPath(FDirModel->filePath(index)));
    UpdateState();
}

void TShellDirDialog::PathEdited(const QString &AText)
{
    const QString path = WithoutDelim(AText.trimmed());
    if (QFileInfo(path).isDir()) {
        const QModelIndex index = FDirModel->index(path);
        // The blocker stops TreeSelected from replacing the typed text with the model's form of
        // the path: typing /usr/ moves the tree to /usr but keeps /usr/ in the box.
        const QSignalBlocker block(ShellTreeView->selectionModel());
        ShellTreeView->setCurrentIndex(index);
        ShellTreeView->scrollTo(index);
    }
    UpdateState();
}

void TShellDirDialog::UpdateState()
{
    const QString path = SelectedPath();
    // OK is enabled only for an existing folder; a path naming a file or nothing keeps it disabled
    // and clears the hint.
    const bool exists = !path.isEmpty() && QFileInfo(path).isDir();
    OKBtn->setEnabled(exists);
    laVolHint->setText(exists ? FreeSpaceText(path) : QString());
}

void TShellDirDialog::OneUp()
{
    const QString path = WithoutDelim(SelectedPath());
    // At / or with no path there is nothing above, so only the root changes.
    if (path.isEmpty() || path == QStringLiteral("/")) {
        SetRoot(rtComputer);
    } else {
        const QString parent = ParentFolder(path);
        // The Documents root is kept only while the parent still lies in the documents folder;
        // every other case switches to Computer, whose tree holds any parent.
        if (FRoot == rtDocuments && !IsInFolder(GetDocumentsFolder(), parent))
            SetRoot(rtComputer);
        else if (FRoot != rtDocuments)
            SetRoot(rtComputer);
        const QModelIndex index = FDirModel->index(parent);
        // Setting the current index fires TreeSelected, which writes the parent's path into the
        // combo box.
        ShellTreeView->setCurrentIndex(index);
        ShellTreeView->scrollTo(index);
    }
    ShellTreeView->setFocus();
}

void TShellDirDialog::GoHome()
{
    if (FDefaultDir.isEmpty())
        return;
    if (!QFileInfo(FDefaultDir).isDir()) {
        // A default folder that no longer exists is reported and removed from the history, matched
        // without trailing delimiters and ignoring case.
        ErrorMsgDlg(SafeFormat(Tr("Directory not found:\r\n%s!"), FDefaultDir));
        DirList.removeIf([this](const QString &AEntry) {
            return WithoutDelim(AEntry).compare(WithoutDelim(FDefaultDir), Qt::CaseInsensitive) == 0;
        });
        return;
    }
    GoTo(FDefaultDir);
}

void TShellDirDialog::CreateFolder()
{
    const QString base = WithoutDelim(SelectedPath());
    if (base.isEmpty())
        return;
    QString name;
    // Cancel or a blank name ends without a message.
    if (!InputText(CenterPos, base, Tr("New subdirectory:"), false, name) || name.trimmed().isEmpty())
        return;
    const QString path = AddPath(base, name.trimmed());
    // mkpath also creates any missing folders in between, and it succeeds if the folder already
    // exists.
    if (!IsValidFileName(name.trimmed()) || !IsValidDirName(name.trimmed()) || !QDir().mkpath(path)) {
        ErrorMsgDlg(SafeFormat(Tr("Could not create directory:\r\n%s!"), path));
        return;
    }
    // The Computer root puts the new folder inside the tree before GoTo selects it.
    SetRoot(rtComputer);
    GoTo(path);
}

void TShellDirDialog::DeleteFolder()
{
    const QString path = WithoutDelim(SelectedPath());
    if (path.isEmpty() || path == QStringLiteral("/") || !QFileInfo(path).isDir())
        return;
    const int answer = ShowSelectDialog(Tr("Delete directory"), SafeFormat(Tr("Delete \"%s\""), path),
                                        mdtConfirm, cfBold, {Tr("Definitely"), Tr("To trash")}, QString());
    if (answer < 0)
        return;
    // The selection moves to the parent first, so the tree no longer holds the folder being
    // removed; path was read before this.
    OneUp();
    if (answer == 1) {
        const TTrashResult trashed = MoveToTrash(path);
        if (trashed.Ok) {
            InfoMsgDlg(SafeFormat(Tr("%s moved to the trash!"), path));
            Refresh();
            return;
        }
        // No trash on the folder's own file system: the folder stays, unless the user
        // wants it gone all the same.
        if (!ConfirmMsgDlg(
                SafeFormat(Tr("%s cannot be moved to the trash:\r\n%s\r\n\r\nDelete it definitely?"),
                           {path, trashed.Error}))) {
            Refresh();
            return;
        }
    }
    TDeleteCount count;
    // DeleteTree keeps going past failures and removes what it can, so a failure may leave the
    // folder partly emptied.
    DeleteTree(path, count);
    if (count.Failures == 0)
        InfoMsgDlg(SafeFormat(Tr("%u directories with %u files deleted!"), count.Folders, count.Files));
    else
        ErrorMsgDlg(SafeFormat(Tr("Error deleting directory:\r\n%s!"), path));
    Refresh();
}

void TShellDirDialog::Refresh()
{
    // The model watches the folders it shows; a fresh look at the selected one catches
    // what the watcher missed.
    const QString path = SelectedPath();
    if (QFileInfo(path).isDir()) {
        const QModelIndex index = FDirModel->index(path);
        // fetchMore reads the folder's entries only when the model says more can be fetched;
        // otherwise only the state is updated.
        if (index.isValid() && FDirModel->canFetchMore(index))
            FDirModel->fetchMore(index);
    }
    UpdateState();
}

void TShellDirDialog::ShowFiles(bool AShow)
{
    const QString path = SelectedPath();
    ShellListView->setVisible(AShow);
    if (AShow && QFileInfo(path).isDir())
        ShellListView->setRootIndex(FFileModel->setRootPath(path));
    // Showing files widens the dialog to at least 760 pixels for the list; hiding the list shrinks
    // the dialog back with adjustSize.
    if (AShow)
        resize(qMax(width(), 760), height());
    else
        adjustSize();
    UpdateState();
}

void TShellDirDialog::Accept()
{
    const QString path = SelectedPath();
    if (path.isEmpty() || !QFileInfo(path).isDir())
        return;
    // A case-insensitive match means the path is already in the history; only a new path needs
    // room, so the last entry is dropped once MaxHistory is reached.
    const bool known = std::any_of(DirList.cbegin(), DirList.cend(), [&path](const QString &AEntry) {
        return AEntry.compare(path, Qt::CaseInsensitive) == 0;
    });
    if (!known && DirList.size() >= MaxHistory)
        DirList.removeLast();
    AddToHistory(DirList, path, Qt::CaseInsensitive);
    done(mrOk);
}

QString TShellDirDialog::SizeText(qint64 ABytes)
{
    // Example: 1536 bytes become 1.5 KiB, shown as 1.50 KiB; 157286400 bytes stop at 150 MiB,
    // shown with no decimals; GiB is the largest unit and always gets two decimals.
    if (ABytes < 1024)
        return QString::number(ABytes) + QStringLiteral(" B");
    const char *const units[] = {"KiB", "MiB", "GiB"};
    double size = double(ABytes);
    int unit = -1;
    while (size >= 1024 && unit < 2) {
        size /= 1024;
        ++unit;
    }
    int decimals = 2;
    if (unit < 2)
        decimals = size < 10 ? 2 : size < 100 ? 1 : 0;
    // QLocale writes the number with the user's decimal separator.
    return QLocale().toString(size, 'f', decimals) + u' ' + QLatin1String(units[unit]);
}

QString TShellDirDialog::FreeSpaceText(const QString &APath)
{
    const QStorageInfo storage(APath);
    // Storage that is invalid, not ready or has no size gives an empty hint.
    if (!storage.isValid() || !storage.isReady() || storage.bytesTotal() <= 0)
        return QString();
    return SizeText(storage.bytesAvailable()) + Tr(" free of ") + SizeText(storage.bytesTotal());
}

bool SelectFolderEx(const QString &ATitle, bool AHidden, bool AFileView, bool AZipAsFiles,
                    const QString &AHomeDir, QString &ADir)
{
    // Archives are plain files to the folder tree here, so AZipAsFiles changes nothing.
    Q_UNUSED(AZipAsFiles);
    // The QPointer turns null when the main window deletes the dialog, so the next call builds a
    // new one; otherwise one dialog keeps its state, such as the Show files box, between runs.
    static QPointer<TShellDirDialog> instance;
    QWidget *owner = MainWindow();
    if (!owner) {
        // Without a main window, a dialog lives for this call only.
        TShellDirDialog dialog;
        return dialog.Execute(ATitle, AHidden, AFileView, AHomeDir, ADir);
    }
    if (!instance)
        instance = new TShellDirDialog(owner);
    return instance->Execute(ATitle, AHidden, AFileView, AHomeDir, ADir);
}

bool SelectFolder(const QString &ATitle, bool AHidden, bool AFileView, const QString &AHomeDir, QString &ADir)
{
    // AZipAsFiles is passed as true, but SelectFolderEx ignores it.
    return SelectFolderEx(ATitle, AHidden, AFileView, true, AHomeDir, ADir);
}
