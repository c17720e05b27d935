#include "app/MainCommands.h"

#include "ui/ShowMessageDlg.h"
#include "util/FileUtils.h"
#include "util/SafeFormat.h"
#include "util/Translate.h"

#include <cerrno>

// The viewer, the help pages, the launcher dialog and the scheduler are not part of this
// build yet: each says so instead of pretending to work.

void ShowLogFile(const QString &ATitle, const QString &AFileName, const QString &ASectionMarker,
                 const QString &AErrorMarker, bool AModal)
{
    Q_UNUSED(ATitle);
    Q_UNUSED(ASectionMarker);
    Q_UNUSED(AErrorMarker);
    Q_UNUSED(AModal);
    ErrorMsgDlg(SafeFormat(Tr("No log viewer is available in this build to show:\r\n%s"), AFileName));
}

void ShowHelpTopic(const QString &ATopic)
{
    Q_UNUSED(ATopic);
    ErrorMsgDlg(Tr("Help is not available on this system!"));
}

void CreateDesktopShortcut(QWidget *AParent, const QStringList &AGroups, const QString &AOptions)
{
    Q_UNUSED(AParent);
    Q_UNUSED(AGroups);
    Q_UNUSED(AOptions);
    ErrorMsgDlg(Tr("Desktop shortcuts cannot be created in this build."));
}

int TaskSchedulerStatus()
{
    return ENOSYS;
}

QString TaskSchedulerErrorText(int AStatus)
{
    return SafeFormat(Tr("Error on connecting to Windows Task Scheduler:\r\n%s"), SystemErrorText(AStatus));
}
