/*
 * The program's main window edits the backup groups kept in the starter's configuration and starts
 * runs, logs, launchers and scheduled tasks from them. CreateControls builds every control once
 * and wires its signals. ShowGroup copies one group into the controls and makes it current, and
 * StoreGroup copies the controls back into the current group; every command that switches group,
 * runs, saves or closes calls StoreGroup first, so edits made only in the controls are never lost.
 * SaveConfig writes the whole configuration unless the window is read-only or the settings failed
 * to load. A run blocks inside the click handler with the central widget disabled, so a close
 * during it is deferred until the run returns.
 */
#include "app/MainForm.h"

#include "app/MainCommands.h"
#include "backup/BackupProgram.h"
#include "backup/TaskFile.h"
#include "config/ProgramEnv.h"
#include "platform/Process.h"
#include "run/CommandLine.h"
#include "run/RunLog.h"
#include "run/Starter.h"
#include "schedule/TaskScheduleDlg.h"
#include "schedule/WinTask.h"
#include "ui/AppDlg.h"
#include "ui/DlgHelpers.h"
#include "ui/EditHistListDlg.h"
#include "ui/FormUtils.h"
#include "ui/InpText.h"
#include "ui/MailDlg.h"
#include "ui/NewPwdDlg.h"
#include "ui/NumberEd.h"
#include "ui/PwdDlg.h"
#include "ui/ShellDirDlg.h"
#include "ui/ShortcutDlg.h"
#include "ui/ShowMessageDlg.h"
#include "ui/ShowTextDlg.h"
#include "util/ArgumentText.h"
#include "util/FileUtils.h"
#include "util/SafeFormat.h"
#include "util/SystemInfo.h"
#include "util/Translate.h"
#include "util/VersionInfo.h"

#include <QApplication>
#include <QBoxLayout>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QToolButton>

#include <cstdlib>
#include <unistd.h>

namespace {

// Name of the group added when the configuration has none; it goes through Tr where it is used, so
// the stored name is in the user's language.
const QString NewGroupName = QStringLiteral("New group");
// Seconds put into the delay field when the delay box is checked while the field reads 0.
constexpr int DefaultStartDelay = 20;

// The selector shows each name after one blank.
class TGroupDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QString displayText(const QVariant &AValue, const QLocale &ALocale) const override
    {
        // Only the painting of the drop-down list gets the blank; the item text stored in the
        // combo box, and so the text in its edit field, stays as stored.
        return u' ' + QStyledItemDelegate::displayText(AValue, ALocale);
    }
};

// Task lines are indented; the selected one is navy on light sky-blue in the light look,
// while a dark palette keeps its own highlight.
class TTaskDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *APainter, const QStyleOptionViewItem &AOption,
               const QModelIndex &AIndex) const override
    {
        // Works on a copy, so the changed palette and indent apply only to this one paint call.
        QStyleOptionViewItem option(AOption);
        const QPalette &palette = option.palette;
        // A base lightness of 128 or more counts as a light look: a white base (255) gets the
        // sky-blue highlight, while a dark base of 40 keeps the style's own.
        if (palette.color(QPalette::Base).lightness() >= 128) {
            for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
                option.palette.setColor(group, QPalette::Highlight, QColor(166, 202, 240));
                option.palette.setColor(group, QPalette::HighlightedText, QColor(0, 0, 128));
            }
        }
        // The highlight fills the whole row before the indent below, so the five-pixel gap to the
        // left of the text is coloured as well.
        if (option.state & QStyle::State_Selected)
            APainter->fillRect(option.rect, option.palette.brush(QPalette::Highlight));
        // Shifts only the content 5 pixels to the right; the base class then draws text, check box
        // and its own selection inside that narrower rect.
        option.rect.adjust(5, 0, 0, 0);
        QStyledItemDelegate::paint(APainter, option, AIndex);
    }
};

// The style's glyph for a button. The style's full icon decodes every size it has, up to
// 128 pixels, at once; twenty of them made up a good part of the window's start. On a
// screen of normal density the style's own small pixmap serves; denser screens get the
// full icon, which stays sharp there.
QIcon GlyphIcon(QWidget *AParent, QStyle::StandardPixmap AGlyph)
{
    if (AParent->devicePixelRatioF() <= 1.0) {
        const QPixmap small = AParent->style()->standardPixmap(AGlyph, nullptr, AParent);
        // A style with no small pixmap for this glyph falls through to the full icon.
        if (!small.isNull())
            return QIcon(small);
    }
    return AParent->style()->standardIcon(AGlyph, nullptr, AParent);
}

// Every glyph button shows its icon at 20 by 20 pixels, whatever sizes the icon holds; the
// global-scope call picks the NewGlyphButton that takes a ready icon, not the one below in this
// unnamed namespace.
QToolButton *SizedGlyphButton(QWidget *AParent, const char *AName, const QIcon &AIcon, const QString &AHint)
{
    QToolButton *button = ::NewGlyphButton(AParent, AName, AIcon, AHint);
    button->setIconSize(QSize(20, 20));
    return button;
}

// Same as SizedGlyphButton, with the icon taken from the style's standard glyphs through
// GlyphIcon.
QToolButton *NewGlyphButton(QWidget *AParent, const char *AName, QStyle::StandardPixmap AGlyph,
                            const QString &AHint)
{
    return SizedGlyphButton(AParent, AName, GlyphIcon(AParent, AGlyph), AHint);
}

// Sets the object name and hands back the widget, so creating, naming and assigning fit in one
// expression; the names are what findChild looks up.
template <typename T> T *Named(T *AWidget, const char *AName)
{
    AWidget->setObjectName(QString::fromLatin1(AName));
    return AWidget;
}

// A number field with its up/down buttons, both with the hint.
void SetupNumber(TRangeEdit *AEdit, TNumUpDown *AUpDown, int AMin, int AMax, int AStep, const QString &AHint)
{
    AEdit->SetMinValue(AMin);
    AEdit->SetMaxValue(AMax);
    // Starts at the minimum, so the field holds a value in range before ShowGroup sets a group's
    // value.
    AEdit->SetValue(AMin);
    AEdit->setToolTip(AHint);
    AEdit->setAccessibleDescription(AHint);
    AEdit->setMaximumWidth(60);
    // The up/down control steps the associated field by AStep; the delay field, for instance, goes
    // 0, 5, 10 and so on up to 3600.
    AUpDown->SetAssociate(AEdit);
    AUpDown->SetIncrement(AStep);
    AUpDown->setToolTip(AHint);
    AUpDown->setAccessibleName(AHint);
}

// The number as typed: a value outside the range is clamped, since the group keeps one
// that the next start can use.
int FieldValue(TRangeEdit *AEdit)
{
    // CheckRange throws EUserRangeError for a value outside the range; the catch writes the
    // field's value back without telling the user, and qBound then clamps it, so 5000 typed into
    // the delay field (maximum 3600) is stored as 3600.
    try {
        AEdit->CheckRange();
    } catch (const EUserRangeError &) {
        AEdit->SetValue(AEdit->Value());
    }
    return int(qBound(AEdit->MinValue(), AEdit->Value(), AEdit->MaxValue()));
}

// Falls back to the fixed name when ProgramEnv has no ProgramInfo; the result goes into the
// version line, the info text and the saved settings.
QString ProgramIdentity()
{
    const std::optional<TFileVersionInfo> &info = ProgramEnv().ProgramInfo;
    return info ? info->InternalName : QStringLiteral("AkStarter");
}

// Empty when there is no ProgramInfo; passed to Save next to the identity.
QString ProgramVersion()
{
    const std::optional<TFileVersionInfo> &info = ProgramEnv().ProgramInfo;
    return info ? info->Version : QString();
}

} // namespace

TMainForm::TMainForm(TStarter &AStarter, const TConfigResult &ALoaded, QWidget *AParent)
    : QMainWindow(AParent), FStarter(AStarter), FLoaded(ALoaded)
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(Tr("Start Arkivo under different user account"));
    // RunGroup and RunBackup are called synchronously from the click handlers, so the Stop button,
    // a close and repaints during a run can be handled only when the starter calls this hook; a
    // hook already set is kept.
    if (!FStarter.ProcessEvents)
        FStarter.ProcessEvents = [] { QCoreApplication::processEvents(); };
    // Read once here and passed by reference to every log viewer that ShowLog opens.
    ReadPrinterSettings(ProgramEnv().BackupIniName, QStringLiteral("Printer"), FPrinterSettings);
    CreateControls();
    AddHintKey(this);
    // WindowShortcut lets F1 work from any control in this window, not only from the one with
    // focus.
    auto *help = new QShortcut(QKeySequence(Qt::Key_F1), this);
    help->setContext(Qt::WindowShortcut);
    connect(help, &QShortcut::activated, this, &TMainForm::bbHelpClick);
    // Runs after CreateControls, so every control exists when its tab stop is set.
    SetScreenReaderTabStops(this);
    // 591 by 531 is the designed size, scaled for the density of the screen the window is on.
    resize(ScaleForScreen(591, screen()), ScaleForScreen(531, screen()));
    // The designed size; the place the configuration keeps, moved onto the screen.
    const TStarterConfig &config = Config();
    // Top and Left both 0 mean no stored place, and the window system places the window; otherwise
    // ClampForm pulls a stored place back onto a screen, for example when it lay on a screen that
    // is no longer there.
    if (config.Top != 0 || config.Left != 0) {
        move(config.Left, config.Top);
        ClampForm(this);
    }
}

TMainForm::~TMainForm()
{
    // The group field loses the focus while the window goes: no renaming then.
    disconnect(cbTasks->lineEdit(), nullptr, this, nullptr);
    // The dialogs write their sections after the window's own save.
    FAppDialog.reset();
    FMailDialog.reset();
}

// Each reads its histories when it is made and writes them when the window goes.
TMailDialog &TMainForm::MailDialog()
{
    // Created on first use and loaded from the backup settings file, so the window's start does
    // not pay for it.
    if (!FMailDialog) {
        FMailDialog = std::make_unique<TMailDialog>(this);
        FMailDialog->LoadFromIni(ProgramEnv().BackupIniName);
    }
    return *FMailDialog;
}

TAppDialog &TMainForm::AppDialog()
{
    if (!FAppDialog) {
        FAppDialog = std::make_unique<TAppDialog>(this);
        // Its history comes from the section "Applications" of the starter's own settings file,
        // not from the backup settings file that the mail dialog reads.
        FAppDialog->LoadFromIni(ProgramEnv().IniName, QStringLiteral("Applications"));
    }
    return *FAppDialog;
}

TShortcutDialog &TMainForm::ShortcutDialog()
{
    // Nothing is loaded for it; each Execute call gets its values from the caller.
    if (!FShortcutDialog)
        FShortcutDialog = std::make_unique<TShortcutDialog>(this);
    return *FShortcutDialog;
}

// A const method hands out a mutable reference because the configuration belongs to the starter,
// not to the window.
TStarterConfig &TMainForm::Config() const
{
    return FStarter.Config;
}

TTaskProperties *TMainForm::Group() const
{
    // May be null; every caller in this window checks before use.
    return Config().CurrentGroup();
}

void TMainForm::CreateControls()
{
    auto *central = new QWidget(this);
    central->setObjectName(QStringLiteral("paMain"));
    setCentralWidget(central);

    // Group row.
    Label1 = Named(new QLabel(Tr("Group name:"), central), "Label1");
    cbTasks = Named(new QComboBox(central), "cbTasks");
    cbTasks->setMaxVisibleItems(15);
    cbTasks->setItemDelegate(new TGroupDelegate(cbTasks));
    // With this policy and a minimum of 20 characters, the box is at least 20 characters wide and
    // does not grow with a long group name.
    cbTasks->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    cbTasks->setMinimumContentsLength(20);
    cbTasks->setToolTip(Tr("Group name"));
    cbTasks->setAccessibleName(Tr("Group name"));
    // The shown group is renamed by typing its new name over the old one.
    cbTasks->setEditable(true);
    // NoInsert keeps the items in step with Config().Groups: a typed name never becomes a new item
    // and reaches the group only through RenameGroup.
    cbTasks->setInsertPolicy(QComboBox::NoInsert);
    // Without a completer, typing a new name is not completed into the name of an existing group.
    cbTasks->setCompleter(nullptr);
    cbTasks->lineEdit()->setPlaceholderText(Tr("Group name"));
    cbTasks->lineEdit()->setAccessibleName(Tr("Group name"));
    Label1->setBuddy(cbTasks);
    bbEditGroups =
        NewGlyphButton(central, "bbEditGroups", QStyle::SP_FileDialogDetailedView, Tr("Edit group list"));
    bbNewGroup = NewGlyphButton(central, "bbNewGroup", QStyle::SP_FileDialogNewFolder, Tr("Add new group"));

    laAccount = Named(new QLabel(Tr("User account:"), central), "laAccount");
    edAccount = Named(new QLineEdit(central), "edAccount");
    edAccount->setPlaceholderText(Tr("User account"));
    laAccount->setBuddy(edAccount);
    // The password button's icon comes from PasswordIcon with the window's palette, not from the
    // style's glyphs.
    btnUserPwd = SizedGlyphButton(central, "btnUserPwd", PasswordIcon(palette()),
                                  Tr("Enter fixed password for user account"));

    auto *top = new QGridLayout;
    top->addWidget(Label1, 0, 0);
    top->addWidget(cbTasks, 0, 1);
    top->addWidget(bbEditGroups, 0, 2);
    top->addWidget(bbNewGroup, 0, 3);
    top->addWidget(laAccount, 1, 0);
    top->addWidget(edAccount, 1, 1);
    top->addWidget(btnUserPwd, 1, 2);
    // Only the field column stretches; the labels and buttons keep their size.
    top->setColumnStretch(1, 1);

    // Task list with its buttons.
    Label2 = Named(new QLabel(Tr("Backup tasks:"), central), "Label2");
    lbTasks = Named(new QListWidget(central), "lbTasks");
    lbTasks->setToolTip(Tr("Selected backup tasks"));
    lbTasks->setAccessibleName(Tr("Backup tasks:"));
    lbTasks->setItemDelegate(new TTaskDelegate(lbTasks));
    // Long paths are shortened in the middle; the whole path is the line's tool tip.
    lbTasks->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    lbTasks->setTextElideMode(Qt::ElideMiddle);
    Label2->setBuddy(lbTasks);
    bbAddTask =
        NewGlyphButton(central, "bbAddTask", QStyle::SP_DialogOpenButton, Tr("Add backup task to list"));
    bbRemTask =
        NewGlyphButton(central, "bbRemTask", QStyle::SP_TrashIcon, Tr("Remove backup task from list"));
    bbEdit = NewGlyphButton(central, "bbEdit", QStyle::SP_FileDialogContentsView, Tr("Edit backup task"));
    bbShowAkLog =
        NewGlyphButton(central, "bbShowAkLog", QStyle::SP_FileDialogInfoView, Tr("Show backup log file"));
    UpBtn = NewGlyphButton(central, "UpBtn", QStyle::SP_ArrowUp, Tr("Move backup task one up"));
    DownBtn = NewGlyphButton(central, "DownBtn", QStyle::SP_ArrowDown, Tr("Move backup task one down"));
    auto *taskButtons = new QHBoxLayout;
    for (QToolButton *button : {bbAddTask, bbRemTask, bbEdit, bbShowAkLog})
        taskButtons->addWidget(button);
    taskButtons->addStretch(1);
    taskButtons->addWidget(UpBtn);
    taskButtons->addWidget(DownBtn);
    auto *tasks = new QVBoxLayout;
    tasks->addWidget(Label2);
    tasks->addWidget(lbTasks, 1);
    tasks->addLayout(taskButtons);

    // Options on the right.
    gbPassword = Named(new QGroupBox(Tr("Password"), central), "gbPassword");
    rbPwdPrompt = Named(new QRadioButton(Tr("Prompt for password"), gbPassword), "rbPwdPrompt");
    rbPwdFixed = Named(new QRadioButton(Tr("Use fixed password"), gbPassword), "rbPwdFixed");
    rbPwdNone =
        Named(new QRadioButton(Tr("No password (when AkStarter runs as root)"), gbPassword), "rbPwdNone");
    // Prompting is the default until ShowGroup sets the group's own choice.
    rbPwdPrompt->setChecked(true);
    auto *pwdLayout = new QVBoxLayout(gbPassword);
    pwdLayout->addWidget(rbPwdPrompt);
    pwdLayout->addWidget(rbPwdFixed);
    pwdLayout->addWidget(rbPwdNone);
    cbRunAs = Named(new QCheckBox(Tr("Run as administrator"), central), "cbRunAs");

    rgStatus = Named(new QGroupBox(Tr("Status window"), central), "rgStatus");
    // The button ids 0 to 4 are the stored Status values; ShowGroup and StoreGroup convert between
    // them by id alone.
    FStatusButtons = new QButtonGroup(rgStatus);
    auto *statusLayout = new QVBoxLayout(rgStatus);
    const char *const statusItems[] = {
        TrNoop("None"), TrNoop("Close automatically"), TrNoop("Always wait for prompt"),
        TrNoop("Wait for prompt only on errors"), TrNoop("Show only on errors")};
    for (int i = 0; i < int(std::size(statusItems)); ++i) {
        auto *radio = new QRadioButton(Tr(statusItems[i]), rgStatus);
        radio->setObjectName(QStringLiteral("rgStatus%1").arg(i));
        // F11 on an item names its group.
        radio->setToolTip(rgStatus->title());
        FStatusButtons->addButton(radio, i);
        statusLayout->addWidget(radio);
    }
    // paStat holds the display-time field, which is shown only for ids 1 ("Close automatically")
    // and 3 ("Wait for prompt only on errors").
    paStat = Named(new QWidget(rgStatus), "paStat");
    laWait = Named(new QLabel(Tr("Status display time:"), paStat), "laWait");
    reWait = Named(new TRangeEdit(paStat), "reWait");
    udWait = Named(new TNumUpDown(paStat), "udWait");
    laSecond = Named(new QLabel(Tr("s"), paStat), "laSecond");
    // 1 to 99 seconds, in steps of 1.
    SetupNumber(reWait, udWait, 1, 99, 1, Tr("Number of seconds"));
    reWait->setAccessibleName(laWait->text());
    laWait->setBuddy(reWait);
    auto *statLayout = new QHBoxLayout(paStat);
    statLayout->setContentsMargins(0, 0, 0, 0);
    statLayout->addWidget(laWait);
    statLayout->addWidget(reWait);
    statLayout->addWidget(udWait);
    statLayout->addWidget(laSecond);
    statLayout->addStretch(1);
    statusLayout->addWidget(paStat);

    paSettings = Named(new QWidget(central), "paSettings");
    cbSplash = Named(new QCheckBox(Tr("No splash screen"), paSettings), "cbSplash");
    cbSound = Named(new QCheckBox(Tr("Play sound"), paSettings), "cbSound");
    cbParallel = Named(new QCheckBox(Tr("Parallel processing of tasks"), paSettings), "cbParallel");
    cbDelay = Named(new QCheckBox(Tr("Delay between tasks"), paSettings), "cbDelay");
    reDelay = Named(new TRangeEdit(paSettings), "reDelay");
    udDelay = Named(new TNumUpDown(paSettings), "udDelay");
    Label4 = Named(new QLabel(Tr("s"), paSettings), "Label4");
    // 0 to 3600 seconds, in steps of 5; 0 means no delay between tasks.
    SetupNumber(reDelay, udDelay, 0, 3600, 5, Tr("Number of seconds"));
    reDelay->setAccessibleName(cbDelay->text());
    auto *settingsLayout = new QVBoxLayout(paSettings);
    settingsLayout->setContentsMargins(0, 0, 0, 0);
    settingsLayout->addWidget(cbSplash);
    settingsLayout->addWidget(cbSound);
    settingsLayout->addWidget(cbParallel);
    auto *delayRow = new QHBoxLayout;
    delayRow->addWidget(cbDelay);
    delayRow->addWidget(reDelay);
    delayRow->addWidget(udDelay);
    delayRow->addWidget(Label4);
    delayRow->addStretch(1);
    settingsLayout->addLayout(delayRow);

    auto *options = new QVBoxLayout;
    options->addWidget(gbPassword);
    options->addWidget(cbRunAs);
    options->addWidget(rgStatus);
    options->addWidget(paSettings);
    options->addStretch(1);

    auto *middle = new QHBoxLayout;
    middle->addLayout(tasks, 1);
    middle->addLayout(options);

    // Log folder and mail.
    laLogDir = Named(new QLabel(Tr("Directory for log files:"), central), "laLogDir");
    edLogDir = Named(new QLineEdit(central), "edLogDir");
    laLogDir->setBuddy(edLogDir);
    bbLogDir = NewGlyphButton(central, "bbLogDir", QStyle::SP_DirOpenIcon, Tr("Select log directory"));
    cbMail = Named(new QCheckBox(Tr("Send mail on errors"), central), "cbMail");
    MailBtn = NewGlyphButton(central, "MailBtn", QStyle::SP_DriveNetIcon,
                             Tr("Settings for automatic E-Mail delivery after backup"));
    auto *logRow = new QHBoxLayout;
    logRow->addWidget(laLogDir);
    logRow->addWidget(edLogDir, 1);
    logRow->addWidget(bbLogDir);
    auto *mailRow = new QHBoxLayout;
    mailRow->addWidget(cbMail);
    mailRow->addWidget(MailBtn);
    mailRow->addStretch(1);

    // Bottom row.
    laVersion = Named(new QLabel(central), "laVersion");
    bbNewWinTask = SizedGlyphButton(central, "bbNewWinTask", ScheduleIcon(palette(), false),
                                    Tr("Create scheduled task"));
    bbEditWinTask =
        SizedGlyphButton(central, "bbEditWinTask", ScheduleIcon(palette(), true), Tr("Edit scheduled task"));
    bbDesktop = NewGlyphButton(central, "bbDesktop", QStyle::SP_DesktopIcon,
                               Tr("Create Desktop shortcut to start backups"));
    bbStartApp = NewGlyphButton(central, "bbStartApp", QStyle::SP_ComputerIcon,
                                Tr("Start an application under different user account"));
    bbStart = Named(new QPushButton(Tr("Start backup"), central), "bbStart");
    bbStart->setIcon(GlyphIcon(this, QStyle::SP_MediaPlay));
    bbStart->setToolTip(Tr("Start backup group immediately"));
    bbStart->setDefault(true);
    bbShowLog = NewGlyphButton(central, "bbShowLog", QStyle::SP_FileIcon, Tr("Show AkStarter log file"));
    bbHelp = NewGlyphButton(central, "bbHelp", QStyle::SP_DialogHelpButton, Tr("Program help"));
    bbInfo =
        NewGlyphButton(central, "bbInfo", QStyle::SP_MessageBoxInformation, Tr("Info about the program"));
    bbQuit =
        NewGlyphButton(central, "bbQuit", QStyle::SP_DialogCloseButton, Tr("Quit program and save settings"));
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(laVersion, 1);
    for (QWidget *button : std::initializer_list<QWidget *>{
             bbNewWinTask, bbEditWinTask, bbDesktop, bbStartApp, bbStart, bbShowLog, bbHelp, bbInfo, bbQuit})
        bottom->addWidget(button);

    auto *layout = new QVBoxLayout(central);
    layout->addLayout(top);
    layout->addLayout(middle, 1);
    layout->addLayout(logRow);
    layout->addLayout(mailRow);
    layout->addLayout(bottom);

    // The state of a run from the window.
    laRunState = Named(new QLabel(this), "laRunState");
    auto *busy = new QProgressBar(this);
    busy->setObjectName(QStringLiteral("pbRun"));
    // A range of 0 to 0 turns the bar into a busy indicator that shows no percentage.
    busy->setRange(0, 0);
    busy->setMaximumWidth(120);
    busy->setAccessibleName(Tr("Backups running"));
    busy->hide();
    // Outside the central widget, which a run disables.
    bbStop = Named(new QPushButton(Tr("&Stop"), this), "bbStop");
    bbStop->setToolTip(Tr("Stop the backups of this group"));
    bbStop->setIcon(style()->standardIcon(QStyle::SP_MediaStop));
    bbStop->hide();
    statusBar()->addWidget(laRunState, 1);
    statusBar()->addPermanentWidget(busy);
    statusBar()->addPermanentWidget(bbStop);
    // Only asks the starter to stop; bbStartClick restores the window once the run has returned.
    connect(bbStop, &QPushButton::clicked, this, [this] { FStarter.StopRun(); });

    connect(cbTasks, &QComboBox::activated, this, &TMainForm::cbTasksActivated);
    // Editing records which group the text belongs to, so a later switch of group still renames
    // the group the name was typed for, not the one shown by then.
    connect(cbTasks->lineEdit(), &QLineEdit::textEdited, this, [this](const QString &AText) {
        FRenameIndex = Config().TaskIndex;
        FNewName = AText;
    });
    // editingFinished also fires when the field loses focus; RenameGroup resets FRenameIndex to -1
    // after each call, so a second finish without new typing changes nothing.
    connect(cbTasks->lineEdit(), &QLineEdit::editingFinished, this, &TMainForm::RenameGroup);
    connect(bbNewGroup, &QToolButton::clicked, this, &TMainForm::bbNewGroupClick);
    connect(bbEditGroups, &QToolButton::clicked, this, &TMainForm::bbEditGroupsClick);
    connect(btnUserPwd, &QToolButton::clicked, this, &TMainForm::btnUserPwdClick);
    connect(rbPwdFixed, &QRadioButton::clicked, this, &TMainForm::rbPwdFixedClicked);
    // Switching to prompting drops the fixed password held in the window.
    connect(rbPwdPrompt, &QRadioButton::clicked, this, [this] { UserPwd.clear(); });
    // A password the start does not use is not kept either.
    connect(rbPwdNone, &QRadioButton::clicked, this, [this] { UserPwd.clear(); });
    connect(FStatusButtons, &QButtonGroup::idClicked, this, &TMainForm::rgStatusClicked);
    connect(cbParallel, &QCheckBox::clicked, this, &TMainForm::UpdateDelayControls);
    connect(cbDelay, &QCheckBox::clicked, this, &TMainForm::cbDelayClicked);
    // A valid number checks the delay box when it is above 0 and clears it at 0; text that does
    // not read as a number leaves the box as it is.
    connect(reDelay, &QLineEdit::textChanged, this, [this] {
        bool error = false;
        const int64_t value = reDelay->ReadText(reDelay->text(), error);
        if (!error)
            cbDelay->setChecked(value > 0);
    });
    connect(bbAddTask, &QToolButton::clicked, this, &TMainForm::bbAddTaskClick);
    connect(bbRemTask, &QToolButton::clicked, this, &TMainForm::bbRemTaskClick);
    connect(UpBtn, &QToolButton::clicked, this, [this] { MoveTask(-1); });
    connect(DownBtn, &QToolButton::clicked, this, [this] { MoveTask(1); });
    connect(bbEdit, &QToolButton::clicked, this, &TMainForm::bbEditClick);
    connect(lbTasks, &QListWidget::itemDoubleClicked, this, &TMainForm::bbEditClick);
    connect(bbShowAkLog, &QToolButton::clicked, this, &TMainForm::bbShowAkLogClick);
    // Each change of the log folder text checks again whether the task log button can be used.
    connect(edLogDir, &QLineEdit::textChanged, this, &TMainForm::UpdateLogButton);
    connect(bbLogDir, &QToolButton::clicked, this, &TMainForm::bbLogDirClick);
    connect(MailBtn, &QToolButton::clicked, this, &TMainForm::MailBtnClick);
    connect(cbMail, &QCheckBox::clicked, this, &TMainForm::cbMailClicked);
    connect(bbStart, &QPushButton::clicked, this, &TMainForm::bbStartClick);
    connect(bbDesktop, &QToolButton::clicked, this, &TMainForm::bbDesktopClick);
    connect(bbNewWinTask, &QToolButton::clicked, this, &TMainForm::bbNewWinTaskClick);
    connect(bbEditWinTask, &QToolButton::clicked, this, &TMainForm::bbEditWinTaskClick);
    connect(bbStartApp, &QToolButton::clicked, this, &TMainForm::bbStartAppClick);
    connect(bbShowLog, &QToolButton::clicked, this, &TMainForm::bbShowLogClick);
    connect(bbHelp, &QToolButton::clicked, this, &TMainForm::bbHelpClick);
    connect(bbInfo, &QToolButton::clicked, this, &TMainForm::bbInfoClick);
    // Quit goes through close(), so closeEvent stores and saves the settings and defers the close
    // during a run.
    connect(bbQuit, &QToolButton::clicked, this, &QWidget::close);

    // Set once from the configuration: mail settings are shared by all groups, not stored per
    // group.
    cbMail->setChecked(Config().MailData.Enabled);
}

void TMainForm::showEvent(QShowEvent *AEvent)
{
    QMainWindow::showEvent(AEvent);
    // FirstShow runs on the first show only; showing the window again after hiding skips it.
    if (FFirstShow) {
        FFirstShow = false;
        FirstShow();
    }
}

void TMainForm::FirstShow()
{
    const TProgramEnv &env = ProgramEnv();
    const std::optional<TFileVersionInfo> &info = env.ProgramInfo;
    QString version = info ? info->Version.section(u'.', 0, 2) : QString();
    laVersion->setText(ProgramIdentity() + env.PlatformSuffix + QStringLiteral(" (") + Tr("Version ") +
                       version + u')');
    TStarterConfig &config = Config();
    // A configuration without groups gets one, so there is always a group for the controls to show
    // and store into.
    if (config.GroupCount() == 0)
        config.TaskIndex = config.AddGroup(Tr(qPrintable(NewGroupName)));
    FillGroupSelector();
    UpdateDelayControls();
    ShowGroup(config.TaskIndex);
    // The load error and the read-only notice are shown only now, with the window on screen.
    if (!FLoaded.Ok)
        ErrorMsgDlg(FLoaded.Message);
    if (FReadOnly)
        InfoMsgDlg(SafeFormat(Tr("The settings \"%s\" are open in another AkStarter window that does not "
                                 "answer.\r\nThis window shows them, but will not save any change."),
                              ProgramEnv().IniName));
}

// The launcher and task dialogs start with the shown group chosen and the log switched on.
QString TMainForm::PresetCommandLine() const
{
    const TTaskProperties *group = Group();
    // The group name is quoted as a single argument, so a name with blanks stays one group; with
    // no group only the option text remains.
    return (group ? QuoteArgument(group->Desc) : QString()) + InitialOptionText(FStarter.Request.AIniPath);
}

// The group names as the launcher dialog takes them: a name with a blank, a comma or a
// quote in double quotes, its quotes doubled.
QString TMainForm::GroupCommaText() const
{
    QStringList names;
    for (const auto &group : Config().Groups) {
        const QString &name = group->Desc;
        // An empty name is quoted too, so it stays an entry: the names Daily and My "A" set give
        // Daily,"My ""A"" set".
        const bool quote = name.isEmpty() || std::any_of(name.cbegin(), name.cend(), [](QChar c) {
                               // Any character up to 0x20 counts, so tabs and other control
                               // characters are quoted like the blank.
                               return c.unicode() <= 0x20 || c == u',' || c == u'"';
                           });
        names << (quote ? u'"' + QString(name).replace(u'"', QStringLiteral("\"\"")) + u'"' : name);
    }
    return names.join(u',');
}

void TMainForm::FillGroupSelector()
{
    // The items follow Config().Groups in order, so a combo index is also a group index.
    cbTasks->clear();
    for (const auto &group : Config().Groups)
        cbTasks->addItem(group->Desc);
}

void TMainForm::ShowGroup(int AIndex)
{
    TStarterConfig &config = Config();
    // An index outside the groups leaves both the window and the configuration unchanged.
    if (AIndex < 0 || AIndex >= config.GroupCount())
        return;
    const TTaskProperties &group = *config.Groups[size_t(AIndex)];
    // Showing a group makes it current: TaskIndex and LastTask follow, so the next save reopens
    // this group.
    config.TaskIndex = AIndex;
    config.LastTask = group.Desc;
    // Refills only when the counts differ, such as after a group was added.
    if (cbTasks->count() != config.GroupCount())
        FillGroupSelector();
    cbTasks->setCurrentIndex(AIndex);
    edLogDir->setText(group.AltLogDir);
    UpdateLogButton();
    edAccount->setText(group.User);
    UserPwd = group.Pwd;
    // A group with no stored password shows prompting even when it was stored as fixed.
    const bool prompt = group.PwdPrompt || group.Pwd.isEmpty();
    (group.NoPassword ? rbPwdNone : prompt ? rbPwdPrompt : rbPwdFixed)->setChecked(true);
    // button() returns null for a stored Status that is not an id of the group, such as 7.
    if (QAbstractButton *status = FStatusButtons->button(group.Status))
        status->setChecked(true);
    else if (QAbstractButton *checked = FStatusButtons->checkedButton()) {
        // A stored value outside the list selects nothing.
        FStatusButtons->setExclusive(false);
        checked->setChecked(false);
        FStatusButtons->setExclusive(true);
    }
    cbSplash->setChecked(group.NoSplash);
    cbSound->setChecked(group.PlaySound);
    cbParallel->setChecked(group.ParProc);
    cbRunAs->setChecked(group.RunAs);
    reDelay->SetValue(group.StartDelay);
    reWait->SetValue(group.Delay);
    lbTasks->clear();
    for (const TTaskEntry &entry : group.Tasks) {
        auto *item = new QListWidgetItem(entry.FileName, lbTasks);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(entry.Enabled ? Qt::Checked : Qt::Unchecked);
        item->setToolTip(entry.FileName);
    }
    // The first task becomes current, so the edit and log buttons have a task to act on.
    if (lbTasks->count() > 0)
        lbTasks->setCurrentRow(0);
    paStat->setVisible(group.Status == 1 || group.Status == 3);
    // Called last, so the delay box follows the delay value set just above.
    UpdateDelayControls();
}

void TMainForm::RenameGroup()
{
    // The index is read and cleared first, so an editingFinished raised while the message box
    // below has focus finds -1 and does nothing.
    const int index = FRenameIndex;
    FRenameIndex = -1;
    TStarterConfig &config = Config();
    if (index < 0 || index >= config.GroupCount())
        return;
    TTaskProperties &group = *config.Groups[size_t(index)];
    const QString name = FNewName.trimmed();
    bool taken = false;
    // The comparison ignores case, so Daily and DAILY clash; the group's own entry is skipped, so
    // a change only in case is accepted.
    for (int i = 0; i < config.GroupCount(); ++i)
        taken =
            taken || (i != index && config.Groups[size_t(i)]->Desc.compare(name, Qt::CaseInsensitive) == 0);
    // An empty name is neither refused nor taken; the old name stays.
    if (!name.isEmpty() && taken) {
        // Refused as the group list editor refuses it.
        ErrorMsgDlgAt(BottomLeftPos(cbTasks), SafeFormat(DTr("Item \"%s\" already exists!"), name));
    } else if (!name.isEmpty()) {
        group.Desc = name;
        if (index == config.TaskIndex)
            config.LastTask = name;
    }
    // Shows the name now in force, also after a refusal or an emptied field.
    cbTasks->setItemText(index, group.Desc);
    if (cbTasks->currentIndex() == index)
        cbTasks->setEditText(group.Desc);
}

void TMainForm::StoreGroup()
{
    // A name being typed belongs to the group it was typed for.
    RenameGroup();
    TTaskProperties *group = Group();
    if (!group)
        return;
    Config().LastTask = group->Desc;
    group->AltLogDir = edLogDir->text();
    group->User = edAccount->text();
    group->Pwd = UserPwd;
    // An empty password is stored as prompting whatever radio button is on, the same rule
    // ShowGroup reads back.
    group->PwdPrompt = rbPwdPrompt->isChecked() || group->Pwd.isEmpty();
    group->NoPassword = rbPwdNone->isChecked();
    // A stored value outside the list stays as it was.
    if (FStatusButtons->checkedId() >= 0)
        group->Status = FStatusButtons->checkedId();
    group->NoSplash = cbSplash->isChecked();
    group->PlaySound = cbSound->isChecked();
    group->ParProc = cbParallel->isChecked();
    group->RunAs = cbRunAs->isChecked();
    // FieldValue keeps the stored numbers in range even when the field shows a value outside it.
    group->StartDelay = FieldValue(reDelay);
    group->Delay = FieldValue(reWait);
    // The tasks are rebuilt from the list widget in its order and with each check state, so
    // additions, removals and moves reach the group only here.
    group->ClearTasks();
    for (int i = 0; i < lbTasks->count(); ++i) {
        const QListWidgetItem *item = lbTasks->item(i);
        group->AddTask(item->text(), item->checkState() == Qt::Checked);
    }
}

// An empty field means the settings folder, which always exists.
void TMainForm::UpdateLogButton()
{
    const QString dir = edLogDir->text();
    // A non-empty folder is expanded against the settings folder IniDir before it is tested as a
    // directory.
    bbShowAkLog->setEnabled(dir.isEmpty() || QFileInfo(ExpandPath(ProgramEnv().IniDir, dir)).isDir());
}

void TMainForm::UpdateDelayControls()
{
    // A delay is offered only with parallel processing; without it the box and field are disabled
    // but keep their value.
    cbDelay->setEnabled(cbParallel->isChecked());
    reDelay->setEnabled(cbDelay->isEnabled());
    udDelay->setEnabled(cbDelay->isEnabled());
    // The box mirrors the number: 0 clears it and 20 checks it.
    cbDelay->setChecked(reDelay->Value() > 0);
}

void TMainForm::SetReadOnly()
{
    // FirstShow reads this flag to tell the user, so it must be set before the window is first
    // shown; SaveConfig checks it on every save.
    FReadOnly = true;
    setWindowTitle(windowTitle() + Tr(" (read-only)"));
}

bool TMainForm::SaveConfig()
{
    if (FReadOnly)
        return false; // said when the window was shown
    if (!FLoaded.Ok) {
        // Writing now would replace settings that could not be read with these.
        ErrorMsgDlg(
            SafeFormat(Tr("The settings were not saved, since they could not be read at start:\r\n%s"),
                       FLoaded.Message));
        return false;
    }
    TStarterConfig &config = Config();
    // Top and Left are taken from the frame, title bar included, because the constructor's move()
    // places the frame, so the window reopens where it was; the size is the client area.
    const QRect frame = frameGeometry();
    config.Top = frame.top();
    config.Left = frame.left();
    config.Height = height();
    config.Width = width();
    const TConfigResult saved = config.Save(ProgramEnv().IniName, ProgramIdentity(), ProgramVersion());
    // The failure is reported here, so callers only act on the result.
    if (!saved.Ok)
        ErrorMsgDlg(saved.Message);
    return saved.Ok;
}

void TMainForm::closeEvent(QCloseEvent *AEvent)
{
    if (FRunning) {
        // The run holds the group: it ends first, and the window closes once it has.
        AEvent->ignore();
        // FCloseAfterRun keeps a second close from asking again while the stop is pending;
        // bbStartClick calls close() once the run has returned.
        if (!FCloseAfterRun && ConfirmMsgDlg(Tr("Backups are running. Stop them and quit?"))) {
            FCloseAfterRun = true;
            FStarter.StopRun();
        }
        return;
    }
    // The shown group is stored before the save, or edits held only in the controls would be lost.
    StoreGroup();
    SaveConfig();
    // Closing the main window ends the program: a log viewer left open would keep it
    // running, and once hidden it would have no window left to be seen by.
    if (TShowTextDialog *viewer = ShowTextDialog())
        viewer->hide();
    AEvent->accept();
}

// ---- Commands -------------------------------------------------------------------------

void TMainForm::cbTasksActivated(int AIndex)
{
    // The group being left is stored before the next one overwrites the controls.
    StoreGroup();
    ShowGroup(AIndex);
}

void TMainForm::bbNewGroupClick()
{
    StoreGroup();
    QString name;
    const QPoint pos = BottomLeftPos(bbNewGroup);
    // Cancelling or a name of blanks only adds nothing.
    if (!InputText(pos, Tr("Add new group"), Tr("Name:"), false, name) || name.trimmed().isEmpty())
        return;
    TStarterConfig &config = Config();
    // An existing name is not added twice; the user may switch to that group instead.
    const int existing = config.FindGroup(name);
    if (existing >= 0) {
        if (ConfirmMsgDlgAt(pos, SafeFormat(Tr("Group \"%s\" already exists - Edit?"), name)))
            ShowGroup(existing);
        return;
    }
    const int added = config.AddGroup(name);
    FillGroupSelector();
    ShowGroup(added);
}

void TMainForm::bbEditGroupsClick()
{
    StoreGroup();
    TStarterConfig &config = Config();
    QStringList names;
    for (const auto &group : config.Groups)
        names << group->Desc;
    int index = config.TaskIndex;
    if (!EditHistList(BottomLeftPos(bbEditGroups), Tr("Edit group list"), Tr("Backup groups"), names,
                      config.Groups, true, true, index))
        return;
    if (!config.Groups.empty()) {
        // EditHistList gets the group list itself along with the names; afterwards the group at
        // each position takes the name at the same position, and names.value gives an empty name
        // for a position past its end.
        for (size_t i = 0; i < config.Groups.size(); ++i)
            config.Groups[i]->Desc = names.value(int(i));
        // A negative index picks the first group, and one past the end picks the last: 5 with 3
        // groups left becomes 2.
        config.TaskIndex = index < 0 ? 0 : qMin(index, config.GroupCount() - 1);
    } else {
        // Deleting every group leaves one new group, as at start.
        config.TaskIndex = config.AddGroup(Tr(qPrintable(NewGroupName)));
    }
    FillGroupSelector();
    ShowGroup(config.TaskIndex);
}

void TMainForm::bbAddTaskClick()
{
    TStarterConfig &config = Config();
    // Starts in the folder last used for tasks, or else in the task folder.
    QFileDialog dialog(
        this, Tr("Select backup task"), config.LastDir.isEmpty() ? ProgramEnv().JobDir : config.LastDir,
        Tr("Backup tasks") + QStringLiteral(" (*.buj);;") + Tr("all") + QStringLiteral(" (*)"));
    dialog.setObjectName(QStringLiteral("OpenDialog"));
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setDefaultSuffix(QStringLiteral("buj"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // New tasks go only into the list widget, checked; StoreGroup copies them into the group
    // later.
    for (const QString &file : dialog.selectedFiles()) {
        auto *item = new QListWidgetItem(file, lbTasks);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
        item->setToolTip(file);
        // Each chosen file sets LastDir, so with several files the folder of the last one is kept.
        config.LastDir = SetDirName(QFileInfo(file).absolutePath());
        lbTasks->setCurrentItem(item);
    }
}

void TMainForm::bbRemTaskClick()
{
    const int row = lbTasks->currentRow();
    if (row < 0)
        return;
    delete lbTasks->takeItem(row);
    // The row below becomes current, or the new last row when the end was removed: removing row 4
    // of 5 selects row 3.
    if (lbTasks->count() > 0)
        lbTasks->setCurrentRow(qMin(row, lbTasks->count() - 1));
}

void TMainForm::MoveTask(int ADelta)
{
    const int row = lbTasks->currentRow();
    const int to = row + ADelta;
    // Moving the first row up or the last row down does nothing.
    if (row < 0 || to < 0 || to >= lbTasks->count())
        return;
    // takeItem detaches the item without deleting it, so the same item keeps its check state when
    // inserted again.
    QListWidgetItem *item = lbTasks->takeItem(row);
    lbTasks->insertItem(to, item);
    lbTasks->setCurrentRow(to);
}

void TMainForm::bbEditClick()
{
    StoreGroup();
    const TTaskProperties *group = Group();
    if (!group)
        return;
    if (group->TaskCount() == 0) {
        ErrorMsgDlg(Tr("No backup tasks specified!"));
        return;
    }
    if (FStarter.AkPath.isEmpty()) {
        ErrorMsgDlg(
            SafeFormat(Tr("\"%s\" not found on this system!"), QString::fromLatin1(BackupProgramName)));
        return;
    }
    // With no current row the first task is edited; StoreGroup has just copied the list, so the
    // row also indexes the group's Tasks.
    const int row = qMax(lbTasks->currentRow(), 0);
    const QString task = group->Tasks[size_t(row)].FileName;
    // Starts the backup program with its start-app option, the group's log folder when one is set,
    // and the task with the edit option.
    QString command =
        QuoteArgument(FStarter.AkPath) + u' ' + QuoteArgument(FormatBackupOption(boStartApp, StartAppValue));
    if (!group->AltLogDir.isEmpty())
        command += u' ' + QuoteArgument(FormatBackupOption(boLogDir, group->AltLogDir));
    command += u' ' + QuoteArgument(task) + u' ' + QuoteArgument(FormatBackupOption(boEdit));
    // The refusal is checked before any password is asked for.
    if (const QString refusal = StartRefusal(*group); !refusal.isEmpty()) {
        ErrorMsgDlg(refusal);
        return;
    }
    QString password = group->Pwd;
    // A password is asked for only when none is stored, the group does not run without one and the
    // account needs one; cancelling ends without a start.
    if (password.isEmpty() && !group->NoPassword && NeedsPassword(group->User) &&
        !AskPassword(CenterPos, windowTitle(),
                     SafeFormat(Tr("Enter the password for user \"%s\"\r\nto start the backup task \"%s\""),
                                group->User, QFileInfo(task).fileName()),
                     password))
        return;
    // The window is disabled for the synchronous RunBackup and enabled again right after, whatever
    // the result.
    SetRunning(true, SafeFormat(Tr("Editing backup task \"%s\""), QFileInfo(task).fileName()));
    const TStarter::TBackupResult result =
        FStarter.RunBackup(group->User, password, command, LogonModeOf(*group));
    SetRunning(false, QString());
    if (result.Code != 0)
        ErrorMsgDlg(result.Message);
}

void TMainForm::bbShowAkLogClick()
{
    const QListWidgetItem *item = lbTasks->currentItem();
    if (!item)
        return;
    QString reason;
    // The name comes from the task file and the folder text as typed, not from the stored group;
    // reason explains an empty result when the lookup gives one.
    const QString name = GetBackupLogName(item->text(), edLogDir->text(), &reason);
    if (name.isEmpty()) {
        ErrorMsgDlgAt(BottomLeftPos(bbShowAkLog),
                      reason.isEmpty() ? Tr("Log not available") : Tr("Log not available") + u'\n' + reason);
        return;
    }
    // An existing log opens at once; otherwise the user picks one, starting in the log's folder
    // when it exists, or else in the program folder.
    if (QFileInfo(name).isFile()) {
        ShowLog(name, false);
        return;
    }
    const QString dir = QFileInfo(name).absolutePath();
    QFileDialog dialog(this, Tr("Select log file"), QFileInfo(dir).isDir() ? dir : ProgramEnv().AppPath,
                       Tr("Log files") + QStringLiteral(" (*.log);;") + Tr("all") + QStringLiteral(" (*)"));
    dialog.setObjectName(QStringLiteral("LogOpenDialog"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        ShowLog(dialog.selectedFiles().constFirst(), false);
}

void TMainForm::ShowLog(const QString &AFileName, bool AStarterLog)
{
    // All eight button bits set; the starter's own log hides erase and font, a backup log hides
    // only erase.
    const TShowDlgButtons all = 0xFF;
    const TShowDlgButtons buttons =
        AStarterLog ? TShowDlgButtons(all & ~ShowDlgButton(sbErase) & ~ShowDlgButton(sbFont))
                    : TShowDlgButtons(all & ~ShowDlgButton(sbErase));
    // The starter's log opens non-modal with the starter's name as section marker, a backup log
    // modal with the backup program's marker; both use "  *** " for the error buttons.
    ShowTextFile(AStarterLog ? windowTitle() : ProgramEnv().ProgVersName, AFileName, Tr("Previous section"),
                 Tr("Next section"), AStarterLog ? RunLogProgramName() : QStringLiteral("Arkivo -"),
                 Tr("Previous error"), Tr("Next error"), QStringLiteral("  *** "),
                 Tr("Log files") + QStringLiteral("|*.log|") + Tr("all") + QStringLiteral("|*.*"), CenterPos,
                 0, AStarterLog ? stShow : stModal, buttons, FPrinterSettings);
}

void TMainForm::bbLogDirClick()
{
    const QString iniDir = ProgramEnv().IniDir;
    // An empty field starts the dialog without a folder; the chosen folder replaces the text only
    // when the dialog is confirmed.
    QString dir = edLogDir->text().isEmpty() ? QString() : ExpandPath(iniDir, edLogDir->text());
    if (SelectFolder(Tr("Select log directory"), true, true, iniDir, dir))
        edLogDir->setText(dir);
}

bool TMainForm::EditPassword()
{
    TNewPwdDialog dialog(this);
    QString password = UserPwd;
    // The dialog opens again with the password just typed until KeepPassword accepts it; a cancel
    // leaves everything unchanged.
    do {
        if (!dialog.Execute(BottomLeftPos(btnUserPwd), Tr("User name: ") + edAccount->text(), password, true,
                            false, 2))
            return false;
    } while (!KeepPassword(password));
    UserPwd = password;
    // A password selects fixed; an empty one falls back to prompting unless no password is chosen.
    if (!UserPwd.isEmpty())
        rbPwdFixed->setChecked(true);
    else if (!rbPwdNone->isChecked())
        rbPwdPrompt->setChecked(true);
    return true;
}

// A wrong password found now is better than an unattended run that fails with it and,
// under pam_faillock, counts against the account. Only root can ask PAM about another
// account; otherwise nothing is said.
bool TMainForm::KeepPassword(const QString &APassword)
{
    const QString account = edAccount->text();
    if (APassword.isEmpty() || geteuid() != 0 || !NeedsPassword(account))
        return true;
    // CheckAccountPassword blocks, so the busy cursor covers the wait.
    QApplication::setOverrideCursor(Qt::BusyCursor);
    const int result = CheckAccountPassword(account, APassword);
    QApplication::restoreOverrideCursor();
    if (result == 0)
        return true;
    // No is the default answer, so pressing Enter drops a rejected password and EditPassword opens
    // the dialog again.
    return ConfirmMsgDlgAt(BottomLeftPos(btnUserPwd),
                           SafeFormat(Tr("The password is not accepted for user account \"%s\""), account) +
                               QStringLiteral(":\r\n") + SystemErrorMessage(result) +
                               QStringLiteral("\r\n\r\n") + Tr("Keep it anyway?"),
                           mbNo);
}

void TMainForm::btnUserPwdClick()
{
    EditPassword();
}

void TMainForm::rbPwdFixedClicked()
{
    // Choosing fixed while no password is held asks for one, and a cancel goes back to prompting.
    if (UserPwd.isEmpty() && !EditPassword())
        rbPwdPrompt->setChecked(true);
}

void TMainForm::rgStatusClicked(int AId)
{
    // The same rule as ShowGroup: only ids 1 and 3 have a display time.
    paStat->setVisible(AId == 1 || AId == 3);
}

void TMainForm::cbDelayClicked(bool AChecked)
{
    // The runs use only the number: switched off means no delay.
    if (AChecked && reDelay->Value() == 0)
        reDelay->SetValue(DefaultStartDelay);
    else if (!AChecked)
        reDelay->SetValue(0);
    UpdateDelayControls();
}

void TMainForm::MailBtnClick()
{
    TMailData &mail = Config().MailData;
    // The dialog edits the configuration's mail data in place; on OK the box follows its Enabled
    // flag.
    if (MailDialog().Execute(Tr("Send mail on errors"), false, mail))
        cbMail->setChecked(mail.Enabled);
}

void TMainForm::cbMailClicked(bool AChecked)
{
    TMailData &mail = Config().MailData;
    // Unchecking, or checking when mail is already set up, only sets the flag; checking while mail
    // is off opens the settings first, and a cancel leaves the box clear.
    if (!AChecked || mail.Enabled) {
        mail.Enabled = AChecked;
        return;
    }
    if (MailDialog().Execute(Tr("Send mail on errors"), false, mail))
        cbMail->setChecked(mail.Enabled);
    else
        cbMail->setChecked(false);
}

void TMainForm::SetRunning(bool ARunning, const QString &AStatus)
{
    FRunning = ARunning;
    // Disables everything in the central widget, leaving the status bar with bbStop usable.
    centralWidget()->setEnabled(!ARunning);
    // The busy bar is a local of CreateControls, so it is found again by its object name.
    if (auto *busy = findChild<QProgressBar *>(QStringLiteral("pbRun")))
        busy->setVisible(ARunning);
    bbStop->setVisible(ARunning);
    if (ARunning)
        bbStop->setFocus();
    laRunState->setText(AStatus);
    // Calls must pair: each true pushes a busy cursor that the next false pops.
    if (ARunning)
        QApplication::setOverrideCursor(Qt::BusyCursor);
    else
        QApplication::restoreOverrideCursor();
}

void TMainForm::bbStartClick()
{
    // Events are processed during a run, so a second click must not start another one.
    if (FRunning)
        return;
    StoreGroup();
    // The result of the save is not checked, so a read-only window or failed save still runs the
    // group.
    SaveConfig();
    const TTaskProperties *group = Group();
    if (!group)
        return;
    QStringList names;
    for (const TTaskEntry &entry : group->Tasks) {
        if (entry.Enabled)
            names << QFileInfo(entry.FileName).fileName();
    }
    const QString desc = group->Desc;
    SetRunning(true,
               SafeFormat(Tr("Backups of group \"%s\" running: %s"), desc, names.join(QStringLiteral(", "))));
    // Blocks until the group has run; the status line above lists only the enabled tasks.
    const bool ran = FStarter.RunGroup(Config().TaskIndex, true);
    const int errors = FStarter.ShownErrors;
    if (ran)
        FStarter.NotifyRunEnd({desc}, errors, QString());
    QString status;
    // A stop is checked first, so a stopped run is reported as stopped even with errors.
    if (FStarter.StopRequested())
        status = SafeFormat(Tr("Backups of group \"%s\" stopped"), desc);
    else if (!ran)
        status = SafeFormat(Tr("Backups of group \"%s\" cancelled"), desc);
    else if (errors > 0)
        status = SafeFormat(TrN("Backups of group \"%s\" finished with %u error",
                                "Backups of group \"%s\" finished with %u errors", (unsigned long)errors),
                            {desc, errors});
    else
        status = SafeFormat(Tr("Backups of group \"%s\" finished"), desc);
    SetRunning(false, status);
    // A close asked for during the run is carried out now that FRunning is false.
    if (FCloseAfterRun)
        close();
}

void TMainForm::bbDesktopClick()
{
    StoreGroup();
    QString name;
    QString commandLine = PresetCommandLine();
    // The launcher names groups that a run finds only in the saved settings.
    if (ShortcutDialog().Execute(Tr("Create Desktop shortcut"), Tr("Name of shortcut:"), true,
                                 GroupCommaText(), name, commandLine) &&
        SaveConfig())
        CreateDesktopShortcut(name, commandLine);
}

// Connects when first needed, so that a slow or missing manager never delays the start.
bool TMainForm::SchedulerAvailable()
{
    if (FScheduler && FScheduleDialog)
        return true;
    QString error;
    const int32_t status = CreateWinTaskScheduler(FScheduler, &error);
    // A negative status or no scheduler both count as failure; the scheduler is reset, so the next
    // click tries again.
    if (status < 0 || !FScheduler) {
        FScheduler.reset();
        ErrorMsgDlg(TTaskScheduleDialog::TaskSchedulerErrorText(status, error));
        return false;
    }
    // Made once, bound to this scheduler and kept for later clicks, which the first check of this
    // method then allows.
    FScheduleDialog = std::make_unique<TTaskScheduleDialog>(this);
    FScheduleDialog->InitTaskScheduler(FScheduler.get());
    return true;
}

void TMainForm::NewScheduledTask()
{
    QString name;
    QString commandLine = PresetCommandLine();
    if (!ShortcutDialog().Execute(Tr("Create scheduled task"), Tr("Name of task:"), false, GroupCommaText(),
                                  name, commandLine, Tr("Next")))
        return;
    // The task's first run reads the groups from the saved settings.
    if (!SaveConfig())
        return;
    // A refused account or value opens the wizard again with the same values.
    bool retry = false;
    // retry is false on the first pass and true on each pass after an mrRetry.
    while (FScheduleDialog->Execute(-1, aaStarter, ProgramEnv().JobDir, name, commandLine, retry) == mrRetry)
        retry = true;
}

void TMainForm::bbNewWinTaskClick()
{
    if (!SchedulerAvailable())
        return;
    StoreGroup();
    NewScheduledTask();
}

void TMainForm::bbEditWinTaskClick()
{
    if (!SchedulerAvailable())
        return;
    StoreGroup();
    if (!SaveConfig())
        return;
    // An mrNo from the dialog leads to the offer to create a new task.
    if (FScheduleDialog->Execute(0, aaStarter, ProgramEnv().JobDir, QString(), GroupCommaText()) == mrNo &&
        ConfirmMsgDlg(SafeFormat(Tr("No scheduled tasks using %s found!\r\nCreate new task?"),
                                 QStringLiteral("AkStarter"))))
        NewScheduledTask();
}

void TMainForm::bbStartAppClick()
{
    const TTaskProperties *group = Group();
    // With no group the account field is not used, and the dialog starts without an account.
    QString user = group ? edAccount->text() : QString();
    QString password = UserPwd;
    QString app;
    if (!AppDialog().Execute(user, password, app))
        return;
    const TAccountName account = SplitAccount(user);
    QString command = app;
    // Another account gets its own fresh environment; it sees this display only when it
    // is a local one, and the X server's own access rules decide whether the program may
    // use it. This program's X cookie is never handed on.
    const QByteArray display = qgetenv("DISPLAY");
    if (!user.isEmpty() && account.User != GetUserLogonName() && display.startsWith(':'))
        command = QStringLiteral("/usr/bin/env ") +
                  QuoteArgument(QStringLiteral("DISPLAY=") + QString::fromLatin1(display)) + u' ' + app;
    try {
        TProcessHandle handle =
            StartProcessWithLogon(account.User, account.Domain, password, command, QString());
        // The handle is not used further; the started application is left to run.
        Q_UNUSED(handle);
    } catch (const EProcessError &error) {
        ErrorMsgDlgAt(BottomLeftPos(bbEdit),
                      SafeFormat(Tr("Error starting application: %s"), error.Message()));
    }
}

void TMainForm::bbShowLogClick()
{
    const QString &logName = FStarter.LogName;
    // Checked before the viewer opens, so a missing log gives a message next to the settings.
    if (!QFileInfo(logName).isFile()) {
        ErrorMsgDlgAt(TopLeftPos(paSettings), Tr("Log file not found: ") + logName);
        return;
    }
    ShowLog(logName, true);
}

void TMainForm::bbHelpClick()
{
    // F1 reaches here as well, through the shortcut made in the constructor.
    ShowHelpTopic(QStringLiteral("ak-starter.html"));
}

void TMainForm::bbInfoClick()
{
    const TProgramEnv &env = ProgramEnv();
    const std::optional<TFileVersionInfo> &own = env.ProgramInfo;
    // The full version and the date here, where the version line shows only three parts.
    QString text = ProgramIdentity() + env.PlatformSuffix + QStringLiteral(" (") + Tr("Version ") +
                   (own ? own->Version : QString()) + QStringLiteral(") - ") + env.ProgVersDate;
    // The backup program's line is added only when version info for its file can be read.
    if (const std::optional<TFileVersionInfo> backup = ReadVersionInfo(FStarter.AkPath)) {
        text += QStringLiteral("\r\n") + Tr("Part of program package:") + QStringLiteral("\r\n") +
                backup->InternalName + env.PlatformSuffix + QStringLiteral(" (") + Tr("Version ") +
                backup->Version.section(u'.', 0, 2) + u')';
    }
    InfoMsgDlgAt(TopLeftPos(paSettings), text);
}
