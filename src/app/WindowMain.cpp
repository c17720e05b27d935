#include "app/GuiQuestions.h"
#include "app/MainForm.h"
#include "app/StartUp.h"
#include "app/WindowModule.h"
#include "config/ProgramEnv.h"
#include "run/Starter.h"
#include "ui/Appearance.h"

#include <QApplication>
#include <QIcon>

extern "C" Q_DECL_EXPORT int AkRunWindow(int &argc, char **argv)
{
    static_assert(std::is_same_v<decltype(AkRunWindow), TRunWindow>);
    QApplication app(argc, argv);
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
    if (starter.CheckForce())
        return ExitCodeOf(starter);
    mainForm.show();
    return app.exec();
}
