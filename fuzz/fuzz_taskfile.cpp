// Arbitrary bytes as a backup task file: reading it and working out its log file must be
// safe, and a log name is either empty or lies where the program looks for logs.

#include "FuzzSupport.h"
#include "backup/TaskFile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

QString TempFolder;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    TempFolder = FuzzTempFolder("fuzz_taskfile");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString fileName = TempFolder + QStringLiteral("/task.buj");
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        abort();
    file.write(reinterpret_cast<const char *>(data), qint64(size));
    file.close();

    const std::optional<TBackupTaskInfo> info = ReadBackupTaskInfo(fileName);
    if (!info) {
        std::fprintf(stderr, "fuzz_taskfile: an existing task file was not read\n");
        abort();
    }
    const QString logName = GetBackupLogName(fileName, TempFolder);
    if (!logName.isEmpty() && !logName.startsWith(u'/') && !logName.startsWith(u':')) {
        std::fprintf(stderr, "fuzz_taskfile: relative log name %s\n", qPrintable(logName));
        abort();
    }
    return 0;
}
