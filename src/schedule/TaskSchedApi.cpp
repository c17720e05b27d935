/*
 * Keeps scheduled tasks as XML definition files in a definitions folder and turns each task into
 * systemd service and timer unit files that a service manager, reached over D-Bus, loads and runs.
 * TTaskService holds the locations and a TPrivate that owns the bus connection, the blocking and
 * asynchronous manager calls, and a cache of parsed definitions keyed by the identity of their
 * files. RegisterTask, DeleteTask and SetTaskEnabled back up each file they touch, then write or
 * remove files, reload the manager, and put the backups back when a step raises
 * ETaskSchedulerError. Runtimes sends all of its property questions before it waits for any
 * answer, then builds each task's state from the replies. Failures are raised as
 * ETaskSchedulerError with an errno-style or task-failure code.
 */
#include "schedule/TaskSchedApi.h"

#include "platform/Process.h"
#include "run/RunLog.h"
#include "schedule/TaskTime.h"
#include "schedule/TaskUnits.h"
#include "schedule/TaskXml.h"
#include "schedule/UserManagers.h"
#include "schedule/WinTask.h"
#include "util/FileUtils.h"
#include "util/SafeFormat.h"
#include "util/SystemInfo.h"
#include "util/Translate.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QTimer>
#include <QUuid>

#include <atomic>
#include <cerrno>
#include <optional>
#include <pwd.h>
#include <security/pam_appl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace {

// The systemd manager's well-known bus name, object path and interface, and the standard D-Bus
// properties interface that every Get and GetAll call here goes through.
const QString SystemdService = QStringLiteral("org.freedesktop.systemd1");
const QString ManagerPath = QStringLiteral("/org/freedesktop/systemd1");
const QString ManagerInterface = QStringLiteral("org.freedesktop.systemd1.Manager");
const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
// A daemon-reload of many units takes a while; a manager that hangs must not hang us forever.
constexpr int CallTimeoutMs = 20000;
// systemd's limit on a unit name, its suffix included.
constexpr int MaxUnitNameLength = 255;

// Throws ETaskSchedulerError with ACode as its code. When no message is given, the system's text
// for the code becomes the message, so a caller that passes only an errno value still gets
// readable text.
[[noreturn]] void Raise(int ACode, const QString &AMessage = {})
{
    throw ETaskSchedulerError(AMessage.isEmpty() ? SystemErrorMessage(ACode) : AMessage, uint32_t(ACode));
}

// An unset variable and a variable set to the empty string both give ADefault.
QString EnvOr(const char *AName, const QString &ADefault)
{
    const QString value = qEnvironmentVariable(AName);
    return value.isEmpty() ? ADefault : value;
}

// A manager's D-Bus error as our error: the code by its kind, the text as systemd gave it.
[[noreturn]] void RaiseBusError(const QDBusMessage &AReply, const QString &AWhat)
{
    // Only the end of the error name is matched, so a name is recognised whatever prefix it
    // carries. NoSuchUnit becomes ENOENT, which is the code CallIgnoringMissing lets pass. Any
    // name not listed becomes EIO.
    const QString name = AReply.errorName();
    int code = EIO;
    if (name.endsWith(u"NoSuchUnit"))
        code = ENOENT;
    else if (name.endsWith(u"AccessDenied") || name.endsWith(u"InteractiveAuthorizationRequired") ||
             name.endsWith(u"OnlyByDependency"))
        code = EPERM;
    else if (name.endsWith(u"NoReply") || name.endsWith(u"Timeout") || name.endsWith(u"TimedOut"))
        code = ETIMEDOUT;
    else if (name.endsWith(u"ServiceUnknown") || name.endsWith(u"NoServer") ||
             name.endsWith(u"Disconnected") || name.endsWith(u"NameHasNoOwner"))
        code = ECONNREFUSED;
    Raise(code, SafeFormat(Tr("%0:s: %1:s (%2:s)"), AWhat, AReply.errorMessage(), name));
}

// The message of a unit's LoadError (a D-Bus error name and message), else AFallback.
QString LoadErrorText(const QVariant &AError, const QString &AFallback)
{
    // LoadError is read as a structure of two strings, name then message. A value that is not a
    // D-Bus argument, such as the empty QVariant that value() in Runtimes gives for a failed call,
    // goes straight to AFallback.
    if (!AError.canConvert<QDBusArgument>())
        return AFallback;
    QString name, message;
    const QDBusArgument argument = AError.value<QDBusArgument>();
    argument.beginStructure();
    argument >> name >> message;
    argument.endStructure();
    // An empty message, as a unit without a load error has, also gives AFallback. Callers pass the
    // unit's load state text as AFallback.
    return message.isEmpty() ? AFallback : message;
}

struct TUnitFileState
{
    QString Path;
    QString State;
};

// systemd gives times in microseconds since the epoch. Both 0 and the all-ones value mean no time
// and give an invalid QDateTime, which callers test with isValid(). Example: 5,000,000 µs becomes
// 5,000 ms, five seconds after the epoch, shown in local time.
QDateTime FromUsec(qulonglong AUsec)
{
    if (AUsec == 0 || AUsec == std::numeric_limits<qulonglong>::max())
        return {};
    return QDateTime::fromMSecsSinceEpoch(qint64(AUsec / 1000)).toLocalTime();
}

QString TimerOf(const QString &AUnit)
{
    return AUnit + QStringLiteral(".timer");
}

QString ServiceOf(const QString &AUnit)
{
    return AUnit + QStringLiteral(".service");
}

// The logon failure codes for what PAM said about an account.
uint32_t LogonFailureOf(int APamCode)
{
    // Only the low byte of the code is compared, so a value that carries extra bits above the PAM
    // code still maps. Every code not listed is a plain logon failure.
    switch (APamCode & 0xff) {
    case PAM_USER_UNKNOWN:
        return TaskUnknownAccount;
    case PAM_NEW_AUTHTOK_REQD:
    case PAM_AUTHTOK_EXPIRED:
        return TaskPasswordExpired;
    case PAM_ACCT_EXPIRED:
        return TaskAccountDisabled;
    case PAM_PERM_DENIED:
        return TaskAccountRestriction;
    default:
        return TaskLogonFailure;
    }
}

// The definition as it is stored; refused when it could not be read back (too large, too
// many triggers ...), which would leave a damaged task behind.
QByteArray StoredXml(const TXmlElement &ADefinition)
{
    // The document is written and then parsed back by the same reader that loads definitions, so a
    // document that passes here can be loaded later. The size test comes first, so an oversize
    // document is reported as EFBIG and not as a parse error.
    QByteArray xml = WriteTaskXml(ADefinition);
    if (xml.size() > MaxTaskDocumentSize)
        Raise(EFBIG, SafeFormat(Tr("The task definition would take %0:d bytes when stored; at most %1:d are "
                                   "possible."),
                                qint64(xml.size()), qint64(MaxTaskDocumentSize)));
    QString error;
    if (!ParseTaskXml(xml, error))
        Raise(EINVAL, error);
    return xml;
}

// Units of the program itself that no task may take the name of.
QStringList ReservedUnitNames()
{
    // RegisterTask compares this against full unit base names, so only a task whose escaped name
    // gives exactly UnitPrefix + "resume" is refused.
    return {QString::fromLatin1(UnitPrefix) + QStringLiteral("resume")};
}

// A file's content before a change, so that a failed change can be undone.
struct TFileBackup
{
    QString FileName;
    // nullopt means the file did not exist before the change, so undoing removes it. An empty
    // array means an existing empty file, which undoing writes back.
    std::optional<QByteArray> Content;
};

TFileBackup Backup(const QString &AFileName)
{
    // A missing file is not an error here. An existing file that cannot be read stops the change
    // before anything is written, so a change never goes ahead without the data to undo it.
    QFile file(AFileName);
    if (!file.exists())
        return {AFileName, std::nullopt};
    if (!file.open(QIODevice::ReadOnly))
        Raise(EACCES, SafeFormat(Tr("Cannot read %0:s: %1:s"), AFileName, file.errorString()));
    return {AFileName, file.readAll()};
}

// Written next to the file and renamed over it: a reader never sees half a file.
void WriteAtomically(const QString &AFileName, const QByteArray &AContent, QFile::Permissions APermissions)
{
    // QSaveFile writes a temporary file and commit() renames it over AFileName. If any step fails,
    // commit is not reached and the target stays untouched. The permissions are set on the
    // temporary file before the rename, so the final file never appears with other modes.
    QSaveFile file(AFileName);
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(APermissions) ||
        file.write(AContent) != AContent.size() || !file.commit()) {
        // errno can be 0 when Qt failed without a system call error; EIO is used in that case.
        const int code = errno != 0 ? errno : EIO;
        Raise(code, SafeFormat(Tr("Cannot write %0:s: %1:s"), AFileName, file.errorString()));
    }
}

void RemoveFile(const QString &AFileName)
{
    // A file that is already gone counts as removed, so deleting and undoing can run twice without
    // an error.
    if (::unlink(QFile::encodeName(AFileName).constData()) != 0 && errno != ENOENT) {
        const int code = errno;
        Raise(code, SafeFormat(Tr("Cannot remove %0:s: %1:s"), AFileName, SystemErrorMessage(code)));
    }
}

void Restore(const std::vector<TFileBackup> &ABackups)
{
    // Each backup is put back even when an earlier one fails. Definition files (.xml) get
    // owner-only read and write; unit files are also readable by group and others. These are the
    // same modes that the writes use.
    for (const TFileBackup &backup : ABackups) {
        try {
            if (backup.Content)
                WriteAtomically(backup.FileName, *backup.Content,
                                QFileInfo(backup.FileName).suffix() == u"xml"
                                    ? QFile::ReadOwner | QFile::WriteOwner
                                    : QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                          QFile::ReadOther);
            else
                RemoveFile(backup.FileName);
        } catch (const ETaskSchedulerError &) {
            // Undoing goes on with the other files; the first error is the one reported.
        }
    }
}

void MakeFolder(const QString &AFolder, QFile::Permissions APermissions)
{
    // An existing folder keeps its modes; only a newly made folder gets APermissions.
    if (QFileInfo(AFolder).isDir())
        return;
    if (!QDir().mkpath(AFolder)) {
        const int code = errno != 0 ? errno : EACCES;
        Raise(code, SafeFormat(Tr("Cannot create the folder %0:s: %1:s"), AFolder, SystemErrorMessage(code)));
    }
    // Only the last folder of the path gets APermissions. Parent folders that mkpath created keep
    // the default modes.
    QFile::setPermissions(AFolder, APermissions);
}

// A folder path "\A\B" as the relative path "A/B" of escaped folder names.
// A task or folder name as a file name: escaped like a unit name, but with "/" kept
// apart from "-" so that the name can be read back.
QString FileNameOf(const QString &AName)
{
    // SystemdEscape writes a "-" of the name as an escape and uses "-" only for "/". Turning each
    // "-" into "\x2f" leaves no "-" at all, so SystemdUnescape gives the name back. Example: "a/b"
    // escapes to "a-b", is stored as "a\x2fb", and reads back as "a/b".
    return SystemdEscape(AName).replace(u'-', QStringLiteral("\\x2f"));
}

QString FolderRelative(const QString &AFolder)
{
    // Empty parts are skipped. So "\A\B" becomes "A/B", and both "" and "\" give "", which is the
    // root folder.
    QStringList parts;
    for (const QString &part : AFolder.split(u'\\', Qt::SkipEmptyParts))
        parts << FileNameOf(part);
    return parts.join(u'/');
}

void CheckName(const QString &AName, const QString &AWhat)
{
    // A name made only of blanks counts as empty. A backslash is refused because it separates
    // folders in paths and joins folders to the task in unit names. Control characters below 0x20
    // and DEL are refused too.
    if (AName.trimmed().isEmpty())
        Raise(EINVAL, SafeFormat(Tr("The %s must not be empty."), AWhat));
    for (const QChar c : AName)
        if (c == u'\\' || c.unicode() < 0x20 || c.unicode() == 0x7f)
            Raise(EINVAL,
                  SafeFormat(Tr("The %s must not contain a backslash or a control character."), AWhat));
}

} // namespace

// ---- Names ------------------------------------------------------------------------------

QString SystemdEscape(const QString &AName)
{
    // Works on the UTF-8 bytes of the name. ASCII letters, digits, ":" and "_" stay; "." stays
    // unless it is the first byte; "/" becomes "-"; every other byte becomes "\x" plus two
    // lowercase hex digits. Example: "my task" gives "my\x20task", and a leading "." gives "\x2e".
    const QByteArray bytes = AName.toUtf8();
    QString text;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == ':' || c == '_' || (c == '.' && i > 0);
        if (c == '/')
            text += u'-';
        else if (plain)
            text += QLatin1Char(c);
        else
            text += QStringLiteral("\\x%1").arg(uint(uchar(c)), 2, 16, QChar(u'0'));
    }
    return text;
}

QString SystemdUnescape(const QString &AEscaped)
{
    // Reverses SystemdEscape byte by byte: "-" gives "/", "\xNN" gives the byte NN, and any other
    // ASCII character gives itself.
    QByteArray bytes;
    for (qsizetype i = 0; i < AEscaped.size(); ++i) {
        const QChar c = AEscaped[i];
        if (c == u'-') {
            bytes += '/';
        } else if (c == u'\\') {
            // A "\" needs three more characters after it. A truncated escape, a "\" not followed
            // by "x", digits that are not hex, or any non-ASCII character make the whole result
            // empty. Callers treat an empty result as a name that is not theirs and skip it.
            if (i + 3 >= AEscaped.size())
                return {};
            if (AEscaped[i + 1] != u'x')
                return {};
            bool ok = false;
            const uint value = AEscaped.mid(i + 2, 2).toUInt(&ok, 16);
            if (!ok)
                return {};
            bytes += char(value);
            // Steps over the "x" and the first digit; the loop's ++i then steps past the second
            // digit.
            i += 3;
        } else if (c.unicode() < 0x80) {
            bytes += char(c.unicode());
        } else {
            return {};
        }
    }
    // The bytes are read as UTF-8, so a character that was escaped as several bytes comes back
    // whole.
    return QString::fromUtf8(bytes);
}

QString UnitBaseName(const QString &ATaskName)
{
    // An empty name gives an empty base, the same result as a name that is too long, so callers
    // treat an empty base as unusable.
    if (ATaskName.isEmpty())
        return {};
    const QString name = QString::fromLatin1(UnitPrefix) + SystemdEscape(ATaskName);
    // The longest suffix, ".service" (8 characters), must still fit in 255, so the base may take
    // at most 247 characters, prefix included. Each byte that is escaped costs four characters: a
    // name of 62 spaces already needs 248.
    if (name.size() + int(sizeof(".service") - 1) > MaxUnitNameLength)
        return {};
    return name;
}

QString PrincipalAccount(const QString &APrincipal, const QString &ASelf)
{
    // Only the part after the last backslash counts, so "DOMAIN\name" and "name" name the same
    // account. Local-system names map to root and the built-in users group maps to ASelf, both
    // ignoring case. Anything else comes back as written, including an empty name.
    const QString text = APrincipal.trimmed();
    const qsizetype backslash = text.lastIndexOf(u'\\');
    const QString name = backslash < 0 ? text : text.mid(backslash + 1);
    for (const char *system : {"SYSTEM", "LocalSystem", "S-1-5-18"})
        if (name.compare(QLatin1String(system), Qt::CaseInsensitive) == 0)
            return QStringLiteral("root");
    if (name.compare(QLatin1String("S-1-5-32-545"), Qt::CaseInsensitive) == 0 ||
        name.compare(QLatin1String("Users"), Qt::CaseInsensitive) == 0)
        return ASelf;
    return name;
}

// ---- Locations --------------------------------------------------------------------------

TTaskLocations TTaskLocations::ForCurrentUser()
{
    // The effective user id decides, so a process running with root's effective id works on the
    // system manager's tasks.
    return geteuid() == 0 ? ForSystem() : ForUser();
}

TTaskLocations TTaskLocations::ForUser()
{
    TTaskLocations locations;
    locations.Scope = msUser;
    // A user's definitions are kept in his local app data folder. His unit files go to a
    // systemd/user folder under his app data folder.
    locations.DefinitionFolder = GetLocalAppDataFolder() + QStringLiteral("/akstarter/tasks");
    locations.UnitFolder = GetAppDataFolder() + QStringLiteral("/systemd/user");
    return locations;
}

TTaskLocations TTaskLocations::ForSystem()
{
    TTaskLocations locations;
    locations.Scope = msSystem;
    // Each system folder can be moved by an environment variable; an empty or unset variable keeps
    // the default.
    locations.DefinitionFolder =
        EnvOr("AKSTARTER_SYSTEM_TASK_DIR", QStringLiteral("/var/lib/akstarter/tasks"));
    locations.UnitFolder = EnvOr("AKSTARTER_SYSTEM_UNIT_DIR", QStringLiteral("/etc/systemd/system"));
    return locations;
}

// ---- The manager over D-Bus ---------------------------------------------------------------

// Waits for the manager to finish jobs it was given: a timer restarted at registration has
// its next elapse only once its job ran.
class TJobWaiter final : public QObject
{
    Q_OBJECT

public:
    // Object paths of the jobs still waited for. JobRemoved takes one out and ends Loop once none
    // is left.
    QSet<QString> Pending;
    QEventLoop Loop;

public slots:
    // Only the job path is used. The job id, unit name and result in the signal are ignored, so a
    // failed job ends the wait the same way a finished one does.
    void JobRemoved(uint, const QDBusObjectPath &AJob, const QString &, const QString &)
    {
        Pending.remove(AJob.path());
        if (Pending.isEmpty())
            Loop.quit();
    }
};

class TTaskService::TPrivate
{
public:
    // Locations refers to the FLocations of the service that owns this object, so this object must
    // not outlive that service.
    explicit TPrivate(const TTaskLocations &ALocations) : Locations(ALocations) {}
    ~TPrivate()
    {
        // Each instance has its own connection name, so disconnecting here leaves the connections
        // of other services open.
        if (Connection)
            QDBusConnection::disconnectFromBus(ConnectionName);
    }

    QString BusAddress() const
    {
        // Address order: an explicit manager address; for the system manager,
        // DBUS_SYSTEM_BUS_ADDRESS or the standard system socket; for a user manager,
        // DBUS_SESSION_BUS_ADDRESS, then the bus socket in XDG_RUNTIME_DIR, then
        // /run/user/<euid>/bus.
        if (!Locations.ManagerAddress.isEmpty())
            return Locations.ManagerAddress;
        if (Locations.Scope == msSystem)
            return EnvOr("DBUS_SYSTEM_BUS_ADDRESS", QStringLiteral("unix:path=/run/dbus/system_bus_socket"));
        if (const QString session = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"); !session.isEmpty())
            return session;
        const QString runtime =
            EnvOr("XDG_RUNTIME_DIR", QStringLiteral("/run/user/") + QString::number(geteuid()));
        return QStringLiteral("unix:path=") + runtime + QStringLiteral("/bus");
    }

    QDBusConnection &Bus()
    {
        // Every manager call except Connect goes through here. Using the manager before Connect
        // therefore raises ENOTCONN instead of working on an empty connection.
        if (!Connection)
            Raise(ENOTCONN, Tr("Not connected to the service manager."));
        return *Connection;
    }

    void Connect()
    {
        // A live connection is kept. A connection that dropped is replaced by a new one under a
        // new name.
        if (Connection && Connection->isConnected())
            return;
        const QString address = BusAddress();
        if (address.startsWith(u"unix:path=")) {
            // 10 is the length of "unix:path=". Anything after the first comma, such as further
            // keys of the address, is cut off. A missing socket file raises ENOENT at once instead
            // of a vaguer connection error.
            const QString socket = address.mid(10).section(u',', 0, 0);
            if (!QFileInfo::exists(socket))
                Raise(ENOENT,
                      SafeFormat(Tr("No service manager can be reached: the bus %0:s does not exist."),
                                 socket));
        }
        // Qt keeps connections by name for the whole process. A counter that only grows, and is
        // atomic across threads, gives each connection a name of its own.
        static std::atomic<int> counter{0};
        ConnectionName = QStringLiteral("akstarter-tasks-%1").arg(counter++);
        Connection.emplace(QDBusConnection::connectToBus(address, ConnectionName));
        if (!Connection->isConnected()) {
            const QString error = Connection->lastError().message();
            Connection.reset();
            // The name is also released when connecting fails, so Qt does not keep the failed
            // connection under it.
            QDBusConnection::disconnectFromBus(ConnectionName);
            Raise(ECONNREFUSED,
                  SafeFormat(Tr("No service manager can be reached on %0:s: %1:s"), address, error));
        }
        // Any answer of the manager will do to know that it runs.
        QDBusMessage call = QDBusMessage::createMethodCall(SystemdService, ManagerPath, PropertiesInterface,
                                                           QStringLiteral("Get"));
        call << ManagerInterface << QStringLiteral("Version");
        const QDBusMessage reply = Connection->call(call, QDBus::Block, CallTimeoutMs);
        if (reply.type() == QDBusMessage::ErrorMessage) {
            // On an error reply the connection is dropped before raising. IsConnected then reports
            // false, and the next Connect starts over.
            Connection.reset();
            QDBusConnection::disconnectFromBus(ConnectionName);
            RaiseBusError(reply, Tr("No service manager answers"));
        }
    }

    QDBusMessage Call(const QString &AMethod, const QVariantList &AArgs, const QString &AWhat)
    {
        QDBusMessage call =
            QDBusMessage::createMethodCall(SystemdService, ManagerPath, ManagerInterface, AMethod);
        call.setArguments(AArgs);
        // Blocks without running the event loop, for at most CallTimeoutMs. An error reply does
        // not return: it is raised with its mapped code and with AWhat in front of the text.
        const QDBusMessage reply = Bus().call(call, QDBus::Block, CallTimeoutMs);
        if (reply.type() == QDBusMessage::ErrorMessage)
            RaiseBusError(reply, AWhat);
        return reply;
    }

    // Like Call, but a unit the manager does not know is no error.
    void CallIgnoringMissing(const QString &AMethod, const QVariantList &AArgs, const QString &AWhat)
    {
        try {
            // ENOENT comes only from a NoSuchUnit error name (see RaiseBusError). Every other code
            // is thrown again unchanged.
            Call(AMethod, AArgs, AWhat);
        } catch (const ETaskSchedulerError &error) {
            if (error.Code != ENOENT)
                throw;
        }
    }

    // The manager reads all unit files and links again. Files written or removed on disk take
    // effect only after this call.
    void Reload() { Call(QStringLiteral("Reload"), {}, Tr("Reloading the service manager failed")); }

    // Restarts the units and returns when the manager has run their jobs.
    void RestartAndWait(const QStringList &AUnits)
    {
        // No units means no subscription and no wait.
        if (AUnits.isEmpty())
            return;
        // The waiter lives on this stack frame; its slot is disconnected from the bus before the
        // method returns.
        TJobWaiter waiter;
        // A manager sends its job signals only to those who asked for them.
        Call(QStringLiteral("Subscribe"), {}, Tr("Starting the task's timer failed"));
        Bus().connect(SystemdService, ManagerPath, ManagerInterface, QStringLiteral("JobRemoved"), &waiter,
                      SLOT(JobRemoved(uint, QDBusObjectPath, QString, QString)));
        for (const QString &unit : AUnits) {
            const QDBusMessage reply = Call(QStringLiteral("RestartUnit"), {unit, QStringLiteral("replace")},
                                            Tr("Starting the task's timer failed"));
            // RestartUnit answers with the object path of the job it queued. The mode "replace"
            // lets that job replace a conflicting job already queued.
            waiter.Pending.insert(qvariant_cast<QDBusObjectPath>(reply.arguments().value(0)).path());
        }
        // A job that already ended is no longer there to ask about.
        for (const QString &job : QSet<QString>(waiter.Pending)) {
            // The set is copied, so entries can be removed while looping over it. Each Get is only
            // a probe: its value is not used, only whether it failed.
            QDBusMessage call = QDBusMessage::createMethodCall(SystemdService, job, PropertiesInterface,
                                                               QStringLiteral("Get"));
            call << QStringLiteral("org.freedesktop.systemd1.Job") << QStringLiteral("State");
            if (Bus().call(call, QDBus::Block, CallTimeoutMs).type() == QDBusMessage::ErrorMessage)
                waiter.Pending.remove(job);
        }
        if (!waiter.Pending.isEmpty()) {
            // The wait ends when the last job is removed or when CallTimeoutMs has passed,
            // whichever comes first. A timeout is not reported.
            QTimer::singleShot(CallTimeoutMs, &waiter.Loop, &QEventLoop::quit);
            waiter.Loop.exec();
        }
        Bus().disconnect(SystemdService, ManagerPath, ManagerInterface, QStringLiteral("JobRemoved"), &waiter,
                         SLOT(JobRemoved(uint, QDBusObjectPath, QString, QString)));
        // The timers run; a manager that no longer listens to this changes nothing of that.
        Bus().call(QDBusMessage::createMethodCall(SystemdService, ManagerPath, ManagerInterface,
                                                  QStringLiteral("Unsubscribe")),
                   QDBus::Block, CallTimeoutMs);
    }

    // Raises the manager's reason when one of the units did not load as written.
    void CheckLoaded(const QStringList &AUnits)
    {
        const QString unitInterface = QStringLiteral("org.freedesktop.systemd1.Unit");
        for (const QString &unit : AUnits) {
            // LoadUnit returns the unit's object path even when loading failed. The LoadState
            // property then tells how loading went.
            const QDBusMessage loaded =
                Call(QStringLiteral("LoadUnit"), {unit}, Tr("Loading the task failed"));
            const QString path = qvariant_cast<QDBusObjectPath>(loaded.arguments().value(0)).path();
            const QVariant state = Property(path, unitInterface, QStringLiteral("LoadState"));
            if (state.toString() == u"loaded")
                continue;
            const QString reason =
                LoadErrorText(Property(path, unitInterface, QStringLiteral("LoadError")), state.toString());
            Raise(EINVAL, SafeFormat(Tr("The service manager cannot load %0:s: %1:s"), unit, reason));
        }
    }

    QVariant Property(const QString &APath, const QString &AInterface, const QString &AProperty)
    {
        // Sends the asynchronous Get and waits for it at once, which makes a blocking read. The
        // value is unwrapped from the variant that the Properties interface returns.
        QDBusPendingCall call = GetAsync(APath, AInterface, AProperty);
        call.waitForFinished();
        if (call.reply().type() == QDBusMessage::ErrorMessage)
            RaiseBusError(call.reply(), SafeFormat(Tr("Reading %s failed"), AProperty));
        return call.reply().arguments().value(0).value<QDBusVariant>().variant();
    }

    void Enable(const QStringList &AUnits)
    {
        if (!AUnits.isEmpty())
            Call(QStringLiteral("EnableUnitFiles"), {AUnits, false, true}, Tr("Enabling the task failed"));
    }

    // The system's unit that starts the resume target after the computer woke up: nothing
    // enables it at installation, and without it no task for waking up ever runs.
    void EnableResumeUnit()
    {
        const QString resume = QString::fromLatin1(ResumeService);
        QDBusMessage call = QDBusMessage::createMethodCall(SystemdService, ManagerPath, ManagerInterface,
                                                           QStringLiteral("GetUnitFileState"));
        call << resume;
        const QDBusMessage reply = Bus().call(call, QDBus::Block, CallTimeoutMs);
        // Not installed (a build run from its tree): there is nothing to enable.
        if (reply.type() == QDBusMessage::ErrorMessage)
            return;
        // Any file state other than "enabled" leads to enabling the unit.
        if (reply.arguments().value(0).toString() != u"enabled")
            Call(QStringLiteral("EnableUnitFiles"), {QStringList{resume}, false, true},
                 Tr("Enabling the resume unit failed"));
    }

    void Disable(const QStringList &AUnits)
    {
        // Disabling a unit the manager does not know is not an error, so deleting a task whose
        // units are already gone still succeeds.
        if (!AUnits.isEmpty())
            CallIgnoringMissing(QStringLiteral("DisableUnitFiles"), {AUnits, false},
                                Tr("Disabling the task failed"));
    }

    // The three fields of each ListUnitsByPatterns entry that Runtimes needs.
    struct TLoadedUnit
    {
        QString LoadState;
        QString ActiveState;
        QString ObjectPath;
    };

    // Every unit of ours the manager holds, and the target that enabled timers are wanted by.
    QHash<QString, TLoadedUnit> ListUnits()
    {
        // The empty state list asks for units in any state. The patterns limit the answer to the
        // program's own units and the timers target.
        const QDBusMessage reply = Call(QStringLiteral("ListUnitsByPatterns"),
                                        {QStringList(), QStringList{QString::fromLatin1(UnitPrefix) + u'*',
                                                                    QString::fromLatin1(TimersTarget)}},
                                        Tr("Listing the tasks' units failed"));
        QHash<QString, TLoadedUnit> units;
        const QDBusArgument list = reply.arguments().value(0).value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            QString name, description, loadState, activeState, subState, following, jobType;
            QDBusObjectPath path, jobPath;
            uint jobId = 0;
            list.beginStructure();
            // Each entry is the manager's ten-field structure. Every field must be read, in order,
            // to step through the structure, even the fields that are not used.
            list >> name >> description >> loadState >> activeState >> subState >> following >> path >>
                jobId >> jobType >> jobPath;
            list.endStructure();
            // Keyed by the full unit name, suffix included.
            units.insert(name, {loadState, activeState, path.path()});
        }
        list.endArray();
        return units;
    }

    // Returns at once; the reply is waited for later with waitForFinished.
    QDBusPendingCall CallAsync(const QString &AMethod, const QVariantList &AArgs)
    {
        QDBusMessage call =
            QDBusMessage::createMethodCall(SystemdService, ManagerPath, ManagerInterface, AMethod);
        call.setArguments(AArgs);
        return Bus().asyncCall(call, CallTimeoutMs);
    }

    QDBusPendingCall GetAsync(const QString &APath, const QString &AInterface, const QString &AProperty)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(SystemdService, APath, PropertiesInterface,
                                                           AProperty.isEmpty() ? QStringLiteral("GetAll")
                                                                               : QStringLiteral("Get"));
        call << AInterface;
        if (!AProperty.isEmpty())
            call << AProperty;
        return Bus().asyncCall(call, CallTimeoutMs);
    }

    const TTaskLocations &Locations;
    // Empty until Connect succeeds; Bus() raises while it is empty.
    std::optional<QDBusConnection> Connection;
    // The name under which Qt keeps this connection, needed to disconnect it.
    QString ConnectionName;

    // Parsed definitions by file, with the identity of the file they were read from: a
    // listing parses only what changed. Every write replaces the file, which changes its
    // inode and times; an edit in place changes its times.
    struct TParsedDefinition
    {
        // The file's stat from the moment it was parsed, compared with SameFile.
        struct stat Identity;
        std::unique_ptr<TXmlElement> Definition;
    };
    // Keyed by the full path of the definition file. Only LoadDefinition reads and writes these
    // entries.
    std::unordered_map<QString, TParsedDefinition> Parsed;
};

// ---- Service ----------------------------------------------------------------------------

TTaskService::TTaskService(TTaskLocations ALocations)
    : FLocations(std::move(ALocations)), d(std::make_unique<TPrivate>(FLocations))
{
}

// Defined here, where TPrivate is a complete type, as the std::unique_ptr deleter requires.
TTaskService::~TTaskService() = default;

void TTaskService::Connect()
{
    d->Connect();
}

bool TTaskService::IsConnected() const
{
    // True only after a successful Connect, and only while the bus stays up.
    return d->Connection && d->Connection->isConnected();
}

QString TTaskService::UnitName(const QString &AFolder, const QString &ATaskName) const
{
    // A sub-folder's tasks keep the folder in the name, joined by the backslash that no
    // task name holds, so that they never meet a task of the root folder.
    const QStringList folders = AFolder.split(u'\\', Qt::SkipEmptyParts);
    // Example: folder "\A\B" and task "T" give UnitBaseName("A\B\T"), in which the backslashes
    // become escapes. An empty result means the whole name is too long.
    return UnitBaseName(folders.isEmpty() ? ATaskName : folders.join(u'\\') + u'\\' + ATaskName);
}

QString TTaskService::DefinitionFile(const QString &AFolder, const QString &ATaskName) const
{
    // Example: folder "\A" and task "x/y" give DefinitionFolder + "/A/x\x2fy.xml". The root folder
    // gives DefinitionFolder + "/" + escaped name + ".xml".
    const QString relative = FolderRelative(AFolder);
    return FLocations.DefinitionFolder + (relative.isEmpty() ? QString() : u'/' + relative) + u'/' +
           FileNameOf(ATaskName) + QStringLiteral(".xml");
}

QStringList TTaskService::TaskNames(const QString &AFolder) const
{
    const QString relative = FolderRelative(AFolder);
    const QDir folder(FLocations.DefinitionFolder + (relative.isEmpty() ? QString() : u'/' + relative));
    QStringList names;
    // A missing root folder means no task has been stored yet and gives an empty list. A missing
    // sub-folder is an error.
    if (!folder.exists()) {
        if (!relative.isEmpty())
            Raise(ENOENT, SafeFormat(Tr("The task folder %s does not exist."), AFolder));
        return names;
    }
    // chopped(4) removes ".xml". Files whose names do not unescape are left out.
    for (const QString &file : folder.entryList({QStringLiteral("*.xml")}, QDir::Files)) {
        if (const QString name = SystemdUnescape(file.chopped(4)); !name.isEmpty())
            names << name;
    }
    // Sorted ignoring case, the same comparison StoredName uses to find a name.
    std::sort(names.begin(), names.end(),
              [](const QString &A, const QString &B) { return A.compare(B, Qt::CaseInsensitive) < 0; });
    return names;
}

QStringList TTaskService::FolderNames(const QString &AFolder) const
{
    const QString relative = FolderRelative(AFolder);
    const QDir folder(FLocations.DefinitionFolder + (relative.isEmpty() ? QString() : u'/' + relative));
    QStringList names;
    // A missing folder lists nothing, so unlike TaskNames this gives an empty list and not an
    // error. The names are not sorted here.
    for (const QString &entry : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (const QString name = SystemdUnescape(entry); !name.isEmpty())
            names << name;
    return names;
}

namespace {

bool SameFile(const struct stat &A, const struct stat &B)
{
    // Device and inode show whether the file was replaced, as every write here replaces the file
    // by a rename. Size and the modification and change times, to the nanosecond, show an edit in
    // place.
    return A.st_dev == B.st_dev && A.st_ino == B.st_ino && A.st_size == B.st_size &&
           A.st_mtim.tv_sec == B.st_mtim.tv_sec && A.st_mtim.tv_nsec == B.st_mtim.tv_nsec &&
           A.st_ctim.tv_sec == B.st_ctim.tv_sec && A.st_ctim.tv_nsec == B.st_ctim.tv_nsec;
}

} // namespace

void TTaskService::OpenDefinition(QFile &AFile, const QString &AFolder, const QString &ATaskName) const
{
    AFile.setFileName(DefinitionFile(AFolder, ATaskName));
    if (!AFile.open(QIODevice::ReadOnly)) {
        // Only whether the file exists decides the code: an existing file that cannot be opened is
        // reported as EACCES, whatever the real cause.
        const int code = AFile.exists() ? EACCES : ENOENT;
        Raise(code,
              SafeFormat(Tr("The task \"%0:s\" cannot be read: %1:s"), ATaskName, SystemErrorMessage(code)));
    }
}

QByteArray TTaskService::ReadDefinition(const QString &AFolder, const QString &ATaskName) const
{
    QFile file;
    OpenDefinition(file, AFolder, ATaskName);
    // One byte more than the limit is read, so a caller can tell a file at the limit from one that
    // is over it.
    return file.read(MaxTaskDocumentSize + 1);
}

std::unique_ptr<TXmlElement> TTaskService::LoadDefinition(const QString &AFolder,
                                                          const QString &ATaskName) const
{
    QFile file;
    OpenDefinition(file, AFolder, ATaskName);
    const QString path = file.fileName();
    struct stat before = {};
    // When fstat fails, nothing is taken from the cache or put into it.
    const bool known = ::fstat(file.handle(), &before) == 0;
    if (known) {
        const auto cached = d->Parsed.find(path);
        // The cache keeps its own tree and each caller gets a clone, so changing the result never
        // changes the cache.
        if (cached != d->Parsed.end() && SameFile(cached->second.Identity, before))
            return cached->second.Definition->Clone();
    }
    QString error;
    // As in ReadDefinition, the parser gets at most MaxTaskDocumentSize + 1 bytes.
    std::unique_ptr<TXmlElement> definition = ParseTaskXml(file.read(MaxTaskDocumentSize + 1), error);
    if (!definition) {
        // A damaged file also drops any earlier cached parse of the same path, so that parse is
        // never served again.
        d->Parsed.erase(path);
        Raise(EINVAL,
              SafeFormat(Tr("The definition of the task \"%0:s\" is damaged: %1:s"), ATaskName, error));
    }
    // A file written to while it was read is parsed again next time.
    struct stat after = {};
    // The parse is cached under the identity taken before reading, and only when a second fstat
    // shows the file unchanged.
    if (known && ::fstat(file.handle(), &after) == 0 && SameFile(before, after))
        d->Parsed.insert_or_assign(path, TPrivate::TParsedDefinition{before, definition->Clone()});
    else
        d->Parsed.erase(path);
    return definition;
}

QString TTaskService::StoredName(const QString &AFolder, const QString &ATaskName) const
{
    try {
        // Matches ignoring case: asking for "Backup" finds a stored "backup". Any error from
        // TaskNames, such as a missing folder, counts as not found.
        for (const QString &name : TaskNames(AFolder))
            if (name.compare(ATaskName, Qt::CaseInsensitive) == 0)
                return name;
    } catch (const ETaskSchedulerError &) {
    }
    return {};
}

void TTaskService::RegisterTask(const QString &AFolder, const QString &ATaskName,
                                const TXmlElement &ADefinition, const QString &AUser,
                                const QString &APassword)
{
    CheckName(ATaskName, Tr("task name"));
    // Names that differ only in case are one task, as they always were.
    const QString stored = StoredName(AFolder, ATaskName);
    const QString name = stored.isEmpty() ? ATaskName : stored;
    const QString unit = UnitName(AFolder, name);
    // An empty unit base means the folder and name together escape to more than fits in a unit
    // name.
    if (unit.isEmpty())
        Raise(ENAMETOOLONG,
              SafeFormat(Tr("The task name \"%s\" is too long."), name.left(40) + QStringLiteral("...")));

    if (ReservedUnitNames().contains(unit))
        Raise(EINVAL, SafeFormat(Tr("The task name \"%s\" is reserved for the program's own units."), name));

    TWinTask task(ADefinition.Clone());
    bool hasProgram = false;
    // At least one exec action with a non-empty path is required; a task with only other kinds of
    // action is refused.
    for (int i = 0; i < task.ActionCount(); ++i)
        hasProgram =
            hasProgram || (task.Actions(i).ActionType() == taExec && !task.Actions(i).Path().isEmpty());
    if (!hasProgram)
        Raise(EINVAL, Tr("The task has no program to start."));

    // Who the service runs as: the account the definition names, never anyone else.
    const QString self = GetUserLogonName();
    const TLogonType logonType = task.LogonType();
    // An account given by the caller wins over the user id in the definition; either is mapped by
    // PrincipalAccount.
    QString named = PrincipalAccount(AUser.isEmpty() ? task.UserId() : AUser, self);
    if (named.isEmpty() && !task.GroupId().isEmpty()) {
        // A user's manager runs it as him; the system manager needs to know whom.
        if (FLocations.Scope == msSystem)
            Raise(TaskUnknownAccount,
                  SafeFormat(Tr("The task names the group \"%s\" and no account: the system "
                                "manager needs an account to run it as."),
                             LogSafeText(task.GroupId())));
        named = self;
    }
    // From here on the account is never empty. With no user and no group, it is the caller
    // himself.
    const QString account = named.isEmpty() ? self : named;
    // Whether the account exists on this computer, according to the password database.
    const bool known = getpwnam(QFile::encodeName(account).constData()) != nullptr;
    QString runAs;
    if (FLocations.Scope == msUser) {
        // The user's own manager runs everything as him; a definition from another computer
        // names an account that does not exist here, and runs as him too.
        if (account != self && known)
            Raise(EPERM, SafeFormat(Tr("%0:s: the task names the account \"%1:s\"; only root can register "
                                       "a task for another account."),
                                    SystemErrorMessage(EPERM), LogSafeText(account)));
    } else {
        // In the system manager only root may register a task, the account must exist, and it
        // becomes the service's run-as user. A user manager leaves runAs empty.
        if (geteuid() != 0)
            Raise(EPERM, SafeFormat(Tr("%s: only root can register a task in the system manager."),
                                    SystemErrorMessage(EPERM)));
        if (!known)
            Raise(TaskUnknownAccount,
                  SafeFormat(Tr("The account \"%s\" does not exist."), LogSafeText(account)));
        runAs = account;
    }
    // The password is checked when the logon type needs one, and also whenever a password is
    // given, unless the logon type is ltService. An empty password is still checked when the logon
    // type asks for a password.
    if (logonType == ltPassword || logonType == ltTokenPassword ||
        (!APassword.isEmpty() && logonType != ltService)) {
        if (!known)
            Raise(TaskUnknownAccount,
                  SafeFormat(Tr("The account \"%s\" does not exist."), LogSafeText(account)));
        // A non-zero result from CheckAccountPassword is turned into a task logon failure code by
        // LogonFailureOf.
        if (const int result = CheckAccountPassword(account, APassword); result != 0)
            Raise(LogonFailureOf(result), SafeFormat(Tr("The password for \"%0:s\" was not accepted: %1:s"),
                                                     LogSafeText(account), SystemErrorMessage(result)));
    }
    // The stored definition keeps the account as the caller wrote it, not the name
    // PrincipalAccount mapped it to.
    if (!AUser.isEmpty())
        task.SetUserId(AUser);

    TUnitContext context;
    context.SystemManager = FLocations.Scope == msSystem;
    context.RunAsUser = runAs;
    context.UnitBase = unit;
    context.TaskName = name;
    // MakeUnitFiles builds the service and timer contents and the lists of units to enable and
    // start. Any refusal stops registration before anything is written.
    const TUnitFiles files = MakeUnitFiles(task.Definition(), context);
    if (!files.Refused.isEmpty())
        Raise(EINVAL, files.Refused.join(u' '));
    // Also checked before any file or manager change, so a size or parse error leaves nothing
    // behind.
    const QByteArray xml = StoredXml(task.Definition());

    // Connecting comes only after every check has passed. Everything after this line touches files
    // or the manager.
    d->Connect();
    const QString definitionFile = DefinitionFile(AFolder, name);
    const QString serviceFile = FLocations.UnitFolder + u'/' + ServiceOf(unit);
    // Definition folders are owner-only (0700). The unit folder is also readable and searchable by
    // group and others (0755).
    MakeFolder(QFileInfo(definitionFile).path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    MakeFolder(FLocations.UnitFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                          QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                          QFile::ExeOther);
    QStringList newTimers;
    for (const auto &[timer, content] : files.Timers)
        newTimers << timer;
    // Timer files already on disk for this unit base, found by name in the unit folder.
    QStringList oldTimers = TimerUnits(unit);
    // All backups are taken before the first change. A timer that is both old and new is backed up
    // once, as the seen set ensures.
    std::vector<TFileBackup> backups{Backup(definitionFile), Backup(serviceFile)};
    QSet<QString> seen;
    for (const QString &timer : oldTimers + newTimers)
        if (!seen.contains(timer)) {
            seen.insert(timer);
            backups.push_back(Backup(FLocations.UnitFolder + u'/' + timer));
        }
    // Unit files are 0644: writable by the owner, readable by all.
    const QFile::Permissions unitMode =
        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    // Order of changes: stop and disable the timers that are gone, write the service, remove the
    // gone timer files, write the new timers, then write the definition.
    try {
        // Timers of triggers that are gone stop before their files go.
        QStringList gone;
        for (const QString &timer : oldTimers)
            if (!newTimers.contains(timer))
                gone << timer;
        for (const QString &timer : gone)
            d->CallIgnoringMissing(QStringLiteral("StopUnit"), {timer, QStringLiteral("replace")},
                                   Tr("Stopping the task's timer failed"));
        d->Disable(gone);
        WriteAtomically(serviceFile, files.Service, unitMode);
        for (const QString &timer : gone)
            RemoveFile(FLocations.UnitFolder + u'/' + timer);
        for (const auto &[timer, content] : files.Timers)
            WriteAtomically(FLocations.UnitFolder + u'/' + timer, content, unitMode);
        // The definition is written last, so a failure in any earlier step leaves the old
        // definition in place until Restore runs.
        WriteAtomically(definitionFile, xml, QFile::ReadOwner | QFile::WriteOwner);
        // Enabling only links files: one reload then covers the units and the links.
        if (task.Settings().Enabled()) {
            d->Enable(files.EnableUnits);
            // The resume unit is enabled only in the system manager, and only when the task's own
            // service is among the units to enable.
            if (files.EnableUnits.contains(ServiceOf(unit)) && FLocations.Scope == msSystem)
                d->EnableResumeUnit();
        }
        d->Reload();
        // After the reload, the service and every new timer must have loaded. If one has not, the
        // manager's reason is raised and the catch below undoes the change.
        d->CheckLoaded(QStringList{ServiceOf(unit)} + newTimers);
        if (task.Settings().Enabled()) {
            // Only the timers that MakeUnitFiles lists in StartTimers are restarted. This returns
            // once their jobs have run or CallTimeoutMs has passed.
            d->RestartAndWait(files.StartTimers);
        } else {
            // A disabled task's timers are stopped and its units unlinked, then a second reload
            // drops the links the first reload still saw.
            for (const QString &timer : newTimers)
                d->CallIgnoringMissing(QStringLiteral("StopUnit"), {timer, QStringLiteral("replace")},
                                       Tr("Stopping the task's timer failed"));
            d->Disable(files.EnableUnits);
            d->Reload();
        }
    } catch (const ETaskSchedulerError &) {
        // Put the old task back as it was, as far as the manager still listens.
        Restore(backups);
        // The reload after restoring is best effort; its error is swallowed so that the caller
        // gets the first error.
        try {
            d->Reload();
        } catch (const ETaskSchedulerError &) {
        }
        throw;
    }
}

QStringList TTaskService::TimerUnits(const QString &AUnitBase) const
{
    QStringList timers;
    const QDir folder(FLocations.UnitFolder);
    if (QFileInfo::exists(folder.filePath(TimerOf(AUnitBase))))
        timers << TimerOf(AUnitBase);
    // A name with "@" is no pattern to QDir: the escaped names hold none of its wildcards
    // but "\", which a pattern reads as itself.
    for (const QString &file : folder.entryList(QDir::Files | QDir::System))
        if (file.startsWith(AUnitBase + u'@') && file.endsWith(u".timer"))
            timers << file;
    return timers;
}

void TTaskService::DeleteTask(const QString &AFolder, const QString &ATaskName)
{
    // The stored spelling is looked up ignoring case, so the units and files are found under the
    // name the task was registered with.
    const QString name = StoredName(AFolder, ATaskName);
    if (name.isEmpty())
        Raise(ENOENT, SafeFormat(Tr("The task \"%s\" does not exist."), ATaskName));
    const QString unit = UnitName(AFolder, name);
    d->Connect();
    const QString definitionFile = DefinitionFile(AFolder, name);
    const QString serviceFile = FLocations.UnitFolder + u'/' + ServiceOf(unit);
    const QStringList timers = TimerUnits(unit);
    std::vector<TFileBackup> backups{Backup(definitionFile), Backup(serviceFile)};
    for (const QString &timer : timers)
        backups.push_back(Backup(FLocations.UnitFolder + u'/' + timer));
    const QStringList units = timers + QStringList{ServiceOf(unit)};
    // All timers and the service are stopped and disabled before any file goes. These steps run
    // outside the try, so an error in them is raised with nothing removed yet.
    for (const QString &name : units)
        d->CallIgnoringMissing(QStringLiteral("StopUnit"), {name, QStringLiteral("replace")},
                               Tr("Stopping the task failed"));
    d->Disable(units);
    try {
        for (const QString &timer : timers)
            RemoveFile(FLocations.UnitFolder + u'/' + timer);
        RemoveFile(serviceFile);
        // The definition is removed last. If removing a unit file fails, the task is still listed,
        // and its files are restored from the backups.
        RemoveFile(definitionFile);
        d->Reload();
    } catch (const ETaskSchedulerError &) {
        Restore(backups);
        throw;
    }
}

void TTaskService::CreateFolder(const QString &AFolder, const QString &AName)
{
    CheckName(AName, Tr("folder name"));
    // Example: folder "\A" and name "B" give "A/B". For the root folder, "" + "\B" gives "B".
    const QString relative = FolderRelative(AFolder + u'\\' + AName);
    const QString path = FLocations.DefinitionFolder + u'/' + relative;
    // Any existing entry counts, whether folder or file. A missing parent folder is created along
    // the way by mkpath.
    if (QFileInfo::exists(path))
        Raise(EEXIST, SafeFormat(Tr("The task folder \"%s\" already exists."), AName));
    MakeFolder(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void TTaskService::DeleteFolder(const QString &AFolder, const QString &AName)
{
    const QString relative = FolderRelative(AFolder + u'\\' + AName);
    const QString path = FLocations.DefinitionFolder + u'/' + relative;
    if (!QFileInfo(path).isDir())
        Raise(ENOENT, SafeFormat(Tr("The task folder \"%s\" does not exist."), AName));
    // rmdir removes only an empty folder, so a folder that still holds tasks or sub-folders is
    // refused with the system's error.
    if (::rmdir(QFile::encodeName(path).constData()) != 0) {
        const int code = errno;
        Raise(code, SafeFormat(Tr("The task folder \"%0:s\" cannot be deleted: %1:s"), AName,
                               SystemErrorMessage(code)));
    }
}

void TTaskService::RunTask(const QString &AFolder, const QString &ATaskName)
{
    const QString name = StoredName(AFolder, ATaskName);
    if (name.isEmpty())
        Raise(ENOENT, SafeFormat(Tr("The task \"%s\" does not exist."), ATaskName));
    d->Connect();
    // StartUnit with mode "replace" runs the service now, whatever its timers say. The call
    // returns once the manager has queued the job, not when the program has finished.
    d->Call(QStringLiteral("StartUnit"), {ServiceOf(UnitName(AFolder, name)), QStringLiteral("replace")},
            Tr("Starting the task failed"));
}

void TTaskService::StopTask(const QString &AFolder, const QString &ATaskName)
{
    const QString name = StoredName(AFolder, ATaskName);
    if (name.isEmpty())
        Raise(ENOENT, SafeFormat(Tr("The task \"%s\" does not exist."), ATaskName));
    d->Connect();
    // A service the manager does not know counts as already stopped.
    d->CallIgnoringMissing(QStringLiteral("StopUnit"),
                           {ServiceOf(UnitName(AFolder, name)), QStringLiteral("replace")},
                           Tr("Stopping the task failed"));
}

void TTaskService::SetTaskEnabled(const QString &AFolder, const QString &ATaskName, bool AEnabled)
{
    const QString name = StoredName(AFolder, ATaskName);
    if (name.isEmpty())
        Raise(ENOENT, SafeFormat(Tr("The task \"%s\" does not exist."), ATaskName));
    // The stored definition is loaded and written back with only the enabled flag changed.
    TWinTask task(LoadDefinition(AFolder, name));
    task.Settings().SetEnabled(AEnabled);
    const QString unit = UnitName(AFolder, name);
    const QStringList timers = TimerUnits(unit);
    QStringList units = timers;
    // The service joins the units to enable only for an enabled event trigger that IsWakeUpQuery
    // accepts. Other tasks enable just their timers.
    for (int i = 0; i < task.TriggerCount(); ++i)
        if (task.Triggers(i).TriggerType() == ttEvent && task.Triggers(i).Enabled() &&
            IsWakeUpQuery(task.Triggers(i).Subscription())) {
            units << ServiceOf(unit);
            break;
        }
    d->Connect();
    const QString definitionFile = DefinitionFile(AFolder, name);
    // Only the definition is backed up, because this method writes no unit files.
    const std::vector<TFileBackup> backups{Backup(definitionFile)};
    try {
        // The definition is written before the manager is touched; an error in a later step puts
        // it back.
        WriteAtomically(definitionFile, StoredXml(task.Definition()), QFile::ReadOwner | QFile::WriteOwner);
        if (AEnabled) {
            d->Enable(units);
            d->Reload();
            // A timer counted from the manager's start would elapse at once; it starts with the next one.
            QStringList calendar;
            for (const QString &timer : timers)
                if (Backup(FLocations.UnitFolder + u'/' + timer)
                        .Content.value_or(QByteArray())
                        .contains("OnCalendar="))
                    calendar << timer;
            d->RestartAndWait(calendar);
        } else {
            // Timers are stopped first, then the links are removed, then the manager reloads.
            for (const QString &timer : timers)
                d->CallIgnoringMissing(QStringLiteral("StopUnit"), {timer, QStringLiteral("replace")},
                                       Tr("Stopping the task's timer failed"));
            d->Disable(units);
            d->Reload();
        }
    } catch (const ETaskSchedulerError &) {
        // Only the definition file is put back before the error is thrown again.
        Restore(backups);
        throw;
    }
}

QHash<QString, TTaskRuntime> TTaskService::Runtimes(const QString &AFolder, const QStringList &ATaskNames)
{
    // A single ListUnits call gives every unit of ours. A task whose units are not listed keeps
    // the default values of TTaskRuntime.
    d->Connect();
    const QHash<QString, TPrivate::TLoadedUnit> units = d->ListUnits();
    // Returns the listed entry only when its LoadState is "loaded". The pointer stays valid
    // because units is not changed during the call.
    const auto loaded = [&units](const QString &AUnit) {
        const auto it = units.constFind(AUnit);
        return it != units.constEnd() && it->LoadState == u"loaded" ? &*it : nullptr;
    };
    // An enabled timer is one that the timers target wants since the last reload: asking for
    // the timers' unit file states instead makes the manager read every link of the unit
    // folder for every timer.
    const QString unitInterface = QStringLiteral("org.freedesktop.systemd1.Unit");
    std::optional<QDBusPendingCall> wants;
    // Without a loaded timers target, wanted stays empty, and only a task checked through
    // ServiceFileState can count as enabled.
    if (const TPrivate::TLoadedUnit *target = loaded(QString::fromLatin1(TimersTarget)))
        wants = d->GetAsync(target->ObjectPath, unitInterface, QStringLiteral("Wants"));
    // The timers of each task by its unit name: its first timer and those of its other triggers.
    QHash<QString, QStringList> timersOf;
    for (auto it = units.cbegin(); it != units.cend(); ++it)
        if (it.key().endsWith(u".timer")) {
            const qsizetype at = it.key().indexOf(u'@');
            timersOf[at < 0 ? it.key().chopped(6) : it.key().left(at)] << it.key();
        }
    // Instance is the text between the base and ".timer": "" for the first timer and, for example,
    // "@2" for the others. It keys NextElapses. Failed records that the timer's active state was
    // "failed".
    struct TTimer
    {
        QString Name;
        QString Instance;
        QDBusPendingCall Properties;
        bool Failed = false;
    };
    // Everything asked about one task, kept until the last loop reads the answers.
    struct TPending
    {
        QString Task;
        QString Timer; // the first one
        QString Service;
        std::vector<TTimer> Timers;
        QString ServicePath;
        QDateTime StartedAt;
        std::optional<QDBusPendingCall> Status;
        std::optional<QDBusPendingCall> Code;
        std::optional<QDBusPendingCall> Started;
        // Of a task without a timer, which only waking up starts.
        std::optional<QDBusPendingCall> ServiceFileState;
        QDateTime Registered;
        // Units the manager could not load, with the question for the reason.
        std::vector<std::pair<QString, QDBusPendingCall>> LoadErrors;
        std::optional<QDBusPendingCall> ServiceResult;
    };
    QHash<QString, TTaskRuntime> result;
    std::vector<TPending> pending;
    pending.reserve(size_t(ATaskNames.size()));
    // All questions go out before the first answer is awaited.
    const QString serviceInterface = QStringLiteral("org.freedesktop.systemd1.Service");
    for (const QString &task : ATaskNames) {
        const QString unit = UnitName(AFolder, task);
        TPending entry;
        entry.Task = task;
        entry.Timer = TimerOf(unit);
        entry.Service = ServiceOf(unit);
        // The modification time of the definition file; an invalid date when the file is missing.
        entry.Registered = QFileInfo(DefinitionFile(AFolder, task)).lastModified();
        // result[task] creates an entry for each task, so every requested name is in the result,
        // even when none of its units is loaded.
        TTaskRuntime &runtime = result[task];
        const QStringList timers = timersOf.value(unit);
        for (const QString &name : timers) {
            if (const TPrivate::TLoadedUnit *timer = loaded(name)) {
                runtime.Loaded = true;
                entry.Timers.push_back(
                    {name, name.mid(unit.size()).chopped(6),
                     d->GetAsync(timer->ObjectPath, QStringLiteral("org.freedesktop.systemd1.Timer"), {}),
                     timer->ActiveState == u"failed"});
            }
        }
        const TPrivate::TLoadedUnit *service = loaded(entry.Service);
        if (service) {
            runtime.Loaded = true;
            runtime.ServiceState = service->ActiveState;
            entry.ServicePath = service->ObjectPath;
            entry.Started =
                d->GetAsync(service->ObjectPath, serviceInterface, QStringLiteral("ExecMainStartTimestamp"));
        } else if (timers.isEmpty() && !units.contains(entry.Service)) {
            runtime.ServiceState = QStringLiteral("inactive");
        }
        for (const QString &name : timers + QStringList{entry.Service}) {
            const auto it = units.constFind(name);
            // Units in state "not-found" are skipped. Any other state except "loaded", such as
            // "error", gets its LoadError asked for.
            if (it != units.constEnd() && it->LoadState != u"loaded" && it->LoadState != u"not-found")
                entry.LoadErrors.emplace_back(
                    name, d->GetAsync(it->ObjectPath, unitInterface, QStringLiteral("LoadError")));
        }
        // A run that ended with an error leaves the service failed; only these results mean
        // that it cannot start at all.
        if (service && service->ActiveState == u"failed")
            entry.ServiceResult =
                d->GetAsync(service->ObjectPath, serviceInterface, QStringLiteral("Result"));
        // Only a task that just waking up starts has no timer: few of them, and their
        // services need not be loaded to be enabled.
        if (timers.isEmpty() && !QFileInfo::exists(FLocations.UnitFolder + u'/' + entry.Timer))
            entry.ServiceFileState = d->CallAsync(QStringLiteral("GetUnitFileState"), {entry.Service});
        pending.push_back(std::move(entry));
    }
    // Blocks until the reply arrives. An error reply gives an empty QVariant, so a failed question
    // reads as 0 or "" instead of raising.
    const auto value = [](QDBusPendingCall &ACall) {
        ACall.waitForFinished();
        const QDBusMessage reply = ACall.reply();
        return reply.type() == QDBusMessage::ReplyMessage
                   ? reply.arguments().value(0).value<QDBusVariant>().variant()
                   : QVariant();
    };
    QSet<QString> wanted;
    // Wants is a list of unit names; a failed reply gives an empty list.
    if (wants)
        for (const QString &unit : qdbus_cast<QStringList>(value(*wants)))
            wanted.insert(unit);
    // Only a service that has started has a result to ask for: a second round for those.
    for (TPending &entry : pending) {
        if (!entry.Started)
            continue;
        // An invalid StartedAt (0 means the service never started) skips the status questions, so
        // LastResult keeps its default.
        entry.StartedAt = FromUsec(value(*entry.Started).toULongLong());
        if (entry.StartedAt.isValid()) {
            entry.Status = d->GetAsync(entry.ServicePath, serviceInterface, QStringLiteral("ExecMainStatus"));
            entry.Code = d->GetAsync(entry.ServicePath, serviceInterface, QStringLiteral("ExecMainCode"));
        }
    }
    for (TPending &entry : pending) {
        TTaskRuntime &runtime = result[entry.Task];
        // For tasks checked through ServiceFileState, "enabled" and "enabled-runtime" count as
        // enabled. For all other tasks, a task is enabled when any of its timers is wanted by the
        // timers target.
        if (entry.ServiceFileState) {
            entry.ServiceFileState->waitForFinished();
            const QString state = entry.ServiceFileState->reply().arguments().value(0).toString();
            runtime.TimerEnabled = state == u"enabled" || state == u"enabled-runtime";
        } else {
            runtime.TimerEnabled = false;
            for (const TTimer &timer : entry.Timers)
                runtime.TimerEnabled = runtime.TimerEnabled || wanted.contains(timer.Name);
        }
        QDateTime lastRun;
        for (TTimer &timer : entry.Timers) {
            timer.Properties.waitForFinished();
            const QDBusMessage reply = timer.Properties.reply();
            // A timer whose GetAll failed adds nothing to the result.
            if (reply.type() != QDBusMessage::ReplyMessage)
                continue;
            const QVariantMap properties = qdbus_cast<QVariantMap>(reply.arguments().value(0));
            // A timer being stopped still names its elapse until the stop job has run.
            if (runtime.TimerEnabled)
                runtime.NextElapses.insert(
                    timer.Instance,
                    FromUsec(properties.value(QStringLiteral("NextElapseUSecRealtime")).toULongLong()));
            // A persistent timer's stamp is made when the timer first starts, which is no run.
            const QDateTime trigger =
                FromUsec(properties.value(QStringLiteral("LastTriggerUSec")).toULongLong());
            // A trigger counts as a run only when it is more than 2 seconds after the definition
            // was last written. Example: with the definition written at second 100, a stamp at 101
            // is ignored and a trigger at 103 counts. The latest trigger of all the timers wins.
            if (trigger.isValid() && (!entry.Registered.isValid() || trigger > entry.Registered.addSecs(2)) &&
                (!lastRun.isValid() || trigger > lastRun))
                lastRun = trigger;
            // Only the first failed timer is reported, with its Result property in the message.
            if (timer.Failed && runtime.Failure.isEmpty())
                runtime.Failure = SafeFormat(Tr("The timer failed: %s"),
                                             timer.Name + QStringLiteral(": ") +
                                                 properties.value(QStringLiteral("Result")).toString());
        }
        if (entry.Status) {
            // value() gives 0 for failed calls, so a code of 0 with status 0 gives LastResult 0.
            const int status = value(*entry.Status).toInt();
            const int code = value(*entry.Code).toInt();
            // CLD_EXITED gives the exit code; killed or dumped, 128 + the signal.
            runtime.LastResult = code == 1 ? status : (code == 2 || code == 3) ? 128 + status : 0;
            // Example: code 2 (killed) with status 9 gives 137, and code 1 with status 3 gives 3.
            // The service's start time replaces the trigger time when it is later.
            if (!lastRun.isValid() || entry.StartedAt > lastRun)
                lastRun = entry.StartedAt;
        }
        runtime.LastRun = lastRun;
        // Each unit that failed to load overwrites Failure, so the last unit's reason is the one
        // reported, replacing any timer failure.
        for (auto &[name, call] : entry.LoadErrors) {
            const QString reason = LoadErrorText(value(call), units.value(name).LoadState);
            runtime.Failure = SafeFormat(Tr("Could not be loaded: %0:s: %1:s"), name, reason);
        }
        // Only these two results, which keep the service from starting at all, are reported, and
        // only when no other failure was found.
        if (runtime.Failure.isEmpty() && entry.ServiceResult) {
            const QString serviceResult = value(*entry.ServiceResult).toString();
            if (serviceResult == u"resources" || serviceResult == u"start-limit-hit")
                runtime.Failure = SafeFormat(Tr("The service failed: %s"), serviceResult);
        }
    }
    return result;
}

QString TTaskService::RunsAs(const QString &AFolder, const QString &ATaskName)
{
    d->Connect();
    // The manager's loaded unit is asked, not the file on disk, so the answer reflects the last
    // reload.
    const QDBusMessage unit = d->Call(QStringLiteral("LoadUnit"), {ServiceOf(UnitName(AFolder, ATaskName))},
                                      Tr("Reading the task failed"));
    const QString path = qvariant_cast<QDBusObjectPath>(unit.arguments().value(0)).path();
    const QString user =
        d->Property(path, QStringLiteral("org.freedesktop.systemd1.Service"), QStringLiteral("User"))
            .toString();
    if (!user.isEmpty())
        return user;
    // Without User= a manager runs its services as its own account.
    return FLocations.Scope == msSystem ? QStringLiteral("root") : GetUserLogonName();
}

TTaskRuntime TTaskService::Runtime(const QString &AFolder, const QString &ATaskName)
{
    // Runtimes always holds an entry for the name it was asked about, so value() returns that
    // entry.
    return Runtimes(AFolder, {ATaskName}).value(ATaskName);
}

bool UserManagerLingers()
{
    // systemd marks a user whose manager lingers by a file named after him in this folder. Only
    // the current user is checked.
    return QFileInfo::exists(QStringLiteral("/var/lib/systemd/linger/") + GetUserLogonName());
}

// Returns how many managers the resume target was started in. Errors from the caller's own manager
// are added to AErrors instead of being thrown.
int StartResumeTargets(const QString &ARuntimeRoot, QStringList &AErrors)
{
    int reached = 0;
    const QVariantList args{QString::fromLatin1(ResumeTarget), QStringLiteral("replace")};
    try {
        // The caller's own manager is tried first: the system manager for root, his user manager
        // for anyone else. Its failure goes into AErrors and does not stop what follows.
        TTaskService own(TTaskLocations::ForCurrentUser());
        own.Connect();
        own.d->Call(QStringLiteral("StartUnit"), args, Tr("Starting the resume target failed"));
        ++reached;
    } catch (const ETaskSchedulerError &error) {
        AErrors << error.Message();
    }
    // Only root goes on to the user managers, and their count from StartInUserManagers is added to
    // the result.
    if (geteuid() != 0)
        return reached;
    return reached + StartInUserManagers(ARuntimeRoot, QString::fromLatin1(ResumeTarget), AErrors);
}

#include "TaskSchedApi.moc"
