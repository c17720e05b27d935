#pragma once

#include "support/EnvironmentGuard.h"
#include "support/TestSupport.h"
#include "ui/Help.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QUrl>

#include <optional>
#include <sys/types.h>

// Stands in for the desktop while it lives: the help is the page ak-sched.html (which
// links to ak-endactions.html#end) in the second of two help folders (the first does not
// exist), and the xdg-open on PATH only notes the account it runs as and the address it
// was given. PATH holds only that opener's folder, so a script it runs names its tools in
// full. Any account may run the opener and note there.
class THelpRecorder
{
public:
    THelpRecorder() : FPath({"PATH"})
    {
        QDir().mkpath(FDir.filePath(QStringLiteral("help")));
        QDir().mkpath(FDir.filePath(QStringLiteral("bin")));
        QDir().mkpath(FDir.filePath(QStringLiteral("nobin")));
        TestSupport::WriteAll(PagePath(), "<html><head><title>Scheduled tasks</title></head><body>"
                                          "<p><a href=\"ak-endactions.html#end\">End actions</a></p>"
                                          "<h2 id=\"tasks\">Tasks</h2></body></html>");
        TestSupport::WriteAll(FDir.filePath(QStringLiteral("help/ak-endactions.html")),
                              "<html><head><title>End actions</title></head><body>"
                              "<h2 id=\"end\">The end</h2></body></html>");
        const QString opener = FDir.filePath(QStringLiteral("bin/xdg-open"));
        const QByteArray opened = QFile::encodeName(OpenedFile());
        TestSupport::WriteAll(opener, "#!/bin/sh\nprintf '%s %s\\n' \"$(/usr/bin/id -u)\" \"$1\" > '" +
                                          opened + ".tmp' && exec /bin/mv '" + opened + ".tmp' '" + opened +
                                          "'\n");
        const auto all = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                         QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                         QFileDevice::ExeOther;
        QFile::setPermissions(opener, all);
        QFile::setPermissions(FDir.path(), all);
        QFile::setPermissions(FDir.filePath(QStringLiteral("bin")),
                              all | QFileDevice::WriteGroup | QFileDevice::WriteOther);
        SetOpenerAvailable(true);
        SetHelpFolders({FDir.filePath(QStringLiteral("missing")), FDir.filePath(QStringLiteral("help"))});
    }
    ~THelpRecorder()
    {
        SetHelpFolders({});
        if (QWidget *window = HelpWindow())
            delete window;
    }
    THelpRecorder(const THelpRecorder &) = delete;
    THelpRecorder &operator=(const THelpRecorder &) = delete;

    // Without the opener, PATH names a folder that holds nothing.
    void SetOpenerAvailable(bool AAvailable)
    {
        qputenv("PATH", QFile::encodeName(
                            FDir.filePath(AAvailable ? QStringLiteral("bin") : QStringLiteral("nobin"))));
    }

    // The address of the one help page.
    QString PageUrl() const { return QUrl::fromLocalFile(PagePath()).toString(); }
    QString LinkedUrl() const
    {
        return QUrl::fromLocalFile(FDir.filePath(QStringLiteral("help/ak-endactions.html"))).toString();
    }

    // The help window, while it exists.
    static QWidget *HelpWindow()
    {
        for (QWidget *widget : QApplication::allWidgets())
            if (widget->objectName() == QLatin1String("HelpWindow"))
                return widget;
        return nullptr;
    }
    // The address the help window shows, then closes the window; empty when it was not
    // shown within a few seconds.
    QString OpenedUrl()
    {
        QWidget *window = nullptr;
        if (!QTest::qWaitFor([&window] { return (window = HelpWindow()) && window->isVisible(); }, 5000))
            return {};
        const auto *page = window->findChild<QTextBrowser *>(QStringLiteral("tbHelp"));
        const QString url = page ? page->source().toString() : QStringLiteral("no page");
        window->close();
        return url;
    }

    // The part of the help page the window shows ("#tasks"), empty likewise.
    QString OpenedAnchor()
    {
        const QString url = OpenedUrl();
        return url.isEmpty() ? url : url.section(u'#', 1).prepend(u'#');
    }

    struct TBrowserCall
    {
        uid_t Uid = 0;
        QString Url;
    };
    // What the browser was asked to show, and as whom; nullopt when it was asked nothing
    // within AMs.
    std::optional<TBrowserCall> BrowserCall(int AMs = 5000)
    {
        if (!QTest::qWaitFor([this] { return QFile::exists(OpenedFile()); }, AMs))
            return std::nullopt;
        const QString line = QString::fromUtf8(TestSupport::ReadAll(OpenedFile())).trimmed();
        QFile::remove(OpenedFile());
        return TBrowserCall{uid_t(line.section(u' ', 0, 0).toUInt()), line.section(u' ', 1)};
    }

private:
    QString PagePath() const { return FDir.filePath(QStringLiteral("help/ak-sched.html")); }
    QString OpenedFile() const { return FDir.filePath(QStringLiteral("bin/opened")); }

    QTemporaryDir FDir;
    TestSupport::TEnvironmentGuard FPath;
};
