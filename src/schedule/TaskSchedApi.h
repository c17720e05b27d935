#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

class QDBusConnection;
class QFile;
class TXmlElement;

// The store of scheduled tasks and their realisation in systemd. A task is its definition
// (the task's XML document, one file per task in a folder per task folder) and, realised
// from it, one service and one timer unit named "akstarter-" + the systemd-escaped task
// name, in the user's own manager or, for root, in the system manager. The manager is
// reached over D-Bus (org.freedesktop.systemd1).

enum TTaskManagerScope
{
    msUser,
    msSystem
};

// Where the tasks live. Tests point these at their own folders and managers.
struct TTaskLocations
{
    TTaskManagerScope Scope = msUser;
    // Root of the definitions; a task folder "\Sub" is the sub-folder "Sub".
    QString DefinitionFolder;
    // Where the units are written.
    QString UnitFolder;
    // D-Bus address of the bus the manager is on; empty for the user bus (msUser) or the
    // system bus (msSystem).
    QString ManagerAddress;

    // The current user's: the system manager for root, else his own.
    static TTaskLocations ForCurrentUser();
    // $XDG_DATA_HOME/akstarter/tasks, $XDG_CONFIG_HOME/systemd/user, the user bus
    // ($DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus).
    static TTaskLocations ForUser();
    // /var/lib/akstarter/tasks and /etc/systemd/system (or $AKSTARTER_SYSTEM_TASK_DIR and
    // $AKSTARTER_SYSTEM_UNIT_DIR), the system bus ($DBUS_SYSTEM_BUS_ADDRESS).
    static TTaskLocations ForSystem();
};

// What the manager knows of one task's units.
struct TTaskRuntime
{
    bool Loaded = false; // the manager knows the timer
    bool TimerEnabled = false;
    QString ServiceState; // ActiveState of the service: active, activating, inactive, failed ...
    QDateTime LastRun;    // null: never
    // The next elapse of each of the task's timers, by instance ("" the first timer, "@2" ...);
    // none while the task is disabled. AdmittedStart makes the next run of them.
    QHash<QString, QDateTime> NextElapses;
    int32_t LastResult = 0;
    // Why the manager marks the timer or service failed, or cannot load them; empty when it does not.
    QString Failure;
};

// Prefix of every unit the program writes.
inline constexpr char UnitPrefix[] = "akstarter-";

// The task name escaped as systemd-escape does it ("/" becomes "-", everything but
// letters, digits, ":", "_" and a "." not in front as \xNN per UTF-8 byte).
QString SystemdEscape(const QString &AName);
// The reverse; an invalid escape gives an empty text.
QString SystemdUnescape(const QString &AEscaped);
// "akstarter-<escaped>" without suffix; empty when the name is empty or makes a unit
// name longer than systemd takes.
QString UnitBaseName(const QString &ATaskName);

// The account of this computer that a task principal names: "SYSTEM", "LocalSystem" and
// "S-1-5-18" (with or without a domain) are root; the Users group "S-1-5-32-545" is ASelf;
// "DOMAIN\name" is name; anything else stays as written.
QString PrincipalAccount(const QString &APrincipal, const QString &ASelf);

class TTaskService
{
public:
    explicit TTaskService(TTaskLocations ALocations);
    ~TTaskService();
    TTaskService(const TTaskService &) = delete;
    TTaskService &operator=(const TTaskService &) = delete;

    const TTaskLocations &Locations() const { return FLocations; }

    // Connects to the manager and checks that it answers. Raises ETaskSchedulerError.
    void Connect();
    bool IsConnected() const;

    // The task names and sub-folder names of a folder ("\" the root), sorted by name.
    QStringList TaskNames(const QString &AFolder) const;
    QStringList FolderNames(const QString &AFolder) const;
    // The stored definition, as written. Raises ETaskSchedulerError (ENOENT ...).
    QByteArray ReadDefinition(const QString &AFolder, const QString &ATaskName) const;
    // The stored definition, parsed. Raises ETaskSchedulerError (ENOENT, EINVAL when damaged).
    std::unique_ptr<TXmlElement> LoadDefinition(const QString &AFolder, const QString &ATaskName) const;
    // The name as stored when a task of that name in any case exists, else empty.
    QString StoredName(const QString &AFolder, const QString &ATaskName) const;

    // Stores the definition and realises it; on any failure the store and the manager
    // are left as they were. The logon type, user and password are the registration's
    // (the password is only checked). Raises ETaskSchedulerError.
    void RegisterTask(const QString &AFolder, const QString &ATaskName, const TXmlElement &ADefinition,
                      const QString &AUser, const QString &APassword);
    void DeleteTask(const QString &AFolder, const QString &ATaskName);
    void CreateFolder(const QString &AFolder, const QString &AName);
    void DeleteFolder(const QString &AFolder, const QString &AName);

    void RunTask(const QString &AFolder, const QString &ATaskName);
    void StopTask(const QString &AFolder, const QString &ATaskName);
    // Enables and (re)starts, or stops and disables, the timer; the definition's Enabled
    // follows.
    void SetTaskEnabled(const QString &AFolder, const QString &ATaskName, bool AEnabled);

    // What the manager knows of every task of the folder, in a few calls for all of them.
    QHash<QString, TTaskRuntime> Runtimes(const QString &AFolder, const QStringList &ATaskNames);
    TTaskRuntime Runtime(const QString &AFolder, const QString &ATaskName);

    // The account the task's service really runs as, as the manager has it.
    QString RunsAs(const QString &AFolder, const QString &ATaskName);

    // The unit base name of a task of a folder ("akstarter-" + escaped "Sub/Name").
    QString UnitName(const QString &AFolder, const QString &ATaskName) const;
    QString DefinitionFile(const QString &AFolder, const QString &ATaskName) const;

    // The timer units written for a task: its first timer and those of its other triggers.
    QStringList TimerUnits(const QString &AUnitBase) const;

private:
    // Opens the definition file for reading. Raises ETaskSchedulerError (ENOENT, EACCES).
    void OpenDefinition(QFile &AFile, const QString &AFolder, const QString &ATaskName) const;

    friend int StartResumeTargets(const QString &, QStringList &);
    class TPrivate;
    TTaskLocations FLocations;
    std::unique_ptr<TPrivate> d;
};

// After the computer woke up: starts the resume target in the current user's (for root:
// the system's) manager and, for root, in every user manager that runs below ARuntimeRoot
// (reached on its private socket, <ARuntimeRoot>/<uid>/systemd/private). Returns the
// number of managers reached; errors of single managers are collected in AErrors.
int StartResumeTargets(const QString &ARuntimeRoot, QStringList &AErrors);

// Whether the current user's service manager keeps running after he logged out (logind's
// lingering, as "loginctl enable-linger" switches it on): only then do his tasks run
// while he is away.
bool UserManagerLingers();
