#pragma once

#include "schedule/TaskSchedApi.h"
#include "schedule/WinTask.h"

#include <QDateTime>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// A real systemd user manager of the test's own (in its own folders and cgroup, on its
// own user bus) with a scheduler whose tasks live there. Needs root; Up() is false and
// Error() says why where the manager cannot start. Stopped by its pid at the end.
class TSchedFixture
{
public:
    // AScope: which manager the test's own stands in for.
    explicit TSchedFixture(TTaskManagerScope AScope = msUser);
    ~TSchedFixture();
    TSchedFixture(const TSchedFixture &) = delete;
    TSchedFixture &operator=(const TSchedFixture &) = delete;

    bool Up() const { return FPid > 0 && FScheduler != nullptr; }
    const QString &Error() const { return FError; }
    TWinTaskScheduler *Scheduler() const { return FScheduler.get(); }
    TTaskLocations Locations() const;
    QString RuntimeDir() const { return FDir.filePath(QStringLiteral("run")); }

    // Registers a task "as logged-on user" that starts AProgram with AArgs on one trigger
    // of AType (starting at AStart when given); false with a warning when refused.
    bool AddTask(const QString &AName, const QString &AProgram, TWinTaskTriggerType AType,
                 const QDateTime &AStart = {}, const QString &AArgs = {});
    bool SetEnabled(const QString &AName, bool AEnabled);
    bool HasTask(const QString &AName) const;
    // Asks the manager itself (systemctl) whether the task's timer is enabled.
    bool TimerEnabled(const QString &AName) const;
    void DeleteAllTasks();

    // systemctl --user with the arguments against this manager; its standard output.
    QString Systemctl(const QStringList &AArgs) const;

    void StopManager();
    bool StartManager();

private:
    QTemporaryDir FDir;
    TTaskManagerScope FScope;
    QString FError;
    QString FCgroup;
    qint64 FPid = 0;
    std::unique_ptr<TWinTaskScheduler> FScheduler;
};
