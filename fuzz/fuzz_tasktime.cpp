// Arbitrary text as a duration and as a date-time of a task: the readers never fail, and
// what the writers make of a reading reads back the same.

#include "schedule/TaskTime.h"

#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void Check(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_tasktime: %s\n", what);
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));

    const uint32_t seconds = DurationToSeconds(text);
    const QString duration = SecondsToDuration(seconds);
    const uint32_t again = DurationToSeconds(duration);
    // Every part of a duration counts, so what is written reads back to the second.
    Check(again == seconds, "a written duration reads back otherwise");
    Check(SecondsToDuration(again) == duration, "a duration is not written the same twice");

    bool zone = false;
    const QDateTime moment = TaskTimeToDateTime(text, &zone);
    if (!moment.isValid()) {
        Check(!zone, "no date but a zone");
        Check(DateTimeToTaskTime(moment, true).isEmpty(), "no date written as text");
        return 0;
    }
    for (const bool withZone : {false, true}) {
        bool readZone = !withZone;
        const QDateTime back = TaskTimeToDateTime(DateTimeToTaskTime(moment, withZone), &readZone);
        Check(back == QDateTime(moment.date(),
                                QTime(moment.time().hour(), moment.time().minute(), moment.time().second())),
              "a written date-time reads back otherwise");
        Check(readZone == withZone, "the zone flag does not read back");
    }
    DateTimeToDisplayText(moment);
    return 0;
}
