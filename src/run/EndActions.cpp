#include "run/EndActions.h"

#include "platform/Session.h"
#include "util/SafeFormat.h"
#include "util/Translate.h"

namespace {

TEndActionResult ResultOf(const TSessionResult &AResult, const char *AFormat)
{
    if (AResult.Ok)
        return {true, {}, AResult.Session};
    return {false, SafeFormat(Tr(AFormat), AResult.Error), AResult.Session};
}

// There is no shutdown privilege to enable first: polkit judges each call, and its
// refusal is the call's failure.
TEndActionResult ShutDownOrLogOff(TDownMode AMode)
{
    TSessionResult result;
    switch (AMode) {
    case dmLogOff:
        result = LogOffSession();
        break;
    case dmRestart:
        result = RebootComputer();
        break;
    default: // dmShutdown and dmPowerOff alike, as any other mode
        result = PowerOffComputer();
        break;
    }
    return ResultOf(result, TrNoop("Error on shutting down or logging off!\r\n%s"));
}

TEndActionResult SuspendSystem(TSuspendMode AMode)
{
    return ResultOf(AMode == smHibernate ? HibernateComputer() : SuspendComputer(),
                    TrNoop("Error on suspending system!\r\n%s"));
}

} // namespace

TEndActionResult PerformEndAction(TDownMode ALogOffMode, TSuspendMode ASuspendMode)
{
    ReleaseShutdownInhibitors();
    if (ALogOffMode != dmNone)
        return ShutDownOrLogOff(ALogOffMode);
    if (ASuspendMode != smNone)
        return SuspendSystem(ASuspendMode);
    return {};
}
