/*
 * Reads the program's arguments into a TRunRequest, checks them for options nobody takes, and
 * writes the argument text for launchers and scheduled tasks. ParseCommandLine and
 * CommandLineError both walk the SplitArguments result and share ApplyOption, so the run and the
 * check agree on which keyword a text picks. BuildStarterCommandLine writes text that
 * ParseCommandLine reads back, and refuses any group name that would not return as the same group.
 */
#include "run/CommandLine.h"

#include "config/EarlyOptions.h"
#include "util/SafeFormat.h"
#include "util/StrUtils.h"
#include "util/Translate.h"

#include <utility>

namespace {

// Tries the choice words in order; the index of the first one value is a leading part
// of, or -1.
template <size_t N> int MatchChoice(const QString &value, const char *const (&words)[N])
{
    // The first match wins, so the array order settles short values: "lo" matches "lockdown"
    // (index 1) before "logoff" (index 2).
    for (size_t i = 0; i < N; ++i) {
        if (MatchesKeyword(value, QLatin1String(words[i])))
            return int(i);
    }
    return -1;
}

// False when the value names none of the choices.
bool ApplyEnd(TRunRequest &request, const QString &value)
{
    static const char *const words[] = {"shutdown", "lockdown", "logoff", "restart", "poweroff"};
    // The case numbers are the indexes into words, so reordering the array changes which mode each
    // case sets.
    switch (MatchChoice(value, words)) {
    case 0:
        request.LogOffMode = dmShutdown;
        break;
    case 1:
        // "lockdown" is a shutdown that also locks the screen first.
        request.LogOffMode = dmShutdown;
        request.FLockScreen = true;
        break;
    case 2:
        request.LogOffMode = dmLogOff;
        break;
    case 3:
        request.LogOffMode = dmRestart;
        break;
    case 4:
        request.LogOffMode = dmPowerOff;
        break;
    default:
        return false;
    }
    return true;
}

bool ApplySuspend(TRunRequest &request, const QString &value)
{
    static const char *const words[] = {"standby", "hibernate"};
    switch (MatchChoice(value, words)) {
    case 0:
        request.SuspendMode = smStandby;
        break;
    case 1:
        request.SuspendMode = smHibernate;
        break;
    default:
        return false;
    }
    return true;
}

// omBadChoice exists so that CommandLineError can tell a recognised keyword with a wrong value
// from an unknown option.
enum TOptionMatch
{
    omNone,
    omKeyword,
    omBadChoice // a valued keyword whose value names none of its choices
};

// The keywords in their fixed test order; the first that matches decides.
TOptionMatch ApplyOption(TRunRequest &request, QString text)
{
    // The test order decides what a cut keyword means: "/d" is "dark", not "dryrun", because dark
    // is tested first. text is taken by copy because a valued match leaves only the value in it,
    // which the branches then store.
    if (MatchesKeyword(text, QStringLiteral("force")))
        request.Force = true;
    else if (MatchesKeyword(text, QStringLiteral("term")))
        request.TermProgs = true;
    else if (MatchesValuedKeyword(text, QStringLiteral("logmode")))
        request.WriteLog = ReadLeadingInt(text, QStringLiteral(" "), 1) != 0;
    else if (MatchesKeyword(text, QStringLiteral("prompt")))
        request.ActPrompt = true;
    else if (MatchesKeyword(text, QStringLiteral("lockscreen")))
        request.FLockScreen = true;
    else if (MatchesKeyword(text, QStringLiteral("dark")))
        request.UseDarkMode = true;
    else if (MatchesValuedKeyword(text, QStringLiteral("end")))
        return ApplyEnd(request, text) ? omKeyword : omBadChoice;
    else if (MatchesValuedKeyword(text, QStringLiteral("suspend")))
        return ApplySuspend(request, text) ? omKeyword : omBadChoice;
    else if (MatchesValuedKeyword(text, QStringLiteral("ini")))
        request.AIniPath = text;
    else if (MatchesKeyword(text, QStringLiteral("dryrun")))
        request.DryRun = true;
    else if (MatchesValuedKeyword(text, QStringLiteral("metrics")))
        request.MetricsFile = text;
    // Carried through launchers for the shortcut dialog; the run has no use for it.
    else if (!MatchesValuedKeyword(text, QStringLiteral("erractions")))
        return omNone;
    // Reached by every matched keyword that did not return earlier, including erractions, whose
    // value is dropped.
    return omKeyword;
}

void AddGroupName(TRunRequest &request, const QString &name)
{
    // Only the first group name becomes LastTask; later names just extend the list.
    if (request.LastTask.isEmpty())
        request.LastTask = name;
    // The names are joined with ",", so a name that itself contains "," splits in two when
    // SplitConfigList reads it.
    if (request.ConfigList.isEmpty())
        request.ConfigList = name;
    else
        request.ConfigList += u',' + name;
}

QString IniOptionToken(const QString &path)
{
    return QuoteArgument(QStringLiteral("/ini:") + path);
}

} // namespace

TRunRequest ParseCommandLine(const QStringList &AArgs)
{
    TRunRequest request;
    // Options are applied in order, so a later value overrides an earlier one. Flags already set
    // stay set: "/end:lockdown /end:logoff" logs off but still locks the screen.
    for (const TArgument &arg : SplitArguments(AArgs)) {
        // The match result is ignored here, so bad choices and unknown options leave the request
        // as it was; CommandLineError reports them.
        if (arg.Option)
            ApplyOption(request, arg.Text);
        else
            AddGroupName(request, arg.Text);
    }
    return request;
}

QString CommandLineError(const QStringList &AArgs)
{
    for (const TArgument &arg : SplitArguments(AArgs)) {
        if (!arg.Option)
            continue;
        // A fresh request per argument, because only the match result is used and not the option's
        // effect.
        TRunRequest scratch;
        TEarlyOptions early;
        const TOptionMatch match = ApplyOption(scratch, arg.Text);
        if (match == omBadChoice)
            return SafeFormat(Tr("invalid value in option \"%s\""), arg.Given);
        // Options taken by the early scan, such as the language, count as understood.
        if (match == omKeyword || ApplyEarlyOption(early, arg.Text))
            continue;
        // A valued keyword typed without ":" fails the valued match above, so it is reported as
        // missing its value rather than as unknown.
        if (!arg.Text.contains(u':'))
            for (const char *valued : {"logmode", "end", "suspend", "ini", "lang"})
                if (MatchesKeyword(arg.Text, QLatin1String(valued)))
                    return SafeFormat(Tr("option \"%s\" needs a value"), arg.Given);
        return SafeFormat(Tr("unknown option \"%s\""), arg.Given);
    }
    return QString();
}

QStringList SplitConfigList(const QString &AConfigList)
{
    // split always returns at least one element, so an empty list gives one empty name.
    return AConfigList.split(u',');
}

TCommandLineText BuildStarterCommandLine(const TStarterCommand &ACommand)
{
    TCommandLineText result;
    if (ACommand.Groups.isEmpty()) {
        result.Error = Tr("Please select at least one backup group!");
        return result;
    }

    QString &text = result.Text;
    for (const QString &name : ACommand.Groups) {
        // Quotes are gone by the time the name is read back, so no quoting keeps such a
        // name from being taken for an option (a group called "/end:shutdown" would
        // shut the computer down).
        if (name.isEmpty()) {
            result.Error = Tr("A backup group without a name cannot be started from a command line!");
        } else if (IsOptionArgument(name)) {
            result.Error = SafeFormat(Tr("The backup group \"%s\" cannot be started from a command line: its "
                                         "name begins with \"%s\"!"),
                                      {name, name.left(1)});
        } else if (name.contains(u',')) {
            // The run splits its group list at every ",", so such a name would arrive as
            // two names that match no group.
            result.Error = SafeFormat(Tr("The backup group \"%s\" cannot be started from a command line: its "
                                         "name contains \",\"!"),
                                      {name});
        }
        // The text is cleared so that a refused result carries only the Error.
        if (!result.Error.isEmpty()) {
            text.clear();
            return result;
        }
        // The trailing space separates the last name from "/force".
        text += QuoteArgument(name) + u' ';
    }

    // "/force" is always written, so every launcher starts an unattended run.
    text += QStringLiteral("/force");
    if (!ACommand.IniPath.isEmpty())
        text += u' ' + IniOptionToken(ACommand.IniPath);
    if (ACommand.WriteLog)
        text += QStringLiteral(" /logmode:1");
    if (ACommand.LockScreen)
        text += QStringLiteral(" /lockscreen");

    // TermProgs is written only for logoff, shutdown and restart; with prompt, standby or
    // hibernate it is dropped.
    bool endsSession = false;
    switch (ACommand.EndAction) {
    case eaNone:
        break;
    case eaPrompt:
        text += QStringLiteral(" /prompt");
        break;
    case eaStandby:
        text += QStringLiteral(" /suspend:standby");
        break;
    case eaHibernate:
        text += QStringLiteral(" /suspend:hibernate");
        break;
    case eaLogOff:
        text += QStringLiteral(" /end:logoff");
        endsSession = true;
        break;
    case eaShutdown:
        text += QStringLiteral(" /end:shutdown");
        endsSession = true;
        break;
    case eaRestart:
        text += QStringLiteral(" /end:restart");
        endsSession = true;
        break;
    }
    if (endsSession && ACommand.TermProgs)
        text += QStringLiteral(" /term");
    // Written only when positive: 3 gives " /erractions:3", and 0 or a negative value writes
    // nothing.
    if (ACommand.ErrActions > 0)
        text += QStringLiteral(" /erractions:") + QString::number(ACommand.ErrActions);
    return result;
}

QString InitialOptionText(const QString &AIniPath)
{
    QString text;
    if (!AIniPath.isEmpty())
        text = u' ' + IniOptionToken(AIniPath);
    // The result always starts with a space and always ends with the logmode option, for example "
    // /logmode:1" when AIniPath is empty.
    return text + QStringLiteral(" /logmode:1");
}
