#pragma once

#include <QLocalServer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

// One window per settings file: a second window on the same file would overwrite the
// first one's changes when it closes last. The first window listens on a local socket
// named after the file, in a folder only this account can use; a later start asks it to
// come forward and ends.
class TWindowInstance final : public QObject
{
    Q_OBJECT
public:
    enum TClaim
    {
        wcFirst,     // no other window has the file: this one keeps it
        wcForwarded, // the window that has it came forward; this start ends
        wcReadOnly   // another window has it but did not answer: this one only reads
    };

    // Claims the settings file AIniName for this window.
    TClaim Claim(const QString &AIniName);
    // The window brought forward when a later start asks for it.
    void SetWindow(QWidget *AWindow) { FWindow = AWindow; }

private:
    void Answer();

    QLocalServer FServer;
    QPointer<QWidget> FWindow;
};
