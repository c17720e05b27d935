#pragma once

// What the starter and its launch helper (akstarter-launch) pass to each other over the
// socket that is the helper's standard input. Plain C++, no Qt: the helper links nothing
// of the program.
//
// Request, written by the starter, then its end of writing shut down: NUL-terminated
// fields, in this order: the PAM service, the login name, the password, "1" when the
// account is to be authenticated ("0": root starts it without, as runuser does), the
// caller's account name, the working folder (empty: the account's home), "1" when a given
// folder must exist, the soft core-file limit the program gets (the caller's own before
// it turned them off), the number of arguments and the arguments (program first), the
// number of extra environment entries and the entries ("NAME=value", the caller's locale
// variables).
//
// Report, written by the helper once: a TLaunchReport. Code 0 means the program runs, as
// process Pid; any other code is an errno value or a PAM code with LaunchPamFlag, and the
// helper ends. From then on the helper's exit status is the program's (128 + the signal
// number for a program ended by a signal); SIGTERM, SIGINT, SIGHUP and SIGQUIT sent to
// the helper are passed on to the program's process group. What the program leaves
// running in its session is killed when it ends, before the PAM session closes. The program's standard output and error are
// pipes of the helper, which copies what arrives into its own standard output and error.

#include <cstddef>
#include <cstdint>

struct TLaunchReport
{
    int32_t Code;
    int32_t Pid;
};

// Must equal PamErrorFlag of the program.
inline constexpr int32_t LaunchPamFlag = 0x10000000;
// The longest request the helper reads.
inline constexpr size_t LaunchRequestMax = 64 * 1024 * 1024;
// The helper's exit status when the program was never started.
inline constexpr int LaunchFailedStatus = 127;
