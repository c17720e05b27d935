/*
 * Provides a dialog that starts either a chosen file manager or another program under a different
 * user account. The constructor builds two rows, each with an input, a browse button and a Start
 * button. Each Start button ends exec with its own result code after CanStart accepts that row.
 * Execute prefills the account, runs the dialog, checks root rights and obtains a password, then
 * hands back the account, password and program. LoadFromIni records the ini file and section that
 * SaveToIni, called from the destructor, writes back, including the program history held in the
 * combo box.
 */
#include "ui/AppDlg.h"

#include "config/IniHistory.h"
#include "config/ProgramEnv.h"
#include "config/UnicodeIniFile.h"
#include "platform/Process.h"
#include "run/CommandLine.h"
#include "ui/FormUtils.h"
#include "ui/NewPwdDlg.h"
#include "ui/ShowMessageDlg.h"
#include "util/Errors.h"
#include "util/FileUtils.h"
#include "util/SafeFormat.h"
#include "util/Translate.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include <unistd.h>

namespace {

// The browse button adds to the history's top; from this many entries on it drops the last.
constexpr int BrowseHistoryLimit = 8;
// Result codes for exec(), given to the Start buttons and compared in Execute to tell which row
// was chosen.
constexpr int StartFileMgr = 100;
constexpr int StartApp = 101;

QToolButton *NewBrowseButton(QWidget *AParent, const char *AName, const QString &AHint)
{
    return NewGlyphButton(AParent, AName, AParent->style()->standardIcon(QStyle::SP_DirOpenIcon), AHint);
}

} // namespace

// The program is the first word of the split command line, and an empty command is false. Whether
// the program is findable is checked with NeedsPassword of the account as a flag.
bool CommandProgramExists(const QString &ACommand, const QString &AAccount)
{
    const QStringList words = SplitCommandLine(ACommand);
    return !words.isEmpty() && ProgramFindable(words.constFirst(), NeedsPassword(AAccount));
}

TAppDialog::TAppDialog(QWidget *AParent)
    : TPlacedDialog(AParent,
                    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("AppDialog"));
    setWindowTitle(Tr("Start an application under different user account"));

    auto *gbFileMgr = new QGroupBox(Tr("User selected file manager"), this);
    edFileMgr = new QLineEdit(gbFileMgr);
    edFileMgr->setObjectName(QStringLiteral("edFileMgr"));
    edFileMgr->setAccessibleName(gbFileMgr->title());
    bbFileMgr = NewBrowseButton(gbFileMgr, "bbFileMgr", Tr("Select file manager"));
    // The lambda hands CanStart this row's mode, so errors and focus refer to the file-manager
    // field.
    btnFileMgr = NewResultButton(this, gbFileMgr, Tr("Start"), "btnFileMgr", StartFileMgr, false,
                                 [this] { return CanStart(amFileMgr); });
    btnFileMgr->setToolTip(Tr("Run file manager"));
    btnFileMgr->setAccessibleDescription(btnFileMgr->toolTip());
    auto *fileMgrRow = new QHBoxLayout(gbFileMgr);
    fileMgrRow->addWidget(edFileMgr, 1);
    fileMgrRow->addWidget(bbFileMgr);
    fileMgrRow->addWidget(btnFileMgr);

    auto *gbApp = new QGroupBox(Tr("Other application"), this);
    cbApp = new QComboBox(gbApp);
    cbApp->setObjectName(QStringLiteral("cbApp"));
    cbApp->setEditable(true);
    // Typed text is never added to the list; the history changes only through LoadFromIni and
    // Browse.
    cbApp->setInsertPolicy(QComboBox::NoInsert);
    cbApp->setMaxVisibleItems(15);
    cbApp->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    cbApp->setMinimumContentsLength(30);
    cbApp->setAccessibleName(gbApp->title());
    bbApp = NewBrowseButton(gbApp, "bbApp", Tr("Select application"));
    btnApp = NewResultButton(this, gbApp, Tr("Start"), "btnApp", StartApp, true,
                             [this] { return CanStart(amApp); });
    btnApp->setToolTip(Tr("Run selected application"));
    btnApp->setAccessibleDescription(btnApp->toolTip());
    auto *appRow = new QHBoxLayout(gbApp);
    appRow->addWidget(cbApp, 1);
    appRow->addWidget(bbApp);
    appRow->addWidget(btnApp);

    auto *laAccount = new QLabel(Tr("User account:"), this);
    edAccount = new QLineEdit(this);
    edAccount->setObjectName(QStringLiteral("edAccount"));
    edAccount->setPlaceholderText(Tr("User account"));
    edAccount->setToolTip(Tr("User account"));
    laAccount->setBuddy(edAccount);
    // mrCancel is neither start code, so closing makes Execute return false.
    CloseBtn = NewResultButton(this, this, Tr("Close"), "CloseBtn", mrCancel);

    auto *bottom = new QHBoxLayout;
    bottom->addWidget(laAccount);
    bottom->addWidget(edAccount, 1);
    bottom->addSpacing(20);
    bottom->addWidget(CloseBtn);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(gbFileMgr);
    layout->addWidget(gbApp);
    layout->addLayout(bottom);
    // Width is scaled for the current screen, and height comes from the finished layout's size
    // hint.
    resize(ScaleForScreen(520, screen()), sizeHint().height());

    connect(bbFileMgr, &QToolButton::clicked, this, [this] { Browse(true); });
    connect(bbApp, &QToolButton::clicked, this, [this] { Browse(false); });

    AddHintKey(this);
    SetScreenReaderTabStops(this);
}

TAppDialog::~TAppDialog()
{
    // Settings are written whenever the dialog is destroyed; the success result is ignored here.
    SaveToIni();
}

QStringList TAppDialog::Apps() const
{
    // Items are read in list order, top first, which is the order saved as history and trimmed by
    // Browse.
    QStringList apps;
    for (int i = 0; i < cbApp->count(); ++i)
        apps << cbApp->itemText(i);
    return apps;
}

void TAppDialog::LoadFromIni(const QString &AIniName, const QString &ASection)
{
    FIniName = AIniName;
    FSection = ASection;
    // Name and section are stored even when empty; an empty name turns off both loading and
    // saving.
    if (AIniName.isEmpty())
        return;
    try {
        const std::unique_ptr<TUnicodeIniFile> ini = TUnicodeIniFile::CreateForRead(AIniName);
        QStringList apps;
        // The combo items are replaced only when ReadHistory reports success, otherwise the
        // existing items stay.
        if (ReadHistory(*ini, ASection, QStringLiteral("App"), false, MaxApps, apps)) {
            cbApp->clear();
            cbApp->addItems(apps);
        }
        const QRect place = geometry();
        // Each missing key falls back to the current geometry value, so a partial section leaves
        // the other values as they are.
        move(ini->ReadInteger(ASection, QStringLiteral("Left"), place.left()),
             ini->ReadInteger(ASection, QStringLiteral("Top"), place.top()));
        resize(ini->ReadInteger(ASection, QStringLiteral("Width"), place.width()),
               ini->ReadInteger(ASection, QStringLiteral("Height"), place.height()));
        edFileMgr->setText(ini->ReadString(ASection, QStringLiteral("FileManager"), QString()));
        cbApp->setEditText(ini->ReadString(ASection, QStringLiteral("Application"), QString()));
    } catch (const EAkError &error) {
        // The dialog works without its remembered texts; the file stays for the main window.
        qWarning("%s", qPrintable(error.Message()));
        // With the name cleared, SaveToIni later writes nothing.
        FIniName.clear();
    }
}

bool TAppDialog::SaveToIni() const
{
    // No ini file counts as success without writing.
    if (FIniName.isEmpty())
        return true;
    try {
        const std::unique_ptr<TUnicodeIniFile> ini = TUnicodeIniFile::CreateForWrite(FIniName, false);
        WriteHistory(*ini, FSection, QStringLiteral("App"), false, Apps(), true);
        const QRect place = geometry();
        ini->WriteInteger(FSection, QStringLiteral("Top"), place.top());
        ini->WriteInteger(FSection, QStringLiteral("Left"), place.left());
        ini->WriteInteger(FSection, QStringLiteral("Height"), place.height());
        ini->WriteInteger(FSection, QStringLiteral("Width"), place.width());
        ini->WriteString(FSection, QStringLiteral("FileManager"), edFileMgr->text());
        ini->WriteString(FSection, QStringLiteral("Application"), cbApp->currentText());
        ini->Close();
        return true;
    } catch (const EAkError &error) {
        qWarning("%s", qPrintable(error.Message()));
        // Failure is reported only as a warning and false.
        return false;
    }
}

// Returns false, leaving the outputs untouched, when the dialog is closed, the root check fails or
// the password prompt is cancelled. On success it returns the trimmed account, the password and
// the trimmed program text.
bool TAppDialog::Execute(QString &AUser, QString &APwd, QString &AApp)
{
    edAccount->setText(AUser);
    Place(CenterPos);
    const int result = exec();
    // Any other result, such as mrCancel from Close, means nothing is started.
    if (result != StartFileMgr && result != StartApp)
        return false;
    Mode = result == StartFileMgr ? amFileMgr : amApp;
    const QString account = edAccount->text().trimmed();
    // Asking for a password that only root could use would waste it.
    if (geteuid() != 0 && NeedsPassword(account)) {
        ErrorMsgDlg(SafeFormat(
            Tr("Only root can start programs under user account \"%s\": start AkStarter as administrator"),
            account));
        return false;
    }
    QString password = APwd;
    // The given password is reused only for the same account, ignoring case. E.g. AUser "Bob" and
    // a typed "bob" keep it, while a typed "alice" clears it and asks.
    if (password.isEmpty() || account.compare(AUser, Qt::CaseInsensitive) != 0) {
        password.clear();
        if (!AskNewPassword(Tr("Password for user: ") + account, password))
            return false;
    }
    AUser = account;
    APwd = password;
    AApp = Mode == amFileMgr ? edFileMgr->text().trimmed() : cbApp->currentText().trimmed();
    return true;
}

bool TAppDialog::CanStart(TAppMode AMode)
{
    // The file manager must be an existing regular file; the application check also depends on the
    // typed account.
    if (AMode == amFileMgr && !QFileInfo(edFileMgr->text().trimmed()).isFile()) {
        ErrorMsgDlg(Tr("Please specify a file manager!"));
        edFileMgr->setFocus();
        return false;
    }
    if (AMode == amApp && !CommandProgramExists(cbApp->currentText(), edAccount->text().trimmed())) {
        ErrorMsgDlg(Tr("Please specify an application!"));
        cbApp->setFocus();
        return false;
    }
    return true;
}

void TAppDialog::Browse(bool AFileMgr)
{
    // For the application row, only the program part of the command line locates the start folder.
    const QString current =
        AFileMgr ? edFileMgr->text().trimmed() : SplitCommandLine(cbApp->currentText()).value(0);
    // An empty entry starts browsing in the program's own folder; otherwise it starts in the
    // entry's folder.
    const QString start = current.isEmpty() ? ProgramEnv().ProgramDir : QFileInfo(current).absolutePath();
    QFileDialog dialog(this, AFileMgr ? Tr("Select file manager") : Tr("Select application"), start,
                       Tr("Programs") + QStringLiteral(" (*);;") + Tr("all") + QStringLiteral(" (*)"));
    dialog.setObjectName(QStringLiteral("ProgramOpenDialog"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString file = dialog.selectedFiles().constFirst();
    if (AFileMgr) {
        edFileMgr->setText(file);
        return;
    }
    QStringList apps = Apps();
    // The path is quoted so that a path containing spaces stays one word when SplitCommandLine
    // reads it back.
    const QString entry = QuoteArgument(file);
    // A new entry on a list of 8 or more first trims it to 7, so after adding it the list holds 8;
    // e.g. 9 remembered items with a new file give 7 kept plus the new one.
    if (!apps.contains(entry) && apps.size() >= BrowseHistoryLimit)
        apps = apps.mid(0, BrowseHistoryLimit - 1);
    AddToHistory(apps, entry, Qt::CaseSensitive);
    cbApp->clear();
    cbApp->addItems(apps);
    // Selects the first item, which puts the chosen program into the edit text.
    cbApp->setCurrentIndex(0);
}
