/*
 * Line edits for a 64-bit integer in decimal, hexadecimal, octal or binary, and a separate arrow
 * control that steps them. TNumberEdit writes FValue as text with FormatValue and reads each user
 * edit back with ReadText into FValue and FConvertError; with prefixes on, a leading $, % or !
 * picks the base, and "_" separates byte groups. TCustomNumEdit calls DoExit when the focus moves
 * elsewhere in the window; TRangeEdit's DoExit throws EUserRangeError for a value outside its
 * range, which focusOutEvent turns into a refusal: focus taken back, a beep, a deferred error
 * message and a TClickEater swallowing the click that tried to leave. TNumUpDown steps its
 * associated field by FIncrement from its arrows, its keys, the wheel and, through an event
 * filter, the field's own arrow and page keys, repeating while an arrow is held.
 */
#include "ui/NumberEd.h"

#include "ui/ShowMessageDlg.h"
#include "util/Numbers.h"
#include "util/SafeFormat.h"
#include "util/StrUtils.h"
#include "util/Translate.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QLocale>
#include <QMouseEvent>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <QTimer>

#include <cmath>
#include <limits>

namespace {

// Digits written per byte when a field shows its value byte by byte.
int DigitsPerByte(TNumMode AMode)
{
    // 255 needs 3 decimal digits, 2 hexadecimal (FF) and 8 binary; octal falls to the default 3
    // (377).
    switch (AMode) {
    case nmHex:
        return 2;
    case nmBin:
        return 8;
    default:
        return 3;
    }
}

int Base(TNumMode AMode)
{
    switch (AMode) {
    case nmHex:
        return 16;
    case nmOctal:
        return 8;
    case nmBin:
        return 2;
    default:
        return 10;
    }
}

QChar PrefixChar(TNumMode AMode)
{
    switch (AMode) {
    case nmHex:
        return u'$';
    case nmOctal:
        return u'%';
    case nmBin:
        return u'!';
    default:
        return {};
    }
}

// The mode that a leading character announces; anything but a prefix means decimal.
TNumMode ModeOfPrefix(QChar AChar)
{
    switch (AChar.unicode()) {
    case u'$':
        return nmHex;
    case u'%':
        return nmOctal;
    case u'!':
        return nmBin;
    default:
        return nmDecimal;
    }
}

// The characters a user may type in a mode (control characters and blank always pass).
const QString &AcceptedChars(TNumMode AMode)
{
    // Each non-decimal set contains its own prefix character, so a number in that mode may start
    // with it.
    static const QString decimal = QStringLiteral("+-0123456789");
    static const QString hex = QStringLiteral("$0123456789ABCDEFabcdef");
    static const QString octal = QStringLiteral("%01234567");
    static const QString binary = QStringLiteral("!01");
    switch (AMode) {
    case nmHex:
        return hex;
    case nmOctal:
        return octal;
    case nmBin:
        return binary;
    default:
        return decimal;
    }
}

uint64_t Magnitude(int64_t AValue)
{
    // Going through unsigned avoids negating INT64_MIN: its magnitude comes out as exactly 2^63.
    return AValue < 0 ? 0 - uint64_t(AValue) : uint64_t(AValue);
}

// A blank every AGroup characters, counted from the right.
QString GroupText(const QString &AText, int AGroup)
{
    // Texts no longer than a group stay as they are. For "1234567" in groups of 3, head is 1, so
    // blanks go before positions 1 and 4: "1 234 567".
    if (AGroup <= 0 || AText.size() <= AGroup)
        return AText;
    QString result;
    result.reserve(AText.size() + AText.size() / AGroup);
    const qsizetype head = AText.size() % AGroup;
    for (qsizetype i = 0; i < AText.size(); ++i) {
        if (i > 0 && (i - head) % AGroup == 0)
            result += u' ';
        result += AText.at(i);
    }
    return result;
}

// The digits of AValue in AMode, at least ADigits of them; octal and binary show the low
// 32 bits, hexadecimal the 64-bit pattern (so that negative values read back).
QString ModeDigits(int64_t AValue, TNumMode AMode, int ADigits)
{
    QString digits;
    switch (AMode) {
    case nmHex:
        // -1 becomes sixteen F's, which ReadGroup turns back into -1; in octal and binary -1
        // becomes the 32-bit pattern, 37777777777 or 32 ones.
        digits = QString::number(uint64_t(AValue), 16).toUpper();
        break;
    case nmOctal:
    case nmBin:
        digits = QString::number(uint32_t(uint64_t(AValue)), Base(AMode));
        break;
    default: {
        // The sign goes before the zero padding: -5 with 3 digits gives "-005".
        const QString number = QString::number(Magnitude(AValue)).rightJustified(ADigits, u'0');
        return AValue < 0 ? u'-' + number : number;
    }
    }
    return digits.rightJustified(ADigits, u'0');
}

// Decimal digits with the locale's thousands separator every three of them.
QString WithThousands(int64_t AValue)
{
    // Same grouping as GroupText, but with the locale's separator: 1234567 gives "1,234,567" where
    // the separator is a comma.
    const QString digits = QString::number(Magnitude(AValue));
    const QString separator = QLocale().groupSeparator();
    QString result;
    const qsizetype head = digits.size() % 3;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        if (i > 0 && (i - head) % 3 == 0)
            result += separator;
        result += digits.at(i);
    }
    return AValue < 0 ? u'-' + result : result;
}

// Digits of a base (up to 16 for hexadecimal) as an unsigned 64-bit number; empty on any
// other character, no digit at all, or overflow.
std::optional<uint64_t> ReadDigits(QStringView AText, int ABase)
{
    if (AText.isEmpty())
        return std::nullopt;
    uint64_t value = 0;
    for (const QChar c : AText) {
        // Non-ASCII digits and every other character map to 99, which no base accepts; "A" in base
        // 10 gives 10 and is refused as well.
        const int digit = c.isDigit() && c.unicode() < 128               ? c.unicode() - u'0'
                          : (c.unicode() >= u'a' && c.unicode() <= u'f') ? c.unicode() - u'a' + 10
                          : (c.unicode() >= u'A' && c.unicode() <= u'F') ? c.unicode() - u'A' + 10
                                                                         : 99;
        // The test runs before the multiplication, so the value never wraps: in base 16 a
        // seventeenth significant digit is refused.
        if (digit >= ABase ||
            value > (std::numeric_limits<uint64_t>::max() - uint64_t(digit)) / uint64_t(ABase))
            return std::nullopt;
        value = value * uint64_t(ABase) + uint64_t(digit);
    }
    return value;
}

// One "_"-separated group of a field's text in the input mode.
std::optional<int64_t> ReadGroup(QString AGroup, TNumMode AMode)
{
    if (AMode == nmDecimal || AMode == nmZeroDec) {
        // The thousands separators that a field with negative Digits writes are read too.
        const QString separator = QLocale().groupSeparator();
        // Blanks and separators go first, so "1 234" and "1,234" (with a comma locale) are both
        // read as 1234.
        AGroup = RemoveBlanks(AGroup);
        if (!separator.isEmpty())
            AGroup.remove(separator);
        return ParseInteger(AGroup);
    }
    // The minus comes before the prefix: "-$1F" reads as -31.
    const bool negative = AGroup.startsWith(u'-');
    if (negative)
        AGroup.remove(0, 1);
    AGroup = RemoveBlanks(AGroup);
    if (AGroup.startsWith(PrefixChar(AMode)))
        AGroup.remove(0, 1);
    // Hexadecimal takes the full 64-bit pattern that it writes for negative values.
    const auto digits = ReadDigits(AGroup, Base(AMode));
    if (!digits)
        return std::nullopt;
    // A full 64-bit pattern such as sixteen F's turns into a negative value here.
    const int64_t value = int64_t(*digits);
    return negative ? int64_t(0 - uint64_t(value)) : value;
}

QString BoundText(int64_t AValue, TNumMode AMode)
{
    if (AMode == nmDecimal || AMode == nmZeroDec)
        return QString::number(AValue);
    // The range message uses the field's mode with no padding, e.g. 255 in hexadecimal is "$FF".
    return PrefixChar(AMode) + ModeDigits(AValue, AMode, 1);
}

// Swallows one mouse click on a widget: the click that tried to move the focus out of a
// field that refuses to be left must not also press the button it landed on.
class TClickEater final : public QObject
{
public:
    // Filtering at application level sees the click before any widget does; each object handles
    // exactly one click and then deletes itself.
    explicit TClickEater(QWidget *ATarget) : FTarget(ATarget) { qApp->installEventFilter(this); }

protected:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override
    {
        const QEvent::Type type = AEvent->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
            type != QEvent::MouseButtonDblClick)
            return false;
        auto *widget = qobject_cast<QWidget *>(AWatched);
        // FTarget is a QPointer, so a target destroyed meanwhile makes nothing be eaten, but the
        // release still ends the object.
        const bool onTarget = FTarget && widget && (widget == FTarget || FTarget->isAncestorOf(widget));
        if (type == QEvent::MouseButtonRelease) {
            // The first release ends the click wherever it lands.
            qApp->removeEventFilter(this);
            deleteLater();
        }
        // Presses, double-clicks and the release on the target or any of its children are
        // swallowed; events elsewhere pass.
        return onTarget;
    }

private:
    QPointer<QWidget> FTarget;
};

} // namespace

// ---- EUserRangeError ---------------------------------------------------------------------

EUserRangeError::EUserRangeError(int64_t AMinValue, int64_t AMaxValue, TNumMode AMode)
    : EAkError(DTr("Range check error") + QStringLiteral(" (") + BoundText(AMinValue, AMode) +
               QStringLiteral(" .. ") + BoundText(AMaxValue, AMode) + u')')
{
}

// ---- TCustomNumEdit ----------------------------------------------------------------------

TCustomNumEdit::TCustomNumEdit(QWidget *AParent) : QLineEdit(AParent)
{
}

void TCustomNumEdit::focusInEvent(QFocusEvent *AEvent)
{
    // Marks that the field really received the focus; focusOutEvent checks only such fields.
    FHasFocus = true;
    QLineEdit::focusInEvent(AEvent);
}

void TCustomNumEdit::focusOutEvent(QFocusEvent *AEvent)
{
    QLineEdit::focusOutEvent(AEvent);
    // Only a move of the focus inside the window leaves the field; a field that never got
    // the focus (it was taken back at once) has nothing to check.
    const bool hadFocus = FHasFocus;
    FHasFocus = false;
    const Qt::FocusReason reason = AEvent->reason();
    // Window switches, popups and the menu bar take the focus only for a while and bring it back
    // to this field, so no check runs for them.
    if (!hadFocus || reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason ||
        reason == Qt::MenuBarFocusReason)
        return;
    try {
        // DoExit is where the subclasses read the text; TRangeEdit's may throw.
        DoExit();
    } catch (const EUserRangeError &error) {
        // Only a mouse click leaves a pending press on the widget that took the focus; eating it
        // keeps that click from acting, e.g. pressing a button.
        if (reason == Qt::MouseFocusReason) {
            QWidget *taker = QApplication::focusWidget();
            if (taker && taker != this)
                new TClickEater(taker);
        }
        // Taking the focus back runs focusInEvent again, so FHasFocus is set for the next attempt
        // to leave.
        setFocus(Qt::OtherFocusReason);
        RefuseExit(error.Message());
    }
}

void TCustomNumEdit::RefuseExit(const QString &AMessage)
{
    QApplication::beep();
    // Shown once the focus change has settled, not from inside it.
    QTimer::singleShot(0, this, [AMessage] { ErrorMsgDlg(AMessage); });
}

// ---- TNumberEdit -------------------------------------------------------------------------

TNumberEdit::TNumberEdit(QWidget *AParent) : TCustomNumEdit(AParent)
{
    Rewrite();
    // textEdited fires only for user edits, not for setText, so SetValue does not re-read its own
    // text.
    connect(this, &QLineEdit::textEdited, this, &TNumberEdit::ReadValue);
}

void TNumberEdit::SetValue(int64_t AValue)
{
    // The modified flag tells whether the value changed; setting the same value clears it.
    const bool changed = AValue != FValue;
    FValue = AValue;
    const QString text = FormatValue(AValue);
    setText(text);
    // FReadText matches the text, so keyReleaseEvent sees nothing unread.
    FReadText = text;
    setCursorPosition(int(text.size()));
    setModified(changed);
}

void TNumberEdit::IncrementValue(int64_t Delta)
{
    int64_t value;
    // The sum saturates instead of wrapping: INT64_MAX - 2 plus 10 gives INT64_MAX.
    if (__builtin_add_overflow(FValue, Delta, &value))
        value = Delta < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    SetValue(value);
}

QString TNumberEdit::FormatValue(int64_t AValue) const
{
    const auto modeText = [this](int64_t value, int digits) {
        QString text;
        // A positive FDigits pads with blanks; a negative one adds thousands separators and pads
        // to its magnitude, e.g. -10 turns 1234567 into " 1,234,567".
        if (FNumMode == nmDecimal) {
            if (digits >= 0)
                text = QString::number(value).rightJustified(digits, u' ');
            else
                text = WithThousands(value).rightJustified(-digits, u' ');
        } else {
            text = ModeDigits(value, FNumMode, digits);
        }
        text = GroupText(text, FGroupDigits);
        // Grouping comes before the prefix, so the prefix is never split off by a blank.
        if (FPrefix && FNumMode != nmDecimal && FNumMode != nmZeroDec)
            text.prepend(PrefixChar(FNumMode));
        return text;
    };

    if (!FBytes) {
        int digits = FDigits;
        // With no digit count, enough digits for FBits bits are used (0 means 32, at most 63). For
        // 32 bits hexadecimal gives 8 + 0.5, which nearbyint rounds to even, so 8; octal 11.17, so
        // 11; binary 32; the zero-padded decimal mode 10.
        if (FNumMode != nmDecimal && digits == 0) {
            const int bits = qBound(0, FBits == 0 ? 32 : int(FBits), 63);
            digits = int(std::nearbyint(bits * std::log(2.0) / std::log(double(Base(FNumMode))) + 0.5));
        }
        return modeText(AValue, digits);
    }
    // Byte by byte, most significant first; a 64-bit value has no more than 8 bytes.
    const int byteCount = qMin(FBits == 0 ? 1 : (FBits - 1) / 8 + 1, 8);
    QString text;
    int64_t value = AValue;
    // Bytes are taken from the low end and put in front: 0x1234 with 16 bits in hexadecimal gives
    // "12_34", and with the prefix on each byte carries its own, "$12_$34".
    for (int i = 0; i < byteCount; ++i) {
        const QString byteText = modeText(value & 0xFF, DigitsPerByte(FNumMode));
        text = text.isEmpty() ? byteText : byteText + u'_' + text;
        value /= 256;
    }
    return text;
}

int64_t TNumberEdit::ReadText(const QString &AText, bool &AError) const
{
    AError = false;
    QString text = TrimRightBlanks(TrimLeftBlanks(AText));
    // An empty field or a lone sign reads as 0 without an error.
    if (text.isEmpty() || text == u"+" || text == u"-")
        return 0;
    // With prefixes, the first character chooses the mode for the whole text, and a text without
    // one is decimal whatever FNumMode is.
    const TNumMode mode = FPrefix ? ModeOfPrefix(text.at(0)) : FNumMode;
    // Unsigned arithmetic: many groups shift the value out instead of overflowing.
    uint64_t value = 0;
    for (const QString &group : text.split(u'_')) {
        const auto number = ReadGroup(group, mode);
        if (!number)
            AError = true;
        // A group that cannot be read counts as 0 and sets the error; groups combine as bytes, so
        // "1_2" reads as 258.
        value = value * 256 + uint64_t(number.value_or(0));
    }
    return int64_t(value);
}

void TNumberEdit::ReadValue()
{
    FReadText = text();
    // FConvertError keeps the result until the next read.
    FValue = ReadText(FReadText, FConvertError);
    if (FConvertError)
        QApplication::beep();
}

void TNumberEdit::DoExit()
{
    ReadValue();
    Rewrite();
}

void TNumberEdit::keyPressEvent(QKeyEvent *AEvent)
{
    const QString typed = AEvent->text();
    const bool shortcut = AEvent->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    // Only printable characters are checked: control keys, the blank and shortcuts with Ctrl, Alt
    // or Meta always pass.
    if (!shortcut && !typed.isEmpty() && typed.at(0).unicode() >= 33 && !isReadOnly()) {
        TNumMode mode = FNumMode;
        if (FPrefix) {
            // Typing over the whole text starts a new number, whose first character
            // chooses the base.
            const QString current = text();
            const bool replacesAll = current.isEmpty() || selectedText() == current;
            // Example with prefixes: in a field holding "12", a typed "$" is checked against the
            // decimal set and refused, while in an empty field it chooses hexadecimal and is
            // accepted.
            mode = ModeOfPrefix(replacesAll ? typed.at(0) : current.at(0));
        }
        for (const QChar c : typed) {
            if (c.unicode() >= 33 && !AcceptedChars(mode).contains(c)) {
                QApplication::beep();
                AEvent->accept();
                return;
            }
        }
    }
    TCustomNumEdit::keyPressEvent(AEvent);
}

void TNumberEdit::keyReleaseEvent(QKeyEvent *AEvent)
{
    TCustomNumEdit::keyReleaseEvent(AEvent);
    // Typed text was read when it was edited; this catches what other keys changed.
    if (text() != FReadText)
        ReadValue();
}

void TNumberEdit::SetNumMode(TNumMode AMode)
{
    SetFormat(FNumMode, AMode);
}

void TNumberEdit::SetDigits(int16_t ADigits)
{
    SetFormat(FDigits, ADigits);
}

void TNumberEdit::SetBits(uint16_t ABits)
{
    SetFormat(FBits, ABits);
}

void TNumberEdit::SetPrefix(bool APrefix)
{
    SetFormat(FPrefix, APrefix);
}

void TNumberEdit::SetGroupDigits(int16_t AGroupDigits)
{
    SetFormat(FGroupDigits, AGroupDigits);
}

void TNumberEdit::SetBytes(bool ABytes)
{
    SetFormat(FBytes, ABytes);
}

// ---- TRangeEdit --------------------------------------------------------------------------

TRangeEdit::TRangeEdit(QWidget *AParent) : TNumberEdit(AParent)
{
}

void TRangeEdit::SetValue(int64_t AValue)
{
    // Values are clamped to the range when there is one: with 1..65535, 70000 becomes 65535.
    TNumberEdit::SetValue(HasRange() ? qBound(Lower(), AValue, Upper()) : AValue);
}

void TRangeEdit::CheckRange()
{
    ReadValue();
    // Without FRangeCheck nothing is thrown, and DoExit's SetValue clamps instead: with 1..100, a
    // typed 500 becomes 100. With the check on, the throw skips that SetValue and the text stays
    // for the user to correct.
    FRangeError = FRangeCheck && HasRange() && (FValue < Lower() || FValue > Upper());
    if (FRangeError)
        throw EUserRangeError(Lower(), Upper(), NumMode());
}

void TRangeEdit::DoExit()
{
    CheckRange();
    SetValue(FValue);
}

// ---- TNumUpDown --------------------------------------------------------------------------

namespace {

// Searches nested layouts too, since the control may sit in a sub-layout of its parent's layout.
bool LayoutHolds(const QLayout *ALayout, const QWidget *AWidget)
{
    for (int i = 0; i < ALayout->count(); ++i) {
        QLayoutItem *item = ALayout->itemAt(i);
        if (item->widget() == AWidget || (item->layout() && LayoutHolds(item->layout(), AWidget)))
            return true;
    }
    return false;
}

} // namespace

TNumUpDown::TNumUpDown(QWidget *AParent) : QWidget(AParent)
{
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    // The size before any field is associated; sizeHint follows the field afterwards.
    resize(16, 21);
    // A held arrow repeats as a spin box's does: after a pause, then steadily.
    FRepeat.setSingleShot(false);
    connect(&FRepeat, &QTimer::timeout, this, [this] {
        // The first timeout comes after RepeatDelayMs, and from then on every RepeatIntervalMs;
        // when neither arrow is held any more the timer stops itself.
        FRepeat.setInterval(RepeatIntervalMs);
        if (FUpState == bsPressed)
            Up();
        else if (FDownState == bsPressed)
            Down();
        else
            FRepeat.stop();
    });
}

// AKey 0 means that only wheel steps are to be applied; the result tells whether anything was
// handled.
bool TNumUpDown::Step(int AKey, int AWheelSteps)
{
    switch (AKey) {
    case Qt::Key_Up:
    case Qt::Key_Plus:
        Up();
        return true;
    case Qt::Key_Down:
    case Qt::Key_Minus:
        Down();
        return true;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        // Ten steps at once, as a spin box pages.
        if (FAssociate)
            FAssociate->IncrementValue((AKey == Qt::Key_PageUp ? 10 : -10) * int64_t(FIncrement));
        emit AKey == Qt::Key_PageUp ? OnUpClick() : OnDownClick();
        return true;
    default:
        break;
    }
    for (int i = 0; i < qAbs(AWheelSteps); ++i)
        AWheelSteps > 0 ? Up() : Down();
    return AWheelSteps != 0;
}

int TNumUpDown::WheelSteps(const QWheelEvent *AEvent)
{
    // Fine-grained wheels send small deltas, so the angle is collected: 40, 40 and 50 give 130,
    // one step of 120, and 10 is kept for the next event; -130 gives -1 and keeps -10.
    FWheelAngle += AEvent->angleDelta().y();
    const int steps = FWheelAngle / QWheelEvent::DefaultDeltasPerStep;
    FWheelAngle -= steps * QWheelEvent::DefaultDeltasPerStep;
    return steps;
}

void TNumUpDown::wheelEvent(QWheelEvent *AEvent)
{
    if (isEnabled() && Step(0, WheelSteps(AEvent)))
        AEvent->accept();
    else
        QWidget::wheelEvent(AEvent);
}

QSize TNumUpDown::sizeHint() const
{
    // The field's height, so the arrows match it in a layout.
    return {16, FAssociate ? FAssociate->sizeHint().height() : 21};
}

bool TNumUpDown::InLayout() const
{
    return parentWidget() && parentWidget()->layout() && LayoutHolds(parentWidget()->layout(), this);
}

void TNumUpDown::SetAssociate(TCustomNumEdit *AEdit)
{
    if (AEdit == FAssociate)
        return;
    // FollowAssociate places the control from the field's geometry, which is only in the same
    // coordinates for siblings; another parent is warned about and treated as detaching.
    if (AEdit && AEdit->parentWidget() != parentWidget()) {
        qWarning("TNumUpDown: %s has another parent than %s", qPrintable(AEdit->objectName()),
                 qPrintable(objectName()));
        AEdit = nullptr;
    }
    if (AEdit && parentWidget()) {
        // One field may have only one arrow control among its siblings; the throw comes before
        // anything has been changed.
        const auto others = parentWidget()->findChildren<TNumUpDown *>(Qt::FindDirectChildrenOnly);
        for (const TNumUpDown *other : others) {
            if (other != this && other->Associate() == AEdit)
                throw EAkError(SafeFormat(DTr("%s is already associated with %s"), AEdit->objectName(),
                                          other->objectName()));
        }
    }
    if (FAssociate)
        FAssociate->removeEventFilter(this);
    FAssociate = AEdit;
    if (FAssociate) {
        FAssociate->installEventFilter(this);
        FollowAssociate();
    }
    updateGeometry();
}

void TNumUpDown::SetAlignButton(TUDAlignButton AAlign)
{
    FAlignButton = AAlign;
    FollowAssociate();
}

void TNumUpDown::FollowAssociate()
{
    // In a layout the layout places the control; on its own it sits beside its field.
    if (!FAssociate || InLayout())
        return;
    const QRect field = FAssociate->geometry();
    // udRight puts the control directly right of the field, otherwise 16 pixels to its left, with
    // the field's height.
    const int left = FAlignButton == udRight ? field.right() + 1 : field.left() - 16;
    setGeometry(left, field.top(), 16, field.height());
}

bool TNumUpDown::eventFilter(QObject *AWatched, QEvent *AEvent)
{
    // The event type first: while the field is being destroyed it is no number field any
    // more, and only then may the pointer not be looked at.
    if ((AEvent->type() == QEvent::Move || AEvent->type() == QEvent::Resize) && AWatched == FAssociate)
        FollowAssociate();
    // The field itself answers the keys and the wheel of a spin box (the type first here
    // too).
    const bool key = AEvent->type() == QEvent::KeyPress;
    // Disabled controls and read-only fields let the events pass unchanged.
    if ((key || AEvent->type() == QEvent::Wheel) && AWatched == FAssociate && isEnabled() &&
        !FAssociate->isReadOnly()) {
        if (key) {
            const auto *press = static_cast<QKeyEvent *>(AEvent);
            const bool plain =
                !(press->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
            // Plus and minus are left to the field so that they can be typed as signs; keys that
            // Step does not handle reach the field too.
            if (plain && press->key() != Qt::Key_Plus && press->key() != Qt::Key_Minus && Step(press->key(), 0))
                return true;
        } else if (Step(0, WheelSteps(static_cast<QWheelEvent *>(AEvent)))) {
            return true;
        }
    }
    return QWidget::eventFilter(AWatched, AEvent);
}

void TNumUpDown::Up()
{
    if (FAssociate)
        FAssociate->IncrementValue(FIncrement);
    emit OnUpClick();
}

void TNumUpDown::Down()
{
    if (FAssociate)
        FAssociate->IncrementValue(-int64_t(FIncrement));
    emit OnDownClick();
}

void TNumUpDown::resizeEvent(QResizeEvent *AEvent)
{
    QWidget::resizeEvent(AEvent);
    // With an odd height the lower half gets the extra pixel: 21 gives 10 and 11.
    const int half = height() / 2;
    rUp = QRect(0, 0, width(), half);
    rDown = QRect(0, half, width(), height() - half);
}

void TNumUpDown::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    // The cursor position at paint time decides which half shows hover.
    const QPoint mouse = mapFromGlobal(QCursor::pos());
    const auto drawHalf = [&](const QRect &rect, TButtonState state, QStyle::PrimitiveElement arrow) {
        QStyleOptionButton button;
        button.initFrom(this);
        button.rect = rect;
        // Focus and hover are cleared per half: hover goes only to the half under the cursor, and
        // the focus frame is drawn once for the whole control.
        button.state &= ~(QStyle::State_HasFocus | QStyle::State_MouseOver);
        button.state |= state == bsPressed ? QStyle::State_Sunken : QStyle::State_Raised;
        if (FMouseInControl && rect.contains(mouse))
            button.state |= QStyle::State_MouseOver;
        painter.drawPrimitive(QStyle::PE_PanelButtonCommand, button);
        QStyleOption arrowOption = button;
        // The arrow is a square of the smaller side minus 6, at least 4: a half of 16 by 10 gets a
        // 4-pixel arrow.
        const int side = qMax(4, qMin(rect.width(), rect.height()) - 6);
        arrowOption.rect = QRect(0, 0, side, side);
        arrowOption.rect.moveCenter(rect.center());
        painter.drawPrimitive(arrow, arrowOption);
    };
    drawHalf(rUp, FUpState, QStyle::PE_IndicatorArrowUp);
    drawHalf(rDown, FDownState, QStyle::PE_IndicatorArrowDown);
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = rect().adjusted(2, 2, -2, -2);
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}

void TNumUpDown::mousePressEvent(QMouseEvent *AEvent)
{
    if (AEvent->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(AEvent);
    const QPoint pos = AEvent->position().toPoint();
    // A press steps once at once; held, the timer repeats after the delay. A press outside both
    // halves does nothing.
    if (rUp.contains(pos)) {
        FUpState = bsPressed;
        Up();
    } else if (rDown.contains(pos)) {
        FDownState = bsPressed;
        Down();
    }
    if (FUpState == bsPressed || FDownState == bsPressed)
        FRepeat.start(RepeatDelayMs);
    update();
}

void TNumUpDown::mouseReleaseEvent(QMouseEvent *AEvent)
{
    if (AEvent->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(AEvent);
    // The press stepped already, and the repeat stops here.
    FRepeat.stop();
    // A release anywhere resets both halves, even outside the control.
    FUpState = bsUp;
    FDownState = bsUp;
    update();
}

void TNumUpDown::mouseMoveEvent(QMouseEvent *AEvent)
{
    FMouseInControl = rect().contains(AEvent->position().toPoint());
    update();
    QWidget::mouseMoveEvent(AEvent);
}

void TNumUpDown::leaveEvent(QEvent *AEvent)
{
    FMouseInControl = false;
    update();
    QWidget::leaveEvent(AEvent);
}

void TNumUpDown::keyPressEvent(QKeyEvent *AEvent)
{
    // The same keys work when the arrow control itself has the focus.
    if (!Step(AEvent->key(), 0))
        QWidget::keyPressEvent(AEvent);
}
