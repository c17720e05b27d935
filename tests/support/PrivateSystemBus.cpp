/*
 * Runs private D-Bus daemons and helper programs as child processes so tests talk to them instead
 * of the machine's buses. A system bus gets a temporary folder, a dbus-daemon started from a
 * generated config, and the logind program (AK_FAKE_LOGIND). That program records calls into the
 * folder's "calls" file and reads per-method answers from its "behaviour" JSON file, which this
 * class rewrites. Each start path points the bus address variable at the new bus only after the
 * child printed its ready line, and every failure path calls Stop() so no child or folder outlives
 * an error. A session bus follows the same pattern, with optional portal and notification
 * programs.
 */
#include "support/PrivateSystemBus.h"

#include "support/TestSupport.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <csignal>
#include <unistd.h>

namespace TestSupport {

namespace {

constexpr const char *kAddressVariable = "DBUS_SYSTEM_BUS_ADDRESS";
// Both programs are up in well under a second; this only bounds a broken start.
constexpr int kStartTimeoutMs = 15000;

// The bus configuration: a bus of the type on a socket in our folder that lets everyone
// own and call everything, since no test may depend on the machine's policies.
QByteArray BusConfig(const QString &ASocketPath, const QByteArray &AType = "system")
{
    // AType goes into the type element, so the session bus reuses this text with "session"; the
    // socket lives in the per-run temporary folder, so parallel runs never share a path.
    return "<busconfig><type>" + AType + "</type><listen>unix:path=" + ASocketPath.toUtf8() +
           "</listen>\n"
           " <auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>\n"
           " <allow send_destination=\"*\" eavesdrop=\"true\"/><allow receive_sender=\"*\"/>\n"
           " <allow eavesdrop=\"true\"/></policy></busconfig>\n";
}

// Starts a program and waits for the first line it prints: each program here prints one
// only once it is ready (a bus its address, a stand-in READY).
bool StartReadyProcess(QProcess &AProcess, const QString &AProgram, const QStringList &AArgs,
                       QString &AFirstLine, QString &AError)
{
    AProcess.setProgram(AProgram);
    AProcess.setArguments(AArgs);
    // Read-only: the children never get input, only their stdout is read.
    AProcess.start(QIODevice::ReadOnly);
    if (!AProcess.waitForStarted(kStartTimeoutMs)) {
        AError = AProgram + QStringLiteral(" did not start: ") + AProcess.errorString();
        return false;
    }
    // One deadline for the whole loop, so several partial reads still share a single 15-second
    // budget rather than 15 seconds each.
    const QDeadlineTimer deadline(kStartTimeoutMs);
    while (!AProcess.canReadLine()) {
        // A partial line without a newline keeps the loop waiting; once the deadline has run out,
        // remainingTime() is 0 and the wait fails at once. The process is left running here, so
        // callers must stop it.
        if (!AProcess.waitForReadyRead(int(deadline.remainingTime()))) {
            AError = AProgram + QStringLiteral(" did not get ready: ") +
                     QString::fromUtf8(AProcess.readAllStandardError());
            return false;
        }
    }
    AFirstLine = QString::fromUtf8(AProcess.readLine());
    return true;
}

// Waits up to 5 seconds after SIGTERM, then up to 5 more after SIGKILL, so a hung child costs at
// most about 10 seconds.
void StopChildProcess(QProcess &AProcess)
{
    if (AProcess.state() == QProcess::NotRunning)
        return;
    AProcess.terminate();
    if (!AProcess.waitForFinished(5000)) {
        AProcess.kill();
        AProcess.waitForFinished(5000);
    }
}

// The environment of a stand-in: the bus's address in AVariable, and Debian's own Python
// with its dbus module, whatever else is set up.
QProcessEnvironment StandInEnvironment(const char *AVariable, const QString &AAddress)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(AVariable), AAddress);
    // Dropping these makes the interpreter use its default module paths, so a developer's Python
    // setup cannot hide the system dbus module.
    environment.remove(QStringLiteral("PYTHONPATH"));
    environment.remove(QStringLiteral("PYTHONHOME"));
    return environment;
}

} // namespace

TPrivateSystemBus::~TPrivateSystemBus()
{
    Stop();
}

bool TPrivateSystemBus::Prepare()
{
    // Stop() first, so a second Start() ends the previous children and deletes the previous folder
    // before making a new one.
    Stop();
    FError.clear();
    FDir = std::make_unique<QTemporaryDir>();
    if (!FDir->isValid()) {
        FError = QStringLiteral("cannot create a temporary folder: ") + FDir->errorString();
        return false;
    }
    return true;
}

bool TPrivateSystemBus::Start()
{
    if (!Prepare())
        return false;
    const QString config = FDir->filePath(QStringLiteral("bus.conf"));
    if (!WriteAll(config, BusConfig(FDir->filePath(QStringLiteral("system_bus_socket"))))) {
        FError = QStringLiteral("cannot write ") + config;
        return false;
    }
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) {
        FError = QStringLiteral("dbus-daemon not found on PATH");
        return false;
    }
    QString address;
    // --print-address=1 writes the address to stdout, which is exactly the first line
    // StartReadyProcess waits for; trimmed() removes its newline.
    if (!StartProcess(FDaemon, daemon,
                      {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                       QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")},
                      address))
        return false;
    FAddress = address.trimmed();
    // Marks the daemon as ours, so IsCurrent() also requires it to be running.
    FOwnBus = true;
    return StartLogind();
}

bool TPrivateSystemBus::StartOn(const QString &AAddress)
{
    if (!Prepare())
        return false;
    FAddress = AAddress;
    // The daemon is not started here, so PauseBus(), ResumeBus() and stopping FDaemon do nothing
    // on this path.
    FOwnBus = false;
    return StartLogind();
}

bool TPrivateSystemBus::StartLogind()
{
    // Writes an empty calls file and an empty "{}" behaviour before the program starts, so both
    // files exist when it opens them.
    Reset();
    FLogind.setProcessEnvironment(StandInEnvironment(kAddressVariable, FAddress));
    QString ready;
    if (!StartProcess(FLogind, QStringLiteral(AK_FAKE_LOGIND),
                      {FDir->filePath(QStringLiteral("calls")), FDir->filePath(QStringLiteral("behaviour"))},
                      ready))
        return false;
    if (ready.trimmed() != QLatin1String("READY")) {
        FError = QStringLiteral("the stand-in logind said: ") + ready;
        Stop();
        return false;
    }

    // The guard is made before qputenv, so whatever it captures of the variable is the value from
    // before this bus.
    FAddressGuard =
        std::make_unique<TEnvironmentGuard>(std::initializer_list<const char *>{kAddressVariable});
    if (!qputenv(kAddressVariable, FAddress.toUtf8())) {
        FError = QStringLiteral("cannot set ") + QString::fromLatin1(kAddressVariable);
        Stop();
        return false;
    }
    return true;
}

void TPrivateSystemBus::Stop()
{
    // Releasing the guard first means the variable no longer names the bus while its processes are
    // shutting down.
    FAddressGuard.reset();
    StopProcess(FLogind);
    ResumeBus(); // a stopped bus would not see its SIGTERM
    StopProcess(FDaemon);
    // FError is not cleared here, so a failed start that calls Stop() still reports why.
    FAddress.clear();
    FDir.reset();
}

bool TPrivateSystemBus::IsCurrent() const
{
    // Every condition must hold: for example, if a test overwrote DBUS_SYSTEM_BUS_ADDRESS or the
    // logind program exited, this is false, and callers must not go on to power or session calls.
    return FAddressGuard && !FAddress.isEmpty() && (!FOwnBus || FDaemon.state() == QProcess::Running) &&
           FLogind.state() == QProcess::Running && qgetenv(kAddressVariable) == FAddress.toUtf8();
}

QStringList TPrivateSystemBus::Calls() const
{
    if (!FDir)
        return {};
    // SkipEmptyParts drops the empty piece after the final newline, so an empty file gives an
    // empty list.
    return QString::fromUtf8(ReadAll(FDir->filePath(QStringLiteral("calls"))))
        .split(u'\n', Qt::SkipEmptyParts);
}

QStringList TPrivateSystemBus::SessionLookup()
{
    // Depends on the running account: for uid 1000 this gives "Manager.GetUser(1000)" followed by
    // "User.Display".
    return {QStringLiteral("Manager.GetUser(%1)").arg(::getuid()), QStringLiteral("User.Display")};
}

void TPrivateSystemBus::Reset()
{
    if (!FDir)
        return;
    // Only the files are rewritten; the logind process keeps running and sees the cleared
    // behaviour on its next call.
    WriteAll(FDir->filePath(QStringLiteral("calls")), {});
    WriteAll(FDir->filePath(QStringLiteral("behaviour")), "{}");
}

void TPrivateSystemBus::Refuse(const QString &AMethod, const QString &AErrorName, const QString &AMessage)
{
    // With the defaults, Refuse("PowerOff") stores
    // {"PowerOff":{"error":"org.freedesktop.DBus.Error.AccessDenied","message":"Permission
    // denied"}}.
    SetBehaviour(AMethod, QJsonDocument(QJsonObject{{QStringLiteral("error"), AErrorName},
                                                    {QStringLiteral("message"), AMessage}})
                              .toJson(QJsonDocument::Compact));
}

void TPrivateSystemBus::Delay(const QString &AMethod, double ASeconds)
{
    // Delay("Lock", 2.5) stores {"Lock":{"delay":2.5}}; since SetBehaviour replaces a method's
    // whole entry, this drops an earlier Refuse of the same method.
    SetBehaviour(
        AMethod,
        QJsonDocument(QJsonObject{{QStringLiteral("delay"), ASeconds}}).toJson(QJsonDocument::Compact));
}

bool TPrivateSystemBus::PauseBus()
{
    // SIGSTOP freezes the daemon while its socket stays open, so clients can connect but never get
    // replies.
    return FDaemon.state() == QProcess::Running && ::kill(pid_t(FDaemon.processId()), SIGSTOP) == 0;
}

bool TPrivateSystemBus::ResumeBus()
{
    return FDaemon.state() == QProcess::Running && ::kill(pid_t(FDaemon.processId()), SIGCONT) == 0;
}

void TPrivateSystemBus::SetBehaviour(const QString &AMethod, const QByteArray &AJson)
{
    if (!FDir)
        return;
    const QString fileName = FDir->filePath(QStringLiteral("behaviour"));
    // A missing or unparsable file gives an empty object, so the file is then rebuilt with just
    // this method.
    QJsonObject all = QJsonDocument::fromJson(ReadAll(fileName)).object();
    all.insert(AMethod, QJsonDocument::fromJson(AJson).object());
    WriteAll(fileName, QJsonDocument(all).toJson(QJsonDocument::Compact));
}

bool TPrivateSystemBus::StartProcess(QProcess &AProcess, const QString &AProgram, const QStringList &AArgs,
                                     QString &AFirstLine)
{
    if (StartReadyProcess(AProcess, AProgram, AArgs, AFirstLine, FError))
        return true;
    // Any failed child tears down everything started so far, including the daemon when logind
    // fails.
    Stop();
    return false;
}

void TPrivateSystemBus::StopProcess(QProcess &AProcess)
{
    StopChildProcess(AProcess);
}

TMissingSystemBus::TMissingSystemBus()
{
    // Without a folder the variable is left unchanged and SocketPath() stays empty.
    if (!FDir.isValid())
        return;
    // The name sits inside a folder that exists, but nothing ever creates it, so connecting fails
    // as if no system bus existed; FGuard is declared before FDir, so it is set up before this
    // overwrite.
    FSocketPath = FDir.filePath(QStringLiteral("no_bus_socket"));
    qputenv(kAddressVariable, QByteArray("unix:path=") + FSocketPath.toUtf8());
}

} // namespace TestSupport

namespace TestSupport {

namespace {

constexpr const char *kSessionAddressVariable = "DBUS_SESSION_BUS_ADDRESS";

} // namespace

TPrivateSessionBus::~TPrivateSessionBus()
{
    Stop();
}

bool TPrivateSessionBus::Start()
{
    Stop();
    FError.clear();
    FDir = std::make_unique<QTemporaryDir>();
    const QString config = FDir->filePath(QStringLiteral("session.conf"));
    // Checking validity first keeps WriteAll from being called with a path in a folder that was
    // never created.
    if (!FDir->isValid() ||
        !WriteAll(config, BusConfig(FDir->filePath(QStringLiteral("session_bus_socket")), "session"))) {
        FError = QStringLiteral("cannot write the bus configuration");
        return false;
    }
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    QString address;
    if (daemon.isEmpty() ||
        !StartReadyProcess(FDaemon, daemon,
                           {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                            QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")},
                           address, FError)) {
        // An empty daemon path skips StartReadyProcess, so FError is only set here.
        if (daemon.isEmpty())
            FError = QStringLiteral("dbus-daemon not found on PATH");
        Stop();
        return false;
    }
    FAddress = address.trimmed();
    FAddressGuard = std::make_unique<TEnvironmentGuard>(
        std::initializer_list<const char *>{kSessionAddressVariable, "XDG_RUNTIME_DIR"});
    qputenv(kSessionAddressVariable, FAddress.toUtf8());
    // No way around the private bus to the user's own one.
    qunsetenv("XDG_RUNTIME_DIR");
    return true;
}

void TPrivateSessionBus::Stop()
{
    // Clients go first, then the environment, then the daemon they are connected to.
    StopPortal();
    StopChildProcess(FNotifications);
    FAddressGuard.reset();
    StopChildProcess(FDaemon);
    FAddress.clear();
    FDir.reset();
}

bool TPrivateSessionBus::StartPortal(uint AColorScheme)
{
    // Ends any earlier portal, so calling again with another colour scheme restarts it with the
    // new value.
    StopPortal();
    FPortal.setProcessEnvironment(StandInEnvironment(kSessionAddressVariable, FAddress));
    QString ready;
    if (!StartReadyProcess(FPortal, QStringLiteral(AK_FAKE_PORTAL), {QString::number(AColorScheme)}, ready,
                           FError))
        return false;
    if (ready.trimmed() != QLatin1String("READY")) {
        FError = QStringLiteral("the stand-in portal said: ") + ready;
        StopPortal();
        return false;
    }
    return true;
}

void TPrivateSessionBus::StopPortal()
{
    StopChildProcess(FPortal);
}

bool TPrivateSessionBus::StartNotifications()
{
    StopChildProcess(FNotifications);
    // The program writes into the bus folder, so it cannot run before Start().
    if (!FDir)
        return false;
    FNotifications.setProcessEnvironment(StandInEnvironment(kSessionAddressVariable, FAddress));
    QString ready;
    if (!StartReadyProcess(FNotifications, QStringLiteral(AK_FAKE_NOTIFICATIONS),
                           {FDir->filePath(QStringLiteral("notifications"))}, ready, FError))
        return false;
    if (ready.trimmed() == QLatin1String("READY"))
        return true;
    FError = QStringLiteral("the stand-in notification server said: ") + ready;
    StopChildProcess(FNotifications);
    return false;
}

QStringList TPrivateSessionBus::Notifications() const
{
    QStringList shown;
    if (!FDir)
        return shown;
    // One JSON object per line; blank or malformed lines give an empty object and are skipped.
    // {"app_name":"A","summary":"S","body":"B"} becomes "A|S|B", and a missing key contributes an
    // empty string.
    for (const QByteArray &line : ReadAll(FDir->filePath(QStringLiteral("notifications"))).split('\n')) {
        const QJsonObject call = QJsonDocument::fromJson(line).object();
        if (!call.isEmpty())
            shown << call.value(QStringLiteral("app_name")).toString() + u'|' +
                         call.value(QStringLiteral("summary")).toString() + u'|' +
                         call.value(QStringLiteral("body")).toString();
    }
    return shown;
}

} // namespace TestSupport
