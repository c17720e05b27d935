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

    // Runs the program with AEnvironment to its end.
    static void RunWith(QProcess &AProgram, const QProcessEnvironment &AEnvironment, const QStringList &AArgs)
    {
        AProgram.setProcessEnvironment(AEnvironment);
        AProgram.start(QStringLiteral(AK_STARTER_PATH), AArgs);
        QVERIFY(AProgram.waitForFinished(30000));
    }

    // Runs the program to its end with a small environment of its own: no display unless
    // ADisplay asks for the offscreen one.
    static void Run(QProcess &AProgram, const QString &AHome, const QStringList &AArgs, bool ADisplay)
    {
        QProcessEnvironment environment = BareEnvironment(AHome);
        if (ADisplay) {
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), AHome);
        }
        RunWith(AProgram, environment, AArgs);
    }

private slots:
    void answersAndEnds_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("firstLine");

        QTest::newRow("help") << QStringList{"--help"} << "Usage: akstarter [GROUP]... [OPTION]...";
        QTest::newRow("help before a run") << QStringList{"Daily", "/force", "--help", "/logmode:1"}
                                           << "Usage: akstarter [GROUP]... [OPTION]...";
        QTest::newRow("-h") << QStringList{"Daily", "-h"} << "Usage: akstarter [GROUP]... [OPTION]...";
        QTest::newRow("version") << QStringList{"--version"} << QStringLiteral("akstarter " AK_VERSION3);
        QTest::newRow("-V") << QStringList{"-V", "/force"} << QStringLiteral("akstarter " AK_VERSION3);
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
        Run(program, home.path(), args, false);
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
        QCOMPARE(out.section(u'\n', 0, 0), firstLine);
        if (firstLine.startsWith(QLatin1String("akstarter ")))
            QCOMPARE(out.section(u'\n', 1), QStringLiteral("Arkivo Starter (Version " AK_VERSION3 ")\n"));
        QCOMPARE(QString::fromLocal8Bit(program.readAllStandardError()), QString());
        if (firstLine.startsWith(QLatin1String("Usage")))
            for (const char *option : {"/force", "--force", "--logmode=N", "-V", "/logmode:N", "/end:ACTION",
                                       "/suspend:MODE", "/ini:PATH", "/lang:CODE", "/portable", "--version",
                                       "Arkivo.cfg", "--task list", "--task import FILE NAME"})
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
        RunWith(program, environment, {QStringLiteral("/ini:") + home.path() + u'/'});
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 1);
        const QString error = QString::fromLocal8Bit(program.readAllStandardError());
        QVERIFY2(error.startsWith(QStringLiteral("AkStarter cannot open its window: the X display \"") +
                                  display + u'"'),
                 qPrintable(error));
        QCOMPARE(error.contains(QLatin1String("xhost +si:localuser:root")), geteuid() == 0);
    }

    // A mistyped option starts nothing: exit status 2 and the option named on standard
    // error, with and without a display, before any settings are touched.
    void refusesWhatItDoesNotKnow_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("display");
        QTest::addColumn<QString>("named");

        for (const bool display : {false, true}) {
            const char *mode = display ? "window" : "no display";
            QTest::addRow("%s: --forse", mode) << QStringList{"Daily", "--forse"} << display << "\"--forse\"";
            QTest::addRow("%s: /x", mode) << QStringList{"Daily", "/force", "/x"} << display << "\"/x\"";
            QTest::addRow("%s: /end:reboot", mode)
                << QStringList{"Daily", "/force", "/end:reboot"} << display << "\"/end:reboot\"";
        }
    }

    void refusesWhatItDoesNotKnow()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, display);
        QFETCH(QString, named);
        QTemporaryDir home;
        QVERIFY(home.isValid());

        QProcess program;
        Run(program, home.path(), args, display);
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        const QString error = QString::fromLocal8Bit(program.readAllStandardError());
        QVERIFY2(error.startsWith(QStringLiteral("akstarter: ")) && error.contains(named), qPrintable(error));
        QVERIFY2(error.contains(QLatin1String("akstarter --help")), qPrintable(error));
        QCOMPARE(program.exitCode(), 2);
        QCOMPARE(program.readAllStandardOutput(), QByteArray());
        QStringList left =
            QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        left.removeAll(QStringLiteral(".cache")); // fontconfig's, with a display
        QCOMPARE(left, QStringList());
    }
};

QTEST_GUILESS_MAIN(TestInfoOptions)
#include "tst_infooptions.moc"
