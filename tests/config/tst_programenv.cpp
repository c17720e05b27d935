/*
 * Tests how the program builds its environment at start-up. EarlyProgramEnv reads the command
 * line, the program file and the current folder; InitFolders, InitIniLocation and InitIdentity
 * then add the folders, the INI location and the version text to the same TProgramEnv. Further
 * tests cover the helpers for the locale language, environment references, the backup program
 * search and the registry files. init gives each test a fresh temporary root, with HOME, the XDG,
 * locale and PATH variables pointed into it or removed under an environment guard that cleanup
 * drops, so no real settings are read. Path turns placeholders such as "<cfg>" and "~" into paths
 * in that root.
 */
#include "config/ProgramEnv.h"

#include "support/EnvironmentGuard.h"
#include "support/TestSupport.h"
#include "util/SystemInfo.h"
#include "util/Translate.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <clocale>
#include <optional>

namespace {

// Creates the parent folders first, so a test can write a file deep inside a fresh root.
bool WriteFile(const QString &fileName, const QByteArray &content)
{
    return QDir().mkpath(QFileInfo(fileName).path()) && TestSupport::WriteAll(fileName, content);
}

// A shell script that its owner may execute, as the program search expects; plainFileIsNoProgram
// shows that a file without execute rights is passed over.
bool WriteProgram(const QString &fileName)
{
    return WriteFile(fileName, "#!/bin/sh\n") &&
           QFile::setPermissions(fileName,
                                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// A file with a version block as our executables embed it. The marker is put together at
// run time so that this test's own executable does not hold a block of its own.
QByteArray VersionBlock(const QByteArray &lines)
{
    QByteArray marker = "AKVERSIONBLOCK\n";
    marker.prepend('\x7f');
    // The marker comes after some other bytes, so the block does not sit at the very start of the
    // file.
    return "\x01\x02 binary " + marker + lines + "\n";
}

QString ReadText(const QString &fileName)
{
    return QFileInfo::exists(fileName) ? QString::fromUtf8(TestSupport::ReadAll(fileName))
                                       : QStringLiteral("<none>");
}

} // namespace

class TestProgramEnv final : public QObject
{
    Q_OBJECT

    std::optional<TestSupport::TEnvironmentGuard> FEnvironment;
    // Both members are optional so that init builds them anew and cleanup destroys them, giving
    // every test a fresh root and fresh variables.
    std::optional<QTemporaryDir> FDir;
    // The temporary root's path, which Path puts in place of every placeholder.
    QString FRoot;

    // Folders of a test: "<root>" the temporary folder, "~" the home folder below it,
    // "<cfg>" the roaming folder (~/.config), "<prog>" the program's folder, "<cwd>" the
    // current folder, "<etc>" the machine's configuration folder.
    QString Path(QString text) const
    {
        // The order matters: "<cfg>" first becomes "~/.config", and the '~' replacement then moves
        // it below the home folder. For example, "<cfg>/Arkivo6/" becomes the root's
        // "home/.config/Arkivo6/".
        return text.replace(QStringLiteral("<cfg>"), QStringLiteral("~/.config"))
            .replace(u'~', FRoot + QStringLiteral("/home"))
            .replace(QStringLiteral("<prog>"), FRoot + QStringLiteral("/prog/bin"))
            .replace(QStringLiteral("<cwd>"), FRoot + QStringLiteral("/work"))
            .replace(QStringLiteral("<etc>"), FRoot + QStringLiteral("/etc"))
            .replace(QStringLiteral("<root>"), FRoot);
    }

    QStringList Paths(const QStringList &texts) const
    {
        QStringList result;
        for (const QString &text : texts)
            result << Path(text);
        return result;
    }

    // Most tests use only this path and never create the file; identity writes it.
    QString ProgramFile() const { return Path(QStringLiteral("<prog>/akstarter")); }
    QString CurrentDir() const { return Path(QStringLiteral("<cwd>")); }

    // Writes the user's registry file with IniPath; an empty value writes no file. A relative
    // value stays relative, and the rows show it taken below the roaming folder.
    void SetUserIniPath(const QString &iniPath)
    {
        if (!iniPath.isEmpty())
            QVERIFY(WriteFile(Path(QStringLiteral("<cfg>/Arkivo6/registry.ini")),
                              "[Software\\Arkivo6]\nIniPath=" + Path(iniPath).toUtf8() + "\n"));
    }

    // The environment after the folder set-up, as the main window's creation leaves it.
    TProgramEnv FoldersSetUp(const QStringList &args = {}) const
    {
        TProgramEnv env = EarlyProgramEnv(args, ProgramFile(), CurrentDir());
        InitFolders(env);
        return env;
    }

private slots:
    void init()
    {
        // Lists every variable the tests set or clear, so that the guard has them all.
        FEnvironment.emplace({"HOME", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_HOME", "LC_ALL",
                              "LC_MESSAGES", "LANG", "LANGUAGE", "PATH", "AK_TEST_A", "AK_TEST_PCT",
                              "AK_TEST_SELF"});
        FDir.emplace();
        QVERIFY(FDir->isValid());
        FRoot = FDir->path();
        QVERIFY(QDir().mkpath(Path(QStringLiteral("~"))));
        QVERIFY(QDir().mkpath(CurrentDir()));
        // With HOME inside the root and XDG_CONFIG_HOME removed, the XDG default makes the root's
        // ~/.config the roaming folder.
        qputenv("HOME", QFile::encodeName(Path(QStringLiteral("~"))));
        qunsetenv("XDG_CONFIG_HOME");
        qunsetenv("XDG_DATA_HOME");
        // The machine's configuration folder, which stays empty unless a test writes into it.
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(Path(QStringLiteral("<etc>"))));
        // With no locale variables the language falls back to en, unless a row sets one.
        for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"})
            qunsetenv(name);
        // PATH holds only a folder that does not exist, so no installed backup program can be
        // found.
        qputenv("PATH", QFile::encodeName(Path(QStringLiteral("<root>/nopath"))));
    }

    void cleanup()
    {
        FEnvironment.reset();
        FDir.reset();
    }

    // Rows give the command line, the user's registry IniPath and the expected backup
    // configuration file. Normally the file is Arkivo.cfg in the folder the ini option names, else
    // in the registry folder or the default one. A bare file name in the option leaves the folder
    // choice to the registry, and a relative path counts from the current folder. With /portable
    // or -p in either order, the program folder takes the default's place and the file takes its
    // name from the ini file, with .cfg.
    void backupCfgName_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("iniPath"); // the user's registry value
        QTest::addColumn<QString>("expected");

        QTest::newRow("default") << QStringList() << ""
                                 << "<cfg>/Arkivo6/Arkivo.cfg";
        QTest::newRow("registry folder") << QStringList() << "<root>/settings"
                                         << "<root>/settings/Arkivo.cfg";
        QTest::newRow("relative registry folder") << QStringList() << "Shared/Arkivo"
                                                  << "<cfg>/Shared/Arkivo/Arkivo.cfg";
        QTest::newRow("ini folder") << QStringList{"/ini:/conf/"} << ""
                                    << "/conf/Arkivo.cfg";
        QTest::newRow("ini file: its folder") << QStringList{"/ini:/conf/my.ini"} << ""
                                              << "/conf/Arkivo.cfg";
        QTest::newRow("ini name: the configuration folder") << QStringList{"/ini:my.ini"} << "<root>/settings"
                                                            << "<root>/settings/Arkivo.cfg";
        QTest::newRow("relative ini: the current folder") << QStringList{"/ini:sub/my.ini"} << ""
                                                          << "<cwd>/sub/Arkivo.cfg";
        QTest::newRow("relative ini folder") << QStringList{"/ini:sub/"} << ""
                                             << "<cwd>/sub/Arkivo.cfg";
        QTest::newRow("environment reference") << QStringList{"/ini:%AK_TEST_A%/conf/"} << ""
                                               << "<root>/a/conf/Arkivo.cfg";
        // The reference expands to nothing, and the empty option then counts as no option.
        QTest::newRow("reference to nothing: default") << QStringList{"/ini:%AK_TEST_UNSET%"} << ""
                                                       << "<cfg>/Arkivo6/Arkivo.cfg";
        QTest::newRow("portable") << QStringList{"/portable"} << ""
                                  << "<prog>/Arkivo.cfg";
        QTest::newRow("portable, name") << QStringList{"-p", "/ini:my.ini"} << ""
                                        << "<prog>/my.cfg";
        QTest::newRow("portable, full name") << QStringList{"/ini:/conf/my.ini", "/portable"} << ""
                                             << "/conf/my.cfg";
        QTest::newRow("portable, relative name") << QStringList{"/portable", "/ini:sub/my.ini"} << ""
                                                 << "<prog>/sub/my.cfg";
    }

    void backupCfgName()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, iniPath);
        QFETCH(QString, expected);
        // Set before EarlyProgramEnv so the environment reference row can expand it.
        qputenv("AK_TEST_A", QFile::encodeName(Path(QStringLiteral("<root>/a"))));
        SetUserIniPath(iniPath);
        const TProgramEnv env = EarlyProgramEnv(Paths(args), ProgramFile(), CurrentDir());
        QCOMPARE(env.BackupCfgName, Path(expected));
        // ProgramDir is the program file's folder with a trailing slash, and ProgramBaseName is
        // its file name.
        QCOMPARE(env.ProgramDir, Path(QStringLiteral("<prog>/")));
        QCOMPARE(env.ProgramBaseName, QStringLiteral("akstarter"));
    }

    // The order of sources is a nonempty /lang or -L option, then LangID in the [Language] section
    // of the configuration file, then the locale, then en. Each value is lower-cased and cut to
    // two letters, so deu gives de and esp gives es.
    void languageCode_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("cfg"); // content of <cfg>/Arkivo6/Arkivo.cfg
        QTest::addColumn<QByteArray>("lang");
        QTest::addColumn<QString>("expected");

        const QByteArray italian = "[Language]\nLangID=it\n";
        QTest::newRow("option, cut to two letters")
            << QStringList{"/lang:deu"} << italian << QByteArray() << "de";
        QTest::newRow("option wins over the configuration")
            << QStringList{"-L:fr"} << italian << QByteArray("de_DE.UTF-8") << "fr";
        QTest::newRow("option in capitals") << QStringList{"/LANG:DE"} << italian << QByteArray() << "de";
        QTest::newRow("configuration in capitals")
            << QStringList() << QByteArray("[Language]\nLangID=NL\n") << QByteArray() << "nl";
        QTest::newRow("empty option: configuration")
            << QStringList{"/lang:"} << italian << QByteArray() << "it";
        QTest::newRow("configuration, cut")
            << QStringList() << QByteArray("[Language]\nLangID=esp\n") << QByteArray("de_DE.UTF-8") << "es";
        QTest::newRow("empty option, no configuration: locale")
            << QStringList{"/lang:"} << QByteArray() << QByteArray("pt_BR.UTF-8") << "pt";
        // A LangID in any section other than [Language] does not count, so the locale decides.
        QTest::newRow("configuration without LangID: locale")
            << QStringList() << QByteArray("[Language]\nOther=1\n[Config]\nLangID=nl\n")
            << QByteArray("sv_SE") << "sv";
        QTest::newRow("no locale: en") << QStringList() << QByteArray() << QByteArray() << "en";
    }

    void languageCode()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, cfg);
        QFETCH(QByteArray, lang);
        QFETCH(QString, expected);
        // An empty cfg leaves the configuration file unwritten.
        if (!cfg.isEmpty())
            QVERIFY(WriteFile(Path(QStringLiteral("<cfg>/Arkivo6/Arkivo.cfg")), cfg));
        if (!lang.isEmpty())
            qputenv("LANG", lang);
        QCOMPARE(EarlyProgramEnv(args, ProgramFile(), CurrentDir()).LanguageCode, expected);
    }

    void languageFromTheChosenConfigurationFile()
    {
        // The default file says it and the one chosen by /ini says nl; the chosen one also starts
        // with a UTF-8 byte order mark, which must not spoil its section header.
        QVERIFY(WriteFile(Path(QStringLiteral("<cfg>/Arkivo6/Arkivo.cfg")), "[Language]\nLangID=it\n"));
        QVERIFY(
            WriteFile(Path(QStringLiteral("<root>/conf/Arkivo.cfg")), "\xEF\xBB\xBF[Language]\nLangID=nl\n"));
        const TProgramEnv env =
            EarlyProgramEnv({Path(QStringLiteral("/ini:<root>/conf/"))}, ProgramFile(), CurrentDir());
        QCOMPARE(env.LanguageCode, QStringLiteral("nl"));
    }

    void unreadableConfigurationFallsBackToLocale()
    {
        // A folder where the file should be cannot be read as one.
        QVERIFY(QDir().mkpath(Path(QStringLiteral("<cfg>/Arkivo6/Arkivo.cfg"))));
        qputenv("LANG", "fi_FI.UTF-8");
        QCOMPARE(EarlyProgramEnv({}, ProgramFile(), CurrentDir()).LanguageCode, QStringLiteral("fi"));
    }

    // LC_ALL, then LC_MESSAGES, then LANG: the first nonempty one decides. C and POSIX give en,
    // and so does C.UTF-8 unless LANGUAGE adds one. LANGUAGE is read first, but only when the
    // deciding locale is not plain C; its entries are tried from the left. A code is the letters
    // before '_', '.' or '@', lower-cased and cut to two; with fewer than two letters, or text
    // that is no language, the result is en.
    void localeLanguage_data()
    {
        QTest::addColumn<QByteArray>("lcAll");
        QTest::addColumn<QByteArray>("lcMessages");
        QTest::addColumn<QByteArray>("lang");
        QTest::addColumn<QByteArray>("language");
        QTest::addColumn<QString>("expected");

        // "<unset>" marks a variable to leave unset, since an empty value is a case of its own.
        const QByteArray unset = "<unset>";
        QTest::newRow("none") << unset << unset << unset << unset << "en";
        QTest::newRow("LANG") << unset << unset << QByteArray("de_DE.UTF-8") << unset << "de";
        QTest::newRow("LC_MESSAGES before LANG")
            << unset << QByteArray("fr_FR") << QByteArray("de_DE") << unset << "fr";
        QTest::newRow("LC_ALL before both")
            << QByteArray("it_IT") << QByteArray("fr_FR") << QByteArray("de_DE") << unset << "it";
        QTest::newRow("empty ones do not count")
            << QByteArray("") << QByteArray("") << QByteArray("es_ES") << unset << "es";
        QTest::newRow("C decides, it is no language")
            << QByteArray("C") << unset << QByteArray("de_DE.UTF-8") << unset << "en";
        QTest::newRow("POSIX") << unset << QByteArray("POSIX") << QByteArray("de_DE") << unset << "en";
        QTest::newRow("C.UTF-8") << unset << unset << QByteArray("C.UTF-8") << unset << "en";
        QTest::newRow("language only") << unset << unset << QByteArray("nl") << unset << "nl";
        QTest::newRow("modifier") << unset << unset << QByteArray("sr@latin") << unset << "sr";
        QTest::newRow("three letters") << unset << unset << QByteArray("fil_PH") << unset << "fi";
        QTest::newRow("upper case") << unset << unset << QByteArray("PL") << unset << "pl";
        QTest::newRow("one letter") << unset << unset << QByteArray("x") << unset << "en";
        QTest::newRow("not a language") << unset << unset << QByteArray("/usr/share/locale") << unset << "en";
        QTest::newRow("LANGUAGE before the locale")
            << unset << unset << QByteArray("de_DE.UTF-8") << QByteArray("fr:de") << "fr";
        QTest::newRow("LANGUAGE with C.UTF-8")
            << unset << unset << QByteArray("C.UTF-8") << QByteArray("pt_BR") << "pt";
        QTest::newRow("LANGUAGE ignored with C")
            << QByteArray("C") << unset << QByteArray("de_DE") << QByteArray("fr") << "en";
        QTest::newRow("LANGUAGE ignored without a locale")
            << unset << unset << unset << QByteArray("fr") << "en";
        QTest::newRow("first LANGUAGE entry that names a language")
            << unset << unset << QByteArray("de_DE") << QByteArray(":C:x:nl_BE") << "nl";
        QTest::newRow("empty LANGUAGE") << unset << unset << QByteArray("de_DE") << QByteArray("") << "de";
    }

    void localeLanguage()
    {
        QFETCH(QByteArray, lcAll);
        QFETCH(QByteArray, lcMessages);
        QFETCH(QByteArray, lang);
        QFETCH(QByteArray, language);
        QFETCH(QString, expected);
        // init does not clear LANGUAGE, so it is cleared here before the row sets it.
        qunsetenv("LANGUAGE");
        const std::pair<const char *, QByteArray> values[] = {
            {"LC_ALL", lcAll}, {"LC_MESSAGES", lcMessages}, {"LANG", lang}, {"LANGUAGE", language}};
        for (const auto &[name, value] : values) {
            if (value != "<unset>")
                qputenv(name, value);
        }
        QCOMPARE(LocaleLanguageCode(), expected);
    }

    // '%' signs are paired from the left. The text between a pair is a variable name, replaced by
    // the variable's value or by nothing, and a '%' left without a partner stays. A value is put
    // in once and not expanded again, so references inside it, even to its own variable, come out
    // as written.
    void environmentReferences_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");

        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("variable") << "%AK_TEST_A%/conf"
                                  << "/a/conf";
        QTest::newRow("every occurrence") << "%AK_TEST_A%:%AK_TEST_A%"
                                          << "/a:/a";
        QTest::newRow("unset is empty") << "x%AK_TEST_UNSET%y"
                                        << "xy";
        QTest::newRow("names are case-sensitive") << "%ak_test_a%"
                                                  << "";
        QTest::newRow("empty name") << "a%%b"
                                    << "ab";
        QTest::newRow("lone percent") << "50%"
                                      << "50%";
        QTest::newRow("only a percent") << "%"
                                        << "%";
        QTest::newRow("unbalanced after a pair") << "%AK_TEST_A%/50%/x"
                                                 << "/a/50%/x";
        // The first pair is "%b%", which names an unset variable b and becomes nothing; this
        // leaves "a", then "AK_TEST_A" and a lone '%'.
        QTest::newRow("pairs from the left") << "a%b%AK_TEST_A%"
                                             << "aAK_TEST_A%";
        QTest::newRow("value with percents stays") << "%AK_TEST_PCT%"
                                                   << "%AK_TEST_A%";
        QTest::newRow("value naming itself stays")
            << "%AK_TEST_SELF%-%AK_TEST_SELF%"
            << "%AK_TEST_SELF%%AK_TEST_SELF%-%AK_TEST_SELF%%AK_TEST_SELF%";
    }

    void environmentReferences()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        qputenv("AK_TEST_A", "/a");
        qputenv("AK_TEST_PCT", "%AK_TEST_A%");
        qputenv("AK_TEST_SELF", "%AK_TEST_SELF%%AK_TEST_SELF%");
        QCOMPARE(ExpandEnvironmentReferences(text), expected);
    }

    // The documents folder comes from user-dirs.dirs in the roaming folder, with $HOME expanded;
    // without that file it is ~/Documents.
    void folders_data()
    {
        QTest::addColumn<QByteArray>("userDirs");
        QTest::addColumn<QString>("userPath");

        QTest::newRow("defaults") << QByteArray() << "~/Documents/";
        QTest::newRow("user-dirs.dirs")
            << QByteArray("XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n") << "~/Dokumente/";
    }

    void folders()
    {
        QFETCH(QByteArray, userDirs);
        QFETCH(QString, userPath);
        if (!userDirs.isEmpty())
            QVERIFY(WriteFile(Path(QStringLiteral("<cfg>/user-dirs.dirs")), userDirs));
        // UserPath is the documents folder, JobDir its Arkivo subfolder, and AppPath the Arkivo6
        // folder in the roaming folder, each with a trailing slash.
        const TProgramEnv env = FoldersSetUp();
        QCOMPARE(env.AppPath, Path(QStringLiteral("<cfg>/Arkivo6/")));
        QCOMPARE(env.UserPath, Path(userPath));
        QCOMPARE(env.JobDir, Path(userPath + QStringLiteral("Arkivo/")));
        // ProgPath is the parent of the test executable's folder, with a trailing slash.
        QCOMPARE(env.ProgPath,
                 QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/..")) + u'/');
        // Only the INI folder is created, not the roaming one itself.
        QVERIFY(!QFileInfo::exists(env.AppPath));
    }

    // Rows give the ini option, the user's registry IniPath, and the expected IniName, AIniPath
    // and IniDir. An option with a folder part names that folder, and a file as well when its last
    // part has an extension; AIniPath and IniDir are then set to that folder. A bare name is a
    // file in AppPath, with .ini added when it has no extension, and leaves IniDir at the registry
    // folder or AppPath. With no option, AIniPath is empty and the file is named after the
    // program.
    void iniLocation_data()
    {
        QTest::addColumn<QString>("iniOption");
        QTest::addColumn<QString>("iniPath"); // the user's registry value
        QTest::addColumn<QString>("iniName");
        QTest::addColumn<QString>("aIniPath");
        QTest::addColumn<QString>("iniDir");

        QTest::newRow("default") << ""
                                 << ""
                                 << "<cfg>/Arkivo6/akstarter.ini"
                                 << ""
                                 << "<cfg>/Arkivo6/";
        QTest::newRow("registry folder") << ""
                                         << "<root>/settings"
                                         << "<root>/settings/akstarter.ini"
                                         << ""
                                         << "<root>/settings/";
        QTest::newRow("relative registry folder") << ""
                                                  << "Shared"
                                                  << "<cfg>/Shared/akstarter.ini"
                                                  << ""
                                                  << "<cfg>/Shared/";
        QTest::newRow("folder without extension") << "<root>/conf"
                                                  << ""
                                                  << "<root>/conf/akstarter.ini"
                                                  << "<root>/conf/"
                                                  << "<root>/conf/";
        QTest::newRow("folder with /") << "<root>/conf/"
                                       << ""
                                       << "<root>/conf/akstarter.ini"
                                       << "<root>/conf/"
                                       << "<root>/conf/";
        QTest::newRow("file") << "<root>/conf/my.ini"
                              << ""
                              << "<root>/conf/my.ini"
                              << "<root>/conf/"
                              << "<root>/conf/";
        QTest::newRow("dotted folder name is no extension") << "<root>/conf.d/sub"
                                                            << ""
                                                            << "<root>/conf.d/sub/akstarter.ini"
                                                            << "<root>/conf.d/sub/"
                                                            << "<root>/conf.d/sub/";
        // The path is cleaned of "x/.." and of the doubled slash, and the option's folder wins
        // over the registry folder.
        QTest::newRow("full path") << "<root>/x/../conf//my.ini"
                                   << "<root>/settings"
                                   << "<root>/conf/my.ini"
                                   << "<root>/conf/"
                                   << "<root>/conf/";
        QTest::newRow("name in AppPath") << "my"
                                         << ""
                                         << "<cfg>/Arkivo6/my.ini"
                                         << ""
                                         << "<cfg>/Arkivo6/";
        // The file lies in AppPath while IniDir still follows the registry, so in this case the
        // two folders differ.
        QTest::newRow("name keeps IniDir") << "my"
                                           << "<root>/settings"
                                           << "<cfg>/Arkivo6/my.ini"
                                           << ""
                                           << "<root>/settings/";
        QTest::newRow("name with extension") << "my.conf"
                                             << ""
                                             << "<cfg>/Arkivo6/my.conf"
                                             << ""
                                             << "<cfg>/Arkivo6/";
        QTest::newRow("placeholder") << "%profile%/conf/"
                                     << ""
                                     << "~/conf/akstarter.ini"
                                     << "~/conf/"
                                     << "~/conf/";
        QTest::newRow("program folder placeholder") << "%PROGPATH%"
                                                    << ""
                                                    << "<prog>/akstarter.ini"
                                                    << "<prog>/"
                                                    << "<prog>/";
        QTest::newRow("expands to nothing") << "%user%"
                                            << ""
                                            << "<cfg>/Arkivo6/akstarter.ini"
                                            << ""
                                            << "<cfg>/Arkivo6/";
    }

    void iniLocation()
    {
        QFETCH(QString, iniOption);
        QFETCH(QString, iniPath);
        QFETCH(QString, iniName);
        QFETCH(QString, aIniPath);
        QFETCH(QString, iniDir);
        SetUserIniPath(iniPath);
        TProgramEnv env = FoldersSetUp();
        // Runs on the folders from FoldersSetUp, whose AppPath is the fallback.
        InitIniLocation(env, Path(iniOption));
        QCOMPARE(env.IniName, Path(iniName));
        QCOMPARE(env.AIniPath, Path(aIniPath));
        QCOMPARE(env.IniDir, Path(iniDir));
        // In every row the backup program's INI file is arkivo.ini in IniDir.
        QCOMPARE(env.BackupIniName, Path(iniDir) + QStringLiteral("arkivo.ini"));
    }

    // The INI folder is made together with its parents; when it cannot be made, because the plain
    // file <root>/file is in the way, AppPath is used instead.
    void iniFolderIsCreatedOrAppPathTaken_data()
    {
        QTest::addColumn<QString>("iniPath");
        QTest::addColumn<QString>("iniDir");

        QTest::newRow("default") << ""
                                 << "<cfg>/Arkivo6/";
        QTest::newRow("with parents") << "<root>/a/b/c"
                                      << "<root>/a/b/c/";
        QTest::newRow("below a file") << "<root>/file/sub"
                                      << "<cfg>/Arkivo6/";
    }

    void iniFolderIsCreatedOrAppPathTaken()
    {
        QFETCH(QString, iniPath);
        QFETCH(QString, iniDir);
        // The plain file that blocks the third row's folder.
        QVERIFY(WriteFile(Path(QStringLiteral("<root>/file")), "x"));
        SetUserIniPath(iniPath);
        TProgramEnv env = FoldersSetUp();
        InitIniLocation(env, QString());
        QCOMPARE(env.IniDir, Path(iniDir));
        // The chosen folder exists after the call, whichever row it came from.
        QVERIFY(QFileInfo(env.IniDir).isDir());
    }

    // The INI file takes the program file's name, dash included, both by default and when the
    // option names only a folder.
    void programBaseNameNamesTheIniFile()
    {
        TProgramEnv env = EarlyProgramEnv({}, Path(QStringLiteral("<prog>/akstarter-test")), CurrentDir());
        InitFolders(env);
        InitIniLocation(env, QString());
        QCOMPARE(env.IniName, Path(QStringLiteral("<cfg>/Arkivo6/akstarter-test.ini")));
        InitIniLocation(env, Path(QStringLiteral("<root>/conf")));
        QCOMPARE(env.IniName, Path(QStringLiteral("<root>/conf/akstarter-test.ini")));
    }

    // "A" is the file in AppPath, "5" the previous version's, "T" one already in place.
    void migration_data()
    {
        QTest::addColumn<QString>("iniPath");
        QTest::addColumn<QString>("iniOption");
        QTest::addColumn<QString>("present");
        QTest::addColumn<QString>("expected");

        // A new INI file in the registry folder is copied from AppPath when one is there, else
        // from the previous version's folder, and a file already in place is kept. No copy is made
        // when IniDir is AppPath itself or when the ini option chose the folder.
        const QString settings = QStringLiteral("<root>/settings");
        QTest::newRow("from AppPath") << settings << ""
                                      << "A"
                                      << "A";
        QTest::newRow("AppPath before the old version") << settings << ""
                                                        << "A5"
                                                        << "A";
        QTest::newRow("from the old version") << settings << ""
                                              << "5"
                                              << "5";
        QTest::newRow("existing file stays") << settings << ""
                                             << "A5T"
                                             << "T";
        QTest::newRow("nothing to take over") << settings << ""
                                              << ""
                                              << "<none>";
        QTest::newRow("IniDir is AppPath: no migration") << ""
                                                         << ""
                                                         << "5"
                                                         << "<none>";
        QTest::newRow("ini option: no migration") << ""
                                                  << "<root>/settings/"
                                                  << "A5"
                                                  << "<none>";
    }

    void migration()
    {
        QFETCH(QString, iniPath);
        QFETCH(QString, iniOption);
        QFETCH(QString, present);
        QFETCH(QString, expected);
        SetUserIniPath(iniPath);
        const QString appFile = Path(QStringLiteral("<cfg>/Arkivo6/akstarter.ini"));
        const QString oldFile = Path(QStringLiteral("<cfg>/Arkivo5/akstarter.ini"));
        // The INI file in the registry folder, which is where the copy has to arrive.
        const QString target = Path(QStringLiteral("<root>/settings/akstarter.ini"));
        if (present.contains(u'A'))
            QVERIFY(WriteFile(appFile, "A"));
        if (present.contains(u'5'))
            QVERIFY(WriteFile(oldFile, "5"));
        if (present.contains(u'T'))
            QVERIFY(WriteFile(target, "T"));

        TProgramEnv env = FoldersSetUp();
        InitIniLocation(env, Path(iniOption));
        QCOMPARE(ReadText(env.IniName), expected);
        // Once only: a later start keeps the file even when the source has changed.
        if (present.contains(u'A'))
            QVERIFY(WriteFile(appFile, "changed"));
        InitIniLocation(env, Path(iniOption));
        QCOMPARE(ReadText(env.IniName), expected);
        // The sources are copied, never moved.
        QCOMPARE(QFileInfo::exists(appFile), present.contains(u'A'));
        QCOMPARE(QFileInfo::exists(oldFile), present.contains(u'5'));
    }

    // The search goes through the current folder, the program folder, the path registered in the
    // machine's registry file and then PATH; the first executable file named arkivo found is
    // taken. A registered file that is missing is passed over, and so is a folder with that name.
    void backupProgram_data()
    {
        QTest::addColumn<QStringList>("programs"); // executable files named arkivo
        QTest::addColumn<QString>("registered");   // the machine's registry value
        QTest::addColumn<QString>("expected");

        const QStringList everywhere{"<cwd>/arkivo", "<prog>/arkivo", "<root>/reg/arkivo",
                                     "<root>/path/arkivo"};
        QTest::newRow("current folder first") << everywhere << "<root>/reg/arkivo"
                                              << "<cwd>/arkivo";
        QTest::newRow("program folder") << everywhere.mid(1) << "<root>/reg/arkivo"
                                        << "<prog>/arkivo";
        QTest::newRow("registry") << everywhere.mid(2) << "<root>/reg/arkivo"
                                  << "<root>/reg/arkivo";
        QTest::newRow("PATH") << everywhere.mid(3) << "<root>/reg/arkivo"
                              << "<root>/path/arkivo";
        QTest::newRow("registered file missing") << QStringList{"<root>/path/arkivo"} << "<root>/reg/arkivo"
                                                 << "<root>/path/arkivo";
        // Nothing is found, so the result is an empty path; Path leaves empty text empty.
        QTest::newRow("nowhere") << QStringList() << ""
                                 << "";
        QTest::newRow("a folder is no program") << QStringList{"<cwd>/arkivo/x", "<prog>/arkivo"} << ""
                                                << "<prog>/arkivo";
    }

    void backupProgram()
    {
        QFETCH(QStringList, programs);
        QFETCH(QString, registered);
        QFETCH(QString, expected);
        for (const QString &program : programs)
            QVERIFY(WriteProgram(Path(program)));
        if (!registered.isEmpty()) {
            // The second configuration folder holds the machine's file.
            qputenv("XDG_CONFIG_DIRS", QFile::encodeName(Path(QStringLiteral("<etc>:<root>/etc2"))));
            QVERIFY(WriteFile(Path(QStringLiteral("<root>/etc2/Arkivo6/registry.ini")),
                              "[Software\\Arkivo6]\nProgram=" + Path(registered).toUtf8() + "\n"));
        }
        // PATH starts with a folder that does not exist, so the search has to go on to the next
        // entry.
        qputenv("PATH", QFile::encodeName(Path(QStringLiteral("<root>/nopath:<root>/path"))));
        QCOMPARE(FindBackupProgram(Path(QStringLiteral("<prog>/")), CurrentDir()), Path(expected));
    }

    // A file in the current folder without execute rights is passed over, and the one in the
    // program folder is taken.
    void plainFileIsNoProgram()
    {
        QVERIFY(WriteFile(Path(QStringLiteral("<cwd>/arkivo")), "not executable"));
        QVERIFY(WriteProgram(Path(QStringLiteral("<prog>/arkivo"))));
        QCOMPARE(FindBackupProgram(Path(QStringLiteral("<prog>/")), CurrentDir()),
                 Path(QStringLiteral("<prog>/arkivo")));
    }

    void registry()
    {
        // The user's file is never taken for the machine's, and a broken one counts as empty.
        QVERIFY(WriteFile(Path(QStringLiteral("<cfg>/Arkivo6/registry.ini")),
                          "[Software\\Arkivo6]\nProgram=/user/arkivo\nIniPath=/user/ini\n"));
        QVERIFY(QDir().mkpath(Path(QStringLiteral("<etc>/Arkivo6/registry.ini"))));
        const QString key = QStringLiteral("Software\\Arkivo6");
        QCOMPARE(ReadRegistryString(rrLocalMachine, key, QStringLiteral("Program")), QString());
        // Value names match without regard to case, so iniPATH finds IniPath.
        QCOMPARE(ReadRegistryString(rrCurrentUser, key, QStringLiteral("iniPATH")),
                 QStringLiteral("/user/ini"));
        // A key path the file does not hold gives an empty string.
        QCOMPARE(
            ReadRegistryString(rrCurrentUser, QStringLiteral("Software\\Other"), QStringLiteral("IniPath")),
            QString());

        qunsetenv("XDG_CONFIG_DIRS");
        // With XDG_CONFIG_DIRS unset, the machine's file is looked for in /etc/xdg, the XDG
        // default.
        QCOMPARE(RegistryFileNames(rrLocalMachine),
                 QStringList{QStringLiteral("/etc/xdg/Arkivo6/registry.ini")});
        // Relative and empty entries are dropped, and a trailing slash does not double the
        // separator.
        qputenv("XDG_CONFIG_DIRS", "relative:/a/::/b/");
        QCOMPARE(RegistryFileNames(rrLocalMachine), (QStringList{QStringLiteral("/a/Arkivo6/registry.ini"),
                                                                 QStringLiteral("/b/Arkivo6/registry.ini")}));
    }

    void identity_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("progVersName");

        QTest::newRow("name and version") << VersionBlock("InternalName=Test Starter\nFileVersion=4.4.26.0\n")
                                          << "Test Starter (Version 4.4.26)";
        QTest::newRow("short version")
            << VersionBlock("InternalName=X\nFileVersion=5.1\n") << "X (Version 5.1)";
        QTest::newRow("no internal name")
            << VersionBlock("FileVersion=6.0.1.7\n") << "AkStarter (Version 6.0.1)";
        QTest::newRow("no file version") << VersionBlock("InternalName=X\n") << "X (Version 0.0.0)";
        QTest::newRow("no version block") << QByteArray("plain") << "AkStarter (Version  - Vers. 4.4)";
    }

    void identity()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, progVersName);
        QVERIFY(WriteFile(ProgramFile(), content));
        // A fixed modification time, expected back as ProgVersDate in the system's short date
        // format.
        const QDateTime stamp(QDate(2024, 2, 29), QTime(12, 0));
        {
            // QFile::setFileTime works on an open file; the enclosing block closes it again before
            // EarlyProgramEnv reads it.
            QFile file(ProgramFile());
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(stamp, QFileDevice::FileModificationTime));
        }
        TProgramEnv env = EarlyProgramEnv({}, ProgramFile(), CurrentDir());
        InitIdentity(env);
        QCOMPARE(env.ProgVersName, progVersName);
        QCOMPARE(env.ProgVersDate, QLocale::system().toString(stamp.date(), QLocale::ShortFormat));
        // PlatformSuffix follows the word size of this build.
        QCOMPARE(env.PlatformSuffix,
                 QSysInfo::WordSize == 64 ? QStringLiteral(" - 64-bit") : QStringLiteral(" - 32-bit"));
    }

    // Builds a small de catalogue with msgfmt into a temporary locale folder, then checks that Tr
    // and the version text follow the code given to InitLanguage.
    void translationFollowsTheLanguageCode()
    {
        const QString msgfmt =
            QStandardPaths::findExecutable(QStringLiteral("msgfmt"), {QStringLiteral("/usr/bin")});
        if (msgfmt.isEmpty())
            QSKIP("msgfmt is not installed");
        const QString localeDir = Path(QStringLiteral("<root>/locale"));
        const QString po = Path(QStringLiteral("<root>/de.po"));
        // The header entry declares UTF-8, and the one real entry translates "Version".
        QVERIFY(WriteFile(po, "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
                              "msgid \"Version\"\nmsgstr \"Fassung\"\n"));
        QVERIFY(QDir().mkpath(localeDir + QStringLiteral("/de/LC_MESSAGES")));
        // msgfmt has to exit with 0; the .mo file goes below the de/LC_MESSAGES folder of
        // localeDir.
        QCOMPARE(QProcess::execute(msgfmt, {QStringLiteral("-o"),
                                            localeDir + QStringLiteral("/de/LC_MESSAGES/akstarter.mo"), po}),
                 0);

        // The messages locale of a program started without locale settings, in which glibc
        // ignores LANGUAGE.
        QVERIFY(std::setlocale(LC_MESSAGES, "C"));
        // LANGUAGE names fr, so the translated result below shows that the code passed to
        // InitLanguage decides.
        qputenv("LANGUAGE", "fr");
        InitLanguage(QStringLiteral("de"), localeDir);
        QCOMPARE(Tr("Version"), QStringLiteral("Fassung"));
        QVERIFY(WriteFile(ProgramFile(), VersionBlock("InternalName=X\nFileVersion=1.2.3.4\n")));
        TProgramEnv env = EarlyProgramEnv({}, ProgramFile(), CurrentDir());
        InitIdentity(env);
        // The version text goes through Tr as well, so its word comes out translated.
        QCOMPARE(env.ProgVersName, QStringLiteral("X (Fassung 1.2.3)"));

        // localeDir holds no fr catalogue, so the untranslated text returns.
        InitLanguage(QStringLiteral("fr"), localeDir);
        QCOMPARE(Tr("Version"), QStringLiteral("Version"));
        // Puts the default language and locale folder back for the tests that follow.
        InitLanguage(QStringLiteral("en"), DefaultLocaleDir());
    }

    // The start-up as main() runs it, on this test's own executable and folders.
    void startUpFromTheRunningProgram()
    {
        // StartProgramEnv and CompleteProgramEnv change the process-wide environment, so it is
        // saved first and put back before any check can fail.
        const TProgramEnv saved = ProgramEnv();
        StartProgramEnv({QStringLiteral("/lang:xx")});
        CompleteProgramEnv(QString());
        const TProgramEnv env = ProgramEnv();
        SetProgramEnv(saved);
        const QFileInfo program(QCoreApplication::applicationFilePath());
        QCOMPARE(env.ProgramDir, program.path() + u'/');
        QCOMPARE(env.ProgramBaseName, program.fileName());
        // An unknown code is kept as given.
        QCOMPARE(env.LanguageCode, QStringLiteral("xx"));
        // init set HOME into the root, so the INI file lands in the temporary roaming folder,
        // named after the test executable.
        QCOMPARE(env.IniName,
                 Path(QStringLiteral("<cfg>/Arkivo6/")) + program.fileName() + QStringLiteral(".ini"));
        QVERIFY(env.ProgVersName.startsWith(QStringLiteral("AkStarter (Version ")));
    }
};

QTEST_GUILESS_MAIN(TestProgramEnv)
#include "tst_programenv.moc"
