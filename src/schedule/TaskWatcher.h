#pragma once

#include "schedule/TaskSchedApi.h"

#include <QDBusConnection>
#include <QObject>
#include <QSet>
#include <QTimer>

class QDBusMessage;

// Tells when the manager reports a change of one of this program's units: a unit's
// properties (state, last trigger, enablement) or the end of a job on it. A browser that
// follows it shows a change at once and costs nothing while nothing happens. Without a
// manager that sends signals, Watching() is false and the caller polls instead.
class TTaskWatcher : public QObject
{
    Q_OBJECT
public:
    explicit TTaskWatcher(const TTaskLocations &ALocations, QObject *AParent = nullptr);
    ~TTaskWatcher() override;

    bool Watching() const { return FWatching; }
    // The units (names without suffix, "akstarter-...") reported since the last call; false
    // when a report may concern any of them (unit files changed), so that all are read again.
    bool TakeChangedUnits(QSet<QString> &AUnits);

signals:
    // Several reports close together arrive as one.
    void Changed();
    // The manager left the bus: no more reports will come.
    void Lost();

private slots:
    void PropertiesChanged(const QDBusMessage &AMessage);
    void JobRemoved(const QDBusMessage &AMessage);
    void UnitFilesChanged();
    void OwnerChanged(const QString &AName, const QString &AOldOwner, const QString &ANewOwner);

private:
    QDBusConnection FBus;
    QTimer FCoalesce;
    QTimer FBusCheck;
    bool FWatching = false;
    QSet<QString> FChangedUnits;
    bool FAllChanged = false;
};
