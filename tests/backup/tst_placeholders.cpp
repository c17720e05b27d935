/*
 * Qt Test cases check the four placeholder expanders: folder, date, destination and log-name
 * expansion, each against a data table of input text and expected result. Before each row, init
 * puts a guard on HOME and the two XDG variables and then points them into one temporary folder.
 * After each row, cleanup drops the guard and clears the fixed time. Expected strings use
 * shorthand ("~", "<prefix>", "<user>", "<host>") that Expand turns into the real values before
 * comparing. Rows that need a clock, environment variables, a locale or the program environment
 * set it themselves inside the slot.
 */
#include "backup/Placeholders.h"

#include "config/FolderPlaceholders.h"
#include "config/ProgramEnv.h"
#include "support/EnvironmentGuard.h"
#include "util/Clock.h"
#include "util/SystemInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <clocale>
#include <optional>
#include <utility>

class TestPlaceholders final : public QObject
{
    Q_OBJECT

    std::optional<TestSupport::TEnvironmentGuard> FEnvironment;
    // One temporary folder for the whole run. initTestCase checks that it exists, and each row's
    // home folder is made inside it.
    QTemporaryDir FDir;
    // Home folder of the current row. Expand and replaceMeetLaterPlaceholdersOnly substitute it
    // for "~".
    QString FHome;

    // "~" stands for the test's home folder, "<prefix>" for the installation prefix, "<user>"
    // and "<host>" for the user and computer names.
    QString Expand(QString text) const
    {
        // replace changes the by-value copy and returns it, so the calls chain. "<prefix>" is the
        // cleaned parent of the application folder: for a program in /x/tests/bin it becomes
        // /x/tests.
        return text.replace(u'~', FHome)
            .replace(QStringLiteral("<prefix>"),
                     QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/..")))
            .replace(QStringLiteral("<user>"), GetUserLogonName())
            .replace(QStringLiteral("<host>"), GetComputerNameText());
    }

    // The config and data variables are set below the home folder, which is why the folder rows
    // expect "~/cfg" and "~/data". A failing QVERIFY here only returns from UseHome, not from the
    // calling test slot.
    void UseHome(const QString &home)
    {
        FHome = home;
        QVERIFY(QDir().mkpath(FHome));
        qputenv("HOME", QFile::encodeName(FHome));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(FHome + QStringLiteral("/cfg")));
        qputenv("XDG_DATA_HOME", QFile::encodeName(FHome + QStringLiteral("/data")));
    }

private slots:
    // Every later row builds its home folder under FDir, so nothing can run without it.
    void initTestCase() { QVERIFY(FDir.isValid()); }

    void init()
    {
        // The guard is emplaced before UseHome so that it sees the variables as they were before
        // this row changed them.
        FEnvironment.emplace({"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"});
        UseHome(FDir.filePath(QStringLiteral("home")));
    }

    void cleanup()
    {
        // Dropping the guard ends this row's hold on the three variables before the next row's
        // init takes them again.
        FEnvironment.reset();
        // A null QDateTime is passed so that no row's fixed time is left in place for the next
        // row.
        SetFixedNow(QDateTime());
    }

    void folders_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");

        // An empty text must stay empty rather than pick up any folder.
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("no placeholder") << "/conf/my.ini"
                                        << "/conf/my.ini";
        // %perspath% is the documents folder below home.
        QTest::newRow("documents") << "%perspath%/ini"
                                   << "~/Documents/ini";
        QTest::newRow("roaming, any case") << "%AppPath%|%APPDATA%"
                                           << "~/cfg|~/cfg";
        QTest::newRow("profile") << "%profile%|%userprofile%"
                                 << "~|~";
        QTest::newRow("desktop") << "%desktop%"
                                 << "~/Desktop";
        // A placeholder with no folder on this platform is removed, leaving the brackets empty.
        QTest::newRow("no favourites") << "[%favorites%]"
                                       << "[]";
        QTest::newRow("program files, every variant")
            << "%progfiles%|%programfiles%|%commonprogramfiles%|%programfiles(x86)%|%commonprogramfiles(x86)%"
            << "<prefix>|<prefix>|<prefix>|<prefix>|<prefix>";
        // The program folder is passed as "/opt/ak/bin/" with a trailing "/". The result has a
        // single "/", so the placeholder is replaced without the folder's own trailing separator.
        QTest::newRow("program folder without its /") << "%progpath%/akstarter.ini"
                                                      << "/opt/ak/bin/akstarter.ini";
        QTest::newRow("names") << "%username%@%computername%"
                               << "<user>@<host>";
        // %user% and %computer% are removed in folder texts, while %username% and %computername%
        // give the names.
        QTest::newRow("user and computer are removed") << "a%user%b%COMPUTER%c"
                                                       << "abc";
        QTest::newRow("local data") << "%localappdata%"
                                    << "~/data";
        // Machine-wide data maps to a fixed path, not to anything under home.
        QTest::newRow("machine data") << "%allusersprofile%|%programdata%"
                                      << "/var/lib|/var/lib";
        QTest::newRow("public") << "%public%"
                                << "~/Public";
        QTest::newRow("every occurrence") << "%profile%:%PROFILE%:%Profile%"
                                          << "~:~:~";
        // Unknown words, misspelt ones and a lone trailing "%" all pass through unchanged.
        QTest::newRow("unknown and misspelt words stay") << "%prfile%/%temp%/%date%/50%"
                                                         << "%prfile%/%temp%/%date%/50%";
        // "%profile" with no closing "%" before the "/" is not a placeholder, so nothing is
        // replaced.
        QTest::newRow("half a placeholder stays") << "%profile/profile%"
                                                  << "%profile/profile%";
    }

    void folders()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        // The program folder is given explicitly here. programFolderComesFromTheProgramEnvironment
        // covers the overload that takes it from the program environment.
        QCOMPARE(ExpandFolderPlaceholders(text, QStringLiteral("/opt/ak/bin/")), Expand(expected));
    }

    // The kinds are replaced in a fixed order, each over the whole text: a folder that
    // holds a later placeholder is expanded again, one holding an earlier one is not.
    void replacementsMeetLaterPlaceholdersOnly_data()
    {
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");

        // Home is base/a%user%b. %profile% inserts it, and the later %user% pass then removes the
        // inner token, leaving base/ab.
        QTest::newRow("later in the same list") << "a%user%b"
                                                << "%profile%"
                                                << "/ab";
        // %desktop% inserts home/Desktop, and the later %public% pass turns the inner %public%
        // into home/Public. That home again holds %public%, which stays, so the expansion happens
        // once and does not recurse.
        QTest::newRow("in the second list") << "a%public%b"
                                            << "%desktop%"
                                            << "/a~/Publicb/Desktop";
        // %userprofile% inserts a home holding %profile%. That placeholder was handled before this
        // one, so it is left in the result.
        QTest::newRow("earlier in the list") << "a%profile%b"
                                             << "%userprofile%"
                                             << "/a%profile%b";
    }

    void replacementsMeetLaterPlaceholdersOnly()
    {
        QFETCH(QString, home);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const QString base = FDir.filePath(QStringLiteral("odd"));
        // The home folder's own name contains placeholder text, so mkpath in UseHome creates a
        // folder whose name includes "%" signs.
        UseHome(base + u'/' + home);
        // "~" in the expectation is the home folder itself, which holds the placeholder.
        QCOMPARE(ExpandFolderPlaceholders(text, QString()), base + expected.replace(u'~', FHome));
    }

    void programFolderComesFromTheProgramEnvironment()
    {
        // The current program environment is copied first so that it can be put back afterwards.
        const TProgramEnv saved = ProgramEnv();
        TProgramEnv env;
        env.ProgramDir = QStringLiteral("/usr/lib/akstarter/");
        SetProgramEnv(env);
        const QString expanded = ExpandFolderPlaceholders(QStringLiteral("%ProgPath%/x.ini"));
        // The environment is restored before QCOMPARE, because a failing comparison returns from
        // the slot and would otherwise leave the changed folder in place for later tests.
        SetProgramEnv(saved);
        QCOMPARE(expanded, QStringLiteral("/usr/lib/akstarter/x.ini"));
    }

    // ---- Dates, counters and times ----------------------------------------------------

    void dates_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");

        // A Tuesday, day 65 of the year, in ISO week 10.
        const QDateTime tuesday(QDate(2024, 3, 5), QTime(10, 7, 9));
        // The date form is yyyy-MM-dd, and the keyword matches whatever its case.
        QTest::newRow("date in any case") << tuesday << 1 << "%date%|%DATE%|%Date%"
                                          << "2024-03-05|2024-03-05|2024-03-05";
        QTest::newRow("misspelt or unknown words stay") << tuesday << 1 << "%dat%|%date|%temp%|%yam%|%dest%"
                                                        << "%dat%|%date|%temp%|%yam%|%dest%";
        // On Tuesday 5 March 2024, Monday counts as day 1, so %dnw% is 2. %day% is the day of the
        // year in three digits, and %wom% is 1 because 4–10 March is the first week whose Thursday
        // falls in March.
        QTest::newRow("numbers of the date")
            << tuesday << 1 << "%dnw%|%day%|%week%|%dom%|%wom%|%month%|%year%"
            << "2|065|10|05|1|03|2024";
        QTest::newRow("times") << tuesday << 1 << "%time%|%hour%|%minute%"
                               << "100709|10|07";
        // 3:04:05 on 2 January shows the zero padding: day of year 002, two-digit fields, and
        // %time% as six digits with no separators.
        QTest::newRow("padding") << QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5)) << 1
                                 << "%day%|%dom%|%month%|%hour%|%minute%|%time%"
                                 << "002|02|01|03|04|030405";
        QTest::newRow("names") << tuesday << 1 << "%user%@%computer%|%UserName%@%computername%"
                               << "<user>@<host>|<user>@<host>";
        QTest::newRow("volume and mode are removed") << tuesday << 1 << "a%volume%b%MODE%c"
                                                     << "abc";
        // 2024 is a leap year, so 31 December is day 366.
        QTest::newRow("last day of a leap year")
            << QDateTime(QDate(2024, 12, 31), QTime(0, 0)) << 1 << "%day%"
            << "366";
        // 2 January 2021 is a Saturday in week 53 of 2020.
        QTest::newRow("January in the previous year's last week")
            << QDateTime(QDate(2021, 1, 2), QTime(0, 0)) << 1 << "%yaw%|%week%|%year%"
            << "2020-53|53|2021";
        // 10 January 2024 is a Wednesday in the week from 8 to 14 January, ISO week 2 of 2024.
        QTest::newRow("January in its own first weeks")
            << QDateTime(QDate(2024, 1, 10), QTime(0, 0)) << 1 << "%yaw%"
            << "2024-02";
        // 30 December 2024 is a Monday in week 1 of 2025.
        QTest::newRow("December in the next year's first week")
            << QDateTime(QDate(2024, 12, 30), QTime(0, 0)) << 1 << "%yaw%|%week%|%year%"
            << "2025-01|01|2024";
        // Weeks belong to the month of their Thursday.
        QTest::newRow("month beginning on a Friday")
            << QDateTime(QDate(2024, 3, 1), QTime(0, 0)) << 1 << "%wom%"
            << "5";
        // March 2024 begins on a Friday, so its first week with a March Thursday starts on Monday
        // the 4th.
        QTest::newRow("first Monday of a month") << QDateTime(QDate(2024, 3, 4), QTime(0, 0)) << 1 << "%wom%"
                                                 << "1";
        // The week from 25 to 31 March has its Thursday on the 28th, which is the fourth such week
        // of the month.
        QTest::newRow("last Sunday of a month") << QDateTime(QDate(2024, 3, 31), QTime(0, 0)) << 1 << "%wom%"
                                                << "4";

        // With count 7, a cycle of 3 gives one digit, 1.
        QTest::newRow("count cycling through 3") << tuesday << 7 << "%v#3%"
                                                 << "1";
        // The value is padded to as many digits as the cycle has: a cycle of 10 gives two digits.
        QTest::newRow("two digits from 10") << tuesday << 7 << "%v#10%"
                                            << "07";
        QTest::newRow("three digits from 100") << tuesday << 7 << "%v#100%"
                                               << "007";
        // 1234 already has the four digits of 5000, so it appears unpadded and whole.
        QTest::newRow("a wider value in full") << tuesday << 1234 << "%v#5000%"
                                               << "1234";
        QTest::newRow("counter in any case") << tuesday << 7 << "%V#3%"
                                             << "1";
        // A cycle that is not a positive number gives no value, and the token is removed.
        QTest::newRow("cycle that is no number") << tuesday << 7 << "[%v#x%]"
                                                 << "[]";
        QTest::newRow("cycle of 0") << tuesday << 7 << "[%v#0%]"
                                    << "[]";
        QTest::newRow("negative cycle") << tuesday << 7 << "[%v#-3%]"
                                        << "[]";
        // Only the first counter token's cycle is used. Every copy of that exact token is
        // replaced, while a token with another cycle stays as written.
        QTest::newRow("first token of a form decides") << tuesday << 7 << "%v#3%-%v#10%-%v#3%"
                                                       << "1-%v#10%-1";
        // Week 10 cycled through 4 gives 2, and March cycled through 12 is padded to two digits,
        // giving 03.
        QTest::newRow("day, week, month and count") << tuesday << 7 << "%d#7%|%w#4%|%M#12%|%v#2%"
                                                    << "2|2|03|1";
        // With count 0, counters with a numeric cycle are left untouched.
        QTest::newRow("no counters for count 0") << tuesday << 0 << "%v#3%|%d#7%"
                                                 << "%v#3%|%d#7%";
        // "?" cycles are removed when the count is 0, even though numeric ones stay.
        QTest::newRow("question marks removed without counters") << tuesday << 0 << "a%d#?%%w#?%%m#?%%v#?%b"
                                                                 << "ab";
        // A counter without its closing "%" is not a token and is left as it is.
        QTest::newRow("counter without its closing %") << tuesday << 7 << "x%v#3"
                                                       << "x%v#3";
        QTest::newRow("% at the end") << tuesday << 7 << "50%"
                                      << "50%";
        // Counters come before times: a cycle whose text is a later placeholder is read as
        // that placeholder's text.
        QTest::newRow("kinds in their order") << tuesday << 7 << "%v#%time%"
                                              << "time%";
    }

    void dates()
    {
        QFETCH(QDateTime, now);
        QFETCH(int, count);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        SetFixedNow(now);
        // The shorthand for user and host names in expected is filled in, while "~" and "<prefix>"
        // never occur in these rows.
        QCOMPARE(ExpandDatePlaceholders(text, count), Expand(expected));
    }

    // Day and month names come from the locale's time category, without any ".".
    void localeNames_data()
    {
        QTest::addColumn<QByteArray>("locale");
        QTest::addColumn<QString>("expected");

        QTest::newRow("C") << QByteArray("C") << QStringLiteral("Mon|Monday|March");
        QTest::newRow("German") << QByteArray("de_DE.UTF-8") << QStringLiteral("Mo|Montag|März");
        QTest::newRow("German in Latin-1")
            << QByteArray("de_DE.ISO-8859-1") << QStringLiteral("Mo|Montag|März");
        QTest::newRow("French abbreviation without its dot")
            << QByteArray("fr_FR.UTF-8") << QStringLiteral("lun|lundi|mars");
        // Polish writes a date's month in the genitive ("marca"); the name alone is "marzec".
        QTest::newRow("Polish month on its own")
            << QByteArray("pl_PL.UTF-8") << QStringLiteral("pon|poniedziałek|marzec");
    }

    void localeNames()
    {
        QFETCH(QByteArray, locale);
        QFETCH(QString, expected);
        // setlocale may return a buffer that later calls overwrite, so the name is copied into a
        // QByteArray before LC_TIME is changed.
        const QByteArray saved = std::setlocale(LC_TIME, nullptr);
        // The scope guard restores LC_TIME on every exit, including QSKIP and a failing QCOMPARE,
        // both of which return from the slot.
        const auto restore = qScopeGuard([&] { std::setlocale(LC_TIME, saved.constData()); });
        if (!std::setlocale(LC_TIME, locale.constData()))
            QSKIP("The locale is not installed (package locales-all)");
        // 4 March 2024 is a Monday, so every row expects the Monday and March names of its locale.
        SetFixedNow(QDateTime(QDate(2024, 3, 4), QTime(12, 0)));
        // The Latin-1 row shows that names in a locale's own encoding come out as the same QString
        // as UTF-8.
        QCOMPARE(ExpandDatePlaceholders(QStringLiteral("%dow%|%ldow%|%lmonth%"), 1), expected);
    }

    // ---- Destinations -----------------------------------------------------------------

    void destinations_data()
    {
        QTest::addColumn<QString>("volume");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");

        QTest::newRow("volume") << "Disk1"
                                << "/b/%volume%/%VOLUME%"
                                << "/b/Disk1/Disk1";
        // An empty volume is inserted as empty text, which leaves two adjacent slashes.
        QTest::newRow("empty volume") << ""
                                      << "/b/%volume%/x"
                                      << "/b//x";
        QTest::newRow("environment variable") << ""
                                              << "%evar(TEMP)%/bk"
                                              << "/var/tmp/ak/bk";
        QTest::newRow("keyword in any case") << ""
                                             << "%EVAR(AK_PH_A)%"
                                             << "alpha";
        // Variable names are case sensitive: ak_ph_a is unset even though AK_PH_A has a value.
        QTest::newRow("variable names keep their case") << ""
                                                        << "%evar(ak_ph_a)%"
                                                        << "%evar(ak_ph_a)%";
        QTest::newRow("unset variable stays") << ""
                                              << "%evar(AK_PH_UNSET)%"
                                              << "%evar(AK_PH_UNSET)%";
        // A variable set to empty text is treated like an unset one, and the token stays.
        QTest::newRow("empty variable stays") << ""
                                              << "%evar(AK_PH_EMPTY)%"
                                              << "%evar(AK_PH_EMPTY)%";
        QTest::newRow("without parentheses") << ""
                                             << "%evar%|%evarAK_PH_A%|%evar(AK_PH_A%"
                                             << "%evar%|%evarAK_PH_A%|%evar(AK_PH_A%";
        // Text between ")" and the closing "%" is ignored, and the name in parentheses decides the
        // value.
        QTest::newRow("text after the name") << ""
                                             << "%evar(AK_PH_A)x%"
                                             << "alpha";
        // The scan pairs "%" marks from the left, so the second token is split across "%x%". It is
        // still replaced because the first token's text is replaced wherever it occurs.
        QTest::newRow("every occurrence, also between the scan's tokens")
            << ""
            << "%evar(AK_PH_A)%%x%evar(AK_PH_A)%"
            << "alpha%xalpha";
        // Here the only evar token lies across the scan's pairs, so the scan never finds it and
        // nothing is replaced.
        QTest::newRow("token only between the scan's tokens") << ""
                                                              << "%x%evar(AK_PH_A)%"
                                                              << "%x%evar(AK_PH_A)%";
        QTest::newRow("a value naming itself is not expanded again") << ""
                                                                     << "[%evar(AK_PH_LOOP)%]"
                                                                     << "[%evar(AK_PH_LOOP)%]";
        // The inserted value goes through date expansion but not through a second evar pass.
        QTest::newRow("a value meets the date placeholders") << ""
                                                             << "%evar(AK_PH_DATE)%"
                                                             << "2024-03-05/%evar(AK_PH_A)%";
        // The volume is inserted first, so both the evar and the date placeholders inside it are
        // expanded.
        QTest::newRow("a volume meets the later kinds") << "%evar(AK_PH_A)%-%date%"
                                                        << "%volume%"
                                                        << "alpha-2024-03-05";
        // After "alpha", the "%" before "50" has no partner, and the scan stops with the rest
        // copied unchanged.
        QTest::newRow("a lone % ends the scan") << ""
                                                << "%evar(AK_PH_A)%50%"
                                                << "alpha50%";
        QTest::newRow("counter and time") << ""
                                          << "/b/%v#3%/%time%"
                                          << "/b/1/100709";
    }

    void destinations()
    {
        QFETCH(QString, volume);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        TestSupport::TEnvironmentGuard guard(
            {"TEMP", "AK_PH_A", "AK_PH_EMPTY", "AK_PH_UNSET", "AK_PH_LOOP", "AK_PH_DATE", "ak_ph_a"});
        qputenv("TEMP", "/var/tmp/ak");
        qputenv("AK_PH_A", "alpha");
        qputenv("AK_PH_EMPTY", "");
        // Unsetting makes the row independent of whatever the surrounding environment holds.
        qunsetenv("AK_PH_UNSET");
        qunsetenv("ak_ph_a");
        qputenv("AK_PH_LOOP", "%evar(AK_PH_LOOP)%");
        qputenv("AK_PH_DATE", "%date%/%evar(AK_PH_A)%");
        SetFixedNow(QDateTime(QDate(2024, 3, 5), QTime(10, 7, 9)));
        QCOMPARE(ExpandDestPlaceholders(text, volume, 7), expected);
    }

    // ---- Log names ----------------------------------------------------------------------

    void logNames_data()
    {
        QTest::addColumn<QString>("dest");
        QTest::addColumn<QString>("logName");
        QTest::addColumn<QString>("expected");

        QTest::newRow("date and time") << ""
                                       << "%date%_%TIME%.log"
                                       << "2024-03-05_100709.log";
        QTest::newRow("year with week and month") << ""
                                                  << "%yaw%|%yam%|%year%"
                                                  << "2024-10|2024-03|2024";
        QTest::newRow("names") << ""
                               << "%username%@%computername%"
                               << "<user>@<host>";
        QTest::newRow("destination as given") << "/srv/bk"
                                              << "%dest%/x.log"
                                              << "/srv/bk/x.log";
        // %date% is expanded before %dest% inserts the destination, so it stays. %drive% is
        // handled afterwards, and for a path on the root file system it gives empty text, as the
        // next row shows.
        QTest::newRow("placeholders of earlier kinds in the destination stay") << "/srv/%date%-%drive%"
                                                                               << "%dest%"
                                                                               << "/srv/%date%-";
        QTest::newRow("drive of the root file system") << "/"
                                                       << "%drive%/logs"
                                                       << "/logs";
        // /proc is a separate mount, so the drive of /proc/self is /proc.
        QTest::newRow("drive of a mount") << "/proc/self"
                                          << "%drive%/x"
                                          << "/proc/x";
        // A relative destination has no file system to ask, so %drive% is removed.
        QTest::newRow("no drive of a relative destination") << "bk/x"
                                                            << "[%drive%]"
                                                            << "[]";
        QTest::newRow("no volume of a pseudo file system") << "/proc/self"
                                                           << "[%volume%]"
                                                           << "[]";
        // A destination naming a label that no file system carries gives no volume, and the
        // placeholder is removed.
        QTest::newRow("no volume of a missing label") << ":AkNoSuchLabel:/x"
                                                      << "[%volume%]"
                                                      << "[]";
        // Placeholders that belong to the other expanders are not touched by log-name expansion.
        QTest::newRow("placeholders of other lists stay") << ""
                                                          << "%dow%|%user%|%taskname%|%mode%|%v#3%"
                                                          << "%dow%|%user%|%taskname%|%mode%|%v#3%";
    }

    void logNames()
    {
        QFETCH(QString, dest);
        QFETCH(QString, logName);
        QFETCH(QString, expected);
        SetFixedNow(QDateTime(QDate(2024, 3, 5), QTime(10, 7, 9)));
        QCOMPARE(ExpandLogPlaceholders(logName, dest), Expand(expected));
    }

    // ---- Bad input ----------------------------------------------------------------------

    // Expansion is linear in the text's length: QBENCHMARK shows the time, the result is
    // checked.
    void largeTexts_data()
    {
        QTest::addColumn<bool>("logName");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");

        // A text of at least 1 MB made of pattern, and its expansion made of the same
        // number of copies of expanded.
        const auto megabyte = [](const QString &pattern, const QString &expanded) {
            // Enough copies to reach at least 1 MiB: a 15-character pattern gives 1048576 / 15 + 1
            // = 69906 copies, or 1048590 characters.
            const qsizetype copies = (1 << 20) / pattern.size() + 1;
            return std::pair(pattern.repeated(copies), expanded.repeated(copies));
        };
        // A text made only of "%" pairs every mark with its neighbour into empty tokens, and must
        // come back unchanged.
        const QString percents(100000, u'%');
        QTest::newRow("100,000 % in a destination") << false << percents << percents;
        QTest::newRow("100,000 % in a log name") << true << percents << percents;
        const auto placeholders =
            megabyte(QStringLiteral("%date%%V#3%%time%|"), QStringLiteral("2024-03-051100709|"));
        QTest::newRow("1 MB of placeholders") << false << placeholders.first << placeholders.second;
        const auto tokens = megabyte(QStringLiteral("%evar(AK_PH_A)%"), QStringLiteral("alpha"));
        QTest::newRow("1 MB of environment tokens") << false << tokens.first << tokens.second;
        // Each token is another text for the same variable.
        QString distinct;
        QString distinctExpected;
        // Each token carries a different number after the name. Every token is therefore new text,
        // while all of them resolve to the same variable.
        for (int i = 0; distinct.size() < (1 << 20); ++i) {
            distinct += QStringLiteral("%evar(AK_PH_A)") + QString::number(i) + u'%';
            distinctExpected += QStringLiteral("alpha");
        }
        QTest::newRow("1 MB of distinct tokens") << false << distinct << distinctExpected;
        // Each copy keeps only the counter's 1, and the "?" token gives no text.
        const auto counters = megabyte(QStringLiteral("%v#3%%d#?%"), QStringLiteral("1"));
        QTest::newRow("1 MB of counters") << false << counters.first << counters.second;
        // With destination "/", %dest% gives "/" and %drive% gives empty text, so each copy
        // becomes the date followed by "/".
        const auto logNames = megabyte(QStringLiteral("%date%%dest%%drive%"), QStringLiteral("2024-03-05/"));
        QTest::newRow("1 MB of log placeholders") << true << logNames.first << logNames.second;
    }

    void largeTexts()
    {
        QFETCH(bool, logName);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        // The environment tokens in the rows read AK_PH_A, so it is set for every row. The guard
        // covers the change for this slot only.
        TestSupport::TEnvironmentGuard guard({"AK_PH_A"});
        qputenv("AK_PH_A", "alpha");
        SetFixedNow(QDateTime(QDate(2024, 3, 5), QTime(10, 7, 9)));
        QString result;
        // QBENCHMARK_ONCE runs the body exactly once, so the result can be timed and also checked
        // below.
        QBENCHMARK_ONCE
        {
            result = logName ? ExpandLogPlaceholders(text, QStringLiteral("/"))
                             : ExpandDestPlaceholders(text, QString(), 7);
        }
        QCOMPARE(result, expected);
    }
};

// QTEST_GUILESS_MAIN creates a QCoreApplication, which Expand needs for applicationDirPath. The
// .moc include is required because the Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestPlaceholders)
#include "tst_placeholders.moc"
