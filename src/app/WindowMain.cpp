#include "app/GuiQuestions.h"
#include "app/MainForm.h"
#include "app/StartUp.h"
#include "app/WindowInstance.h"
#include "app/WindowModule.h"
#include "config/ProgramEnv.h"
#include "run/Starter.h"
#include "ui/Appearance.h"
#include "util/Translate.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>

extern "C" Q_DECL_EXPORT int AkRunWindow(int &argc, char **argv)
{
    static_assert(std::is_same_v<decltype(AkRunWindow), TRunWindow>);
    QApplication app(argc, argv);
    // The window's class (WM_CLASS), which the menu entry's StartupWMClass names, whatever
    // the program file is called.
    QCoreApplication::setApplicationName(QStringLiteral("akstarter"));
    // Ties the window to the installed launcher and icon, for task bars and docks.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.akstarter.AkStarter"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("akstarter")));
    const std::optional<TRunRequest> started = CompleteStart();
    if (!started)
        return UsageExitCode;
    const TRunRequest &request = *started;
    TGuiQuestions questions;
    TStarter starter(questions);
    starter.ProcessEvents = [] { QCoreApplication::processEvents(); };
    const TConfigResult loaded = starter.Setup(request);
    ApplyAppearance(ChooseAppearance(request.UseDarkMode, ProgramEnv().BackupCfgName));
    TMainForm mainForm(starter, loaded);
    // Unattended runs never write the settings, so only a window claims them, before it
    // says anything.
    TWindowInstance instance;
    if (!request.Force) {
        switch (instance.Claim(ProgramEnv().IniName)) {
        case TWindowInstance::wcForwarded:
            std::fprintf(
                stderr, "%s\n",
                qPrintable(Tr("AkStarter is open on these settings already: its window was brought forward.")));
            return 0;
        case TWindowInstance::wcReadOnly:
            mainForm.SetReadOnly();
            break;
        case TWindowInstance::wcFirst:
            instance.SetWindow(&mainForm);
            break;
        }
    }
    if (starter.CheckForce())
        return ExitCodeOf(starter);
    mainForm.show();
    return app.exec();
}
