// The log viewer on a sample starter log, and the launcher dialog.
#include "Screenshots.h"

#include "run/RunLog.h"
#include "ui/ShortcutDlg.h"
#include "ui/ShowTextDlg.h"

#include <QDir>
#include <QFile>

namespace {

// A starter log with sections, details and errors, written as an unattended run writes
// it, so the viewer's section buttons find its runs.
QString SampleLog()
{
    // The file name is fixed and the file is removed first, because each pass of the loop writes
    // its run to this same file and only these three runs should be in it.
    const QString name = QDir::temp().filePath(QStringLiteral("akscreenshots-sample.log"));
    QFile::remove(name);
    for (int run = 1; run <= 3; ++run) {
        TRunLog log;
        // Each run starts at 22:00, one day after the run before it.
        const QDateTime start(QDate(2026, 12, 10 + run), QTime(22, 0));
        log.AddHeader(RunLogHeader());
        log.AddStart(start);
        log.AddGroup(QStringLiteral("Daily"), QStringLiteral("backup"));
        log.AddTask(QStringLiteral("/home/user/Backup tasks/Documents.buj"));
        log.AddTask(
            QStringLiteral("/home/user/Backup tasks/Pictures and a very long task file name that will "
                           "have to wrap at the right edge of the window.buj"));
        // Only the second run gets an error, so the error buttons find a single hit between two
        // clean runs.
        if (run == 2)
            log.AddError(QStringLiteral("Backup task \"Pictures\" ended with an error (exit code 3)"));
        // 754 seconds after the start, so each run lasts 12 minutes 34 seconds.
        log.AddEnd(start.addSecs(754));
        WriteStarterLog(name, log.LogList);
    }
    return name;
}

const TScreenshotRegistrar viewer("viewer", [] {
    TPrinterSettings settings;
    ShowTextFile(QStringLiteral("Arkivo 6 - Version 6.1"), SampleLog(), QStringLiteral("Previous section"),
                 QStringLiteral("Next section"), RunLogProgramName(), QStringLiteral("Previous error"),
                 QStringLiteral("Next error"), QStringLiteral("  *** "),
                 QStringLiteral("Log files|*.log|all|*.*"), CenterPos, 0, stModal, 255, settings);
});

const TScreenshotRegistrar shortcut("shortcut", [] {
    TShortcutDialog dialog;
    QString name = QStringLiteral("Nightly backup");
    // The quoted arguments contain spaces and the command line is long, so the shot shows the
    // field holding a long line with quoted paths.
    QString cmdLine = QStringLiteral("Daily \"My Documents\" \"/ini:/home/user/Backup settings/Arkivo "
                                     "starter/portable configuration/\" /logmode:1 /end:shutdown /term");
    dialog.Execute(QStringLiteral("Create Desktop shortcut"), QStringLiteral("Name of shortcut:"), true,
                   QStringLiteral("Daily,\"My Documents\",Weekly,Pictures"), name, cmdLine);
});

} // namespace
