#include "app/StartUp.h"

#include "config/ProgramEnv.h"
#include "run/RunLog.h"
#include "run/Starter.h"
#include "util/Translate.h"

#include <QCoreApplication>

#include <cstdio>

std::optional<TRunRequest> CompleteStart()
{
    InitLanguage(ProgramEnv().LanguageCode, DefaultLocaleDir());
    const QStringList args = QCoreApplication::arguments().mid(1);
    // A mistyped option must not start something else than was meant: "Daily --forse"
    // would open the window, "/end:reboot" run the backups without the end action.
    if (const QString error = CommandLineError(args); !error.isEmpty()) {
        const QString text = QStringLiteral("akstarter: ") + error + u'\n' +
                             Tr("Try \"akstarter --help\" for more information.") + u'\n';
        std::fputs(text.toLocal8Bit().constData(), stderr);
        return std::nullopt;
    }
    const TRunRequest request = ParseCommandLine(args);
    CompleteProgramEnv(request.AIniPath);
    return request;
}

int ExitCodeOf(const TStarter &AStarter)
{
    if (AStarter.AkPath.isEmpty())
        return 1;
    for (const QString &line : AStarter.Log.LogList)
        if (line.startsWith(RunLogErrorPrefix))
            return 1;
    return 0;
}
