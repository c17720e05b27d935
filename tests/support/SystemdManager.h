#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <sys/types.h>

namespace TestSupport {

class TTestUser;

// A real systemd user manager with folders of its own, started for the life of the object
// and stopped by its process id. It runs for a test account, or for root, where it stands
// in for the system manager (it runs units with User= as other accounts). It needs root
// and the cgroup folders of the machine; otherwise Start() is false and Error() says why,
// for the test's QSKIP. Its mount of /run/systemd stays in a namespace of its own.
class TSystemdManager
{
public:
    // AUser null: the manager runs as root.
    explicit TSystemdManager(const TTestUser *AUser = nullptr);
    ~TSystemdManager();
    TSystemdManager(const TSystemdManager &) = delete;
    TSystemdManager &operator=(const TSystemdManager &) = delete;

    // Starts it (again, with the same folders after Stop()) and waits until it runs.
    bool Start();
    // Ends it and every process it started.
    void Stop();
    bool IsRunning() const { return FPid > 0; }
    const QString &Error() const { return FError; }

    // Its runtime folder, <RuntimeRoot()>/<uid> as below /run/user.
    QString RuntimeRoot() const { return FRoot + QStringLiteral("/user"); }
    QString RuntimeDir() const { return RuntimeRoot() + u'/' + QString::number(FUid); }
    QString ConfigHome() const { return FRoot + QStringLiteral("/config"); }
    QString DataHome() const { return FRoot + QStringLiteral("/data"); }
    QString Home() const { return FHome; }
    // Where its units are read from and enabled.
    QString UnitFolder() const { return ConfigHome() + QStringLiteral("/systemd/user"); }
    QString BusAddress() const
    {
        return QStringLiteral("unix:path=") + RuntimeDir() + QStringLiteral("/bus");
    }
    // A folder of its own that the manager's account may write.
    QString Scratch() const { return FRoot + QStringLiteral("/scratch"); }
    // The environment a program of the account needs to reach this manager.
    QProcessEnvironment Environment() const;

    // Runs a program as the manager's account with Environment(); its exit code, -1 when
    // it did not end normally. Output and error output are kept in AOutput when given.
    int RunAs(const QString &AProgram, const QStringList &AArgs, QByteArray *AOutput = nullptr,
              QByteArray *AError = nullptr, const QByteArray &AInput = {}) const;

private:
    bool PrepareCgroups();
    void RemoveCgroups();

    std::unique_ptr<QTemporaryDir> FDir;
    QString FRoot;
    QString FHome;
    QString FUserName;
    uid_t FUid = 0;
    gid_t FGid = 0;
    pid_t FPid = -1;
    QStringList FCgroups;
    QString FError;
};

} // namespace TestSupport
