// Arbitrary bytes as a task definition: the reader refuses or accepts without harm; an
// accepted definition is written, read back to the same, and realised as units.

#include "schedule/TaskUnits.h"
#include "schedule/TaskXml.h"
#include "schedule/WinTask.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Aborts after printing, so the fuzzer records the input as a crash instead of a passing case.
void Check(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_taskxml: %s\n", what);
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QString error;
    std::unique_ptr<TXmlElement> root =
        ParseTaskXml(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)), error);
    // A refusal ends the case, but only when the reader also gave a reason in error.
    if (!root) {
        Check(!error.isEmpty(), "refused without a reason");
        return 0;
    }
    const QByteArray written = WriteTaskXml(*root);
    // The written form must be accepted and then stay fixed: writing the reparsed tree gives the
    // same bytes again.
    std::unique_ptr<TXmlElement> again = ParseTaskXml(written, error);
    Check(again != nullptr, "a written definition is refused");
    Check(WriteTaskXml(*again) == written, "a definition does not write the same twice");

    // The reparsed tree moves into the task; the trigger accessors and PlanTrigger run on each
    // accepted input only to be exercised, their results unused.
    TWinTask task(std::move(again));
    for (int i = 0; i < task.TriggerCount(); ++i) {
        const TWinTaskTrigger &trigger = task.Triggers(i);
        trigger.TriggerString();
        trigger.DaysOfWeek();
        trigger.DaysOfMonth();
        trigger.WeeksOfMonth();
        PlanTrigger(*trigger.TaskTrigger());
    }
    // Fixed names keep each run the same; only the definition varies.
    TUnitContext context;
    context.UnitBase = QStringLiteral("akstarter-fuzz");
    context.TaskName = QStringLiteral("fuzz");
    const TUnitFiles files = MakeUnitFiles(task.Definition(), context);
    Check(!files.Service.isEmpty(), "no service unit");
    return 0;
}
