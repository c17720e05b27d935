/*
 * Checks the order in which ChooseAppearance settles on dark or light, and that ApplyAppearance
 * installs the dark palette's window color exactly when dark is chosen. The option decides first;
 * without it, dark needs DarkMode=1 in the configuration file. The portal's color-scheme then
 * decides, 1 for dark and 2 for light, while 0 or no portal leaves it to GTK_THEME. initTestCase
 * starts the private bus once; each row starts the portal if wanted, and cleanup stops it and
 * restores GTK_THEME.
 */
#include "ui/Appearance.h"

#include "support/EnvironmentGuard.h"
#include "support/PrivateSystemBus.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QPalette>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace TestSupport;

// The look at start: the "dark" option, the backup program's DarkMode, and the desktop's
// choice, read from a stand-in portal on a private session bus.
class TestAppearance final : public QObject
{
    Q_OBJECT

    TPrivateSessionBus FBus;
    QTemporaryDir FDir;
    // Optional so init can build a new guard for each row and cleanup can reset it, which puts
    // GTK_THEME back as it was.
    std::optional<TEnvironmentGuard> FGtkTheme;

private slots:
    void initTestCase()
    {
        QVERIFY(FDir.isValid());
        QVERIFY2(FBus.Start(), qPrintable(FBus.Error()));
    }

    void init() { FGtkTheme.emplace({"GTK_THEME"}); }
    void cleanup()
    {
        FBus.StopPortal();
        FGtkTheme.reset();
    }

    void choice_data()
    {
        QTest::addColumn<bool>("option");
        QTest::addColumn<QByteArray>("config"); // the backup program's configuration; empty: none
        QTest::addColumn<int>("portal");        // its color-scheme; -1: no portal
        QTest::addColumn<QByteArray>("gtkTheme");
        QTest::addColumn<bool>("dark");

        const QByteArray darkMode = "[Config]\nDarkMode=1\n";
        QTest::newRow("option wins over everything")
            << true << QByteArray("[Config]\nDarkMode=0\n") << 2 << QByteArray() << true;
        QTest::newRow("option without a configuration") << true << QByteArray() << -1 << QByteArray() << true;
        QTest::newRow("no DarkMode, desktop ignored")
            << false << QByteArray("[Config]\nLangID=de\n") << 1 << QByteArray("Adwaita:dark") << false;
        QTest::newRow("DarkMode off")
            << false << QByteArray("[Config]\nDarkMode=0\n") << 1 << QByteArray() << false;
        QTest::newRow("no configuration file") << false << QByteArray() << 1 << QByteArray() << false;
        QTest::newRow("portal prefers dark") << false << darkMode << 1 << QByteArray() << true;
        // With DarkMode on, the portal's light answer overrides a dark GTK_THEME.
        QTest::newRow("portal prefers light over GTK_THEME")
            << false << darkMode << 2 << QByteArray("Adwaita:dark") << false;
        QTest::newRow("portal without preference, GTK_THEME dark")
            << false << darkMode << 0 << QByteArray("Adwaita:dark") << true;
        QTest::newRow("no portal, GTK_THEME dark")
            << false << darkMode << -1 << QByteArray("Adwaita:dark") << true;
        QTest::newRow("no portal, GTK_THEME light")
            << false << darkMode << -1 << QByteArray("Adwaita") << false;
        QTest::newRow("no portal, no GTK_THEME") << false << darkMode << -1 << QByteArray() << false;
    }

    void choice()
    {
        QFETCH(bool, option);
        QFETCH(QByteArray, config);
        QFETCH(int, portal);
        QFETCH(QByteArray, gtkTheme);
        QFETCH(bool, dark);

        const QString cfgName = FDir.filePath(QStringLiteral("Arkivo.cfg"));
        // The folder is shared by all rows, so an earlier row's file is removed first; an empty
        // config leaves no file at all.
        QFile::remove(cfgName);
        if (!config.isEmpty())
            QVERIFY(WriteAll(cfgName, config));
        if (portal >= 0)
            QVERIFY2(FBus.StartPortal(uint(portal)), qPrintable(FBus.Error()));
        if (gtkTheme.isEmpty())
            qunsetenv("GTK_THEME");
        else
            qputenv("GTK_THEME", gtkTheme);

        const TAppearance appearance = ChooseAppearance(option, cfgName);
        QCOMPARE(appearance, dark ? apDark : apLight);
        ApplyAppearance(appearance);
        // Only the Window color is compared with DarkPalette, so a light appearance must give a
        // different window color.
        QCOMPARE(QApplication::palette().color(QPalette::Window) == DarkPalette().color(QPalette::Window),
                 dark);
    }
};

QTEST_MAIN(TestAppearance)
#include "tst_appearance.moc"
