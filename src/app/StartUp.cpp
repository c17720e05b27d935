#include "app/StartUp.h"

#include "config/ProgramEnv.h"
#include "run/RunLog.h"
#include "run/Starter.h"
#include "util/Translate.h"

#include <QCoreApplication>

TRunRequest CompleteStart()
{
    InitLanguage(ProgramEnv().LanguageCode, DefaultLocaleDir());
    const TRunRequest request = ParseCommandLine(QCoreApplication::arguments().mid(1));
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
