#pragma once

#include "run/RunTypes.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>

// The run log of an unattended run: the lines it records, in memory, and the starter's
// log file they are appended to. Every line but the header begins with one of four
// six-character prefixes, so the lines of different kinds align.

inline constexpr QLatin1StringView RunLogInfoPrefix("  ==> ");  // start, end, announcement
inline constexpr QLatin1StringView RunLogGroupPrefix("  ->  "); // a group begins
inline constexpr QLatin1StringView RunLogTaskPrefix("      ");  // a task; an error's second line
inline constexpr QLatin1StringView RunLogErrorPrefix("  *** "); // an error

// A text from outside (a window title, a process name, an error text, a path, a group or
// account name) as it may stand in the run log: every control character, line and
// paragraph separators included, becomes a blank, so no text can make a line of its own.
QString LogSafeText(QString AText);

// Receives each line of a run log as it is added; AError for the error lines.
using TLogEcho = std::function<void(const QString &ALine, bool AError)>;

// Writes a run-log line to standard error. When standard error is the journal (the
// stream JOURNAL_STREAM names), the line carries its syslog priority, "<3>" for an error
// line and "<6>" for the rest, so that the journal can pick out failed runs.
void EchoToStandardError(const QString &ALine, bool AError);
// Writes a run-log line to standard output as it is.
void EchoToStandardOutput(const QString &ALine, bool AError);

// The lines of the current unattended run and the number of errors among them. Every
// text handed to these functions passes through LogSafeText.
struct TRunLog
{
    QStringList LogList;
    int ErrCount = 0;
    // Sees every line as it is added; Clear keeps it.
    TLogEcho Echo;

    void Clear();
    // "  *** " + AText; counts one error.
    void AddError(const QString &AText);
    // "  *** " + AText without counting an error (a cancelled password prompt).
    void AddNote(const QString &AText);
    void AddHeader(const QString &AHeader);
    void AddStart(const QDateTime &AMoment);
    void AddEnd(const QDateTime &AMoment);
    void AddGroup(const QString &AGroup, const QString &AUser);
    void AddTask(const QString &APath);
    // "  ==> " + AText: something the run did that is no error.
    void AddInfo(const QString &AText);
    // Six blanks + AText: the second line of a two-line error.
    void AddDetail(const QString &AText);
    // The announcement of the end action that follows; nothing when there is none.
    void AddAnnouncement(TDownMode ALogOffMode, TSuspendMode ASuspendMode);

private:
    void Append(const QString &ALine, bool AError = false);
};

// The header line: internal name, bitness suffix and " (Version a.b.c.d)".
QString RunLogHeader(const QString &AInternalName, const QString &APlatformSuffix, const QString &AVersion);
// The header of the running program, from its version block.
QString RunLogHeader();
// The name each run's header begins with: what the log viewer looks for to find a run.
QString RunLogProgramName();

// A moment as the log writes it: the locale's short date, a blank and its long time; the
// time is left out at exactly midnight.
QString RunLogDateTime(const QDateTime &AMoment);

// The text announcing an end action, empty when there is none: a log-off or shutdown
// mode wins over a suspend mode.
QString EndActionAnnouncement(TDownMode ALogOffMode, TSuspendMode ASuspendMode);

// The starter's log file: in the folder of its INI file, named like the program with
// extension "log".
QString StarterLogName();

struct TLogWriteResult
{
    bool Ok = true;
    QString Message; // why nothing was written, translated
};

// How long the writer waits before its second attempt to open a log file.
inline constexpr int LogRetryDelayMs = 2000;

// Appends ALines and one empty line to the log file, each ending in CR LF, in the
// locale's character set. Two attempts to open the file, ARetryDelayMs apart. Only a
// regular file is written: a folder, a FIFO or a device in its place is refused rather
// than waited for. The block goes out in one append while holding an exclusive lock, so
// runs that end at the same moment do not mix their lines; a file that another run keeps
// locked counts as a failed attempt.
TLogWriteResult WriteStarterLog(const QString &AFileName, const QStringList &ALines,
                                int ARetryDelayMs = LogRetryDelayMs);
