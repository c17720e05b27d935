/*
 * Tests for TStarterConfig and TTaskProperties, run through Qt Test. Each slot either writes INI
 * text or builds a configuration in memory, then loads or saves it through akstarter.ini. It then
 * compares groups, task entries, saved text, file modes and result messages. init gives every test
 * a new temporary folder and cleanup deletes it, so IniName, TaskFile and WriteIni always point
 * into the current test's folder and no test sees another's files. Data-driven slots use
 * placeholders such as "@DIR@", "@A@" and "@B@", which are replaced by real paths before
 * comparing. Tests that need root skip themselves otherwise, and permission tests that root would
 * bypass skip under root.
 */
#include "config/StarterConfig.h"
#include "config/UnicodeIniFile.h"
#include "crypto/PasswordCrypt.h"
#include "support/TestSupport.h"
#include "util/FileUtils.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <clocale>
#include <sys/stat.h>
#include <unistd.h>

using namespace TestSupport;

namespace {

// Passed to every Save; savedFileLayout and olderFile check that they land in the [Unicode]
// section as Program and Version.
const QString ProgramName = QStringLiteral("Arkivo Starter");
const QString ProgramVersion = QStringLiteral("6.2.1.0");

// The saved file as text: UTF-16LE after its byte-order mark.
QString SavedText(const QString &fileName)
{
    const QByteArray bytes = ReadAll(fileName);
    // A file without the mark gives a fixed text, so the comparison fails with a readable
    // difference instead of decoding arbitrary bytes.
    if (!bytes.startsWith("\xFF\xFE"))
        return QStringLiteral("<not UTF-16LE>");
    // Skips the two mark bytes; (size - 2) / 2 gives the count of 16-bit units, so an odd trailing
    // byte is dropped.
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData() + 2),
                              (bytes.size() - 2) / 2);
}

// Reads the saved file with the same INI class the starter uses, so tests can check section and
// key order without matching raw text.
std::unique_ptr<TUnicodeIniFile> ReadIni(const QString &fileName)
{
    return TUnicodeIniFile::CreateForRead(fileName);
}

// Enabled entries as their path, disabled ones with "#" before it.
QStringList EntryTexts(const TTaskProperties &group)
{
    // The "#" prefix matches how Save writes a disabled entry (TaskFile01=#path), so expected
    // lists can be written in file form.
    QStringList texts;
    for (const TTaskEntry &entry : group.Tasks)
        texts.append(entry.Enabled ? entry.FileName : u'#' + entry.FileName);
    return texts;
}

// Groups holds pointers, so each name is read through ->; order is the order of the list.
QStringList GroupNames(const TStarterConfig &config)
{
    QStringList names;
    for (const auto &group : config.Groups)
        names.append(group->Desc);
    return names;
}

} // namespace

// Each private slot is one test case; init and cleanup run around every one of them, and the
// helpers depend on FDir being set.
class TestStarterConfig final : public QObject
{
    Q_OBJECT

private:
    // Only valid between init and cleanup, because FDir is replaced and reset around each test.
    QString IniName() const { return FDir->filePath("akstarter.ini"); }
    // A task file that exists; the starter only checks that it is there.
    QString TaskFile(const QString &name) const
    {
        const QString fileName = FDir->filePath(name);
        // The file is written only the first time, so asking for the same name twice returns the
        // same path without rewriting it.
        if (!QFile::exists(fileName))
            [&] { QVERIFY(WriteAll(fileName, "[Destination]\nPath=/backup\n")); }();
        return fileName;
    }
    // Writes INI text with "@DIR@" standing for the test folder.
    void WriteIni(const QString &text) const
    {
        // The path replaces "@DIR@" without a trailing slash, and the text is stored as plain
        // UTF-8 with no byte-order mark, unlike the UTF-16LE files that Save writes.
        QVERIFY(WriteAll(IniName(), QString(text).replace("@DIR@", FDir->path()).toUtf8()));
    }
    TStarterConfig Loaded(const QString &lastTask = QString()) const
    {
        TStarterConfig config;
        // lastTask plays the part of a group name given on the command line; currentGroup shows
        // that it overrides the stored LastTask.
        const TConfigResult result = config.Load(IniName(), lastTask);
        // Wrapped in a lambda for the same reason as in TaskFile, so a failed load is reported and
        // the caller still gets the configuration.
        [&] { QVERIFY2(result.Ok, qPrintable(result.Message)); }();
        return config;
    }

    // Reset in cleanup, which deletes the folder with everything the test wrote in it.
    std::unique_ptr<QTemporaryDir> FDir;

private slots:
    // Sets the character-type locale once for the whole run; the suite fails at once if the system
    // has no C.UTF-8 locale.
    void initTestCase() { QVERIFY(setlocale(LC_CTYPE, "C.UTF-8")); }
    void init()
    {
        FDir = std::make_unique<QTemporaryDir>();
        QVERIFY(FDir->isValid());
    }
    void cleanup() { FDir.reset(); }

    // AddTask returns the new entry's index, IsChecked is false for any index outside the list,
    // and RemoveTask ignores such indexes.
    void taskListOperations()
    {
        TTaskProperties group("Daily");
        QCOMPARE(group.AddTask("/a.buj", true), 0);
        QCOMPARE(group.AddTask("/b.buj", false), 1);
        QCOMPARE(group.AddTask("/c.buj", true), 2);
        QVERIFY(group.IsChecked(0));
        QVERIFY(!group.IsChecked(1));
        QVERIFY(!group.IsChecked(3));
        QVERIFY(!group.IsChecked(-1));
        group.RemoveTask(1);
        // Out-of-range removals leave the list as it is, so only /b.buj at index 1 is gone.
        group.RemoveTask(7);
        group.RemoveTask(-1);
        QCOMPARE(EntryTexts(group), QStringList({"/a.buj", "/c.buj"}));

        group.User = "backup";
        group.Pwd = "pwd";
        group.AltLogDir = "/logs";
        group.PwdPrompt = false;
        group.NoSplash = group.PlaySound = group.ParProc = group.RunAs = true;
        group.Delay = 9;
        group.StartDelay = 60;
        group.Status = 4;
        // Reset puts every field back to a new group's value except Desc, and empties the task
        // list. The expected values are taken from a group constructed fresh.
        group.Reset();
        const TTaskProperties fresh("Other");
        QCOMPARE(group.Desc, "Daily");
        QCOMPARE(group.User, fresh.User);
        QCOMPARE(group.Pwd.Plain(), fresh.Pwd.Plain());
        QCOMPARE(group.AltLogDir, fresh.AltLogDir);
        QCOMPARE(group.PwdPrompt, true);
        QCOMPARE(group.NoSplash || group.PlaySound || group.ParProc || group.RunAs, false);
        QCOMPARE(group.Delay, 5);
        QCOMPARE(group.StartDelay, 0);
        QCOMPARE(group.Status, 1);
        QCOMPARE(group.TaskCount(), 0);
    }

    // First start without a file: no group. A group created then and saved gives the
    // file from scratch, every section and key in its place.
    void savedFileLayout()
    {
        TStarterConfig config;
        // A missing file is not an error: Load succeeds with no groups and creates no file.
        const TConfigResult loaded = config.Load(IniName(), QString());
        QVERIFY(loaded.Ok);
        QCOMPARE(config.GroupCount(), 0);
        // -1 means no current group; CurrentGroup then returns null, as currentGroup checks.
        QCOMPARE(config.TaskIndex, -1);
        QVERIFY(!QFile::exists(IniName()));

        const QString first = TaskFile("first.buj");
        const QString second = TaskFile("second.buj");
        // AddGroup returns the index of the new group, which here becomes the current one.
        config.TaskIndex = config.AddGroup("New group");
        config.CurrentGroup()->AddTask(first, true);
        config.CurrentGroup()->AddTask(second, false);
        config.LastTask = "New group";
        config.LastDir = FDir->path();
        config.Top = 10;
        config.Left = -20;
        config.Height = 300;
        config.Width = 400;
        const TConfigResult saved = config.Save(IniName(), ProgramName, ProgramVersion);
        QVERIFY2(saved.Ok, qPrintable(saved.Message));

        // Both sides are split at CRLF, so a mismatch is reported line by line. The expected order
        // is Unicode, Config, Mail, then one TaskNN section per group. TaskCount counts groups,
        // while Count counts one group's task files.
        QCOMPARE(SavedText(IniName()).split("\r\n"),
                 QStringLiteral(
                     "[Unicode]\r\nEncoding=UTF-16LE\r\nProgram=Arkivo Starter\r\nVersion=6.2.1.0\r\n\r\n"
                     "[Config]\r\nTop=10\r\nLeft=-20\r\nHeight=300\r\nWidth=400\r\n"
                     "LastTask=New group\r\nLastDir=@DIR@\r\nTaskCount=1\r\n\r\n"
                     "[Mail]\r\nSMTP=\r\nPort=25\r\nUsername=\r\nPassword=\r\nSender=@SENDER@\r\n"
                     "ReplyTo=\r\nRecipients=\r\nSubject=AkStarter error report\r\nUseTLS=0\r\n"
                     "Delivery=0\r\nMailProgram=/usr/sbin/sendmail\r\nEnabled=0\r\n\r\n"
                     "[Task00]\r\nDescription=New group\r\nLogDirectory=\r\nUsername=\r\nPassword=\r\n"
                     "PasswordPrompt=1\r\nNoSplash=0\r\nPlaySound=0\r\nParallel=0\r\nRunAs=0\r\n"
                     "StartDelay=0\r\nWaitTime=5\r\nStatusWindow=1\r\nCount=2\r\n"
                     "TaskFile00=@DIR@/first.buj\r\nTaskFile01=#@DIR@/second.buj\r\n\r\n")
                     .replace("@DIR@", FDir->path())
                     .replace("@SENDER@", DefaultMailSender())
                     .split("\r\n"));
        // Stored passwords can be decrypted by anyone with the program.
        QCOMPARE(FileMode(IniName()), 0600);
    }

    // A section without the keys gives the defaults of a stored group, which differ from
    // a new group's in PlaySound only.
    void missingGroupSectionsGiveDefaults()
    {
        // TaskCount promises three groups but only Task00 exists. The missing sections still give
        // groups, named after their sections. LastTask "task02" matches "Task02" regardless of
        // case, so TaskIndex becomes 2.
        WriteIni("[Config]\nTaskCount=3\nLastTask=task02\n[Task00]\nDescription=Only\n");
        const TStarterConfig config = Loaded();
        QCOMPARE(GroupNames(config), QStringList({"Only", "Task01", "Task02"}));
        QCOMPARE(config.TaskIndex, 2);
        const TTaskProperties fresh("x");
        for (const auto &group : config.Groups) {
            QCOMPARE(group->User, fresh.User);
            QCOMPARE(group->Pwd.Plain(), fresh.Pwd.Plain());
            QCOMPARE(group->AltLogDir, fresh.AltLogDir);
            QCOMPARE(group->PwdPrompt, fresh.PwdPrompt);
            QCOMPARE(group->NoPassword, false);
            QCOMPARE(group->NoSplash, fresh.NoSplash);
            // Every group read from a file, present or missing, gets PlaySound on, while the last
            // check shows a new group has it off.
            QCOMPARE(group->PlaySound, true);
            QCOMPARE(group->ParProc, fresh.ParProc);
            QCOMPARE(group->RunAs, fresh.RunAs);
            QCOMPARE(group->StartDelay, fresh.StartDelay);
            QCOMPARE(group->Delay, fresh.Delay);
            QCOMPARE(group->Status, fresh.Status);
            QCOMPARE(group->TaskCount(), 0);
        }
        QCOMPARE(fresh.PlaySound, false);
    }

    void taskEntries_data()
    {
        QTest::addColumn<QString>("section"); // "@A@", "@B@": existing task files
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("enabled and disabled") << "Count=2\nTaskFile00=@A@\nTaskFile01=#@B@\n"
                                              << QStringList({"@A@", "#@B@"});
        // Entries naming files that do not exist are dropped, whether enabled or disabled; the
        // relative "gone.buj" is dropped as well.
        QTest::newRow("missing files dropped")
            << "Count=4\nTaskFile00=@DIR@/gone.buj\nTaskFile01=#@DIR@/gone.buj\nTaskFile02=@B@\n"
               "TaskFile03=gone.buj\n"
            << QStringList({"@B@"});
        // An empty value or a lone "#" leaves no entry, and the later key is still read.
        QTest::newRow("empty value and lone mark skipped")
            << "Count=3\nTaskFile00=\nTaskFile01=#\nTaskFile02=@A@\n"
            << QStringList({"@A@"});
        // An existing folder does not count as a task file.
        QTest::newRow("folder is no task file") << "Count=2\nTaskFile00=@DIR@\nTaskFile01=@A@\n"
                                                << QStringList({"@A@"});
        // Count limits which numbers are read, so TaskFile01 is ignored when Count is 1.
        QTest::newRow("keys beyond Count not read") << "Count=1\nTaskFile00=@A@\nTaskFile01=@B@\n"
                                                    << QStringList({"@A@"});
        // A missing number leaves no hole: entries 00 and 02 follow each other in the list.
        QTest::newRow("gap in the numbering") << "Count=3\nTaskFile00=@A@\nTaskFile02=@B@\n"
                                              << QStringList({"@A@", "@B@"});
        // Key names match regardless of case, so COUNT and taskfile00 are found.
        QTest::newRow("keys in other case") << "COUNT=1\ntaskfile00=#@A@\n" << QStringList({"#@A@"});
        // With the largest int as Count, TaskFile05 is still found, and loading ends without
        // trying every number below Count.
        QTest::newRow("huge Count") << "Count=2147483647\nTaskFile00=@A@\nTaskFile05=@B@\n"
                                    << QStringList({"@A@", "@B@"});
        // 73 bytes that once kept start-up busy looking up two billion keys.
        QTest::newRow("huge Count, one key near it") << "Count=2147483647\nTaskFile2147483646=@A@\n"
                                                     << QStringList({"@A@"});
        // Only two-digit numbers match, so TaskFile0 and TaskFile001 are ignored and only
        // TaskFile02 is read.
        QTest::newRow("key numbers not as written")
            << "Count=3\nTaskFile0=@A@\nTaskFile001=@B@\nTaskFile02=@B@\n"
            << QStringList({"@B@"});
        // A negative Count or text that is not a number reads no entries at all.
        QTest::newRow("negative Count") << "Count=-5\nTaskFile00=@A@\n" << QStringList();
        QTest::newRow("Count not a number") << "Count=two\nTaskFile00=@A@\n" << QStringList();
        // The very long path names no existing file, so it is dropped and the entry after it is
        // still read.
        QTest::newRow("entry of 100,000 characters")
            << "Count=2\nTaskFile00=@DIR@/" + QString(100'000, u'x') + "\nTaskFile01=@A@\n"
            << QStringList({"@A@"});
    }

    void taskEntries()
    {
        QFETCH(QString, section);
        QFETCH(QStringList, expected);

        const QString a = TaskFile("a.buj");
        const QString b = TaskFile("b.buj");
        // The group's keys follow Description directly; replace works on the fetched copy, so the
        // data row is not changed.
        WriteIni("[Config]\nTaskCount=1\n[Task00]\nDescription=G\n" +
                 section.replace("@A@", a).replace("@B@", b));
        const TStarterConfig config = Loaded();
        QCOMPARE(config.GroupCount(), 1);
        // The same replacements turn the expected list into real paths, with "#" kept in front of
        // disabled ones.
        expected.replaceInStrings("@A@", a).replaceInStrings("@B@", b);
        QCOMPARE(EntryTexts(*config.Groups[0]), expected);
    }

    // As root, settings that another account could have written or replaced decide
    // nothing (an empty account would run as root): refused by name, nothing loaded, and
    // nothing written through them.
    void rootRefusesSettingsOthersCanChange_data()
    {
        // Names how the file is exposed; it is a plain string the test compares, not a file value.
        QTest::addColumn<QString>("attack");
        QTest::addColumn<QString>("reason"); // "@" stands for the settings file, "%" its folder
        QTest::newRow("group-writable file") << "file mode"
                                             << "\"@\" can be changed by other accounts";
        QTest::newRow("file of another account") << "file owner"
                                                 << "\"@\" belongs to another account";
        QTest::newRow("folder others can write") << "folder mode"
                                                 << "\"%\" can be changed by other accounts";
        QTest::newRow("link of another account") << "link"
                                                 << "\"@\" is a link that belongs to another account";
    }

    void rootRefusesSettingsOthersCanChange()
    {
        QFETCH(QString, attack);
        QFETCH(QString, reason);
        // Only root refuses these files, so other users skip every row.
        if (!IsRoot())
            QSKIP("only root refuses these settings");
        const QByteArray name = QFile::encodeName(IniName());
        // The stored group has no account and does not prompt for a password.
        const QString planted =
            "[Config]\nTaskCount=1\n[Task00]\nDescription=G\nUsername=\nPasswordPrompt=0\n";
        const QString victim = FDir->filePath("victim.ini");
        if (attack == "link") {
            QVERIFY(WriteAll(victim, planted.toUtf8()));
            // The settings path becomes a symbolic link to victim.ini, and lchown changes the
            // owner of the link itself, not of its target.
            QVERIFY(QFile::link(victim, IniName()));
            // 65534 is not root's id, so the link belongs to another account.
            QCOMPARE(lchown(name.constData(), 65534, 65534), 0);
        } else {
            WriteIni(planted);
        }
        // Exactly one of these runs per row: mode 0664 lets the group write, chown gives the file
        // to id 65534, and mode 0777 opens the folder to all.
        if (attack == "file mode")
            QCOMPARE(chmod(name.constData(), 0664), 0);
        else if (attack == "file owner")
            QCOMPARE(chown(name.constData(), 65534, 65534), 0);
        else if (attack == "folder mode")
            QCOMPARE(chmod(QFile::encodeName(FDir->path()).constData(), 0777), 0);
        // "@" and "%" in the reason become the full file path and its folder.
        const QString expected =
            "Settings refused: " + reason.replace("@", IniName()).replace("%", FDir->path());

        TStarterConfig config;
        const TConfigResult loaded = config.Load(IniName(), QString());
        // Load fails, states the reason, and adds no group.
        QVERIFY(!loaded.Ok);
        QCOMPARE(loaded.Message, expected);
        QCOMPARE(config.GroupCount(), 0);

        // Save is refused with the same message even with a group to write. The bytes at the file,
        // or at the link's target, stay exactly as planted.
        config.AddGroup("Mine");
        const TConfigResult saved = config.Save(IniName(), ProgramName, ProgramVersion);
        QVERIFY(!saved.Ok);
        QCOMPARE(saved.Message, expected);
        QCOMPARE(ReadAll(attack == "link" ? victim : IniName()), planted.toUtf8());
    }

    // A file with passwords that others can read is made private as soon as it is loaded.
    void loadMakesAReadablePasswordFilePrivate()
    {
        TStarterConfig config;
        config.AddGroup("G");
        config.Groups[0]->Pwd = "secret";
        // The save leaves the file at 0600; chmod then makes it readable by all to model a file
        // opened up outside the starter.
        QVERIFY(config.Save(IniName(), ProgramName, ProgramVersion).Ok);
        QCOMPARE(::chmod(QFile::encodeName(IniName()).constData(), 0644), 0);
        TStarterConfig loaded;
        // Load still succeeds, changes the mode back to 0600 and explains this in Notice rather
        // than in Message.
        const TConfigResult result = loaded.Load(IniName(), QString());
        QVERIFY(result.Ok);
        QCOMPARE(FileMode(IniName()), 0600);
        QCOMPARE(result.Notice,
                 "\"" + IniName() +
                     "\" holds passwords and was readable by other accounts; it is now private to "
                     "its owner.");
        // Already private: nothing to say.
        QCOMPARE(TStarterConfig().Load(IniName(), QString()).Notice, QString());
    }

    // A damaged group count neither hangs nor creates a group per number.
    void groupCountBounds_data()
    {
        QTest::addColumn<QString>("taskCount");
        QTest::addColumn<int>("minGroups");
        QTest::addColumn<int>("maxGroups");

        // The largest int must still give the two stored groups first, and no more than 1000
        // groups in all.
        QTest::newRow("largest integer") << "2147483647" << 2 << 1000;
        // A value outside 32 bits is not cut down to some other number; it gives no groups.
        QTest::newRow("beyond 32 bits") << "99999999999" << 0 << 0;
        QTest::newRow("negative") << "-5" << 0 << 0;
        // "0x2" counts as 2, so hexadecimal is accepted.
        QTest::newRow("hexadecimal") << "0x2" << 2 << 2;
        // Leading digits are not enough: "2 groups" gives no groups.
        QTest::newRow("not a number") << "2 groups" << 0 << 0;
    }

    void groupCountBounds()
    {
        QFETCH(QString, taskCount);
        QFETCH(int, minGroups);
        QFETCH(int, maxGroups);

        WriteIni("[Config]\nTaskCount=" + taskCount + "\n[Task00]\nDescription=A\n[Task01]\nDescription=B\n");
        const TStarterConfig config = Loaded();
        QVERIFY2(config.GroupCount() >= minGroups && config.GroupCount() <= maxGroups,
                 qPrintable(QString::number(config.GroupCount())));
        // The names are checked only for rows that promise at least two groups.
        if (minGroups >= 2)
            QCOMPARE(GroupNames(config).first(2), QStringList({"A", "B"}));
    }

    void currentGroup_data()
    {
        QTest::addColumn<QString>("groups"); // stored group names, comma-separated
        QTest::addColumn<QString>("stored"); // "LastTask" in the file
        QTest::addColumn<QString>("commandLine");
        QTest::addColumn<int>("taskIndex");
        QTest::addColumn<QString>("lastTask");

        // The stored name matches "beta" regardless of case, and LastTask keeps the text as it was
        // stored.
        QTest::newRow("stored name in other case") << "Alpha,beta,Gamma"
                                                   << "BETA"
                                                   << "" << 1 << "BETA";
        // Among names equal regardless of case, the first one wins, so index 0 rather than 2.
        QTest::newRow("first of equal names") << "Alpha,beta,alpha"
                                              << "ALPHA"
                                              << "" << 0 << "ALPHA";
        // An unknown name, or none at all, falls back to the first group, but LastTask keeps what
        // was stored.
        QTest::newRow("unknown name") << "Alpha,beta"
                                      << "Delta"
                                      << "" << 0 << "Delta";
        QTest::newRow("no stored name") << "Alpha,beta"
                                        << ""
                                        << "" << 0 << "";
        // The command-line name beats the stored one and also becomes LastTask.
        QTest::newRow("command line wins") << "Alpha,beta,Gamma"
                                           << "beta"
                                           << "gamma" << 2 << "gamma";
        // Without groups there is no current group, whatever name is stored.
        QTest::newRow("no groups") << ""
                                   << "Alpha"
                                   << "" << -1 << "Alpha";
    }

    void currentGroup()
    {
        QFETCH(QString, groups);
        QFETCH(QString, stored);
        QFETCH(QString, commandLine);
        QFETCH(int, taskIndex);
        QFETCH(QString, lastTask);

        const QStringList names = groups.split(u',', Qt::SkipEmptyParts);
        // SkipEmptyParts makes the "no groups" row give TaskCount=0 and no sections.
        QString text = "[Config]\nLastTask=" + stored + "\nTaskCount=" + QString::number(names.size()) + "\n";
        for (int i = 0; i < names.size(); ++i)
            text += "[" + GroupSectionName(i) + "]\nDescription=" + names[i] + "\n";
        WriteIni(text);
        const TStarterConfig config = Loaded(commandLine);
        QCOMPARE(config.TaskIndex, taskIndex);
        QCOMPARE(config.LastTask, lastTask);
        QCOMPARE(config.CurrentGroup() == nullptr, taskIndex < 0);
    }

    // Load, save and load again keep every field of every group, the mail settings and
    // the passwords; names and paths are values, so INI syntax inside them is harmless.
    void roundTrip_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("expectedPassword");

        QTest::newRow("plain") << "Daily"
                               << ""
                               << "";
        QTest::newRow("commas") << "Daily, weekly, monthly"
                                << "secret"
                                << "secret";
        QTest::newRow("quotes") << "The \"big\" 'one'"
                                << "a\"b'c"
                                << "a\"b'c";
        QTest::newRow("brackets") << "[Task01]"
                                  << "[x]"
                                  << "[x]";
        QTest::newRow("equals and semicolon") << "a=b;c"
                                              << "=;"
                                              << "=;";
        QTest::newRow("leading semicolon") << "; not a comment"
                                           << "p"
                                           << "p";
        QTest::newRow("non-ASCII") << "Grüße €"
                                   << "pässwörd€"
                                   << "pässwörd€";
        // A password of 40 "ä" comes back as 32, cut at a whole character rather than inside one.
        QTest::newRow("password cut at a character") << "Long" << QString(40, u'ä') << QString(32, u'ä');
        QTest::newRow("name of 100,000 characters") << QString(100'000, u'n') << "p"
                                                    << "p";
    }

    void roundTrip()
    {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(QString, expectedPassword);

        // Task file names hold a space, a comma and a "#"; the "#" is not at the start of the full
        // path, so it is not read as the disabled mark.
        const QString a = TaskFile("a b, c.buj");
        const QString b = TaskFile("#hash.buj");
        TStarterConfig config;
        QVERIFY(config.Load(IniName(), QString()).Ok);
        config.AddGroup("Before");
        // AddGroup returns an int; the cast gives the vector's index type.
        TTaskProperties &group = *config.Groups[size_t(config.AddGroup(name))];
        group.User = "domain\\backup";
        group.Pwd = password;
        group.AltLogDir = "/var/log/ark [1]";
        group.PwdPrompt = false;
        group.NoSplash = group.PlaySound = group.ParProc = group.RunAs = true;
        group.Delay = 99;
        group.StartDelay = 3600;
        group.Status = 4;
        group.AddTask(b, false);
        group.AddTask(a, true);
        config.LastTask = name;
        // An "=" inside a value must not split the key from the value when read back.
        config.LastDir = FDir->path() + "/x=y";
        config.MailData.SMTP = "mail.example.org";
        config.MailData.Recipients = "a@example.org,b@example.org";
        // The mail password is kept as UTF-8 bytes, unlike a group's Pwd.
        config.MailData.Password = password.toUtf8();
        config.MailData.Enabled = true;
        QVERIFY(config.Save(IniName(), ProgramName, ProgramVersion).Ok);
        // Only passwords of six or more characters are searched for, since short ones such as "p"
        // occur anyway in key names like PasswordPrompt.
        if (password.size() >= 6)
            QVERIFY(!SavedText(IniName()).contains(password));

        const TStarterConfig loaded = Loaded();
        QCOMPARE(GroupNames(loaded), QStringList({"Before", name}));
        // LastTask was set to the new group's name, so it is current again after loading.
        QCOMPARE(loaded.TaskIndex, 1);
        const TTaskProperties &back = *loaded.Groups[1];
        QCOMPARE(back.User, group.User);
        QCOMPARE(back.Pwd.Plain(), expectedPassword);
        QCOMPARE(back.AltLogDir, group.AltLogDir);
        QCOMPARE(back.PwdPrompt, false);
        QCOMPARE(back.NoSplash && back.PlaySound && back.ParProc && back.RunAs, true);
        QCOMPARE(back.Delay, 99);
        QCOMPARE(back.StartDelay, 3600);
        QCOMPARE(back.Status, 4);
        // Order and enabled state are both kept: the disabled entry added first stays first.
        QCOMPARE(EntryTexts(back), QStringList({"#" + b, a}));
        QCOMPARE(loaded.LastDir, config.LastDir);
        QCOMPARE(loaded.MailData.SMTP, config.MailData.SMTP);
        QCOMPARE(loaded.MailData.Recipients, config.MailData.Recipients);
        QCOMPARE(loaded.MailData.Password, expectedPassword.toUtf8());
        QCOMPARE(loaded.MailData.Enabled, true);
        // A group given no password loads with an empty one, not with the other group's.
        QCOMPARE(loaded.Groups[0]->Pwd.Plain(), QString());

        // A second save of what was loaded reads back the same.
        TStarterConfig again = Loaded();
        QVERIFY(again.Save(IniName(), ProgramName, ProgramVersion).Ok);
        const TStarterConfig third = Loaded();
        QCOMPARE(GroupNames(third), GroupNames(loaded));
        QCOMPARE(third.Groups[1]->Pwd.Plain(), expectedPassword);
        QCOMPARE(EntryTexts(*third.Groups[1]), EntryTexts(back));
    }

    // "No password" is a key of its own, written only where it is set, so that readers
    // without it see the group as one that asks for its password.
    void noPasswordKey()
    {
        TStarterConfig config;
        QVERIFY(config.Load(IniName(), QString()).Ok);
        config.AddGroup("Asks");
        TTaskProperties &group = *config.Groups[size_t(config.AddGroup("Service"))];
        group.User = "backupsvc";
        group.NoPassword = true;
        QVERIFY(config.Save(IniName(), ProgramName, ProgramVersion).Ok);
        const QString text = SavedText(IniName());
        // Exactly one occurrence: "Asks" never set the flag, so its section has no such key at
        // all.
        QCOMPARE(text.count("NoPassword="), 1);
        // The key follows PasswordPrompt, which is still written as 1 beside it.
        QVERIFY(text.contains("[Task01]\r\nDescription=Service\r\nLogDirectory=\r\nUsername=backupsvc\r\n"
                              "Password=\r\nPasswordPrompt=1\r\nNoPassword=1\r\n"));

        TStarterConfig loaded = Loaded();
        QCOMPARE(loaded.Groups[0]->NoPassword, false);
        QCOMPARE(loaded.Groups[1]->NoPassword, true);
        // Clearing the flag and saving removes the key entirely instead of writing NoPassword=0.
        loaded.Groups[1]->NoPassword = false;
        QVERIFY(loaded.Save(IniName(), ProgramName, ProgramVersion).Ok);
        QVERIFY(!SavedText(IniName()).contains("NoPassword"));
    }

    void badStoredPassword_data()
    {
        QTest::addColumn<QString>("stored");

        // StorePassword gives the encoded text a valid password is saved as; each row damages it
        // in a different way.
        const QString good = StorePassword(u"secret");
        QString altered = good;
        // Character 10 is swapped for another letter, so the text keeps its length but no longer
        // decodes to the same value.
        altered[10] = altered[10] == u'A' ? u'B' : u'A';
        QTest::newRow("truncated") << good.first(good.size() - 1);
        QTest::newRow("altered") << altered;
        QTest::newRow("not Ascii85") << "~~~ secret ~~~";
        // Plain text is not taken as a stored password.
        QTest::newRow("password in clear") << "secret";
    }

    void badStoredPassword()
    {
        QFETCH(QString, stored);

        // The same bad value goes into both the group's and the mail section's Password.
        WriteIni("[Config]\nTaskCount=1\n[Task00]\nDescription=G\nUsername=backup\nPassword=" + stored +
                 "\n[Mail]\nSMTP=h\nPassword=" + stored + "\n");
        // A bad value only clears that password; every other key, in both the group and the mail
        // section, still loads.
        const TStarterConfig config = Loaded();
        QCOMPARE(config.Groups[0]->User, "backup");
        QCOMPARE(config.Groups[0]->Pwd.Plain(), QString());
        QCOMPARE(config.MailData.SMTP, "h");
        QCOMPARE(config.MailData.Password, QByteArray());
    }

    void emptyNameBecomesSectionName()
    {
        TStarterConfig config;
        config.AddGroup("Named");
        config.AddGroup(QString());
        QVERIFY(config.Save(IniName(), ProgramName, ProgramVersion).Ok);
        // Save gives a group with an empty name its section name, in memory as well as in the
        // file.
        QCOMPARE(config.Groups[1]->Desc, "Task01");
        QCOMPARE(ReadIni(IniName())->ReadString("Task01", "Description", "missing"), "Task01");
        QCOMPARE(GroupNames(Loaded()), QStringList({"Named", "Task01"}));
    }

    void numbering()
    {
        TStarterConfig config;
        // 101 groups make the last section Task100, one digit more than the two-digit numbers
        // before it.
        for (int i = 0; i < 101; ++i)
            config.AddGroup(QString::number(i));
        for (int j = 0; j < 12; ++j)
            config.Groups.back()->AddTask(TaskFile(QString("t%1.buj").arg(j)), j % 2 == 0);
        QVERIFY(config.Save(IniName(), ProgramName, ProgramVersion).Ok);

        const auto ini = ReadIni(IniName());
        const QStringList sections = ini->ReadSections();
        // Index 3 is the first group section, after Unicode, Config and Mail.
        QCOMPARE(sections.mid(3, 2), QStringList({"Task00", "Task01"}));
        // Numbers below 10 are padded to two digits, so the sections keep their order from Task09
        // to Task10.
        QCOMPARE(sections.mid(12, 2), QStringList({"Task09", "Task10"}));
        QCOMPARE(sections.last(), "Task100");
        const QStringList keys = ini->ReadSection("Task100");
        // A group section has 13 keys before its first TaskFile key, Description through Count, as
        // in savedFileLayout.
        QCOMPARE(keys.mid(13, 3), QStringList({"TaskFile00", "TaskFile01", "TaskFile02"}));
        QCOMPARE(keys.last(), "TaskFile11");

        const TStarterConfig loaded = Loaded();
        QCOMPARE(loaded.GroupCount(), 101);
        QCOMPARE(EntryTexts(*loaded.Groups.back()), EntryTexts(*config.Groups.back()));
    }

    // Sections of a longer list stay in the file but are no longer read.
    void removedGroupsStayInFile()
    {
        TStarterConfig config;
        for (const char *name : {"G0", "G1", "G2", "G3", "G4"})
            config.AddGroup(name);
        // G3 is current. After RemoveGroup(1) it moves to index 2 and TaskIndex follows it.
        config.TaskIndex = 3;
        QVERIFY(config.Save(IniName(), ProgramName, ProgramVersion).Ok);
        config.RemoveGroup(1);
        QCOMPARE(config.TaskIndex, 2);
        // Removing the current group leaves TaskIndex at 2, which now points to G4.
        config.RemoveGroup(2);
        QCOMPARE(config.TaskIndex, 2);
        QVERIFY(config.Save(IniName(), ProgramName, ProgramVersion).Ok);

        const auto ini = ReadIni(IniName());
        // TaskCount is 3 after the second save, but Task03 and Task04 from the first save stay
        // with their old text. Loading reads only Task00 to Task02.
        QCOMPARE(ini->ReadInteger("Config", "TaskCount", -1), 3);
        QCOMPARE(ini->ReadString("Task03", "Description", "missing"), "G3");
        QCOMPARE(ini->ReadString("Task04", "Description", "missing"), "G4");
        QCOMPARE(GroupNames(Loaded()), QStringList({"G0", "G2", "G4"}));
    }

    // A file of an earlier version: read as far as it goes, then rewritten with
    // "Global" gone, the sections of other owners in place and the rewritten ones behind.
    void olderFile()
    {
        QVERIFY(WriteAll(IniName(), ReadAll(DataFile("OldStarterConfig.ini"))));
        TStarterConfig config;
        // Set to 1 so the test can tell which values Load overwrites.
        config.Top = config.Left = config.Height = config.Width = 1;
        QVERIFY(config.Load(IniName(), QString()).Ok);
        QCOMPARE(config.Top, 120);
        QCOMPARE(config.Left, 80);
        // The window always opens at its default size.
        QCOMPARE(config.Height, 1);
        QCOMPARE(config.Width, 1);
        QCOMPARE(GroupNames(config), QStringList({"First", "Second"}));
        QCOMPARE(config.TaskIndex, 1);
        QCOMPARE(config.LastDir, "/srv/backup/tasks");
        QCOMPARE(config.Groups[0]->PwdPrompt, false);
        QCOMPARE(config.Groups[0]->PlaySound, true);
        QCOMPARE(config.Groups[1]->PlaySound, false);
        QCOMPARE(config.Groups[1]->Status, 3);

        config.Height = 480;
        config.Width = 640;
        QVERIFY(config.Save(IniName(), ProgramName, ProgramVersion).Ok);
        const auto ini = ReadIni(IniName());
        // Config keeps its first place, the sections Task02 and Applications stay where they were,
        // and the rewritten ones follow.
        QCOMPARE(ini->ReadSections(),
                 QStringList({"Config", "Task02", "Applications", "Unicode", "Mail", "Task00", "Task01"}));
        QCOMPARE(ini->ReadSection("Config"),
                 QStringList({"Top", "Left", "Height", "Width", "LastTask", "LastDir", "TaskCount"}));
        QCOMPARE(ini->ReadInteger("Config", "Height", 0), 480);
        QCOMPARE(ini->ReadInteger("Config", "Width", 0), 640);
        QCOMPARE(ini->ReadString("Unicode", "Program", ""), ProgramName);
        QCOMPARE(ini->ReadString("Unicode", "Version", ""), ProgramVersion);
        QCOMPARE(ini->ReadString("Task02", "Description", ""), "Left over");
        QCOMPARE(ini->ReadString("Applications", "App00", ""), "Some program");
        // The stored group's PlaySound, on when loaded, is written back as "1".
        QCOMPARE(ini->ReadString("Task00", "PlaySound", ""), "1");
    }

    // Saving fails: the message says why, the file that was there is intact, and the
    // configuration in memory is as it was.
    void saveFailure_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message"); // "@NAME@" for the file name

        // Only this case gives the system's reason, in the form of SystemErrorText(EISDIR); the
        // others give a general write error.
        QTest::newRow("folder given as the file")
            << "folder"
            << "Cannot open file \"@NAME@\". " + SystemErrorText(EISDIR);
        // The path passes through a regular file, so nothing can be created there.
        QTest::newRow("path below a regular file") << "below file"
                                                   << "Error writing to \"@NAME@\"";
        QTest::newRow("read-only folder") << "read-only folder"
                                          << "Error writing to \"@NAME@\"";
        QTest::newRow("read-only file") << "read-only file"
                                        << "Error writing to \"@NAME@\"";
        QTest::newRow("read-only file system") << "read-only mount"
                                               << "Error writing to \"@NAME@\"";
    }

    void saveFailure()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);

        const QString folder = FDir->filePath("target");
        QVERIFY(QDir().mkpath(folder));
        QString name = QDir(folder).filePath("akstarter.ini");
        // A 1 MiB tmpfs mounted over the folder; it is remounted read-only once the old file is in
        // place.
        std::unique_ptr<TScratchMount> mount;
        if (kind == "read-only mount") {
            if (!IsRoot())
                QSKIP("mounting a tmpfs needs root");
            mount = std::make_unique<TScratchMount>(folder, 1024 * 1024);
            if (!mount->Mounted())
                QSKIP(qPrintable(mount->Error()));
        }
        // Matches "read-only folder" and "read-only file" but not "read-only mount", which starts
        // with "read-only m".
        if (kind.startsWith("read-only f") && IsRoot())
            QSKIP("root writes to read-only files and folders");

        TStarterConfig old;
        old.AddGroup("Old group");
        old.Groups[0]->Pwd = "old secret";
        // A file saved first gives the bytes that must still be there after the failed save.
        QVERIFY(old.Save(name, ProgramName, ProgramVersion).Ok);
        const QByteArray oldBytes = ReadAll(name);
        if (kind == "folder") {
            QVERIFY(QFile::remove(name));
            QVERIFY(QDir().mkpath(name));
        } else if (kind == "below file") {
            // The new path treats the saved file as a folder.
            name = QDir(name).filePath("akstarter.ini");
        } else if (kind == "read-only folder") {
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0555) == 0);
        } else if (kind == "read-only file") {
            QVERIFY(::chmod(QFile::encodeName(name).constData(), 0400) == 0);
        } else {
            QVERIFY(mount->RemountReadOnly());
        }
        // The folder's entries are recorded so the check can show that the failed save leaves no
        // extra file behind.
        const QStringList entriesBefore =
            QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

        TStarterConfig config;
        config.AddGroup(QString());
        config.AddGroup("Changed");
        config.Groups[1]->Pwd = "new secret";
        config.TaskIndex = 1;
        const TConfigResult result = config.Save(name, ProgramName, ProgramVersion);
        ::chmod(QFile::encodeName(folder).constData(), 0755);
        QVERIFY(!result.Ok);
        QCOMPARE(result.Message, QString(message).replace("@NAME@", name));
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 entriesBefore);
        // In the "folder" case the path is now a directory, so there are no old bytes to compare.
        if (kind != "folder")
            QCOMPARE(ReadAll(QDir(folder).filePath("akstarter.ini")), oldBytes);
        // A failed save changes nothing in memory: the empty name is not replaced by "Task00" as
        // in emptyNameBecomesSectionName.
        QCOMPARE(GroupNames(config), QStringList({"", "Changed"}));
        QCOMPARE(config.Groups[1]->Pwd.Plain(), "new secret");
        QCOMPARE(config.TaskIndex, 1);
    }

    // An existing file that cannot be read gives the defaults and says why; it is not
    // replaced by a save either.
    void unreadableFile()
    {
        // A directory at the settings path is a file that exists but cannot be read.
        QVERIFY(QDir().mkpath(IniName()));
        TStarterConfig config;
        config.Top = 7;
        // Top keeps the value set before, LastTask takes the name passed in, and the mail sender
        // gets its default.
        const TConfigResult result = config.Load(IniName(), "Daily");
        QVERIFY(!result.Ok);
        QVERIFY2(result.Message.startsWith("Cannot open file \"" + IniName() + "\""),
                 qPrintable(result.Message));
        QCOMPARE(config.GroupCount(), 0);
        QCOMPARE(config.TaskIndex, -1);
        QCOMPARE(config.Top, 7);
        QCOMPARE(config.LastTask, "Daily");
        QCOMPARE(config.MailData.Sender, DefaultMailSender());
        // The refused save leaves the directory in place.
        QVERIFY(!config.Save(IniName(), ProgramName, ProgramVersion).Ok);
        QVERIFY(QFileInfo(IniName()).isDir());
    }

    // The file holds passwords that anyone with the program can decrypt: a save leaves
    // it readable by its owner only.
    void fileMode_data()
    {
        QTest::addColumn<int>("modeBefore"); // -1: no file before
        QTest::addColumn<int>("modeAfter");

        QTest::newRow("new file") << -1 << 0600;
        QTest::newRow("private file kept") << 0600 << 0600;
        QTest::newRow("readable by all") << 0644 << 0600;
        QTest::newRow("readable by the group") << 0640 << 0600;
        // Owner execute is kept while every group and other bit is removed, so 0755 becomes 0700.
        QTest::newRow("executable by all") << 0755 << 0700;
    }

    void fileMode()
    {
        QFETCH(int, modeBefore);
        QFETCH(int, modeAfter);

        // Without a file before, the save creates one; otherwise a file holding no group is given
        // the row's mode first.
        if (modeBefore >= 0) {
            WriteIni("[Applications]\nCount=0\n");
            QVERIFY(::chmod(QFile::encodeName(IniName()).constData(), mode_t(modeBefore)) == 0);
        }
        // umask(0) makes the new file's mode depend on Save alone; the old mask is restored before
        // any check can return early.
        const mode_t oldUmask = ::umask(0);
        TStarterConfig config;
        config.AddGroup("G");
        config.Groups[0]->Pwd = "secret";
        const TConfigResult result = config.Save(IniName(), ProgramName, ProgramVersion);
        ::umask(oldUmask);
        QVERIFY2(result.Ok, qPrintable(result.Message));
        QCOMPARE(FileMode(IniName()), modeAfter);
        // The tightened mode still leaves the file readable by its owner, so the password loads
        // back.
        QCOMPARE(Loaded().Groups[0]->Pwd.Plain(), "secret");
    }
};

// Runs every private slot without a GUI; the moc include is needed because the Q_OBJECT class is
// declared in this .cpp file.
QTEST_GUILESS_MAIN(TestStarterConfig)
#include "tst_starterconfig.moc"
