#pragma once

#include "util/ScreenPos.h"

#include <QDialog>
#include <QIcon>
#include <QPoint>
#include <QString>

#include <cstdint>
#include <functional>

class QCheckBox;
class QColor;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QToolButton;
class QPainter;
class QPalette;
class QScreen;
class QWidget;
class TFitScrollArea;
class TNumUpDown;
class TRangeEdit;

// Small pieces that the program's small dialogs share.

// A dialog that Esc and the close box end with mrCancel, placed at its position again
// once it is shown and its frame is known.
class TPlacedDialog : public QDialog
{
    Q_OBJECT
public:
    using QDialog::QDialog;

    // Places the dialog at APos (or a position constant) now and when it is shown.
    void Place(QPoint APos);

public slots:
    void reject() override;

protected:
    void showEvent(QShowEvent *AEvent) override;

private:
    QPoint FPos = CenterPos;
};

// The hint F11 shows for a control: the text hint of an edit line (also of an editable
// combo box), else its tool tip, else the text of the label it belongs to.
QString ControlHint(const QWidget *AControl);

// Makes F11 anywhere in AForm show the focused control's hint in a custom message.
void AddHintKey(QWidget *AForm);

// Lets ALabel, inside AArea, grow with its text up to a share of AScreen's work area
// (AWidthShare and AHeightShare in percent): wider lines wrap, the rest scrolls. Keeps
// dialogs with a huge prompt on the screen.
void FitTextArea(TFitScrollArea *AArea, QLabel *ALabel, const QScreen *AScreen, int AWidthShare,
                 int AHeightShare);

// A heading or prompt: ALabel shows plain text in a frameless area of AParent that
// scrolls what FitTextArea does not let it show.
TFitScrollArea *NewTextArea(QLabel *ALabel, const char *AObjectName, QWidget *AParent);

// The icon theme's icon of that name, else one that ADraw paints into a 32-pixel square
// in the button text colour of APalette.
QIcon ThemedIcon(const QString &AThemeName, const QPalette &APalette,
                 const std::function<void(QPainter &, const QColor &)> &ADraw);

// A key, for the buttons that set a password.
QIcon PasswordIcon(const QPalette &APalette);
// A clock, with a plus for a new scheduled task or a pen for editing one.
QIcon ScheduleIcon(const QPalette &APalette, bool AEdit);

// A button on AParent that ends ADialog with AResult (a TModalResult), once ACheck, when
// given, agrees. ADefault makes it the button that Enter presses.
QPushButton *NewResultButton(QDialog *ADialog, QWidget *AParent, const QString &ACaption,
                             const char *AObjectName, int AResult, bool ADefault = false,
                             std::function<bool()> ACheck = {});

// A button that shows only a glyph: AHint is its tool tip and, since nothing else names
// it, the name a screen reader speaks; it takes the focus like any other button.
QToolButton *NewGlyphButton(QWidget *AParent, const char *AObjectName, const QIcon &AIcon,
                            const QString &AHint);

// A check box or a radio button named AObjectName showing ACaption.
QCheckBox *NewCheckBox(QWidget *AParent, const char *AObjectName, const QString &ACaption);
QRadioButton *NewRadioButton(QWidget *AParent, const char *AObjectName, const QString &ACaption);

// A right-aligned number field for AMin .. AMax, showing AMin, with its up/down control
// (AUpDown, named AUpDownName) beside it.
TRangeEdit *NewNumberField(QWidget *AParent, const char *AObjectName, int64_t AMin, int64_t AMax,
                           TNumUpDown *&AUpDown, const char *AUpDownName);
// The number a field shows, read from its text even while it still has the focus and
// kept in its range; the last number read when the text is none.
int64_t ShownValue(const TRangeEdit *AEdit);

// A drop-down of the units (translated texts) that a number field is counted in.
QComboBox *NewUnitCombo(QWidget *AParent, const char *AObjectName, const QStringList &AUnits);
// A number field counted in the unit AUnit shows: its maximum, value and the up/down's
// step; its hint, and the name a screen reader speaks, become "Number of " + the unit.
void SetUnitNumber(TRangeEdit *AEdit, TNumUpDown *AUpDown, const QComboBox *AUnit, int64_t AMax,
                   int64_t AValue, int AStep);
