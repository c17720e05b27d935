/*
 * Shows the less common options of a schedule as check boxes, date and time edits and number
 * fields with unit combos, and moves them between a TAdvancedSettings record and the controls.
 * Execute runs LoadFrom, the modal loop and, only after OK, StoreTo; on any other result the
 * record is left as it was. Settings kept in minutes are shown in a larger unit when they fit it,
 * and StoreTo multiplies the shown number back by the unit. The toggled and currentIndexChanged
 * handlers keep dependent controls enabled and reset a number when its unit changes, so LoadFrom
 * blocks them where the record's own values must stand.
 */
#include "schedule/AdvSchedDlg.h"

#include "ui/DlgHelpers.h"
#include "ui/FormUtils.h"
#include "ui/Help.h"
#include "ui/NumberEd.h"
#include "ui/ShowMessageDlg.h"
#include "util/Clock.h"
#include "util/Translate.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimeEdit>

namespace {

// Units of the repetition combos and of the limit combo, in list order.
enum TRepUnit
{
    // The index of each unit in RepUnitTexts; LoadRepetition, RepUnitChanged and RepetitionMinutes
    // compare combo indexes with these values, so the list order and this order must agree.
    ruHours,
    ruMinutes
};
enum TLimitUnit
{
    // Index order of the limit combo built in the constructor; the currentIndexChanged handler,
    // LoadFrom and StoreTo all compare with these values.
    luDays,
    luHours,
    luMinutes
};

// The units of the repetition interval and duration, in list order.
QStringList RepUnitTexts()
{
    return {DTr("hour(s)"), DTr("minute(s)")};
}

// A panel named as the option group it holds.
QWidget *NewPanel(QWidget *AParent, const char *AName)
{
    auto *panel = new QWidget(AParent);
    panel->setObjectName(QString::fromLatin1(AName));
    return panel;
}

// Minutes shown as hours when they are whole hours, else as minutes.
void LoadRepetition(int32_t AMinutes, TRangeEdit *AEdit, TNumUpDown *AUpDown, QComboBox *AUnit)
{
    // Blocked so that setting the unit does not run RepUnitChanged, which would replace the loaded
    // number with its default of 30 minutes or 1 hour.
    const QSignalBlocker block(AUnit);
    // Example: 90 minutes is not whole hours and shows as 90 minutes; 120 shows as 2 hours; 0
    // counts as whole hours and shows as 0 hours.
    if (AMinutes % 60 != 0) {
        AUnit->setCurrentIndex(ruMinutes);
        SetUnitNumber(AEdit, AUpDown, AUnit, 1439, AMinutes, 10);
    } else {
        AUnit->setCurrentIndex(ruHours);
        SetUnitNumber(AEdit, AUpDown, AUnit, 167, AMinutes / 60, 1);
    }
}

void RepUnitChanged(TRangeEdit *AEdit, TNumUpDown *AUpDown, QComboBox *AUnit)
{
    // A change of unit does not convert the shown number: it starts again at 30 minutes or 1 hour.
    if (AUnit->currentIndex() == ruMinutes)
        SetUnitNumber(AEdit, AUpDown, AUnit, 1439, 30, 10);
    else
        SetUnitNumber(AEdit, AUpDown, AUnit, 167, 1, 1);
}

int32_t RepetitionMinutes(const TRangeEdit *AEdit, const QComboBox *AUnit)
{
    const auto value = static_cast<int32_t>(ShownValue(AEdit));
    // Example: 3 with hours selected gives 180 minutes; 45 with minutes selected gives 45.
    return AUnit->currentIndex() == ruHours ? value * 60 : value;
}

} // namespace

TAdvancedScheduleDialog::TAdvancedScheduleDialog(QWidget *AParent)
    : TPlacedDialog(AParent,
                    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("AdvancedScheduleDialog"));
    setWindowTitle(DTr("Advanced Schedule Options"));

    QWidget *paEnd = NewPanel(this, "paEnd");
    cbExpire = NewCheckBox(paEnd, "cbExpire", DTr("Expire:"));
    dpExpire = new QDateEdit(paEnd);
    dpExpire->setObjectName(QStringLiteral("dpExpire"));
    dpExpire->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    dpExpire->setCalendarPopup(true);
    dpExpire->setAccessibleName(DTr("Expiry date"));
    dtExpire = new QTimeEdit(paEnd);
    dtExpire->setObjectName(QStringLiteral("dtExpire"));
    dtExpire->setDisplayFormat(QStringLiteral("HH:mm"));
    dtExpire->setAccessibleName(DTr("Expiry time"));
    auto *endRow = new QHBoxLayout(paEnd);
    endRow->setContentsMargins(0, 0, 0, 0);
    endRow->addWidget(cbExpire);
    endRow->addWidget(dpExpire);
    endRow->addWidget(dtExpire);
    endRow->addStretch(1);

    QWidget *paRepHeader = NewPanel(this, "paRepHeader");
    cbRepeat = NewCheckBox(paRepHeader, "cbRepeat", DTr("Repeat task:"));
    auto *headerRow = new QHBoxLayout(paRepHeader);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->addWidget(cbRepeat);

    paRepeat = NewPanel(this, "paRepeat");
    edInterval = NewNumberField(paRepeat, "edInterval", 1, 1439, udInterval, "udInterval");
    cbRepUnit = NewUnitCombo(paRepeat, "cbRepUnit", RepUnitTexts());
    edDuration = NewNumberField(paRepeat, "edDuration", 1, 1439, udDuration, "udDuration");
    cbDurUnit = NewUnitCombo(paRepeat, "cbDurUnit", RepUnitTexts());
    cbStopAtEnd =
        NewCheckBox(paRepeat, "cbStopAtEnd", DTr("Stop all running tasks at end of repetition duration"));
    auto *laInterval = new QLabel(DTr("Every:"), paRepeat);
    laInterval->setBuddy(edInterval);
    auto *laDuration = new QLabel(DTr("for a duration of:"), paRepeat);
    laDuration->setBuddy(edDuration);
    cbRepUnit->setAccessibleName(DTr("Unit of the repetition interval"));
    cbDurUnit->setAccessibleName(DTr("Unit of the repetition duration"));
    auto *repeatGrid = new QGridLayout(paRepeat);
    repeatGrid->setContentsMargins(20, 0, 0, 0);
    repeatGrid->addWidget(laInterval, 0, 0);
    repeatGrid->addWidget(edInterval, 0, 1);
    repeatGrid->addWidget(udInterval, 0, 2);
    repeatGrid->addWidget(cbRepUnit, 0, 3);
    repeatGrid->addWidget(laDuration, 1, 0);
    repeatGrid->addWidget(edDuration, 1, 1);
    repeatGrid->addWidget(udDuration, 1, 2);
    repeatGrid->addWidget(cbDurUnit, 1, 3);
    repeatGrid->addWidget(cbStopAtEnd, 2, 0, 1, 5);
    repeatGrid->setColumnStretch(4, 1);

    QWidget *paLimit = NewPanel(this, "paLimit");
    cbLimit = NewCheckBox(paLimit, "cbLimit", DTr("Stop task if it runs longer than:"));
    edLimit = NewNumberField(paLimit, "edLimit", 1, 1439, udLimit, "udLimit");
    cbLimitUnit = NewUnitCombo(paLimit, "cbLimitUnit", {DTr("day(s)"), DTr("hour(s)"), DTr("minute(s)")});
    cbLimitUnit->setAccessibleName(DTr("Unit of the run-time limit"));
    auto *limitGrid = new QGridLayout(paLimit);
    limitGrid->setContentsMargins(0, 0, 0, 0);
    limitGrid->addWidget(cbLimit, 0, 0, 1, 4);
    limitGrid->addWidget(edLimit, 1, 0);
    limitGrid->addWidget(udLimit, 1, 1);
    limitGrid->addWidget(cbLimitUnit, 1, 2);
    limitGrid->setColumnStretch(3, 1);

    QWidget *paReRun = NewPanel(this, "paReRun");
    cbReRun = NewCheckBox(paReRun, "cbReRun",
                          DTr("Run task as soon as possible after a scheduled start is missed"));
    QWidget *paEnergy = NewPanel(this, "paEnergy");
    cbPower = NewCheckBox(paEnergy, "cbPower", DTr("Start the task only if the computer is on AC power"));
    cbOnBatteries =
        NewCheckBox(paEnergy, "cbOnBatteries", DTr("Stop if the computer switches to battery power"));
    cbWakeUp = NewCheckBox(paEnergy, "cbWakeUp", DTr("Wake the computer to run this task"));
    QWidget *paNetwork = NewPanel(this, "paNetwork");
    cbNetwork =
        NewCheckBox(paNetwork, "cbNetwork", DTr("Start the task only if a network connection is available"));
    // The three right-hand panels stack their own check boxes; only direct children are taken,
    // which are the boxes created on each panel just above.
    for (QWidget *panel : {paReRun, paEnergy, paNetwork}) {
        auto *column = new QVBoxLayout(panel);
        column->setContentsMargins(0, 0, 0, 0);
        for (QCheckBox *box : panel->findChildren<QCheckBox *>(Qt::FindDirectChildrenOnly))
            column->addWidget(box);
    }
    // Indented to show it belongs under cbPower, whose handler enables and checks it.
    cbOnBatteries->setContentsMargins(20, 0, 0, 0);

    auto *left = new QVBoxLayout;
    left->addWidget(paEnd);
    left->addWidget(paRepHeader);
    left->addWidget(paRepeat);
    left->addWidget(paLimit);
    left->addStretch(1);
    auto *right = new QVBoxLayout;
    right->addWidget(paReRun);
    right->addWidget(paEnergy);
    right->addWidget(paNetwork);
    right->addStretch(1);
    auto *columns = new QHBoxLayout;
    columns->addLayout(left, 1);
    columns->addSpacing(16);
    columns->addLayout(right, 1);

    QPushButton *OKBtn = NewResultButton(this, this, DTr("OK"), "OKBtn", mrOk, true);
    QPushButton *CancelBtn = NewResultButton(this, this, DTr("Cancel"), "CancelBtn", mrCancel);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(columns);
    layout->addLayout(buttons);

    connect(cbExpire, &QCheckBox::toggled, this, [this](bool on) {
        dpExpire->setEnabled(on);
        dtExpire->setEnabled(on);
    });
    // Switching repetition on or off enables or disables every direct child of paRepeat, labels
    // and cbStopAtEnd included.
    connect(cbRepeat, &QCheckBox::toggled, this, [this] { UpdateRepeat(); });
    connect(cbStopAtEnd, &QCheckBox::toggled, this, [this] { UpdateRepeat(); });
    connect(cbLimit, &QCheckBox::toggled, this, [this] { UpdateLimit(); });
    // Turning AC-only on also turns stopping on battery on; turning it off clears and disables it,
    // so StoreTo then writes StopBattery as false.
    connect(cbPower, &QCheckBox::toggled, this, [this](bool on) {
        cbOnBatteries->setEnabled(on);
        cbOnBatteries->setChecked(on);
    });
    connect(cbRepUnit, &QComboBox::currentIndexChanged, this,
            [this] { RepUnitChanged(edInterval, udInterval, cbRepUnit); });
    connect(cbDurUnit, &QComboBox::currentIndexChanged, this,
            [this] { RepUnitChanged(edDuration, udDuration, cbDurUnit); });
    // Like RepUnitChanged, a new unit restarts the number rather than converting it: 3 days, 6
    // hours or 30 minutes.
    connect(cbLimitUnit, &QComboBox::currentIndexChanged, this, [this](int AIndex) {
        if (AIndex == luDays)
            SetUnitNumber(edLimit, udLimit, cbLimitUnit, 3650, 3, 1);
        else if (AIndex == luHours)
            SetUnitNumber(edLimit, udLimit, cbLimitUnit, 167, 6, 1);
        else
            SetUnitNumber(edLimit, udLimit, cbLimitUnit, 1439, 30, 10);
    });

    AddHintKey(this);
    AddHelpKey(this, [] { return QStringLiteral("ak-sched.html#advanced"); });
    SetScreenReaderTabStops(this);
}

void TAdvancedScheduleDialog::UpdateRepeat()
{
    const bool on = cbRepeat->isChecked();
    for (QWidget *control : paRepeat->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        control->setEnabled(on);
}

void TAdvancedScheduleDialog::UpdateLimit()
{
    const bool on = cbLimit->isChecked();
    edLimit->setEnabled(on);
    udLimit->setEnabled(on);
    cbLimitUnit->setEnabled(on);
}

void TAdvancedScheduleDialog::LoadFrom(const TAdvancedSettings &AdvSet)
{
    // The date and time edits are enabled here directly because setChecked emits toggled only when
    // the state changes, so the handler above may not run.
    cbExpire->setChecked(AdvSet.UseEndDate);
    dpExpire->setEnabled(AdvSet.UseEndDate);
    dtExpire->setEnabled(AdvSet.UseEndDate);
    if (AdvSet.UseEndDate && AdvSet.EndDate.isValid()) {
        dpExpire->setDate(AdvSet.EndDate.date());
        dtExpire->setTime(AdvSet.EndDate.time());
    } else {
        // Without a stored end date the edits offer a year from today at noon: 366 days ahead when
        // today's year is a leap year, else 365.
        const QDate today = Now().date();
        dpExpire->setDate(today.addDays(QDate::isLeapYear(today.year()) ? 366 : 365));
        dtExpire->setTime(QTime(12, 0));
    }

    cbRepeat->setChecked(AdvSet.RepeatTask);
    LoadRepetition(AdvSet.MinutesInterval, edInterval, udInterval, cbRepUnit);
    LoadRepetition(AdvSet.MinutesDuration, edDuration, udDuration, cbDurUnit);
    cbStopAtEnd->setChecked(AdvSet.StopEndDuration);
    // Called directly for the same reason as the expiry edits: toggled may not fire when the box
    // keeps its state.
    UpdateRepeat();

    cbLimit->setChecked(AdvSet.UseLimit);
    cbReRun->setChecked(AdvSet.ReRun);
    {
        // Both settings come from the record here, not from the power box's rule.
        const QSignalBlocker block(cbPower);
        cbPower->setChecked(AdvSet.PowerOnly);
    }
    cbOnBatteries->setEnabled(AdvSet.PowerOnly);
    // StopBattery counts only together with PowerOnly: a record with PowerOnly false shows the
    // battery box unchecked and disabled.
    cbOnBatteries->setChecked(AdvSet.PowerOnly && AdvSet.StopBattery);
    cbWakeUp->setChecked(AdvSet.WakeUp);
    cbNetwork->setChecked(AdvSet.NetworkOnly);
    UpdateLimit();

    const int32_t limit = AdvSet.MinutesLimit;
    // Blocked so the handler does not overwrite the loaded limit with a unit's default.
    const QSignalBlocker block(cbLimitUnit);
    // Examples: 4320 minutes is 3 days; 10080 and more always show as days, so 10100 shows 7; 90
    // is below a day and not whole hours, so 90 minutes; 1500 shows as 25 hours; 1450 is neither a
    // whole day nor below one and shows its whole hours, 24.
    if (limit % 1440 == 0 || limit >= 10080) {
        cbLimitUnit->setCurrentIndex(luDays);
        SetUnitNumber(edLimit, udLimit, cbLimitUnit, 365, limit / 1440, 1);
    } else if (limit % 60 != 0 && limit < 1440) {
        cbLimitUnit->setCurrentIndex(luMinutes);
        SetUnitNumber(edLimit, udLimit, cbLimitUnit, 1439, limit, 10);
    } else {
        cbLimitUnit->setCurrentIndex(luHours);
        SetUnitNumber(edLimit, udLimit, cbLimitUnit, 167, limit / 60, 1);
    }
}

void TAdvancedScheduleDialog::StoreTo(TAdvancedSettings &AdvSet) const
{
    AdvSet.UseEndDate = cbExpire->isChecked();
    if (AdvSet.UseEndDate) {
        // Only hour and minute of the time edit are kept, seconds dropped. Without an expiry the
        // record's EndDate keeps its old value.
        const QTime time = dtExpire->time();
        AdvSet.EndDate = QDateTime(dpExpire->date(), QTime(time.hour(), time.minute()));
    }
    // Interval and duration are stored whether or not repetition is on, so the numbers come back
    // the next time the dialog opens.
    AdvSet.MinutesInterval = RepetitionMinutes(edInterval, cbRepUnit);
    AdvSet.RepeatTask = cbRepeat->isChecked();
    AdvSet.MinutesDuration = RepetitionMinutes(edDuration, cbDurUnit);
    AdvSet.StopEndDuration = cbStopAtEnd->isChecked();

    // The shown number times the unit's minutes: 3 days stores 4320, 6 hours stores 360.
    const auto limit = static_cast<int32_t>(ShownValue(edLimit));
    switch (cbLimitUnit->currentIndex()) {
    case luDays:
        AdvSet.MinutesLimit = limit * 1440;
        break;
    case luHours:
        AdvSet.MinutesLimit = limit * 60;
        break;
    default:
        AdvSet.MinutesLimit = limit;
    }
    AdvSet.UseLimit = cbLimit->isChecked();

    AdvSet.ReRun = cbReRun->isChecked();
    AdvSet.PowerOnly = cbPower->isChecked();
    AdvSet.StopBattery = cbOnBatteries->isChecked();
    AdvSet.WakeUp = cbWakeUp->isChecked();
    AdvSet.NetworkOnly = cbNetwork->isChecked();
}

bool TAdvancedScheduleDialog::Execute(TAdvancedSettings &AdvSet)
{
    // LoadFrom runs before Place and exec, so the dialog opens already showing the record.
    LoadFrom(AdvSet);
    Place(CenterPos);
    cbExpire->setFocus();
    if (exec() != mrOk)
        return false;
    StoreTo(AdvSet);
    return true;
}

bool ExecuteAdvancedSettings(TAdvancedSettings &AdvSet, QWidget *AParent)
{
    // A new dialog for each call, destroyed on return.
    TAdvancedScheduleDialog dialog(AParent);
    return dialog.Execute(AdvSet);
}
