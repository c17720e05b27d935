/*
 * Creates and removes real local accounts for tests by running useradd, groupadd, chage, chpasswd,
 * userdel and groupdel as root. The public constructor and both factories go through one private
 * constructor. It first sweeps accounts left by dead test processes, then creates the optional
 * group, the account, its expiry and its password in that order. Last, it reads the ids back from
 * the databases. Flags record what was actually added, so the destructor undoes only that.
 */
#include "support/TestUsers.h"

#include "support/TestSupport.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#include <utility>

namespace TestSupport {

namespace {

// These prefixes must match the pattern in RemoveStaleAccounts(), which recognises leftovers by
// them.
const QString UserPrefix = QStringLiteral("aktu");
const QString GroupPrefix = QStringLiteral("aktg");

bool UserExists(const QString &AName)
{
    return getpwnam(AName.toLocal8Bit().constData()) != nullptr;
}

bool GroupExists(const QString &AName)
{
    return getgrnam(AName.toLocal8Bit().constData()) != nullptr;
}

void RemoveUser(const QString &AName)
{
    // userdel fails while the account still runs processes; the tests end theirs, but a
    // forced removal keeps a failed test from leaving the account behind.
    if (!RunSystemTool(QStringLiteral("userdel"), {QStringLiteral("-r"), AName}).isEmpty() &&
        UserExists(AName))
        RunSystemTool(QStringLiteral("userdel"), {QStringLiteral("-r"), QStringLiteral("-f"), AName});
}

// Accounts and groups of earlier runs whose process is gone (a crash, a kill).
void RemoveStaleAccounts()
{
    // Runs once per process: std::exchange sets the flag and returns its old value.
    static bool done = false;
    if (std::exchange(done, true))
        return;
    // The first group is the creating process's id: aktu4321n2 is stale only when kill(4321, 0)
    // fails with ESRCH, so a live process or an EPERM answer keeps its accounts.
    const QRegularExpression pattern(QStringLiteral("^akt[ug](\\d+)n\\d+$"));
    const auto stale = [&](const char *AName) {
        const auto match = pattern.match(QString::fromLocal8Bit(AName));
        return match.hasMatch() && kill(pid_t(match.captured(1).toLongLong()), 0) != 0 && errno == ESRCH;
    };
    // Names are collected during enumeration and removed only after endpwent() and endgrent().
    QStringList users, groups;
    setpwent();
    while (const passwd *entry = getpwent())
        if (stale(entry->pw_name))
            users << QString::fromLocal8Bit(entry->pw_name);
    endpwent();
    setgrent();
    while (const group *entry = getgrent())
        if (stale(entry->gr_name))
            groups << QString::fromLocal8Bit(entry->gr_name);
    endgrent();
    for (const QString &name : users)
        RemoveUser(name);
    for (const QString &name : groups)
        if (GroupExists(name))
            RunSystemTool(QStringLiteral("groupdel"), {name});
}

} // namespace

TTestUser::TTestUser(const QString &APassword, bool AWithGroup) : TTestUser(APassword, AWithGroup, ukNormal)
{
}

std::unique_ptr<TTestUser> TTestUser::RootAlias(const QString &APassword)
{
    return std::unique_ptr<TTestUser>(new TTestUser(APassword, false, ukRootAlias));
}

std::unique_ptr<TTestUser> TTestUser::SystemAccount(bool AExpired)
{
    return std::unique_ptr<TTestUser>(new TTestUser(QString(), false, AExpired ? ukExpiredSystem : ukSystem));
}

TTestUser::TTestUser(const QString &APassword, bool AWithGroup, TKind AKind) : FPassword(APassword)
{
    // Without root, nothing is created and FCreated stays false.
    if (geteuid() != 0) {
        FError = QStringLiteral("creating test accounts needs root");
        return;
    }
    RemoveStaleAccounts();
    static int count = 0;
    // For process 4321's third account the names become aktu4321n3 and aktg4321n3.
    const QString suffix = QString::number(getpid()) + u'n' + QString::number(++count);
    FName = UserPrefix + suffix;

    const bool system = AKind == ukSystem || AKind == ukExpiredSystem;
    // useradd leaves the password of a new account locked ("!").
    QStringList args{system ? QStringLiteral("-r") : QStringLiteral("-m"), QStringLiteral("-s"),
                     system ? QStringLiteral("/usr/sbin/nologin") : QStringLiteral("/bin/sh")};
    // -o allows the duplicate user id 0, and -g 0 gives the alias root's primary group.
    if (AKind == ukRootAlias)
        args << QStringLiteral("-o") << QStringLiteral("-u") << QStringLiteral("0") << QStringLiteral("-g")
             << QStringLiteral("0");
    // The group comes first because useradd -G needs it to exist; every failure below returns
    // early with FCreated false.
    if (AWithGroup) {
        FGroupName = GroupPrefix + suffix;
        FError = RunSystemTool(QStringLiteral("groupadd"), {FGroupName});
        if (!FError.isEmpty())
            return;
        FGroupAdded = true;
        args << QStringLiteral("-G") << FGroupName;
    }
    FError = RunSystemTool(QStringLiteral("useradd"), args << FName);
    if (!FError.isEmpty())
        return;
    FUserAdded = true;
    if (AKind == ukExpiredSystem) {
        // An expiry date of day 1 after the epoch lies in the past.
        FError = RunSystemTool(QStringLiteral("chage"), {QStringLiteral("-E"), QStringLiteral("1"), FName});
        if (!FError.isEmpty())
            return;
    }
    if (!FPassword.isEmpty()) {
        // chpasswd reads name:password lines on stdin.
        FError = RunSystemTool(QStringLiteral("chpasswd"), {}, (FName + u':' + FPassword + u'\n').toUtf8());
        if (!FError.isEmpty())
            return;
    }
    // Ids and home are read back from the password database rather than assumed.
    const passwd *entry = getpwnam(FName.toLocal8Bit().constData());
    if (entry == nullptr) {
        FError = QStringLiteral("the new account %1 cannot be found").arg(FName);
        return;
    }
    FUid = entry->pw_uid;
    FGid = entry->pw_gid;
    FHome = QString::fromLocal8Bit(entry->pw_dir);
    if (AWithGroup) {
        const group *extra = getgrnam(FGroupName.toLocal8Bit().constData());
        if (extra == nullptr) {
            FError = QStringLiteral("the new group %1 cannot be found").arg(FGroupName);
            return;
        }
        FGroupId = extra->gr_gid;
    }
    FCreated = true;
}

TTestUser::~TTestUser()
{
    // Only what was actually added is removed, so a partial construction is still undone.
    if (FUserAdded)
        RemoveUser(FName);
    if (FGroupAdded && GroupExists(FGroupName))
        RunSystemTool(QStringLiteral("groupdel"), {FGroupName});
}

} // namespace TestSupport
