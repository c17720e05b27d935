#include "ui/Help.h"

#include "HelpRecorder.h"
#include "ModalHelper.h"

#include <QTest>

#include <optional>

using namespace ModalHelper;

// The help opener: the page of a topic from the help folders, opened with the desktop's
// opener (a recording xdg-open on PATH here; the offscreen platform has none of its own),
// and the message when there is no page or no opener.
class TestHelp final : public QObject
{
    Q_OBJECT

    std::optional<THelpRecorder> FDesktop;

private slots:
    void init() { FDesktop.emplace(); }
    void cleanup() { FDesktop.reset(); }

    void opensOrExplains_data()
    {
        QTest::addColumn<QString>("topic");
        QTest::addColumn<bool>("opener");
        QTest::addColumn<bool>("shown");     // else the message
        QTest::addColumn<QString>("anchor"); // what follows the page's address

        QTest::newRow("page") << "ak-sched.html" << true << true << "";
        QTest::newRow("page at an anchor") << "ak-sched.html#tasks" << true << true << "#tasks";
        QTest::newRow("no such page") << "ak-starter.html" << true << false << "";
        QTest::newRow("no page outside the folder") << "../help/ak-sched.html" << true << false << "";
        QTest::newRow("no opener") << "ak-sched.html" << false << false << "";
    }

    void opensOrExplains()
    {
        QFETCH(QString, topic);
        QFETCH(bool, opener);
        QFETCH(bool, shown);
        QFETCH(QString, anchor);
        FDesktop->SetOpenerAvailable(opener);

        const TMessageCatcher catcher;
        QCOMPARE(ShowHelp(topic), shown);
        if (shown) {
            QCOMPARE(FDesktop->OpenedUrl(), FDesktop->PageUrl() + anchor);
            QVERIFY(!catcher.Ran());
        } else {
            QVERIFY(catcher.Wait());
            QCOMPARE(catcher.Text(), QStringLiteral("Help is not available on this system!"));
        }
    }
};

QTEST_MAIN(TestHelp)
#include "tst_help.moc"
