#pragma once

#include "run/CommandLine.h"

#include <optional>

class TStarter;

// The rest of the start-up, once the application object exists: the language, the
// command line without what Qt took for itself, and the program's environment. Nothing,
// after a message on standard error, when the command line holds an option the program
// does not understand: the caller ends with UsageExitCode.
std::optional<TRunRequest> CompleteStart();

// The exit status of a command line the program does not understand, as GNU tools use it.
inline constexpr int UsageExitCode = 2;

// Non-zero when an unattended run could not do all it was asked to, so that a scheduler
// sees the failure: the backup program is missing, or the run log holds an error.
int ExitCodeOf(const TStarter &AStarter);
