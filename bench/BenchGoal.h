#pragma once

// The verdict of one speed goal. Each bench prints it on the line of the ratio it judges;
// a missed goal is also added to the file that `make bench` names in AK_BENCH_MISSED, so
// that the whole run ends with one line of the goals not met.

#include <cstdio>
#include <cstdlib>

namespace BenchGoal {

// "goal met" or "goal NOT met"; AGoal names the goal in the summary ("main window offscreen <= 1.3x").
inline const char *Verdict(const char *AGoal, bool AMet)
{
    if (!AMet)
        if (const char *name = std::getenv("AK_BENCH_MISSED"); name && *name)
            if (std::FILE *file = std::fopen(name, "a")) {
                std::fprintf(file, "%s\n", AGoal);
                std::fclose(file);
            }
    return AMet ? "goal met" : "goal NOT met";
}

} // namespace BenchGoal
