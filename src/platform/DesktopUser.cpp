/*
 * Finds the desktop account behind a root session reached through pkexec or sudo, and starts a
 * program detached as that account through setpriv. DesktopUserId checks that a named id is an
 * existing account; StartAsDesktopUser looks the account up again for its name, home and group,
 * builds a new environment and passes the ids to setpriv. Neither keeps state between calls.
 */
#include "platform/DesktopUser.h"

#include "util/FileUtils.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct TDesktopAccount
{
    QString Name;
    QString Home;
    gid_t Gid = 0;
};

std::optional<TDesktopAccount> AccountOf(uid_t AUid)
{
    // A fixed 16384-byte buffer: an entry larger than that makes getpwuid_r fail with ERANGE, and
    // the account then counts as missing.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    if (getpwuid_r(AUid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return std::nullopt;
    return TDesktopAccount{QFile::decodeName(found->pw_name), QFile::decodeName(found->pw_dir),
                           found->pw_gid};
}

// True when APath is, without following a link, of AType and belongs to AUid alone.
bool IsOwnEntry(const QByteArray &APath, mode_t AType, uid_t AUid)
{
    struct stat st
    {
    };
    return lstat(APath.constData(), &st) == 0 && (st.st_mode & S_IFMT) == AType && st.st_uid == AUid &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

std::optional<uid_t> DesktopUserId()
{
    if (geteuid() != 0)
        return std::nullopt;
    // PKEXEC_UID is tried first; a missing or non-numeric value falls through to SUDO_UID. The
    // first that parses decides: an id of 0 or an unknown account gives nullopt without trying the
    // other. Example: PKEXEC_UID unset and SUDO_UID=1000 gives 1000 when that account exists.
    for (const char *name : {"PKEXEC_UID", "SUDO_UID"}) {
        const QByteArray text = qgetenv(name);
        bool ok = false;
        const uint id = text.toUInt(&ok);
        if (!ok)
            continue;
        if (id == 0 || !AccountOf(uid_t(id)))
            return std::nullopt;
        return uid_t(id);
    }
    return std::nullopt;
}

QString StartAsDesktopUser(uid_t AUid, const QString &AProgram, const QStringList &AArgs)
{
    const std::optional<TDesktopAccount> account = AccountOf(AUid);
    // Refuses root even when the lookup succeeds, so the program never runs with root's ids.
    if (!account || AUid == 0)
        return SystemErrorMessage(EINVAL);
    const QString setpriv = QStandardPaths::findExecutable(
        QStringLiteral("setpriv"), {QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
    if (setpriv.isEmpty())
        return SystemErrorMessage(ENOENT) + QStringLiteral(": setpriv");

    // Starts empty, so only the variables set or copied below reach the program, never the rest of
    // root's environment.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("HOME"), account->Home);
    environment.insert(QStringLiteral("USER"), account->Name);
    environment.insert(QStringLiteral("LOGNAME"), account->Name);
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/local/bin:/usr/bin:/bin"));
    const QProcessEnvironment own = QProcessEnvironment::systemEnvironment();
    for (const QString &name : own.keys())
        if (name == QLatin1String("DISPLAY") || name == QLatin1String("XAUTHORITY") ||
            name == QLatin1String("LANG") || name == QLatin1String("LANGUAGE") ||
            name.startsWith(QLatin1String("LC_")))
            environment.insert(name, own.value(name));
    // Only a runtime folder and bus socket that are the account's own: another account's
    // could lead the browser elsewhere.
    const QString runtime = QStringLiteral("/run/user/%1").arg(AUid);
    // lstat rejects a link in place of the folder, and a group- or other-writable folder is
    // rejected too.
    if (IsOwnEntry(QFile::encodeName(runtime), S_IFDIR, AUid)) {
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        if (IsOwnEntry(QFile::encodeName(runtime + QStringLiteral("/bus")), S_IFSOCK, AUid))
            environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                               QStringLiteral("unix:path=") + runtime + QStringLiteral("/bus"));
    }

    QProcess process;
    process.setProgram(setpriv);
    // "--" ends setpriv's own options, so a program path starting with '-' is not read as one.
    // Example: uid 1000, gid 100 gives --reuid=1000 --regid=100 --init-groups -- AProgram AArgs.
    process.setArguments(QStringList{QStringLiteral("--reuid=%1").arg(AUid),
                                     QStringLiteral("--regid=%1").arg(account->Gid),
                                     QStringLiteral("--init-groups"), QStringLiteral("--"), AProgram} +
                         AArgs);
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(QStringLiteral("/"));
    process.setStandardInputFile(QProcess::nullDevice());
    // Detached: the program is neither waited for nor reaped here.
    if (!process.startDetached())
        return process.errorString();
    return QString();
}
