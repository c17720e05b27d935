#pragma once

#include <QAccessible>
#include <QApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QPointer>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>

// Drives modal dialogs in GUI tests: exec() blocks the test, so the steps run from a
// timer once the expected dialog is the active modal window.
namespace ModalHelper {

// Calls the action with the first modal widget named AName (any when empty) that is shown
// within ATimeoutMs, once it is the active window. When the time is up, a modal widget still open is closed,
// and so is the dialog the action left open ten seconds after it returned: a failing test
// ends instead of waiting for a dialog nobody answers. The driver stops when it goes out
// of scope, so that it never acts on a later test's dialog.
class TModalDriver
{
public:
    TModalDriver(const QString &AName, std::function<void(QWidget *)> AAction, int ATimeoutMs = 5000)
        : FAction(std::move(AAction)), FDeadline(ATimeoutMs)
    {
        QObject::connect(&FTimer, &QTimer::timeout, &FTimer, [this, AName] {
            QWidget *modal = QApplication::activeModalWidget();
            const bool wanted =
                modal && modal->isVisible() && (AName.isEmpty() || modal->objectName() == AName);
            // Keys and shortcuts go to the active window, as on a desktop.
            if (wanted && !modal->isActiveWindow())
                modal->activateWindow();
            if (wanted && modal->isActiveWindow()) {
                FTimer.stop();
                FRan = true;
                QPointer<QWidget> dialog = modal;
                FAction(modal);
                QTimer::singleShot(10000, &FTimer, [this, dialog] {
                    if (dialog && dialog->isVisible()) {
                        FClosedByDriver = true;
                        dialog->close();
                    }
                });
            } else if (FDeadline.hasExpired()) {
                FTimer.stop();
                if (modal) {
                    FClosedByDriver = true;
                    modal->close();
                }
            }
        });
        FTimer.start(10);
    }
    // Any modal dialog.
    explicit TModalDriver(std::function<void(QWidget *)> AAction)
        : TModalDriver(QString(), std::move(AAction))
    {
    }
    TModalDriver(const TModalDriver &) = delete;
    TModalDriver &operator=(const TModalDriver &) = delete;

    bool Ran() const { return FRan; }
    // The driver had to close a dialog that the action left open, or that appeared too late.
    bool ClosedByDriver() const { return FClosedByDriver; }

private:
    std::function<void(QWidget *)> FAction;
    QDeadlineTimer FDeadline;
    QTimer FTimer;
    bool FRan = false;
    bool FClosedByDriver = false;
};

// Presses a key where the keyboard focus of ADialog is, as the user's keyboard would.
inline void PressKey(QWidget *ADialog, int AKey, Qt::KeyboardModifiers AModifiers = Qt::NoModifier)
{
    QWidget *target = QApplication::focusWidget();
    if (!target || target->window() != ADialog)
        target = ADialog;
    QTest::keyClick(target, Qt::Key(AKey), AModifiers);
}

// Types a text into the focused field of a modal dialog and presses Enter.
inline void TypeAndEnter(QWidget *ADialog, const QString &AText)
{
    QWidget *target = QApplication::focusWidget();
    if (!target || target->window() != ADialog)
        target = ADialog;
    QTest::keyClicks(target, AText);
    QTest::keyClick(target, Qt::Key_Return);
}

// Notes the text of the next message dialog and closes it.
class TMessageCatcher
{
public:
    TMessageCatcher()
        : FDriver(QStringLiteral("ShowMsgDialog"), [this](QWidget *dialog) {
              if (auto *info = dialog->findChild<QLabel *>(QStringLiteral("stInfo")))
                  FText = info->text();
              dialog->close();
          })
    {
    }

    bool Ran() const { return FDriver.Ran(); }
    const QString &Text() const { return FText; }
    // Waits (processing events) until the message was seen; false after the time-out.
    bool Wait() const
    {
        return QTest::qWaitFor([this] { return FDriver.Ran(); });
    }

private:
    QString FText;
    TModalDriver FDriver;
};

// The control named AName in ADialog; a missing one ends the test run, since every step
// after it would fail anyway.
template <typename T> T *Control(QWidget *ADialog, const char *AName)
{
    T *control = ADialog->findChild<T *>(QString::fromLatin1(AName));
    if (!control)
        qFatal("no control %s", AName);
    return control;
}

// Gives AControl the focus, presses F11 and returns the text of the hint message that
// appeared (empty when none did).
inline QString PressF11(QWidget *AControl)
{
    AControl->setFocus();
    const TMessageCatcher catcher;
    QTest::keyClick(AControl, Qt::Key_F11);
    return catcher.Wait() ? catcher.Text() : QString();
}

// The object names of the controls of AForm that the keyboard reaches and a screen reader
// would announce without a name: the name is asked of Qt's accessibility layer, as the
// AT-SPI bridge asks it (caption, label buddy, accessible name).
inline QStringList UnspokenControls(QWidget *AForm)
{
    QStringList unspoken;
    for (QWidget *control : AForm->findChildren<QWidget *>()) {
        if (control->focusPolicy() == Qt::NoFocus || !control->isVisibleTo(AForm) ||
            control->objectName().startsWith(u"qt_"))
            continue;
        QAccessibleInterface *spoken = QAccessible::queryAccessibleInterface(control);
        if (!spoken || spoken->text(QAccessible::Name).trimmed().isEmpty())
            unspoken << (control->objectName().isEmpty()
                             ? QString::fromLatin1(control->metaObject()->className())
                             : control->objectName());
    }
    return unspoken;
}

} // namespace ModalHelper
