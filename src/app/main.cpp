#include "app/GuiQuestions.h"
#include "app/MainForm.h"
#include "config/ProgramEnv.h"
#include "platform/Process.h"
#include "run/CommandLine.h"
#include "run/RunQuestions.h"
#include "run/Starter.h"
#include "schedule/TaskCommand.h"
#include "ui/Appearance.h"
#include "util/Translate.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QIcon>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
// Qt Widgets aborts without a display, so decide before the application object exists.
bool HasDisplay()
{
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char *value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

// The rest of the start-up, once the application object exists: the language, the
// command line without what Qt took for itself, and the program's environment.
TRunRequest CompleteStart()
{
    InitLanguage(ProgramEnv().LanguageCode, DefaultLocaleDir());
    const TRunRequest request = ParseCommandLine(QCoreApplication::arguments().mid(1));
    CompleteProgramEnv(request.AIniPath);
    return request;
}

// The usage of the command line in the program's own words.
QString UsageText()
{
    return Tr("Usage: akstarter [GROUP]... [OPTION]...") + u'\n' +
           Tr("Starts the backups of the named groups of backup tasks under each group's account.\n"
              "Without /force the window opens on the first group named.") +
           QStringLiteral("\n\n") +
           Tr("An option begins with \"/\" or \"-\" and may be cut to any leading part of its name.") +
           u'\n' +
           Tr("  /force            run the named groups unattended, then end\n"
              "  /logmode:N        append the run log to the log file (0: do not)\n"
              "  /prompt           ask which action follows the backups\n"
              "  /lockscreen       lock the session before the first group\n"
              "  /term             end the other programs that show a window first\n"
              "  /end:ACTION       then: shutdown, lockdown, logoff, restart or poweroff\n"
              "  /suspend:MODE     then: standby or hibernate\n"
              "  /ini:PATH         the settings file, or the folder that holds it\n"
              "  /dark             use the dark look\n"
              "  /lang:CODE        language of the user interface (two letters)\n"
              "  /portable         keep the settings beside the program\n"
              "  --help            show this help and end\n"
              "  --version         show the program's name and version and end") +
           QStringLiteral("\n\n") +
           Tr("An unattended run ends with exit status 1 when its run log holds an error, else 0.") + u'\n';
}

// --help and --version, which come before everything else: the text on standard output,
// no window, no settings touched. True when one of them was given.
bool AnswerInfoOption(int argc, char *argv[])
{
    bool help = false;
    bool version = false;
    for (int i = 1; i < argc; ++i) {
        help = help || std::strcmp(argv[i], "--help") == 0;
        version = version || std::strcmp(argv[i], "--version") == 0;
    }
    if (!help && !version)
        return false;
    // The translations need the locale, which the application object sets; a core one
    // needs no display.
    QCoreApplication app(argc, argv);
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QFile::decodeName(argv[i]);
    StartProgramEnv(args);
    InitLanguage(ProgramEnv().LanguageCode, DefaultLocaleDir());
    TProgramEnv env = ProgramEnv();
    InitIdentity(env);
    const QString text = help ? UsageText() : env.ProgVersName + u'\n';
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
    return true;
}

// Non-zero when an unattended run could not do all it was asked to, so that a scheduler
// sees the failure: the backup program is missing, or the run log holds an error.
int ExitCodeOf(const TStarter &AStarter)
{
    if (AStarter.AkPath.isEmpty())
        return 1;
    for (const QString &line : AStarter.Log.LogList)
        if (line.startsWith(RunLogErrorPrefix))
            return 1;
    return 0;
}
} // namespace

int main(int argc, char *argv[])
{
    if (AnswerInfoOption(argc, argv))
        return 0;
    // Passwords pass through this process, which often runs as root.
    DisableCoreDumps();
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QFile::decodeName(argv[i]);
    StartProgramEnv(args);
    if (IsTaskCommand(args)) {
        // Scheduled tasks are managed on servers too: no display needed.
        QCoreApplication app(argc, argv);
        InitLanguage(ProgramEnv().LanguageCode, DefaultLocaleDir());
        return RunTaskCommand(args.mid(1));
    }
    if (!HasDisplay()) {
        // An unattended run needs no display as long as nothing has to be asked.
        if (!ParseCommandLine(args).Force) {
            std::fprintf(stderr, "%s\n",
                         qPrintable(Tr("AkStarter needs a graphical display to show its window.")));
            return 1;
        }
        QCoreApplication app(argc, argv);
        const TRunRequest request = CompleteStart();
        const std::unique_ptr<TRunQuestions> questions = CreateConsoleQuestions();
        TStarter starter(*questions);
        starter.Setup(request);
        starter.CheckForce();
        return ExitCodeOf(starter);
    }

    QApplication app(argc, argv);
    // Ties the window to the installed launcher and icon, for task bars and docks.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.akstarter.AkStarter"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("akstarter")));
    const TRunRequest request = CompleteStart();
    TGuiQuestions questions;
    TStarter starter(questions);
    starter.ProcessEvents = [] { QCoreApplication::processEvents(); };
    const TConfigResult loaded = starter.Setup(request);
    ApplyAppearance(ChooseAppearance(request.UseDarkMode, ProgramEnv().BackupCfgName));
    TMainForm mainForm(starter, loaded);
    if (starter.CheckForce())
        return ExitCodeOf(starter);
    mainForm.show();
    return app.exec();
}
