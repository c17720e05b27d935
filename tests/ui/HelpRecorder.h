#pragma once

#include "support/EnvironmentGuard.h"
#include "support/TestSupport.h"
#include "ui/Help.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

// Stands in for the desktop while it lives: the help is the page ak-sched.html in the
// second of two help folders (the first does not exist), and the xdg-open on PATH only
// notes the address it was given. PATH holds only that opener's folder, so a script it
// runs names its tools in full.
class THelpRecorder
{
public:
    THelpRecorder() : FPath({"PATH"})
    {
        QDir().mkpath(FDir.filePath(QStringLiteral("help")));
        QDir().mkpath(FDir.filePath(QStringLiteral("bin")));
        QDir().mkpath(FDir.filePath(QStringLiteral("nobin")));
        TestSupport::WriteAll(PagePath(), "<html></html>");
        const QString opener = FDir.filePath(QStringLiteral("bin/xdg-open"));
        const QByteArray opened = QFile::encodeName(OpenedFile());
        TestSupport::WriteAll(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" + opened +
                                          ".tmp' && exec /bin/mv '" + opened + ".tmp' '" + opened + "'\n");
        QFile::setPermissions(opener,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        SetOpenerAvailable(true);
        SetHelpFolders({FDir.filePath(QStringLiteral("missing")), FDir.filePath(QStringLiteral("help"))});
    }
    ~THelpRecorder() { SetHelpFolders({}); }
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

    // The address the desktop was asked to show; empty when it was asked nothing within
    // a few seconds.
    QString OpenedUrl()
    {
        if (!QTest::qWaitFor([this] { return QFile::exists(OpenedFile()); }, 5000))
            return {};
        const QString url = QString::fromUtf8(TestSupport::ReadAll(OpenedFile())).trimmed();
        QFile::remove(OpenedFile());
        return url;
    }

    // The part of the help page the desktop was asked to show ("#tasks"), empty likewise.
    QString OpenedAnchor()
    {
        const QString url = OpenedUrl();
        return url.isEmpty() ? url : url.section(u'#', 1).prepend(u'#');
    }

private:
    QString PagePath() const { return FDir.filePath(QStringLiteral("help/ak-sched.html")); }
    QString OpenedFile() const { return FDir.filePath(QStringLiteral("bin/opened")); }

    QTemporaryDir FDir;
    TestSupport::TEnvironmentGuard FPath;
};
