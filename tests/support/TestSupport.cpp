/*
 * Small file, process and mount helpers shared by the tests. Plain functions read, write and
 * inspect files, copy programs and build environments. RunSystemTool() runs external tools and
 * reports a failure as text and success as an empty string; TLoopMount chains mkfs and mount
 * through it. TScratchMount and TLoopMount mount in their constructors and undo it in their
 * destructors, leaving Mounted() and Error() for the test to check first.
 */
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TestSupport {

QString DataFile(const QString &name)
{
    // AK_TEST_SUPPORT_DATA_DIR has to be a string literal, since it is joined with the slash at
    // compile time.
    return QStringLiteral(AK_TEST_SUPPORT_DATA_DIR "/") + name;
}

QByteArray ReadAll(const QString &fileName)
{
    QFile file(fileName);
    // An unreadable file and an empty one both give an empty array.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

bool WriteAll(const QString &fileName, const QByteArray &bytes)
{
    QFile file(fileName);
    // A short write counts as failure, though the file has already been truncated by then.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

int FileMode(const QString &fileName)
{
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(fileName).constData(), &st) != 0)
        return -1;
    // Keeps the permission, setuid, setgid and sticky bits and drops the file type: a regular file
    // of mode 0100644 gives 0644.
    return int(st.st_mode & 07777);
}

bool IsRoot()
{
    return ::geteuid() == 0;
}

QString CopyProgram(const QString &ASource, const QString &AFolder)
{
    const QString target = AFolder + u'/' + QFileInfo(ASource).fileName();
    // Removed first because QFile::copy does not overwrite an existing file; any failed step
    // returns an empty path.
    QFile::remove(target);
    if (!QDir().mkpath(AFolder) || ::chmod(QFile::encodeName(AFolder).constData(), 0755) != 0 ||
        !QFile::copy(ASource, target) || ::chmod(QFile::encodeName(target).constData(), 0755) != 0)
        return {};
    return target;
}

QProcessEnvironment WindowEnvironment(const QString &AHome)
{
    const QString runtime = AHome + QStringLiteral("/runtime");
    QDir().mkpath(runtime);
    chmod(QFile::encodeName(runtime).constData(), 0700);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), AHome);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), AHome + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    // Both bus addresses point at a path that does not exist, so the program reaches no real bus.
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/ak-test-bus"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/ak-test-bus"));
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    return env;
}

TScratchMount::TScratchMount(const QString &folder, qint64 sizeBytes) : FFolder(QFile::encodeName(folder))
{
    // For 1048576 bytes the options read size=1048576,mode=0755.
    const QByteArray options = "size=" + QByteArray::number(sizeBytes) + ",mode=0755";
    FMounted = ::mount("tmpfs", FFolder.constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) == 0;
    if (!FMounted)
        FError = QStringLiteral("cannot mount a tmpfs: ") + QString::fromLocal8Bit(strerror(errno));
}

TScratchMount::~TScratchMount()
{
    // MNT_DETACH unmounts lazily, so open files under the mount do not block the destructor.
    if (FMounted)
        ::umount2(FFolder.constData(), MNT_DETACH);
}

bool TScratchMount::RemountReadOnly()
{
    // Returns false without trying when the constructor's mount failed; nosuid and nodev are given
    // again with the read-only remount.
    return FMounted && ::mount(nullptr, FFolder.constData(), nullptr,
                               MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
}

QString RunSystemTool(const QString &AName, const QStringList &AArgs, const QByteArray &AInput)
{
    QString program = QStandardPaths::findExecutable(AName);
    if (program.isEmpty())
        program =
            QStandardPaths::findExecutable(AName, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    if (program.isEmpty())
        return AName + QStringLiteral(" not found");
    QProcess process;
    process.start(program, AArgs);
    // AInput is written even when empty, and closing the write channel gives the tool end of file.
    if (!process.waitForStarted(10000))
        return AName + QStringLiteral(": ") + process.errorString();
    process.write(AInput);
    process.closeWriteChannel();
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return AName + QStringLiteral(" did not finish");
    }
    // A crash or nonzero exit yields the tool's name and its trimmed error output; callers test
    // isEmpty() for success.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return AName + QStringLiteral(" failed: ") +
               QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    return {};
}

TLoopMount::TLoopMount(const QString &AMountPoint, const QString &AFsType, const QString &ALabel)
    : FMountPoint(AMountPoint)
{
    // Numbered, so that volumes can be stacked on one folder.
    static int images = 0;
    // For mount point /mnt/v the process's first volume uses /mnt/v.1.img; the name is set even
    // without root, so the destructor always has a path.
    FImage = AMountPoint + QStringLiteral(".%1.img").arg(++images);
    if (!IsRoot()) {
        FError = QStringLiteral("mounting a loop device needs root");
        return;
    }
    QFile image(FImage);
    if (!QDir().mkpath(FMountPoint) || !image.open(QIODevice::WriteOnly) || !image.resize(8 * 1024 * 1024)) {
        FError = QStringLiteral("cannot create ") + FImage;
        return;
    }
    image.close();
    QStringList mkfsArgs;
    if (AFsType == QLatin1String("vfat"))
        mkfsArgs << QStringLiteral("-n");
    else
        mkfsArgs << QStringLiteral("-q") << QStringLiteral("-L");
    mkfsArgs << ALabel << FImage;
    if (ALabel.isEmpty())
        mkfsArgs.remove(mkfsArgs.size() - 3, 2);
    // mount runs only if mkfs succeeded, and FMounted is true only when both did.
    FError = RunSystemTool(QStringLiteral("mkfs.") + AFsType, mkfsArgs);
    if (FError.isEmpty())
        FError = RunSystemTool(QStringLiteral("mount"),
                               {QStringLiteral("-o"), QStringLiteral("loop"), FImage, FMountPoint});
    FMounted = FError.isEmpty();
}

TLoopMount::~TLoopMount()
{
    // The loop device was set up to free itself when the file system is unmounted.
    if (FMounted && !RunSystemTool(QStringLiteral("umount"), {FMountPoint}).isEmpty())
        RunSystemTool(QStringLiteral("umount"), {QStringLiteral("-l"), FMountPoint});
    // Removed even when unmounting failed or nothing was mounted.
    QFile::remove(FImage);
}

QStringList Numbered(const QString &prefix, int count)
{
    QStringList list;
    // A count of zero or less gives an empty list.
    for (int i = 0; i < count; ++i)
        list << prefix + QString::number(i);
    return list;
}

} // namespace TestSupport
