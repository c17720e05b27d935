// Arbitrary text as the program's command line: splitting and both scans must be safe,
// and a command line the program writes for launchers and scheduled tasks must read back
// as the groups and options it was written from.

#include "config/EarlyOptions.h"
#include "run/CommandLine.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void Check(bool condition, const char *what, const QString &text)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_commandline: %s: [%s]\n", what, qPrintable(text));
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QStringList args = SplitCommandLine(text);
    const TRunRequest request = ParseCommandLine(args);
    const TEarlyOptions early = ScanEarlyOptions(args);
    (void)early.RememberedIniValue(QStringLiteral("/opt/ak/"), [](const QString &AValue) { return AValue; });
    const QStringList groups = SplitConfigList(request.ConfigList);
    Check(request.LastTask.isEmpty() || !request.ConfigList.isEmpty(), "LastTask without ConfigList", text);

    // Every non-empty argument quoted and split again comes back unchanged.
    QStringList nonEmpty;
    for (const QString &arg : args)
        if (!arg.isEmpty())
            nonEmpty.append(arg);
    QString joined;
    for (const QString &arg : nonEmpty)
        joined += QuoteArgument(arg) + u' ';
    Check(SplitCommandLine(joined) == nonEmpty, "quoting does not survive splitting", text);

    // The arguments as group names of a launcher: either refused, or read back as exactly
    // those groups, unattended, with the options written.
    TStarterCommand command;
    command.Groups = args;
    command.WriteLog = size % 2 == 0;
    command.EndAction = TEndAction(size % 7);
    command.TermProgs = size % 3 == 0;
    command.IniPath = args.value(0);
    const TCommandLineText written = BuildStarterCommandLine(command);
    if (written.Error.isEmpty()) {
        const TRunRequest back = ParseCommandLine(SplitCommandLine(written.Text));
        Check(back.Force, "written command line is not unattended", written.Text);
        Check(SplitConfigList(back.ConfigList) == args, "written groups do not read back", written.Text);
        Check(back.WriteLog == command.WriteLog, "written log mode does not read back", written.Text);
        Check(back.AIniPath == command.IniPath, "written ini path does not read back", written.Text);
    } else {
        Check(written.Text.isEmpty(), "refused command line has a text", text);
    }
    return 0;
}
