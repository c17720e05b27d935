#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

// --help and --version of the program itself: before any other parsing, on standard
// output, exit status 0, no display and no settings touched.
class TestInfoOptions final : public QObject
{
    Q_OBJECT

    // A path, a home folder and the C locale, nothing else.
    static QProcessEnvironment BareEnvironment(const QString &AHome)
    {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
        environment.insert(QStringLiteral("HOME"), AHome);
        environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        return environment;
    }

private slots:
    void answersAndEnds_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("firstLine");

        QTest::newRow("help") << QStringList{"--help"} << "Usage: akstarter [GROUP]... [OPTION]...";
        QTest::newRow("help before a run") << QStringList{"Daily", "/force", "--help", "/logmode:1"}
                                           << "Usage: akstarter [GROUP]... [OPTION]...";
        QTest::newRow("version") << QStringList{"--version"}
                                 << QStringLiteral("Arkivo Starter (Version " AK_VERSION3 ")");
        QTest::newRow("help wins over version")
            << QStringList{"--version", "--help"} << "Usage: akstarter [GROUP]... [OPTION]...";
    }

    void answersAndEnds()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, firstLine);
        QTemporaryDir home;
        QVERIFY(home.isValid());

        QProcess program;
        program.setProcessEnvironment(BareEnvironment(home.path())); // no DISPLAY, no QT_QPA_PLATFORM
        program.start(QStringLiteral(AK_STARTER_PATH), args);
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
        QCOMPARE(out.section(u'\n', 0, 0), firstLine);
        QCOMPARE(QString::fromLocal8Bit(program.readAllStandardError()), QString());
        if (firstLine.startsWith(QLatin1String("Usage")))
            for (const char *option :
                 {"/force", "/logmode:N", "/end:ACTION", "/suspend:MODE", "/ini:PATH", "/lang:CODE",
                  "/portable", "--version", "--task list", "--task import FILE NAME"})
                QVERIFY2(out.contains(QLatin1String(option)), option);
        // Nothing was set up or written for the run the other arguments asked for.
        QVERIFY(QDir(home.path()).isEmpty());
    }

    // A display that does not let the program in ends it with a message that says so,
    // and for root how to let it in, instead of Qt's abort.
    void saysWhenTheDisplayCannotBeOpened()
    {
        const QString display = QStringLiteral(":65000");
        if (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X65000")))
            QSKIP("an X server uses display :65000");
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcessEnvironment environment = BareEnvironment(home.path());
        environment.insert(QStringLiteral("DISPLAY"), display);
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(AK_STARTER_PATH), {QStringLiteral("/ini:") + home.path() + u'/'});
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 1);
        const QString error = QString::fromLocal8Bit(program.readAllStandardError());
        QVERIFY2(error.startsWith(QStringLiteral("AkStarter cannot open its window: the X display \"") +
                                  display + u'"'),
                 qPrintable(error));
        QCOMPARE(error.contains(QLatin1String("xhost +si:localuser:root")), geteuid() == 0);
    }
};

QTEST_GUILESS_MAIN(TestInfoOptions)
#include "tst_infooptions.moc"
