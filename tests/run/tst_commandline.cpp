/*
 * Data-driven Qt tests for the command-line layer: ParseCommandLine turns an argument list into a
 * TRunRequest, ScanEarlyOptions picks out the language, ini and portable options, SplitCommandLine
 * breaks one text into arguments, and BuildStarterCommandLine writes a TStarterCommand back as
 * text. Each test slot has a _data partner that adds rows, and QtTest runs the slot once per row,
 * with QFETCH reading that row's columns. Structs are compared through Describe, which flattens
 * them into one string so that a mismatch shows every field. The round-trip and initialOptionText
 * tests chain writer, splitter and parser, so a change to any one of them must keep the other two
 * in step.
 */
#include "config/EarlyOptions.h"
#include "run/CommandLine.h"
#include "util/StrUtils.h"

#include <QTest>

#include <functional>

// These structs are used as QTest columns and QFETCH targets, which need them registered as
// metatypes; this requires each to be default-constructible and copyable.
Q_DECLARE_METATYPE(TRunRequest)
Q_DECLARE_METATYPE(TEarlyOptions)
Q_DECLARE_METATYPE(TStarterCommand)

namespace {

// All fields in one line, so that a failing comparison shows what differs.
QString Describe(const TRunRequest &r)
{
    // The three-string arg call fills %9, %10 and %11 at once, because arg always replaces the
    // lowest remaining placeholders; the two calls after it then take %12 and %13.
    return QStringLiteral("force=%1 term=%2 log=%3 prompt=%4 lock=%5 dark=%6 down=%7 suspend=%8 "
                          "ini=[%9] last=[%10] list=[%11] dryrun=%12 metrics=[%13]")
        .arg(r.Force)
        .arg(r.TermProgs)
        .arg(r.WriteLog)
        .arg(r.ActPrompt)
        .arg(r.FLockScreen)
        .arg(r.UseDarkMode)
        .arg(int(r.LogOffMode))
        .arg(int(r.SuspendMode))
        .arg(r.AIniPath, r.LastTask, r.ConfigList)
        .arg(r.DryRun)
        .arg(r.MetricsFile);
}

// The square brackets make an empty string visible as [] rather than as nothing.
QString Describe(const TEarlyOptions &o)
{
    return QStringLiteral("lang=%1[%2] ini=%3[%4] portable=%5 iniAfterPortable=%6")
        .arg(o.LangGiven)
        .arg(o.LanguageCode)
        .arg(o.IniGiven)
        .arg(o.IniValue)
        .arg(o.Portable)
        .arg(o.IniAfterPortable);
}

// With no lambda the result is the all-default request that the tests call none; a lambda sets
// only the fields a row expects to change.
TRunRequest Request(const std::function<void(TRunRequest &)> &change = {})
{
    TRunRequest r;
    if (change)
        change(r);
    return r;
}

// Unlike Request, the lambda is required here: change is called without a check, so each caller
// must pass one.
TEarlyOptions Early(const std::function<void(TEarlyOptions &)> &change)
{
    TEarlyOptions o;
    change(o);
    return o;
}

// Groups is set before the change runs, so a lambda could still overwrite it.
TStarterCommand Command(const QStringList &groups, const std::function<void(TStarterCommand &)> &change = {})
{
    TStarterCommand c;
    c.Groups = groups;
    if (change)
        change(c);
    return c;
}

// What the program must read back from a command line it wrote.
TRunRequest ExpectedRequest(const TStarterCommand &c)
{
    TRunRequest r;
    // Each writer row puts /force after the group names, so a read-back request always has Force
    // set.
    r.Force = true;
    // value(0) gives an empty string when Groups is empty, although the writer refuses an empty
    // list.
    r.LastTask = c.Groups.value(0);
    // Matches how the parser builds ConfigList; {Daily, Weekly} gives Daily,Weekly.
    r.ConfigList = c.Groups.join(u',');
    r.AIniPath = c.IniPath;
    r.WriteLog = c.WriteLog;
    r.FLockScreen = c.LockScreen;
    // Each end action lands in at most one of ActPrompt, SuspendMode or LogOffMode; eaHibernate,
    // for example, gives false, smHibernate and dmNone.
    r.ActPrompt = c.EndAction == eaPrompt;
    r.SuspendMode = c.EndAction == eaStandby ? smStandby : c.EndAction == eaHibernate ? smHibernate : smNone;
    r.LogOffMode = c.EndAction == eaLogOff     ? dmLogOff
                   : c.EndAction == eaShutdown ? dmShutdown
                   : c.EndAction == eaRestart  ? dmRestart
                                               : dmNone;
    // The writer drops /term unless there is a log-off mode, as the prompt and standby writer rows
    // show, so TermProgs comes back only with logoff, shutdown or restart. Describe prints no
    // field for ErrActions, so the round trip does not check it.
    r.TermProgs = c.TermProgs && r.LogOffMode != dmNone;
    return r;
}

} // namespace

// Each private slot is a test function; a slot ending in _data supplies the rows for the slot of
// the same name without the suffix.
class TestCommandLine final : public QObject
{
    Q_OBJECT

private slots:
    // Each row pairs a raw argument list with the whole request ParseCommandLine must return;
    // fields a row does not set must stay at their defaults.
    void mainScan_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<TRunRequest>("expected");

        // Shared expectations reused by many rows; down and suspend are factories, so each row
        // names the mode it expects.
        const auto force = Request([](TRunRequest &r) { r.Force = true; });
        const auto writeLog = Request([](TRunRequest &r) { r.WriteLog = true; });
        const auto lock = Request([](TRunRequest &r) { r.FLockScreen = true; });
        const auto down = [](TDownMode mode) {
            return Request([mode](TRunRequest &r) { r.LogOffMode = mode; });
        };
        const auto suspend = [](TSuspendMode mode) {
            return Request([mode](TRunRequest &r) { r.SuspendMode = mode; });
        };
        const auto none = Request();

        // An empty list must give the default request, with no group and no options.
        QTest::newRow("no arguments") << QStringList() << none;

        // Leading parts of keywords, either option character, any case.
        QTest::newRow("/FORCE") << QStringList{"/FORCE"} << force;
        QTest::newRow("-force") << QStringList{"-force"} << force;
        QTest::newRow("/f") << QStringList{"/f"} << force;
        QTest::newRow("/Fo") << QStringList{"/Fo"} << force;
        // An empty keyword part counts as a prefix as well, and it resolves to force, so / and -
        // alone both set Force.
        QTest::newRow("slash alone") << QStringList{"/"} << force;
        QTest::newRow("dash alone") << QStringList{"-"} << force;
        QTest::newRow("/t") << QStringList{"/t"} << Request([](TRunRequest &r) { r.TermProgs = true; });
        QTest::newRow("/p") << QStringList{"/p"} << Request([](TRunRequest &r) { r.ActPrompt = true; });
        QTest::newRow("/d") << QStringList{"/d"} << Request([](TRunRequest &r) { r.UseDarkMode = true; });
        // "dark" comes first, so a dry run needs two letters.
        QTest::newRow("/dr is dryrun")
            << QStringList{"/dr"} << Request([](TRunRequest &r) { r.DryRun = true; });
        QTest::newRow("/DryRun") << QStringList{"/DryRun"}
                                 << Request([](TRunRequest &r) { r.DryRun = true; });
        // Without a colon, l can only be a plain keyword, so it resolves to lockscreen; with a
        // colon it resolves to logmode, as the /l:0 row below shows.
        QTest::newRow("/l is lockscreen") << QStringList{"/l"} << lock;
        QTest::newRow("/lo is lockscreen") << QStringList{"/lo"} << lock;
        QTest::newRow("/LockScreen") << QStringList{"/LockScreen"} << lock;

        // A keyword followed by anything matches nothing.
        QTest::newRow("/forced") << QStringList{"/forced"} << none;
        QTest::newRow("/force2") << QStringList{"/force2"} << none;
        QTest::newRow("/prompt:x") << QStringList{"/prompt:x"} << none;
        // Unknown options leave the request at its defaults; naming them is CommandLineError's
        // job.
        QTest::newRow("unknown option") << QStringList{"/xyz", "-erractions:7"} << none;
        // These belong to ScanEarlyOptions, so the main scan must leave the request at its
        // defaults for them.
        QTest::newRow("early keywords ignored") << QStringList{"/lang:de", "/portable"} << none;

        // logmode: only a value that reads as zero switches the log off.
        QTest::newRow("/logmode:1") << QStringList{"/logmode:1"} << writeLog;
        QTest::newRow("/logmode:5") << QStringList{"/logmode:5"} << writeLog;
        QTest::newRow("/logmode:abc") << QStringList{"/logmode:abc"} << writeLog;
        QTest::newRow("/logmode: empty") << QStringList{"/logmode:"} << writeLog;
        // Later options override earlier ones, so each clearing row starts with /logmode:1 to show
        // the change.
        QTest::newRow("/logmode:0 clears") << QStringList{"/logmode:1", "/logmode:0"} << none;
        QTest::newRow("/logmode:00") << QStringList{"/logmode:1", "/logmode:00"} << none;
        QTest::newRow("/logmode:-0") << QStringList{"/logmode:1", "/logmode:-0"} << none;
        // Leading blanks are skipped and reading stops at the next blank, so "  0 x" reads as 0
        // and clears the log.
        QTest::newRow("blanks before, rest after a blank")
            << QStringList{"/logmode:1", "/logmode:  0 x"} << none;
        // A value keyword without its colon matches nothing, so an earlier setting survives, as
        // the next row shows.
        QTest::newRow("/logmode without colon") << QStringList{"/logmode"} << none;
        QTest::newRow("/logmode without colon keeps") << QStringList{"/logmode:1", "/logmode"} << writeLog;
        QTest::newRow("/l:0 is logmode") << QStringList{"/logmode:1", "/l:0"} << none;
        // With a value, l reads as logmode, so de is a non-zero log value here and never a
        // language.
        QTest::newRow("/l:de is logmode") << QStringList{"/l:de"} << writeLog;
        // An empty keyword before a colon resolves to logmode in this scan, and its empty value
        // sets WriteLog just as /logmode: does.
        QTest::newRow("/: is logmode, empty value") << QStringList{"/:"} << writeLog;

        // end and suspend with their choice words.
        QTest::newRow("/end:shutdown") << QStringList{"/end:shutdown"} << down(dmShutdown);
        QTest::newRow("/end:Restart") << QStringList{"/end:Restart"} << down(dmRestart);
        QTest::newRow("/end:logoff") << QStringList{"/end:logoff"} << down(dmLogOff);
        // dmPowerOff can be read, but ExpectedRequest maps no end action to it, so the round trips
        // never cover it.
        QTest::newRow("/end:poweroff") << QStringList{"/end:poweroff"} << down(dmPowerOff);
        QTest::newRow("/end:p") << QStringList{"/end:p"} << down(dmPowerOff);
        // An unknown choice word leaves LogOffMode as it was, which the next row proves with an
        // earlier /end:restart.
        QTest::newRow("/end:reboot") << QStringList{"/end:reboot"} << none;
        QTest::newRow("/end:reboot keeps earlier")
            << QStringList{"/end:restart", "/end:reboot"} << down(dmRestart);
        QTest::newRow("/end without colon") << QStringList{"/end"} << none;
        // An empty choice is read as shutdown, just as an empty suspend choice below is read as
        // standby.
        QTest::newRow("/end: empty is shutdown") << QStringList{"/end:"} << down(dmShutdown);
        // lockdown sets two fields at once: a shutdown and the lock screen.
        const auto lockdown = Request([](TRunRequest &r) {
            r.LogOffMode = dmShutdown;
            r.FLockScreen = true;
        });
        QTest::newRow("/end:lockdown") << QStringList{"/end:lockdown"} << lockdown;
        // The prefixes l and lo resolve to lockdown, not logoff; it takes log to reach logoff.
        QTest::newRow("/e:l") << QStringList{"/e:l"} << lockdown;
        QTest::newRow("/end:lo") << QStringList{"/end:lo"} << lockdown;
        QTest::newRow("/end:log") << QStringList{"/end:log"} << down(dmLogOff);
        QTest::newRow("later end wins") << QStringList{"/end:restart", "/end:logoff"} << down(dmLogOff);
        QTest::newRow("/suspend:standby") << QStringList{"/suspend:standby"} << suspend(smStandby);
        QTest::newRow("/suspend: empty is standby") << QStringList{"/suspend:"} << suspend(smStandby);
        QTest::newRow("/s:h") << QStringList{"/s:h"} << suspend(smHibernate);
        // sleep is not a suspend choice, so SuspendMode stays smNone.
        QTest::newRow("/suspend:sleep") << QStringList{"/suspend:sleep"} << none;
        // End and suspend fill separate fields, so giving both keeps both.
        QTest::newRow("end and suspend both")
            << QStringList{"/end:shutdown", "/suspend:standby"} << Request([](TRunRequest &r) {
                   r.LogOffMode = dmShutdown;
                   r.SuspendMode = smStandby;
               });

        // ini: the value as it stands, colons and case kept.
        QTest::newRow("/ini:D:\\Conf\\")
            << QStringList{"/ini:D:\\Conf\\"} << Request([](TRunRequest &r) { r.AIniPath = "D:\\Conf\\"; });
        QTest::newRow("/i:D:\\Conf") << QStringList{"/i:D:\\Conf"}
                                     << Request([](TRunRequest &r) { r.AIniPath = "D:\\Conf"; });
        QTest::newRow("/ini:other") << QStringList{"/INI:other"}
                                    << Request([](TRunRequest &r) { r.AIniPath = "other"; });
        // An empty value clears an earlier path back to empty.
        QTest::newRow("/ini: empty") << QStringList{"/ini:x", "/ini:"} << none;
        // A blank inside one argument is kept; splitting a text at blanks is SplitCommandLine's
        // work, not the parser's.
        QTest::newRow("/ini:path with blank")
            << QStringList{"/ini:/home/u/My Conf/"}
            << Request([](TRunRequest &r) { r.AIniPath = "/home/u/My Conf/"; });

        // Group names, anywhere between options.
        QTest::newRow("after -- only names")
            << QStringList{"/f", "--", "-A", "/force"} << Request([](TRunRequest &r) {
                   r.Force = true;
                   r.LastTask = "-A";
                   r.ConfigList = "-A,/force";
               });
        // Names keep their order, and LastTask is the first of them.
        QTest::newRow("two names") << QStringList{"A", "B"} << Request([](TRunRequest &r) {
            r.LastTask = "A";
            r.ConfigList = "A,B";
        });
        // A duplicate is kept, so ConfigList repeats the name.
        QTest::newRow("name twice") << QStringList{"A", "A"} << Request([](TRunRequest &r) {
            r.LastTask = "A";
            r.ConfigList = "A,A";
        });
        QTest::newRow("options between names")
            << QStringList{"/f", "A", "/l", "B b"} << Request([](TRunRequest &r) {
                   r.Force = true;
                   r.FLockScreen = true;
                   r.LastTask = "A";
                   r.ConfigList = "A,B b";
               });
        // A colon without an option character is not an option, so it is read as a name.
        QTest::newRow("colon alone is a name") << QStringList{":"} << Request([](TRunRequest &r) {
            r.LastTask = ":";
            r.ConfigList = ":";
        });
        // The comma stays in the name, so this ConfigList cannot be told from one made of two
        // names a and b; the writer refuses such names for that reason.
        QTest::newRow("name with comma") << QStringList{"a,b"} << Request([](TRunRequest &r) {
            r.LastTask = "a,b";
            r.ConfigList = "a,b";
        });
        // The empty argument is dropped, so B becomes the first name and LastTask.
        QTest::newRow("empty name first") << QStringList{"", "B"} << Request([](TRunRequest &r) {
            r.LastTask = "B";
            r.ConfigList = "B";
        });
        // Names and options mix in any order; here the end action after the name is still read as
        // an option.
        QTest::newRow("interactive with end action")
            << QStringList{"Daily", "/end:shutdown"} << Request([](TRunRequest &r) {
                   r.LogOffMode = dmShutdown;
                   r.LastTask = "Daily";
                   r.ConfigList = "Daily";
               });
        // Shaped like the writer's output for two groups with log, shutdown and term.
        QTest::newRow("typical unattended")
            << QStringList{"Daily", "Weekly", "/force", "/logmode:1", "/end:shutdown", "/term"}
            << Request([](TRunRequest &r) {
                   r.Force = true;
                   r.WriteLog = true;
                   r.LogOffMode = dmShutdown;
                   r.TermProgs = true;
                   r.LastTask = "Daily";
                   r.ConfigList = "Daily,Weekly";
               });
    }

    // Comparing Describe strings gives a readable diff of all printed fields on failure and does
    // not depend on any comparison operator for TRunRequest.
    void mainScan()
    {
        QFETCH(QStringList, args);
        QFETCH(TRunRequest, expected);
        QCOMPARE(Describe(ParseCommandLine(args)), Describe(expected));
    }

    // The rows show that SplitConfigList keeps empty parts, so an empty list gives one empty name
    // rather than none.
    void configListSplitsAtEveryComma_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QStringList>("names");

        QTest::newRow("empty: one empty name") << "" << QStringList{""};
        QTest::newRow("one") << "Daily" << QStringList{"Daily"};
        QTest::newRow("two with blank") << "Daily,My Group" << QStringList{"Daily", "My Group"};
        QTest::newRow("empty inside") << "A,,B" << QStringList{"A", "", "B"};
        QTest::newRow("empty at the end") << "A," << QStringList{"A", ""};
    }

    void configListSplitsAtEveryComma()
    {
        QFETCH(QString, list);
        QFETCH(QStringList, names);
        // SplitConfigList undoes the comma join in ExpectedRequest as long as no name holds a
        // comma.
        QCOMPARE(SplitConfigList(list), names);
    }

    // ScanEarlyOptions reads only lang, ini and portable; main-scan options and group names must
    // leave its defaults, as the first row checks.
    void earlyScan_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<TEarlyOptions>("expected");

        QTest::newRow("nothing") << QStringList{"Daily", "/force", "/l"} << TEarlyOptions();
        // In this scan /p and a bare slash mean portable, since its keywords differ from the main
        // scan's.
        QTest::newRow("/p") << QStringList{"/p"} << Early([](TEarlyOptions &o) { o.Portable = true; });
        QTest::newRow("slash alone") << QStringList{"/"}
                                     << Early([](TEarlyOptions &o) { o.Portable = true; });
        QTest::newRow("-PORTABLE") << QStringList{"-PORTABLE"}
                                   << Early([](TEarlyOptions &o) { o.Portable = true; });
        // A keyword followed by more letters matches nothing here either.
        QTest::newRow("/portables") << QStringList{"/portables"} << TEarlyOptions();
        QTest::newRow("/l:de") << QStringList{"/l:de"} << Early([](TEarlyOptions &o) {
            o.LangGiven = true;
            o.LanguageCode = "de";
        });
        // The code deu is read back as de.
        QTest::newRow("deu gives de") << QStringList{"/lang:deu"} << Early([](TEarlyOptions &o) {
            o.LangGiven = true;
            o.LanguageCode = "de";
        });
        // An empty value still counts as given, with an empty LanguageCode; without the colon the
        // option is not given at all.
        QTest::newRow("lang empty") << QStringList{"/lang:"}
                                    << Early([](TEarlyOptions &o) { o.LangGiven = true; });
        QTest::newRow("/: is lang, empty")
            << QStringList{"/:"} << Early([](TEarlyOptions &o) { o.LangGiven = true; });
        QTest::newRow("lang without colon") << QStringList{"/lang"} << TEarlyOptions();
        // IniValue keeps the text as typed; expansion happens later, in RememberedIniValue.
        QTest::newRow("/i:x") << QStringList{"/i:%HOME%\\x"} << Early([](TEarlyOptions &o) {
            o.IniGiven = true;
            o.IniValue = "%HOME%\\x";
        });
        // Across these rows IniValue is the last ini given, and IniAfterPortable is true when the
        // last ini comes after the last portable, so a trailing /p turns it back to false.
        QTest::newRow("ini then portable")
            << QStringList{"/ini:a", "/portable"} << Early([](TEarlyOptions &o) {
                   o.IniGiven = true;
                   o.IniValue = "a";
                   o.Portable = true;
               });
        QTest::newRow("portable then ini")
            << QStringList{"/portable", "/ini:a"} << Early([](TEarlyOptions &o) {
                   o.IniGiven = true;
                   o.IniValue = "a";
                   o.Portable = true;
                   o.IniAfterPortable = true;
               });
        QTest::newRow("ini, portable, ini")
            << QStringList{"/ini:a", "/p", "/ini:b"} << Early([](TEarlyOptions &o) {
                   o.IniGiven = true;
                   o.IniValue = "b";
                   o.Portable = true;
                   o.IniAfterPortable = true;
               });
        QTest::newRow("portable, ini, portable")
            << QStringList{"/p", "/ini:a", "/p"} << Early([](TEarlyOptions &o) {
                   o.IniGiven = true;
                   o.IniValue = "a";
                   o.Portable = true;
               });
    }

    void earlyScan()
    {
        QFETCH(QStringList, args);
        QFETCH(TEarlyOptions, expected);
        QCOMPARE(Describe(ScanEarlyOptions(args)), Describe(expected));
    }

    // The options taken one by one: "ini" remembers its expanded value, "portable" puts
    // the program folder in when nothing is remembered.
    void rememberedIniValue_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("value");

        // With neither ini nor portable, the remembered value is empty.
        QTest::newRow("nothing") << QStringList{"/lang:de"} << "";
        // The expand callback turns %CONF% into /c/, so %CONF%x becomes /c/x.
        QTest::newRow("ini only") << QStringList{"/ini:%CONF%x"} << "/c/x";
        // portable alone gives the program folder passed in, /prog/.
        QTest::newRow("portable only") << QStringList{"/portable"} << "/prog/";
        // A non-empty ini wins over portable in either order.
        QTest::newRow("ini then portable") << QStringList{"/ini:a", "/portable"} << "a";
        QTest::newRow("portable then ini") << QStringList{"/portable", "/ini:a"} << "a";
        // An ini that expands to nothing before portable lets portable supply /prog/, while in the
        // next row the same empty ini after portable leaves the value empty.
        QTest::newRow("empty ini then portable") << QStringList{"/ini:%UNSET%", "/portable"} << "/prog/";
        QTest::newRow("portable then empty ini") << QStringList{"/portable", "/ini:%UNSET%"} << "";
        QTest::newRow("portable, ini, portable") << QStringList{"/p", "/ini:a", "/p"} << "a";
    }

    void rememberedIniValue()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, value);
        // The callback maps %CONF% to /c/ and %UNSET% to nothing, keeping results fixed;
        // QString(text) copies first, because replace changes the string in place.
        const auto expand = [](const QString &text) {
            return QString(text).replace("%CONF%", "/c/").replace("%UNSET%", "");
        };
        QCOMPARE(ScanEarlyOptions(args).RememberedIniValue("/prog/", expand), value);
    }

    // Each row pairs a command with the exact text BuildStarterCommandLine must write: the group
    // names, then /force, then options in a fixed order.
    void writer_data()
    {
        QTest::addColumn<TStarterCommand>("command");
        QTest::addColumn<QString>("text");

        QTest::newRow("two groups, log, shutdown and term")
            << Command({"Daily", "Weekly"},
                       [](TStarterCommand &c) {
                           c.WriteLog = true;
                           c.EndAction = eaShutdown;
                           c.TermProgs = true;
                       })
            << "Daily Weekly /force /logmode:1 /end:shutdown /term";
        QTest::newRow("nothing chosen") << Command({"Daily"}) << "Daily /force";
        // A name holding a blank or tab is wrapped in quotes, and a quote inside it is doubled, so
        // say "hi" is written as "say ""hi""".
        QTest::newRow("name with blank") << Command({"My Group", "B"}) << "\"My Group\" B /force";
        QTest::newRow("name with tab") << Command({"a\tb"}) << "\"a\tb\" /force";
        QTest::newRow("name with quote") << Command({"say \"hi\""}) << "\"say \"\"hi\"\"\" /force";
        // A quote alone also forces quoting, even with no blank.
        QTest::newRow("name with quote, no blank") << Command({"a\"b"}) << "\"a\"\"b\" /force";
        // The order is /force, /ini, /logmode, /lockscreen, the end or suspend option, /term,
        // /erractions.
        QTest::newRow("every option in order") << Command({"A"}, [](TStarterCommand &c) {
            c.IniPath = "/home/u/conf/";
            c.WriteLog = true;
            c.LockScreen = true;
            c.EndAction = eaRestart;
            c.TermProgs = true;
            c.ErrActions = 3;
        }) << "A /force /ini:/home/u/conf/ /logmode:1 /lockscreen /end:restart /term /erractions:3";
        // The whole ini argument is quoted, not only its path, so the argument starts with a
        // quote.
        QTest::newRow("ini with blank")
            << Command({"A"}, [](TStarterCommand &c) { c.IniPath = "/home/u/my conf/"; })
            << "A /force \"/ini:/home/u/my conf/\"";
        // /term is dropped with prompt, standby and no end action; only the restart, shutdown and
        // logoff rows keep it.
        QTest::newRow("prompt, no term") << Command({"A"}, [](TStarterCommand &c) {
            c.EndAction = eaPrompt;
            c.TermProgs = true;
        }) << "A /force /prompt";
        QTest::newRow("standby, no term") << Command({"A"}, [](TStarterCommand &c) {
            c.EndAction = eaStandby;
            c.TermProgs = true;
        }) << "A /force /suspend:standby";
        QTest::newRow("hibernate") << Command({"A"}, [](TStarterCommand &c) { c.EndAction = eaHibernate; })
                                   << "A /force /suspend:hibernate";
        QTest::newRow("logoff with term") << Command({"A"}, [](TStarterCommand &c) {
            c.EndAction = eaLogOff;
            c.TermProgs = true;
        }) << "A /force /end:logoff /term";
        QTest::newRow("none, no term")
            << Command({"A"}, [](TStarterCommand &c) { c.TermProgs = true; }) << "A /force";
        // erractions is written only when it is above zero.
        QTest::newRow("erractions 0 dropped")
            << Command({"A"}, [](TStarterCommand &c) { c.ErrActions = 0; }) << "A /force";
        QTest::newRow("erractions negative dropped")
            << Command({"A"}, [](TStarterCommand &c) { c.ErrActions = -2; }) << "A /force";
    }

    // A successful build must leave Error empty as well as produce the expected text.
    void writer()
    {
        QFETCH(TStarterCommand, command);
        QFETCH(QString, text);
        const TCommandLineText result = BuildStarterCommandLine(command);
        QCOMPARE(result.Error, QString());
        QCOMPARE(result.Text, text);
    }

    // Names that would come back as options, split, or not at all.
    void writerRefuses_data()
    {
        QTest::addColumn<QStringList>("groups");
        QTest::addColumn<QString>("named");

        // named is text the error must contain; for no groups or an empty name it is empty, which
        // any message contains, so those rows only check that some error is set.
        QTest::newRow("no groups") << QStringList() << "";
        // A name starting with / or - would be read back as an option.
        QTest::newRow("slash") << QStringList{"Daily", "/end:shutdown"} << "/end:shutdown";
        QTest::newRow("dash") << QStringList{"-x"} << "-x";
        QTest::newRow("empty name") << QStringList{"A", ""} << "";
        // ConfigList is split at each comma, so Mon,Tue would come back as two groups.
        QTest::newRow("comma, which the run splits at") << QStringList{"Daily", "Mon,Tue"} << "Mon,Tue";
    }

    void writerRefuses()
    {
        QFETCH(QStringList, groups);
        QFETCH(QString, named);
        // A refused command must yield no text at all, not a partial line.
        const TCommandLineText result = BuildStarterCommandLine(Command(groups));
        QVERIFY(!result.Error.isEmpty());
        QVERIFY(result.Error.contains(named));
        QCOMPARE(result.Text, QString());
    }

    // Each expected text starts with a blank, and /logmode:1 follows any ini option.
    void initialOptionText_data()
    {
        QTest::addColumn<QString>("iniPath");
        QTest::addColumn<QString>("text");

        QTest::newRow("no ini") << ""
                                << " /logmode:1";
        QTest::newRow("ini") << "/home/u/conf/"
                             << " /ini:/home/u/conf/ /logmode:1";
        // As in the writer, a path with a blank quotes the whole /ini: argument.
        QTest::newRow("ini with blank") << "/home/u/my conf/"
                                        << " \"/ini:/home/u/my conf/\" /logmode:1";
    }

    void initialOptionText()
    {
        QFETCH(QString, iniPath);
        QFETCH(QString, text);
        QCOMPARE(InitialOptionText(iniPath), text);
        // The dialogs read it with the same rules as the program.
        const TRunRequest read = ParseCommandLine(SplitCommandLine(text));
        // Reading back must restore the exact path and turn the log on, so InitialOptionText and
        // ParseCommandLine must agree.
        QCOMPARE(read.AIniPath, iniPath);
        QVERIFY(read.WriteLog);
    }

    // Blanks and tabs outside quotes separate arguments; quotes group text, and a doubled quote
    // inside quotes gives one quote character.
    void split_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("args");

        QTest::newRow("empty") << "" << QStringList();
        QTest::newRow("blanks only") << " \t " << QStringList();
        QTest::newRow("plain") << "Daily Weekly /force" << QStringList{"Daily", "Weekly", "/force"};
        QTest::newRow("runs of blanks, tabs, trailing") << "  a \t b   " << QStringList{"a", "b"};
        QTest::newRow("quoted") << "\"My Group\" /f" << QStringList{"My Group", "/f"};
        QTest::newRow("doubled quote inside") << "\"say \"\"hi\"\"\"" << QStringList{"say \"hi\""};
        // Four quotes: one opens, a doubled pair gives one quote, one closes, leaving a
        // single-quote argument.
        QTest::newRow("quote alone") << "\"\"\"\"" << QStringList{"\""};
        // An empty quoted pair still makes an argument, unlike the empty names the parser later
        // drops.
        QTest::newRow("empty quoted argument") << "a \"\" b" << QStringList{"a", "", "b"};
        // Quotes may open and close inside a token, and the pieces join into one argument.
        QTest::newRow("quotes within a token") << "/ini:\"/a b\"/c d" << QStringList{"/ini:/a b/c", "d"};
        // Outside quotes a pair opens and closes at once and adds nothing, so a""b gives ab.
        QTest::newRow("pair outside quotes is empty") << "a\"\"b" << QStringList{"ab"};
        // A missing closing quote keeps everything to the end, trailing blank included.
        QTest::newRow("unbalanced quote runs to end") << "a \"b c " << QStringList{"a", "b c "};
        // Backslashes have no escape meaning, even right before a closing quote.
        QTest::newRow("backslashes plain") << "C:\\x\\ \"D:\\y z\\\"" << QStringList{"C:\\x\\", "D:\\y z\\"};
    }

    void split()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, args);
        QCOMPARE(SplitCommandLine(text), args);
    }

    // What the program writes, it must read back as the same request.
    void roundTrip_data()
    {
        QTest::addColumn<TStarterCommand>("command");

        QTest::newRow("plain") << Command({"Daily", "Weekly"}, [](TStarterCommand &c) {
            c.WriteLog = true;
            c.EndAction = eaShutdown;
            c.TermProgs = true;
        });
        // A leading blank and a name that is only a quote both need quoting to survive the split.
        QTest::newRow("blanks and quotes") << Command({"My Group", "say \"hi\"", " lead", "\""},
                                                      [](TStarterCommand &c) { c.EndAction = eaPrompt; });
        QTest::newRow("tabs, backslashes, unicode")
            << Command({"a\tb", "C:\\x\\", "Sicherung Größe", "trail\\"}, [](TStarterCommand &c) {
                   c.EndAction = eaHibernate;
                   c.TermProgs = true;
               });
        // The ini path holds both a blank and quotes, so its argument is quoted and the inner
        // quotes doubled.
        QTest::newRow("ini with blank and quote") << Command({"A"}, [](TStarterCommand &c) {
            c.IniPath = "/home/u/my \"conf\"/";
            c.LockScreen = true;
            c.EndAction = eaRestart;
            c.TermProgs = true;
            c.ErrActions = 9;
        });
        QTest::newRow("standby") << Command({"A"}, [](TStarterCommand &c) { c.EndAction = eaStandby; });
        QTest::newRow("logoff") << Command({"A"}, [](TStarterCommand &c) { c.EndAction = eaLogOff; });
    }

    void roundTrip()
    {
        QFETCH(TStarterCommand, command);
        const TCommandLineText written = BuildStarterCommandLine(command);
        QCOMPARE(written.Error, QString());
        // Write, split, then parse: the result must match what ExpectedRequest derives from the
        // same command.
        const TRunRequest read = ParseCommandLine(SplitCommandLine(written.Text));
        QCOMPARE(Describe(read), Describe(ExpectedRequest(command)));
    }

    // Large and odd inputs; a crash or hang fails the run, and the checks also pin down the
    // results.
    void badInputDoesNotCrash()
    {
        QStringList many;
        for (int i = 0; i < 10000; ++i)
            many += i % 2 ? QStringLiteral("G%1").arg(i) : QStringLiteral("/end:%1").arg(i);
        const TRunRequest manyRead = ParseCommandLine(many);
        QCOMPARE(SplitConfigList(manyRead.ConfigList).size(), 5000);
        // Index 0 is an option, so G1 is the first name.
        QCOMPARE(manyRead.LastTask, QStringLiteral("G1"));
        QVERIFY(!ScanEarlyOptions(many).Portable);

        const QString huge(100000, u'f');
        // Four long arguments: a keyword part that is no keyword, an ini value, a plain name, and
        // a dash option ending in a colon.
        const QStringList hugeArgs{u'/' + huge, QStringLiteral("/ini:") + huge, huge, u'-' + huge + u':'};
        const TRunRequest hugeRead = ParseCommandLine(hugeArgs);
        // A run of f longer than force is no prefix of it, so Force stays false.
        QVERIFY(!hugeRead.Force);
        QCOMPARE(hugeRead.AIniPath, huge);
        QCOMPARE(hugeRead.ConfigList, huge);
        QCOMPARE(ScanEarlyOptions(hugeArgs).IniValue, huge);

        // However the quotes pair up, the text has no unquoted blank, so it must come out as one
        // argument.
        const QString hugeQuoted = QStringLiteral("\"") + QString(100000, u'"') + huge;
        QCOMPARE(SplitCommandLine(hugeQuoted).size(), 1);
        QCOMPARE(SplitCommandLine(QString(100000, u' ')), QStringList());

        // Side by side, /: reads as logmode with an empty value and : as a group name.
        QCOMPARE(Describe(ParseCommandLine({"/:", ":"})), Describe(Request([](TRunRequest &r) {
                     r.WriteLog = true;
                     r.LastTask = ":";
                     r.ConfigList = ":";
                 })));
    }

    // GNU's spellings are the slash options under another name, in both scans.
    void gnuSpellings_data()
    {
        QTest::addColumn<QStringList>("gnu");
        QTest::addColumn<QStringList>("slash");

        QTest::newRow("--force") << QStringList{"Daily", "--force"} << QStringList{"Daily", "/force"};
        QTest::newRow("--logmode=0") << QStringList{"--logmode=1", "--logmode=0"}
                                     << QStringList{"/logmode:1", "/logmode:0"};
        QTest::newRow("--end=shutdown") << QStringList{"--end=shutdown"} << QStringList{"/end:shutdown"};
        QTest::newRow("--suspend=hibernate")
            << QStringList{"--suspend=hibernate"} << QStringList{"/suspend:hibernate"};
        // The first = separates the value, so later = and - stay in the path.
        QTest::newRow("--ini=PATH keeps = and - in the value")
            << QStringList{"--ini=/my-conf/a=b/"} << QStringList{"/ini:/my-conf/a=b/"};
        // The colon form also works after the double dash.
        QTest::newRow("--ini:PATH") << QStringList{"--ini:/my-conf/"} << QStringList{"/ini:/my-conf/"};
        QTest::newRow("--lang=de") << QStringList{"--lang=de"} << QStringList{"/lang:de"};
        QTest::newRow("--portable") << QStringList{"--portable"} << QStringList{"/portable"};
        QTest::newRow("--lock-screen") << QStringList{"--lock-screen"} << QStringList{"/lockscreen"};
    }

    void gnuSpellings()
    {
        QFETCH(QStringList, gnu);
        QFETCH(QStringList, slash);
        // Both scans must agree on the two spellings, and CommandLineError must accept the GNU
        // form.
        QCOMPARE(Describe(ParseCommandLine(gnu)), Describe(ParseCommandLine(slash)));
        QCOMPARE(Describe(ScanEarlyOptions(gnu)), Describe(ScanEarlyOptions(slash)));
        QCOMPARE(CommandLineError(gnu), QString());
    }

    // SplitArguments marks each argument as an option or a name; options are shown with a leading
    // slash so both kinds fit in one list.
    void optionTexts_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("read"); // "name" for a group, "/text" for an option

        // Text is the option without its leading sign, and the dash inside a long name is dropped,
        // so --dry-run becomes dryrun.
        QTest::newRow("--dry-run") << QStringList{"--dry-run"} << QStringList{"/dryrun"};
        QTest::newRow("-force, /f") << QStringList{"-force", "/f"} << QStringList{"/force", "/f"};
        // The first -- ends options and is itself dropped; each later argument, including another
        // --, is a name.
        QTest::newRow("-- alone ends the options")
            << QStringList{"--", "--force", "--"} << QStringList{"--force", "--"};
        // --=x gives an empty keyword with value x, the same as /:x.
        QTest::newRow("--=x") << QStringList{"--=x"} << QStringList{"/:x"};
    }

    void optionTexts()
    {
        QFETCH(QStringList, args);
        QFETCH(QStringList, read);
        QStringList actual;
        for (const TArgument &arg : SplitArguments(args))
            actual << (arg.Option ? u'/' + arg.Text : arg.Text);
        QCOMPARE(actual, read);
    }

    // What no scan takes is named as it was typed; what one of them takes passes.
    void commandLineError_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("error");

        // An empty string means no error.
        QTest::newRow("a run written by the program")
            << QStringList{"Daily", "/force", "/logmode:1", "/end:shutdown", "/term", "/erractions:3"} << "";
        QTest::newRow("early keywords") << QStringList{"/lang:de", "/portable", "/ini:x"} << "";
        // The shortest forms the scans accept must all pass.
        QTest::newRow("shortest parts") << QStringList{"/", "-", "/l", "/l:0", "/e:l", "/s:", "/:"} << "";
        QTest::newRow("/xyz") << QStringList{"Daily", "/xyz", "/force"} << "unknown option \"/xyz\"";
        QTest::newRow("--forse") << QStringList{"Daily", "--forse"} << "unknown option \"--forse\"";
        QTest::newRow("keyword and more") << QStringList{"/forced"} << "unknown option \"/forced\"";
        QTest::newRow("plain keyword with value")
            << QStringList{"/prompt:x"} << "unknown option \"/prompt:x\"";
        // The first problem is the one reported.
        QTest::newRow("first of two") << QStringList{"-x", "/y"} << "unknown option \"-x\"";
        // A value keyword without its value gets its own message, naming the option as typed.
        QTest::newRow("--logmode") << QStringList{"--logmode"} << "option \"--logmode\" needs a value";
        QTest::newRow("/end") << QStringList{"/end"} << "option \"/end\" needs a value";
        QTest::newRow("/lang") << QStringList{"/lang"} << "option \"/lang\" needs a value";
        // A known keyword with an unknown choice word is reported as an invalid value.
        QTest::newRow("/end:reboot") << QStringList{"/end:reboot"}
                                     << "invalid value in option \"/end:reboot\"";
        QTest::newRow("--suspend=sleep")
            << QStringList{"--suspend=sleep"} << "invalid value in option \"--suspend=sleep\"";
        // After -- nothing is an option, so nothing can be unknown.
        QTest::newRow("option-like names after --") << QStringList{"--", "/xyz"} << "";
    }

    void commandLineError()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, error);
        QCOMPARE(CommandLineError(args), error);
    }
};

// QTEST_GUILESS_MAIN creates a main with a QCoreApplication, and the moc include supplies the
// meta-object code for the Q_OBJECT class defined in this source file.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
