// The log viewer on a sample starter log, and the launcher dialog.
#include "Screenshots.h"

#include "ui/ShortcutDlg.h"
#include "ui/ShowTextDlg.h"

#include <QDir>
#include <QFile>

namespace {

// A starter log with sections, details and errors, as an unattended run writes it.
QString SampleLog()
{
    const QString name = QDir::temp().filePath(QStringLiteral("akscreenshots-sample.log"));
    QFile file(name);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        for (int run = 1; run <= 3; ++run) {
            file.write("AkStarter - Version 6.1.0 - 1" + QByteArray::number(run) + ".12.2026 22:00:00\n");
            file.write("  ==> Unattended backup started\n");
            file.write("  ->  Group: Daily\n");
            file.write("      /home/user/Backup tasks/Documents.buj\n");
            file.write(
                "      /home/user/Backup tasks/Pictures and a very long task file name that will have to "
                "wrap at the right edge of the window.buj\n");
            if (run == 2)
                file.write("  *** Backup task \"Pictures\" ended with an error (exit code 3)\n");
            file.write("  ==> Backups finished: Grö\xC3\x9F"
                       "e 1,2 GB\n\n");
        }
    }
    return name;
}

const TScreenshotRegistrar viewer("viewer", [] {
    TPrinterSettings settings;
    ShowTextFile(QStringLiteral("Arkivo 6 - Version 6.1"), SampleLog(), QStringLiteral("Previous section"),
                 QStringLiteral("Next section"), QStringLiteral("AkStarter"),
                 QStringLiteral("Previous error"), QStringLiteral("Next error"), QStringLiteral("  *** "),
                 QStringLiteral("Log files|*.log|all|*.*"), CenterPos, 0, stModal, 255, settings);
});

const TScreenshotRegistrar shortcut("shortcut", [] {
    TShortcutDialog dialog;
    QString name = QStringLiteral("Nightly backup");
    QString cmdLine = QStringLiteral("Daily \"My Documents\" \"/ini:/home/user/Backup settings/Arkivo "
                                     "starter/portable configuration/\" /logmode:1 /end:shutdown /term");
    dialog.Execute(QStringLiteral("Create Desktop shortcut"), QStringLiteral("Name of shortcut:"), true,
                   QStringLiteral("Daily,\"My Documents\",Weekly,Pictures"), name, cmdLine);
});

} // namespace
