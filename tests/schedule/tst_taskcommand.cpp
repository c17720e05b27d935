// "akstarter --task ...", run as a test account against that account's own systemd user
// manager, and as root without any manager.

#include "schedule/TaskUnits.h"
#include "support/EnvironmentGuard.h"
#include "support/PrivateSystemBus.h"
#include "support/SystemdManager.h"
#include "support/TestSupport.h"
#include "support/TestUsers.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace TestSupport;

namespace {

// The path to the program under test comes from the AK_STARTER_PATH build macro. Every call in
// these tests passes "--task" as its first argument, either through Task or through a QProcess
// started as root.
const QString StarterProgram = QStringLiteral(AK_STARTER_PATH);
// This folder holds the packaged resume targets. The resumed test copies them into the system
// manager's unit folder (system/) and the account manager's unit folder (user/).
const QString PackagingDir = QStringLiteral(AK_PACKAGING_DIR);

// A task "on waking up the computer" that runs AProgram with AArguments.
QByteArray WakeTaskXml(const QByteArray &AProgram, const QByteArray &AArguments)
{
    // WakeUpQuery is escaped with toHtmlEscaped, so its markup characters cannot break the
    // document. AProgram and AArguments are inserted raw, so callers must escape them; the resumed
    // test writes ">>" as "&gt;&gt;" for this reason.
    return "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
           "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n"
           "  <Triggers><EventTrigger><Enabled>true</Enabled><Subscription>" +
           QString::fromLatin1(WakeUpQuery).toHtmlEscaped().toUtf8() +
           "</Subscription>"
           "</EventTrigger></Triggers>\n"
           "  <Principals><Principal id=\"Author\"><LogonType>InteractiveToken</LogonType></Principal>"
           "</Principals>\n"
           "  <Settings><DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries></Settings>\n"
           "  <Actions Context=\"Author\"><Exec><Command>" +
           AProgram + "</Command><Arguments>" + AArguments + "</Arguments></Exec></Actions>\n</Task>\n";
}

// Changes only the owner, because gid_t(-1) leaves the group unchanged. lchown acts on a final
// symlink itself and does not follow it. Returns true only on success.
bool Chown(const QString &APath, uid_t AUid)
{
    return ::lchown(QFile::encodeName(APath).constData(), AUid, gid_t(-1)) == 0;
}

// Builds a daily calendar trigger at 03:30 with the description "Nightly backup" and an extra
// Settings child, Vendor. APrincipal is pasted verbatim, so each test chooses the logon type and
// account. The list, show and export checks below rely on these exact values.
QByteArray TaskXml(const QByteArray &APrincipal, const QByteArray &AProgram, const QByteArray &AArguments)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
           "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n"
           "  <RegistrationInfo><Description>Nightly "
           "backup</Description><Author>tester</Author></RegistrationInfo>\n"
           "  <Triggers><CalendarTrigger><StartBoundary>2025-01-01T03:30:00</StartBoundary>"
           "<ScheduleByDay><DaysInterval>1</DaysInterval></ScheduleByDay></CalendarTrigger></Triggers>\n"
           "  <Principals><Principal id=\"Author\">" +
           APrincipal +
           "</Principal></Principals>\n"
           "  "
           "<Settings><DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries><Vendor>kept</Vendor></"
           "Settings>\n"
           "  <Actions Context=\"Author\"><Exec><Command>" +
           AProgram + "</Command><Arguments>" + AArguments + "</Arguments></Exec></Actions>\n</Task>\n";
}

} // namespace

// All slots share one test account and its user manager, both made in initTestCase. FSystem is
// created only by the resumed test. Each slot deletes what it imports, because errors() expects
// "list" to be empty afterwards.
class TestTaskCommand final : public QObject
{
    Q_OBJECT

    std::unique_ptr<TTestUser> FUser;
    // The account's user manager. Task runs every command through it as the account. Its Scratch,
    // DataHome, UnitFolder, RuntimeDir and RuntimeRoot locate the files the tests check.
    std::unique_ptr<TSystemdManager> FManager;
    // Stands in for the system manager in "--task resumed".
    std::unique_ptr<TSystemdManager> FSystem;

    // One run of the starter. ExitCode stays -1 only if it is never assigned.
    struct TResult
    {
        int ExitCode = -1;
        QString Output;
        QString Error;
    };

    // Prepends "--task" and runs the starter as the account through FManager->RunAs. AInput is
    // passed along with the arguments, and the password test sends its password through it. Both
    // output streams are decoded as UTF-8.
    TResult Task(const QStringList &AArgs, const QByteArray &AInput = {})
    {
        QByteArray output;
        QByteArray error;
        TResult result;
        result.ExitCode = FManager->RunAs(StarterProgram, QStringList{QStringLiteral("--task")} + AArgs,
                                          &output, &error, AInput);
        result.Output = QString::fromUtf8(output);
        result.Error = QString::fromUtf8(error);
        return result;
    }

    // Written by the account's wake task when it runs.
    QString Evidence() const { return FManager->Scratch() + QStringLiteral("/woke"); }

    // Writes into the manager's scratch folder and chowns the file to the account, so the starter
    // running as that account can read it. Rows that reuse a name, such as task.xml in errors,
    // overwrite the previous content.
    QString WriteFile(const QString &AName, const QByteArray &AContent)
    {
        const QString name = FManager->Scratch() + u'/' + AName;
        WriteAll(name, AContent);
        RunSystemTool(QStringLiteral("chown"), {FUser->Name(), name});
        return name;
    }

private slots:
    // Skips the whole test instead of failing when not root or when the account or manager cannot
    // be set up. The manager is built from the user, so the user must exist first.
    void initTestCase()
    {
        if (!IsRoot())
            QSKIP("needs root for the manager and the test account");
        FUser = std::make_unique<TTestUser>(QStringLiteral("Command-pw 2"));
        if (!FUser->Created())
            QSKIP(qPrintable(FUser->Error()));
        FManager = std::make_unique<TSystemdManager>(FUser.get());
        if (!FManager->Start())
            QSKIP(qPrintable(FManager->Error()));
    }

    // Either pointer may be null if initTestCase skipped or the resumed test never ran. The system
    // manager is stopped before the account's.
    void cleanupTestCase()
    {
        if (FSystem)
            FSystem->Stop();
        if (FManager)
            FManager->Stop();
    }

    // A user's own tasks from import to delete, in his own manager and folders.
    void ownTasksFromImportToDelete()
    {
        const QString file =
            WriteFile(QStringLiteral("sleeper.xml"),
                      TaskXml("<LogonType>InteractiveToken</LogonType>", "/bin/sleep", "30"));
        // The space in "Nightly run" shows up as \x20 in both the stored definition under DataHome
        // and the timer unit's file name, as the two checks below assert.
        TResult result = Task({QStringLiteral("import"), file, QStringLiteral("Nightly run")});
        QVERIFY2(result.ExitCode == 0, qPrintable(result.Error));
        QVERIFY(
            QFileInfo::exists(FManager->DataHome() + QStringLiteral("/akstarter/tasks/Nightly\\x20run.xml")));
        QVERIFY(
            QFileInfo::exists(FManager->UnitFolder() + QStringLiteral("/akstarter-Nightly\\x20run.timer")));

        // One line per task with six tab-separated columns: name, state, next run, last run ("-"
        // when never run), last result, and schedule text.
        result = Task({QStringLiteral("list")});
        QCOMPARE(result.ExitCode, 0);
        QStringList columns = result.Output.trimmed().split(u'\t');
        QCOMPARE(columns.size(), 6);
        QCOMPARE(columns[0], QStringLiteral("Nightly run"));
        QCOMPARE(columns[1], QStringLiteral("Ready"));
        // Only the time is checked, because the date of the next run depends on when the test
        // runs.
        QVERIFY2(columns[2].endsWith(QStringLiteral("03:30:00")), qPrintable(columns[2]));
        QCOMPARE(columns[3], QStringLiteral("-"));
        QCOMPARE(columns[4], QStringLiteral("0"));
        QCOMPARE(columns[5], QStringLiteral("At 03:30 every day"));
        // The same for machines: one JSON array, moments in ISO 8601 with their offset.
        const auto listed = [this] {
            const TResult json = Task({QStringLiteral("list"), QStringLiteral("--json")});
            const QJsonArray tasks = QJsonDocument::fromJson(json.Output.toUtf8()).array();
            return tasks.size() == 1 && json.ExitCode == 0 ? tasks.at(0).toObject() : QJsonObject();
        };
        QJsonObject task = listed();
        QCOMPARE(task.value(QStringLiteral("name")).toString(), QStringLiteral("Nightly run"));
        QCOMPARE(task.value(QStringLiteral("state")).toString(), QStringLiteral("ready"));
        QCOMPARE(task.value(QStringLiteral("enabled")), QJsonValue(true));
        QCOMPARE(task.value(QStringLiteral("lastRun")), QJsonValue(QJsonValue::Null));
        QCOMPARE(task.value(QStringLiteral("lastResult")), QJsonValue(0));
        const QString nextText = task.value(QStringLiteral("nextRun")).toString();
        const QDateTime next = QDateTime::fromString(nextText, Qt::ISODate);
        // The next run must parse as ISO 8601 and end in Z or ±hh:mm. Converting it to local time
        // must give 03:30, which shows the offset matches the schedule's local time.
        QVERIFY2(next.isValid() &&
                     QRegularExpression(QStringLiteral("(Z|[+-]\\d\\d:\\d\\d)$")).match(nextText).hasMatch(),
                 qPrintable(nextText));
        QCOMPARE(next.toLocalTime().time(), QTime(3, 30));

        // The name is given in capitals, and the lookup still finds "Nightly run", so names are
        // matched case-insensitively.
        result = Task({QStringLiteral("show"), QStringLiteral("NIGHTLY RUN")});
        QCOMPARE(result.ExitCode, 0);
        for (const char *line :
             {"Name: Nightly run", "Description: Nightly backup", "Application: /bin/sleep",
              "Command line parameters: 30", "Time schedule: 1: At 03:30 every day"})
            QVERIFY2(result.Output.contains(QString::fromLatin1(line)), qPrintable(result.Output));

        // Export keeps the Vendor element, which the schedule does not use, so the stored document
        // is returned as imported rather than rebuilt.
        result = Task({QStringLiteral("export"), QStringLiteral("Nightly run")});
        QCOMPARE(result.ExitCode, 0);
        QVERIFY(result.Output.contains(QStringLiteral("<Vendor>kept</Vendor>")));
        QVERIFY(result.Output.contains(QStringLiteral("<Description>Nightly backup</Description>")));

        // "run" starts /bin/sleep 30. The state is polled for up to 10 s because the start
        // completes after the command returns.
        QCOMPARE(Task({QStringLiteral("run"), QStringLiteral("Nightly run")}).ExitCode, 0);
        QVERIFY(QTest::qWaitFor(
            [&] { return Task({QStringLiteral("list")}).Output.contains(QStringLiteral("\tRunning\t")); },
            10000));
        // After "stop" and the return to Ready, the last-result column holds 143 for the stopped
        // sleep.
        QCOMPARE(Task({QStringLiteral("stop"), QStringLiteral("Nightly run")}).ExitCode, 0);
        QVERIFY(QTest::qWaitFor(
            [&] { return Task({QStringLiteral("list")}).Output.contains(QStringLiteral("\tReady\t")); },
            10000));
        QVERIFY(Task({QStringLiteral("list")}).Output.contains(QStringLiteral("\t143\t")));

        // Disabling shows in both the table and the JSON (state "disabled", enabled false).
        // Enabling brings back Ready.
        QCOMPARE(Task({QStringLiteral("disable"), QStringLiteral("Nightly run")}).ExitCode, 0);
        QVERIFY(Task({QStringLiteral("list")}).Output.contains(QStringLiteral("\tDisabled\t")));
        task = listed();
        QCOMPARE(task.value(QStringLiteral("state")).toString(), QStringLiteral("disabled"));
        QCOMPARE(task.value(QStringLiteral("enabled")), QJsonValue(false));
        QCOMPARE(Task({QStringLiteral("enable"), QStringLiteral("Nightly run")}).ExitCode, 0);
        QVERIFY(Task({QStringLiteral("list")}).Output.contains(QStringLiteral("\tReady\t")));

        // The export imports again under another name.
        const QString exported =
            WriteFile(QStringLiteral("exported.xml"),
                      Task({QStringLiteral("export"), QStringLiteral("Nightly run")}).Output.toUtf8());
        // Re-importing the exported text under "Copy" proves export yields a valid definition. Two
        // newlines in the list output mean two tasks, each on its own line.
        QCOMPARE(Task({QStringLiteral("import"), exported, QStringLiteral("Copy")}).ExitCode, 0);
        QCOMPARE(Task({QStringLiteral("list")}).Output.count(u'\n'), 2);

        // With both tasks deleted, the text output is empty and the JSON is "[]\n". The first
        // task's timer unit is removed as well.
        QCOMPARE(Task({QStringLiteral("delete"), QStringLiteral("Nightly run")}).ExitCode, 0);
        QCOMPARE(Task({QStringLiteral("delete"), QStringLiteral("Copy")}).ExitCode, 0);
        result = Task({QStringLiteral("list")});
        QCOMPARE(result.ExitCode, 0);
        QCOMPARE(result.Output, QString());
        QCOMPARE(Task({QStringLiteral("list"), QStringLiteral("--json")}).Output, QStringLiteral("[]\n"));
        QVERIFY(
            !QFileInfo::exists(FManager->UnitFolder() + QStringLiteral("/akstarter-Nightly\\x20run.timer")));
    }

    // Every row expects exit code 1, the message on standard error, nothing on standard output,
    // and an empty list afterwards. An "@" in args becomes the path of the written task.xml.
    void errors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("document"); // written to task.xml when not empty
        QTest::addColumn<QString>("message");
        QTest::newRow("no such task")
            << QStringList{"show", "Nope"} << QByteArray() << "\"Nope\" does not exist";
        QTest::newRow("unknown verb") << QStringList{"frobnicate"} << QByteArray() << "Usage:";
        QTest::newRow("name missing") << QStringList{"run"} << QByteArray() << "Usage:";
        QTest::newRow("list with another option") << QStringList{"list", "--xml"} << QByteArray() << "Usage:";
        // The document is cut off after an opening Triggers element.
        QTest::newRow("broken document") << QStringList{"import", "@", "Broken"}
                                         << QByteArray("<Task><Triggers>") << "no valid task definition";
        QTest::newRow("missing file") << QStringList{"import", "/nonexistent/task.xml", "X"} << QByteArray()
                                      << "Cannot read /nonexistent/task.xml";
        // The principal names root with logon type S4U. The account running the import may not
        // create a task for another account, and the row expects "Operation not permitted".
        QTest::newRow("another account")
            << QStringList{"import", "@", "Other"}
            << TaskXml("<UserId>root</UserId><LogonType>S4U</LogonType>", "/bin/true", "")
            << "Operation not permitted";
        // "+", "!", "@", "-" and ":" are the prefixes systemd reads at the start of an Exec
        // command line, and "sh" is a bare name. Each of these commands must be refused with a
        // message asking for a full path.
        for (const char *program : {"+/bin/sh", "!/bin/sh", "@/bin/sh", "-/bin/sh", ":/bin/sh", "sh"})
            QTest::newRow(program) << QStringList{"import", "@", "Prefixed"}
                                   << TaskXml("<LogonType>InteractiveToken</LogonType>", program, "-c id")
                                   << "full path";
        // "resume" is refused as reserved; the resumed test's units use the name akstarter-resume.
        QTest::newRow("the resume units' name")
            << QStringList{"import", "@", "resume"}
            << TaskXml("<LogonType>InteractiveToken</LogonType>", "/bin/true", "") << "reserved";
        // Adds 33 empty attributes to the Settings element. The row expects this to be refused
        // with a message naming attributes.
        QTest::newRow("attributes")
            << QStringList{"import", "@", "Attributes"}
            << TaskXml("<LogonType>InteractiveToken</LogonType>", "/bin/true", "")
                   .replace("<Settings>", QByteArray("<Settings" + QByteArray(" a=''").repeated(33) + ">"))
            << "attributes";
        // An empty Command element must be reported as having no program to start.
        QTest::newRow("no program") << QStringList{"import", "@", "Empty"}
                                    << TaskXml("<LogonType>InteractiveToken</LogonType>", "", "")
                                    << "no program to start";
    }
    // task.xml is written only for rows with a document, so a row such as "missing file" keeps its
    // path as given.
    void errors()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, document);
        QFETCH(QString, message);
        if (!document.isEmpty())
            args.replaceInStrings(QStringLiteral("@"), WriteFile(QStringLiteral("task.xml"), document));
        const TResult result = Task(args);
        QCOMPARE(result.ExitCode, 1);
        QVERIFY2(result.Error.contains(message), qPrintable(result.Error));
        QCOMPARE(result.Output, QString());
        // The empty list confirms that a failed command leaves no task behind.
        QCOMPARE(Task({QStringLiteral("list")}).Output, QString());
    }

    // Principals of documents from other computers run as the user himself, and "show" says
    // whom the unit really runs as.
    void principalsOfTheUser_data()
    {
        // Each row is pasted into TaskXml as the principal after every "@" is replaced by the
        // account's name.
        QTest::addColumn<QByteArray>("principal"); // "@": the account
        QTest::newRow("highest available")
            << QByteArray("<LogonType>InteractiveToken</LogonType><RunLevel>HighestAvailable</RunLevel>");
        QTest::newRow("the Users group") << QByteArray("<GroupId>S-1-5-32-545</GroupId>");
        QTest::newRow("with a domain")
            << QByteArray("<UserId>HOME\\@</UserId><LogonType>InteractiveToken</LogonType>");
        QTest::newRow("a Windows account")
            << QByteArray("<UserId>S-1-5-21-1-2-3-1001</UserId><LogonType>InteractiveToken</LogonType>");
    }
    // For each row, the import must succeed and "show" must print "Runs as:" followed by the
    // account's name on a line of its own. Deleting at the end lets the next row reuse the name
    // "Principal".
    void principalsOfTheUser()
    {
        QFETCH(QByteArray, principal);
        principal.replace('@', FUser->Name().toUtf8());
        const QString file = WriteFile(QStringLiteral("principal.xml"), TaskXml(principal, "/bin/true", ""));
        TResult result = Task({QStringLiteral("import"), file, QStringLiteral("Principal")});
        QVERIFY2(result.ExitCode == 0, qPrintable(result.Error));
        result = Task({QStringLiteral("show"), QStringLiteral("Principal")});
        QVERIFY2(result.Output.contains(QStringLiteral("\nRuns as: ") + FUser->Name() + u'\n'),
                 qPrintable(result.Output));
        QCOMPARE(Task({QStringLiteral("delete"), QStringLiteral("Principal")}).ExitCode, 0);
    }

    // Control characters of a definition never reach the terminal: C0, DEL and C1 (a CSI
    // would steer it) become blanks in "show" and "export".
    void controlCharactersAreBlanked()
    {
        // The description becomes "Nightly", the UTF-8 encoding of U+009B, "2J", DEL, then
        // "backup". Each control character blanked gives "Nightly 2J backup", which both verbs
        // must print.
        QByteArray xml = TaskXml("<LogonType>InteractiveToken</LogonType>", "/bin/true", "");
        xml.replace("Nightly backup", "Nightly\xc2\x9b"
                                      "2J\x7f"
                                      "backup");
        const QString file = WriteFile(QStringLiteral("controls.xml"), xml);
        QCOMPARE(Task({QStringLiteral("import"), file, QStringLiteral("Controls")}).ExitCode, 0);
        for (const char *verb : {"show", "export"}) {
            const TResult result = Task({QString::fromLatin1(verb), QStringLiteral("Controls")});
            QCOMPARE(result.ExitCode, 0);
            QVERIFY2(result.Output.contains(QStringLiteral("Nightly 2J backup")), qPrintable(result.Output));
            QVERIFY(!result.Output.contains(QChar(0x9b)));
        }
        QCOMPARE(Task({QStringLiteral("delete"), QStringLiteral("Controls")}).ExitCode, 0);
    }

    // A password task of the user himself: the password comes on standard input and is
    // checked with PAM, never stored.
    void passwordOnStandardInput()
    {
        // A Password logon naming the account itself.
        const QByteArray principal =
            "<UserId>" + FUser->Name().toUtf8() + "</UserId><LogonType>Password</LogonType>";
        const QString file = WriteFile(QStringLiteral("password.xml"), TaskXml(principal, "/bin/true", ""));
        // A wrong password on standard input ends with exit code 1 and "was not accepted". The
        // same file is then imported with the real password plus a newline.
        TResult result = Task({QStringLiteral("import"), file, QStringLiteral("With password")}, "wrong\n");
        QCOMPARE(result.ExitCode, 1);
        QVERIFY2(result.Error.contains(QStringLiteral("was not accepted")), qPrintable(result.Error));
        result = Task({QStringLiteral("import"), file, QStringLiteral("With password")},
                      FUser->Password().toUtf8() + '\n');
        QVERIFY2(result.ExitCode == 0, qPrintable(result.Error));
        // The stored definition must exist, and the password must not appear in it.
        QByteArray stored =
            ReadAll(FManager->DataHome() + QStringLiteral("/akstarter/tasks/With\\x20password.xml"));
        QVERIFY(!stored.isEmpty());
        QVERIFY(!stored.contains(FUser->Password().toUtf8()));
        QCOMPARE(Task({QStringLiteral("delete"), QStringLiteral("With password")}).ExitCode, 0);
    }

    // After the computer woke up, root starts the resume target in the system manager and
    // in every user manager below the runtime root, on its private socket: the account's
    // wake task runs in the account's own manager. Another account's planted folder or
    // socket is never spoken to.
    void resumedReachesTheAccountsManager_data()
    {
        // Each row names the kind of object planted under a foreign id. The empty row uses the
        // account's real runtime root and expects the wake task to run.
        QTest::addColumn<QString>("plant");
        QTest::addColumn<QString>("reason"); // why root refuses a planted one
        QTest::newRow("the account's own manager") << ""
                                                   << "";
        QTest::newRow("socket linked for another id") << "socket link"
                                                      << "its socket is a link";
        QTest::newRow("socket of the account for another id") << "socket of the account"
                                                              << "belongs to another account";
        QTest::newRow("folder linked for another id") << "folder link"
                                                      << "a folder is a link";
        QTest::newRow("folder of the account for another id") << "folder of the account"
                                                              << "a folder belongs to another account";
    }
    void resumedReachesTheAccountsManager()
    {
        QFETCH(QString, plant);
        QFETCH(QString, reason);
        // Set up once and reused by later rows. The system manager gets the system resume target.
        // The account's manager gets the user resume target, owned by the account. The account
        // imports the wake task.
        if (!FSystem) {
            FSystem = std::make_unique<TSystemdManager>();
            QVERIFY(QDir().mkpath(FSystem->UnitFolder()));
            QVERIFY(QFile::copy(PackagingDir + QStringLiteral("/system/akstarter-resume.target"),
                                FSystem->UnitFolder() + QStringLiteral("/akstarter-resume.target")));
            QVERIFY2(FSystem->Start(), qPrintable(FSystem->Error()));
            const QString target = FManager->UnitFolder() + QStringLiteral("/akstarter-resume.target");
            // mkdir runs as the account, so the unit folder belongs to it.
            QCOMPARE(FManager->RunAs(QStringLiteral("mkdir"), {QStringLiteral("-p"), FManager->UnitFolder()}),
                     0);
            QVERIFY(QFile::copy(PackagingDir + QStringLiteral("/user/akstarter-resume.target"), target));
            QVERIFY(Chown(target, FUser->Uid()));
            // The wake task appends "ran" to Evidence. ">>" is escaped because WakeTaskXml inserts
            // the arguments raw.
            const QString file = WriteFile(
                QStringLiteral("wake.xml"),
                WakeTaskXml("/bin/sh", "-c \"echo ran &gt;&gt; " + QFile::encodeName(Evidence()) + '"'));
            const TResult result = Task({QStringLiteral("import"), file, QStringLiteral("On waking")});
            QVERIFY2(result.ExitCode == 0, qPrintable(result.Error));
        }
        // Removing any earlier evidence means each row's check sees only its own run.
        QFile::remove(Evidence());

        // The planted folder is removed when the row ends. The runtime root is replaced only in
        // rows that plant something.
        QTemporaryDir planted;
        QString runtimeRoot = FManager->RuntimeRoot();
        if (!plant.isEmpty()) {
            // Planted by the account in a runtime root of root's, under an id not its own.
            runtimeRoot = planted.path();
            // This runtime root belongs to root and is readable by all (0755). Its only entry is
            // the planted folder for id 65534, so the account's real manager is not reachable
            // through it.
            QCOMPARE(::chmod(QFile::encodeName(runtimeRoot).constData(), 0755), 0);
            const uid_t other = 65534; // nobody
            const QString folder = runtimeRoot + u'/' + QString::number(other);
            // The account's real private socket, which each planted row links to.
            const QString socket = FManager->RuntimeDir() + QStringLiteral("/systemd/private");
            // In "folder link", the folder for 65534 is a symlink to the account's own runtime
            // directory.
            if (plant == u"folder link") {
                QCOMPARE(::symlink(QFile::encodeName(FManager->RuntimeDir()).constData(),
                                   QFile::encodeName(folder).constData()),
                         0);
            } else {
                // In "folder of the account", the folders are owned by the account; otherwise by
                // 65534. A hard link to the account's socket keeps the account as owner, which
                // gives the row "socket of the account" its reason.
                const uid_t owner = plant == u"folder of the account" ? FUser->Uid() : other;
                QVERIFY(QDir().mkpath(folder + QStringLiteral("/systemd")));
                for (const QString &path : {folder, QString(folder + QStringLiteral("/systemd"))}) {
                    QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0700), 0);
                    QVERIFY(Chown(path, owner));
                }
                const QByteArray target = QFile::encodeName(folder + QStringLiteral("/systemd/private"));
                QCOMPARE(plant == u"socket link" ? ::symlink(QFile::encodeName(socket).constData(), target)
                                                 : ::link(QFile::encodeName(socket).constData(), target),
                         0);
            }
        }

        // Runs as root directly, without RunAs. The environment gets the private system bus and
        // the chosen runtime root, and the display and session bus variables are removed.
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), FSystem->BusAddress());
        environment.insert(QStringLiteral("AKSTARTER_USER_RUNTIME_ROOT"), runtimeRoot);
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS"})
            environment.remove(QString::fromLatin1(name));
        process.setProcessEnvironment(environment);
        process.start(StarterProgram, {QStringLiteral("--task"), QStringLiteral("resumed")});
        QVERIFY(process.waitForFinished(30000));
        const QString error = QString::fromUtf8(process.readAllStandardError());
        // The account's own manager must run the wake task: exit code 0 and exactly one "ran" line
        // within 10 s.
        if (plant.isEmpty()) {
            QVERIFY2(process.exitCode() == 0, qPrintable(error));
            QVERIFY(QTest::qWaitFor([this] { return QFileInfo::exists(Evidence()); }, 10000));
            QCOMPARE(ReadAll(Evidence()), QByteArray("ran\n"));
        } else {
            // A planted row must end with exit code 1, naming id 65534 and the row's reason. After
            // 2 s the evidence file must still be missing.
            QCOMPARE(process.exitCode(), 1);
            QVERIFY2(error.contains(QStringLiteral("The manager of the user 65534 is not spoken to: ")) &&
                         error.contains(reason),
                     qPrintable(error));
            QTest::qWait(2000);
            QVERIFY(!QFileInfo::exists(Evidence()));
        }
    }

    // Root works on the system manager's tasks; without one there is a clear message.
    void rootWithoutManager()
    {
        // Points the system bus at missing's socket path. "list" run as root must end with exit
        // code 1 and a message naming that path.
        TMissingSystemBus missing;
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                           QStringLiteral("unix:path=") + missing.SocketPath());
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
        process.setProcessEnvironment(environment);
        process.start(StarterProgram, {QStringLiteral("--task"), QStringLiteral("list")});
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 1);
        const QString error = QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(error.contains(QStringLiteral("Scheduled tasks are not available")) &&
                     error.contains(missing.SocketPath()),
                 qPrintable(error));
    }
};

// Runs the test without a GUI application object.
QTEST_GUILESS_MAIN(TestTaskCommand)
#include "tst_taskcommand.moc"
