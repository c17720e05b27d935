#pragma once

#include "schedule/TaskSchedApi.h"
#include "schedule/WinTask.h"
#include "support/SystemdManager.h"

#include <QDateTime>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// A scheduler whose tasks live in a real systemd manager of the test's own
// (TestSupport::TSystemdManager, running as root) and in a definition folder of the
// test's own. Up() is false and Error() says why where the manager cannot start.
class TTestScheduler
{
public:
    // AScope: which manager the test's own stands in for.
    explicit TTestScheduler(TTaskManagerScope AScope = msUser);
    ~TTestScheduler();
    TTestScheduler(const TTestScheduler &) = delete;
    TTestScheduler &operator=(const TTestScheduler &) = delete;

    bool Up() const { return FManager.IsRunning() && FScheduler != nullptr; }
    const QString &Error() const { return FError; }
    TWinTaskScheduler *Scheduler() const { return FScheduler.get(); }
    TestSupport::TSystemdManager &Manager() { return FManager; }
    TTaskLocations Locations() const;

    // Registers a task "as logged-on user" that starts AProgram with AArgs on one trigger
    // of AType (starting at AStart when given); false with a warning when refused.
    bool AddTask(const QString &AName, const QString &AProgram, TWinTaskTriggerType AType,
                 const QDateTime &AStart = {}, const QString &AArgs = {});
    bool SetEnabled(const QString &AName, bool AEnabled);
    bool HasTask(const QString &AName) const;
    // Asks the manager itself (systemctl) whether the task's timer is enabled.
    bool TimerEnabled(const QString &AName) const;
    void DeleteAllTasks();

private:
    TTaskManagerScope FScope;
    TestSupport::TSystemdManager FManager;
    QTemporaryDir FDir;
    QString FError;
    std::unique_ptr<TWinTaskScheduler> FScheduler;
};
