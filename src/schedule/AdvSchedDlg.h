#pragma once

#include "ui/DlgHelpers.h"

#include <QDateTime>

#include <cstdint>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QTimeEdit;
class QWidget;
class TNumUpDown;
class TRangeEdit;

// The less common options of the trigger the schedule wizard edits, and a few task
// settings, kept together while the wizard is open.
struct TAdvancedSettings
{
    bool UseEndDate = false;
    bool RepeatTask = false;
    bool StopEndDuration = false;
    bool UseLimit = false;
    bool ReRun = false;
    bool PowerOnly = true;
    bool StopBattery = true;
    bool WakeUp = false;
    bool NetworkOnly = false;
    QDateTime EndDate;
    int32_t MinutesLimit = 4320;
    int32_t MinutesInterval = 60;
    int32_t MinutesDuration = 480;

    bool operator==(const TAdvancedSettings &) const = default;
};

// "Advanced Schedule Options": edits a TAdvancedSettings record.
class TAdvancedScheduleDialog : public TPlacedDialog
{
    Q_OBJECT
public:
    explicit TAdvancedScheduleDialog(QWidget *AParent = nullptr);

    // True when closed with OK; only then is AdvSet changed.
    bool Execute(TAdvancedSettings &AdvSet);

private:
    void LoadFrom(const TAdvancedSettings &AdvSet);
    void StoreTo(TAdvancedSettings &AdvSet) const;
    void UpdateRepeat();
    void UpdateLimit();

    QCheckBox *cbExpire;
    QDateEdit *dpExpire;
    QTimeEdit *dtExpire;
    QCheckBox *cbRepeat;
    QWidget *paRepeat;
    TRangeEdit *edInterval;
    TNumUpDown *udInterval;
    QComboBox *cbRepUnit;
    TRangeEdit *edDuration;
    TNumUpDown *udDuration;
    QComboBox *cbDurUnit;
    QCheckBox *cbStopAtEnd;
    QCheckBox *cbLimit;
    TRangeEdit *edLimit;
    TNumUpDown *udLimit;
    QComboBox *cbLimitUnit;
    QCheckBox *cbReRun;
    QCheckBox *cbPower;
    QCheckBox *cbOnBatteries;
    QCheckBox *cbWakeUp;
    QCheckBox *cbNetwork;
};

// Runs the dialog once on AdvSet; true on OK.
bool ExecuteAdvancedSettings(TAdvancedSettings &AdvSet, QWidget *AParent = nullptr);
