#pragma once

#include "run/RunTypes.h"
#include "util/ArgumentText.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

// The program's own command line: group names and options, read at start and written
// into desktop launchers and scheduled tasks. An argument beginning with "/" or "-" is an
// option; its keyword may be cut to any leading part and is compared in lower case; a
// valued option is keyword, ":" and value; GNU's "--keyword=value" is read the same. The
// scans ignore what matches nothing; CommandLineError names it before a start.

// What the command line asks of this start. Every start begins from these defaults.
struct TRunRequest
{
    bool Force = false;       // run the named groups unattended, then end
    bool TermProgs = false;   // end the other windowed programs before the first group
    bool WriteLog = false;    // append the run log to the starter's log file
    bool ActPrompt = false;   // ask for the end action before an unattended run
    bool FLockScreen = false; // lock the session before the first group
    bool UseDarkMode = false;
    bool DryRun = false; // say what a run would do, and do nothing
    TDownMode LogOffMode = dmNone;
    TSuspendMode SuspendMode = smNone;
    QString AIniPath;    // the "ini" value as given
    QString MetricsFile; // the "metrics" value: where monitoring reads the run's outcome
    QString LastTask;    // the first group name: the group the window shows first
    QString ConfigList;  // all group names in order, joined with ","

    bool operator==(const TRunRequest &) const = default;
};

// The main scan. AArgs are the process's arguments without the program itself.
TRunRequest ParseCommandLine(const QStringList &AArgs);

// The first option that neither scan takes, as a message naming it as typed; empty when
// all are understood. A choice that names nothing ("/end:reboot") is refused too, so no
// end action is dropped in silence.
QString CommandLineError(const QStringList &AArgs);

// The group names of a ConfigList as an unattended run takes them off: split at every
// ",", so an empty list gives one empty name and a name containing "," falls apart.
QStringList SplitConfigList(const QString &AConfigList);

// The action after the backups as the shortcut dialog offers it, in the order of its
// choices.
enum TEndAction
{
    eaNone,
    eaPrompt,
    eaStandby,
    eaHibernate,
    eaLogOff,
    eaShutdown,
    eaRestart
};

// What a launcher or scheduled task is to ask of the program.
struct TStarterCommand
{
    QStringList Groups; // in the order they are to run
    QString IniPath;    // written when not empty
    bool WriteLog = false;
    bool LockScreen = false;
    TEndAction EndAction = eaNone;
    bool TermProgs = false; // written only with eaLogOff, eaShutdown and eaRestart
    int64_t ErrActions = 0; // carried through for the dialog; written when > 0
};

struct TCommandLineText
{
    QString Text;
    QString Error; // translated reason when no command line could be built
};

// The argument text for launchers and scheduled tasks, for example
// "Daily Weekly /force /logmode:1 /end:shutdown /term". Refused (Error set) when there
// are no groups or a name could not come back as a group name: an empty name, one
// beginning with "/" or "-", which would be read as an option, or one containing ",",
// which the run would split in two.
TCommandLineText BuildStarterCommandLine(const TStarterCommand &ACommand);

// The option text the main window presets those dialogs with: " /ini:path" when AIniPath
// is not empty, then " /logmode:1".
QString InitialOptionText(const QString &AIniPath);
