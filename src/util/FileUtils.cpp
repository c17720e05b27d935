#include "util/FileUtils.h"

#include "util/Errors.h"
#include "util/FileHandle.h"
#include "util/SafeFormat.h"
#include "util/Translate.h"
#include "util/TrustedPath.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <security/pam_appl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Position of the last "/" of the last component's start, -1 when there is none.
qsizetype LastDelimiter(const QString &path)
{
    return path.lastIndexOf(PathDelim);
}

// Position of the extension's "." in the last component, -1 when it has none.
qsizetype ExtensionDot(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > LastDelimiter(name) ? dot : -1;
}

QString WithoutLeadingDot(const QString &ext)
{
    return ext.startsWith(u'.') ? ext.mid(1) : ext;
}

// The path without trailing delimiters, except for the root itself.
QString WithoutTrailingDelimiters(const QString &path)
{
    qsizetype length = path.size();
    while (length > 1 && path.at(length - 1) == PathDelim)
        --length;
    return path.left(length);
}

QByteArray Encoded(const QString &fileName)
{
    return QFile::encodeName(fileName);
}

} // namespace

bool SameFileName(const QString &name1, const QString &name2)
{
    return name1 == name2;
}

QString SetDirName(const QString &path)
{
    if (path.isEmpty() || path.endsWith(PathDelim))
        return path;
    return path + PathDelim;
}

QString GetFileExtension(const QString &name)
{
    const qsizetype dot = ExtensionDot(name);
    return dot < 0 ? QString() : name.mid(dot + 1);
}

QString DelExtension(const QString &name)
{
    const qsizetype dot = ExtensionDot(name);
    return dot < 0 ? name : name.left(dot);
}

QString NewExtension(const QString &name, const QString &ext)
{
    if (name.isEmpty())
        return name;
    const QString bare = WithoutLeadingDot(ext);
    const QString base = DelExtension(name);
    return bare.isEmpty() ? base : base + u'.' + bare;
}

QString AddPath(const QString &dir, const QString &name)
{
    if (dir.isEmpty())
        return name;
    if (name.isEmpty())
        return dir;
    return SetDirName(dir) + name;
}

QString MakeFileName(const QString &dir, const QString &name, const QString &ext)
{
    const QString bare = WithoutLeadingDot(ext);
    // Only the last component counts: folders such as ~/.config carry dots too.
    const bool hasDot = name.indexOf(u'.', LastDelimiter(name) + 1) >= 0;
    const QString fullName = (!hasDot && !bare.isEmpty()) ? name + u'.' + bare : name;
    if (dir.isEmpty() || IsAbsolutePath(fullName))
        return fullName;
    return SetDirName(dir) + fullName;
}

bool IsAbsolutePath(const QString &path)
{
    return path.startsWith(PathDelim);
}

QString ExpandPath(const QString &base, const QString &path)
{
    return IsAbsolutePath(path) ? path : SetDirName(base) + path;
}

QString ParentFolder(const QString &path)
{
    const QString trimmed = WithoutTrailingDelimiters(path);
    const qsizetype delim = LastDelimiter(trimmed);
    if (delim < 0)
        return trimmed;
    if (delim == 0)
        return QString(PathDelim);
    return WithoutTrailingDelimiters(trimmed.left(delim));
}

bool IsInFolder(const QString &dir, const QString &path)
{
    return !dir.isEmpty() && SetDirName(path).startsWith(SetDirName(dir));
}

QString MakeRelativePath(const QString &base, const QString &path)
{
    const QString baseDir = SetDirName(base);
    const QString pathDir = SetDirName(path);
    if (baseDir == pathDir)
        return QString();
    if (!baseDir.isEmpty() && path.startsWith(baseDir))
        return path.mid(baseDir.size());
    return path;
}

QString ExistingFolder(const QString &path, const QString &def)
{
    if (!IsAbsolutePath(path))
        return def;
    QString folder = path;
    while (!QFileInfo(folder).isDir()) {
        const QString parent = ParentFolder(folder);
        if (parent == folder)
            return def;
        folder = parent;
    }
    return folder;
}

QString ShortenPath(const QString &path, int limit)
{
    if (path.size() <= limit || limit <= 3)
        return path;
    const QString ellipsis = QStringLiteral("...");
    const QString fallback = ellipsis + path.right(limit - 3);
    const qsizetype last = path.lastIndexOf(PathDelim, path.endsWith(PathDelim) ? -2 : -1);
    if (last <= 0)
        return fallback;
    for (qsizetype c = path.lastIndexOf(PathDelim, last - 1); c >= 0;
         c = c > 0 ? path.lastIndexOf(PathDelim, c - 1) : -1) {
        const QString candidate = path.left(c + 1) + ellipsis + path.mid(last);
        if (candidate.size() <= limit)
            return candidate;
    }
    return fallback;
}

bool IsValidFileName(const QString &name)
{
    static const QString forbidden = QStringLiteral("\"*/:<>?\\|");
    for (const QChar ch : name) {
        if (ch.unicode() < 32 || forbidden.contains(ch))
            return false;
    }
    return true;
}

bool IsValidDirName(const QString &name)
{
    return name != u"." && name != u"..";
}

QString ZeroPad(int digits, int64_t value)
{
    // At least one digit: "%.0d" would print nothing for 0.
    return QString::asprintf("%.*lld", qMax(digits, 1), static_cast<long long>(value));
}

namespace {

// Writes all of bytes to fd. Returns 0 or the errno value.
int WriteAll(int fd, const QByteArray &bytes)
{
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0)
            done += n;
        else if (n == 0)
            return ENOSPC;
        else if (errno != EINTR)
            return errno;
    }
    return 0;
}

// Writes `bytes` over the existing file itself: truncated, written, flushed to the
// device. Same inode, so owner, mode and ACLs stay. Returns 0 or the errno value.
int WriteFileInPlace(int dirFd, const QByteArray &name, const QByteArray &bytes)
{
    const int fd = ::openat(dirFd, name.constData(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0)
        return errno;
    int error = ::ftruncate(fd, 0) != 0 ? errno : WriteAll(fd, bytes);
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    return error;
}

// Hidden name of the copy under way; a name near the length limit leaves no room for more.
QByteArray TemporaryPrefix(const QByteArray &name)
{
    constexpr qsizetype kRoom = 8; // the dots and six random characters
    if (name.size() + kRoom > NAME_MAX)
        return QByteArrayLiteral(".akcopy.");
    return '.' + name + '.';
}

// Creates a new file (mode 0600) named prefix followed by six random characters in the
// folder dirFd, never through a link. Returns its descriptor, or -1 with errno set.
int CreateUniqueAt(int dirFd, const QByteArray &prefix, QByteArray &name)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = prefix;
        for (int i = 0; i < 6; ++i)
            name += letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))];
        const int fd =
            ::openat(dirFd, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// The folder of a path ("." for a bare name) and the name in it.
std::pair<QByteArray, QByteArray> SplitFolder(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return {slash < 0    ? QByteArray(".")
            : slash == 0 ? QByteArray("/")
                         : path.left(slash),
            path.mid(slash + 1)};
}

// The folder that holds target, opened for replacing it. Root reaches it only through
// folders that no other account can change, so that none of them can be swapped for a
// link to a folder of root's; others follow links as their own tools do.
int OpenTargetFolder(const QByteArray &folder)
{
    if (::geteuid() != 0)
        return ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QString reason;
    return OpenTrustedFolder(QFileInfo(QFile::decodeName(folder)).absoluteFilePath(), reason);
}

} // namespace

int ReplaceFileAtomically(const QString &fileName, const QByteArray &bytes, int mode)
{
    if (fileName.isEmpty())
        return ENOENT;
    QByteArray target = QFile::encodeName(fileName);
    const bool asRoot = ::geteuid() == 0;
    // Write through a symbolic link instead of replacing the link by a plain file; root
    // writes through none, since it would replace whatever file the link names.
    struct stat st
    {
    };
    if (!asRoot && ::lstat(target.constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char *resolved = ::realpath(target.constData(), nullptr)) {
            target = resolved;
            free(resolved);
        }
    }
    const auto [folder, name] = SplitFolder(target);
    if (name.isEmpty())
        return EISDIR;
    const TFd dirFd(OpenTargetFolder(folder));
    if (dirFd.Get() < 0)
        return errno;

    const bool exists = ::fstatat(dirFd.Get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && S_ISLNK(st.st_mode))
        return ELOOP;
    if (exists && S_ISDIR(st.st_mode))
        return EISDIR;
    // The rename could replace a file the user has made read-only; writing in place could
    // not, so neither may we.
    if (exists && ::faccessat(dirFd.Get(), name.constData(), W_OK, 0) != 0)
        return errno;

    QByteArray tempName;
    TFd temp(CreateUniqueAt(dirFd.Get(), TemporaryPrefix(name), tempName));
    if (temp.Get() < 0) {
        // An administrator's file in a folder the user may not write: the file itself may
        // still be writable, and writing it in place keeps its inode, owner and ACLs.
        if (exists && (errno == EACCES || errno == EPERM))
            return WriteFileInPlace(dirFd.Get(), name, bytes);
        return errno;
    }

    int error = WriteAll(temp.Get(), bytes);
    if (error == 0 && ::fchmod(temp.Get(), mode >= 0 ? mode_t(mode)
                                           : exists  ? (st.st_mode & 07777)
                                                     : 0600) != 0)
        error = errno;
    if (error == 0 && exists && asRoot && ::fchown(temp.Get(), st.st_uid, st.st_gid) != 0)
        error = errno;
    if (error == 0 && ::fsync(temp.Get()) != 0)
        error = errno;
    // Some file systems report a failed write only when the file is closed.
    if (::close(temp.Take()) != 0 && error == 0 && errno != EINTR)
        error = errno;
    if (error == 0 && ::renameat(dirFd.Get(), tempName.constData(), dirFd.Get(), name.constData()) != 0)
        error = errno;
    if (error != 0) {
        ::unlinkat(dirFd.Get(), tempName.constData(), 0);
        return error;
    }
    // Make the rename itself durable; a failure here no longer endangers the content.
    ::fsync(dirFd.Get());
    return 0;
}

int UnlinkFile(const QString &fileName)
{
    const QByteArray path = QFile::encodeName(fileName);
    const auto [folder, name] = SplitFolder(path);
    if (name.isEmpty())
        return EISDIR;
    const TFd dirFd(OpenTargetFolder(folder));
    if (dirFd.Get() < 0)
        return errno;
    return ::unlinkat(dirFd.Get(), name.constData(), 0) == 0 ? 0 : errno;
}

// ---- History lists ----------------------------------------------------------------------

void AddToHistory(QStringList &list, const QString &text, Qt::CaseSensitivity cs)
{
    if (text.isEmpty())
        return;
    qsizetype found = 0;
    while (found < list.size() && list.at(found).compare(text, cs) != 0)
        ++found;
    if (found < list.size()) {
        list.removeAt(found);
    } else {
        while (list.size() >= MaxHistoryCount)
            list.removeLast();
    }
    list.prepend(text);
}

// ---- Files and errors -------------------------------------------------------------------

namespace {

// The logon failure codes that scheduled tasks report, each for what PAM said of the
// account: 1326 a wrong user name or password, 1327 PAM_PERM_DENIED, 1330 an expired
// password, 1331 PAM_ACCT_EXPIRED, 1332 PAM_USER_UNKNOWN.
const char *const LogonFailureTexts[] = {
    TrNoop("The user name or password is incorrect."),
    TrNoop("Account restrictions prevent this account from logging on now."),
    TrNoop("The account may not log on at this time of day."),
    TrNoop("The account may not log on to this computer."),
    TrNoop("The password of the account has expired."),
    TrNoop("The account has expired."),
    TrNoop("The account does not exist."),
};
constexpr int FirstLogonFailure = 1326;

} // namespace

QString SystemErrorMessage(int code)
{
    if (code >= FirstLogonFailure && code < FirstLogonFailure + int(std::size(LogonFailureTexts)))
        return Tr(LogonFailureTexts[code - FirstLogonFailure]);
    if ((code & ~0xff) == PamErrorFlag)
        return QString::fromLocal8Bit(pam_strerror(nullptr, code & 0xff)); // Linux-PAM needs no handle
    if (strerrorname_np(code) == nullptr)
        return QString();
    char buffer[256];
    // The GNU variant returns either buffer or a static text; both stay valid here.
    const char *text = strerror_r(code, buffer, sizeof buffer);
    return text ? QString::fromLocal8Bit(text) : QString();
}

QString SystemErrorText(int code)
{
    // A known error reads as the system says it; only a code without text is shown.
    const QString text = SystemErrorMessage(code);
    if (text.isEmpty())
        return Tr("Error code") + QStringLiteral(" = 0x") +
               QStringLiteral("%1").arg(uint(code), 8, 16, QChar(u'0'));
    return text;
}

TExtFileStream::TExtFileStream(const QString &fileName, TFileMode mode, mode_t permissions)
    : FFileName(fileName)
{
    int flags = O_CLOEXEC;
    switch (mode) {
    case fmCreate:
        flags |= O_WRONLY | O_CREAT | O_TRUNC;
        break;
    case fmOpenRead:
        flags |= O_RDONLY;
        break;
    case fmOpenWrite:
        flags |= O_WRONLY;
        break;
    }
    do {
        FHandle = ::open(Encoded(fileName).constData(), flags, permissions);
    } while (FHandle < 0 && errno == EINTR);
    if (FHandle < 0) {
        const int code = errno;
        const char *text = mode == fmCreate ? TrNoop("Cannot create file \"%s\". %s")
                                            : TrNoop("Cannot open file \"%s\". %s");
        throw EExtFileStreamError(
            SafeFormat(Tr(text), QFileInfo(fileName).absoluteFilePath(), SystemErrorText(code)), code);
    }
}

std::unique_ptr<TExtFileStream> TExtFileStream::CreateUnique(const QString &prefix)
{
    QByteArray pattern = Encoded(prefix) + "XXXXXX";
    const int handle = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (handle < 0) {
        const int code = errno;
        throw EExtFileStreamError(SafeFormat(Tr("Cannot create file \"%s\". %s"),
                                             QFileInfo(QFile::decodeName(pattern)).absoluteFilePath(),
                                             SystemErrorText(code)),
                                  code);
    }
    return std::unique_ptr<TExtFileStream>(new TExtFileStream(QFile::decodeName(pattern), handle));
}

TExtFileStream::~TExtFileStream()
{
    Close();
}

int TExtFileStream::Read(char *buffer, int64_t count, int64_t &bytesRead)
{
    bytesRead = 0;
    ssize_t n;
    do {
        n = ::read(FHandle, buffer, size_t(count));
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return errno;
    bytesRead = n;
    return 0;
}

int TExtFileStream::Write(const char *buffer, int64_t count, int64_t &bytesWritten)
{
    bytesWritten = 0;
    while (bytesWritten < count) {
        const ssize_t n = ::write(FHandle, buffer + bytesWritten, size_t(count - bytesWritten));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return ENOSPC;
        bytesWritten += n;
    }
    return 0;
}

int TExtFileStream::Flush()
{
    return ::fsync(FHandle) == 0 ? 0 : errno;
}

int TExtFileStream::Close()
{
    if (FHandle < 0)
        return 0;
    // Linux releases the descriptor even when close fails, so it is never retried.
    const int result = ::close(FHandle) == 0 ? 0 : errno;
    FHandle = -1;
    return result == EINTR ? 0 : result;
}

namespace {

[[noreturn]] void ThrowCopyError(const char *text, const QString &fileName, int code)
{
    throw ECopyError(SafeFormat(Tr(text), fileName), code);
}

// Removes the half-written copy unless it was renamed into place.
class TTemporaryCopy
{
public:
    explicit TTemporaryCopy(std::unique_ptr<TExtFileStream> stream) : FStream(std::move(stream)) {}
    ~TTemporaryCopy()
    {
        if (FStream) {
            FStream->Close();
            ::unlink(Encoded(FStream->FileName()).constData());
        }
    }
    TExtFileStream &Stream() { return *FStream; }
    void Committed() { FStream.reset(); }

private:
    std::unique_ptr<TExtFileStream> FStream;
};

// The file a write to dest really reaches: the target of a symbolic link, else dest.
QString WriteTarget(const QString &dest)
{
    const QFileInfo info(dest);
    if (!info.isSymLink())
        return dest;
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.symLinkTarget() : canonical;
}

} // namespace

void CopyFileTS(const QString &source, const QString &dest, int attributes, int bufferSize)
{
    if (SameFileName(source, dest))
        return;
    struct stat sourceStat
    {
    };
    if (dest.isEmpty() || source.isEmpty())
        ThrowCopyError(TrNoop("File not found: \"%s\""), source, ENOENT);
    if (::stat(Encoded(source).constData(), &sourceStat) != 0)
        ThrowCopyError(TrNoop("File not found: \"%s\""), source, errno);
    // Reading a folder fails and a pipe would block forever.
    if (!S_ISREG(sourceStat.st_mode))
        ThrowCopyError(TrNoop("Error opening \"%s\""), source, S_ISDIR(sourceStat.st_mode) ? EISDIR : EINVAL);

    std::unique_ptr<TExtFileStream> input;
    try {
        input = std::make_unique<TExtFileStream>(source, TExtFileStream::fmOpenRead);
    } catch (const EExtFileStreamError &error) {
        ThrowCopyError(TrNoop("Error opening \"%s\""), source, error.ErrorCode);
    }
    // The open file's own data, in case source was replaced since the check above.
    if (::fstat(input->Handle(), &sourceStat) != 0)
        ThrowCopyError(TrNoop("Error opening \"%s\""), source, errno);

    // The same file under another name (hard link, symbolic link, "." in the path):
    // replacing dest would destroy the source.
    struct stat destStat
    {
    };
    if (::stat(Encoded(dest).constData(), &destStat) == 0 && destStat.st_dev == sourceStat.st_dev &&
        destStat.st_ino == sourceStat.st_ino)
        return;

    const QString target = WriteTarget(dest);
    const QFileInfo targetInfo(target);
    std::unique_ptr<TExtFileStream> created;
    try {
        created =
            TExtFileStream::CreateUnique(SetDirName(targetInfo.path()) +
                                         QFile::decodeName(TemporaryPrefix(Encoded(targetInfo.fileName()))));
    } catch (const EExtFileStreamError &error) {
        ThrowCopyError(TrNoop("Error creating \"%s\""), dest, error.ErrorCode);
    }
    TTemporaryCopy copy(std::move(created));
    TExtFileStream &output = copy.Stream();

    std::vector<char> buffer(size_t(bufferSize > 0 ? bufferSize : DefaultCopyBufferSize));
    for (;;) {
        int64_t bytesRead = 0;
        if (const int code = input->Read(buffer.data(), int64_t(buffer.size()), bytesRead))
            ThrowCopyError(TrNoop("Error reading from \"%s\""), source, code);
        if (bytesRead == 0)
            break;
        int64_t bytesWritten = 0;
        if (const int code = output.Write(buffer.data(), bytesRead, bytesWritten))
            ThrowCopyError(TrNoop("Error writing to \"%s\""), dest, code);
    }
    input->Close();
    if (const int code = output.Flush())
        ThrowCopyError(TrNoop("Error writing to \"%s\""), dest, code);

    // A time stamp far in the future would keep the copy "newer" than anything else.
    timespec times[2] = {{0, UTIME_OMIT}, sourceStat.st_mtim};
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    if (qint64(sourceStat.st_mtim.tv_sec) > now + 24 * 60 * 60)
        times[1] = {0, UTIME_NOW};
    if (::futimens(output.Handle(), times) != 0)
        ThrowCopyError(TrNoop("Error setting timestamps of \"%s\""), dest, errno);
    // The source's set-id bits are not passed on: the copy belongs to whoever copies.
    const mode_t mode = attributes < 0 ? (sourceStat.st_mode & 0777) : (mode_t(attributes) & 07777);
    if (::fchmod(output.Handle(), mode) != 0)
        ThrowCopyError(TrNoop("Error setting attributes of \"%s\""), dest, errno);
    if (const int code = output.Close())
        ThrowCopyError(TrNoop("Error writing to \"%s\""), dest, code);

    if (::rename(Encoded(output.FileName()).constData(), Encoded(target).constData()) != 0)
        ThrowCopyError(TrNoop("Error creating \"%s\""), dest, errno);
    copy.Committed();
}
