#include "util/TrustedPath.h"

#include "util/FileUtils.h"
#include "util/SafeFormat.h"
#include "util/Translate.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

namespace {

bool IsTrustedOwner(uid_t AUid, uid_t AOwner)
{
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
        AMissing = IsMissing(errno);
        return AMissing ? QString() : unreadable(errno);
    }
    if (S_ISLNK(st.st_mode)) {
        if (!IsTrustedOwner(st.st_uid, AOwner))
            return Named(TrNoop("\"%s\" is a link that belongs to another account"), APath);
        if (::stat(APath.constData(), &st) != 0) {
            AMissing = IsMissing(errno);
            return AMissing ? QString() : unreadable(errno);
        }
    }
    if (!IsTrustedOwner(st.st_uid, AOwner))
        return Named(TrNoop("\"%s\" belongs to another account"), APath);
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 &&
        !(S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) && st.st_uid == 0))
        return Named(TrNoop("\"%s\" can be changed by other accounts"), APath);
    return {};
}

QString ChainReason(const QByteArray &APath, uid_t AOwner)
{
    bool missing = false;
    if (QString reason = EntryReason("/", AOwner, missing); !reason.isEmpty())
        return reason;
    for (qsizetype at = 1; at < APath.size() && !missing;) {
        qsizetype next = APath.indexOf('/', at);
        if (next < 0)
            next = APath.size();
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
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    if (const QString reason = ChainReason(path, AOwner); !reason.isEmpty())
        return reason;
    if (char *resolved = ::realpath(path.constData(), nullptr)) {
        const QByteArray real(resolved);
        free(resolved);
        if (real != path)
            return ChainReason(real, AOwner);
    }
    return {};
}
