#include "platform/Trash.h"

#include "util/FileUtils.h"
#include "util/SafeFormat.h"
#include "util/SystemInfo.h"
#include "util/Translate.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString PathError(const QString &APath, int ACode)
{
    return APath + QStringLiteral(": ") + SystemErrorMessage(ACode);
}

bool DeviceOf(const QString &APath, dev_t &ADevice)
{
    struct stat info
    {
    };
    if (lstat(QFile::encodeName(APath).constData(), &info) != 0)
        return false;
    ADevice = info.st_dev;
    return true;
}

// The mount point of the file system APath lies on: its highest ancestor on the same
// device.
QString TopDirOf(const QString &APath, dev_t ADevice)
{
    QString top = QFileInfo(APath).absolutePath();
    for (;;) {
        const QString parent = QFileInfo(top).absolutePath();
        dev_t device = 0;
        if (parent == top || !DeviceOf(parent, device) || device != ADevice)
            return top;
        top = parent;
    }
}

// A folder of the trash that only its owner may use: made when missing, else a real
// folder (no link) of this user that nobody else may write to.
bool UsableTrashFolder(const QString &AFolder, QString &AError)
{
    const QByteArray name = QFile::encodeName(AFolder);
    if (mkdir(name.constData(), 0700) != 0 && errno != EEXIST) {
        AError = PathError(AFolder, errno);
        return false;
    }
    struct stat info
    {
    };
    if (lstat(name.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid() ||
        (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        AError = SafeFormat(Tr("%s is no folder of its own for the trash"), AFolder);
        return false;
    }
    return true;
}

// The trash folder for an item on the file system at ATopDir, as the freedesktop
// specification allows it; empty with AError when there is none.
QString TopDirTrash(const QString &ATopDir, QString &AError)
{
    const QString uid = QString::number(geteuid());
    const QString top = ATopDir == u"/" ? QString() : ATopDir;
    // The administrator's shared .Trash counts only as a sticky folder that is no link.
    struct stat shared
    {
    };
    const QString sharedName = top + QStringLiteral("/.Trash");
    if (lstat(QFile::encodeName(sharedName).constData(), &shared) == 0 && S_ISDIR(shared.st_mode) &&
        (shared.st_mode & S_ISVTX) != 0) {
        QString error;
        if (UsableTrashFolder(sharedName + u'/' + uid, error))
            return sharedName + u'/' + uid;
    }
    const QString own = top + QStringLiteral("/.Trash-") + uid;
    return UsableTrashFolder(own, AError) ? own : QString();
}

} // namespace

TTrashResult MoveToTrash(const QString &APath)
{
    TTrashResult result;
    const QString path = QFileInfo(APath).absoluteFilePath();
    dev_t device = 0;
    if (!DeviceOf(path, device)) {
        result.Error = PathError(path, errno);
        return result;
    }
    // The home trash when the item shares its file system, else that file system's own.
    QString trash;
    bool homeTrash = false;
    const QString dataHome = GetLocalAppDataFolder();
    dev_t homeDevice = 0;
    if (!dataHome.isEmpty() && QDir().mkpath(dataHome) && DeviceOf(dataHome, homeDevice) &&
        homeDevice == device) {
        trash = dataHome + QStringLiteral("/Trash");
        homeTrash = UsableTrashFolder(trash, result.Error);
        if (!homeTrash)
            return result;
    } else {
        trash = TopDirTrash(TopDirOf(path, device), result.Error);
        if (trash.isEmpty())
            return result;
    }
    const QString files = trash + QStringLiteral("/files");
    const QString info = trash + QStringLiteral("/info");
    if (!UsableTrashFolder(files, result.Error) || !UsableTrashFolder(info, result.Error))
        return result;
    dev_t trashDevice = 0;
    if (!DeviceOf(files, trashDevice) || trashDevice != device) {
        result.Error = SafeFormat(Tr("%s lies on another file system"), trash);
        return result;
    }

    // The info file is made first and exclusively: it reserves the name in the trash.
    const QString baseName = QFileInfo(path).fileName();
    const QString topDir = TopDirOf(path, device);
    const QString recorded =
        homeTrash || topDir == u"/" ? path : path.mid(topDir.size() + 1); // relative to the top
    const QByteArray content =
        "[Trash Info]\nPath=" + QUrl::toPercentEncoding(recorded, "/") + "\nDeletionDate=" +
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1() + '\n';
    for (int n = 1; n < 10000; ++n) {
        const QString name = n == 1 ? baseName : baseName + u'.' + QString::number(n);
        const QString infoName = info + u'/' + name + QStringLiteral(".trashinfo");
        const int fd = open(QFile::encodeName(infoName).constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0) {
            result.Error = PathError(infoName, errno);
            return result;
        }
        const bool written = write(fd, content.constData(), size_t(content.size())) == content.size();
        const int writeError = errno;
        close(fd);
        const QString target = files + u'/' + name;
        if (!written) {
            unlink(QFile::encodeName(infoName).constData());
            result.Error = PathError(infoName, writeError);
            return result;
        }
        // Never over something that came in meanwhile.
        if (renameat2(AT_FDCWD, QFile::encodeName(path).constData(), AT_FDCWD,
                      QFile::encodeName(target).constData(), RENAME_NOREPLACE) != 0) {
            const int renameError = errno;
            unlink(QFile::encodeName(infoName).constData());
            if (renameError == EEXIST)
                continue;
            result.Error = PathError(path, renameError);
            return result;
        }
        result.Ok = true;
        return result;
    }
    result.Error = PathError(path, EEXIST);
    return result;
}
