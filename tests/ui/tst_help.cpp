#include "ui/Help.h"

#include "HelpRecorder.h"
#include "ModalHelper.h"

#include "support/TestUsers.h"

#include <QPushButton>
#include <QTest>
#include <QTextBrowser>

#include <optional>

using namespace ModalHelper;

// The help: the page of a topic from the help folders, shown in the program's own help
// window (no browser needed), its links, back and forward, and the message when there is
// no page; "Open in browser" hands the page to a browser (a recording xdg-open on PATH
// here; the offscreen platform has none of its own), as root only the desktop user's.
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
        QTest::newRow("no browser needed") << "ak-sched.html" << false << true << "";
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

    // A link to another page of the help opens it in the window; back and forward go
    // through the pages seen, by button and by key. Keyboard only, as a user without a
    // mouse goes.
    void followsLinksBackAndForward()
    {
        QVERIFY(ShowHelp(QStringLiteral("ak-sched.html#tasks")));
        QWidget *window = THelpRecorder::HelpWindow();
        QVERIFY(window && window->isVisible());
        auto *page = window->findChild<QTextBrowser *>(QStringLiteral("tbHelp"));
        auto *back = window->findChild<QPushButton *>(QStringLiteral("bbBack"));
        auto *forward = window->findChild<QPushButton *>(QStringLiteral("bbForward"));
        QVERIFY(page && back && forward);
        QCOMPARE(page->source().toString(), FDesktop->PageUrl() + QStringLiteral("#tasks"));
        QVERIFY(window->windowTitle().endsWith(QStringLiteral("Scheduled tasks")));
        QVERIFY(!back->isEnabled());

        QVERIFY(QTest::qWaitForWindowActive(window));
        QVERIFY(page->hasFocus());
        QTest::keyClick(page, Qt::Key_Tab);
        QTest::keyClick(page, Qt::Key_Return);
        QTRY_COMPARE(page->source().toString(), FDesktop->LinkedUrl() + QStringLiteral("#end"));
        QVERIFY(window->windowTitle().endsWith(QStringLiteral("End actions")));
        QVERIFY(back->isEnabled());
        QVERIFY(!forward->isEnabled());

        QTest::keyClick(back, Qt::Key_Space);
        QCOMPARE(page->source().toString(), FDesktop->PageUrl() + QStringLiteral("#tasks"));
        QVERIFY(forward->isEnabled());
        // The button's key clicks it as a mouse would, after it showed itself pressed.
        QTest::keyClick(window, Qt::Key_Right, Qt::AltModifier);
        QTRY_COMPARE(page->source().toString(), FDesktop->LinkedUrl() + QStringLiteral("#end"));
        // Nothing went to a browser; Esc closes the window.
        QVERIFY(!FDesktop->BrowserCall(0));
        QTest::keyClick(page, Qt::Key_Escape);
        QVERIFY(!window->isVisible());
    }

    // "Open in browser" as root hands the page to the browser of the desktop user behind
    // pkexec or sudo, run as that user; without one no browser is started at all.
    void opensTheBrowserOnlyAsTheDesktopUser_data()
    {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<bool>("ofTheUser"); // else root's id 0
        QTest::newRow("pkexec") << "PKEXEC_UID" << true;
        QTest::newRow("sudo") << "SUDO_UID" << true;
        QTest::newRow("pkexec from root") << "PKEXEC_UID" << false;
        QTest::newRow("neither") << "" << false;
    }
    void opensTheBrowserOnlyAsTheDesktopUser()
    {
        QFETCH(QString, variable);
        QFETCH(bool, ofTheUser);
        if (!TestSupport::IsRoot())
            QSKIP("needs root");
        TestSupport::TTestUser user(QStringLiteral("Desktop-Pass 2"));
        if (!user.Created())
            QSKIP(qPrintable(user.Error()));
        const TestSupport::TEnvironmentGuard guard({"PKEXEC_UID", "SUDO_UID"});
        qunsetenv("PKEXEC_UID");
        qunsetenv("SUDO_UID");
        if (!variable.isEmpty())
            qputenv(qPrintable(variable), QByteArray::number(ofTheUser ? user.Uid() : 0));

        QVERIFY(ShowHelp(QStringLiteral("ak-sched.html")));
        QWidget *window = THelpRecorder::HelpWindow();
        auto *browser = window->findChild<QPushButton *>(QStringLiteral("bbBrowser"));
        QVERIFY(browser);
        const TMessageCatcher catcher;
        QTest::keyClick(browser, Qt::Key_Space);
        if (ofTheUser) {
            const auto call = FDesktop->BrowserCall();
            QVERIFY(call);
            QCOMPARE(call->Uid, user.Uid());
            QCOMPARE(call->Url, FDesktop->PageUrl());
            QVERIFY(!catcher.Ran());
        } else {
            QVERIFY(catcher.Wait());
            QVERIFY2(catcher.Text().startsWith(
                         QStringLiteral("AkStarter runs as root and starts no browser as root.")),
                     qPrintable(catcher.Text()));
            QVERIFY(!FDesktop->BrowserCall(0));
        }
    }
};

QTEST_MAIN(TestHelp)
#include "tst_help.moc"
