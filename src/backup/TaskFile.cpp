/*
 * Reads a few keys of a backup task file and turns its log name pattern into the path of the
 * task's log file. GetBackupLogName calls ReadBackupTaskInfo and substitutes "%taskname%". Only
 * when the pattern starts with "%dest%" does it resolve and expand the destination. It then
 * expands the log placeholders and places a relative name in the log folder or the settings
 * folder.
 */
#include "backup/TaskFile.h"

#include "backup/Placeholders.h"
#include "config/ProgramEnv.h"
#include "config/UnicodeIniFile.h"
#include "util/Errors.h"
#include "util/FileUtils.h"

#include <QFileInfo>

std::optional<TBackupTaskInfo> ReadBackupTaskInfo(const QString &ATaskFile, QString *AError)
{
    if (ATaskFile.isEmpty() || !QFileInfo(ATaskFile).isFile())
        return std::nullopt;
    try {
        const TIniDocument task(ATaskFile, MaxTaskFileSize);
        const QString global = QStringLiteral("Global");
        TBackupTaskInfo info;
        info.LogName = task.ReadString(global, QStringLiteral("LogName"), QString());
        info.Destination = task.ReadString(global, QStringLiteral("Destination"), QString());
        info.BackupCount = task.ReadInteger(global, QStringLiteral("BackupCount"), 1);
        info.Volume = task.ReadString(QStringLiteral("Dir000"), QStringLiteral("Volume"), QString());
        return info;
    } catch (const EExtFileStreamError &error) {
        if (AError)
            *AError = error.Message();
        return std::nullopt;
    }
}

QString GetBackupLogName(const QString &ATaskFile, const QString &ALogDir, QString *AError)
{
    const std::optional<TBackupTaskInfo> task = ReadBackupTaskInfo(ATaskFile, AError);
    if (!task)
        return QString();
    const TProgramEnv &env = ProgramEnv();

    QString name;
    if (task->LogName.isEmpty()) {
        // The folder part of the program path is dropped, so the default log name is a bare file
        // name that the final AddPath puts into ALogDir or IniDir.
        const QString program = env.AkPath.isEmpty() ? QLatin1String(BackupProgramName) : env.AkPath;
        name = NewExtension(QFileInfo(program).fileName(), QStringLiteral("log"));
    } else {
        // "%taskname%" is replaced first and without regard to case. For a task file
        // "/tasks/Daily.ini" and the pattern "%taskname%-%date%.log", the pattern becomes
        // "Daily-%date%.log" before the log placeholders are expanded.
        const QString pattern =
            QString(task->LogName)
                .replace(QLatin1String("%taskname%"), DelExtension(QFileInfo(ATaskFile).fileName()),
                         Qt::CaseInsensitive);
        QString dest = task->Destination;
        // Otherwise "%dest%", "%drive%" and "%volume%" see the raw Destination string. No prompt
        // is passed, so a missing volume is never asked for here.
        if (pattern.startsWith(QLatin1String("%dest%"), Qt::CaseInsensitive) && IsVolumeAvailable(dest))
            dest = ExpandDestPlaceholders(ResolveDestination(dest), task->Volume, task->BackupCount);
        name = ExpandLogPlaceholders(pattern, dest);
    }

    // A name that expands to nothing names no file, not the log folder.
    if (name.isEmpty())
        return QString();
    // A full path, or one that names its volume by label, is taken as it is.
    if (IsAbsolutePath(name) || name.startsWith(u':'))
        return name;
    return AddPath(!ALogDir.isEmpty() && QFileInfo(ALogDir).isDir() ? ALogDir : env.IniDir, name);
}
