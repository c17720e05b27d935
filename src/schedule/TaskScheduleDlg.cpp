/*
 * Runs a wizard that edits one schedule of a systemd-backed scheduled task that starts this
 * program's backups. Execute picks or creates the task and edits a copy of its definition.
 * SetDefaults, LoadTask and LoadTrigger then fill the controls, and exec shows the schedule page
 * and then the account page. WriteTask writes the controls back into the definition, which Execute
 * registers in the task folder. A refused account or value is remembered in FRefusedTask and
 * FRefusedAccount, so a retried Execute reopens with the user's entries kept. All five start date
 * pickers and all five time pickers are kept equal.
 */
#include "schedule/TaskScheduleDlg.h"

#include "config/ProgramEnv.h"
#include "schedule/SelSchedTaskDlg.h"
#include "schedule/TaskSchedApi.h"
#include "schedule/TaskTime.h"
#include "schedule/TaskUnits.h"
#include "schedule/WinTask.h"
#include "ui/CheckBoxes.h"
#include "ui/FormUtils.h"
#include "ui/Help.h"
#include "ui/MemoDlg.h"
#include "ui/NumberEd.h"
#include "ui/ShortcutDlg.h"
#include "ui/ShowMessageDlg.h"
#include "util/Clock.h"
#include "util/FileUtils.h"
#include "util/SafeFormat.h"
#include "util/SystemInfo.h"
#include "util/Translate.h"

#include <QApplication>
#include <QBoxLayout>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyle>
#include <QTimeEdit>

#include <cerrno>

namespace {

// The order of these texts sets the button ids 0 to 5 in FCycle, and those ids index the page list
// in SetKind, the picker table in StartDateTime and the trigger type table in WriteTask. All four
// must keep this order.
const char *const CycleTexts[] = {DTrNoop("Daily"),    DTrNoop("Weekly"),
                                  DTrNoop("Monthly"),  DTrNoop("One time only"),
                                  DTrNoop("On logon"), DTrNoop("On waking up the computer")};
const char *const WeekTexts[] = {DTrNoop("First"), DTrNoop("Second"), DTrNoop("Third"), DTrNoop("Fourth"),
                                 DTrNoop("Last")};
// These are object names of the weekday check boxes, Monday first. Box i stands for bit i of the
// Monday-first mask that MondayFirst and SundayFirst convert.
const char *const DayNames[] = {"cbMonday", "cbTuesday",  "cbWednesday", "cbThursday",
                                "cbFriday", "cbSaturday", "cbSunday"};
// These are object names of the month check boxes. Box i stands for bit i of the trigger's
// months-of-year mask, so January is bit 0.
const char *const MonthNames[] = {"cbJan", "cbFeb", "cbMar", "cbApr", "cbMay", "cbJun",
                                  "cbJul", "cbAug", "cbSep", "cbOct", "cbNov", "cbDec"};

// The order matches the items added in NewDelayUnitCombo, so a combo index can be compared with
// these values directly.
enum TDelayUnit
{
    duHours,
    duMinutes,
    duSeconds
};

// The delay and random-delay fields: a check box, a number with its up/down control and
// a unit.
struct TDelayControls
{
    QCheckBox *Check;
    TRangeEdit *Edit;
    TNumUpDown *UpDown;
    QComboBox *Unit;
};

// It passes the maximum, the shown value and the step for one unit to the shared unit-number
// helper. The limits used in this file are 24 hours, 719 minutes and 599 seconds.
void SetDelayNumber(const TDelayControls &AControls, int64_t AMax, int64_t AValue, int AStep)
{
    SetUnitNumber(AControls.Edit, AControls.UpDown, AControls.Unit, AMax, AValue, AStep);
}

// It picks the unit that shows ASeconds as a whole number where it can. Whole hours, or 43200 s
// and more, show as hours, so 43200 becomes 12 and 50000 becomes 13. Amounts under 1800 s that are
// not whole minutes show as seconds, so 45 stays 45. Everything else shows as minutes, so 5400
// becomes 90 and 1830 becomes 30.
void LoadDelay(const TDelayControls &AControls, uint32_t ASeconds)
{
    // Setting the index would otherwise emit currentIndexChanged, and DelayUnitChanged would then
    // overwrite the number loaded just below with that unit's default.
    const QSignalBlocker block(AControls.Unit);
    if (ASeconds % 3600 == 0 || ASeconds >= 43200) {
        AControls.Unit->setCurrentIndex(duHours);
        SetDelayNumber(AControls, 24, ASeconds / 3600, 1);
    } else if (ASeconds % 60 != 0 && ASeconds < 1800) {
        AControls.Unit->setCurrentIndex(duSeconds);
        SetDelayNumber(AControls, 599, ASeconds, 10);
    } else {
        AControls.Unit->setCurrentIndex(duMinutes);
        SetDelayNumber(AControls, 719, ASeconds / 60, 10);
    }
}

// A unit chosen by the user resets the number to a start value for that unit: 1 hour, 1 minute or
// 30 seconds. Each comes with the unit's own maximum and step.
void DelayUnitChanged(const TDelayControls &AControls)
{
    switch (AControls.Unit->currentIndex()) {
    case duHours:
        SetDelayNumber(AControls, 24, 1, 1);
        break;
    case duMinutes:
        SetDelayNumber(AControls, 719, 1, 10);
        break;
    default:
        SetDelayNumber(AControls, 599, 30, 10);
    }
}

// It turns the shown number back into seconds through the selected unit, so 90 minutes gives 5400.
// An unticked check box gives 0, and LoadTrigger reads 0 as no delay.
uint32_t DelaySeconds(const TDelayControls &AControls)
{
    if (!AControls.Check->isChecked())
        return 0;
    const auto value = uint32_t(ShownValue(AControls.Edit));
    switch (AControls.Unit->currentIndex()) {
    case duHours:
        return value * 3600;
    case duMinutes:
        return value * 60;
    default:
        return value;
    }
}

// The number, its up/down control and the unit follow the check box. Callers call this after every
// change to the box, including changes made in code.
void EnableDelay(const TDelayControls &AControls)
{
    const bool on = AControls.Check->isChecked();
    AControls.Edit->setEnabled(on);
    AControls.UpDown->setEnabled(on);
    AControls.Unit->setEnabled(on);
}

QDateEdit *NewDatePicker(QWidget *AParent, const char *AName)
{
    auto *picker = new QDateEdit(AParent);
    picker->setObjectName(QString::fromLatin1(AName));
    // The fixed ISO display format makes the shown date independent of the locale.
    picker->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    picker->setCalendarPopup(true);
    picker->setToolTip(DTr("Start date"));
    picker->setAccessibleName(DTr("Start date"));
    return picker;
}

QTimeEdit *NewTimePicker(QWidget *AParent, const char *AName)
{
    auto *picker = new QTimeEdit(AParent);
    picker->setObjectName(QString::fromLatin1(AName));
    picker->setDisplayFormat(QStringLiteral("HH:mm"));
    picker->setToolTip(DTr("Start time"));
    picker->setAccessibleName(DTr("Start time"));
    return picker;
}

QComboBox *NewDelayUnitCombo(QWidget *AParent, const char *AName)
{
    QComboBox *combo = NewUnitCombo(AParent, AName, {DTr("hour(s)"), DTr("minute(s)"), DTr("second(s)")});
    combo->setAccessibleName(DTr("Unit"));
    return combo;
}

// A row "Start:" date time, as every schedule page begins.
QHBoxLayout *StartRow(QWidget *AParent, QDateEdit *ADate, QTimeEdit *ATime)
{
    auto *row = new QHBoxLayout;
    auto *label = new QLabel(DTr("Start:"), AParent);
    label->setBuddy(ADate);
    row->addWidget(label);
    row->addWidget(ADate);
    row->addWidget(ATime);
    row->addStretch(1);
    return row;
}

// Weekdays are Monday first in the wizard's lists and Sunday first in a trigger.
uint16_t MondayFirst(uint16_t ASundayFirst)
{
    // Bit 0 (Sunday) of a trigger mask moves to bit 6, and bits 1 to 6 move down one place. For
    // example 0x03 (Sunday and Monday) becomes 0x01 | 0x40 = 0x41.
    return uint16_t(((ASundayFirst >> 1) | ((ASundayFirst & 1) << 6)) & 0x7f);
}

uint16_t SundayFirst(uint32_t AMondayFirst)
{
    // This is the inverse of MondayFirst: bits 0 to 5 move up one place and bit 6 (Sunday) goes to
    // bit 0, so 0x41 gives 0x03 again. Bits above 6 are dropped.
    return uint16_t((((AMondayFirst & 0x3f) << 1) | ((AMondayFirst >> 6) & 1)) & 0x7f);
}

// The time as the pickers show it: hours and minutes, without the seconds they may hold.
QTime ShownTime(const QTime &ATime)
{
    return QTime(ATime.hour(), ATime.minute());
}

// LoadTrigger passes the trigger index plus one, so the first trigger is headed "1st Schedule".
// The returned text ends with a space so the caller can append a word.
QString Ordinal(int n)
{
    switch (n) {
    case 1:
        return DTr("1st ");
    case 2:
        return DTr("2nd ");
    case 3:
        return DTr("3rd ");
    default:
        return QString::number(n) + DTr("th ");
    }
}

QString Quoted(const QString &APath)
{
    // Only a path that contains a space is put in double quotes. WriteTask and Execute store paths
    // this way in the action.
    return APath.contains(u' ') ? u'"' + APath + u'"' : APath;
}

QString Unquoted(const QString &APath)
{
    // One surrounding pair of quotes is removed. The length check keeps a lone quote character as
    // it is.
    if (APath.size() >= 2 && APath.startsWith(u'"') && APath.endsWith(u'"'))
        return APath.mid(1, APath.size() - 2);
    return APath;
}

} // namespace

// The wake-up event query that a new dialog and the reset button start from. The wut member holds
// the query currently in use.
QString TTaskScheduleDialog::DefaultEventQuery()
{
    return QString::fromLatin1(WakeUpQuery);
}

QString TTaskScheduleDialog::TaskSchedulerErrorText(int32_t AStatus, const QString &AErrorText)
{
    // This one status value gets a fixed message instead of the generic one.
    if (uint32_t(AStatus) == 0xA0001322)
        return DTr("Scheduled tasks need the systemd service manager, which does not run on this computer");
    QString text = AErrorText;
    // Without a given text, the low 16 bits of the status are looked up as a system error.
    if (text.isEmpty())
        text = SystemErrorText(int(uint32_t(AStatus) & 0xffff));
    return SafeFormat(DTr("Error on connecting to the systemd service manager:\r\n%s"), text);
}

// The constructor builds the name row, the page stack and the button row, then wires the Next,
// Back, Cancel, F11 and help keys. The controls are filled later, per call, by Execute.
TTaskScheduleDialog::TTaskScheduleDialog(QWidget *AParent)
    : TPlacedDialog(AParent,
                    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("TaskScheduleDialog"));
    // Starts with the default wake-up query so that a fresh wake-up trigger has a subscription
    // even if the user never edits it.
    wut = DefaultEventQuery();

    auto *laJobName = new QLabel(DTr("Name of scheduled task:"), this);
    edJobName = new QLineEdit(this);
    edJobName->setObjectName(QStringLiteral("edJobName"));
    // The task name is shown only. Execute sets it, and renaming happens in the shortcut dialog
    // Execute opens for an existing task.
    edJobName->setReadOnly(true);
    laJobName->setBuddy(edJobName);

    pcPages = new QStackedWidget(this);
    pcPages->setObjectName(QStringLiteral("pcPages"));
    tsSchedule = new QWidget(pcPages);
    tsSchedule->setObjectName(QStringLiteral("tsSchedule"));
    tsUser = new QWidget(pcPages);
    tsUser->setObjectName(QStringLiteral("tsUser"));
    tsProgram = new QWidget(pcPages);
    tsProgram->setObjectName(QStringLiteral("tsProgram"));
    pcPages->addWidget(tsSchedule);
    pcPages->addWidget(tsUser);
    pcPages->addWidget(tsProgram);
    BuildSchedulePage(tsSchedule);
    BuildUserPage(tsUser);

    btnTask = new QPushButton(DTr("Add backup task"), this);
    btnTask->setObjectName(QStringLiteral("btnTask"));
    btnTask->hide();
    btnBack = new QPushButton(DTr("Back"), this);
    btnBack->setObjectName(QStringLiteral("btnBack"));
    btnNext = new QPushButton(DTr("Next"), this);
    btnNext->setObjectName(QStringLiteral("btnNext"));
    btnNext->setDefault(true);
    btnCancel = new QPushButton(DTr("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    // Cancel ends exec with mrCancel, and Execute then clears the password and registers nothing.
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
    connect(btnBack, &QPushButton::clicked, this, [this] { ShowUserPage(false); });
    // Next does two things. On the schedule page it checks the one-time date and moves to the
    // account page. On the account page it acts as Done and accepts the dialog.
    connect(btnNext, &QPushButton::clicked, this, [this] {
        if (pcPages->currentWidget() != tsUser) {
            // A one-time start is a calendar date of the timer, which counts these years only.
            const int year = dpOneTime->date().year();
            if (FCycle->checkedId() == skOneTime && (year < 1970 || year > 2199)) {
                ErrorMsgDlg(DTr("A one-time schedule needs a date in the years 1970 to 2199."));
                dpOneTime->setFocus();
                return;
            }
            ShowUserPage(true);
            return;
        }
        // The logon trigger reads its user from laUser in WriteTask, so the name typed on the
        // account page is copied there before accepting.
        laUser->setText(edUser->text());
        done(mrOk);
    });

    auto *nameRow = new QHBoxLayout;
    nameRow->addWidget(laJobName);
    nameRow->addWidget(edJobName, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(btnTask);
    buttons->addStretch(1);
    buttons->addWidget(btnBack);
    buttons->addWidget(btnNext);
    buttons->addWidget(btnCancel);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(nameRow);
    layout->addWidget(pcPages, 1);
    layout->addLayout(buttons);

    // F11: for a choice of "Perform this task:" the group's caption, else the control's hint.
    auto *hintKey = new QShortcut(QKeySequence(Qt::Key_F11), this);
    hintKey->setContext(Qt::WindowShortcut);
    connect(hintKey, &QShortcut::activated, this, [this] {
        QWidget *focus = QApplication::focusWidget();
        if (!focus)
            return;
        QString hint;
        // Radio buttons of the cycle group share the group's caption. The description, user and
        // password fields use their tool tip, or else their label's text. Every other control gets
        // ControlHint.
        if (focus->parentWidget() == rgCycle)
            hint = rgCycle->title();
        else if (focus == leDesc || focus == edUser || focus == edPwd) {
            hint = focus->toolTip();
            if (hint.isEmpty()) {
                // It searches for the label whose buddy is the focused field and takes its text
                // without the mnemonic '&'.
                for (QLabel *label : findChildren<QLabel *>())
                    if (label->buddy() == focus)
                        hint = label->text().remove(u'&');
            }
        } else
            hint = ControlHint(focus);
        TypedMsgDlg(hint, mdtCustom);
    });
    // A lambda rather than a fixed string lets the help topic follow the page and cycle shown when
    // help is asked for.
    AddHelpKey(this, [this] { return HelpTopic(); });
    SetScreenReaderTabStops(this);
}

TTaskScheduleDialog::~TTaskScheduleDialog() = default;

// The account page has one topic. On the schedule page, logon and wake-up have their own anchors,
// and the four calendar kinds share one.
QString TTaskScheduleDialog::HelpTopic() const
{
    if (pcPages->currentWidget() == tsUser)
        return QStringLiteral("ak-sched.html#account");
    switch (FCycle->checkedId()) {
    case skLogon:
        return QStringLiteral("ak-sched.html#logon");
    case skWakeUp:
        return QStringLiteral("ak-sched.html#wake");
    default:
        return QStringLiteral("ak-sched.html#schedule");
    }
}

// It builds the schedule page. The cycle radio buttons on the left choose which of the five step
// pages in pcSteps is shown, and the enabled box sits below them.
void TTaskScheduleDialog::BuildSchedulePage(QWidget *APage)
{
    laTrigger = new QLabel(APage);
    laTrigger->setObjectName(QStringLiteral("laTrigger"));
    QFont bold = laTrigger->font();
    bold.setBold(true);
    laTrigger->setFont(bold);

    rgCycle = new QGroupBox(DTr("Perform this task:"), APage);
    rgCycle->setObjectName(QStringLiteral("rgCycle"));
    // Each button gets its index in CycleTexts as its id. checkedId() therefore gives the kind
    // number that SetKind, StartDateTime and WriteTask index with, and it gives -1 while no button
    // is checked.
    FCycle = new QButtonGroup(this);
    auto *cycleColumn = new QVBoxLayout(rgCycle);
    for (int i = 0; i < int(std::size(CycleTexts)); ++i) {
        auto *button = new QRadioButton(DTr(CycleTexts[i]), rgCycle);
        button->setObjectName(QStringLiteral("rgCycle%1").arg(i));
        FCycle->addButton(button, i);
        cycleColumn->addWidget(button);
    }
    cycleColumn->addStretch(1);
    // Only clicks are connected, so a button checked from code does not call SetKind. Code that
    // changes the kind calls SetKind itself.
    connect(FCycle, &QButtonGroup::idClicked, this, [this](int AKind) { SetKind(AKind); });

    cbEnabled = NewCheckBox(APage, "cbEnabled", DTr("Schedule enabled"));

    pcSteps = new QStackedWidget(APage);
    pcSteps->setObjectName(QStringLiteral("pcSteps"));
    // The pages are added in this order, so pcSteps index 0 is the daily page, which Execute
    // selects first.
    tsDaily = NewDailyPage();
    tsWeekly = NewWeeklyPage();
    tsMonthly = NewMonthlyPage();
    tsOneTime = NewOneTimePage();
    tsEvent = NewEventPage();
    for (QWidget *page : {tsDaily, tsWeekly, tsMonthly, tsOneTime, tsEvent})
        pcSteps->addWidget(page);

    // Picking a date or a time in one picker sets the others to it.
    for (QDateEdit *picker : {dpStartDaily, dpStartWeekly, dpStartMonthly, dpOneTime, dpEventTime})
        connect(picker, &QDateEdit::dateChanged, this, [this](const QDate &ADate) { SetAllDates(ADate); });
    for (QTimeEdit *picker : {tpStartDaily, tpStartWeekly, tpStartMonthly, tpOneTime, tpEventTime})
        connect(picker, &QTimeEdit::timeChanged, this, [this](const QTime &ATime) { SetAllTimes(ATime); });

    auto *left = new QVBoxLayout;
    left->addWidget(rgCycle);
    left->addWidget(cbEnabled);
    auto *columns = new QHBoxLayout;
    columns->addLayout(left);
    columns->addWidget(pcSteps, 1);
    auto *layout = new QVBoxLayout(APage);
    layout->addWidget(laTrigger);
    layout->addLayout(columns, 1);
}

// Every step page has one of these buttons. They all open the same AdvSet values, which are shared
// by all kinds.
QPushButton *TTaskScheduleDialog::NewAdvButton(QWidget *AParent, const char *AName)
{
    auto *button = new QPushButton(DTr("Advanced settings ..."), AParent);
    button->setObjectName(QString::fromLatin1(AName));
    connect(button, &QPushButton::clicked, this, [this] { AdvancedSettings(); });
    return button;
}

QWidget *TTaskScheduleDialog::NewDailyPage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("tsDaily"));
    dpStartDaily = NewDatePicker(page, "dpStartDaily");
    tpStartDaily = NewTimePicker(page, "tpStartDaily");
    rbEveryDay = NewRadioButton(page, "rbEveryDay", DTr("Every day"));
    rbSkipDays = NewRadioButton(page, "rbSkipDays", DTr("Every"));
    // The skip field starts at 2 because an interval of 1 is the separate "Every day" choice.
    reDays = NewNumberField(page, "reDays", 2, 99, udDays, "udDays");
    reDays->setToolTip(DTr("Number of days"));
    reDays->setAccessibleName(reDays->toolTip());
    udDays->setAccessibleName(reDays->toolTip());
    auto *laDays = new QLabel(DTr("days"), page);
    auto *group = new QButtonGroup(page);
    group->addButton(rbEveryDay);
    group->addButton(rbSkipDays);
    // The day count can be edited only while "Every" is chosen. SetDefaults and LoadTrigger set
    // the same enabled state directly.
    connect(rbSkipDays, &QRadioButton::toggled, this, [this](bool on) {
        reDays->setEnabled(on);
        udDays->setEnabled(on);
    });
    auto *skipRow = new QHBoxLayout;
    skipRow->addWidget(rbSkipDays);
    skipRow->addWidget(reDays);
    skipRow->addWidget(udDays);
    skipRow->addWidget(laDays);
    skipRow->addStretch(1);
    auto *layout = new QVBoxLayout(page);
    layout->addLayout(StartRow(page, dpStartDaily, tpStartDaily));
    layout->addWidget(rbEveryDay);
    layout->addLayout(skipRow);
    layout->addStretch(1);
    layout->addWidget(NewAdvButton(page, "btAdvDaily"), 0, Qt::AlignRight);
    return page;
}

QWidget *TTaskScheduleDialog::NewWeeklyPage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("tsWeekly"));
    dpStartWeekly = NewDatePicker(page, "dpStartWeekly");
    tpStartWeekly = NewTimePicker(page, "tpStartWeekly");
    // Weeks start at 1, so an interval of one week is allowed here.
    reWeeks = NewNumberField(page, "reWeeks", 1, 99, udWeeks, "udWeeks");
    reWeeks->setToolTip(DTr("Number of weeks"));
    reWeeks->setAccessibleName(reWeeks->toolTip());
    udWeeks->setAccessibleName(reWeeks->toolTip());
    auto *everyRow = new QHBoxLayout;
    auto *laEvery = new QLabel(DTr("Every"), page);
    laEvery->setBuddy(reWeeks);
    everyRow->addWidget(laEvery);
    everyRow->addWidget(reWeeks);
    everyRow->addWidget(udWeeks);
    everyRow->addWidget(new QLabel(DTr("weeks"), page));
    everyRow->addStretch(1);
    auto *grid = new QGridLayout;
    const QLocale locale;
    for (int i = 0; i < 7; ++i) {
        // The seven boxes are laid out four per row, so i / 4 and i % 4 give row and column.
        // QLocale counts days from 1 = Monday, which matches DayNames.
        cbDays[i] = NewCheckBox(page, DayNames[i], locale.dayName(i + 1, QLocale::LongFormat));
        grid->addWidget(cbDays[i], i / 4, i % 4);
        // The last day unticked ticks Monday again: a weekly trigger needs a day.
        connect(cbDays[i], &QCheckBox::toggled, this, [this](bool on) {
            // The guard leaves changes made from code while the dialog is hidden alone. This
            // matters because LoadTrigger can load a mask with no days.
            if (on || !isVisible())
                return;
            for (QCheckBox *box : cbDays)
                if (box->isChecked())
                    return;
            cbDays[0]->setChecked(true);
        });
    }
    auto *layout = new QVBoxLayout(page);
    layout->addLayout(StartRow(page, dpStartWeekly, tpStartWeekly));
    layout->addLayout(everyRow);
    layout->addWidget(new QLabel(DTr("On the following days of the week"), page));
    layout->addLayout(grid);
    layout->addStretch(1);
    layout->addWidget(NewAdvButton(page, "btExtWeek"), 0, Qt::AlignRight);
    return page;
}

QWidget *TTaskScheduleDialog::NewMonthlyPage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("tsMonthly"));
    dpStartMonthly = NewDatePicker(page, "dpStartMonthly");
    tpStartMonthly = NewTimePicker(page, "tpStartMonthly");
    rbDayOfMonth = NewRadioButton(page, "rbDayOfMonth", DTr("Days:"));
    rbSpecialday = NewRadioButton(page, "rbSpecialday", DTr("On:"));
    auto *group = new QButtonGroup(page);
    group->addButton(rbDayOfMonth);
    group->addButton(rbSpecialday);

    // Items 0 to 30 stand for days 1 to 31, and the added "Last" item is index 31. WriteTask reads
    // all 32 indexes as bits 0 to 31 of the days-of-month mask.
    ccMonthDays = new TCheckComboBox(page);
    ccMonthDays->setObjectName(QStringLiteral("ccMonthDays"));
    for (int day = 1; day <= 31; ++day)
        ccMonthDays->AddChecked(QString::number(day), false);
    ccMonthDays->AddChecked(DTr("Last"), false);
    ccMonthDays->SetDefaultIndex(0);
    ccMonthDays->SetHintPrefix(DTr("Days: "));
    ccMonthDays->setAccessibleName(DTr("Days of the month"));
    ccMonthStart = new TCheckComboBox(page);
    ccMonthStart->setObjectName(QStringLiteral("ccMonthStart"));
    for (const char *text : WeekTexts)
        ccMonthStart->AddChecked(DTr(text), false);
    ccMonthStart->SetDefaultIndex(0);
    ccMonthStart->setAccessibleName(DTr("Weeks of the month"));
    ccWeekdays = new TCheckComboBox(page);
    ccWeekdays->setObjectName(QStringLiteral("ccWeekdays"));
    const QLocale locale;
    for (int day = 1; day <= 7; ++day)
        ccWeekdays->AddChecked(locale.dayName(day, QLocale::LongFormat) + u'|' +
                                   locale.dayName(day, QLocale::ShortFormat),
                               false);
    ccWeekdays->SetDefaultIndex(0);
    ccWeekdays->setAccessibleName(DTr("Days of the week"));
    // Only one choice is active: the day list for "Days:", or the week and weekday lists for
    // "On:".
    connect(rbDayOfMonth, &QRadioButton::toggled, this, [this](bool on) {
        ccMonthDays->setEnabled(on);
        ccMonthStart->setEnabled(!on);
        ccWeekdays->setEnabled(!on);
    });

    auto *choice = new QGridLayout;
    choice->addWidget(rbDayOfMonth, 0, 0);
    choice->addWidget(ccMonthDays, 0, 1, 1, 2);
    choice->addWidget(rbSpecialday, 1, 0);
    choice->addWidget(ccMonthStart, 1, 1);
    choice->addWidget(ccWeekdays, 1, 2);
    choice->setColumnStretch(3, 1);
    auto *months = new QGridLayout;
    for (int i = 0; i < 12; ++i) {
        cbMonths[i] =
            NewCheckBox(page, MonthNames[i], locale.standaloneMonthName(i + 1, QLocale::LongFormat));
        months->addWidget(cbMonths[i], i / 4, i % 4);
        // This follows the same rule as the weekdays: unticking the last month while the dialog is
        // shown ticks January again.
        connect(cbMonths[i], &QCheckBox::toggled, this, [this](bool on) {
            if (on || !isVisible())
                return;
            for (QCheckBox *box : cbMonths)
                if (box->isChecked())
                    return;
            cbMonths[0]->setChecked(true);
        });
    }
    auto *layout = new QVBoxLayout(page);
    layout->addLayout(StartRow(page, dpStartMonthly, tpStartMonthly));
    layout->addLayout(choice);
    layout->addWidget(new QLabel(DTr("of the following months:"), page));
    layout->addLayout(months);
    layout->addStretch(1);
    layout->addWidget(NewAdvButton(page, "btExtMon"), 0, Qt::AlignRight);
    return page;
}

// The one-time page holds the start pickers and an optional random delay. Its controls are grouped
// as a TDelayControls for the shared delay helpers.
QWidget *TTaskScheduleDialog::NewOneTimePage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("tsOneTime"));
    dpOneTime = NewDatePicker(page, "dpOneTime");
    tpOneTime = NewTimePicker(page, "tpOneTime");
    cbRandom = NewCheckBox(page, "cbRandom", DTr("Delay task for up to (random delay):"));
    reRandom = NewNumberField(page, "reRandom", 1, 599, udRandom, "udRandom");
    cbRndUnit = NewDelayUnitCombo(page, "cbRndUnit");
    // The struct holds only widget pointers, so the lambdas copy it by value. The widgets are
    // children of the page and live as long as the dialog.
    const TDelayControls random{cbRandom, reRandom, udRandom, cbRndUnit};
    connect(cbRandom, &QCheckBox::toggled, this, [random] { EnableDelay(random); });
    connect(cbRndUnit, &QComboBox::currentIndexChanged, this, [random] { DelayUnitChanged(random); });
    auto *row = new QHBoxLayout;
    row->addSpacing(20);
    row->addWidget(reRandom);
    row->addWidget(udRandom);
    row->addWidget(cbRndUnit);
    row->addStretch(1);
    auto *layout = new QVBoxLayout(page);
    layout->addLayout(StartRow(page, dpOneTime, tpOneTime));
    layout->addWidget(cbRandom);
    layout->addLayout(row);
    layout->addStretch(1);
    layout->addWidget(NewAdvButton(page, "btAdvOneTime"), 0, Qt::AlignRight);
    return page;
}

// A single page serves both logon and wake-up. SetKind sets the heading and shows either the user
// label or the event buttons.
QWidget *TTaskScheduleDialog::NewEventPage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("tsEvent"));
    laEvent = new QLabel(page);
    laEvent->setObjectName(QStringLiteral("laEvent"));
    laUser = new QLabel(page);
    laUser->setObjectName(QStringLiteral("laUser"));
    cbActivate = NewCheckBox(page, "cbActivate", DTr("Activate:"));
    dpEventTime = NewDatePicker(page, "dpEventTime");
    tpEventTime = NewTimePicker(page, "tpEventTime");
    // Unticking Activate disables the pickers, and StartDateTime then gives no start time for
    // logon and wake-up.
    connect(cbActivate, &QCheckBox::toggled, this, [this](bool on) {
        dpEventTime->setEnabled(on);
        tpEventTime->setEnabled(on);
    });
    cbDelay = NewCheckBox(page, "cbDelay", DTr("Delay task for:"));
    reDelay = NewNumberField(page, "reDelay", 1, 599, udDelay, "udDelay");
    cbDelUnit = NewDelayUnitCombo(page, "cbDelUnit");
    const TDelayControls delay{cbDelay, reDelay, udDelay, cbDelUnit};
    connect(cbDelay, &QCheckBox::toggled, this, [delay] { EnableDelay(delay); });
    connect(cbDelUnit, &QComboBox::currentIndexChanged, this, [delay] { DelayUnitChanged(delay); });
    btEventEdit = new QPushButton(DTr("User defined event"), page);
    btEventEdit->setObjectName(QStringLiteral("btEventEdit"));
    btEventReset = new QPushButton(DTr("Reset to default event"), page);
    btEventReset->setObjectName(QStringLiteral("btEventReset"));
    connect(btEventEdit, &QPushButton::clicked, this, [this] { EditEvent(); });
    // Reset replaces any query set through EditEvent. The labels do not change.
    connect(btEventReset, &QPushButton::clicked, this, [this] { wut = DefaultEventQuery(); });

    auto *eventRow = new QHBoxLayout;
    eventRow->addWidget(laEvent);
    eventRow->addWidget(laUser);
    eventRow->addStretch(1);
    auto *activateRow = new QHBoxLayout;
    activateRow->addWidget(cbActivate);
    activateRow->addWidget(dpEventTime);
    activateRow->addWidget(tpEventTime);
    activateRow->addStretch(1);
    auto *delayRow = new QHBoxLayout;
    delayRow->addWidget(cbDelay);
    delayRow->addWidget(reDelay);
    delayRow->addWidget(udDelay);
    delayRow->addWidget(cbDelUnit);
    delayRow->addStretch(1);
    auto *eventButtons = new QHBoxLayout;
    eventButtons->addWidget(btEventEdit);
    eventButtons->addWidget(btEventReset);
    eventButtons->addStretch(1);
    auto *layout = new QVBoxLayout(page);
    layout->addLayout(eventRow);
    layout->addLayout(activateRow);
    layout->addLayout(delayRow);
    layout->addLayout(eventButtons);
    layout->addStretch(1);
    layout->addWidget(NewAdvButton(page, "btEvAdv"), 0, Qt::AlignRight);
    return page;
}

// It builds the account page: description, the logged-on or password choice, user name, password,
// the highest-privileges box, and the read-only preview.
void TTaskScheduleDialog::BuildUserPage(QWidget *APage)
{
    leDesc = new QLineEdit(APage);
    leDesc->setObjectName(QStringLiteral("leDesc"));
    auto *laDesc = new QLabel(DTr("Description:"), APage);
    laDesc->setBuddy(leDesc);

    auto *gbStart = new QGroupBox(DTr("Start this task:"), APage);
    gbStart->setObjectName(QStringLiteral("gbStart"));
    rbLoggedUser = NewRadioButton(gbStart, "rbLoggedUser", DTr("As logged-on user"));
    rbAnyUser = NewRadioButton(gbStart, "rbAnyUser", DTr("As any user with password"));
    edUser = new QLineEdit(gbStart);
    edUser->setObjectName(QStringLiteral("edUser"));
    auto *laUserName = new QLabel(DTr("User name:"), gbStart);
    laUserName->setBuddy(edUser);
    edPwd = new QLineEdit(gbStart);
    edPwd->setObjectName(QStringLiteral("edPwd"));
    edPwd->setEchoMode(QLineEdit::Password);
    laPwd = new QLabel(DTr("Password:"), gbStart);
    laPwd->setBuddy(edPwd);
    cbRunLevel = NewCheckBox(gbStart, "cbRunLevel", DTr("Run with highest privileges"));
    connect(rbLoggedUser, &QRadioButton::clicked, this, [this] { UpdateAccount(); });
    connect(rbAnyUser, &QRadioButton::clicked, this, [this] { UpdateAccount(); });
    // laUser mirrors the user name while the user types. UpdateAccount and Next also set it,
    // because WriteTask takes the logon trigger's user from it.
    connect(edUser, &QLineEdit::textChanged, laUser, &QLabel::setText);

    auto *form = new QFormLayout;
    form->addRow(laUserName, edUser);
    form->addRow(laPwd, edPwd);
    auto *startColumn = new QVBoxLayout(gbStart);
    startColumn->addWidget(rbLoggedUser);
    startColumn->addWidget(rbAnyUser);
    startColumn->addLayout(form);
    startColumn->addWidget(cbRunLevel);

    mePreview = new QPlainTextEdit(APage);
    mePreview->setObjectName(QStringLiteral("mePreview"));
    mePreview->setReadOnly(true);
    mePreview->setTabChangesFocus(true);
    auto *laPreview = new QLabel(DTr("When the task runs:"), APage);
    laPreview->setBuddy(mePreview);
    mePreview->setAccessibleName(laPreview->text());

    auto *descRow = new QHBoxLayout;
    descRow->addWidget(laDesc);
    descRow->addWidget(leDesc, 1);
    auto *layout = new QVBoxLayout(APage);
    layout->addLayout(descRow);
    layout->addWidget(gbStart);
    layout->addWidget(laPreview);
    layout->addWidget(mePreview, 1);
}

// It fills the preview from a scratch copy of the task being edited, so the copy Execute registers
// is not changed. Outside exec FPreviewTask is null, and the preview stays empty.
void TTaskScheduleDialog::UpdatePreview()
{
    mePreview->clear();
    if (!FPreviewTask || !TaskSchedule)
        return;
    // The task as Done would register it, computed as the task list computes its next run.
    TWinTask task;
    try {
        // A definition that cannot be parsed leaves the preview empty instead of showing an error.
        task.SetXmlText(FPreviewTask->XmlText());
    } catch (const ETaskSchedulerError &) {
        return;
    }
    // WriteTask writes into the selected action, so the scratch copy needs an exec action as
    // Execute's copy has.
    if (task.IndexOfNextExecAction(0) < 0)
        task.NewAction(taExec);
    // An empty task name leaves the user data of the scratch copy untouched.
    WriteTask(task, FPreviewTrigger, {});
    QStringList lines;
    // Up to five coming starts, counted from now. An empty list means the schedule has no calendar
    // start, as with logon or wake-up.
    const QList<QDateTime> starts = NextStarts(task.Definition(), Now(), 5);
    lines << (starts.isEmpty() ? DTr("It has no start by the calendar.") : DTr("The next starts:"));
    for (const QDateTime &start : starts)
        lines << QStringLiteral("  ") + DateTimeToDisplayText(start);
    // The unit files are made for the service manager the schedule service uses. The fixed unit
    // base name keeps this trial run apart from the real task's units.
    const bool system = TaskSchedule->Service().Locations().Scope == msSystem;
    TUnitContext context;
    context.SystemManager = system;
    context.UnitBase = QStringLiteral("akstarter-preview");
    context.TaskName = edJobName->text();
    const TUnitFiles files = MakeUnitFiles(task.Definition(), context);
    if (!files.Unrealised.isEmpty()) {
        lines << DTr("Kept, but not done on this computer:");
        for (const QString &line : files.Unrealised)
            lines << QStringLiteral("  - ") + line;
    }
    for (const QString &refused : files.Refused)
        lines << refused;
    // The linger note is shown only for per-user tasks when lingering is off.
    if (!system && !UserManagerLingers())
        lines << DTr("The tasks of the logged-on user run only while he is logged in (his service manager "
                     "runs); \"loginctl enable-linger\" keeps them running after logout.");
    mePreview->setPlainText(lines.join(u'\n'));
}

// An explicitly set program file comes first, then the program file from the environment, then
// Qt's path of the running executable.
QString TTaskScheduleDialog::ProgramFile() const
{
    if (!FProgramFile.isEmpty())
        return FProgramFile;
    const QString &running = ProgramEnv().ProgramFile;
    return running.isEmpty() ? QCoreApplication::applicationFilePath() : running;
}

// Every picker's dateChanged calls back here, so FSyncing stops the calls that each setDate below
// would start again. The loop runs once per user change.
void TTaskScheduleDialog::SetAllDates(const QDate &ADate)
{
    if (FSyncing)
        return;
    FSyncing = true;
    for (QDateEdit *picker : {dpStartDaily, dpStartWeekly, dpStartMonthly, dpOneTime, dpEventTime})
        picker->setDate(ADate);
    FSyncing = false;
}

void TTaskScheduleDialog::SetAllTimes(const QTime &ATime)
{
    if (FSyncing)
        return;
    FSyncing = true;
    for (QTimeEdit *picker : {tpStartDaily, tpStartWeekly, tpStartMonthly, tpOneTime, tpEventTime})
        picker->setTime(ShownTime(ATime));
    FSyncing = false;
}

// It shows the step page for a kind and adjusts the event page and the Next button. Ids outside 0
// to 5, such as -1 when nothing is checked, are clamped, so -1 shows the daily page.
void TTaskScheduleDialog::SetKind(int AKind)
{
    if (QAbstractButton *button = FCycle->button(AKind))
        button->setChecked(true);
    QWidget *const pages[] = {tsDaily, tsWeekly, tsMonthly, tsOneTime, tsEvent, tsEvent};
    // Index 4 (logon) and index 5 (wake-up) both show the event page.
    pcSteps->setCurrentWidget(pages[qBound(0, AKind, 5)]);
    if (AKind == skLogon)
        laEvent->setText(DTr("On logon of:"));
    else if (AKind == skWakeUp)
        laEvent->setText(DTr("On waking up the computer:"));
    btEventEdit->setVisible(AKind == skWakeUp);
    btEventReset->setVisible(AKind == skWakeUp);
    laUser->setVisible(AKind == skLogon);
    tsEvent->setAccessibleName(laEvent->text());
    // Any kind change returns the button to its schedule-page look. ShowUserPage(true) turns it
    // into Done.
    btnNext->setText(DTr("Next"));
    btnNext->setIcon(QIcon());
}

// It switches between the two pages. Moving to the account page refreshes the preview. Moving back
// calls SetKind again so the step page matches the checked kind.
void TTaskScheduleDialog::ShowUserPage(bool AShow)
{
    if (AShow) {
        btnBack->setEnabled(true);
        pcPages->setCurrentWidget(tsUser);
        btnNext->setText(DTr("Done"));
        btnNext->setIcon(style()->standardIcon(QStyle::SP_DialogApplyButton));
        UpdatePreview();
        // The password field is visible only for "any user", and then it gets focus first because
        // it is cleared on every call to Execute.
        if (edPwd->isVisibleTo(this))
            edPwd->setFocus();
        else
            leDesc->setFocus();
    } else {
        pcPages->setCurrentWidget(tsSchedule);
        SetKind(FCycle->checkedId());
        btnBack->setEnabled(false);
        if (QAbstractButton *button = FCycle->checkedButton())
            button->setFocus();
    }
}

// The logged-on-user choice fills and locks the user name with the current domain user. "Any user"
// unlocks it and shows the password row.
void TTaskScheduleDialog::UpdateAccount()
{
    const bool any = rbAnyUser->isChecked();
    if (!any)
        edUser->setText(GetDomainUserName());
    edUser->setEnabled(any);
    edPwd->setVisible(any);
    laPwd->setVisible(any);
    laUser->setText(edUser->text());
}

// It opens the event query for editing, one tag per line. The line breaks are removed again
// afterwards, so the stored query is a single line.
void TTaskScheduleDialog::EditEvent()
{
    QString text = QString(wut).replace(QLatin1String("><"), QLatin1String(">\r\n<"));
    // A cancelled edit leaves wut unchanged.
    if (!EditMemoText(CenterPos, laEvent->text(), DTr("Query string to select the event:"), text))
        return;
    text.remove(u'\r');
    text.remove(u'\n');
    wut = text;
}

void TTaskScheduleDialog::AdvancedSettings()
{
    ExecuteAdvancedSettings(AdvSet, this);
}

// It sets every control to its starting state before LoadTask and LoadTrigger overwrite the parts
// a task defines. Start date and time are now, weekly is Monday, monthly is day 1 of every month,
// and both delays are off at 30 seconds.
void TTaskScheduleDialog::SetDefaults()
{
    cbEnabled->setChecked(true);
    const QDateTime now = Now();
    SetAllDates(now.date());
    SetAllTimes(now.time());
    rbEveryDay->setChecked(true);
    reDays->SetValue(2);
    reDays->setEnabled(false);
    udDays->setEnabled(false);
    reWeeks->SetValue(1);
    {
        // Set while hidden: the rule that keeps a day ticked only acts on the user's clicks.
        for (int i = 0; i < 7; ++i)
            cbDays[i]->setChecked(i == 0);
    }
    rbDayOfMonth->setChecked(true);
    ccMonthDays->setEnabled(true);
    ccMonthStart->setEnabled(false);
    ccWeekdays->setEnabled(false);
    // Mask 1 ticks only the first item: "First" for the weeks and Monday for the weekdays.
    ccMonthStart->SetCheckedMask(1);
    ccWeekdays->SetCheckedMask(1);
    for (QCheckBox *box : cbMonths)
        box->setChecked(true);
    const TDelayControls random{cbRandom, reRandom, udRandom, cbRndUnit};
    const TDelayControls delay{cbDelay, reDelay, udDelay, cbDelUnit};
    // LoadDelay(30) shows 30 seconds, so a delay the user ticks starts at a sensible value.
    for (const TDelayControls &controls : {random, delay}) {
        LoadDelay(controls, 30);
        controls.Check->setChecked(false);
        EnableDelay(controls);
    }
    cbActivate->setChecked(true);
    dpEventTime->setEnabled(true);
    tpEventTime->setEnabled(true);
    rbLoggedUser->setChecked(true);
    cbRunLevel->setChecked(false);
    edPwd->clear();
    // New advanced settings start with the end date at now. LoadTrigger replaces it only if the
    // trigger has a future end.
    AdvSet = TAdvancedSettings();
    AdvSet.EndDate = now;
}

// It fills the account page and the advanced settings from the task. It also takes the working
// directory and the arguments from its selected exec action, adding such an action when none
// exists.
void TTaskScheduleDialog::LoadTask(TWinTask &ATask)
{
    leDesc->setText(ATask.Description());
    if (ATask.LogonType() == ltToken)
        rbLoggedUser->setChecked(true);
    else
        rbAnyUser->setChecked(true);
    cbRunLevel->setChecked(ATask.HighestRunLevel());
    // An exec action is added when missing, so the selected action below and in WriteTask can be
    // used.
    if (ATask.IndexOfNextExecAction(0) < 0)
        ATask.NewAction(taExec);
    TWinTaskAction &action = ATask.Actions(ATask.SelectedAction());
    FWorkDir = Unquoted(action.WorkingDirectory());
    // Arguments already set by Execute for a new "Starter-" task are kept. Otherwise those of the
    // task are used.
    if (FArguments.isEmpty())
        FArguments = action.Arguments();
    edUser->setText(ATask.UserId());
    UpdateAccount();
    TWinTaskSettings &settings = ATask.Settings();
    AdvSet.ReRun = settings.RunIfMissed();
    AdvSet.PowerOnly = settings.DisallowOnBatteries();
    AdvSet.StopBattery = settings.StopOnBatteries();
    AdvSet.WakeUp = settings.WakeToRun();
    AdvSet.NetworkOnly = settings.RunOnlyIfNetwork();
    // A task with a compatibility below tcVista is raised to the system's level in the definition
    // itself.
    if (settings.Compatibility() < tcVista)
        settings.SetCompatibility(SystemCompatibility());
}

// It loads one trigger into the schedule page and returns false for a trigger type the wizard
// cannot show, and for a logon trigger without a user. Execute then reports the type and ends.
bool TTaskScheduleDialog::LoadTrigger(TWinTaskTrigger &ATrigger, int AIndex)
{
    laTrigger->setText(Ordinal(AIndex + 1) + DTr("Schedule"));
    cbEnabled->setChecked(ATrigger.Enabled());
    const QDateTime start = ATrigger.StartTime();
    // A start before the year 1900 counts as none, and the pickers then show now rounded down to
    // the minute.
    const bool hasStart = start.isValid() && start.date().year() > 1899;
    QDateTime shown = start;
    if (!hasStart) {
        const QDateTime now = Now();
        shown = QDateTime(now.date(), QTime(now.time().hour(), now.time().minute()));
    }
    SetAllDates(shown.date());
    SetAllTimes(shown.time());

    const QDateTime end = ATrigger.EndTime();
    // Only an end that is still in the future switches the end date on. It is shown as the last
    // second of its day.
    AdvSet.UseEndDate = end.isValid() && end > Now();
    if (AdvSet.UseEndDate)
        AdvSet.EndDate = QDateTime(end.date(), QTime(23, 59, 59));
    AdvSet.RepeatTask = ATrigger.Interval() > 0;
    if (AdvSet.RepeatTask) {
        // The trigger stores seconds and the advanced settings store minutes, so 5400 s becomes
        // 90.
        AdvSet.MinutesInterval = int32_t(ATrigger.Interval() / 60);
        AdvSet.MinutesDuration = int32_t(ATrigger.Duration() / 60);
    }
    AdvSet.StopEndDuration = ATrigger.StopAtDurationEnd();
    AdvSet.UseLimit = ATrigger.ExecutionTimeLimit() > 0;
    if (AdvSet.UseLimit)
        AdvSet.MinutesLimit = int32_t(ATrigger.ExecutionTimeLimit() / 60);

    const TDelayControls random{cbRandom, reRandom, udRandom, cbRndUnit};
    const TDelayControls delay{cbDelay, reDelay, udDelay, cbDelUnit};
    // A delay of 0 leaves the fields at their SetDefaults values and unticks the box.
    auto loadDelay = [](const TDelayControls &AControls, uint32_t ASeconds) {
        // Without a delay the fields keep their defaults for the user to start from.
        if (ASeconds > 0)
            LoadDelay(AControls, ASeconds);
        AControls.Check->setChecked(ASeconds > 0);
        EnableDelay(AControls);
    };
    switch (ATrigger.TriggerType()) {
    case ttEvent:
        // The event trigger's subscription becomes the query that EditEvent and WriteTask use.
        wut = ATrigger.Subscription();
        SetKind(skWakeUp);
        cbActivate->setChecked(hasStart);
        loadDelay(delay, ATrigger.Delay());
        break;
    case ttTime:
        SetKind(skOneTime);
        loadDelay(random, ATrigger.RandomDelay());
        break;
    case ttDaily: {
        SetKind(skDaily);
        const int days = ATrigger.DaysInterval();
        (days <= 1 ? rbEveryDay : rbSkipDays)->setChecked(true);
        if (days > 1)
            reDays->SetValue(days);
        reDays->setEnabled(days > 1);
        udDays->setEnabled(days > 1);
        break;
    }
    case ttWeekly: {
        SetKind(skWeekly);
        reWeeks->SetValue(ATrigger.WeeksInterval());
        // For example, a trigger mask 0x22 (Monday and Friday, Sunday first) becomes 0x11, which
        // ticks cbDays[0] and cbDays[4].
        const uint16_t days = MondayFirst(ATrigger.DaysOfWeek());
        for (int i = 0; i < 7; ++i)
            cbDays[i]->setChecked(days & (1u << i));
        break;
    }
    case ttMonthly:
    case ttMonthlyDow: {
        SetKind(skMonthly);
        // Day-of-month triggers fill the day list. Weekday-of-week triggers fill the week and
        // weekday lists. Both share the month boxes.
        if (ATrigger.TriggerType() == ttMonthly) {
            rbDayOfMonth->setChecked(true);
            ccMonthDays->SetCheckedMask(ATrigger.DaysOfMonth());
        } else {
            rbSpecialday->setChecked(true);
            ccMonthStart->SetCheckedMask(ATrigger.WeeksOfMonth());
            ccWeekdays->SetCheckedMask(MondayFirst(ATrigger.DaysOfWeek()));
        }
        const uint16_t months = ATrigger.MonthsOfYear();
        for (int i = 0; i < 12; ++i)
            cbMonths[i]->setChecked(months & (1u << i));
        break;
    }
    case ttLogon:
        // A logon trigger without a user is treated as one the wizard does not support.
        if (ATrigger.LogonUserId().isEmpty())
            return false;
        SetKind(skLogon);
        cbActivate->setChecked(hasStart);
        loadDelay(delay, ATrigger.Delay());
        laUser->setText(ATrigger.LogonUserId());
        break;
    default:
        return false;
    }
    return true;
}

// It gives the start for the checked kind from that kind's own pickers, cut to minutes. Logon and
// wake-up without Activate give an invalid QDateTime, and LoadTrigger reads that back as no start.
QDateTime TTaskScheduleDialog::StartDateTime() const
{
    const int kind = FCycle->checkedId();
    static const std::pair<QDateEdit * TTaskScheduleDialog::*, QTimeEdit * TTaskScheduleDialog::*> pickers[] =
        {{&TTaskScheduleDialog::dpStartDaily, &TTaskScheduleDialog::tpStartDaily},
         {&TTaskScheduleDialog::dpStartWeekly, &TTaskScheduleDialog::tpStartWeekly},
         {&TTaskScheduleDialog::dpStartMonthly, &TTaskScheduleDialog::tpStartMonthly},
         {&TTaskScheduleDialog::dpOneTime, &TTaskScheduleDialog::tpOneTime},
         {&TTaskScheduleDialog::dpEventTime, &TTaskScheduleDialog::tpEventTime},
         {&TTaskScheduleDialog::dpEventTime, &TTaskScheduleDialog::tpEventTime}};
    if ((kind == skLogon || kind == skWakeUp) && !cbActivate->isChecked())
        return {};
    // The table is indexed like the cycle ids. Both of the last two rows use the event pickers,
    // and qBound keeps -1 on the daily row.
    const auto &[date, time] = pickers[qBound(0, kind, 5)];
    return QDateTime((this->*date)->date(), ShownTime((this->*time)->time()));
}

// It writes the account, the advanced settings, the program action and one trigger into ATask.
// ATrgIndex chooses the trigger to change, and -1 or an index out of range adds a new one. Execute
// calls it after exec, and UpdatePreview calls it on a scratch copy.
void TTaskScheduleDialog::WriteTask(TWinTask &ATask, int ATrgIndex, const QString &ATaskName)
{
    ATask.SetDescription(leDesc->text());
    // The task name is stored as user data only when one is given, which Execute does for
    // "Starter-" tasks.
    if (!ATaskName.isEmpty())
        ATask.SetUserData(ATaskName);
    ATask.SetLogonType(rbLoggedUser->isChecked() ? ltToken : ltPassword);
    ATask.SetHighestRunLevel(cbRunLevel->isChecked());
    TWinTaskSettings &settings = ATask.Settings();
    settings.SetRunIfMissed(AdvSet.ReRun);
    settings.SetDisallowOnBatteries(AdvSet.PowerOnly);
    settings.SetStopOnBatteries(AdvSet.StopBattery);
    settings.SetWakeToRun(AdvSet.WakeUp);
    settings.SetRunOnlyIfNetwork(AdvSet.NetworkOnly);

    TWinTaskAction &action = ATask.Actions(ATask.SelectedAction());
    const QString program = ProgramFile();
    const QString programDir = QFileInfo(program).absolutePath();
    // The action keeps its file name but always points into the directory of the running program.
    // For example, "/old/dir/tool" becomes "tool" in the program's directory, and an empty path
    // becomes the program itself.
    const QFileInfo actionFile(action.Path());
    if (action.Path().isEmpty())
        action.SetPath(Quoted(program));
    else if (!SameFileName(actionFile.absolutePath(), programDir))
        action.SetPath(Quoted(AddPath(programDir, actionFile.fileName())));
    action.SetWorkingDirectory(Quoted(FWorkDir));
    action.SetArguments(FArguments);

    static const TWinTaskTriggerType kindTypes[] = {ttDaily, ttWeekly, ttMonthly, ttTime, ttLogon, ttEvent};
    const int kind = FCycle->checkedId();
    // The button id picks the trigger type, and monthly becomes the weekday-of-week type when
    // "On:" is chosen.
    TWinTaskTriggerType type = kindTypes[qBound(0, kind, 5)];
    if (type == ttMonthly && !rbDayOfMonth->isChecked())
        type = ttMonthlyDow;
    TWinTaskTrigger *trigger = nullptr;
    // A trigger whose type no longer matches is deleted and added again as the new type. If the
    // delete fails, the old trigger is kept and the values are written into it.
    if (ATrgIndex < 0 || ATrgIndex >= ATask.TriggerCount()) {
        trigger = &ATask.NewTrigger(type);
    } else if (ATask.Triggers(ATrgIndex).TriggerType() != type) {
        if (ATask.DeleteTrigger(ATrgIndex)) {
            trigger = &ATask.NewTrigger(type);
        } else {
            ErrorMsgDlg(SafeFormat(DTr("Could not delete trigger (%u)\r\nTask: "), {ATrgIndex + 1}) +
                        ATaskName);
            trigger = &ATask.Triggers(ATrgIndex);
        }
    } else {
        trigger = &ATask.Triggers(ATrgIndex);
    }

    trigger->SetEnabled(cbEnabled->isChecked());
    const QDateTime start = StartDateTime();
    if (AdvSet.UseEndDate) {
        // An end at or before the start is moved to one minute after the start, so 09:00 against a
        // start of 10:00 becomes 10:01. Without a start the end is used as set.
        const QDateTime end = start.isValid() && AdvSet.EndDate <= start ? start.addSecs(60) : AdvSet.EndDate;
        trigger->SetEndTime(end);
    } else {
        trigger->SetEndTime({});
    }
    trigger->SetStopAtDurationEnd(AdvSet.StopEndDuration);
    // Minutes from the advanced settings become seconds, and 0 turns repetition and the time limit
    // off.
    trigger->SetDuration(AdvSet.RepeatTask ? uint32_t(AdvSet.MinutesDuration) * 60 : 0);
    trigger->SetInterval(AdvSet.RepeatTask ? uint32_t(AdvSet.MinutesInterval) * 60 : 0);
    trigger->SetExecutionTimeLimit(AdvSet.UseLimit ? uint32_t(AdvSet.MinutesLimit) * 60 : 0);

    const TDelayControls random{cbRandom, reRandom, udRandom, cbRndUnit};
    const TDelayControls delay{cbDelay, reDelay, udDelay, cbDelUnit};
    switch (type) {
    case ttTime:
        trigger->SetRandomDelay(DelaySeconds(random));
        break;
    case ttDaily:
        trigger->SetDaysInterval(rbEveryDay->isChecked() ? 1 : uint16_t(ShownValue(reDays)));
        break;
    case ttWeekly: {
        trigger->SetWeeksInterval(uint16_t(ShownValue(reWeeks)));
        uint32_t days = 0;
        for (int i = 0; i < 7; ++i)
            if (cbDays[i]->isChecked())
                days |= 1u << i;
        // An empty day set is written as 2, which is Monday in the Sunday-first mask.
        trigger->SetDaysOfWeek(days ? SundayFirst(days) : 2);
        break;
    }
    case ttMonthly:
    case ttMonthlyDow: {
        uint16_t months = 0;
        for (int i = 0; i < 12; ++i)
            if (cbMonths[i]->isChecked())
                months |= uint16_t(1u << i);
        if (type == ttMonthly) {
            uint32_t days = 0;
            // All 32 items of the day list become bits 0 to 31, with "Last" as bit 31. An empty
            // set becomes 1, which is day 1.
            for (int i = 0; i < 32; ++i)
                if (ccMonthDays->IsChecked(i))
                    days |= 1u << i;
            trigger->SetDaysOfMonth(days ? days : 1);
        } else {
            uint32_t weeks = 0, weekdays = 0;
            for (int i = 0; i < 5; ++i)
                if (ccMonthStart->IsChecked(i))
                    weeks |= 1u << i;
            for (int i = 0; i < 7; ++i)
                if (ccWeekdays->IsChecked(i))
                    weekdays |= 1u << i;
            trigger->SetWeeksOfMonth(uint16_t(weeks ? weeks : 1));
            trigger->SetDaysOfWeek(weekdays ? SundayFirst(weekdays) : 2);
        }
        // An empty month set becomes 1, which is January. Empty week and weekday sets likewise
        // become "First" and Monday.
        trigger->SetMonthsOfYear(months ? months : 1);
        break;
    }
    case ttEvent:
        trigger->SetSubscription(wut);
        trigger->SetDelay(DelaySeconds(delay));
        break;
    case ttLogon:
        trigger->SetLogonUserId(laUser->text());
        trigger->SetDelay(DelaySeconds(delay));
        break;
    default:
        break;
    }
    // The start is written last, and an invalid value clears it for logon and wake-up without
    // Activate.
    trigger->SetStartTime(start);
}

// It runs the whole wizard for one task. A negative AIndex creates or reuses the "Starter-" task
// for ATask, and otherwise the user picks a task through SelectSchedTask. It returns mrOk after
// registering, mrRetry after a refused account or value that the caller may ask again for, mrNo or
// mrYes as the selection dialog gave, and mrCancel otherwise.
int TTaskScheduleDialog::Execute(int AIndex, TAkAction AAkAction, const QString &APath, const QString &ATask,
                                 const QString &AOptions, bool Retry)
{
    Place(CenterPos);
    if (!IsAvailable()) {
        ErrorMsgDlg(DTr("Scheduled tasks are not available on this computer!"));
        return mrCancel;
    }
    // FPath always ends with a slash, and an empty APath becomes "/".
    FPath = APath.endsWith(u'/') ? APath : APath + u'/';
    btnBack->setEnabled(false);
    pcSteps->setCurrentIndex(0);
    AkAction = AAkAction;
    // Asked again after the account or a value was refused: the user corrects what he
    // entered instead of entering it all anew.
    const bool keepEntries = Retry && !FRefusedTask.isEmpty();
    // These are copied before being cleared, so this call can still check them while a new refusal
    // can be stored again at the end.
    const QString refusedTask = FRefusedTask;
    const bool refusedAccount = FRefusedAccount;
    FRefusedTask.clear();
    FArguments.clear();
    if (!keepEntries)
        FWorkDir.clear();
    ShowProgPage = false;
    pcPages->setCurrentWidget(tsSchedule);
    ActionText = DTr("Start backups");
    setWindowTitle(DTr("Scheduled Task Wizard") + QStringLiteral(" (") + ActionText + u')');

    std::unique_ptr<TWinTask> newTask;
    QString taskName;
    int taskIndex = -1;
    int trgIndex = -1;
    TWinTaskFolder *folder = nullptr;
    // The name "Starter-" plus ATask identifies the task. It is created when the folder has no
    // such task, and otherwise it is edited after the user confirms.
    if (AIndex < 0) {
        taskName = QStringLiteral("Starter-") + ATask;
        FArguments = AOptions;
        TaskSchedule->Refresh();
        folder = TaskSchedule->TaskFolder();
        if (!folder) {
            ErrorMsgDlg(DTr("Scheduled tasks are not available on this computer!"));
            return mrCancel;
        }
        taskIndex = folder->IndexOfTask(taskName);
        if (taskIndex < 0) {
            try {
                // Errors from creating the task end the wizard with a message. The new task starts
                // as the logged-on user, with one exec action that runs this program with
                // AOptions.
                newTask = TaskSchedule->NewTask();
            } catch (const EAkError &error) {
                ErrorMsgDlg(DTr("Error creating new scheduled task!") + QStringLiteral("\r\n- ") +
                            error.Message());
                return mrCancel;
            }
            newTask->SetDescription(DTr("This task was created by Arkivo"));
            newTask->SetAuthor(GetUserLogonName());
            newTask->SetUserId(GetDomainUserName());
            // A new task starts "as logged-on user", as the account page first shows.
            newTask->SetLogonType(ltToken);
            newTask->SetDate(Now());
            TWinTaskAction &action = newTask->NewAction(taExec);
            action.SetPath(Quoted(ProgramFile()));
            action.SetWorkingDirectory(QString());
            action.SetArguments(FArguments);
        } else {
            // Asked already when the user chose to edit it the first time.
            if ((!keepEntries || refusedTask != taskName) &&
                !ConfirmMsgDlg(SafeFormat(DTr("Task \"%s\" already exists - edit?"), taskName)))
                return mrCancel;
            // The name is taken from the folder's own entry for the task, and an existing task
            // starts on its first trigger if it has any.
            taskName = folder->Tasks(taskIndex).TaskName();
            trgIndex = folder->Tasks(taskIndex).Definition().TriggerCount() > 0 ? 0 : -1;
        }
    } else {
        // Here the user picks the task and trigger. The file name of the program restricts the
        // list, and taskIndex and trgIndex are set by reference.
        const int result = SelectSchedTask(ActionText, TaskSchedule, QFileInfo(ProgramFile()).fileName(),
                                           taskIndex, trgIndex, this);
        if (result == mrNo) {
            ErrorMsgDlg(SafeFormat(DTr("No scheduled tasks using %s found!"), QStringLiteral("AkStarter")));
            return mrNo;
        }
        // mrYes from the selection dialog is passed on unchanged, and nothing is edited.
        if (result == mrYes)
            return mrYes;
        folder = TaskSchedule->TaskFolder();
        if (result != mrOk || !folder || taskIndex < 0 || taskIndex >= folder->TaskCount())
            return mrCancel;
        TWinRegisteredTask &chosen = folder->Tasks(taskIndex);
        taskName = chosen.TaskName();
        // The name and command line of a task that has an exec action can be changed in the
        // shortcut dialog first, and the new arguments go into the folder's own definition.
        if (chosen.Definition().IndexOfNextExecAction(0) >= 0) {
            TWinTaskAction &action = chosen.Definition().Actions(chosen.Definition().SelectedAction());
            QString cmdLine = action.Arguments();
            QString name = taskName;
            TShortcutDialog shortcut(this);
            if (!shortcut.Execute(DTr("Edit scheduled task"), DTr("Name of task:"), false, AOptions, name,
                                  cmdLine, DTr("Next")))
                return mrCancel;
            action.SetArguments(cmdLine);
            taskName = name;
        }
    }

    // An existing task is edited on a copy of its definition: registering refreshes the
    // folder, which replaces the folder's own task objects.
    const bool existing = !newTask;
    if (existing) {
        // The copy is made through the definition's XML text.
        newTask = std::make_unique<TWinTask>();
        newTask->SetXmlText(folder->Tasks(taskIndex).Definition().XmlText());
    }
    TWinTask &task = *newTask;
    edJobName->setText(taskName);
    // On a retry of the same task, the controls still hold the user's entries, so they are not
    // reset. The password is cleared, and the account page opens again when the account was
    // refused.
    if (keepEntries && refusedTask == taskName) {
        if (task.IndexOfNextExecAction(0) < 0)
            task.NewAction(taExec);
        if (FArguments.isEmpty())
            FArguments = task.Actions(task.SelectedAction()).Arguments();
        if (trgIndex >= task.TriggerCount())
            trgIndex = -1;
        edPwd->clear();
        // A refused account shows the account page, and a refused value shows the schedule page.
        ShowUserPage(refusedAccount);
    } else {
        // Otherwise all controls are reset and loaded from the task. A missing trigger index
        // starts a new daily schedule.
        SetDefaults();
        LoadTask(task);
        if (trgIndex < 0 || trgIndex >= task.TriggerCount()) {
            trgIndex = -1;
            laTrigger->setText(DTr("New schedule"));
            SetKind(skDaily);
        } else if (!LoadTrigger(task.Triggers(trgIndex), trgIndex)) {
            // An unsupported trigger ends the wizard before the dialog is shown, so the task stays
            // unchanged.
            ErrorMsgDlg(
                SafeFormat(DTr("The trigger mode \"%s\" is not supported by Arkivo.\r\nPlease edit it with "
                               "systemctl or the task command!"),
                           task.Triggers(trgIndex).TriggerTypeAsString()));
            return mrCancel;
        }
        ShowUserPage(false);
    }

    // The preview can use the task only while exec runs, and it is cleared right after so
    // UpdatePreview never keeps a pointer to this local task.
    FPreviewTask = &task;
    FPreviewTrigger = trgIndex;
    const int shown = exec();
    FPreviewTask = nullptr;
    // The password is cleared on every way out of the dialog, so it does not stay in the field for
    // the next call.
    if (shown != mrOk) {
        edPwd->clear();
        return mrCancel;
    }
    // Only tasks created or reused by name get their "Starter-" name as user data.
    WriteTask(task, trgIndex, AIndex < 0 ? QStringLiteral("Starter-") + ATask : QString());
    const QString password = edPwd->text();
    edPwd->clear();
    // A non-negative result means the task was registered.
    if (folder->RegisterTask(taskName, task, edUser->text(), password) >= 0)
        return mrOk;

    const uint32_t code = folder->ErrorCode();
    // Only the low 16 bits of the folder's error code pick whether a retry is offered. The whole
    // code is passed to SystemErrorText.
    const uint32_t low = code & 0xffff;
    // Logon failures and a refused value let the caller ask again.
    const bool logon = low >= 1326 && low <= 1332;
    // Besides the logon range, the codes 87 and EINVAL count as a refused value, and retry keeps
    // the entries for the next call.
    const bool retry = logon || low == 87 || low == EINVAL;
    if (retry) {
        FRefusedTask = taskName;
        FRefusedAccount = logon;
    }
    ErrorMsgDlg(DTr("Could not create or modify scheduled task!") + QStringLiteral("\r\n") +
                SystemErrorText(int(code)) + QStringLiteral(" - ") + folder->ErrorMessage());
    // After a failed attempt on an existing task, the folder is reloaded.
    if (existing)
        TaskSchedule->Refresh();
    // mrRetry tells the caller it may call again with Retry set to reuse the kept entries.
    return retry ? mrRetry : mrCancel;
}
