/*
 * Follows the service manager over D-Bus and turns its signals about this program's units into one
 * coalesced Changed signal and a set of changed unit names. The constructor opens a private bus
 * connection, subscribes, and connects the signal slots. Each slot adds to FChangedUnits or sets
 * FAllChanged, then restarts the 20 ms single-shot FCoalesce. TakeChangedUnits hands the collected
 * state to the caller and clears it. FWatching stays true only while the manager is believed
 * reachable; FBusCheck and OwnerChanged reset it and emit Lost.
 */
#include "schedule/TaskWatcher.h"

#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QUuid>

#include <utility>

namespace {

const QString Systemd = QStringLiteral("org.freedesktop.systemd1");
const QString ManagerPath = QStringLiteral("/org/freedesktop/systemd1");
const QString ManagerInterface = QStringLiteral("org.freedesktop.systemd1.Manager");
// Object paths of units escape "-" as "_2d": "akstarter-" is "akstarter_2d".
const QString UnitPathPrefix = QStringLiteral("/org/freedesktop/systemd1/unit/akstarter_2d");

// Picks the bus in this order: an explicit ManagerAddress, then the system bus for msSystem, else
// the session bus from DBUS_SESSION_BUS_ADDRESS or $XDG_RUNTIME_DIR/bus. The random connection
// name matters because connectToBus with a name already in use hands back that existing
// connection. With a fresh name, each watcher owns its connection, and one watcher's disconnect
// cannot close another's.
QDBusConnection ManagerBus(const TTaskLocations &ALocations)
{
    const QString name =
        QStringLiteral("akstarter-watch-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!ALocations.ManagerAddress.isEmpty())
        return QDBusConnection::connectToBus(ALocations.ManagerAddress, name);
    if (ALocations.Scope == msSystem) {
        const QByteArray address = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
        return address.isEmpty() ? QDBusConnection::connectToBus(QDBusConnection::SystemBus, name)
                                 : QDBusConnection::connectToBus(QString::fromLocal8Bit(address), name);
    }
    QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (address.isEmpty() && !qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        address = "unix:path=" + qgetenv("XDG_RUNTIME_DIR") + "/bus";
    return QDBusConnection::connectToBus(QString::fromLocal8Bit(address), name);
}

// A unit's name from its object path, where every byte but letters and digits is "_" and
// two hex digits; without its suffix (".service", ".timer") and trigger number.
QString UnitOfPath(const QString &APath)
{
    const QString label = APath.section(u'/', -1);
    QByteArray name;
    for (qsizetype i = 0; i < label.size(); ++i) {
        // An "_" with fewer than two characters after it is kept as a literal "_", and any non-hex
        // pair rejects the whole path. For example, "akstarter_2dbackup_2eservice" gives
        // "akstarter-backup.service".
        if (label[i] == u'_' && i + 2 < label.size()) {
            bool ok = false;
            name += char(label.mid(i + 1, 2).toUInt(&ok, 16));
            if (!ok)
                return {};
            i += 2;
        } else {
            name += char(label[i].toLatin1());
        }
    }
    // A task's further timers ("name@2.timer") belong to it as well.
    const QString unit = QString::fromUtf8(name);
    const qsizetype at = unit.indexOf(u'@');
    return unit.left(at >= 0 ? at : unit.lastIndexOf(u'.'));
}

} // namespace

bool TTaskWatcher::TakeChangedUnits(QSet<QString> &AUnits)
{
    // Both fields are reset by the exchange, so a report arriving after this call is kept for the
    // next one. If UnitFilesChanged came in, the result is false even when AUnits is non-empty.
    AUnits = std::exchange(FChangedUnits, {});
    return !std::exchange(FAllChanged, false);
}

TTaskWatcher::TTaskWatcher(const TTaskLocations &ALocations, QObject *AParent)
    : QObject(AParent), FBus(ManagerBus(ALocations))
{
    FCoalesce.setSingleShot(true);
    // Every report restarts the timer, so a burst of signals less than 20 ms apart emits Changed
    // only once, 20 ms after the last of them.
    FCoalesce.setInterval(20);
    connect(&FCoalesce, &QTimer::timeout, this, &TTaskWatcher::Changed);
    // A user bus ends with its manager without a word; looking at the connection now and
    // then costs no traffic.
    FBusCheck.setInterval(2000);
    connect(&FBusCheck, &QTimer::timeout, this, [this] {
        if (FWatching && !FBus.isConnected()) {
            FWatching = false;
            FBusCheck.stop();
            emit Lost();
        }
    });
    if (!FBus.isConnected())
        return;
    // The manager sends unit signals only while somebody has subscribed.
    const QDBusMessage subscribe =
        QDBusMessage::createMethodCall(Systemd, ManagerPath, ManagerInterface, QStringLiteral("Subscribe"));
    // If Subscribe fails or takes longer than 5 s, FWatching stays false and no signal handlers
    // are connected, so the caller falls back to polling.
    if (FBus.call(subscribe, QDBus::Block, 5000).type() != QDBusMessage::ReplyMessage)
        return;
    // The empty path matches every object of the manager's service; PropertiesChanged then keeps
    // only unit paths under UnitPathPrefix.
    FWatching =
        FBus.connect(Systemd, QString(), QStringLiteral("org.freedesktop.DBus.Properties"),
                     QStringLiteral("PropertiesChanged"), this, SLOT(PropertiesChanged(QDBusMessage)));
    // Watching needs both PropertiesChanged and JobRemoved to be connected; UnitFilesChanged is
    // connected as an extra and does not affect FWatching.
    FWatching = FBus.connect(Systemd, ManagerPath, ManagerInterface, QStringLiteral("JobRemoved"), this,
                             SLOT(JobRemoved(QDBusMessage))) &&
                FWatching;
    FBus.connect(Systemd, ManagerPath, ManagerInterface, QStringLiteral("UnitFilesChanged"), this,
                 SLOT(UnitFilesChanged()));
    if (FWatching)
        FBusCheck.start();
    // Matches only NameOwnerChanged signals whose first argument is the manager's bus name.
    FBus.connect(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                 QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameOwnerChanged"), Systemd, this,
                 SLOT(OwnerChanged(QString, QString, QString)));
}

TTaskWatcher::~TTaskWatcher()
{
    if (FWatching) {
        const QDBusMessage unsubscribe = QDBusMessage::createMethodCall(
            Systemd, ManagerPath, ManagerInterface, QStringLiteral("Unsubscribe"));
        // Sent without waiting for a reply, so destruction is not delayed by a slow or absent
        // manager.
        FBus.call(unsubscribe, QDBus::NoBlock);
    }
    const QString name = FBus.name();
    // The name is read first because the connection is released by name.
    QDBusConnection::disconnectFromBus(name);
}

void TTaskWatcher::PropertiesChanged(const QDBusMessage &AMessage)
{
    if (AMessage.path().startsWith(UnitPathPrefix)) {
        FChangedUnits.insert(UnitOfPath(AMessage.path()));
        FCoalesce.start();
    }
}

void TTaskWatcher::JobRemoved(const QDBusMessage &AMessage)
{
    // Arguments: id, job path, unit name, result.
    const QList<QVariant> args = AMessage.arguments();
    // The unit name is the third argument; a shorter message yields an empty name, which never
    // matches the prefix.
    const QString unit = args.size() >= 3 ? args.at(2).toString() : QString();
    if (unit.startsWith(QLatin1String(UnitPrefix))) {
        FChangedUnits.insert(unit.left(unit.lastIndexOf(u'.')));
        FCoalesce.start();
    }
}

void TTaskWatcher::UnitFilesChanged()
{
    FAllChanged = true;
    FCoalesce.start();
}

void TTaskWatcher::OwnerChanged(const QString &AName, const QString &AOldOwner, const QString &ANewOwner)
{
    Q_UNUSED(AOldOwner)
    if (AName == Systemd && ANewOwner.isEmpty() && FWatching) {
        FWatching = false;
        FBusCheck.stop();
        emit Lost();
    }
}
