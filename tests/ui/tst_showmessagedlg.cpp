/*
 * Drives the message dialogs of ShowMsgDlg and its wrappers through TModalDriver, whose callback
 * runs while the modal dialog is open. Each test builds the driver first, then calls the dialog
 * function, so the callback is ready before the dialog appears. The callback reads the title, the
 * visible buttons, the default button, the icon, the timer or the frame, and then ends the dialog
 * with a key, a click or a close. After the call returns, the test checks that the driver ran, and
 * in most tests that ClosedByDriver() is false, before it compares the returned result. Controls
 * are found by object name, and the three buttons are always read in the order btLeft, btCenter,
 * btClose.
 */
#include "ModalHelper.h"

#include "ui/ShowMessageDlg.h"

#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QtTest>

using namespace ModalHelper;

namespace {

// Looks a push button up by object name anywhere under the dialog. The result is null when nothing
// matches, and both helpers below test for that.
QPushButton *Button(QWidget *ADialog, const char *AName)
{
    return ADialog->findChild<QPushButton *>(QLatin1String(AName));
}

// The captions of the visible buttons, left to right.
QStringList VisibleButtons(QWidget *ADialog)
{
    QStringList captions;
    // The fixed order btLeft, btCenter, btClose is their order from left to right. A hidden button
    // drops out, so a two-button confirm reads as Yes then No.
    for (const char *name : {"btLeft", "btCenter", "btClose"}) {
        if (QPushButton *button = Button(ADialog, name); button && button->isVisible())
            captions << button->text();
    }
    return captions;
}

QString DefaultButtonName(QWidget *ADialog)
{
    // Returns the name of the first visible default button, or an empty string when none is the
    // default. Rows with "" rely on this empty string to show that Enter would press nothing.
    for (const char *name : {"btLeft", "btCenter", "btClose"}) {
        if (QPushButton *button = Button(ADialog, name); button && button->isVisible() && button->isDefault())
            return QLatin1String(name);
    }
    return {};
}

} // namespace

// Each private slot is one test; a slot ending in _data fills the rows that QtTest runs its
// namesake with.
class TestShowMessageDlg final : public QObject
{
    Q_OBJECT

private slots:
    void buttonsAndKeysByType_data();
    void buttonsAndKeysByType();
    void yesNoFunctionsAnswer_data();
    void yesNoFunctionsAnswer();
    void titleComesFromTheText_data();
    void titleComesFromTheText();
    void emptyTextShowsNothing();
    void timedDialogClosesAfterItsDelay_data();
    void timedDialogClosesAfterItsDelay();
    void delayedDialogClosesByItself();
    void f11ClosesAnyDialog();
    void placedAtPointStaysOnWorkArea_data();
    void placedAtPointStaysOnWorkArea();
    void hugeTextsStayOnScreen_data();
    void hugeTextsStayOnScreen();
};

void TestShowMessageDlg::buttonsAndKeysByType_data()
{
    // The type and default button are carried as int and cast back to TMsgDialogType and
    // TMsgDlgBtn at the call.
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("defaultButton");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<QString>("defaultName");
    // enterResult and escResult are the values ShowMsgDlg must return for Enter and for Escape on
    // a fresh dialog.
    QTest::addColumn<int>("enterResult"); // mrNone: Enter presses nothing
    QTest::addColumn<int>("escResult");

    const QStringList close{"&Close"};
    // Information ignores the default asked for: even with mbYes, Close stays the only button and
    // the default, and both keys return mrCancel.
    QTest::newRow("information") << int(mdtInformation) << int(mbYes) << "Information" << close << "btClose"
                                 << int(mrCancel) << int(mrCancel);
    QTest::newRow("warning") << int(mdtWarning) << int(mbNone) << "Warning" << close << "btClose"
                             << int(mrCancel) << int(mrCancel);
    QTest::newRow("error") << int(mdtError) << int(mbNone) << "Error" << close << "btClose" << int(mrCancel)
                           << int(mrCancel);
    // With two buttons, Yes sits in btCenter and No in btClose, so mbYes makes btCenter the
    // default and mbNo makes btClose the default.
    QTest::newRow("confirm, yes default")
        << int(mdtConfirm) << int(mbYes) << "Confirm" << QStringList{"&Yes", "&No"} << "btCenter"
        << int(mrYes) << int(mrNo);
    QTest::newRow("confirm, no default") << int(mdtConfirm) << int(mbNo) << "Confirm"
                                         << QStringList{"&Yes", "&No"} << "btClose" << int(mrNo) << int(mrNo);
    // mbNone leaves no default. Enter gives mrNone, so the dialog stays open, and the test then
    // needs Escape, which returns mrNo.
    QTest::newRow("confirm, no default button")
        << int(mdtConfirm) << int(mbNone) << "Confirm" << QStringList{"&Yes", "&No"} << "" << int(mrNone)
        << int(mrNo);
    // The Enter key on a confirm-error dialog returns mrOk, even though the default button's
    // caption is "&Yes".
    QTest::newRow("confirm error") << int(mdtConfirmError) << int(mbYes) << "Error"
                                   << QStringList{"&Yes", "Cancel"} << "btCenter" << int(mrOk)
                                   << int(mrCancel);
    QTest::newRow("retry, retry default")
        << int(mdtConfirmRetry) << int(mbRetry) << "Error" << QStringList{"&Retry", "Cancel"} << "btCenter"
        << int(mrRetry) << int(mrCancel);
    // mbYes matches no button of a retry dialog, so no button is default and Enter presses
    // nothing.
    QTest::newRow("retry, yes is no default for it")
        << int(mdtConfirmRetry) << int(mbYes) << "Error" << QStringList{"&Retry", "Cancel"} << ""
        << int(mrNone) << int(mrCancel);
    QTest::newRow("confirm cancel") << int(mdtConfirmCancel) << int(mbYes) << "Confirm"
                                    << QStringList{"&Yes", "Cancel"} << "btCenter" << int(mrYes)
                                    << int(mrCancel);
    // With three buttons, Yes moves to btLeft, No to btCenter and Cancel to btClose. Escape then
    // gives mrCancel rather than mrNo, and mbNo makes btCenter the default.
    QTest::newRow("yes no cancel, no default")
        << int(mdtConfirmYesNo) << int(mbNo) << "Confirm" << QStringList{"&Yes", "&No", "Cancel"}
        << "btCenter" << int(mrNo) << int(mrCancel);
    QTest::newRow("yes no cancel, yes default")
        << int(mdtConfirmYesNo) << int(mbYes) << "Confirm" << QStringList{"&Yes", "&No", "Cancel"} << "btLeft"
        << int(mrYes) << int(mrCancel);
}

void TestShowMessageDlg::buttonsAndKeysByType()
{
    QFETCH(int, type);
    QFETCH(int, defaultButton);
    QFETCH(QString, title);
    QFETCH(QStringList, buttons);
    QFETCH(QString, defaultName);
    QFETCH(int, enterResult);
    QFETCH(int, escResult);

    // Each row runs twice on fresh dialogs: once with Enter first, once with Escape alone.
    for (const bool useEnter : {true, false}) {
        QString shownTitle;
        QStringList shownButtons;
        QString shownDefault;
        bool iconShown = false;
        bool stillOpenAfterEnter = false;
        // Everything shown is recorded before any key is pressed, because the key may end the
        // dialog.
        TModalDriver driver([&](QWidget *dialog) {
            shownTitle = dialog->windowTitle();
            shownButtons = VisibleButtons(dialog);
            shownDefault = DefaultButtonName(dialog);
            iconShown = dialog->findChild<QLabel *>("imgIcon")->isVisible();
            if (useEnter) {
                PressKey(dialog, Qt::Key_Return);
                // A dialog still visible after Enter is one where Enter pressed nothing, and
                // Escape then ends it so the run does not fall to the driver.
                stillOpenAfterEnter = dialog->isVisible();
                if (stillOpenAfterEnter)
                    PressKey(dialog, Qt::Key_Escape);
            } else {
                PressKey(dialog, Qt::Key_Escape);
            }
        });
        // A delay of 0 gives an untimed dialog at CenterPos.
        const int result = ShowMsgDlg(CenterPos, QStringLiteral("Proceed?"), 0, TMsgDialogType(type),
                                      TMsgDlgBtn(defaultButton));
        QVERIFY(driver.Ran());
        // ClosedByDriver() being false shows that the keys pressed above ended the dialog.
        QVERIFY(!driver.ClosedByDriver());
        QCOMPARE(shownTitle, title);
        QCOMPARE(shownButtons, buttons);
        QCOMPARE(shownDefault, defaultName);
        QVERIFY(iconShown);
        if (useEnter) {
            // Example: in "confirm, no default button", enterResult is mrNone, so the dialog must
            // have stayed open after Enter, and the result must be escResult, mrNo.
            QCOMPARE(stillOpenAfterEnter, enterResult == mrNone);
            QCOMPARE(result, enterResult == mrNone ? escResult : enterResult);
        } else {
            QCOMPARE(result, escResult);
        }
    }
}

void TestShowMessageDlg::yesNoFunctionsAnswer_data()
{
    // Each action is either a key, the close box or the object name of a button to click.
    QTest::addColumn<bool>("retry"); // RetryMsgDlg, else ConfirmMsgDlg
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("expected");

    QTest::newRow("confirm: Yes") << false << "btCenter" << true;
    QTest::newRow("confirm: No") << false << "btClose" << false;
    QTest::newRow("confirm: Enter presses Yes") << false << "Enter" << true;
    QTest::newRow("confirm: Esc") << false << "Esc" << false;
    QTest::newRow("confirm: close box") << false << "close" << false;
    QTest::newRow("confirm: Alt+N") << false << "Alt+N" << false;
    QTest::newRow("retry: Retry") << true << "btCenter" << true;
    QTest::newRow("retry: Alt+R") << true << "Alt+R" << true;
    QTest::newRow("retry: Cancel") << true << "btClose" << false;
    QTest::newRow("retry: Esc") << true << "Esc" << false;
    QTest::newRow("retry: close box") << true << "close" << false;
}

void TestShowMessageDlg::yesNoFunctionsAnswer()
{
    QFETCH(bool, retry);
    QFETCH(QString, action);
    QFETCH(bool, expected);

    // Any action that the chain below does not name is taken as a button object name and clicked
    // with the mouse.
    TModalDriver driver([&](QWidget *dialog) {
        if (action == "Esc")
            PressKey(dialog, Qt::Key_Escape);
        else if (action == "Enter")
            PressKey(dialog, Qt::Key_Return);
        else if (action == "Alt+N")
            PressKey(dialog, Qt::Key_N, Qt::AltModifier);
        else if (action == "Alt+R")
            PressKey(dialog, Qt::Key_R, Qt::AltModifier);
        else if (action == "close")
            dialog->close();
        else
            QTest::mouseClick(Button(dialog, qPrintable(action)), Qt::LeftButton);
    });
    // Only Yes or Retry turns into true. No, Cancel, Escape, Alt+N and the close box all give
    // false.
    const bool answer = retry ? RetryMsgDlg(QStringLiteral("The drive is not ready."))
                              : ConfirmMsgDlg(QStringLiteral("Delete the group?"));
    QVERIFY(driver.Ran());
    QVERIFY(!driver.ClosedByDriver());
    QCOMPARE(answer, expected);
}

void TestShowMessageDlg::titleComesFromTheText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");

    // The text before the first bar becomes the window title and the rest becomes the message.
    QTest::newRow("title and message") << "Backup|Done"
                                       << "Backup"
                                       << "Done";
    // Without a title, or with an empty one, ErrorMsgDlg uses its standard title "Error".
    QTest::newRow("no title") << "Done"
                              << "Error"
                              << "Done";
    QTest::newRow("empty title: standard one") << "|Done"
                                               << "Error"
                                               << "Done";
    // Only the first bar splits, so any later bars stay in the message.
    QTest::newRow("only the first bar splits") << "A|B|C"
                                               << "A"
                                               << "B|C";
    // CR LF pairs reach the label as a single LF.
    QTest::newRow("CR LF lines") << "Backup|one\r\ntwo"
                                 << "Backup"
                                 << "one\ntwo";
}

void TestShowMessageDlg::titleComesFromTheText()
{
    QFETCH(QString, text);
    QFETCH(QString, title);
    QFETCH(QString, message);

    QString shownTitle;
    QString shownMessage;
    TModalDriver driver([&](QWidget *dialog) {
        shownTitle = dialog->windowTitle();
        // stInfo is the label that shows the message text.
        shownMessage = dialog->findChild<QLabel *>("stInfo")->text();
        PressKey(dialog, Qt::Key_Return);
    });
    ErrorMsgDlg(text);
    QVERIFY(driver.Ran());
    QCOMPARE(shownTitle, title);
    QCOMPARE(shownMessage, message);
}

void TestShowMessageDlg::emptyTextShowsNothing()
{
    // The callback closes whatever dialog appears, so a dialog shown by mistake cannot hang the
    // test. Ran() being false then proves that no dialog opened.
    TModalDriver driver([](QWidget *dialog) { dialog->close(); });
    // Empty text returns mrNone from ShowMsgDlg and false from ConfirmMsgDlg without showing
    // anything.
    QCOMPARE(ShowMsgDlg(CenterPos, QString(), 0, mdtConfirm, mbYes), int(mrNone));
    QVERIFY(!ConfirmMsgDlg(QString()));
    QVERIFY(!driver.Ran());
}

void TestShowMessageDlg::timedDialogClosesAfterItsDelay_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("delay");
    QTest::addColumn<int>("interval");
    QTest::addColumn<int>("key");

    // 120 ms per character of the message (the title does not count) plus 2 s.
    QTest::newRow("hint of 20 characters, any letter")
        << int(mdtCustom) << "Starts the shown grp" << 0 << 4400 << int(Qt::Key_A);
    // Only the message after the bar counts toward the delay: 5 × 120 + 2000 = 2600 ms. The first
    // row's 20 characters give 20 × 120 + 2000 = 4400 ms.
    QTest::newRow("hint with a title, Shift")
        << int(mdtCustom) << "Title|12345" << 0 << 2600 << int(Qt::Key_Shift);
    // A given delay is in seconds and replaces the computed one, so 7 gives 7000 ms and 3 gives
    // 3000 ms, even for an information dialog.
    QTest::newRow("hint with a given delay, space")
        << int(mdtCustom) << "Hint" << 7 << 7000 << int(Qt::Key_Space);
    QTest::newRow("information with a delay, Enter")
        << int(mdtInformation) << "Saved" << 3 << 3000 << int(Qt::Key_Return);
}

void TestShowMessageDlg::timedDialogClosesAfterItsDelay()
{
    QFETCH(int, type);
    QFETCH(QString, text);
    QFETCH(int, delay);
    QFETCH(int, interval);
    QFETCH(int, key);

    bool timerActive = false;
    int shownInterval = 0;
    QStringList buttons;
    bool iconShown = true;
    QString title;
    TModalDriver driver([&](QWidget *dialog) {
        // The timer is read before the key press, because closing the dialog may stop it.
        const auto *timer = dialog->findChild<QTimer *>("Timer");
        timerActive = timer->isActive();
        shownInterval = timer->interval();
        buttons = VisibleButtons(dialog);
        iconShown = dialog->findChild<QLabel *>("imgIcon")->isVisible();
        title = dialog->windowTitle();
        // Any key ends a timed dialog, including a lone Shift.
        PressKey(dialog, key);
    });
    const int result = ShowMsgDlg(CenterPos, text, delay, TMsgDialogType(type), mbNone);
    QVERIFY(driver.Ran());
    QVERIFY(!driver.ClosedByDriver());
    QVERIFY(timerActive);
    QCOMPARE(shownInterval, interval);
    // A timed dialog ended by a key returns mrCancel.
    QCOMPARE(result, int(mrCancel));
    // The custom hint has no buttons and no icon. Its title is the text before the first bar, or
    // empty when the text has no bar.
    if (type == mdtCustom) {
        QVERIFY(buttons.isEmpty());
        QVERIFY(!iconShown);
        QCOMPARE(title, text.contains('|') ? text.section('|', 0, 0) : QString());
    }
}

void TestShowMessageDlg::delayedDialogClosesByItself()
{
    bool seen = false;
    // The callback only notes that the dialog appeared. The delay of 1 second must end the dialog
    // on its own, and ClosedByDriver() being false shows the driver did not have to.
    TModalDriver driver([&](QWidget *) { seen = true; });
    InfoMsgDlg(QStringLiteral("Closes by itself"), 1);
    QVERIFY(seen);
    QVERIFY(!driver.ClosedByDriver());
}

void TestShowMessageDlg::f11ClosesAnyDialog()
{
    bool timerActive = true;
    TModalDriver driver([&](QWidget *dialog) {
        // A delay of 0 leaves the dialog's timer stopped.
        timerActive = dialog->findChild<QTimer *>("Timer")->isActive();
        // A letter does nothing in an untimed dialog; F11 closes it.
        PressKey(dialog, Qt::Key_A);
        if (dialog->isVisible())
            PressKey(dialog, Qt::Key_F11);
    });
    // F11 ends even a three-button dialog with mrCancel, while a letter, which would end a timed
    // dialog, is ignored here.
    QCOMPARE(ShowMsgDlg(CenterPos, QStringLiteral("Save?"), 0, mdtConfirmYesNo, mbYes), int(mrCancel));
    QVERIFY(driver.Ran());
    QVERIFY(!driver.ClosedByDriver());
    QVERIFY(!timerActive);
}

void TestShowMessageDlg::placedAtPointStaysOnWorkArea_data()
{
    QTest::addColumn<QPoint>("offset");   // from the work area's top-left; negative: from its bottom-right
    QTest::addColumn<QString>("expectX"); // "point": at the point, "right": 20 (scaled) inside the right edge
    QTest::addColumn<QString>("expectY"); // "point", "bottom": 30 (scaled) above the bottom edge

    // Each row places the point inside the work area, or 10 or 5 pixels before an edge, so a
    // dialog wider or taller than that would cross the edge.
    QTest::newRow("inside") << QPoint(40, 50) << "point"
                            << "point";
    QTest::newRow("beyond the right edge") << QPoint(-10, 50) << "right"
                                           << "point";
    QTest::newRow("beyond the bottom edge") << QPoint(40, -10) << "point"
                                            << "bottom";
    QTest::newRow("beyond both") << QPoint(-5, -5) << "right"
                                 << "bottom";
}

void TestShowMessageDlg::placedAtPointStaysOnWorkArea()
{
    QFETCH(QPoint, offset);
    QFETCH(QString, expectX);
    QFETCH(QString, expectY);

    // availableGeometry is the primary screen's work area, without panels or docks.
    const QScreen *screen = QGuiApplication::primaryScreen();
    const QRect area = screen->availableGeometry();
    // x + width is one past the last column, unlike QRect::right(), and the expected positions
    // below measure from that edge.
    const int areaRight = area.x() + area.width();
    const int areaBottom = area.y() + area.height();
    // Example: the offset (-10, 50) puts the point 10 pixels left of the right edge. The dialog is
    // then moved so its frame ends ScaleForScreen(20) short of that edge, while y stays at the
    // point.
    const QPoint point(offset.x() >= 0 ? area.x() + offset.x() : areaRight + offset.x(),
                       offset.y() >= 0 ? area.y() + offset.y() : areaBottom + offset.y());
    QRect frame;
    TModalDriver driver([&](QWidget *dialog) {
        // frameGeometry includes the window frame, so the check covers all of the dialog on
        // screen.
        frame = dialog->frameGeometry();
        PressKey(dialog, Qt::Key_Escape);
    });
    InfoMsgDlgAt(point, QStringLiteral("A message near the control"));
    QVERIFY(driver.Ran());
    QCOMPARE(frame.x(),
             expectX == "point" ? point.x() : areaRight - frame.width() - ScaleForScreen(20, screen));
    QCOMPARE(frame.y(),
             expectY == "point" ? point.y() : areaBottom - frame.height() - ScaleForScreen(30, screen));
}

void TestShowMessageDlg::hugeTextsStayOnScreen_data()
{
    QTest::addColumn<QString>("text");

    QStringList lines;
    // Five hundred short lines make the dialog tall, and the two texts below make it wide.
    for (int i = 0; i < 500; ++i)
        lines << QStringLiteral("Line %1 of the report").arg(i);
    QString paragraph;
    while (paragraph.size() < 10000)
        paragraph += QStringLiteral("The folder of the backup task is missing. ");
    QTest::newRow("500 lines") << lines.join('\n');
    QTest::newRow("10000 characters in words") << paragraph;
    // A single word of 10000 characters offers no blank to wrap at.
    QTest::newRow("one word of 10000 characters") << QString(10000, QLatin1Char('x'));
}

void TestShowMessageDlg::hugeTextsStayOnScreen()
{
    QFETCH(QString, text);

    QRect frame;
    QString shown;
    TModalDriver driver([&](QWidget *dialog) {
        frame = dialog->frameGeometry();
        shown = dialog->findChild<QLabel *>("stInfo")->text();
        QTest::mouseClick(Button(dialog, "btClose"), Qt::LeftButton);
    });
    ErrorMsgDlg(text);
    QVERIFY(driver.Ran());
    QVERIFY(!driver.ClosedByDriver());
    // The label must keep the whole text while the frame still fits the work area.
    QCOMPARE(shown, text);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // On failure, the message gives the frame's place and size.
    QVERIFY2(area.contains(frame), qPrintable(QStringLiteral("dialog %1,%2 %3x%4 leaves the work area")
                                                  .arg(frame.x())
                                                  .arg(frame.y())
                                                  .arg(frame.width())
                                                  .arg(frame.height())));
}

// QTEST_MAIN builds main for this test class. The moc include is needed because the Q_OBJECT class
// is declared in this .cpp file.
QTEST_MAIN(TestShowMessageDlg)
#include "tst_showmessagedlg.moc"
