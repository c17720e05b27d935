// Opening a 200 MB starter log in the viewer, from a cold start of the viewer to its first
// painted screen, against a bare QPlainTextEdit::setPlainText of the same text in the same
// run; and stepping with "next error" from the top to the last error line against
// grep -c over the same file. Each side runs in a process of its own so that its peak
// memory is its own. Usage: bench_viewer_open [megabytes]

#include "BenchGoal.h"
#include "ui/ShowTextDlg.h"
#include "ui/TextView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <utility>

namespace {

// Peak resident memory of this process in bytes.
long long PeakBytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<long long>(usage.ru_maxrss) * 1024;
}

// Lines as the starter writes them, one error line in a thousand.
bool WriteLog(const QString &AName, qint64 ABytes)
{
    QFile file(AName);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block;
    qint64 written = 0;
    for (qint64 line = 0; written < ABytes; ++line) {
        QByteArray text;
        if (line % 500 == 0)
            text = "AkStarter - Version 6.1.0 - 12.12.2026 22:00:00\n";
        else if (line % 1000 == 999)
            text = "  *** Error: backup task \"Daily " + QByteArray::number(line) + "\" ended with code 3\n";
        else if (line % 100 == 1)
            text = "  ->  Group: Daily backup of the documents folder\n";
        else
            text = "      /home/user/Documents/Projects/report_" + QByteArray::number(line) + ".odt copied\n";
        block += text;
        written += text.size();
        if (block.size() > (1 << 20)) {
            file.write(block);
            block.clear();
        }
    }
    file.write(block);
    return true;
}

// Runs until AWidget has painted once; returns the milliseconds from ATimer's start.
double UntilPainted(QWidget *AWidget, const QElapsedTimer &ATimer)
{
    struct TPaintWatch : QObject
    {
        bool Painted = false;
        bool eventFilter(QObject *, QEvent *AEvent) override
        {
            if (AEvent->type() == QEvent::Paint)
                Painted = true;
            return false;
        }
    } watch;
    AWidget->installEventFilter(&watch);
    while (!watch.Painted)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // The paint event has been handled once processEvents returns.
    QCoreApplication::processEvents();
    AWidget->removeEventFilter(&watch);
    return double(ATimer.nsecsElapsed()) / 1e6;
}

int RunViewer(const QString &AFile)
{
    QElapsedTimer timer;
    timer.start();
    TPrinterSettings settings;
    ShowTextFile(QStringLiteral("AkStarter"), AFile, QStringLiteral("Previous section"),
                 QStringLiteral("Next section"), QStringLiteral("AkStarter"),
                 QStringLiteral("Previous error"), QStringLiteral("Next error"), QStringLiteral("  *** "),
                 QStringLiteral("Log files|*.log|all|*.*"), CenterPos, 0, stShow, 189, settings);
    TShowTextDialog *viewer = ShowTextDialog();
    const double openMs = UntilPainted(viewer->TextView()->viewport(), timer);

    // From the top, "next error" until the last error line is passed: once as fast as the
    // button can be pressed (the screen painted at the end), once painting every stop.
    auto *next = viewer->findChild<QPushButton *>(QStringLiteral("bbNextErr"));
    auto *notice = viewer->findChild<QLabel *>(QStringLiteral("laNotice"));
    auto stepAll = [&](bool APaintEach) {
        viewer->TextView()->SetSelection(0, 0);
        notice->clear();
        int steps = 0;
        QElapsedTimer clock;
        clock.start();
        while (notice->text().isEmpty()) {
            next->click();
            if (APaintEach)
                QCoreApplication::processEvents();
            ++steps;
        }
        QCoreApplication::processEvents();
        return std::pair{double(clock.nsecsElapsed()) / 1e6, steps - 1};
    };
    const auto [nextMs, steps] = stepAll(false);
    const auto [paintedMs, paintedSteps] = stepAll(true);
    std::printf("%.1f %lld %.1f %d %.1f\n", openMs, PeakBytes(), nextMs, steps, paintedMs);
    return 0;
}

int RunPlain(const QString &AFile)
{
    QElapsedTimer timer;
    timer.start();
    QFile file(AFile);
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    QPlainTextEdit edit;
    edit.setReadOnly(true);
    edit.setPlainText(QString::fromUtf8(file.readAll()));
    edit.resize(720, 520);
    edit.show();
    const double openMs = UntilPainted(edit.viewport(), timer);
    std::printf("%.1f %lld\n", openMs, PeakBytes());
    return 0;
}

QStringList RunChild(const QString &AMode, const QString &AFile)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(
        QCoreApplication::applicationFilePath(),
        {QStringLiteral("--child"), AMode, AFile, QStringLiteral("-platform"), QStringLiteral("offscreen")});
    if (!child.waitForFinished(-1) || child.exitCode() != 0) {
        std::fprintf(stderr, "%s run failed\n", qPrintable(AMode));
        std::exit(1);
    }
    return QString::fromLatin1(child.readAllStandardOutput()).split(u' ', Qt::SkipEmptyParts);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 4 && QByteArray(argv[1]) == "--child") {
        QApplication app(argc, argv);
        return QByteArray(argv[2]) == "viewer" ? RunViewer(QString::fromLocal8Bit(argv[3]))
                                               : RunPlain(QString::fromLocal8Bit(argv[3]));
    }
    QCoreApplication app(argc, argv);
    const qint64 megabytes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("akstarter.log"));
    if (!WriteLog(log, megabytes * 1000 * 1000))
        return 1;
    const double size = double(QFile(log).size());

    // Warm the page cache for every side alike.
    RunChild(QStringLiteral("plain"), log);
    const QStringList viewer = RunChild(QStringLiteral("viewer"), log);
    const QStringList plain = RunChild(QStringLiteral("plain"), log);

    QElapsedTimer timer;
    timer.start();
    QProcess grep;
    grep.start(QStringLiteral("grep"), {QStringLiteral("-c"), QStringLiteral("  \\*\\*\\* "), log});
    grep.waitForFinished(-1);
    const double grepMs = double(timer.nsecsElapsed()) / 1e6;
    const int errors = QString::fromLatin1(grep.readAllStandardOutput()).trimmed().toInt();

    const double viewerMs = viewer.value(0).toDouble();
    const double viewerPeak = viewer.value(1).toDouble();
    const double nextMs = viewer.value(2).toDouble();
    const double paintedMs = viewer.value(4).toDouble();
    const double plainMs = plain.value(0).toDouble();
    const double plainPeak = plain.value(1).toDouble();
    std::printf("log: %.0f MB, %d error lines (viewer stepped over %s)\n", size / 1e6, errors,
                qPrintable(viewer.value(3).trimmed()));
    std::printf("open to first paint: viewer %.0f ms, QPlainTextEdit %.0f ms, ratio %.2f (goal <= 0.5, %s)\n",
                viewerMs, plainMs, viewerMs / plainMs,
                BenchGoal::Verdict("viewer first paint <= 0.5x QPlainTextEdit", viewerMs / plainMs <= 0.5));
    std::printf(
        "peak memory: viewer %.0f MB = %.2f x file (goal <= 2.5, %s), QPlainTextEdit %.0f MB = %.2f x "
        "file\n",
        viewerPeak / 1e6, viewerPeak / size,
        BenchGoal::Verdict("viewer peak memory <= 2.5x the file", viewerPeak / size <= 2.5), plainPeak / 1e6,
        plainPeak / size);
    std::printf("next error top to last: viewer %.0f ms, grep -c %.0f ms, ratio %.2f (goal <= 3, %s)\n",
                nextMs, grepMs, nextMs / grepMs,
                BenchGoal::Verdict("viewer next error <= 3x grep -c", nextMs / grepMs <= 3));
    std::printf("  the same painting the screen at every stop: %.0f ms, ratio %.2f\n", paintedMs,
                paintedMs / grepMs);
    return 0;
}
