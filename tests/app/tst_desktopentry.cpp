// The menu entry and the window it starts belong together: a task bar groups the window
// under the entry's icon when the entry's StartupWMClass is the class of the window.

#include "platform/X11Windows.h"

#include "support/TestSupport.h"
#include "support/X11Fixture.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <xcb/xcb.h>

using namespace TestSupport;

namespace {

// WM_CLASS of a window: instance and class name.
QStringList WindowClass(uint32_t AWindow)
{
    // Connects to the display named by DISPLAY in the test's own environment, not the child's.
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    QStringList parts;
    if (xcb_connection_has_error(connection) == 0) {
        // Asks for at most 256 32-bit units of WM_CLASS, which holds two NUL-terminated strings:
        // the instance name, then the class name.
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, AWindow, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256),
            nullptr);
        if (reply) {
            const QByteArray value(static_cast<const char *>(xcb_get_property_value(reply)),
                                   xcb_get_property_value_length(reply));
            // Splitting at NUL leaves an empty last part after the final terminator; that part is
            // skipped.
            for (const QByteArray &part : value.split('\0'))
                if (!part.isEmpty())
                    parts << QString::fromLatin1(part);
            free(reply);
        }
    }
    xcb_disconnect(connection);
    return parts;
}

QString EntryValue(const QString &AKey)
{
    // Returns the value of the first line of the menu entry file that starts with "Key=", or an
    // empty string when no line does.
    const QString entry = QString::fromUtf8(ReadAll(QStringLiteral(AK_DESKTOP_ENTRY)));
    for (const QString &line : entry.split(u'\n'))
        if (line.startsWith(AKey + u'='))
            return line.mid(AKey.size() + 1);
    return {};
}

} // namespace

class TestDesktopEntry final : public QObject
{
    Q_OBJECT

private slots:
    void startupClassIsTheWindowsClass()
    {
        const QString startupClass = EntryValue(QStringLiteral("StartupWMClass"));
        QVERIFY2(!startupClass.isEmpty(), "the menu entry has no StartupWMClass");

        TXvfbServer server;
        // Without an X server the test is skipped rather than failed.
        if (!server.Start())
            QSKIP(qPrintable(server.Error()));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QProcessEnvironment env = WindowEnvironment(dir.path());
        env.insert(QStringLiteral("DISPLAY"), server.Display());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // With the backup program found the main window is the first to open.
        env.insert(QStringLiteral("PATH"),
                   QFileInfo(QStringLiteral(AK_ARKIVO_PATH)).absolutePath() + u':' + env.value(QStringLiteral("PATH")));
        QProcess program;
        program.setProcessEnvironment(env);
        // The /ini: argument keeps the program's settings inside the temporary folder.
        program.start(QStringLiteral(AK_STARTER_PATH),
                      {QStringLiteral("/ini:") + dir.filePath(QStringLiteral("settings")) + u'/'});
        QVERIFY(program.waitForStarted());

        uint32_t window = 0;
        // Records the window of the started process among the task bar windows. QTRY_VERIFY
        // repeats the lookup until a window is found, for up to 60 seconds.
        const auto found = [&] {
            QList<TTaskbarWindow> windows;
            QVERIFY(server.IsCurrent());
            GetTaskbarWindows(windows);
            for (const TTaskbarWindow &candidate : windows)
                if (candidate.Pid == pid_t(program.processId()))
                    window = candidate.Window;
        };
        QTRY_VERIFY_WITH_TIMEOUT((found(), window != 0), 60000);
        // The class is read before the program is ended, and it is compared only afterward, so a
        // failed comparison does not leave the program running.
        const QStringList wmClass = WindowClass(window);
        kill(pid_t(program.processId()), SIGTERM);
        program.waitForFinished(30000);
        // Index 1 is the class name, the part that a task bar matches against StartupWMClass.
        QCOMPARE(wmClass.size(), 2);
        QCOMPARE(wmClass.at(1), startupClass);
    }
};

QTEST_GUILESS_MAIN(TestDesktopEntry)
#include "tst_desktopentry.moc"
