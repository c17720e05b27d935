/*
 * Tests GetBackupLogName, which reads a task file and works out the full path of the log the
 * backup program writes for it. Before each test, init points the program environment at a
 * settings folder and a backup program path and fixes the clock, so the default log name and any
 * date placeholders are predictable; cleanup puts both back. Data rows write a task file into the
 * temporary folder and compare the result after Fill has turned the folder placeholders into real
 * paths. Further tests cover missing task files, a size limit reported through an optional reason
 * string, the default name taken from the program file, and a destination given by volume label.
 */
#include "backup/TaskFile.h"

#include "config/ProgramEnv.h"
#include "support/EnvironmentGuard.h"
#include "support/TaskFiles.h"
#include "support/TestSupport.h"
#include "util/Clock.h"

#include <QCoreApplication>
#include <QDir>
#include <QRandomGenerator>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// QTest runs each private slot as a test; init and cleanup wrap every test function, while
// initTestCase runs once before all of them.
class TestTaskFile final : public QObject
{
    Q_OBJECT

    QTemporaryDir FDir;
    // The program environment as it was before any test, put back by cleanup so that the settings
    // made by UseBackupProgram do not outlive this test object.
    TProgramEnv FSavedEnv;

    QString LogDir() const { return FDir.filePath(QStringLiteral("logs")); }
    // Ends with a slash, so Fill's "<ini>/" replacement joins the folder and the file name with a
    // single separator.
    QString IniDir() const { return FDir.filePath(QStringLiteral("ini/")); }

    // "<logs>" stands for the existing log folder, "<missing>" for one that does not
    // exist, "<ini>/" for the settings folder.
    QString Fill(QString text) const
    {
        // Works on its own copy of the text, so the caller's string is left as it was; "<missing>"
        // names a folder that initTestCase never creates.
        return text.replace(QStringLiteral("<logs>"), LogDir())
            .replace(QStringLiteral("<missing>"), FDir.filePath(QStringLiteral("missing")))
            .replace(QStringLiteral("<ini>/"), IniDir());
    }

    // Builds a fresh TProgramEnv that sets only the settings folder and the backup program path,
    // and leaves every other field at its default. The rows below show these two values at work:
    // the settings folder is the fallback log folder, and the program path gives the default log
    // name.
    void UseBackupProgram(const QString &akPath)
    {
        TProgramEnv env;
        env.IniDir = IniDir();
        env.AkPath = akPath;
        SetProgramEnv(env);
    }

private slots:
    // Creates the logs and settings folders that the rows rely on, and saves the environment
    // before any test changes it.
    void initTestCase()
    {
        QVERIFY(FDir.isValid());
        QVERIFY(QDir().mkpath(LogDir()));
        QVERIFY(QDir().mkpath(IniDir()));
        FSavedEnv = ProgramEnv();
    }

    void init()
    {
        // The default backup program gives the default name arkivo.log, and a fixed moment makes
        // the %date% and %yam% rows come out the same on every run.
        UseBackupProgram(QStringLiteral("/opt/ak/bin/arkivo"));
        SetFixedNow(QDateTime(QDate(2024, 3, 5), QTime(10, 7, 9)));
    }

    void cleanup()
    {
        SetProgramEnv(FSavedEnv);
        // Runs after each test function, including one that failed, so a changed environment or
        // fixed time does not leak into the next test.
        SetFixedNow(QDateTime());
    }

    // Each row gives the task file name, its raw bytes, the log folder passed in and the expected
    // name, all in Fill's placeholders. The first three rows show the rule for the folder: a
    // missing or empty log folder sends the default name to the settings folder.
    void logNames_data()
    {
        QTest::addColumn<QString>("taskName");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("logDir");
        QTest::addColumn<QString>("expected");

        QTest::newRow("no log name, in the log folder")
            << "Daily.buj" << QByteArray("[Global]\nDestination=/srv/bk\n") << "<logs>"
            << "<logs>/arkivo.log";
        QTest::newRow("no log name, log folder missing")
            << "Daily.buj" << QByteArray("[Global]\nDestination=/srv/bk\n") << "<missing>"
            << "<ini>/arkivo.log";
        QTest::newRow("no log name, no log folder")
            << "Daily.buj" << QByteArray("[Global]\nDestination=/srv/bk\n") << ""
            << "<ini>/arkivo.log";
        QTest::newRow("task name") << "Daily.buj" << QByteArray("[Global]\nLogName=%taskname%.log\n")
                                   << "<logs>"
                                   << "<logs>/Daily.log";
        QTest::newRow("task name in any case")
            << "Daily.buj" << QByteArray("[Global]\nLogName=%TaskName%-%TASKNAME%.log\n") << "<logs>"
            << "<logs>/Daily-Daily.log";
        QTest::newRow("task name with dots")
            << "Daily.full.buj" << QByteArray("[Global]\nLogName=%taskname%.log\n") << "<logs>"
            << "<logs>/Daily.full.log";
        QTest::newRow("sections and keys in any case")
            << "Daily.buj" << QByteArray("[GLOBAL]\nlogname=%taskname%.txt\n") << "<logs>"
            << "<logs>/Daily.txt";
        QTest::newRow("date in a relative name")
            << "Daily.buj" << QByteArray("[Global]\nLogName=ak-%date%.log\n") << "<missing>"
            << "<ini>/ak-2024-03-05.log";
        QTest::newRow("full path") << "Daily.buj" << QByteArray("[Global]\nLogName=/var/log/ak/%yam%.log\n")
                                   << "<logs>"
                                   << "/var/log/ak/2024-03.log";
        // %evar(AK_TF_A)% reads the variable that logNames sets to "alpha", %volume% takes Volume
        // from the [Dir000] section, and %v#3% with BackupCount=7 comes out as 1 here, which gives
        // /srv/Vol1/alpha/1/Daily.log.
        QTest::newRow("below the expanded destination")
            << "Daily.buj"
            << QByteArray(
                   "[Global]\nLogName=%dest%/%taskname%.log\nDestination=/srv/%volume%/%evar(AK_TF_A)%/"
                   "%v#3%\nBackupCount=7\n[Dir000]\nVolume=Vol1\n")
            << "<logs>"
            << "/srv/Vol1/alpha/1/Daily.log";
        // %d#?% expands to nothing in this row, so /srv/%d#?%bk becomes /srv/bk, and the
        // upper-case %DEST% is still recognised.
        QTest::newRow("destination in any case")
            << "Daily.buj" << QByteArray("[Global]\nLogName=%DEST%/x.log\nDestination=/srv/%d#?%bk\n")
            << "<logs>"
            << "/srv/bk/x.log";
        QTest::newRow("count that is no number counts as 1")
            << "Daily.buj"
            << QByteArray("[Global]\nLogName=%dest%/x.log\nDestination=/srv/%v#3%\nBackupCount=seven\n")
            << "<logs>"
            << "/srv/1/x.log";
        QTest::newRow("missing count counts as 1")
            << "Daily.buj" << QByteArray("[Global]\nLogName=%dest%/x.log\nDestination=/srv/%v#3%\n")
            << "<logs>"
            << "/srv/1/x.log";
        // Only a log name that begins with the destination expands it.
        QTest::newRow("destination further on is taken as read")
            << "Daily.buj" << QByteArray("[Global]\nLogName=x-%dest%.log\nDestination=bk-%v#3%\n") << "<logs>"
            << "<logs>/x-bk-%v#3%.log";
        // A label that no mounted volume carries leaves the destination as it was written, label
        // marker included.
        QTest::newRow("destination on a missing volume")
            << "Daily.buj" << QByteArray("[Global]\nLogName=%dest%/x.log\nDestination=:AkNoSuchLabel:/bk\n")
            << "<logs>"
            << ":AkNoSuchLabel:/bk/x.log";
        // With no [Dir000] section, %volume% expands to nothing, and the result is an empty name
        // rather than the default one.
        QTest::newRow("name that expands to nothing")
            << "Daily.buj" << QByteArray("[Global]\nLogName=%volume%\nDestination=bk\n") << "<logs>"
            << "";
        // The bytes start with the UTF-16 little-endian byte order mark and use CRLF line ends;
        // the non-ASCII letter has to come through into the name unchanged.
        QTest::newRow("UTF-16 task file")
            << "Daily.buj"
            << QByteArray("\xff\xfe") + QByteArray(QStringEncoder(QStringEncoder::Utf16LE)(
                                            u"[Global]\r\nLogName=%taskname%-ü.log\r\n"))
            << "<logs>"
            << "<logs>/Daily-ü.log";
        // 4096 random bytes from a fixed seed, so every run writes the same content; no setting
        // can be read from it, and the default name in the log folder is expected.
        QByteArray garbage(4096, '\0');
        QRandomGenerator random(7);
        for (char &c : garbage)
            c = char(random.bounded(256));
        QTest::newRow("binary garbage") << "Daily.buj" << garbage << "<logs>"
                                        << "<logs>/arkivo.log";
    }

    void logNames()
    {
        QFETCH(QString, taskName);
        QFETCH(QByteArray, content);
        QFETCH(QString, logDir);
        QFETCH(QString, expected);
        // The guard is created for AK_TF_A before qputenv changes the variable.
        TestSupport::TEnvironmentGuard guard({"AK_TF_A"});
        qputenv("AK_TF_A", "alpha");
        const QString task = FDir.filePath(taskName);
        QVERIFY(TestSupport::WriteAll(task, content));
        // Fill is applied to both the log folder argument and the expected name, so each row
        // compares real paths.
        QCOMPARE(GetBackupLogName(task, Fill(logDir)), Fill(expected));
    }

    void noLogWithoutATaskFile_data()
    {
        QTest::addColumn<QString>("task");
        QTest::newRow("empty") << "";
        QTest::newRow("missing") << "missing.buj";
        QTest::newRow("a folder") << "logs";
    }

    // An empty name is passed as it is; the others become paths in the temporary folder. "logs" is
    // the folder made in initTestCase, so it exists but is not a file. Every case must give an
    // empty name.
    void noLogWithoutATaskFile()
    {
        QFETCH(QString, task);
        QCOMPARE(GetBackupLogName(task.isEmpty() ? task : FDir.filePath(task), LogDir()), QString());
    }

    // A task file is small; a sparse one of 30 GB must not take the window down (as
    // root, with unsaved settings): it is refused, and the reason reaches the user.
    void oversizedTaskFileIsRefused_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("read");
        // The limit itself is still read; one byte more is refused.
        QTest::newRow("1 MiB") << qint64(MaxTaskFileSize) << true;
        QTest::newRow("one byte more") << qint64(MaxTaskFileSize + 1) << false;
        QTest::newRow("30 GB, sparse") << qint64(30) * 1000 * 1000 * 1000 << false;
    }

    void oversizedTaskFileIsRefused()
    {
        QFETCH(qint64, size);
        QFETCH(bool, read);
        const QString task = FDir.filePath(QStringLiteral("huge.buj"));
        QFile file(task);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        const QByteArray head = "[Global]\nLogName=huge.log\n;";
        QCOMPARE(file.write(head), qint64(head.size()));
        // Real bytes up to the limit, a hole beyond it.
        const qint64 filled = qMin(size, qint64(MaxTaskFileSize + 1)) - head.size() - 1;
        QCOMPARE(file.write(QByteArray(filled, 'x') + '\n'), filled + 1);
        // Only ever extends the file, because the part already written is never longer than size.
        QVERIFY(file.resize(size));
        file.close();
        QString reason;
        const QString name = GetBackupLogName(task, LogDir(), &reason);
        // The file is removed before the checks, so a failing compare does not leave a large file
        // behind for the next row.
        QFile::remove(task);
        QCOMPARE(name, read ? LogDir() + QStringLiteral("/huge.log") : QString());
        // The reason quotes the task path and stays empty when the file is read.
        QCOMPARE(reason,
                 read ? QString() : u'"' + task + QStringLiteral("\" is not read: it is larger than 1 MiB."));
    }

    // The default log name is the program file's name without its extension, with its case kept;
    // when no program was found, the name is arkivo.log.
    void backupProgramNamesTheDefaultLog_data()
    {
        QTest::addColumn<QString>("akPath");
        QTest::addColumn<QString>("expected");
        QTest::newRow("program") << "/opt/ak/bin/arkivo"
                                 << "arkivo.log";
        QTest::newRow("program with an extension") << "/opt/ak/Arkivo.run"
                                                   << "Arkivo.log";
        QTest::newRow("program not found") << ""
                                           << "arkivo.log";
    }

    void backupProgramNamesTheDefaultLog()
    {
        QFETCH(QString, akPath);
        QFETCH(QString, expected);
        UseBackupProgram(akPath);
        const QString task = FDir.filePath(QStringLiteral("Plain.buj"));
        QVERIFY(TestSupport::WriteTaskFile(task, {}));
        // The log folder exists, so the default name is placed there and not in the settings
        // folder.
        QCOMPARE(GetBackupLogName(task, LogDir()), LogDir() + u'/' + expected);
    }

    // A destination that names its volume by label is resolved before it is expanded.
    void destinationOnALabelledVolume()
    {
        // The process id makes a clash with another mounted volume's label unlikely; the modulo
        // keeps it to at most five digits.
        const QString label =
            QStringLiteral("AkTask") + QString::number(QCoreApplication::applicationPid() % 100000);
        TestSupport::TLoopMount volume(FDir.filePath(QStringLiteral("volume")), QStringLiteral("ext4"),
                                       label);
        // A loop mount needs rights the test may not have; without them the test is skipped with
        // the mount error as its message, rather than failing.
        if (!volume.Mounted())
            QSKIP(qPrintable(volume.Error()));
        TestSupport::TTaskFile content;
        content.LogName = QStringLiteral("%dest%/%volume%-%taskname%.log");
        // The destination gives the label in lower case while the volume carries it in mixed case,
        // so the match has to ignore case; %volume% comes out as the label as created, and %v#3%
        // with BackupCount 2 gives 2.
        content.Destination = QStringLiteral(":") + label.toLower() + QStringLiteral(":/Backups/%v#3%");
        content.BackupCount = 2;
        content.Sources = QStringList{QStringLiteral("/home")};
        const QString task = FDir.filePath(QStringLiteral("Weekly.buj"));
        QVERIFY(TestSupport::WriteTaskFile(task, content));
        QCOMPARE(GetBackupLogName(task, LogDir()),
                 volume.MountPoint() + QStringLiteral("/Backups/2/") + label + QStringLiteral("-Weekly.log"));
    }
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestTaskFile)
#include "tst_taskfile.moc"
