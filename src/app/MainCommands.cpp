#include "app/MainCommands.h"

#include "ui/ShowMessageDlg.h"
#include "util/FileUtils.h"
#include "util/SafeFormat.h"
#include "util/Translate.h"

#include <cerrno>

// The help pages and the scheduler are not part of this build yet: each says so instead
// of pretending to work.

void ShowHelpTopic(const QString &ATopic)
{
    Q_UNUSED(ATopic);
    ErrorMsgDlg(Tr("Help is not available on this system!"));
}

int TaskSchedulerStatus()
{
    return ENOSYS;
}

QString TaskSchedulerErrorText(int AStatus)
{
    return SafeFormat(Tr("Error on connecting to Windows Task Scheduler:\r\n%s"), SystemErrorText(AStatus));
}
