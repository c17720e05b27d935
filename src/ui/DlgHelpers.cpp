/*
 * Helpers for the program's small dialogs. TPlacedDialog places itself twice, once on Place after
 * its layout is activated and again on showing, when it also names its fields for screen readers.
 * Factory functions build named buttons, check boxes, number fields with their up/down control,
 * unit drop-downs and scrolling prompt areas. ControlHint and AddHintKey give F11 a hint for the
 * focused control, and ThemedIcon falls back to a painted icon when the theme has none.
 */
#include "ui/DlgHelpers.h"

#include "ui/FormUtils.h"
#include "ui/NumberEd.h"
#include "ui/ShowMessageDlg.h"
#include "util/Translate.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShortcut>
#include <QToolButton>

namespace {

// Qt names a field after its label only when the label is its sibling (prompts here sit in
// a scroll area), and never names the edit field of an editable box, which is what a
// screen reader meets. Both are named each time a dialog is shown, after its prompt.
void NameFieldsForScreenReaders(QWidget *AForm)
{
    // This property marks names this function set, so a changed prompt renames them on the next
    // show, while names set elsewhere are left alone.
    static const char *const DerivedName = "akNamedAfterLabel";
    for (QLabel *label : AForm->findChildren<QLabel *>()) {
        QWidget *buddy = label->buddy();
        if (!buddy || (!buddy->accessibleName().isEmpty() && !buddy->property(DerivedName).toBool()))
            continue;
        const QString prompt = label->text().remove(u'&').trimmed();
        // A label holding only a mnemonic sign or spaces gives an empty prompt, so the dialog's
        // title names the field instead.
        buddy->setAccessibleName(prompt.isEmpty() ? AForm->windowTitle() : prompt);
        buddy->setProperty(DerivedName, true);
    }
    // The box's own accessible name (from its label) is copied to its edit field, the part a
    // screen reader meets.
    for (QComboBox *box : AForm->findChildren<QComboBox *>())
        if (QLineEdit *edit = box->lineEdit())
            if (QAccessibleInterface *spoken = QAccessible::queryAccessibleInterface(box))
                edit->setAccessibleName(spoken->text(QAccessible::Name));
}

} // namespace

void TPlacedDialog::Place(QPoint APos)
{
    FPos = APos;
    // Activating the layout first gives the dialog its real size before it is placed.
    if (layout())
        layout()->activate();
    PlaceForm(this, FPos);
}

void TPlacedDialog::reject()
{
    done(mrCancel);
}

void TPlacedDialog::showEvent(QShowEvent *AEvent)
{
    QDialog::showEvent(AEvent);
    NameFieldsForScreenReaders(this);
    // Placed again after showing, since the window frame is known only then.
    PlaceForm(this, FPos);
}

QString ControlHint(const QWidget *AControl)
{
    if (!AControl)
        return {};
    const QLineEdit *edit = qobject_cast<const QLineEdit *>(AControl);
    if (const auto *combo = qobject_cast<const QComboBox *>(AControl))
        edit = combo->lineEdit();
    // An editable combo box is checked through its line edit, so its text hint wins over any tool
    // tip.
    if (edit && !edit->placeholderText().isEmpty())
        return edit->placeholderText();
    // The line edit inside a combo box carries no tool tip of its own.
    if (AControl->toolTip().isEmpty() && edit && edit != AControl)
        return edit->toolTip();
    if (!AControl->toolTip().isEmpty())
        return AControl->toolTip();
    // A field without a hint of its own is explained by its label.
    for (const QLabel *label : AControl->window()->findChildren<QLabel *>()) {
        const QWidget *buddy = label->buddy();
        if (buddy && (buddy == AControl || buddy->isAncestorOf(AControl))) {
            QString text = label->text().remove(u'&').trimmed();
            // For example a label "Fi&nd what:" gives the hint "Find what".
            if (text.endsWith(u':'))
                text.chop(1);
            return text;
        }
    }
    return {};
}

void AddHintKey(QWidget *AForm)
{
    auto *shortcut = new QShortcut(QKeySequence(Qt::Key_F11), AForm);
    // WindowShortcut lets F11 work with the focus on any control of the form's window.
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, AForm, [] {
        // An empty hint shows nothing.
        TypedMsgDlg(ControlHint(QApplication::focusWidget()), mdtCustom);
    });
}

void FitTextArea(TFitScrollArea *AArea, QLabel *ALabel, const QScreen *AScreen, int AWidthShare,
                 int AHeightShare)
{
    // Without a screen, a 1024 by 768 area is assumed. For example a 1920 by 1080 area with shares
    // of 60 and 40 gives a limit of 1152 by 432; the floors keep at least 100 by 50.
    const QRect area = AScreen ? AScreen->availableGeometry() : QRect(0, 0, 1024, 768);
    const QSize maxSize(qMax(100, area.width() * AWidthShare / 100),
                        qMax(50, area.height() * AHeightShare / 100));
    // Keeps the text off a scroll bar.
    ALabel->setContentsMargins(0, 0, 6, 0);
    // Wrapping is turned off first so the size hint measures the longest line unwrapped; only a
    // line wider than the limit turns wrapping on.
    ALabel->setWordWrap(false);
    if (ALabel->sizeHint().width() > maxSize.width())
        ALabel->setWordWrap(true);
    AArea->SetMaxHint(maxSize);
}

TFitScrollArea *NewTextArea(QLabel *ALabel, const char *AObjectName, QWidget *AParent)
{
    ALabel->setObjectName(QString::fromLatin1(AObjectName));
    // Plain text keeps markup characters in a prompt shown as they are.
    ALabel->setTextFormat(Qt::PlainText);
    ALabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto *area = new TFitScrollArea(AParent);
    area->setWidget(ALabel);
    return area;
}

QIcon ThemedIcon(const QString &AThemeName, const QPalette &APalette,
                 const std::function<void(QPainter &, const QColor &)> &ADraw)
{
    const QIcon themed = QIcon::fromTheme(AThemeName);
    if (!themed.isNull())
        return themed;
    QPixmap pixmap(32, 32);
    // Filled transparent so only ADraw's strokes show around the drawing.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    ADraw(painter, APalette.color(QPalette::ButtonText));
    // Painting is ended before the pixmap becomes an icon, so every stroke is in it.
    painter.end();
    return QIcon(pixmap);
}

QIcon PasswordIcon(const QPalette &APalette)
{
    return ThemedIcon(QStringLiteral("dialog-password"), APalette, [](QPainter &painter, const QColor &ink) {
        // A ring on the left with a shaft and two teeth hanging below it, all in the button text
        // colour.
        painter.setPen(QPen(ink, 3));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QRectF(3, 9, 12, 12));
        painter.drawLine(QPointF(15, 15), QPointF(29, 15));
        painter.drawLine(QPointF(24, 15), QPointF(24, 21));
        painter.drawLine(QPointF(28, 15), QPointF(28, 20));
    });
}

QIcon ScheduleIcon(const QPalette &APalette, bool AEdit)
{
    return ThemedIcon(AEdit ? QString() : QStringLiteral("appointment-new"), APalette,
                      [AEdit](QPainter &painter, const QColor &ink) {
                          painter.setPen(QPen(ink, 2.5));
                          painter.setBrush(Qt::NoBrush);
                          painter.drawEllipse(QRectF(2, 2, 22, 22));
                          painter.drawLine(QPointF(13, 13), QPointF(13, 6));
                          painter.drawLine(QPointF(13, 13), QPointF(18, 16));
                          painter.setPen(QPen(ink, 3));
                          // The pen is a diagonal stroke in the lower right corner; the plus is
                          // two crossing strokes there.
                          if (AEdit) {
                              painter.drawLine(QPointF(19, 30), QPointF(30, 19));
                          } else {
                              painter.drawLine(QPointF(20, 26), QPointF(30, 26));
                              painter.drawLine(QPointF(25, 21), QPointF(25, 31));
                          }
                      });
}

QPushButton *NewResultButton(QDialog *ADialog, QWidget *AParent, const QString &ACaption,
                             const char *AObjectName, int AResult, bool ADefault,
                             std::function<bool()> ACheck)
{
    auto *button = new QPushButton(ACaption, AParent);
    button->setObjectName(QString::fromLatin1(AObjectName));
    button->setDefault(ADefault);
    // The check is moved into the handler; an empty check lets every click end the dialog, and a
    // check that returns false keeps the dialog open.
    QObject::connect(button, &QPushButton::clicked, ADialog, [ADialog, AResult, check = std::move(ACheck)] {
        if (!check || check())
            ADialog->done(AResult);
    });
    return button;
}

QToolButton *NewGlyphButton(QWidget *AParent, const char *AObjectName, const QIcon &AIcon,
                            const QString &AHint)
{
    auto *button = new QToolButton(AParent);
    button->setObjectName(QString::fromLatin1(AObjectName));
    button->setIcon(AIcon);
    button->setToolTip(AHint);
    button->setAccessibleName(AHint);
    // StrongFocus lets both Tab and a click give the focus to the glyph button.
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

QCheckBox *NewCheckBox(QWidget *AParent, const char *AObjectName, const QString &ACaption)
{
    auto *box = new QCheckBox(ACaption, AParent);
    box->setObjectName(QString::fromLatin1(AObjectName));
    return box;
}

QRadioButton *NewRadioButton(QWidget *AParent, const char *AObjectName, const QString &ACaption)
{
    auto *button = new QRadioButton(ACaption, AParent);
    button->setObjectName(QString::fromLatin1(AObjectName));
    return button;
}

TRangeEdit *NewNumberField(QWidget *AParent, const char *AObjectName, int64_t AMin, int64_t AMax,
                           TNumUpDown *&AUpDown, const char *AUpDownName)
{
    auto *edit = new TRangeEdit(AParent);
    edit->setObjectName(QString::fromLatin1(AObjectName));
    // The range is set before the value, so the starting value AMin lies in it.
    edit->SetMinValue(AMin);
    edit->SetMaxValue(AMax);
    edit->SetValue(AMin);
    edit->SetAlignment(Qt::AlignRight);
    edit->setMaximumWidth(60);
    AUpDown = new TNumUpDown(AParent);
    AUpDown->setObjectName(QString::fromLatin1(AUpDownName));
    // The up/down control is bound to the edit field so its steps change that field.
    AUpDown->SetAssociate(edit);
    return edit;
}

int64_t ShownValue(const TRangeEdit *AEdit)
{
    bool error = false;
    const int64_t value = AEdit->ReadText(AEdit->text(), error);
    // For example text "500" in a 0 .. 100 field gives 100; text that cannot be read gives the
    // field's last stored value.
    return error ? AEdit->Value() : qBound(AEdit->MinValue(), value, AEdit->MaxValue());
}

QComboBox *NewUnitCombo(QWidget *AParent, const char *AObjectName, const QStringList &AUnits)
{
    auto *combo = new QComboBox(AParent);
    combo->setObjectName(QString::fromLatin1(AObjectName));
    combo->addItems(AUnits);
    return combo;
}

void SetUnitNumber(TRangeEdit *AEdit, TNumUpDown *AUpDown, const QComboBox *AUnit, int64_t AMax,
                   int64_t AValue, int AStep)
{
    // The new maximum is set before the value that must fit it.
    AEdit->SetMaxValue(AMax);
    AEdit->SetValue(AValue);
    AUpDown->SetIncrement(AStep);
    // The unit's current text goes into the hint, so calling this again after a unit change keeps
    // the hint in step.
    const QString hint = DTr("Number of ") + AUnit->currentText();
    AEdit->setToolTip(hint);
    AEdit->setAccessibleName(hint);
    AUpDown->setAccessibleName(hint);
}
