/*
 * Decides whether root may rely on a path. Every entry from "/" downward must belong to root or
 * the given owner and must not be writable by group or others, unless it is a root-owned sticky
 * folder. UntrustedPathReason checks each prefix by name with lstat and stat, and checks again
 * along the realpath when links lead elsewhere. OpenTrustedFolder walks with descriptors instead:
 * it opens each folder relative to the last one checked and expands links onto a stack of pending
 * names, so what was checked is what is used. Both report a translated sentence that names the
 * offending entry.
 */
#include "util/TrustedPath.h"

#include "util/FileUtils.h"
#include "util/SafeFormat.h"
#include "util/Translate.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

bool IsTrustedOwner(uid_t AUid, uid_t AOwner)
{
    // Root (uid 0) passes for any owner, so with the default owner 0 only root-owned entries pass.
    return AUid == 0 || AUid == AOwner;
}

QString Named(const char *AText, const QByteArray &APath)
{
    return SafeFormat(Tr(AText), QFile::decodeName(APath));
}

bool IsMissing(int AError)
{
    return AError == ENOENT || AError == ENOTDIR;
}

// The reason for an entry that is no link, by its owner and mode.
QString StatReason(const struct stat &st, const QByteArray &APath, uid_t AOwner)
{
    if (!IsTrustedOwner(st.st_uid, AOwner))
        return Named(TrNoop("\"%s\" belongs to another account"), APath);
    // A group- or other-writable entry fails unless it is a root-owned folder with the sticky bit.
    // In such a folder, other accounts cannot remove or rename entries they do not own.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 &&
        !(S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) && st.st_uid == 0))
        return Named(TrNoop("\"%s\" can be changed by other accounts"), APath);
    return {};
}

// The reason for one entry of a path, the links among them included. AMissing is set
// when the entry does not exist: nothing below it does, and nobody can plant anything
// there without changing an entry that was checked.
QString EntryReason(const QByteArray &APath, uid_t AOwner, bool &AMissing)
{
    struct stat st
    {
    };
    const auto unreadable = [&APath](int AError) {
        return SafeFormat(Tr("\"%s\" cannot be checked: %s"), QFile::decodeName(APath),
                          SystemErrorText(AError));
    };
    if (::lstat(APath.constData(), &st) != 0) {
        // ENOENT or ENOTDIR ends the walk without a reason. Any other error, such as EACCES,
        // becomes a reason.
        AMissing = IsMissing(errno);
        return AMissing ? QString() : unreadable(errno);
    }
    if (S_ISLNK(st.st_mode)) {
        if (!IsTrustedOwner(st.st_uid, AOwner))
            return Named(TrNoop("\"%s\" is a link that belongs to another account"), APath);
        // The link itself has passed; stat follows it so that the owner and mode judged below are
        // those of the target.
        if (::stat(APath.constData(), &st) != 0) {
            AMissing = IsMissing(errno);
            return AMissing ? QString() : unreadable(errno);
        }
    }
    return StatReason(st, APath, AOwner);
}

QString ChainReason(const QByteArray &APath, uid_t AOwner)
{
    bool missing = false;
    // The root folder is checked on its own, because the loop starts after the leading slash.
    if (QString reason = EntryReason("/", AOwner, missing); !reason.isEmpty())
        return reason;
    // Each pass checks one more prefix: for "/a/b" it checks "/a", then "/a/b". The walk stops
    // early once an entry is missing.
    for (qsizetype at = 1; at < APath.size() && !missing;) {
        qsizetype next = APath.indexOf('/', at);
        if (next < 0)
            next = APath.size();
        // Doubled slashes give an empty part (next == at), which is skipped.
        if (next > at)
            if (QString reason = EntryReason(APath.left(next), AOwner, missing); !reason.isEmpty())
                return reason;
        at = next + 1;
    }
    return {};
}

} // namespace

QString UntrustedPathReason(const QString &APath, uid_t AOwner)
{
    QByteArray path = QFile::encodeName(APath);
    if (!path.startsWith('/'))
        return Named(TrNoop("\"%s\" is not a full path"), path);
    // Trailing slashes are dropped, so "/a/b/" is checked as "/a/b"; "/" itself stays as it is.
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    if (const QString reason = ChainReason(path, AOwner); !reason.isEmpty())
        return reason;
    // When a link lies on the way, the resolved path names other folders, and those are checked
    // too. realpath fails on a missing path, and that adds no reason.
    if (char *resolved = ::realpath(path.constData(), nullptr)) {
        const QByteArray real(resolved);
        free(resolved);
        if (real != path)
            return ChainReason(real, AOwner);
    }
    return {};
}

namespace {

// Pushes the entries of APath onto AEntries so that the first one is taken next.
void PushEntries(std::vector<QByteArray> &AEntries, const QByteArray &APath)
{
    // For "a/./b" this pushes "b", then "a", so "a" is popped first. Empty and "." parts are
    // dropped; ".." is kept for the walk to handle.
    const QList<QByteArray> parts = APath.split('/');
    for (auto part = parts.crbegin(); part != parts.crend(); ++part)
        if (!part->isEmpty() && *part != ".")
            AEntries.push_back(*part);
}

// Closes any open descriptor, stores the reason, sets errno and returns -1, so that callers can
// return its result directly.
int Refused(int &AFd, QString &AReason, QString AText, int AError)
{
    if (AFd >= 0)
        ::close(AFd);
    AFd = -1;
    AReason = std::move(AText);
    errno = AError;
    return -1;
}

} // namespace

int OpenTrustedFolder(const QString &AFolder, QString &AReason, uid_t AOwner)
{
    AReason.clear();
    const QByteArray path = QFile::encodeName(AFolder);
    int fd = -1;
    if (!path.startsWith('/'))
        return Refused(fd, AReason, Named(TrNoop("\"%s\" is not a full path"), path), EINVAL);
    // Links may lead in circles; the kernel's own limit ends those.
    constexpr int MaxLinks = 40;
    int links = 0;
    std::vector<QByteArray> pending;
    PushEntries(pending, path);
    QByteArray shown; // the folder reached so far, as the reasons name it
    struct stat st
    {
    };
    const auto openRoot = [&] {
        fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        shown.clear();
        if (fd < 0)
            return Refused(fd, AReason, {}, errno);
        if (::fstat(fd, &st) != 0)
            return Refused(fd, AReason, {}, errno);
        if (QString reason = StatReason(st, "/", AOwner); !reason.isEmpty())
            return Refused(fd, AReason, std::move(reason), EPERM);
        return fd;
    };
    if (openRoot() < 0)
        return -1;
    while (!pending.empty()) {
        const QByteArray name = std::move(pending.back());
        pending.pop_back();
        const QByteArray entry = shown + '/' + name;
        if (::fstatat(fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return Refused(fd, AReason, {}, errno);
        if (S_ISLNK(st.st_mode)) {
            if (!IsTrustedOwner(st.st_uid, AOwner))
                return Refused(fd, AReason,
                               Named(TrNoop("\"%s\" is a link that belongs to another account"), entry),
                               EPERM);
            // Each link followed counts toward the limit, including links reached through other
            // links.
            if (++links > MaxLinks)
                return Refused(fd, AReason, {}, ELOOP);
            char target[PATH_MAX];
            const ssize_t size = ::readlinkat(fd, name.constData(), target, sizeof target);
            // A result that fills the whole buffer may have been cut off, so it is refused as too
            // long.
            if (size < 0 || size == ssize_t(sizeof target))
                return Refused(fd, AReason, {}, size < 0 ? errno : ENAMETOOLONG);
            const QByteArray to(target, size);
            PushEntries(pending, to);
            // An absolute target restarts from "/" with its entries on top of the stack. A
            // relative target resolves against the folder still held in fd.
            if (to.startsWith('/')) {
                ::close(fd);
                if (openRoot() < 0)
                    return -1;
            }
            continue;
        }
        // O_NOFOLLOW makes the open fail if the entry was replaced by a link after fstatat looked
        // at it.
        const int next = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0)
            return Refused(fd, AReason, {}, errno);
        ::close(fd);
        fd = next;
        // ".." moves shown up one level: "/a/b" becomes "/a", and "/a" becomes empty, which the
        // check below names as "/".
        shown = name == ".." ? shown.left(qMax<qsizetype>(shown.lastIndexOf('/'), 0)) : entry;
        // The check goes through the open descriptor, so the folder judged is the very one the
        // next entry is opened from.
        if (::fstat(fd, &st) != 0)
            return Refused(fd, AReason, {}, errno);
        if (QString reason = StatReason(st, shown.isEmpty() ? QByteArray("/") : shown, AOwner);
            !reason.isEmpty())
            return Refused(fd, AReason, std::move(reason), EPERM);
    }
    return fd;
}
