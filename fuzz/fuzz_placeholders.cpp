// Arbitrary text through every placeholder expansion, with the clock fixed, and
// volume-labelled paths through the resolver: all must be safe, and an expansion must be
// the same each time for the same moment.

#include "backup/Placeholders.h"
#include "config/EarlyOptions.h"
#include "config/FolderPlaceholders.h"
#include "config/ProgramEnv.h"
#include "util/Clock.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // A leap day just before midnight: counters, weeks and month ends at their edges.
    SetFixedNow(QDateTime(QDate(2024, 2, 29), QTime(23, 59, 58)));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks the counter; the rest is the text.
    const int count = int(data[0] % 12) - 1;
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    const QString date = ExpandDatePlaceholders(text, count);
    if (date != ExpandDatePlaceholders(text, count)) {
        std::fprintf(stderr, "fuzz_placeholders: date expansion differs for one moment\n");
        abort();
    }
    (void)ExpandDestPlaceholders(text, QStringLiteral("Vol"), count);
    (void)ExpandLogPlaceholders(text, text);
    (void)ExpandFolderPlaceholders(text, QStringLiteral("/opt/ak/bin/"));
    (void)ExpandEnvironmentReferences(text);

    QString path = text;
    QString label;
    (void)ResolveVolumePath(path, label);
    (void)IsVolumeAvailable(text);
    return 0;
}
