#pragma once

#include "run/RunTypes.h"

#include <QString>

// What an unattended run does once its log is written and mailed: log off, shut down,
// restart, power off, stand by or hibernate, through the platform's session layer.

struct TEndActionResult
{
    bool Ok = true;
    // On failure: "Error on ...!" and the reason, as two lines separated by CR LF.
    QString Error;
    // For a log-off: which session it addressed.
    QString Session;
};

// Releases the program's shutdown inhibitors, then performs ALogOffMode when it is not
// dmNone (ASuspendMode is then ignored), else ASuspendMode. Nothing is retried. Returns
// without waiting for the system to act on the request.
TEndActionResult PerformEndAction(TDownMode ALogOffMode, TSuspendMode ASuspendMode);
