/*
 * Reads an INI file whole into memory as ordered sections of lines, answers reads and writes
 * against that copy with section and key names compared without regard to case, and writes the
 * whole text back through ReplaceFileAtomically. TIniDocument keeps its sections in file order,
 * plus an index from each folded name to the first section of that name, and each line keeps its
 * key's hash to speed up lookups. The encoding is taken from the byte-order mark on load and
 * reused on save. TUnicodeIniFile adds a read-only mode. Its CreateForWrite forces UTF-16LE
 * output, and its Close writes the file once and then empties memory.
 */
#include "config/UnicodeIniFile.h"

#include "util/AnsiCodec.h"
#include "util/Errors.h"
#include "util/FileUtils.h"
#include "util/Numbers.h"
#include "util/SafeFormat.h"
#include "util/Translate.h"

#include <QFile>
#include <QSysInfo>
#include <QtEndian>
#include <QtGlobal>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString UnicodeSection = QStringLiteral("Unicode");
const QString EncodingKey = QStringLiteral("Encoding");
const QString Utf16LEName = QStringLiteral("UTF-16LE");

// Removes every character up to U+0020 from both ends.
QStringView TrimControls(QStringView text)
{
    // Every code unit up to 0x20 counts as blank, tabs and other control characters included, so
    // "\t key \x01" becomes "key".
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin].unicode() <= 0x20)
        ++begin;
    while (end > begin && text[end - 1].unicode() <= 0x20)
        --end;
    return text.sliced(begin, end - begin);
}

QString DecodeUtf16(const char *data, qsizetype size, bool bigEndian)
{
    // Two bytes make one code unit, so 7 bytes give 3 units plus the replacement mark appended
    // below.
    QString text(size / 2, Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    for (qsizetype i = 0; i < size / 2; ++i)
        out[i] =
            bigEndian ? qFromBigEndian<char16_t>(data + 2 * i) : qFromLittleEndian<char16_t>(data + 2 * i);
    // A lone trailing byte is no character: mark it rather than drop it silently.
    if (size % 2 != 0)
        text.append(QChar::ReplacementCharacter);
    return text;
}

QByteArray EncodeUtf16(QStringView text, bool bigEndian)
{
    // Room for the BOM plus two bytes per unit: 3 units need 8 bytes.
    QByteArray bytes(text.size() * 2 + 2, Qt::Uninitialized);
    char *out = bytes.data();
    const char16_t bom = 0xFEFF;
    if (bigEndian)
        qToBigEndian(bom, out);
    else
        qToLittleEndian(bom, out);
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (bigEndian)
            qToBigEndian(text[i].unicode(), out + 2 + 2 * i);
        else
            qToLittleEndian(text[i].unicode(), out + 2 + 2 * i);
    }
    return bytes;
}

[[noreturn]] void ThrowWriteError(const QString &fileName, int error)
{
    throw EIniWriteError(SafeFormat(Tr("Error writing to \"%s\""), fileName), error);
}

[[noreturn]] void ThrowOpenError(const QString &fileName, int error)
{
    throw EExtFileStreamError(SafeFormat(Tr("Cannot open file \"%s\". %s"), fileName, SystemErrorText(error)),
                              error);
}

[[noreturn]] void ThrowTooLarge(const QString &fileName, int64_t maxSize)
{
    throw EExtFileStreamError(SafeFormat(Tr("\"%s\" is not read: it is larger than %u MiB."), fileName,
                                         qulonglong(maxSize / (1024 * 1024))),
                              EFBIG);
}

// Whole content of an existing regular file of at most maxSize bytes; nullopt when there
// is no such file.
std::optional<QByteArray> ReadWholeFile(const QString &fileName, int64_t maxSize)
{
    const QByteArray path = QFile::encodeName(fileName);
    // O_NONBLOCK so that a FIFO given as the name cannot hang the program. Root follows no
    // link another account may have put in a file's place.
    const int fd =
        ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (::geteuid() == 0 ? O_NOFOLLOW : 0));
    if (fd < 0) {
        const int error = errno;
        // A missing file, or a path through something that is no folder, counts as absent rather
        // than as an error, so the constructor leaves the document empty.
        if (error == ENOENT || error == ENOTDIR)
            return std::nullopt;
        ThrowOpenError(fileName, error);
    }
    struct stat st
    {
    };
    // When fstat itself fails, st stays zeroed, and the error reported is EINVAL.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // Only regular files: a folder, a FIFO or a device is no INI file.
        const int error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        ThrowOpenError(fileName, error);
    }
    // A sparse file can claim any size, and a file can grow while it is read.
    if (st.st_size > maxSize) {
        ::close(fd);
        ThrowTooLarge(fileName, maxSize);
    }
    QByteArray bytes;
    bytes.reserve(qsizetype(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            // Checked before appending, so the buffer never grows past maxSize even when the file
            // grew after fstat.
            if (bytes.size() + n > maxSize) {
                ::close(fd);
                ThrowTooLarge(fileName, maxSize);
            }
            bytes.append(buffer, qsizetype(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            const int error = errno;
            ::close(fd);
            ThrowOpenError(fileName, error);
        }
    }
    ::close(fd);
    return bytes;
}

bool IsAscii(QStringView text)
{
    for (const QChar c : text)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

char16_t AsciiLower(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
}

// Names compare by their case-folded forms. Nearly all names are ASCII, where folding is
// lower-casing and needs no tables.
QString FoldName(QStringView name)
{
    // Non-ASCII names go through QString::toCaseFolded.
    if (!IsAscii(name))
        return name.toString().toCaseFolded();
    QString folded(name.size(), Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(folded.data());
    for (qsizetype i = 0; i < name.size(); ++i)
        out[i] = AsciiLower(name[i].unicode());
    return folded;
}

// FNV-1a over the folded form, computed without building it for ASCII names.
size_t FoldedHash(QStringView name)
{
    // These are the 64-bit FNV offset basis and prime. Each code unit is fed low byte first, then
    // high byte, so "A" adds 0x61 and then 0.
    size_t hash = 14695981039346656037ULL;
    auto add = [&hash](char16_t c) {
        hash = (hash ^ (c & 0xFF)) * 1099511628211ULL;
        hash = (hash ^ (c >> 8)) * 1099511628211ULL;
    };
    // Both branches feed the same code units for an ASCII name, so any names SameName finds equal
    // also hash equal; FindLine relies on this.
    if (IsAscii(name)) {
        for (const QChar c : name)
            add(AsciiLower(c.unicode()));
    } else {
        for (const QChar c : FoldName(name))
            add(c.unicode());
    }
    return hash;
}

bool SameName(QStringView a, QStringView b)
{
    if (IsAscii(a) && IsAscii(b)) {
        // Comparing lengths first is valid here because ASCII lower-casing never changes length.
        if (a.size() != b.size())
            return false;
        for (qsizetype i = 0; i < a.size(); ++i)
            if (AsciiLower(a[i].unicode()) != AsciiLower(b[i].unicode()))
                return false;
        return true;
    }
    return FoldName(a) == FoldName(b);
}

// A line break inside a name or value would split its line on reload and could forge
// headers or entries; it is written as a blank instead.
QString WithoutLineBreaks(const QString &text)
{
    if (!text.contains(u'\r') && !text.contains(u'\n'))
        return text;
    QString clean = text;
    clean.replace(u'\r', u' ').replace(u'\n', u' ');
    return clean;
}

} // namespace

TIniDocument::TIniDocument(const QString &fileName, int64_t maxSize) : FFileName(fileName)
{
    // An empty name gives an empty document with no file access. A missing file also leaves it
    // empty, while other read failures throw from ReadWholeFile.
    if (fileName.isEmpty())
        return;
    if (const auto bytes = ReadWholeFile(fileName, maxSize))
        LoadFromBytes(*bytes);
}

TIniDocument::~TIniDocument() = default;

void TIniDocument::Clear()
{
    FSections.clear();
    FIndex.clear();
}

void TIniDocument::LoadFromBytes(const QByteArray &bytes)
{
    Clear();
    QString text;
    QStringView all;
    // The encoding comes from the BOM alone: EF BB BF is UTF-8, FF FE is UTF-16LE and FE FF is
    // UTF-16BE. Anything else, UTF-8 without a BOM included, goes through AnsiToString.
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        FEncoding = TEncoding::Utf8;
        text = QString::fromUtf8(QByteArrayView(bytes).sliced(3));
    } else if (bytes.startsWith("\xFF\xFE")) {
        FEncoding = TEncoding::Utf16LE;
        // The program's own files are parsed in place where the host order allows it:
        // a large file then needs no second copy.
        if (QSysInfo::ByteOrder == QSysInfo::LittleEndian && bytes.size() % 2 == 0)
            all = QStringView(reinterpret_cast<const char16_t *>(bytes.constData() + 2),
                              (bytes.size() - 2) / 2);
        else
            text = DecodeUtf16(bytes.constData() + 2, bytes.size() - 2, false);
    } else if (bytes.startsWith("\xFE\xFF")) {
        FEncoding = TEncoding::Utf16BE;
        text = DecodeUtf16(bytes.constData() + 2, bytes.size() - 2, true);
    } else {
        FEncoding = TEncoding::Ansi;
        text = AnsiToString(bytes);
    }
    if (all.isNull())
        all = text;

    TSection *current = nullptr;
    qsizetype pos = 0;
    // Looping while pos <= size handles a last line that has no break; a file ending in a break
    // yields one extra empty line, which is skipped.
    while (pos <= all.size()) {
        qsizetype end = pos;
        while (end < all.size() && all[end] != u'\r' && all[end] != u'\n')
            ++end;
        const QStringView line = TrimControls(all.sliced(pos, end - pos));
        // CR LF is one break, while a lone CR or LF also ends a line, so "a\r\rb" gives "a", an
        // empty line and "b".
        if (end < all.size() && all[end] == u'\r' && end + 1 < all.size() && all[end + 1] == u'\n')
            ++end;
        pos = end + 1;

        // Blank lines and ';' comments are not kept, so a later save drops them.
        if (line.isEmpty() || line.front() == u';')
            continue;
        // A header needs '[' first and ']' last after trimming. "[Main] x" is no header and
        // becomes a plain line of the current section.
        if (line.front() == u'[' && line.back() == u']' && line.size() >= 2) {
            const QString name = TrimControls(line.sliced(1, line.size() - 2)).toString();
            FSections.push_back(TSection{name, FoldName(name), {}});
            // A repeated section name gets a section of its own, but the index keeps pointing at
            // the first one, so reads and writes reach only that first section.
            if (!FIndex.contains(FSections.back().FoldedName))
                FIndex.insert(FSections.back().FoldedName, qsizetype(FSections.size() - 1));
            current = &FSections.back();
            continue;
        }
        // Lines before the first header are discarded.
        if (current == nullptr)
            continue;
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0) {
            // A line without '=' is kept as it is, so that saving writes it back; key lookups skip
            // it.
            current->Lines.push_back(TLine{line.toString(), QString(), 0, false});
            continue;
        }
        // The line is split at the first '=', so "a=b=c" gives key "a" and value "b=c".
        const QStringView key = TrimControls(line.first(equals));
        current->Lines.push_back(
            TLine{key.toString(), TrimControls(line.sliced(equals + 1)).toString(), FoldedHash(key), true});
    }
}

QByteArray TIniDocument::SaveToBytes() const
{
    static const QString crlf = QStringLiteral("\r\n");
    // The estimate covers brackets plus two CR LF pairs per section (6) and '=' plus CR LF per
    // line (3). For [Main] with a=1 that is 4+6+1+1+3 = 15, exactly the 15 characters written.
    qsizetype size = 0;
    for (const TSection &section : FSections) {
        size += section.Name.size() + 6;
        for (const TLine &line : section.Lines)
            size += line.Key.size() + line.Value.size() + 3;
    }
    QString text;
    text.reserve(size);
    for (const TSection &section : FSections) {
        text.append(u'[').append(WithoutLineBreaks(section.Name)).append(u']').append(crlf);
        for (const TLine &line : section.Lines) {
            text.append(WithoutLineBreaks(line.Key));
            if (line.IsEntry)
                text.append(u'=').append(WithoutLineBreaks(line.Value));
            text.append(crlf);
        }
        // An empty line follows each section.
        text.append(crlf);
    }
    // The output uses the encoding found on load, or the one set by SetEncoding.
    switch (FEncoding) {
    case TEncoding::Utf16LE:
        return EncodeUtf16(text, false);
    case TEncoding::Utf16BE:
        return EncodeUtf16(text, true);
    case TEncoding::Utf8:
        return QByteArrayLiteral("\xEF\xBB\xBF") + text.toUtf8();
    case TEncoding::Ansi:
        break;
    }
    return StringToAnsi(text);
}

void TIniDocument::UpdateFile()
{
    if (const int error = ReplaceFileAtomically(FFileName, SaveToBytes()); error != 0)
        ThrowWriteError(FFileName, error);
}

const TIniDocument::TSection *TIniDocument::FindSection(const QString &section) const
{
    // Only the first section of a given folded name can be found.
    const auto it = FIndex.constFind(FoldName(section));
    return it == FIndex.cend() ? nullptr : &FSections[size_t(*it)];
}

TIniDocument::TSection *TIniDocument::FindSection(const QString &section)
{
    return const_cast<TSection *>(std::as_const(*this).FindSection(section));
}

TIniDocument::TSection &TIniDocument::FindOrAddSection(const QString &section)
{
    if (TSection *found = FindSection(section))
        return *found;
    // A new section keeps the name as given and goes at the end of the file.
    FSections.push_back(TSection{section, FoldName(section), {}});
    FIndex.insert(FSections.back().FoldedName, qsizetype(FSections.size() - 1));
    return FSections.back();
}

qsizetype TIniDocument::FindLine(const TSection &section, QStringView key, size_t keyHash)
{
    for (size_t i = 0; i < section.Lines.size(); ++i) {
        const TLine &line = section.Lines[i];
        if (line.IsEntry && line.KeyHash == keyHash && SameName(line.Key, key))
            return qsizetype(i);
    }
    return -1;
}

void TIniDocument::RebuildIndex()
{
    // This must run after any erase, because the index holds positions into FSections and those
    // shift.
    FIndex.clear();
    for (size_t i = 0; i < FSections.size(); ++i)
        if (!FIndex.contains(FSections[i].FoldedName))
            FIndex.insert(FSections[i].FoldedName, qsizetype(i));
}

QString TIniDocument::ReadString(const QString &section, const QString &key, const QString &def) const
{
    const TSection *found = FindSection(section);
    if (found == nullptr)
        return def;
    const qsizetype i = FindLine(*found, key, FoldedHash(key));
    return i < 0 ? def : found->Lines[size_t(i)].Value;
}

void TIniDocument::WriteString(const QString &section, const QString &key, const QString &value)
{
    TSection &target = FindOrAddSection(section);
    // An existing entry is replaced where it stands and takes the new key spelling; a new key goes
    // to the end of the section.
    TLine line{key, value, FoldedHash(key), true};
    const qsizetype i = FindLine(target, key, line.KeyHash);
    if (i >= 0)
        target.Lines[size_t(i)] = std::move(line);
    else
        target.Lines.push_back(std::move(line));
}

int TIniDocument::ReadInteger(const QString &section, const QString &key, int def) const
{
    // ParseInteger gets the range of int; whatever it rejects gives def.
    return int(ReadInt64Range(section, key, def, INT32_MIN, INT32_MAX));
}

void TIniDocument::WriteInteger(const QString &section, const QString &key, int value)
{
    WriteString(section, key, QString::number(value));
}

int64_t TIniDocument::ReadInt64(const QString &section, const QString &key, int64_t def) const
{
    return ReadInt64Range(section, key, def, INT64_MIN, INT64_MAX);
}

void TIniDocument::WriteInt64(const QString &section, const QString &key, int64_t value)
{
    WriteString(section, key, QString::number(value));
}

bool TIniDocument::ReadBool(const QString &section, const QString &key, bool def) const
{
    // Any nonzero number reads as true.
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TIniDocument::WriteBool(const QString &section, const QString &key, bool value)
{
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

int64_t TIniDocument::ReadInt64Range(const QString &section, const QString &key, int64_t def, int64_t minimum,
                                     int64_t maximum) const
{
    QString text = ReadString(section, key, QString());
    // A C-style prefix is rewritten as '$' before parsing, so "0x1F" is passed as "$1F". The size
    // test leaves a bare "0x" unchanged.
    if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X'))
        text.replace(0, 2, u'$');
    return ParseInteger(text, minimum, maximum).value_or(def);
}

bool TIniDocument::SectionExists(const QString &section) const
{
    const TSection *found = FindSection(section);
    // A section whose lines are all gone counts as absent here, although its header is still
    // written on save.
    return found != nullptr && !found->Lines.empty();
}

bool TIniDocument::ValueExists(const QString &section, const QString &key) const
{
    const TSection *found = FindSection(section);
    return found != nullptr && FindLine(*found, key, FoldedHash(key)) >= 0;
}

void TIniDocument::EraseSection(const QString &section)
{
    const auto it = FIndex.constFind(FoldName(section));
    if (it == FIndex.cend())
        return;
    // Only the first section of that name is erased; a later duplicate then becomes the one the
    // index finds.
    FSections.erase(FSections.begin() + *it);
    RebuildIndex();
}

void TIniDocument::EraseSectionValues(const QString &section)
{
    if (TSection *found = FindSection(section))
        found->Lines.clear();
}

void TIniDocument::DeleteKey(const QString &section, const QString &key)
{
    TSection *found = FindSection(section);
    if (found == nullptr)
        return;
    const qsizetype i = FindLine(*found, key, FoldedHash(key));
    if (i >= 0)
        found->Lines.erase(found->Lines.begin() + i);
}

QStringList TIniDocument::ReadSection(const QString &section) const
{
    QStringList keys;
    if (const TSection *found = FindSection(section)) {
        for (const TLine &line : found->Lines)
            if (line.IsEntry)
                keys.append(line.Key);
    }
    return keys;
}

QStringList TIniDocument::ReadSections() const
{
    QStringList names;
    names.reserve(qsizetype(FSections.size()));
    for (const TSection &section : FSections)
        names.append(section.Name);
    return names;
}

TUnicodeIniFile::TUnicodeIniFile(const QString &fileName, bool readOnly)
    : TIniDocument(fileName), FReadOnly(readOnly)
{
}

std::unique_ptr<TUnicodeIniFile> TUnicodeIniFile::CreateForRead(const QString &fileName)
{
    return std::unique_ptr<TUnicodeIniFile>(new TUnicodeIniFile(fileName, true));
}

std::unique_ptr<TUnicodeIniFile> TUnicodeIniFile::CreateForWrite(const QString &fileName, bool clearEntries)
{
    std::unique_ptr<TUnicodeIniFile> ini(new TUnicodeIniFile(fileName, false));
    // Clearing drops every section read from the file, not just this program's.
    if (clearEntries)
        ini->Clear();
    // Each file written through this class is saved as UTF-16LE, whatever encoding it was read in.
    ini->SetEncoding(TEncoding::Utf16LE);
    // An existing "Encoding" entry keeps its value, whatever it says.
    if (clearEntries || !ini->SectionExists(UnicodeSection) || !ini->ValueExists(UnicodeSection, EncodingKey))
        ini->WriteString(UnicodeSection, EncodingKey, Utf16LEName);
    return ini;
}

void TUnicodeIniFile::WriteProgramInfo(const QString &key, const QString &value)
{
    WriteString(UnicodeSection, key, value);
}

void TUnicodeIniFile::UpdateFile()
{
    // A read-only instance never touches the file, so Close for it only empties memory.
    if (!FReadOnly)
        TIniDocument::UpdateFile();
}

void TUnicodeIniFile::Close()
{
    if (FClosed)
        return;
    // Set before writing, so that a failed write is not tried again by the destructor's Close.
    FClosed = true;
    try {
        UpdateFile();
    } catch (...) {
        // Memory is emptied whether the write succeeds or throws.
        Clear();
        throw;
    }
    Clear();
}

TUnicodeIniFile::~TUnicodeIniFile()
{
    // Write errors here are only logged with qWarning; a caller who must know of them calls Close
    // itself first.
    try {
        Close();
    } catch (const EAkError &error) {
        qWarning("%s", error.what());
    } catch (const std::exception &error) {
        qWarning("%s", error.what());
    }
}

bool ReadBoolFromIniFile(const QString &fileName, const QString &section, const QString &key, bool def)
{
    try {
        // A missing file gives def through the empty document. Stream errors such as a folder or
        // an oversized file give def too. The temporary is read-only, so its destruction writes
        // nothing.
        return TUnicodeIniFile::CreateForRead(fileName)->ReadBool(section, key, def);
    } catch (const EExtFileStreamError &) {
        return def;
    }
}
