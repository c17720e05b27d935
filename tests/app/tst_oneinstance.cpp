// One window per settings file, as two starts of the program meet it: the second start
// brings the first window forward and ends; a socket left behind by a window that ended
// does not keep the next one from opening; unattended runs are not held back.

#include "support/TestSupport.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace TestSupport;

class TestOneInstance final : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> FDir;

    QString Settings() const { return FDir->filePath(QStringLiteral("settings")) + u'/'; }
    // Made by WindowEnvironment.
    QString Runtime() const { return FDir->filePath(QStringLiteral("runtime")); }

    QProcessEnvironment Environment() const
    {
        QProcessEnvironment env = WindowEnvironment(FDir->path());
        env.remove(QStringLiteral("DISPLAY"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        return env;
    }

    void StartWindow(QProcess &AProcess, const QStringList &AArgs = {})
    {
        AProcess.setProcessEnvironment(Environment());
        AProcess.setStandardInputFile(QProcess::nullDevice());
        AProcess.start(QStringLiteral(AK_STARTER_PATH),
                       QStringList{QStringLiteral("/ini:") + Settings()} + AArgs);
        QVERIFY(AProcess.waitForStarted());
    }

    // The first window listens once its socket is there; empty when none came.
    QString WaitForSocket() const
    {
        const auto socket = [this] {
            const QStringList sockets = QDir(Runtime()).entryList({QStringLiteral("akstarter-*.socket")}, QDir::System);
            return sockets.isEmpty() ? QString() : Runtime() + u'/' + sockets.constFirst();
        };
        static_cast<void>(QTest::qWaitFor([&] { return !socket().isEmpty(); }, 60000));
        return socket();
    }

    static void Stop(QProcess &AProcess)
    {
        if (AProcess.state() != QProcess::NotRunning) {
            kill(pid_t(AProcess.processId()), SIGTERM);
            if (!AProcess.waitForFinished(30000)) {
                kill(pid_t(AProcess.processId()), SIGKILL);
                AProcess.waitForFinished();
            }
        }
    }

private slots:
    void init()
    {
        FDir = std::make_unique<QTemporaryDir>();
        QVERIFY(FDir->isValid());
        QVERIFY(QDir().mkpath(Settings()));
    }

    void secondStartBringsTheFirstForward()
    {
        QProcess first;
        StartWindow(first);
        const QString socket = WaitForSocket();
        QVERIFY(!socket.isEmpty());

        QProcess second;
        StartWindow(second);
        QVERIFY(second.waitForFinished(60000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QVERIFY2(second.readAllStandardError().contains("brought forward"), "no word of the first window");
        QCOMPARE(first.state(), QProcess::Running);

        // Other settings are another window's business.
        QProcess other;
        other.setProcessEnvironment(Environment());
        other.start(QStringLiteral(AK_STARTER_PATH),
                    {QStringLiteral("/ini:") + FDir->filePath(QStringLiteral("other")) + u'/'});
        QVERIFY(other.waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(
            QDir(Runtime()).entryList({QStringLiteral("akstarter-*.socket")}, QDir::System).size(), 2, 60000);
        QCOMPARE(other.state(), QProcess::Running);
        Stop(other);
        Stop(first);
    }

    // A window that was killed leaves its socket; the next start opens all the same and
    // is the one a later start brings forward.
    void aSocketLeftBehindIsTakenOver()
    {
        QProcess first;
        StartWindow(first);
        const QString socket = WaitForSocket();
        QVERIFY(!socket.isEmpty());
        kill(pid_t(first.processId()), SIGKILL);
        QVERIFY(first.waitForFinished(30000));
        struct stat left
        {
        };
        QVERIFY(stat(QFile::encodeName(socket).constData(), &left) == 0);

        QProcess next;
        StartWindow(next);
        const auto listening = [&] {
            struct stat now
            {
            };
            return stat(QFile::encodeName(socket).constData(), &now) == 0 && now.st_ino != left.st_ino;
        };
        QTRY_VERIFY_WITH_TIMEOUT(listening(), 60000);
        QProcess third;
        StartWindow(third);
        QVERIFY(third.waitForFinished(60000));
        QCOMPARE(third.exitCode(), 0);
        QVERIFY(third.readAllStandardError().contains("brought forward"));
        QCOMPARE(next.state(), QProcess::Running);
        Stop(next);
    }
};

QTEST_GUILESS_MAIN(TestOneInstance)
#include "tst_oneinstance.moc"
