/*
 * Tests the text input dialog through InputText and InputTextEx. Each test installs a modal driver
 * that finds the dialog by DialogName, reads or types into its controls and closes it by key or
 * button. It then checks the returned flag and the text, and for InputTextEx the history list,
 * both written back through the reference and pointer arguments. The character table is driven by
 * a second driver created inside the first one's callback.
 */
#include "ModalHelper.h"
#include "ui/InpText.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QtTest>

using namespace ModalHelper;

namespace {

const QString DialogName = QStringLiteral("InputTextDialog");

// Appends 1 to ACount to AStem, e.g. Numbered("old", 3) gives old1, old2, old3; an ACount below 1
// gives an empty list.
QStringList Numbered(const QString &AStem, int ACount)
{
    QStringList list;
    for (int i = 1; i <= ACount; ++i)
        list << AStem + QString::number(i);
    return list;
}

// Types AText over the input and presses Enter.
std::function<void(QWidget *)> TypeAndEnter(const QString &AText)
{
    // Select and Delete empty the field first, so an empty AText leaves it empty before Enter.
    return [AText](QWidget *dialog) {
        QLineEdit *edit = Control<QComboBox>(dialog, "TextFeld")->lineEdit();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, AText);
        QTest::keyClick(edit, Qt::Key_Return);
    };
}

} // namespace

class TestInputText final : public QObject
{
    Q_OBJECT

private slots:
    void enterAndEscape_data();
    void enterAndEscape();
    void showsTitleHeadingAndTable();
    void keepsTheHistory_data();
    void keepsTheHistory();
    void characterTableAppendsToTheText();
    void f11ShowsTheHeading();
    void longTextStaysOnTheScreen();
};

void TestInputText::enterAndEscape_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("text");
    // Enter accepts the typed text; Esc returns false and leaves the text at its start value
    // although it was typed over.
    QTest::newRow("Enter") << int(Qt::Key_Return) << true << "Weekly backup";
    QTest::newRow("Esc") << int(Qt::Key_Escape) << false << "Daily";
}

void TestInputText::enterAndEscape()
{
    QFETCH(int, key);
    QFETCH(bool, result);
    QFETCH(QString, text);
    QString startText;
    const TModalDriver driver(DialogName, [&](QWidget *dialog) {
        QLineEdit *edit = Control<QComboBox>(dialog, "TextFeld")->lineEdit();
        startText = edit->text();
        // The start text is selected: typing replaces it.
        QTest::keyClicks(edit, "Weekly backup");
        QTest::keyClick(edit, Qt::Key(key));
    });
    QString entered = QStringLiteral("Daily");
    QCOMPARE(InputText(QPoint(30, 30), "New group", "Name of the group:", false, entered), result);
    QVERIFY(driver.Ran());
    QCOMPARE(startText, QStringLiteral("Daily"));
    QCOMPARE(entered, text);
}

void TestInputText::showsTitleHeadingAndTable()
{
    QStringList seen;
    // Starts true so the check fails unless the callback ran; InputText's false fourth argument
    // hides the table button, while characterTableAppendsToTheText passes true to use it.
    bool tableShown = true;
    const TModalDriver driver(DialogName, [&](QWidget *dialog) {
        seen << dialog->windowTitle() << Control<QLabel>(dialog, "Descriptor")->text()
             << Control<QComboBox>(dialog, "TextFeld")->toolTip();
        tableShown = Control<QPushButton>(dialog, "btnTable")->isVisible();
        Control<QPushButton>(dialog, "CancelBtn")->click();
    });
    QString text;
    QVERIFY(!InputText(CenterPos, QString(), "Heading", false, text));
    QVERIFY(driver.Ran());
    // Without a title the dialog keeps its own.
    QCOMPARE(seen, QStringList({"Edit text", "Heading", "Heading"}));
    QVERIFY(!tableShown);
}

void TestInputText::keepsTheHistory_data()
{
    QTest::addColumn<QStringList>("history");
    QTest::addColumn<bool>("sorted");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("result");
    QTest::addColumn<QStringList>("offered"); // the drop-down list the dialog showed

    const QStringList three{"carol@example.org", "alice@example.org", "bob@example.org"};
    QTest::newRow("new entry on top")
        << three << false << "dave@example.org"
        << QStringList{"dave@example.org", "carol@example.org", "alice@example.org", "bob@example.org"}
        << three;
    // The typed entry matches an existing one without regard to case: it moves to the top in the
    // typed spelling and the old spelling is dropped.
    QTest::newRow("known entry moves up in its new case")
        << three << false << "Bob@Example.org"
        << QStringList{"Bob@Example.org", "carol@example.org", "alice@example.org"} << three;
    QTest::newRow("empty text is not kept") << three << false << "" << three << three;
    // With sorted set, both the offered list and the kept history come out in sorted order.
    QTest::newRow("sorted offer") << three << true << "alice@example.org"
                                  << QStringList{"alice@example.org", "bob@example.org", "carol@example.org"}
                                  << QStringList{"alice@example.org", "bob@example.org", "carol@example.org"};
    // At fifteen entries a new one pushes out the last.
    QTest::newRow("full list drops its last entry")
        << Numbered("old", 15) << false << "new" << (QStringList{"new"} + Numbered("old", 14))
        << Numbered("old", 15);
    // A list longer than fifteen is not cut: an entry already in it moves to the top and all
    // twenty stay.
    QTest::newRow("a longer list is offered and kept whole")
        << Numbered("old", 20) << false << "old3"
        << (QStringList{"old3"} + Numbered("old", 20).mid(0, 2) + Numbered("old", 20).mid(3))
        << Numbered("old", 20);
    // A long list keeps its length when a new entry comes in, dropping only its last entry.
    QTest::newRow("fifty addresses keep fifty with a new one")
        << Numbered("old", 50) << false << "new" << (QStringList{"new"} + Numbered("old", 49))
        << Numbered("old", 50);
    // Without a history nothing is offered and the typed text starts the list.
    QTest::newRow("no history") << QStringList() << false << "first" << QStringList{"first"} << QStringList();
}

void TestInputText::keepsTheHistory()
{
    QFETCH(QStringList, history);
    QFETCH(bool, sorted);
    QFETCH(QString, typed);
    QFETCH(QStringList, result);
    QFETCH(QStringList, offered);
    QStringList shown;
    const TModalDriver driver(DialogName, [&](QWidget *dialog) {
        auto *box = Control<QComboBox>(dialog, "TextFeld");
        // Collected before typing, so it holds what the drop-down offered, not the updated list.
        for (int i = 0; i < box->count(); ++i)
            shown << box->itemText(i);
        TypeAndEnter(typed)(dialog);
    });
    // The start text is overwritten by the typed one; an empty typed text comes back empty and
    // still counts as accepted.
    QString text = QStringLiteral("start");
    QVERIFY(InputTextEx(CenterPos, "Address", "Mail address:", false, QString(), &history, sorted, text));
    QVERIFY(driver.Ran());
    QCOMPARE(text, typed);
    QCOMPARE(shown, offered);
    QCOMPARE(history, result);
}

void TestInputText::characterTableAppendsToTheText()
{
    bool caretAtEnd = false;
    bool focused = false;
    QString font;
    const TModalDriver driver(DialogName, [&](QWidget *dialog) {
        auto *box = Control<QComboBox>(dialog, "TextFeld");
        // Created inside the outer callback and before btnTable is clicked, since the table dialog
        // only opens from within the input dialog.
        const TModalDriver table(QStringLiteral("CharTableDialog"), [&](QWidget *tableDialog) {
            font = Control<QTableWidget>(tableDialog, "CharGrid")->item(4, 1)->font().family();
            QTest::keyClicks(Control<QLineEdit>(tableDialog, "leValue"), "e9");
            Control<QPushButton>(tableDialog, "btnSelect")->click();
        });
        Control<QPushButton>(dialog, "btnTable")->click();
        // After the table closes, the chosen character is at the end, the caret sits after it with
        // nothing selected, and focus is back on the text box, so typing can go on.
        caretAtEnd = box->lineEdit()->cursorPosition() == box->currentText().size() &&
                     !box->lineEdit()->hasSelectedText();
        focused = dialog->focusWidget() == box;
        QTest::keyClick(box->lineEdit(), Qt::Key_Return);
    });
    QString text = QStringLiteral("Caf");
    // The fifth argument is the font family of the table's cells, read back from one grid cell.
    QVERIFY(InputTextEx(CenterPos, "Title", "Name:", true, QStringLiteral("DejaVu Sans Mono"), nullptr, false,
                        text));
    QVERIFY(driver.Ran());
    QCOMPARE(text, QString::fromUtf8("Café"));
    QVERIFY(caretAtEnd);
    QVERIFY(focused);
    QCOMPARE(font, QStringLiteral("DejaVu Sans Mono"));
}

void TestInputText::f11ShowsTheHeading()
{
    QString shown;
    const TModalDriver driver(DialogName, [&](QWidget *dialog) {
        auto *box = Control<QComboBox>(dialog, "TextFeld");
        // PressF11 returns what F11 showed; Esc then ends the dialog, so InputText returns false.
        shown = PressF11(box->lineEdit());
        QTest::keyClick(box->lineEdit(), Qt::Key_Escape);
    });
    QString text;
    QVERIFY(!InputText(CenterPos, "Title", "Name of the new group", false, text));
    QVERIFY(driver.Ran());
    QCOMPARE(shown, QStringLiteral("Name of the new group"));
}

void TestInputText::longTextStaysOnTheScreen()
{
    QRect frame;
    QRect area;
    const TModalDriver driver(DialogName, [&](QWidget *dialog) {
        frame = dialog->frameGeometry();
        area = dialog->screen()->availableGeometry();
        QTest::keyClick(Control<QComboBox>(dialog, "TextFeld")->lineEdit(), Qt::Key_Return);
    });
    // A 10000-character text, a heading repeated 400 times and a large position all push the
    // dialog outward; its frame must still lie within the screen's available area, and the text
    // must come back whole.
    QString text(10000, QChar(u'w'));
    const QString heading = QStringLiteral("A heading of many words. ").repeated(400);
    QVERIFY(InputText(QPoint(2000, 2000), "Title", heading, true, text));
    QVERIFY(driver.Ran());
    QVERIFY(area.contains(frame));
    QCOMPARE(text.size(), 10000);
}

QTEST_MAIN(TestInputText)
#include "tst_inptext.moc"
