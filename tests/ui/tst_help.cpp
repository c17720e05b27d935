#include "ui/Help.h"

#include "ModalHelper.h"
#include "support/EnvironmentGuard.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace ModalHelper;
using namespace TestSupport;

// The help opener: the page of a topic from the help folders, opened with the desktop's
// opener (a recording xdg-open on PATH here; the offscreen platform has none of its own),
// and the message when there is no page or no opener.
class TestHelp final : public QObject
{
    Q_OBJECT

    QTemporaryDir FDir;
    std::optional<TEnvironmentGuard> FPath;

    QString Path(const QString &AName) const { return FDir.filePath(AName); }

private slots:
    void initTestCase()
    {
        QVERIFY(FDir.isValid());
        QVERIFY(QDir().mkpath(Path(QStringLiteral("help"))));
        QVERIFY(QDir().mkpath(Path(QStringLiteral("bin"))));
        QVERIFY(QDir().mkpath(Path(QStringLiteral("nobin"))));
        QVERIFY(WriteAll(Path(QStringLiteral("help/ak-sched.html")), "<html>schedule</html>"));
        const QString opener = Path(QStringLiteral("bin/xdg-open"));
        // PATH holds only this folder while it runs, so the tools are named in full.
        const QByteArray opened = QFile::encodeName(Path(QStringLiteral("bin/opened")));
        QVERIFY(WriteAll(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" + opened + ".tmp' && exec /bin/mv '" +
                                     opened + ".tmp' '" + opened + "'\n"));
        QVERIFY(QFile::setPermissions(opener, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner));
        SetHelpFolders({Path(QStringLiteral("missing")), Path(QStringLiteral("help"))});
    }

    void cleanupTestCase() { SetHelpFolders({}); }

    void init()
    {
        FPath.emplace({"PATH"});
        QFile::remove(Path(QStringLiteral("bin/opened")));
    }
    void cleanup() { FPath.reset(); }

    void opensOrExplains_data()
    {
        QTest::addColumn<QString>("topic");
        QTest::addColumn<bool>("opener");
        QTest::addColumn<QString>("opened"); // the URL the opener got; empty: the message instead

        const QString page = QUrl::fromLocalFile(Path(QStringLiteral("help/ak-sched.html"))).toString();
        QTest::newRow("page") << "ak-sched.html" << true << page;
        QTest::newRow("page at an anchor")
            << "ak-sched.html#tasks" << true << page + QStringLiteral("#tasks");
        QTest::newRow("no such page") << "ak-starter.html" << true << "";
        QTest::newRow("no page outside the folder") << "../help/ak-sched.html" << true << "";
        QTest::newRow("no opener") << "ak-sched.html" << false << "";
    }

    void opensOrExplains()
    {
        QFETCH(QString, topic);
        QFETCH(bool, opener);
        QFETCH(QString, opened);
        qputenv("PATH", QFile::encodeName(Path(opener ? QStringLiteral("bin") : QStringLiteral("nobin"))));

        const TMessageCatcher catcher;
        const bool shown = ShowHelp(topic);
        QCOMPARE(shown, !opened.isEmpty());
        if (shown) {
            QVERIFY(QTest::qWaitFor([&] { return QFile::exists(Path(QStringLiteral("bin/opened"))); }));
            QCOMPARE(QString::fromUtf8(ReadAll(Path(QStringLiteral("bin/opened")))).trimmed(), opened);
            QVERIFY(!catcher.Ran());
        } else {
            QVERIFY(catcher.Wait());
            QCOMPARE(catcher.Text(), QStringLiteral("Help is not available on this system!"));
        }
    }
};

QTEST_MAIN(TestHelp)
#include "tst_help.moc"
