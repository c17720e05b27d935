// How long the program takes from its start to the first paint of its main window with a
// large configuration (200 groups of 50 tasks), against a minimal Qt Widgets program that
// shows one QMainWindow, both started fresh in the same run: on the offscreen platform,
// then under a private X server. Prints the medians and their ratio.
//
// The same executable plays all parts: without arguments it measures; "--minimal" and
// "--full" are the two programs measured, which write one line when they have painted.

#include "BenchGoal.h"
#include "app/GuiQuestions.h"
#include "app/MainForm.h"
#include "config/ProgramEnv.h"
#include "config/StarterConfig.h"
#include "run/CommandLine.h"
#include "run/Starter.h"
#include "ui/Appearance.h"
#include "util/Translate.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMainWindow>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int Rounds = 11;
constexpr int Groups = 200;
constexpr int TasksPerGroup = 50;

// Says "painted" on standard output at the window's first paint.
class TPaintWatch : public QObject
{
public:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override
    {
        if (AEvent->type() == QEvent::Paint && !FDone) {
            FDone = true;
            std::fputs("painted\n", stdout);
            std::fflush(stdout);
        }
        return QObject::eventFilter(AWatched, AEvent);
    }

private:
    bool FDone = false;
};

int RunMinimal(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QMainWindow window;
    TPaintWatch watch;
    window.installEventFilter(&watch);
    window.resize(591, 531);
    window.show();
    return app.exec();
}

// The program's own start-up, as far as the window's first paint.
int RunFull(int argc, char *argv[])
{
    QStringList args;
    for (int i = 2; i < argc; ++i)
        args << QFile::decodeName(argv[i]);
    StartProgramEnv(args);
    QApplication app(argc, argv);
    InitLanguage(ProgramEnv().LanguageCode, DefaultLocaleDir());
    const TRunRequest request = ParseCommandLine(args);
    CompleteProgramEnv(request.AIniPath);
    TGuiQuestions questions;
    TStarter starter(questions);
    const TConfigResult loaded = starter.Setup(request);
    ApplyAppearance(ChooseAppearance(request.UseDarkMode, ProgramEnv().BackupCfgName));
    TMainForm form(starter, loaded);
    TPaintWatch watch;
    form.installEventFilter(&watch);
    form.show();
    return app.exec();
}

// A configuration of Groups groups, each with the same TasksPerGroup task files.
bool WriteConfig(const QString &ADir)
{
    TStarterConfig config;
    QStringList tasks;
    for (int t = 0; t < TasksPerGroup; ++t) {
        const QString name = ADir + QStringLiteral("/task%1.buj").arg(t);
        QFile file(name);
        if (!file.open(QIODevice::WriteOnly) || file.write("[Global]\n") < 0)
            return false;
        tasks << name;
    }
    for (int g = 0; g < Groups; ++g) {
        TTaskProperties &group = *config.Groups[size_t(config.AddGroup(QStringLiteral("Group %1").arg(g)))];
        for (const QString &task : tasks)
            group.AddTask(task, true);
    }
    config.TaskIndex = 0;
    return config.Save(ADir + QStringLiteral("/akstarter.ini"), QStringLiteral("bench"), QStringLiteral("1"))
        .Ok;
}

// Milliseconds from the start of the program to its "painted" line; -1 on failure.
double PaintMs(const QStringList &AArgs, const QProcessEnvironment &AEnvironment)
{
    QProcess process;
    process.setProcessEnvironment(AEnvironment);
    QElapsedTimer clock;
    clock.start();
    process.start(QCoreApplication::applicationFilePath(), AArgs);
    bool painted = false;
    while (!painted && process.waitForReadyRead(60000))
        painted = process.readAllStandardOutput().contains("painted");
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    process.kill();
    process.waitForFinished(10000);
    if (!painted) {
        std::fprintf(stderr, "no paint: %s\n", process.readAllStandardError().constData());
        return -1;
    }
    return ms;
}

double Median(std::vector<double> ATimes)
{
    std::sort(ATimes.begin(), ATimes.end());
    return ATimes[ATimes.size() / 2];
}

// A private X server on the first free display from 99 on, stopped by its process id.
class TXServer
{
public:
    TXServer()
    {
        int display = 99;
        while (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(display)) ||
               QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(display)))
            ++display;
        Display = QStringLiteral(":%1").arg(display);
        FProcess.start(QStringLiteral("Xvfb"),
                       {Display, QStringLiteral("-screen"), QStringLiteral("0"),
                        QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        for (int i = 0; i < 100 && FProcess.state() != QProcess::NotRunning; ++i) {
            if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(display))) {
                Running = true;
                return;
            }
            QThread::msleep(50);
        }
    }
    ~TXServer()
    {
        FProcess.terminate();
        FProcess.waitForFinished(5000);
    }

    QString Display;
    bool Running = false;

private:
    QProcess FProcess;
};

void Measure(const char *APlatform, const QProcessEnvironment &AEnvironment, const QString &AIniDir)
{
    const QStringList minimalArgs{QStringLiteral("--minimal")};
    const QStringList fullArgs{QStringLiteral("--full"), QStringLiteral("/ini:") + AIniDir + u'/'};
    // A first start of each warms the display server (an X server prepares its keyboard
    // map for its first client) and the file cache, which neither may pay for the other.
    // Then the two take turns, so that both see the same load of the machine.
    std::vector<double> minimal;
    std::vector<double> full;
    for (int round = -1; round < Rounds; ++round) {
        const double minimalMs = PaintMs(minimalArgs, AEnvironment);
        const double fullMs = PaintMs(fullArgs, AEnvironment);
        if (minimalMs <= 0 || fullMs <= 0) {
            std::printf("gui_start %-9s failed\n", APlatform);
            std::exit(1);
        }
        if (round >= 0) {
            minimal.push_back(minimalMs);
            full.push_back(fullMs);
        }
    }
    const double ratio = Median(full) / Median(minimal);
    const std::string goal = std::string("main window ") + APlatform + " <= 1.3x minimal window";
    std::printf("gui_start %-9s minimal window %8.1f ms   main window (%d x %d) %8.1f ms   ratio %.2f (goal "
                "<= 1.3, %s)\n",
                APlatform, Median(minimal), Groups, TasksPerGroup, Median(full), ratio,
                BenchGoal::Verdict(goal.c_str(), ratio <= 1.3));
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc > 1 && qstrcmp(argv[1], "--minimal") == 0)
        return RunMinimal(argc, argv);
    if (argc > 1 && qstrcmp(argv[1], "--full") == 0)
        return RunFull(argc, argv);

    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid() || !WriteConfig(dir.path())) {
        std::fprintf(stderr, "cannot write the configuration\n");
        return 1;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The measured programs must not read the user's own settings.
    environment.insert(QStringLiteral("HOME"), dir.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path() + QStringLiteral("/config"));
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));

    QProcessEnvironment offscreen = environment;
    offscreen.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    Measure("offscreen", offscreen, dir.path());

    const TXServer server;
    if (!server.Running) {
        std::printf("gui_start xcb       skipped: no Xvfb\n");
        return 0;
    }
    QProcessEnvironment x11 = environment;
    x11.remove(QStringLiteral("QT_QPA_PLATFORM"));
    x11.insert(QStringLiteral("DISPLAY"), server.Display);
    Measure("xcb", x11, dir.path());
    return 0;
}
