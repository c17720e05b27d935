#pragma once

#include "run/CommandLine.h"

class TStarter;

// The rest of the start-up, once the application object exists: the language, the
// command line without what Qt took for itself, and the program's environment.
TRunRequest CompleteStart();

// Non-zero when an unattended run could not do all it was asked to, so that a scheduler
// sees the failure: the backup program is missing, or the run log holds an error.
int ExitCodeOf(const TStarter &AStarter);
