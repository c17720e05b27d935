/*
 * Checks the number fields and their up-down buttons. It covers how TNumberEdit formats a value in
 * each base and reads typed text back, and how TRangeEdit clamps values and holds the focus while
 * its text is out of range. It also covers how TNumUpDown steps, repeats while held, binds to one
 * field and places itself beside it. Focus and click tests use TFieldWindow, a shown window whose
 * Ready must succeed before any keys are sent, while the table tests use bare fields that are
 * never shown.
 */
#include "ModalHelper.h"
#include "ui/NumberEd.h"

#include <QHBoxLayout>
#include <QLocale>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

using namespace ModalHelper;

namespace {

// A window with a field, a second field to move the focus to and a button.
struct TFieldWindow
{
    // Owns the three child widgets through Qt parenting, so the pointers below stay valid as long
    // as the struct lives.
    QWidget Window;
    TRangeEdit *Field;
    // Tab from Field moves the focus here, so the focus of this field shows whether Field let go.
    QLineEdit *Other;
    // A click target for checking whether a range error swallows clicks elsewhere in the window.
    QPushButton *Button;

    TFieldWindow()
    {
        auto *layout = new QHBoxLayout(&Window);
        Field = new TRangeEdit(&Window);
        Field->setObjectName(QStringLiteral("edDelay"));
        Other = new QLineEdit(&Window);
        Button = new QPushButton(QStringLiteral("OK"), &Window);
        layout->addWidget(Field);
        layout->addWidget(Other);
        layout->addWidget(Button);
        // Shown and activated at once. Ready then waits for activation, since the focus only
        // sticks in an active window.
        Window.show();
        Window.activateWindow();
    }

    // Returns false if the window did not become active in time, and otherwise whether the field
    // actually took the focus. Tests verify it before typing, and again after a message has been
    // shown.
    bool Ready()
    {
        Window.activateWindow();
        if (!QTest::qWaitForWindowActive(&Window))
            return false;
        Field->setFocus();
        return Field->hasFocus();
    }
};

} // namespace

class TestNumberEdit final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void formatsValues_data();
    void formatsValues();
    void readsText_data();
    void readsText();
    void refusesCharactersOfOtherBases_data();
    void refusesCharactersOfOtherBases();
    void rewritesTheTextWhenLeft();
    void rangeErrorKeepsTheFocus_data();
    void rangeErrorKeepsTheFocus();
    void rangeErrorSwallowsTheClick();
    void clampsWithoutRangeCheck();
    void clampsWrittenValues_data();
    void clampsWrittenValues();
    void upDownStepsTheField();
    void upDownKeysAndWheel_data();
    void upDownKeysAndWheel();
    void upDownRepeatsWhileHeld();
    void upDownAssociationRule();
    void upDownSitsBesideItsField();
};

void TestNumberEdit::initTestCase()
{
    // Thousands separators are the locale's; fix them for the table.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

void TestNumberEdit::formatsValues_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("digits");
    QTest::addColumn<int>("bits");
    QTest::addColumn<bool>("prefix");
    QTest::addColumn<int>("group");
    QTest::addColumn<bool>("bytes");
    QTest::addColumn<qint64>("value");
    QTest::addColumn<QString>("text");
    // The columns are the settings applied in this order before SetValue, then the expected text
    // and the value ReadText gets back from that text.
    QTest::addColumn<qint64>("readBack");

    QTest::newRow("decimal plain") << int(nmDecimal) << 0 << 32 << true << 0 << false << 42LL << "42" << 42LL;
    QTest::newRow("decimal negative")
        << int(nmDecimal) << 0 << 32 << true << 0 << false << -7LL << "-7" << -7LL;
    // Digits 5 pads the number with blanks to five characters.
    QTest::newRow("decimal padded with blanks")
        << int(nmDecimal) << 5 << 32 << true << 0 << false << 42LL << "   42" << 42LL;
    // Negative digits add the locale's thousands separators and pad to the absolute width: "
    // 1,234,567" is ten characters for -10.
    QTest::newRow("decimal with thousands")
        << int(nmDecimal) << -10 << 32 << true << 0 << false << 1234567LL << " 1,234,567" << 1234567LL;
    // Group 3 puts a blank between groups of three digits, counted from the right.
    QTest::newRow("decimal grouped") << int(nmDecimal) << 0 << 32 << true << 3 << false << 1234567LL
                                     << "1 234 567" << 1234567LL;
    QTest::newRow("decimal beyond 32 bits")
        << int(nmDecimal) << 0 << 64 << true << 0 << false << 5000000000LL << "5000000000" << 5000000000LL;
    // With bytes on, each byte of the 16-bit value is shown on its own and the bytes are joined
    // with _. 4660 is 0x1234, so the bytes are 18 and 52, each padded with blanks to three places.
    QTest::newRow("decimal bytes") << int(nmDecimal) << 0 << 16 << true << 0 << true << 4660LL << " 18_ 52"
                                   << 4660LL;
    // Digits 0 in zero-padded mode takes the width from the bit count: ten digits for 32 bits, so
    // 42 becomes eight zeros followed by 42.
    QTest::newRow("zero-padded by bits")
        << int(nmZeroDec) << 0 << 32 << true << 0 << false << 42LL << "0000000042" << 42LL;
    // The sign comes before the zeros and is not counted among the four digits.
    QTest::newRow("zero-padded negative")
        << int(nmZeroDec) << 4 << 32 << true << 0 << false << -42LL << "-0042" << -42LL;
    // Hex with the prefix on shows $ and two digits per byte of the bit count: eight digits for 32
    // bits, and four for 16 in the next row.
    QTest::newRow("hex 32 bits") << int(nmHex) << 0 << 32 << true << 0 << false << 255LL << "$000000FF"
                                 << 255LL;
    QTest::newRow("hex 16 bits without prefix")
        << int(nmHex) << 0 << 16 << false << 0 << false << 255LL << "00FF" << 255LL;
    // Bits 0 gives the same eight digits as 32.
    QTest::newRow("hex bits 0 count as 32")
        << int(nmHex) << 0 << 0 << true << 0 << false << 1LL << "$00000001" << 1LL;
    // A negative value shows all 64 bits, sixteen digits, which is wider than the 32-bit width.
    QTest::newRow("hex negative") << int(nmHex) << 0 << 32 << true << 0 << false << -1LL
                                  << "$FFFFFFFFFFFFFFFF" << -1LL;
    // Group 4 splits the eight hex digits into two groups of four.
    QTest::newRow("hex grouped") << int(nmHex) << 0 << 32 << true << 4 << false << 0x12345678LL
                                 << "$1234 5678" << 0x12345678LL;
    // With bytes on, the prefix is repeated on each byte.
    QTest::newRow("hex bytes") << int(nmHex) << 0 << 16 << true << 0 << true << 4660LL << "$12_$34" << 4660LL;
    QTest::newRow("hex bytes of 32 bits")
        << int(nmHex) << 0 << 32 << true << 0 << true << 0x01020304LL << "$01_$02_$03_$04" << 0x01020304LL;
    // Octal uses % and eleven digits for 32 bits, the fewest that hold 32 bits at three bits per
    // digit.
    QTest::newRow("octal 32 bits") << int(nmOctal) << 0 << 32 << true << 0 << false << 8LL << "%00000000010"
                                   << 8LL;
    // Only the low 32 bits are shown, so -1 reads back as 4294967295, not -1. Digits 1 is below
    // the eleven digits needed and does not shorten them.
    QTest::newRow("octal shows the low 32 bits")
        << int(nmOctal) << 1 << 32 << true << 0 << false << -1LL << "%37777777777" << 4294967295LL;
    // Binary uses ! and one digit per bit: eight digits for 8 bits.
    QTest::newRow("binary 8 bits") << int(nmBin) << 0 << 8 << true << 0 << false << 5LL << "!00000101" << 5LL;
    // Digits 3 overrides the width that 32 bits would give.
    QTest::newRow("binary given digits")
        << int(nmBin) << 3 << 32 << false << 0 << false << 5LL << "101" << 5LL;
}

void TestNumberEdit::formatsValues()
{
    QFETCH(int, mode);
    QFETCH(int, digits);
    QFETCH(int, bits);
    QFETCH(bool, prefix);
    QFETCH(int, group);
    QFETCH(bool, bytes);
    QFETCH(qint64, value);
    QFETCH(QString, text);
    QFETCH(qint64, readBack);

    TNumberEdit field;
    QCOMPARE(field.text(), QStringLiteral("0"));
    field.SetNumMode(TNumMode(mode));
    field.SetDigits(int16_t(digits));
    field.SetBits(uint16_t(bits));
    field.SetPrefix(prefix);
    field.SetGroupDigits(int16_t(group));
    field.SetBytes(bytes);
    // The value is set last, after all display settings, so the text compared is what SetValue
    // wrote with them in force.
    field.SetValue(value);
    QCOMPARE(field.text(), text);
    // SetValue leaves the cursor after the last character and marks the field modified.
    QCOMPARE(field.cursorPosition(), int(text.size()));
    QVERIFY(field.isModified());

    // Starts as true, so the check below proves that ReadText cleared it.
    bool error = true;
    QCOMPARE(field.ReadText(text, error), readBack);
    QVERIFY(!error);
}

void TestNumberEdit::readsText_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("prefix");
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("value");
    QTest::addColumn<bool>("error");

    // Empty text, blanks and a lone sign all read as 0 without an error.
    QTest::newRow("empty") << int(nmDecimal) << true << "" << 0LL << false;
    QTest::newRow("blanks") << int(nmDecimal) << true << "   " << 0LL << false;
    QTest::newRow("minus alone") << int(nmDecimal) << true << "-" << 0LL << false;
    QTest::newRow("plus alone") << int(nmDecimal) << true << " + " << 0LL << false;
    QTest::newRow("blanks inside") << int(nmDecimal) << true << " 1 234 " << 1234LL << false;
    QTest::newRow("signed") << int(nmDecimal) << true << "+17" << 17LL << false;
    // A prefix with no digits is an error, unlike a lone sign.
    QTest::newRow("dollar alone") << int(nmDecimal) << true << "$" << 0LL << true;
    QTest::newRow("letters") << int(nmDecimal) << true << "abc" << 0LL << true;
    // Thirty nines overflow 64 bits, giving 0 with an error.
    QTest::newRow("thirty digits") << int(nmDecimal) << true << QString(30, QChar(u'9')) << 0LL << true;
    // With the prefix on, $, % and ! choose hex, octal and binary whatever the mode is.
    QTest::newRow("hex by prefix") << int(nmDecimal) << true << "$1f" << 31LL << false;
    QTest::newRow("octal by prefix") << int(nmDecimal) << true << "%17" << 15LL << false;
    QTest::newRow("binary by prefix") << int(nmDecimal) << true << "!101" << 5LL << false;
    QTest::newRow("negative hex") << int(nmHex) << true << "-$10" << -16LL << false;
    // With the prefix off, a hex field reads hex digits directly. With it on, text without $ is
    // decimal even in hex mode, which is why ff is an error in the next row.
    QTest::newRow("hex without prefix character") << int(nmHex) << false << "ff" << 255LL << false;
    QTest::newRow("hex digits without prefix read as decimal") << int(nmHex) << true << "ff" << 0LL << true;
    // Seventeen hex digits need 68 bits, more than 64.
    QTest::newRow("seventeen hex digits") << int(nmHex) << true << "$11111111111111111" << 0LL << true;
    QTest::newRow("octal digit 8") << int(nmOctal) << false << "18" << 0LL << true;
    QTest::newRow("binary digit 2") << int(nmBin) << false << "102" << 0LL << true;
    QTest::newRow("octal overflow") << int(nmOctal) << false << QString(30, QChar(u'7')) << 0LL << true;
    // _ splits the text into bytes, and each group is read on its own and shifted in: 12 * 256 +
    // 34 = 3106.
    QTest::newRow("groups") << int(nmDecimal) << true << "12_34" << 3106LL << false;
    // A group that does not read counts as 0 but sets the error: 1 * 65536 + 0 * 256 + 2 = 65538.
    QTest::newRow("bad group counts as 0") << int(nmDecimal) << true << "1_x_2" << 65538LL << true;
    // An empty group after _ counts as 0 and sets the error: 1 * 256 + 0 = 256.
    QTest::newRow("empty group") << int(nmDecimal) << true << "1_" << 256LL << true;
    // Twelve groups of 1 keep only the last eight bytes, 0x0101010101010101, without an error,
    // because the earlier groups are shifted out.
    QTest::newRow("many groups do not overflow")
        << int(nmDecimal) << true << "1_1_1_1_1_1_1_1_1_1_1_1" << 0x0101010101010101LL << false;
}

void TestNumberEdit::readsText()
{
    QFETCH(int, mode);
    QFETCH(bool, prefix);
    QFETCH(QString, text);
    QFETCH(qint64, value);
    QFETCH(bool, error);

    TNumberEdit field;
    field.SetNumMode(TNumMode(mode));
    field.SetPrefix(prefix);
    // Starts as the opposite of the expected flag, so ReadText must set or clear it in every row
    // for the check to pass.
    bool convertError = !error;
    QCOMPARE(field.ReadText(text, convertError), value);
    QCOMPARE(convertError, error);
}

void TestNumberEdit::refusesCharactersOfOtherBases_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("prefix");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("value");
    QTest::addColumn<bool>("error");

    // Characters that cannot belong to a number in the field's base are dropped as they are typed,
    // and the rest stay in order.
    QTest::newRow("letter in a decimal field") << int(nmDecimal) << true << "12a3"
                                               << "123" << 123LL << false;
    QTest::newRow("symbols refused") << int(nmDecimal) << true << "1.5,x"
                                     << "15" << 15LL << false;
    QTest::newRow("sign accepted") << int(nmDecimal) << true << "-25"
                                   << "-25" << -25LL << false;
    // With the prefix on, $ is accepted and starts a hex number even in a decimal field. With the
    // prefix off, as in the next row, $ is dropped.
    QTest::newRow("prefix starts a hex number") << int(nmDecimal) << true << "$1f"
                                                << "$1f" << 31LL << false;
    QTest::newRow("dollar refused without prefix") << int(nmDecimal) << false << "$12"
                                                   << "12" << 12LL << false;
    // A hex field keeps hex digits of either case and drops g.
    QTest::newRow("hex digits in a hex field") << int(nmHex) << false << "1fAg"
                                               << "1fA" << 0x1faLL << false;
    QTest::newRow("octal refuses 8 and 9") << int(nmOctal) << false << "1789"
                                           << "17" << 15LL << false;
    QTest::newRow("binary refuses 2") << int(nmBin) << false << "1021"
                                      << "101" << 5LL << false;
    // A lone $ is kept as text but reads as 0 with an error, which CheckError reports.
    QTest::newRow("lone dollar is not yet a number") << int(nmDecimal) << true << "$"
                                                     << "$" << 0LL << true;
}

void TestNumberEdit::refusesCharactersOfOtherBases()
{
    QFETCH(int, mode);
    QFETCH(bool, prefix);
    QFETCH(QString, typed);
    QFETCH(QString, text);
    QFETCH(qint64, value);
    QFETCH(bool, error);

    TNumberEdit field;
    field.SetNumMode(TNumMode(mode));
    field.SetPrefix(prefix);
    // selectAll makes the typing replace the field's initial 0.
    field.selectAll();
    QTest::keyClicks(&field, typed);
    QCOMPARE(field.text(), text);
    // Key releases read the text without rewriting it.
    QCOMPARE(field.Value(), value);
    QCOMPARE(field.CheckError(), error);
}

void TestNumberEdit::rewritesTheTextWhenLeft()
{
    TFieldWindow window;
    window.Field->SetMinValue(0);
    window.Field->SetMaxValue(0); // no range
    // Digits -8 means thousands separators, with the text padded to eight characters.
    window.Field->SetDigits(-8);
    QVERIFY(window.Ready());
    window.Field->selectAll();
    QTest::keyClicks(window.Field, "0012345");
    // While the field has the focus, the typed text stays as typed, leading zeros included,
    // although its value has already been read.
    QCOMPARE(window.Field->text(), QStringLiteral("0012345"));
    QCOMPARE(window.Field->Value(), 12345);
    QTest::keyClick(window.Field, Qt::Key_Tab);
    QVERIFY(window.Other->hasFocus());
    // Leaving the field rewrites the text in its display format: 12345 with a separator, padded
    // with two blanks to eight characters.
    QCOMPARE(window.Field->text(), QStringLiteral("  12,345"));
    QVERIFY(!window.Field->RangeError());
}

void TestNumberEdit::rangeErrorKeepsTheFocus_data()
{
    QTest::addColumn<qint64>("minimum");
    QTest::addColumn<qint64>("maximum");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("message");

    // An empty field reads as 0, which is below the minimum of 1.
    QTest::newRow("empty field") << 1LL << 99LL << int(nmDecimal) << ""
                                 << "Range check error (1 .. 99)";
    QTest::newRow("too large") << 1LL << 99LL << int(nmDecimal) << "150"
                               << "Range check error (1 .. 99)";
    // Overflowing text reads as 0, which is also below 1.
    QTest::newRow("thirty digits read as 0")
        << 1LL << 99LL << int(nmDecimal) << QString(30, QChar(u'9')) << "Range check error (1 .. 99)";
    // The bounds in the message are written in the field's mode: 16 and 255 in hex, and 2 and 5 in
    // binary in the next row.
    QTest::newRow("bounds in hex") << 16LL << 255LL << int(nmHex) << "$1"
                                   << "Range check error ($10 .. $FF)";
    QTest::newRow("bounds in binary") << 2LL << 5LL << int(nmBin) << "!1"
                                      << "Range check error (!10 .. !101)";
    // Swapped bounds are shown in order, lower bound first.
    QTest::newRow("bounds given the wrong way round") << 100LL << 1LL << int(nmDecimal) << "0"
                                                      << "Range check error (1 .. 100)";
}

void TestNumberEdit::rangeErrorKeepsTheFocus()
{
    QFETCH(qint64, minimum);
    QFETCH(qint64, maximum);
    QFETCH(int, mode);
    QFETCH(QString, typed);
    QFETCH(QString, message);

    TFieldWindow window;
    window.Field->SetMinValue(minimum);
    window.Field->SetMaxValue(maximum);
    window.Field->SetNumMode(TNumMode(mode));
    QVERIFY(window.Ready());
    window.Field->selectAll();
    // Selecting all and deleting clears the field, so the empty row leaves it empty.
    QTest::keyClick(window.Field, Qt::Key_Delete);
    QTest::keyClicks(window.Field, typed);

    // The catcher is made before the Tab that triggers the message.
    const TMessageCatcher catcher;
    QTest::keyClick(window.Field, Qt::Key_Tab);
    // The Tab is refused, and the focus stays on the out-of-range field.
    QVERIFY(window.Field->hasFocus());
    QVERIFY(window.Field->RangeError());
    QVERIFY(catcher.Wait());
    QCOMPARE(catcher.Text(), message);
    // The window gets its focus back on the field once it is active again.
    QCOMPARE(window.Window.focusWidget(), window.Field);
    QVERIFY(window.Ready());

    // A value inside the range lets the field go.
    window.Field->selectAll();
    // qMin gives the lower bound even when the bounds were given the wrong way round.
    QTest::keyClicks(window.Field, QString::number(qMin(minimum, maximum)));
    QTest::keyClick(window.Field, Qt::Key_Tab);
    QVERIFY(window.Other->hasFocus());
    QVERIFY(!window.Field->RangeError());
}

void TestNumberEdit::rangeErrorSwallowsTheClick()
{
    TFieldWindow window;
    window.Field->SetMinValue(1);
    window.Field->SetMaxValue(99);
    QVERIFY(window.Ready());
    window.Field->selectAll();
    QTest::keyClicks(window.Field, "500");
    // Counts the clicked signals, which show whether the press reached the button.
    QSignalSpy clicked(window.Button, &QPushButton::clicked);

    const TMessageCatcher catcher;
    // The click would take the focus from the field, which the range check refuses, and the button
    // emits nothing.
    QTest::mouseClick(window.Button, Qt::LeftButton);
    QVERIFY(window.Field->hasFocus());
    QCOMPARE(clicked.count(), 0);
    QVERIFY(catcher.Wait());
    QCOMPARE(catcher.Text(), QStringLiteral("Range check error (1 .. 99)"));
    QVERIFY(window.Ready());

    // The next click is the user's own again.
    window.Field->SetValue(50);
    QTest::mouseClick(window.Button, Qt::LeftButton);
    QCOMPARE(clicked.count(), 1);
}

void TestNumberEdit::clampsWithoutRangeCheck()
{
    TFieldWindow window;
    window.Field->SetMinValue(1);
    window.Field->SetMaxValue(99);
    // With the range check off, leaving an empty field clamps its 0 up to the minimum of 1, with
    // no message and no range error, and the focus moves on.
    window.Field->SetRangeCheck(false);
    QVERIFY(window.Ready());
    window.Field->selectAll();
    QTest::keyClick(window.Field, Qt::Key_Delete);
    QTest::keyClick(window.Field, Qt::Key_Tab);
    QVERIFY(window.Other->hasFocus());
    QCOMPARE(window.Field->text(), QStringLiteral("1"));
    QCOMPARE(window.Field->Value(), 1);
    QVERIFY(!window.Field->RangeError());
}

void TestNumberEdit::clampsWrittenValues_data()
{
    QTest::addColumn<qint64>("minimum");
    QTest::addColumn<qint64>("maximum");
    QTest::addColumn<qint64>("value");
    QTest::addColumn<QString>("text");

    // SetValue clamps into the range: 150 becomes 100, and -5 becomes 1 in the next row.
    QTest::newRow("above") << 0LL << 100LL << 150LL << "100";
    QTest::newRow("below") << 1LL << 99LL << -5LL << "1";
    QTest::newRow("inside") << 1LL << 99LL << 42LL << "42";
    // Equal bounds mean no range, so 150 is kept.
    QTest::newRow("equal bounds: no range") << 5LL << 5LL << 150LL << "150";
    // Swapped bounds act as 1 .. 100, so 150 becomes 100.
    QTest::newRow("bounds the wrong way round") << 100LL << 1LL << 150LL << "100";
}

void TestNumberEdit::clampsWrittenValues()
{
    QFETCH(qint64, minimum);
    QFETCH(qint64, maximum);
    QFETCH(qint64, value);
    QFETCH(QString, text);

    TRangeEdit field;
    field.SetMinValue(minimum);
    field.SetMaxValue(maximum);
    field.SetValue(value);
    QCOMPARE(field.text(), text);
    // The stored value is the clamped one, not the value passed in.
    QCOMPARE(field.Value(), text.toLongLong());
}

void TestNumberEdit::upDownStepsTheField()
{
    TFieldWindow window;
    window.Field->SetMinValue(0);
    window.Field->SetMaxValue(3600);
    window.Field->SetValue(3598);
    // Owned by the window and placed in its layout beside the field.
    auto *upDown = new TNumUpDown(&window.Window);
    upDown->SetAssociate(window.Field);
    upDown->SetIncrement(5);
    window.Window.layout()->addWidget(upDown);
    QSignalSpy upSpy(upDown, &TNumUpDown::OnUpClick);
    QSignalSpy downSpy(upDown, &TNumUpDown::OnDownClick);
    QVERIFY(window.Ready());
    // Waits for the layout to give the buttons a height, so that the points 2 pixels from the top
    // and 3 from the bottom fall in the upper and lower halves.
    QTRY_VERIFY(upDown->height() > 4);

    const QPoint upper(upDown->width() / 2, 2);
    const QPoint lower(upDown->width() / 2, upDown->height() - 3);
    // 3598 + 5 is clamped to the maximum of 3600. A second click still emits OnUpClick although
    // the value stays the same, so upSpy counts 2.
    QTest::mouseClick(upDown, Qt::LeftButton, {}, upper);
    QCOMPARE(window.Field->text(), QStringLiteral("3600"));
    QTest::mouseClick(upDown, Qt::LeftButton, {}, upper);
    QCOMPARE(window.Field->Value(), 3600);
    QCOMPARE(upSpy.count(), 2);

    // Clicking gave the buttons the focus, so keys sent to them step the field.
    QVERIFY(upDown->hasFocus());
    // Minus steps down to 3595 and keypad plus back up to 3600. downSpy counts this minus key and
    // the lower click below, 2 in all.
    QTest::keyClick(upDown, Qt::Key_Minus);
    QCOMPARE(window.Field->Value(), 3595);
    QTest::keyClick(upDown, Qt::Key_Plus, Qt::KeypadModifier);
    QCOMPARE(window.Field->Value(), 3600);
    QTest::mouseClick(upDown, Qt::LeftButton, {}, lower);
    QCOMPARE(window.Field->text(), QStringLiteral("3595"));
    QCOMPARE(downSpy.count(), 2);

    // As in a spin box the press steps, and the release, wherever it is, adds nothing.
    QTest::mousePress(upDown, Qt::LeftButton, {}, lower);
    QTest::mouseRelease(upDown, Qt::LeftButton, {}, upper);
    // The press steps down once, from 3595 to 3590, and the release over the upper half adds
    // nothing.
    QCOMPARE(window.Field->Value(), 3590);

    // Typed text counts before the step.
    window.Field->setFocus();
    window.Field->selectAll();
    // The 0 typed into the field is read before the up step, so 0 + 5 gives 5.
    QTest::keyClicks(window.Field, "0");
    QTest::mouseClick(upDown, Qt::LeftButton, {}, upper);
    QCOMPARE(window.Field->text(), QStringLiteral("5"));
}

// The field and its buttons take the keys and the wheel of a spin box.
void TestNumberEdit::upDownKeysAndWheel_data()
{
    QTest::addColumn<bool>("onField");
    QTest::addColumn<int>("key"); // 0: the wheel
    QTest::addColumn<int>("wheel");
    // Starting at 100 with a step of 5, an arrow key steps once and a Page key ten times, giving
    // 150 and 50. The wheel steps once per 120 units, so 240 gives 110, -120 gives 95 and 60 gives
    // no step.
    QTest::addColumn<int>("value");

    // Each row is made twice, once for the field and once for its buttons as the target.
    for (const bool onField : {true, false}) {
        const char *where = onField ? "field" : "buttons";
        QTest::addRow("%s: Up", where) << onField << int(Qt::Key_Up) << 0 << 105;
        QTest::addRow("%s: Down", where) << onField << int(Qt::Key_Down) << 0 << 95;
        QTest::addRow("%s: Page Up", where) << onField << int(Qt::Key_PageUp) << 0 << 150;
        QTest::addRow("%s: Page Down", where) << onField << int(Qt::Key_PageDown) << 0 << 50;
        QTest::addRow("%s: wheel up two notches", where) << onField << 0 << 240 << 110;
        QTest::addRow("%s: wheel down one notch", where) << onField << 0 << -120 << 95;
        QTest::addRow("%s: half a notch", where) << onField << 0 << 60 << 100;
    }
    // This row's maximum is 100, so Page Up cannot rise above the starting value.
    QTest::newRow("field: Page Up at the top") << true << int(Qt::Key_PageUp) << 0 << 100;
}

void TestNumberEdit::upDownKeysAndWheel()
{
    QFETCH(bool, onField);
    QFETCH(int, key);
    QFETCH(int, wheel);
    QFETCH(int, value);
    TFieldWindow window;
    window.Field->SetMinValue(0);
    // Only the row at the top uses a maximum of 100, matched by its data tag.
    window.Field->SetMaxValue(QTest::currentDataTag() == QByteArray("field: Page Up at the top") ? 100
                                                                                                 : 3600);
    window.Field->SetValue(100);
    auto *upDown = new TNumUpDown(&window.Window);
    upDown->SetAssociate(window.Field);
    upDown->SetIncrement(5);
    window.Window.layout()->addWidget(upDown);
    QVERIFY(window.Ready());
    QWidget *target = onField ? static_cast<QWidget *>(window.Field) : upDown;
    target->setFocus();
    if (key != 0) {
        QTest::keyClick(target, Qt::Key(key));
    } else {
        const QPoint at = target->rect().center();
        // A wheel event with only a vertical angle delta, no pixel delta and no buttons, sent
        // straight to the target.
        QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, wheel), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &event);
    }
    QCOMPARE(window.Field->Value(), value);
    // The text follows the value, written plainly with the default settings.
    QCOMPARE(window.Field->text(), QString::number(value));
}

// A held arrow repeats until it is let go.
void TestNumberEdit::upDownRepeatsWhileHeld()
{
    TFieldWindow window;
    window.Field->SetMinValue(0);
    window.Field->SetMaxValue(3600);
    window.Field->SetValue(10);
    // No increment is set, and the steps below are 1.
    auto *upDown = new TNumUpDown(&window.Window);
    upDown->SetAssociate(window.Field);
    window.Window.layout()->addWidget(upDown);
    QVERIFY(window.Ready());
    QTRY_VERIFY(upDown->height() > 4);
    const QPoint upper(upDown->width() / 2, 2);
    QTest::mousePress(upDown, Qt::LeftButton, {}, upper);
    // The press steps once straight away, from 10 to 11.
    QCOMPARE(window.Field->Value(), 11);
    // While held, the button keeps stepping, and QTRY_VERIFY waits in the event loop until at
    // least three more steps have come.
    QTRY_VERIFY(window.Field->Value() >= 14);
    QTest::mouseRelease(upDown, Qt::LeftButton, {}, upper);
    const int64_t released = window.Field->Value();
    // After the release the text matches the value last reached. No exact count is checked, since
    // the number of repeats depends on timing.
    QCOMPARE(window.Field->text(), QString::number(released));
}

void TestNumberEdit::upDownAssociationRule()
{
    QWidget parent;
    auto *field = new TNumberEdit(&parent);
    field->setObjectName(QStringLiteral("edPort"));
    auto *first = new TNumUpDown(&parent);
    first->setObjectName(QStringLiteral("udPort"));
    auto *second = new TNumUpDown(&parent);
    second->setObjectName(QStringLiteral("udOther"));
    // A field takes only one up-down.
    first->SetAssociate(field);
    QCOMPARE(first->Associate(), field);

    QString message;
    // SetAssociate throws EAkError when the field is already taken, and the message names the
    // field and the up-down that holds it.
    try {
        second->SetAssociate(field);
    } catch (const EAkError &error) {
        message = error.Message();
    }
    QCOMPARE(message, QStringLiteral("edPort is already associated with udPort"));
    // The refused up-down is left with no associate.
    QCOMPARE(second->Associate(), nullptr);

    // A field of another parent is not taken; a freed association may be taken over.
    QWidget elsewhere;
    auto *foreign = new TNumberEdit(&elsewhere);
    foreign->setObjectName(QStringLiteral("edForeign"));
    // ignoreMessage both hides this warning and requires it, so the test fails if SetAssociate
    // does not emit it.
    QTest::ignoreMessage(QtWarningMsg, "TNumUpDown: edForeign has another parent than udOther");
    second->SetAssociate(foreign);
    QCOMPARE(second->Associate(), nullptr);
    // Clearing the first association frees the field for the second up-down.
    first->SetAssociate(nullptr);
    second->SetAssociate(field);
    QCOMPARE(second->Associate(), field);
}

void TestNumberEdit::upDownSitsBesideItsField()
{
    QWidget parent;
    auto *field = new TNumberEdit(&parent);
    field->setGeometry(10, 20, 80, 24);
    auto *upDown = new TNumUpDown(&parent);
    upDown->SetAssociate(field);
    // The buttons take the field's top and height and sit at its right edge: 10 + 80 = 90, and 16
    // pixels wide.
    QCOMPARE(upDown->geometry(), QRect(90, 20, 16, 24));
    upDown->SetAlignButton(TNumUpDown::udLeft);
    // Aligned left, the buttons end at the field's left edge: 10 - 16 = -6.
    QCOMPARE(upDown->geometry(), QRect(-6, 20, 16, 24));
    // A shown field reports its moves at once.
    parent.show();
    // Moving and resizing the shown field takes the left-aligned buttons along: 40 - 16 = 24, with
    // a height of 30.
    field->setGeometry(40, 5, 80, 30);
    QCOMPARE(upDown->geometry(), QRect(24, 5, 16, 30));
}

QTEST_MAIN(TestNumberEdit)
#include "tst_numbered.moc"
