#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>

#include <cstdlib>
#include <unistd.h>

// A folder of the fuzz target's own for the files it writes, on a memory file system
// where there is one (every input is written, some with fsync), removed at exit.
inline QString FuzzTempFolder(const char *AName)
{
    static QString folder;
    QByteArray name = QByteArray(access("/dev/shm", W_OK) == 0 ? "/dev/shm/" : "/tmp/") + AName + ".XXXXXX";
    if (mkdtemp(name.data()) == nullptr)
        abort();
    folder = QString::fromLocal8Bit(name);
    std::atexit([] { QDir(folder).removeRecursively(); });
    return folder;
}
