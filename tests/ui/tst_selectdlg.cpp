/*
 * Drives a selection dialog of answer buttons, an optional check box and a closing button through
 * its modal run, and checks its layout, focus, return codes and captions. Each test builds a
 * TModalDriver whose callback runs inside the modal loop, records what the dialog shows and then
 * ends it with a key, a click or close(). The driver must exist before ShowSelectDialog or Execute
 * is called, and the captured values are compared only after that call returns. GridPlaces reduces
 * button positions to grid cells, so layouts compare without pixel sizes, and Answers supplies
 * numbered answer texts.
 */
#include "ModalHelper.h"

#include "ui/SelectDlg.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QtTest>

#include <map>

using namespace ModalHelper;

namespace {

// Returns ACount texts "Answer 0", "Answer 1" and so on; zero or a negative count gives an empty
// list.
QStringList Answers(int ACount)
{
    QStringList answers;
    for (int i = 0; i < ACount; ++i)
        answers << QStringLiteral("Answer %1").arg(i);
    return answers;
}

// The button's place as the user sees it: its row from the top and its column of three,
// counted from the left, by the button's screen position.
QList<QPoint> GridPlaces(QWidget *ADialog, int AAnswers)
{
    // Answers are collected in index order and the closing button last, the same order as the
    // expected places in answersFillRowsOfThree_data.
    QList<QPushButton *> buttons;
    for (int i = 0; i < AAnswers; ++i)
        buttons << ADialog->findChild<QPushButton *>(QStringLiteral("btAnswer%1").arg(i));
    buttons << ADialog->findChild<QPushButton *>("btClose");
    std::map<int, int> rows;
    std::map<int, int> columns;
    for (QPushButton *button : buttons) {
        // A button that cannot be found makes the result empty, so the comparison fails instead of
        // dereferencing null below.
        if (!button)
            return {};
        const QPoint pos = button->mapTo(ADialog, QPoint(0, 0));
        // std::map keeps its keys sorted and merges equal ones, so each distinct y becomes one row
        // and each distinct x one column; the numbers are filled in afterwards.
        rows[pos.y()] = 0;
        columns[pos.x()] = 0;
    }
    // Rows are numbered from 0 downwards in order of their y coordinate.
    int index = 0;
    for (auto &row : rows)
        row.second = index++;
    // The rightmost column is column 2; a last row alone may not use all three.
    index = 3 - int(columns.size());
    // Example: one answer gives two distinct x values, so index starts at 3 - 2 = 1, the answer
    // lands in column 1 and the closing button in column 2.
    for (auto &column : columns)
        column.second = index++;
    QList<QPoint> places;
    for (QPushButton *button : buttons) {
        const QPoint pos = button->mapTo(ADialog, QPoint(0, 0));
        // Each button is looked up again by its own position, so buttons sharing a row or column
        // get the same number.
        places << QPoint(columns[pos.x()], rows[pos.y()]);
    }
    return places;
}

} // namespace

// Qt Test calls each private slot as a test; a slot ending in _data fills the rows that QFETCH
// reads in the slot of the same name.
class TestSelectDlg final : public QObject
{
    Q_OBJECT

private slots:
    void answersFillRowsOfThree_data();
    void answersFillRowsOfThree();
    void returnsTheChosenAnswer_data();
    void returnsTheChosenAnswer();
    void preselectionFocusesAndChecks_data();
    void preselectionFocusesAndChecks();
    void showsTitleIconAndText();
    void tabOrderEndsWithTheCheckBox();
    void screenReaderUserStartsAtTheText();
    void buttonsLastOneQuestion();
    void fortyAnswersStayOnScreen();
};

// Answers fill rows of three from the left and the closing button takes column 2 of the last row;
// a row that is not full is right-aligned, e.g. seven answers give two full rows, then answer 6 at
// (1, 2) beside the closing button at (2, 2).
void TestSelectDlg::answersFillRowsOfThree_data()
{
    QTest::addColumn<int>("answers");
    QTest::addColumn<QList<QPoint>>("places"); // (column, row) of each answer, then of the closing button

    QTest::newRow("no answers") << 0 << QList<QPoint>{{2, 0}};
    QTest::newRow("one answer") << 1 << QList<QPoint>{{1, 0}, {2, 0}};
    QTest::newRow("two answers") << 2 << QList<QPoint>{{0, 0}, {1, 0}, {2, 0}};
    // Three answers fill the first row, so the closing button starts a row of its own.
    QTest::newRow("three answers: closing button alone")
        << 3 << QList<QPoint>{{0, 0}, {1, 0}, {2, 0}, {2, 1}};
    QTest::newRow("six answers") << 6
                                 << QList<QPoint>{{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}, {2, 2}};
    QTest::newRow("seven answers") << 7 << QList<QPoint>{{0, 0}, {1, 0}, {2, 0}, {0, 1},
                                                         {1, 1}, {2, 1}, {1, 2}, {2, 2}};
}

void TestSelectDlg::answersFillRowsOfThree()
{
    QFETCH(int, answers);
    QFETCH(QList<QPoint>, places);

    QList<QPoint> shown;
    QList<int> widths;
    // Runs inside the modal loop: it captures the layout and the width of every push button, the
    // closing button included, then ends the dialog with Esc.
    TModalDriver driver([&](QWidget *dialog) {
        shown = GridPlaces(dialog, answers);
        for (QPushButton *button : dialog->findChildren<QPushButton *>())
            widths << button->width();
        PressKey(dialog, Qt::Key_Escape);
    });
    ShowSelectDialog(QString(), QStringLiteral("Which one?"), mdtConfirm, cfNormal, Answers(answers),
                     QString());
    // Ran() confirms the callback fired; otherwise shown and widths would still be empty.
    QVERIFY(driver.Ran());
    QCOMPARE(shown, places);
    // All buttons are equally wide, at least the default width.
    QVERIFY(!widths.isEmpty());
    // The count of the first width equals the number of buttons only if every button has that
    // width.
    QCOMPARE(widths.count(widths.first()), widths.size());
    QVERIFY(widths.first() >= 105);
}

// The expected value is the answer's index, plus 256 when the check box was checked, or -1 when
// the dialog is cancelled; e.g. clicking btAnswer0 with the box checked gives 0 + 256 = 256.
void TestSelectDlg::returnsTheChosenAnswer_data()
{
    QTest::addColumn<int>("answers");
    QTest::addColumn<QString>("option");
    QTest::addColumn<bool>("check");     // the user checks the check box first
    QTest::addColumn<QString>("action"); // a button's name, "Esc", "Enter" or "close"
    QTest::addColumn<int>("expected");

    const QString option = QStringLiteral("Terminate all running programs");
    QTest::newRow("first answer, checked") << 6 << option << true << "btAnswer0" << 256;
    QTest::newRow("fourth answer") << 6 << option << false << "btAnswer3" << 3;
    QTest::newRow("closing button, checked") << 6 << option << true << "btClose" << -1;
    QTest::newRow("Esc, checked") << 6 << option << true << "Esc" << -1;
    QTest::newRow("close box, checked") << 6 << option << true << "close" << -1;
    // Enter presses the focused button, which here is the closing button, so the result is -1.
    QTest::newRow("Enter on the focused closing button") << 6 << option << false << "Enter" << -1;
    QTest::newRow("no check box") << 2 << QString() << false << "btAnswer1" << 1;
    // With no answers the closing button counts as answer 0 and Esc also returns 0, while the
    // close box still returns -1.
    QTest::newRow("no answers: closing button is answer 0") << 0 << option << false << "btClose" << 0;
    QTest::newRow("no answers, checked") << 0 << option << true << "btClose" << 256;
    QTest::newRow("no answers, Esc") << 0 << option << false << "Esc" << 0;
    QTest::newRow("no answers, close box") << 0 << option << true << "close" << -1;
}

void TestSelectDlg::returnsTheChosenAnswer()
{
    QFETCH(int, answers);
    QFETCH(QString, option);
    QFETCH(bool, check);
    QFETCH(QString, action);
    QFETCH(int, expected);

    bool optionShown = true;
    TModalDriver driver([&](QWidget *dialog) {
        // The check box is looked up even when no option text is given; its visibility tells
        // whether it is shown.
        auto *box = dialog->findChild<QCheckBox *>("cbOption");
        optionShown = box->isVisible();
        if (check)
            QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
        if (action == "Esc") {
            PressKey(dialog, Qt::Key_Escape);
        } else if (action == "Enter") {
            PressKey(dialog, Qt::Key_Return);
        } else if (action == "close") {
            // close() plays the part of the window's close box.
            dialog->close();
        } else {
            auto *button = dialog->findChild<QPushButton *>(action);
            // A missing button fails the test inside the callback; QVERIFY returns only from the
            // lambda.
            QVERIFY(button);
            QTest::mouseClick(button, Qt::LeftButton);
        }
    });
    const int answer = ShowSelectDialog(QStringLiteral("Arkivo"), QStringLiteral("Start the backups?"),
                                        mdtConfirm, cfBold, Answers(answers), option);
    QVERIFY(driver.Ran());
    // The dialog must have ended through the user action, not by being closed by the driver.
    QVERIFY(!driver.ClosedByDriver());
    // The check box is shown exactly when an option text is passed.
    QCOMPARE(optionShown, !option.isEmpty());
    QCOMPARE(answer, expected);
}

// A preselection of 256 or more checks the box and focuses answer preSelection - 256, e.g. 257
// focuses btAnswer1; -1, or an index beyond the three answers, focuses the closing button.
void TestSelectDlg::preselectionFocusesAndChecks_data()
{
    QTest::addColumn<int>("preSelection");
    QTest::addColumn<QString>("focused");
    QTest::addColumn<bool>("checked");

    QTest::newRow("-1: closing button") << -1 << "btClose" << false;
    QTest::newRow("0: first answer") << 0 << "btAnswer0" << false;
    QTest::newRow("257: second answer, checked") << 257 << "btAnswer1" << true;
    QTest::newRow("256: first answer, checked") << 256 << "btAnswer0" << true;
    QTest::newRow("beyond the answers: closing button") << 9 << "btClose" << false;
}

void TestSelectDlg::preselectionFocusesAndChecks()
{
    QFETCH(int, preSelection);
    QFETCH(QString, focused);
    QFETCH(bool, checked);

    QString focusName;
    // Starts opposite to the expectation, so the comparison fails if the callback never reads the
    // box.
    bool boxChecked = !checked;
    TModalDriver driver([&](QWidget *dialog) {
        focusName = dialog->focusWidget() ? dialog->focusWidget()->objectName() : QString();
        boxChecked = dialog->findChild<QCheckBox *>("cbOption")->isChecked();
        // Enter presses the focused button.
        PressKey(dialog, Qt::Key_Return);
    });
    const int answer = ShowSelectDialog(QString(), QStringLiteral("Which one?"), mdtConfirm, cfNormal,
                                        Answers(3), QStringLiteral("Option"), 0, preSelection);
    QVERIFY(driver.Ran());
    QVERIFY(!driver.ClosedByDriver());
    QCOMPARE(focusName, focused);
    QCOMPARE(boxChecked, checked);
    // Object names are "btAnswer" plus the index, eight characters and then digits, so "btAnswer1"
    // gives 1.
    const int focusedAnswer = focused == "btClose" ? -1 : focused.mid(8).toInt();
    // Enter pressed the focused button, so the result follows the encoding of
    // returnsTheChosenAnswer: btAnswer1 with the box checked gives 1 + 256 = 257.
    QCOMPARE(answer, focusedAnswer < 0 ? -1 : focusedAnswer + (checked ? 256 : 0));
}

void TestSelectDlg::showsTitleIconAndText()
{
    struct TSeen
    {
        QString Title;
        QString Text;
        bool Bold = false;
        bool Icon = false;
        QString CloseCaption;
    };
    // Shows the dialog with two answers and a two-line text, records its title, text, boldness,
    // icon visibility and the closing button's caption, and cancels with Esc.
    const auto ask = [](const QString &ATitle, TMsgDialogType AType, TCaptionFormat AFormat,
                        const QString &ADefault) {
        TSeen seen;
        TModalDriver driver([&](QWidget *dialog) {
            const auto *text = dialog->findChild<QLabel *>("stCaption");
            seen = {dialog->windowTitle(), text->text(), text->font().bold(),
                    dialog->findChild<QLabel *>("imgIcon")->isVisible(),
                    dialog->findChild<QPushButton *>("btClose")->text()};
            PressKey(dialog, Qt::Key_Escape);
        });
        // The text uses a CR LF line break; the dialog is expected to show it as a single LF.
        ShowSelectDialog(ATitle, QStringLiteral("First line\r\nsecond line"), AType, AFormat, Answers(2),
                         QString(), 0, -1, ADefault);
        return seen;
    };

    TSeen seen = ask(QStringLiteral("Delete directory"), mdtConfirm, cfBold, QString());
    QCOMPARE(seen.Title, QStringLiteral("Delete directory"));
    QCOMPARE(seen.Text, QStringLiteral("First line\nsecond line"));
    QVERIFY(seen.Bold);
    QVERIFY(seen.Icon);
    QCOMPARE(seen.CloseCaption, QStringLiteral("Cancel"));

    // With an empty title, a warning takes "Warning" as its title, and ADefault replaces the
    // closing button's "Cancel" caption.
    seen = ask(QString(), mdtWarning, cfNormal, QStringLiteral("Later"));
    QCOMPARE(seen.Title, QStringLiteral("Warning"));
    QVERIFY(!seen.Bold);
    QCOMPARE(seen.CloseCaption, QStringLiteral("Later"));

    // A custom type shows neither a title nor an icon.
    seen = ask(QString(), mdtCustom, cfNormal, QString());
    QCOMPARE(seen.Title, QString());
    QVERIFY(!seen.Icon);
}

// Preselection 0 puts the first focus on btAnswer0; names are recorded before each Tab, so the
// five steps end with the check box and the wrap back to btAnswer0.
void TestSelectDlg::tabOrderEndsWithTheCheckBox()
{
    QStringList order;
    TModalDriver driver([&](QWidget *dialog) {
        for (int i = 0; i < 5; ++i) {
            order << QApplication::focusWidget()->objectName();
            PressKey(dialog, Qt::Key_Tab);
        }
        PressKey(dialog, Qt::Key_Escape);
    });
    ShowSelectDialog(QString(), QStringLiteral("Which one?"), mdtConfirm, cfNormal, Answers(2),
                     QStringLiteral("Option"), 0, 0);
    QVERIFY(driver.Ran());
    QCOMPARE(order, (QStringList{"btAnswer0", "btAnswer1", "btClose", "cbOption", "btAnswer0"}));
}

void TestSelectDlg::screenReaderUserStartsAtTheText()
{
    // With a screen reader assumed, focus starts on the text label, and the check box comes before
    // the buttons.
    OverrideScreenReader(true);
    QStringList order;
    TModalDriver driver([&](QWidget *dialog) {
        for (int i = 0; i < 4; ++i) {
            order << QApplication::focusWidget()->objectName();
            PressKey(dialog, Qt::Key_Tab);
        }
        PressKey(dialog, Qt::Key_Escape);
    });
    ShowSelectDialog(QString(), QStringLiteral("Which one?"), mdtConfirm, cfNormal, Answers(1),
                     QStringLiteral("Option"), 0, 0);
    // Reset before any QVERIFY, which would return early and leave the override in place for later
    // tests.
    OverrideScreenReader(std::nullopt);
    QVERIFY(driver.Ran());
    QCOMPARE(order, (QStringList{"stCaption", "cbOption", "btAnswer0", "btClose"}));
}

void TestSelectDlg::buttonsLastOneQuestion()
{
    // One dialog object serves two runs; its buttons must be gone between them, so the second run
    // with fewer answers shows only its own.
    TSelectDialog dialog;
    for (const int count : {4, 1}) {
        int buttonsShown = 0;
        TModalDriver driver([&](QWidget *shown) {
            buttonsShown = int(shown->findChildren<QPushButton *>().size());
            QTest::mouseClick(shown->findChild<QPushButton *>("btAnswer0"), Qt::LeftButton);
        });
        // Execute returns the chosen index, 0 for btAnswer0, and also leaves it in Selection.
        QCOMPARE(dialog.Execute(QPoint(10, 10), QString(), QStringLiteral("Again?"), mdtConfirm, cfNormal,
                                Answers(count), QString()),
                 0);
        // count answers plus the closing button.
        QCOMPARE(buttonsShown, count + 1);
        QCOMPARE(dialog.Selection, 0);
        // After Execute returns, no push buttons remain as children of the dialog.
        QVERIFY(dialog.findChildren<QPushButton *>().isEmpty());
    }
}

// Forty answers and a sixty-line text must still fit: the dialog's frame, measured while shown,
// lies inside the primary screen's available area, and btAnswer39 remains clickable.
void TestSelectDlg::fortyAnswersStayOnScreen()
{
    QRect frame;
    TModalDriver driver([&](QWidget *dialog) {
        frame = dialog->frameGeometry();
        QTest::mouseClick(dialog->findChild<QPushButton *>("btAnswer39"), Qt::LeftButton);
    });
    QStringList lines;
    for (int i = 0; i < 60; ++i)
        lines << QStringLiteral("Line %1 of the question").arg(i);
    const int answer = ShowSelectDialog(QString(), lines.join('\n'), mdtConfirm, cfNormal, Answers(40),
                                        QStringLiteral("Option"), 300);
    QVERIFY(driver.Ran());
    QCOMPARE(answer, 39);
    QVERIFY(QGuiApplication::primaryScreen()->availableGeometry().contains(frame));
}

QTEST_MAIN(TestSelectDlg)
#include "tst_selectdlg.moc"
