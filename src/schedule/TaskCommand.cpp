/*
 * Carries out the "--task" verbs of the command line: it lists the scheduled tasks as text or
 * JSON, and it shows, runs, stops, enables, disables, deletes, exports and imports a task, plus a
 * "resumed" verb that starts resume targets. RunTaskCommand first checks each verb against its
 * exact argument count. It then either handles "resumed" at once, or connects a scheduler, takes
 * its task folder and dispatches to the helpers in the anonymous namespace. Every failure goes
 * through Fail, which writes to standard error and yields exit code 1, while success yields 0.
 * Names, values and documents pass through LogSafeText or CleanDocument before they are printed.
 */
#include "schedule/TaskCommand.h"

#include "run/RunLog.h"
#include "run/RunQuestions.h"
#include "schedule/TaskSchedApi.h"
#include "schedule/TaskTime.h"
#include "schedule/TaskUnits.h"
#include "schedule/WinTask.h"
#include "util/SafeFormat.h"
#include "util/Translate.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <unistd.h>

namespace {

// Writes the text in the locale's 8-bit encoding and flushes at once, so messages reach each
// stream in the order they were printed.
void Print(FILE *AStream, const QString &AText)
{
    const QByteArray bytes = AText.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), AStream);
    std::fflush(AStream);
}

// Cleans the message line by line, so the message's own line breaks survive the cleaning. It adds
// the program prefix, and its return value 1 serves as the process exit code.
int Fail(const QString &AMessage)
{
    QStringList lines = AMessage.split(u'\n');
    for (QString &line : lines)
        line = LogSafeText(line);
    Print(stderr, QStringLiteral("akstarter: ") + lines.join(u'\n') + u'\n');
    return 1;
}

// An invalid moment prints as a single dash, so the tab-separated columns of "list" keep their
// count.
QString TimeOrDash(const QDateTime &AMoment)
{
    return AMoment.isValid() ? AMoment.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QStringLiteral("-");
}

// Joins the trigger texts in trigger order; a task without triggers gives an empty string.
QString Triggers(const TWinTask &ATask, const QString &ASeparator)
{
    QStringList lines;
    for (int i = 0; i < ATask.TriggerCount(); ++i)
        lines << ATask.Triggers(i).TriggerString();
    return lines.join(ASeparator);
}

// A document for standard output: its line breaks and tabs stay, other control characters
// (C0, DEL and C1) become blanks.
QString CleanDocument(QString AText)
{
    // A carriage return is kept as well, so CRLF line ends survive. For example, U+0007 and U+0085
    // become blanks, while U+000A and U+0009 stay.
    for (QChar &c : AText) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\n' && u != u'\t' && u != u'\r') || (u >= 0x7f && u < 0xa0))
            c = u' ';
    }
    return AText;
}

// On an unknown name it returns null and puts a message with the cleaned name in AError. Otherwise
// it returns a pointer to the folder's own task entry.
TWinRegisteredTask *FindTask(TWinTaskFolder &AFolder, const QString &AName, QString &AError)
{
    const int index = AFolder.IndexOfTask(AName);
    if (index < 0) {
        AError = SafeFormat(Tr("The task \"%s\" does not exist."), LogSafeText(AName));
        return nullptr;
    }
    return &AFolder.Tasks(index);
}

std::optional<QString> ReadPassword(const QString &AUser)
{
    // When standard input is not a terminal, for example a pipe, the password is its first line.
    // Otherwise the console asks for it. std::nullopt tells the caller that no password was given.
    if (!isatty(STDIN_FILENO)) {
        QFile input;
        if (!input.open(stdin, QIODevice::ReadOnly))
            return std::nullopt;
        QByteArray line = input.readLine();
        // Strips every trailing line end, so both LF and CRLF input give the bare password.
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        return QString::fromLocal8Bit(line);
    }
    return CreateConsoleQuestions()->AskPassword(Tr("Scheduled task"),
                                                 SafeFormat(Tr("Password for %s:"), LogSafeText(AUser)));
}

// The units as the task's definition makes them.
TUnitFiles UnitFilesOf(TWinRegisteredTask &ATask, TWinTaskFolder &AFolder)
{
    // The context comes from the folder's service: whether it manages the system scope, and the
    // unit base name built from the folder path and task name. MakeUnitFiles derives the timers
    // and the Unrealised list from the task's definition.
    TUnitContext context;
    context.SystemManager = AFolder.Service().Locations().Scope == msSystem;
    context.UnitBase = AFolder.Service().UnitName(AFolder.FolderPath(), ATask.TaskName());
    context.TaskName = ATask.TaskName();
    return MakeUnitFiles(ATask.Definition().Definition(), context);
}

// A state word that scripts can rely on, in any language.
QString StateWord(TWinTaskStatus AStatus)
{
    // These words are fixed English, unlike StatusAsString. tsUnknown falls through to "unknown",
    // and so does any value the switch does not name.
    switch (AStatus) {
    case tsReady:
        return QStringLiteral("ready");
    case tsQueued:
        return QStringLiteral("queued");
    case tsRunning:
        return QStringLiteral("running");
    case tsDisabled:
        return QStringLiteral("disabled");
    case tsFailed:
        return QStringLiteral("failed");
    case tsDamaged:
        return QStringLiteral("damaged");
    case tsUnknown:
        break;
    }
    return QStringLiteral("unknown");
}

// ISO 8601 with the offset from UTC, so that machines in other zones read the same moment;
// null when there is none.
QJsonValue IsoMoment(const QDateTime &AMoment)
{
    if (!AMoment.isValid())
        return QJsonValue::Null;
    // Converting to a fixed offset equal to the moment's own offset makes Qt::ISODate write the
    // offset, for example a trailing +02:00, instead of leaving the zone out.
    return AMoment.toOffsetFromUtc(AMoment.offsetFromUtc()).toString(Qt::ISODate);
}

// "--task list --json": one array for configuration management and monitoring.
QString TaskListJson(TWinTaskFolder &AFolder)
{
    // Each object has six keys, and the times are ISO strings or null. The compact array ends in a
    // newline, so it forms one complete output line.
    QJsonArray tasks;
    for (int i = 0; i < AFolder.TaskCount(); ++i) {
        TWinRegisteredTask &task = AFolder.Tasks(i);
        tasks.append(QJsonObject{{QStringLiteral("name"), task.TaskName()},
                                 {QStringLiteral("state"), StateWord(task.Status())},
                                 {QStringLiteral("enabled"), task.Enabled()},
                                 {QStringLiteral("lastRun"), IsoMoment(task.LastRunTime())},
                                 {QStringLiteral("lastResult"), task.LastResult()},
                                 {QStringLiteral("nextRun"), IsoMoment(task.NextRunTime())}});
    }
    return QString::fromUtf8(QJsonDocument(tasks).toJson(QJsonDocument::Compact)) + u'\n';
}

int Show(TWinRegisteredTask &ATask, TWinTaskFolder &AFolder)
{
    TWinTask &task = ATask.Definition();
    QStringList lines;
    // Translates each label and cleans each value, and adds one "label value" line per call.
    const auto add = [&](const char *ALabel, const QString &AValue) {
        lines << Tr(ALabel) + u' ' + LogSafeText(AValue);
    };
    add(TrNoop("Name:"), ATask.TaskName());
    add(TrNoop("Status:"), ATask.StatusAsString());
    add(TrNoop("Last run time:"), TimeOrDash(ATask.LastRunTime()));
    add(TrNoop("Next run time:"), TimeOrDash(ATask.NextRunTime()));
    add(TrNoop("Last result:"), QString::number(ATask.LastResult()));
    add(TrNoop("Description:"), task.Description());
    add(TrNoop("Creator:"), task.Author());
    add(TrNoop("Created:"), task.DateAsString());
    add(TrNoop("User account:"), task.UserId());
    // RunsAs may throw. Its message then takes the place of the value, so the rest of the report
    // still prints.
    try {
        add(TrNoop("Runs as:"), AFolder.Service().RunsAs(AFolder.FolderPath(), ATask.TaskName()));
    } catch (const ETaskSchedulerError &error) {
        add(TrNoop("Runs as:"), error.Message());
    }
    // The application fields appear only when the task has an exec action. The one shown is
    // SelectedAction.
    if (task.IndexOfNextExecAction(0) >= 0) {
        const TWinTaskAction &action = task.Actions(task.SelectedAction());
        add(TrNoop("Application:"), action.Path());
        add(TrNoop("Command line parameters:"), action.Arguments());
        add(TrNoop("Start in (optional):"), action.WorkingDirectory());
    }
    // Triggers are numbered from 1 in the output.
    for (int i = 0; i < task.TriggerCount(); ++i)
        add(TrNoop("Time schedule:"),
            QString::number(i + 1) + QStringLiteral(": ") + task.Triggers(i).TriggerString());
    const QString unit = AFolder.Service().UnitName(AFolder.FolderPath(), ATask.TaskName());
    const TUnitFiles files = UnitFilesOf(ATask, AFolder);
    // The unit list starts with the service unit, followed by the name of each generated timer.
    QStringList units{unit + QStringLiteral(".service")};
    for (const auto &[timer, content] : files.Timers)
        units << timer;
    add(TrNoop("Units:"), units.join(QStringLiteral(", ")));
    // The failure line and the unrealised line appear only when they have content.
    if (!ATask.Failure().isEmpty())
        add(TrNoop("Failure:"), ATask.Failure());
    if (!files.Unrealised.isEmpty())
        add(TrNoop("Kept, but not done by systemd:"), files.Unrealised.join(QStringLiteral("; ")));
    Print(stdout, lines.join(u'\n') + u'\n');
    return 0;
}

} // namespace

bool IsTaskCommand(const QStringList &AArgs)
{
    // Only the first argument decides, and an empty list is never a task command.
    return !AArgs.isEmpty() && AArgs.front() == u"--task";
}

QString TaskCommandUsage()
{
    return Tr("  --task list                 the scheduled tasks: name, status, next and last run, last "
              "result, "
              "schedule\n"
              "  --task show NAME            the task's settings\n"
              "  --task run|stop NAME        starts the task now, or stops it\n"
              "  --task enable|disable NAME  switches the task's schedule on or off\n"
              "  --task delete NAME          deletes the task\n"
              "  --task export NAME          writes the task's definition (XML) to standard output\n"
              "  --task import FILE NAME     registers the definition in FILE (\"-\": standard input) as "
              "NAME\n"
              "  (root works on the system's tasks, any other user on his own)\n") +
           Tr("  --task list --json          the list as one JSON array: name, state, enabled, lastRun,\n"
              "                              lastResult, nextRun (times in ISO 8601)\n");
}

int RunTaskCommand(const QStringList &AArgs)
{
    const QString verb = AArgs.value(0);
    static const QStringList oneName{QStringLiteral("show"),    QStringLiteral("run"),
                                     QStringLiteral("stop"),    QStringLiteral("enable"),
                                     QStringLiteral("disable"), QStringLiteral("delete"),
                                     QStringLiteral("export")};
    // Each verb is accepted only with its exact argument count: "list" with nothing or just
    // "--json", the one-name verbs with one, "import" with two and "resumed" with none. For
    // example, "show" alone has size 1 and leads to the usage text.
    const bool json = verb == u"list" && AArgs.size() == 2 && AArgs.at(1) == u"--json";
    const bool known = (verb == u"list" && AArgs.size() == 1) || json ||
                       (oneName.contains(verb) && AArgs.size() == 2) ||
                       (verb == u"import" && AArgs.size() == 3) || (verb == u"resumed" && AArgs.size() == 1);
    if (!known)
        return Fail(Tr("Usage:") + u'\n' + TaskCommandUsage());

    // This verb is handled before any scheduler is connected. Every error is printed, and any
    // error at all gives exit code 1.
    if (verb == u"resumed") {
        QStringList errors;
        // The folder of the users' runtime folders; tests point it at their own.
        QString runtimeRoot = qEnvironmentVariable("AKSTARTER_USER_RUNTIME_ROOT");
        if (runtimeRoot.isEmpty())
            runtimeRoot = QStringLiteral("/run/user");
        StartResumeTargets(runtimeRoot, errors);
        for (const QString &error : errors)
            Print(stderr, QStringLiteral("akstarter: ") + error + u'\n');
        return errors.isEmpty() ? 0 : 1;
    }

    std::unique_ptr<TWinTaskScheduler> scheduler;
    QString connectError;
    // A negative result means there is no scheduler. The folder's own error code is checked
    // separately, because connecting can succeed while reading the folder fails.
    if (CreateWinTaskScheduler(scheduler, &connectError) < 0)
        return Fail(SafeFormat(Tr("Scheduled tasks are not available: %s"), connectError));
    TWinTaskFolder &folder = *scheduler->TaskFolder();
    if (folder.ErrorCode() != 0)
        return Fail(folder.ErrorMessage());

    // Everything after connecting runs inside one try block, so an ETaskSchedulerError from any
    // verb becomes a Fail message with exit code 1.
    try {
        if (json) {
            Print(stdout, TaskListJson(folder));
            return 0;
        }
        if (verb == u"list") {
            QString text;
            // Writes one tab-separated line per task: name, status, next run, last run, last
            // result, and the triggers joined by "; ". The name and the triggers are cleaned.
            for (int i = 0; i < folder.TaskCount(); ++i) {
                TWinRegisteredTask &task = folder.Tasks(i);
                text += QStringList{LogSafeText(task.TaskName()),
                                    task.StatusAsString(),
                                    TimeOrDash(task.NextRunTime()),
                                    TimeOrDash(task.LastRunTime()),
                                    QString::number(task.LastResult()),
                                    LogSafeText(Triggers(task.Definition(), QStringLiteral("; ")))}
                            .join(u'\t') +
                        u'\n';
            }
            Print(stdout, text);
            return 0;
        }
        if (verb == u"import") {
            const QString fileName = AArgs.at(1);
            QFile file;
            // A "-" reads the definition from standard input instead of from a file.
            const bool opened = fileName == u"-"
                                    ? file.open(stdin, QIODevice::ReadOnly)
                                    : (file.setFileName(fileName), file.open(QIODevice::ReadOnly));
            if (!opened)
                return Fail(SafeFormat(Tr("Cannot read %0:s: %1:s"), fileName, file.errorString()));
            // Reads at most one byte beyond MaxTaskDocumentSize, so an oversized document does not
            // arrive cut to exactly the limit.
            const QByteArray xml = file.read(MaxTaskDocumentSize + 1);
            QString error;
            std::unique_ptr<TXmlElement> definition = ParseTaskXml(xml, error);
            if (!definition)
                return Fail(SafeFormat(Tr("%0:s is no valid task definition: %1:s"), fileName, error));
            TWinTask task(std::move(definition));
            QString password;
            // A password is asked for only for the two password logon types. Any other logon
            // registers with an empty password.
            if (task.LogonType() == ltPassword || task.LogonType() == ltTokenPassword) {
                const std::optional<QString> answer = ReadPassword(task.UserId());
                if (!answer)
                    return Fail(Tr("The task runs with a password, and none was given."));
                password = *answer;
            }
            const int index = folder.RegisterTask(AArgs.at(2), task, task.UserId(), password);
            // Overwrites the password's characters right after registering, whether or not
            // registering succeeded.
            password.fill(u'\0');
            if (index < 0)
                return Fail(folder.ErrorMessage());
            // Registered, but what systemd cannot do is said, as "show" says it.
            const QStringList unrealised = UnitFilesOf(folder.Tasks(index), folder).Unrealised;
            if (!unrealised.isEmpty())
                Print(stderr, QStringLiteral("akstarter: ") + Tr("Kept, but not done by systemd:") + u' ' +
                                  LogSafeText(unrealised.join(QStringLiteral("; "))) + u'\n');
            return 0;
        }
        QString error;
        // Every remaining verb needs an existing task, named by the second argument.
        TWinRegisteredTask *task = FindTask(folder, AArgs.at(1), error);
        if (!task)
            return Fail(error);
        if (verb == u"show")
            return Show(*task, folder);
        if (verb == u"export") {
            // The XML goes through CleanDocument rather than LogSafeText, so its line structure
            // survives.
            Print(stdout, CleanDocument(task->Xml()));
            return 0;
        }
        // Only "delete" reports failure through a return value here. For the other verbs, any
        // failure that ends this function comes from an ETaskSchedulerError caught below.
        if (verb == u"run")
            task->Run();
        else if (verb == u"stop")
            task->Stop();
        else if (verb == u"enable" || verb == u"disable")
            task->SetEnabled(verb == u"enable");
        else if (verb == u"delete" && !folder.DeleteTask(task->TaskName()))
            return Fail(folder.ErrorMessage());
        return 0;
    } catch (const ETaskSchedulerError &error) {
        return Fail(error.Message());
    }
}
