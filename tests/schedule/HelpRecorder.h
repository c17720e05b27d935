#pragma once

#include "support/EnvironmentGuard.h"
#include "support/TestSupport.h"
#include "ui/Help.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Stands in for the desktop while it lives: the help is the page ak-sched.html in a
// folder of its own, and the xdg-open on PATH only notes the address it was given.
class THelpRecorder
{
public:
    THelpRecorder() : FPath({"PATH"})
    {
        QDir().mkpath(FDir.filePath(QStringLiteral("help")));
        QDir().mkpath(FDir.filePath(QStringLiteral("bin")));
        TestSupport::WriteAll(FDir.filePath(QStringLiteral("help/ak-sched.html")), "<html></html>");
        const QString opener = FDir.filePath(QStringLiteral("bin/xdg-open"));
        const QByteArray opened = QFile::encodeName(OpenedFile());
        TestSupport::WriteAll(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" + opened +
                                          ".tmp' && exec /bin/mv '" + opened + ".tmp' '" + opened + "'\n");
        QFile::setPermissions(opener,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("PATH", QFile::encodeName(FDir.filePath(QStringLiteral("bin"))));
        SetHelpFolders({FDir.filePath(QStringLiteral("help"))});
    }
    ~THelpRecorder() { SetHelpFolders({}); }
    THelpRecorder(const THelpRecorder &) = delete;
    THelpRecorder &operator=(const THelpRecorder &) = delete;

    // The part of the help page the desktop was asked to show ("#tasks"); empty when it
    // was asked nothing within a few seconds.
    QString OpenedAnchor()
    {
        if (!QTest::qWaitFor([this] { return QFile::exists(OpenedFile()); }, 5000))
            return {};
        const QString url = QString::fromUtf8(TestSupport::ReadAll(OpenedFile())).trimmed();
        QFile::remove(OpenedFile());
        return url.section(u'#', 1).prepend(u'#');
    }

private:
    QString OpenedFile() const { return FDir.filePath(QStringLiteral("bin/opened")); }

    QTemporaryDir FDir;
    TestSupport::TEnvironmentGuard FPath;
};
