#include "app/MainCommands.h"

#include "ui/Help.h"
#include "ui/ShowMessageDlg.h"
#include "util/Translate.h"

// The schedule wizard is not part of this build yet: it says so instead of pretending to
// work.

void ShowHelpTopic(const QString &ATopic)
{
    ShowHelp(ATopic);
}

void ShowScheduleWizard(const QString &ATaskName, const QString &AOptions)
{
    Q_UNUSED(ATaskName);
    Q_UNUSED(AOptions);
    ErrorMsgDlg(Tr("The schedule wizard is not part of this build yet."));
}
