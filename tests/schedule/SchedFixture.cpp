/*
 * Runs a private systemd user manager as root for a test and builds a scheduler connected to it.
 * The constructor checks for root and systemd, makes the run, config, data and tasks folders in
 * the temporary folder, starts the manager, then runs Init on a TWinTaskScheduler built over a
 * TTaskService from Locations(). Any failure sets FError and leaves FScheduler null. The task
 * helpers work through the scheduler's task folder, while Systemctl and TimerEnabled ask the
 * manager directly. Teardown drops the scheduler, stops the manager, then removes the cgroups.
 */
#include "SchedFixture.h"

#include "schedule/TaskSchedApi.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <signal.h>
#include <unistd.h>

namespace {

// The cgroup hierarchies a user manager needs a group of its own in.
QStringList CgroupRoots()
{
    // Both split-layout hierarchies are listed when both have a cgroup.procs file.
    QStringList roots;
    for (const QString &root : {u"/sys/fs/cgroup/unified"_qs, u"/sys/fs/cgroup/systemd"_qs})
        if (QFileInfo::exists(root + u"/cgroup.procs"_qs))
            roots << root;
    // The plain root is used only when neither split hierarchy exists, so a pure unified machine
    // gives just /sys/fs/cgroup. An empty list means no group is joined or removed.
    if (roots.isEmpty() && QFileInfo::exists(u"/sys/fs/cgroup/cgroup.procs"_qs))
        roots << u"/sys/fs/cgroup"_qs;
    return roots;
}

} // namespace

TSchedFixture::TSchedFixture(TTaskManagerScope AScope) : FScope(AScope)
{
    if (geteuid() != 0) {
        FError = QStringLiteral("a test systemd user manager needs root");
        return;
    }
    if (!QFileInfo::exists(QStringLiteral("/lib/systemd/systemd"))) {
        FError = QStringLiteral("systemd is not installed");
        return;
    }
    // The group name carries this process's pid, for example akstarter-test-4242, so test
    // processes running side by side get separate groups.
    FCgroup = QStringLiteral("akstarter-test-%1").arg(QCoreApplication::applicationPid());
    for (const QString &sub : {u"run"_qs, u"config/systemd/user"_qs, u"data"_qs, u"tasks"_qs})
        QDir(FDir.path()).mkpath(sub);
    // The folder becomes the manager's XDG_RUNTIME_DIR and holds the bus socket, and only its
    // owner may use it.
    QFile::setPermissions(RuntimeDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // StartManager has already set FError and stopped anything it started.
    if (!StartManager())
        return;
    auto scheduler = std::make_unique<TWinTaskScheduler>(std::make_unique<TTaskService>(Locations()));
    if (scheduler->Init() < 0) {
        FError = QStringLiteral("the scheduler did not connect to the test manager");
        return;
    }
    // The scheduler is stored only after Init succeeds, so Up() stays false after any earlier
    // return.
    FScheduler = std::move(scheduler);
}

TSchedFixture::~TSchedFixture()
{
    // The scheduler goes first, before the manager it talks to is stopped.
    FScheduler.reset();
    StopManager();
    // rmdir removes only an empty group, so StopManager must already have deleted the subgroups.
    for (const QString &root : CgroupRoots())
        QDir(root).rmdir(FCgroup);
}

TTaskLocations TSchedFixture::Locations() const
{
    TTaskLocations locations;
    locations.Scope = FScope;
    locations.DefinitionFolder = FDir.filePath(QStringLiteral("tasks"));
    locations.UnitFolder = FDir.filePath(QStringLiteral("config/systemd/user"));
    // This is the socket StartManager waits for before it reports the manager ready.
    locations.ManagerAddress = QStringLiteral("unix:path=") + RuntimeDir() + QStringLiteral("/bus");
    return locations;
}

bool TSchedFixture::StartManager()
{
    // Calling this a second time starts no second manager.
    if (FPid > 0)
        return true;
    // Each echo moves the shell, and so everything it later execs, into the fixture's group in
    // that hierarchy.
    QStringList joins;
    for (const QString &root : CgroupRoots()) {
        QDir(root).mkdir(FCgroup);
        joins << QStringLiteral("echo $$ > %1/%2/cgroup.procs").arg(root, FCgroup);
    }
    // The manager only starts where it believes systemd booted the machine: a private
    // mount of /run/systemd gives it that belief without touching the machine.
    const QString manager =
        QStringLiteral(
            "mount -t tmpfs tmpfs /run/systemd && mkdir /run/systemd/system && exec env -i HOME=%1 "
            "USER=root LOGNAME=root PATH=/usr/bin:/bin XDG_RUNTIME_DIR=%2 XDG_CONFIG_HOME=%1/config "
            "XDG_DATA_HOME=%1/data /lib/systemd/systemd --user")
            .arg(FDir.path(), RuntimeDir());
    // The groups are joined first. unshare -m with private propagation then gives the manager its
    // own mount namespace, so the tmpfs over /run/systemd stays out of the host's view. Each stage
    // execs the next instead of staying as its parent.
    const QString script = joins.join(u"; ") +
                           QStringLiteral("; exec unshare -m --propagation private sh -c '") + manager +
                           u'\'';
    QProcess starter;
    // setsid runs the manager in a session of its own, apart from the test's.
    starter.setProgram(QStringLiteral("setsid"));
    starter.setArguments({QStringLiteral("sh"), QStringLiteral("-c"), script});
    // Both streams go to one log, which is read back into FError if the start fails.
    starter.setStandardOutputFile(FDir.filePath(QStringLiteral("manager.log")));
    starter.setStandardErrorFile(FDir.filePath(QStringLiteral("manager.log")));
    // FPid is what Up(), the liveness checks and StopManager use.
    if (!starter.startDetached(&FPid)) {
        FError = QStringLiteral("setsid could not be started");
        FPid = 0;
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    // The manager counts as ready only when SystemState is running and the bus socket exists. The
    // loop polls every 50 ms for at most 10 s.
    while (clock.elapsed() < 10000) {
        if (Systemctl({QStringLiteral("show"), QStringLiteral("-P"), QStringLiteral("SystemState")})
                    .trimmed() == u"running" &&
            QFileInfo::exists(RuntimeDir() + u"/bus"_qs))
            return true;
        // Signal 0 only tests whether the process exists. Once it fails, the manager has exited
        // and waiting longer cannot help.
        if (::kill(pid_t(FPid), 0) != 0)
            break;
        QThread::msleep(50);
    }
    QFile log(FDir.filePath(QStringLiteral("manager.log")));
    log.open(QIODevice::ReadOnly);
    FError = QStringLiteral("the test manager did not start: ") + QString::fromLocal8Bit(log.readAll());
    // This ends whatever still runs and clears FPid.
    StopManager();
    return false;
}

void TSchedFixture::StopManager()
{
    // FPid is 0 when nothing was started or the manager is already stopped.
    if (FPid <= 0)
        return;
    ::kill(pid_t(FPid), SIGTERM);
    QElapsedTimer clock;
    clock.start();
    // SIGTERM gets up to 10 s, checked every 20 ms. SIGKILL follows only if the process is still
    // alive after that.
    while (::kill(pid_t(FPid), 0) == 0 && clock.elapsed() < 10000)
        QThread::msleep(20);
    if (::kill(pid_t(FPid), 0) == 0)
        ::kill(pid_t(FPid), SIGKILL);
    // Clearing FPid makes a second call do nothing and makes Up() false.
    FPid = 0;
    // The units' processes ended with the manager; their groups go with them.
    for (const QString &root : CgroupRoots()) {
        QDir group(root + u'/' + FCgroup);
        const QStringList subs = group.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        // -depth deletes the deepest folders first, so every group is free of subgroups when it is
        // removed. -mindepth 1 spares the fixture's own group, which the destructor removes.
        QProcess::execute(QStringLiteral("find"),
                          {group.path(), QStringLiteral("-mindepth"), QStringLiteral("1"),
                           QStringLiteral("-depth"), QStringLiteral("-type"), QStringLiteral("d"),
                           QStringLiteral("-delete")});
        Q_UNUSED(subs)
    }
}

QString TSchedFixture::Systemctl(const QStringList &AArgs) const
{
    QProcess process;
    // XDG_RUNTIME_DIR points systemctl at this manager. The inherited session bus address is
    // dropped so that it does not override that.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), RuntimeDir());
    // Some verbs read the unit files themselves instead of asking the manager.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), FDir.filePath(QStringLiteral("config")));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral("systemctl"), QStringList{QStringLiteral("--user")} + AArgs);
    // The wait is at most 10 s, and whatever output exists is returned either way. The result is
    // empty if systemctl never ran.
    process.waitForFinished(10000);
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

bool TSchedFixture::AddTask(const QString &AName, const QString &AProgram, TWinTaskTriggerType AType,
                            const QDateTime &AStart, const QString &AArgs)
{
    // Every task gets the ltToken logon type, the author "tester", one exec action and exactly one
    // trigger.
    std::unique_ptr<TWinTask> task = FScheduler->NewTask();
    task->SetLogonType(ltToken);
    task->SetAuthor(QStringLiteral("tester"));
    TWinTaskAction &action = task->NewAction(taExec);
    action.SetPath(AProgram);
    action.SetArguments(AArgs);
    TWinTaskTrigger &trigger = task->NewTrigger(AType);
    if (AStart.isValid())
        trigger.SetStartTime(AStart);
    // Weekly triggers get the days mask 2, and logon triggers are tied to root, the user the
    // manager runs as.
    if (AType == ttWeekly)
        trigger.SetDaysOfWeek(2);
    if (AType == ttLogon)
        trigger.SetLogonUserId(QStringLiteral("root"));
    TWinTaskFolder *folder = FScheduler->TaskFolder();
    // A negative result means the task was refused, and the folder's ErrorMessage explains why.
    if (folder->RegisterTask(AName, *task, QString(), QString()) < 0) {
        qWarning("registering %s failed: %s", qPrintable(AName), qPrintable(folder->ErrorMessage()));
        return false;
    }
    return true;
}

bool TSchedFixture::SetEnabled(const QString &AName, bool AEnabled)
{
    TWinTaskFolder *folder = FScheduler->TaskFolder();
    // An unknown name returns false and changes nothing. true only means the task was found,
    // because SetEnabled's own outcome is not checked.
    const int index = folder->IndexOfTask(AName);
    if (index < 0)
        return false;
    folder->Tasks(index).SetEnabled(AEnabled);
    return true;
}

bool TSchedFixture::HasTask(const QString &AName) const
{
    // Refreshing first lets the check see tasks added or removed outside this scheduler.
    FScheduler->Refresh();
    return FScheduler->TaskFolder()->IndexOfTask(AName) >= 0;
}

bool TSchedFixture::TimerEnabled(const QString &AName) const
{
    const QString unit =
        FScheduler->Service().UnitName(QStringLiteral("\\"), AName) + QStringLiteral(".timer");
    // Only the exact state "enabled" counts. Any other state, or empty output, gives false.
    const QString state = Systemctl({QStringLiteral("is-enabled"), unit}).trimmed();
    return state == u"enabled";
}

void TSchedFixture::DeleteAllTasks()
{
    FScheduler->Refresh();
    TWinTaskFolder *folder = FScheduler->TaskFolder();
    // The names are collected first, because deleting while walking the indices would shift them
    // and skip tasks.
    QStringList names;
    for (int i = 0; i < folder->TaskCount(); ++i)
        names << folder->Tasks(i).TaskName();
    for (const QString &name : names)
        folder->DeleteTask(name);
    // A second refresh makes the folder reflect the deletions.
    FScheduler->Refresh();
}
