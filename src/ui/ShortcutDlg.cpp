/*
 * Builds the dialog that turns a choice of backup groups, a name, an action after backups and a
 * few options into the program's command line for a desktop launcher or scheduled task, and writes
 * such a launcher. Execute clears the form, presets it from an existing command line through
 * PresetFromCommandLine, and on OK hands back the line made by BuildCommandText. OkClicked runs
 * that same builder first to check the form. The radio buttons of FActions carry ids equal to
 * their index in ActionTexts, so an end action moves between buttons, parser and command as a
 * plain number. CreateDesktopShortcut stands apart and takes the dialog's results.
 */
#include "ui/ShortcutDlg.h"

#include "config/ProgramEnv.h"
#include "platform/DesktopLauncher.h"
#include "run/CommandLine.h"
#include "ui/FormUtils.h"
#include "ui/ShowMessageDlg.h"
#include "util/FileUtils.h"
#include "util/SafeFormat.h"
#include "util/StrUtils.h"
#include "util/SystemInfo.h"
#include "util/Translate.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

namespace {

// The choices of "Action after backups", in the order of TEndAction.
constexpr const char *ActionTexts[] = {TrNoop("None"),      TrNoop("Prompt"), TrNoop("Standby"),
                                       TrNoop("Hibernate"), TrNoop("Logoff"), TrNoop("Shutdown"),
                                       TrNoop("Restart")};
// Object names of the radio buttons, index for index with ActionTexts; both arrays need the seven
// entries the building loop expects.
constexpr const char *ActionNames[] = {"rbNone",   "rbPrompt",   "rbStandby", "rbHibernate",
                                       "rbLogoff", "rbShutdown", "rbRestart"};

// The names of a comma text: separated by commas or blanks outside double quotes, in
// which a doubled quote stands for one.
QStringList CommaTextNames(const QString &AText)
{
    // Collects one name at a time; any records that a name has begun, so an empty quoted name
    // still counts while a run of separators yields nothing. Example: a, "b c","" gives a, b c and
    // an empty name.
    QStringList names;
    QString name;
    bool quoted = false;
    bool any = false;
    for (qsizetype i = 0; i < AText.size(); ++i) {
        const QChar c = AText[i];
        if (c == u'"') {
            // Inside quotes a doubled quote adds one quote and skips the second, so "x""y" gives
            // x"y; any other quote opens or closes the quoted part without being added.
            if (quoted && i + 1 < AText.size() && AText[i + 1] == u'"') {
                name += c;
                ++i;
            } else {
                quoted = !quoted;
            }
            any = true;
        } else if (!quoted && (c == u',' || c.unicode() <= 0x20)) {
            if (any)
                names << name;
            name.clear();
            any = false;
        } else {
            name += c;
            any = true;
        }
    }
    // The last name needs no trailing separator.
    if (any)
        names << name;
    return names;
}

// The first of AWords that AValue abbreviates, or -1.
int MatchWord(const QString &AValue, std::initializer_list<const char *> AWords)
{
    // Indices follow the order of AWords, so callers map them onto their own tables.
    int index = 0;
    for (const char *word : AWords) {
        if (MatchesKeyword(AValue, QLatin1String(word)))
            return index;
        ++index;
    }
    return -1;
}

} // namespace

// Builds the widgets once; Execute fills them for each call, so only fixed labels are set here.
TShortcutDialog::TShortcutDialog(QWidget *AParent)
    : TPlacedDialog(AParent,
                    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("ShortcutDialog"));

    laTitle = new QLabel(Tr("Settings to start backups as different user"), this);
    laTitle->setObjectName(QStringLiteral("laTitle"));
    QFont bold = laTitle->font();
    bold.setBold(true);
    laTitle->setFont(bold);

    laConfigs = new QLabel(Tr("Select backup groups"), this);
    laConfigs->setObjectName(QStringLiteral("laConfigs"));
    lbConfigs = new QListWidget(this);
    lbConfigs->setObjectName(QStringLiteral("lbConfigs"));
    // MultiSelection lets a click toggle one group without clearing the others, since the command
    // may carry several groups.
    lbConfigs->setSelectionMode(QAbstractItemView::MultiSelection);
    lbConfigs->setAccessibleName(laConfigs->text());
    laConfigs->setBuddy(lbConfigs);

    laName = new QLabel(this);
    laName->setObjectName(QStringLiteral("laName"));
    edName = new QLineEdit(this);
    edName->setObjectName(QStringLiteral("edName"));
    laName->setBuddy(edName);

    rgAction = new QGroupBox(Tr("Action after backups"), this);
    rgAction->setObjectName(QStringLiteral("rgAction"));
    FActions = new QButtonGroup(this);
    auto *actionGrid = new QGridLayout(rgAction);
    // Button ids are the indices 0 to 6, in TEndAction order, so checkedId and button(id) convert
    // directly between buttons and actions.
    for (int i = 0; i < 7; ++i) {
        auto *button = new QRadioButton(Tr(ActionTexts[i]), rgAction);
        button->setObjectName(QLatin1String(ActionNames[i]));
        FActions->addButton(button, i);
        // Fills the first column with four rows and the second with three: button 5 goes to row 1,
        // column 1.
        actionGrid->addWidget(button, i % 4, i / 4);
    }
    // idToggled also fires for the button losing its check; only the newly checked one runs
    // ActionChanged, so it runs once per change.
    connect(FActions, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        if (checked)
            ActionChanged();
    });

    cbWritelog = new QCheckBox(Tr("Write log file"), this);
    cbWritelog->setObjectName(QStringLiteral("cbWritelog"));
    cbTerm = new QCheckBox(Tr("Terminate all running programs before starting backups"), this);
    cbTerm->setObjectName(QStringLiteral("cbTerm"));
    cbLockScreen = new QCheckBox(Tr("Lock screen during backup"), this);
    cbLockScreen->setObjectName(QStringLiteral("cbLockScreen"));

    laIniPath = new QLabel(Tr("Path for settings and log:"), this);
    laIniPath->setObjectName(QStringLiteral("laIniPath"));
    lbIniPath = new QLabel(this);
    lbIniPath->setObjectName(QStringLiteral("lbIniPath"));
    lbIniPath->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    laIniPath->setBuddy(lbIniPath);

    OKBtn = new QPushButton(this);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    OKBtn->setDefault(true);
    // OK goes through OkClicked instead of closing directly, so exec ends with mrOk only after the
    // checks there.
    connect(OKBtn, &QPushButton::clicked, this, &TShortcutDialog::OkClicked);
    CancelBtn = NewResultButton(this, this, Tr("Cancel"), "CancelBtn", mrCancel);

    auto *left = new QVBoxLayout;
    left->addWidget(laConfigs);
    left->addWidget(lbConfigs, 1);
    auto *right = new QVBoxLayout;
    right->addWidget(laName);
    right->addWidget(edName);
    right->addWidget(rgAction);
    right->addWidget(cbWritelog);
    right->addWidget(cbTerm);
    right->addWidget(cbLockScreen);
    right->addStretch(1);
    auto *columns = new QHBoxLayout;
    columns->addLayout(left, 1);
    columns->addLayout(right, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(laTitle);
    layout->addLayout(columns, 1);
    layout->addWidget(laIniPath);
    layout->addWidget(lbIniPath);
    layout->addLayout(buttons);

    AddHintKey(this);
    SetScreenReaderTabStops(this);
}

// Every call resets each control and field before the preset, so nothing from an earlier run
// carries over.
bool TShortcutDialog::Execute(const QString &ATitle, const QString &ACaption, bool AShowLock,
                              const QString &ConfigList, QString &AName, QString &CmdLine,
                              const QString &APrompt)
{
    setWindowTitle(ATitle);
    OKBtn->setText(APrompt.isEmpty() ? Tr("OK") : APrompt);
    laName->setText(ACaption);
    edName->setText(AName);
    lbConfigs->clear();
    lbConfigs->addItems(CommaTextNames(ConfigList));
    // Checking an already checked None emits no toggle, one reason ActionChanged is called
    // explicitly below.
    FActions->button(eaNone)->setChecked(true);
    FActErr = 0;
    FIniPath.clear();
    cbWritelog->setChecked(false);
    cbTerm->setChecked(false);
    FShowLock = AShowLock;
    cbLockScreen->setVisible(AShowLock);
    // The lock box is cleared even when hidden; BuildCommandText also leaves a hidden box out of
    // the command.
    cbLockScreen->setChecked(false);

    // Runs after the reset, so options in CmdLine override the defaults; group names the list does
    // not contain are ignored.
    PresetFromCommandLine(CmdLine);
    // Runs after the preset so a term option without an action beyond Prompt ends unchecked and
    // disabled, whatever order the options came in.
    ActionChanged();
    // Makes the first group current for the keyboard without touching the selection the preset
    // made.
    lbConfigs->setCurrentRow(0, QItemSelectionModel::NoUpdate);
    lbConfigs->setFocus();
    Place(ScreenCenterPos);
    adjustSize();
    // The shortened path depends on the list's width, so it is worked out after the size is
    // settled.
    ShowIniPath();

    // On Cancel AName and CmdLine stay exactly as the caller passed them.
    if (exec() != mrOk)
        return false;
    AName = edName->text();
    CmdLine = BuildCommandLine();
    return true;
}

void TShortcutDialog::PresetFromCommandLine(const QString &ACmdLine)
{
    // Tokens without a leading slash or dash are group names; MatchFixedString compares them with
    // list entries ignoring case, and every match is selected.
    for (const QString &token : SplitCommandLine(ACmdLine)) {
        if (!token.startsWith(u'/') && !token.startsWith(u'-')) {
            const auto items = lbConfigs->findItems(token, Qt::MatchFixedString);
            for (QListWidgetItem *item : items)
                item->setSelected(true);
            continue;
        }
        // value is reset to the whole option before each valued test, because MatchesValuedKeyword
        // takes it by reference; each test then starts from the option and not from what a failed
        // test left.
        const QString option = token.mid(1);
        QString value = option;
        if (MatchesKeyword(option, QStringLiteral("prompt"))) {
            FActions->button(eaPrompt)->setChecked(true);
        } else if (MatchesValuedKeyword(value, QStringLiteral("suspend"))) {
            // Standby and Hibernate follow each other in TEndAction, so the word index is added to
            // eaStandby; an unknown word leaves the action unchanged.
            if (const int word = MatchWord(value, {"standby", "hibernate"}); word >= 0)
                FActions->button(eaStandby + word)->setChecked(true);
        } else if (MatchesValuedKeyword(value = option, QStringLiteral("end"))) {
            // Maps each word index to its action; poweroff and shutdown both select eaShutdown.
            constexpr TEndAction ends[] = {eaLogOff, eaRestart, eaShutdown, eaShutdown};
            if (const int word = MatchWord(value, {"logoff", "restart", "poweroff", "shutdown"}); word >= 0)
                FActions->button(ends[word])->setChecked(true);
        } else if (MatchesValuedKeyword(value = option, QStringLiteral("erractions"))) {
            // A value that does not parse as a number sets 0.
            bool ok = false;
            const qint64 number = value.trimmed().toLongLong(&ok);
            FActErr = ok ? number : 0;
        } else if (MatchesKeyword(option, QStringLiteral("term"))) {
            cbTerm->setChecked(true);
        } else if (MatchesKeyword(option, QStringLiteral("lockscreen"))) {
            // Ignored when this call does not offer the lock option.
            if (FShowLock)
                cbLockScreen->setChecked(true);
        } else if (MatchesValuedKeyword(value = option, QStringLiteral("ini"))) {
            FIniPath = value;
        } else if (MatchesValuedKeyword(value = option, QStringLiteral("logmode"))) {
            // Any value that is not a number, or is a non-zero number, turns the log on; only a
            // numeric 0 turns it off.
            bool ok = false;
            const qint64 number = value.trimmed().toLongLong(&ok);
            cbWritelog->setChecked(!ok || number != 0);
        }
    }
}

int TShortcutDialog::Action() const
{
    // checkedId is -1 when no button is checked; that is read as 0, the first action.
    return qMax(0, FActions->checkedId());
}

void TShortcutDialog::ActionChanged()
{
    // Terminating programs is offered only for the actions after Prompt, Standby through Restart,
    // and is cleared whenever it is not offered.
    const bool canTerm = Action() > eaPrompt;
    cbTerm->setEnabled(canTerm);
    if (!canTerm)
        cbTerm->setChecked(false);
}

void TShortcutDialog::OkClicked()
{
    // Checks run in order and stop at the first failure, focusing the control to correct while the
    // dialog stays open.
    if (lbConfigs->selectedItems().isEmpty()) {
        ErrorMsgDlg(Tr("Please select at least one backup group!"));
        lbConfigs->setFocus();
        return;
    }
    const QString name = edName->text();
    if (name.isEmpty()) {
        ErrorMsgDlg(Tr("Please specify a name for this task!"));
        edName->setFocus();
        return;
    }
    if (!IsValidFileName(name)) {
        // The leading "|" keeps the "|" of the text out of the title split.
        ErrorMsgDlg(u'|' + SafeFormat(Tr("\"%s\" contains invalid characters (%s)!"), name,
                                      QStringLiteral("* ? < > : \" / \\ |")));
        edName->setFocus();
        return;
    }
    // A group name the command line could not give back as one (it would read as an option).
    if (const TCommandLineText command = BuildCommandText(); !command.Error.isEmpty()) {
        ErrorMsgDlg(command.Error);
        lbConfigs->setFocus();
        return;
    }
    // Only here does exec end with mrOk, after every check passed.
    done(mrOk);
}

QString TShortcutDialog::BuildCommandLine() const
{
    return BuildCommandText().Text;
}

TCommandLineText TShortcutDialog::BuildCommandText() const
{
    TStarterCommand command;
    // Groups go in list order, not in the order they were clicked.
    for (int i = 0; i < lbConfigs->count(); ++i)
        if (lbConfigs->item(i)->isSelected())
            command.Groups << lbConfigs->item(i)->text();
    command.IniPath = FIniPath;
    command.WriteLog = cbWritelog->isChecked();
    // isVisibleTo reads the visibility Execute set from AShowLock, even before the dialog is
    // shown, so a hidden checked box never adds the lock.
    command.LockScreen = cbLockScreen->isVisibleTo(this) && cbLockScreen->isChecked();
    command.EndAction = TEndAction(Action());
    command.TermProgs = cbTerm->isChecked();
    command.ErrActions = FActErr;
    // The result carries the text and an error; OkClicked rejects a non-empty error and Execute
    // keeps only the text.
    return BuildStarterCommandLine(command);
}

void TShortcutDialog::ShowIniPath()
{
    // Without an ini option the program's own path is shown.
    const QString path = FIniPath.isEmpty() ? ProgramEnv().AppPath : FIniPath;
    const QFontMetrics metrics(lbIniPath->font());
    // The list's width sets the limit; before layout it may be tiny, hence at least 50 pixels.
    const int width = qMax(lbConfigs->width(), 50);
    QString shown = path;
    // Shortens the full path anew for each limit, from its length minus one down to 4, until the
    // text fits; a 60 character path is tried at 59, then 58 and so on. The tooltip and accessible
    // name keep the full path.
    for (int limit = int(path.size()) - 1; limit > 3 && metrics.horizontalAdvance(shown) > width; --limit)
        shown = ShortenPath(path, limit);
    lbIniPath->setText(shown);
    lbIniPath->setToolTip(path);
    lbIniPath->setAccessibleName(laIniPath->text() + u' ' + path);
}

void TShortcutDialog::resizeEvent(QResizeEvent *AEvent)
{
    TPlacedDialog::resizeEvent(AEvent);
    // The available width changes with the dialog, so the shortened path is redone after each
    // resize.
    ShowIniPath();
}

bool CreateDesktopShortcut(const QString &AName, const QString &ACmdLine)
{
    // Falls back to the applications menu folder only after the user agrees; declining returns
    // false and writes nothing.
    QString folder = GetDesktopFolder();
    if (!QFileInfo(folder).isDir()) {
        // Many desktops show no desktop icons and have no such folder: the applications
        // menu finds the launcher there too.
        const QString menu = AddPath(GetLocalAppDataFolder(), QStringLiteral("applications"));
        if (!ConfirmMsgDlg(SafeFormat(Tr("There is no desktop folder \"%s\" to put the shortcut in.\r\n"
                                         "Put it into the applications menu (\"%s\") instead?"),
                                      {folder, menu})))
            return false;
        // mkpath also creates any missing parent folders.
        QDir().mkpath(menu);
        folder = menu;
    }
    const QString linkFile = AddPath(folder, AName + QStringLiteral(".desktop"));
    const QFileInfo info(linkFile);
    // isSymLink covers a link whose target is gone, for which exists is false, so a dangling link
    // is also offered for replacement.
    if ((info.exists() || info.isSymLink()) &&
        !ConfirmMsgDlg(u'|' + SafeFormat(Tr("Replace existing desktop shortcut \"%s\"?"), AName)))
        return false;
    const TProgramEnv &env = ProgramEnv();
    // The command line is split into separate arguments for the launcher.
    const int error = CreateShellLink(linkFile, env.ProgramFile, SplitCommandLine(ACmdLine),
                                      env.ProgramBaseName, AName, env.ProgramDir);
    // A non-zero result is a system error number, turned into text for the message.
    if (error != 0) {
        ErrorMsgDlg(SafeFormat(Tr("Error creating desktop shortcut \"%s\"!"), linkFile) + u'\n' +
                    SystemErrorText(error));
        return false;
    }
    return true;
}
