#include "app/MainCommands.h"

#include "ui/ShowMessageDlg.h"
#include "util/Translate.h"

// The help pages and the schedule wizard are not part of this build yet: each says so instead
// of pretending to work.

void ShowHelpTopic(const QString &ATopic)
{
    Q_UNUSED(ATopic);
    ErrorMsgDlg(Tr("Help is not available on this system!"));
}

void ShowScheduleWizard(const QString &ATaskName, const QString &AOptions)
{
    Q_UNUSED(ATaskName);
    Q_UNUSED(AOptions);
    ErrorMsgDlg(Tr("The schedule wizard is not part of this build yet."));
}
