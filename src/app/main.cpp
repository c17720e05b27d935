#include "app/StartUp.h"
#include "app/WindowModule.h"
#include "config/ProgramEnv.h"
#include "platform/Process.h"
#include "platform/X11Windows.h"
#include "run/CommandLine.h"
#include "run/RunQuestions.h"
#include "run/Starter.h"
#include "schedule/TaskCommand.h"
#include "util/SafeFormat.h"
#include "util/Translate.h"
#include "util/TrustedPath.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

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

// The usage of the command line in the program's own words.
QString UsageText()
{
    return Tr("Usage: akstarter [GROUP]... [OPTION]...") + u'\n' +
           Tr("Starts the backups of the named groups of backup tasks under each group's account.\n"
              "Without /force the window opens on the first group named.") +
           QStringLiteral("\n\n") +
           Tr("An option begins with \"/\" or \"-\" and may be cut to any leading part of its name;\n"
              "the GNU spellings --force, --logmode=N, --end=ACTION, ... work as well. After \"--\"\n"
              "every argument is a group name.") +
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
              "  /portable         take the backup program's configuration (Arkivo.cfg) from the\n"
              "                    program's folder; the starter's own settings stay where they are\n"
              "  -h, --help        show this help and end\n"
              "  -V, --version     show the program's name and version and end") +
           QStringLiteral("\n") +
           Tr("  /dryrun           show what a run of the named groups would do, and do nothing\n") +
           Tr("  /metrics:PATH     after the run, write each group's outcome for monitoring to PATH\n") +
           QStringLiteral("\n") +
           Tr("An unattended run ends with exit status 1 when its run log holds an error, else 0;\n"
              "an option the program does not know ends it with exit status 2.") +
           QStringLiteral("\n\n") + Tr("Scheduled tasks, without a window:") + u'\n' + TaskCommandUsage();
}

void PrintText(std::FILE *AStream, const QString &AText)
{
    const QByteArray bytes = AText.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), AStream);
    std::fflush(AStream);
}

// --help and --version (-h, -V), which come before everything else: the text on standard
// output, no window, no settings touched. True when one of them was given.
bool AnswerInfoOption(int argc, char *argv[])
{
    bool help = false;
    bool version = false;
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        help = help || std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0;
        version = version || std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-V") == 0;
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
    if (help) {
        PrintText(stdout, UsageText());
    } else {
        // The first line as GNU tools give it, for scripts that read the version.
        const QString number = env.ProgramInfo ? env.ProgramInfo->Version.section(u'.', 0, 2) : QString();
        PrintText(stdout, QStringLiteral("akstarter ") + number + u'\n' + env.ProgVersName + u'\n');
    }
    return true;
}

// Qt ends the program with a bare abort when no display lets it in. The X display is
// checked first, unless a Wayland display or an explicit platform is given: root through
// pkexec or sudo has DISPLAY but no Wayland socket, and a desktop's X server often admits
// only the user who logged in. Empty when the window can be tried.
QString DisplayProblem()
{
    for (const char *name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY"})
        if (const char *value = std::getenv(name); value && *value)
            return QString();
    if (CanOpenXDisplay())
        return QString();
    const QString display = QString::fromLocal8Bit(std::getenv("DISPLAY"));
    if (geteuid() == 0)
        return SafeFormat(Tr("AkStarter cannot open its window: the X display \"%s\" does not let root in. "
                             "To allow it for this session, run \"xhost +si:localuser:root\" as the user who "
                             "is logged in; or run the groups unattended with /force."),
                          display);
    return SafeFormat(Tr("AkStarter cannot open its window: the X display \"%s\" cannot be opened."),
                      display);
}

// Loads the window module and hands the start over to it. The module runs with this
// program's rights, so root loads only one that no other account can change.
int RunWindow(int &argc, char *argv[])
{
    const QString module = ProgramPartPath(QLatin1String(WindowModuleName), false);
    QString reason;
    if (module.isEmpty())
        reason = SafeFormat(Tr("\"%s\" not found beside the program."), QLatin1String(WindowModuleName));
    else if (geteuid() == 0)
        reason = UntrustedPathReason(module);
    TRunWindow *run = nullptr;
    if (reason.isEmpty()) {
        void *handle = dlopen(QFile::encodeName(module).constData(), RTLD_NOW | RTLD_LOCAL);
        if (handle != nullptr)
            run = reinterpret_cast<TRunWindow *>(dlsym(handle, RunWindowName));
        if (run == nullptr)
            reason = QString::fromLocal8Bit(dlerror());
    }
    if (run == nullptr) {
        std::fprintf(stderr, "%s\n",
                     qPrintable(SafeFormat(Tr("AkStarter cannot open its window: %s"), reason)));
        return 1;
    }
    return run(argc, argv);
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
    if (ParseCommandLine(args).DryRun) {
        // Says what a run would do; needs neither a display nor anyone to ask.
        QCoreApplication app(argc, argv);
        const std::optional<TRunRequest> request = CompleteStart();
        if (!request)
            return UsageExitCode;
        THeadlessQuestions questions;
        TStarter starter(questions);
        starter.Setup(*request);
        return starter.DryRun(EchoToStandardOutput);
    }
    const QString displayProblem =
        HasDisplay() ? DisplayProblem() : Tr("AkStarter needs a graphical display to show its window.");
    if (!displayProblem.isEmpty()) {
        // An unattended run needs no display as long as nothing has to be asked.
        QCoreApplication app(argc, argv);
        const std::optional<TRunRequest> request = CompleteStart();
        if (!request)
            return UsageExitCode;
        if (!request->Force) {
            std::fprintf(stderr, "%s\n", qPrintable(displayProblem));
            return 1;
        }
        const std::unique_ptr<TRunQuestions> questions = CreateConsoleQuestions();
        TStarter starter(*questions);
        starter.Setup(*request);
        starter.CheckForce();
        return ExitCodeOf(starter);
    }

    return RunWindow(argc, argv);
}
