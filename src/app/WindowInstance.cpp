#include "app/WindowInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int AnswerWaitMs = 3000;
const QByteArray RaiseRequest = QByteArrayLiteral("raise\n");
const QByteArray RaisedAnswer = QByteArrayLiteral("raised\n");

// A folder of this account alone: no link, owned by it, closed to everybody else.
bool PrivateFolder(const QString &AFolder)
{
    struct stat info
    {
    };
    return lstat(QFile::encodeName(AFolder).constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == geteuid() && (info.st_mode & 077) == 0;
}

// The session's runtime folder, else one of this account's own below the temporary
// folder, as ssh-agent keeps its socket. Empty when neither can be trusted.
QString SocketFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtime) && PrivateFolder(runtime))
        return runtime;
    const QString own = QDir::tempPath() + QStringLiteral("/akstarter-") + QString::number(geteuid());
    mkdir(QFile::encodeName(own).constData(), 0700);
    return PrivateFolder(own) ? own : QString();
}

} // namespace

TWindowInstance::TClaim TWindowInstance::Claim(const QString &AIniName)
{
    const QString folder = SocketFolder();
    if (folder.isEmpty())
        return wcFirst; // nothing to coordinate through: as before, one window each
    const QString file = QFileInfo(AIniName).absoluteFilePath();
    const QString path =
        folder + QStringLiteral("/akstarter-") +
        QString::fromLatin1(
            QCryptographicHash::hash(QFile::encodeName(file), QCryptographicHash::Sha256).toHex().left(24)) +
        QStringLiteral(".socket");

    QLocalSocket other;
    other.connectToServer(path);
    if (other.waitForConnected(AnswerWaitMs)) {
        other.write(RaiseRequest);
        other.flush();
        QByteArray answer;
        while (!answer.endsWith('\n') && other.waitForReadyRead(AnswerWaitMs))
            answer += other.readAll();
        return answer == RaisedAnswer ? wcForwarded : wcReadOnly;
    }
    // Nobody answers: a socket left by a window that ended without removing it.
    QLocalServer::removeServer(path);
    FServer.setSocketOptions(QLocalServer::UserAccessOption);
    if (!FServer.listen(path))
        return wcReadOnly;
    connect(&FServer, &QLocalServer::newConnection, this, &TWindowInstance::Answer);
    return wcFirst;
}

void TWindowInstance::Answer()
{
    while (QLocalSocket *socket = FServer.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
            if (!socket->canReadLine())
                return;
            if (socket->readLine() != RaiseRequest)
                return socket->abort();
            if (FWindow) {
                FWindow->setWindowState(FWindow->windowState() & ~Qt::WindowMinimized);
                FWindow->show();
                FWindow->raise();
                FWindow->activateWindow();
            }
            socket->write(RaisedAnswer);
            socket->disconnectFromServer();
        });
    }
}
