/*
 * Reads a whole text file into a QString in a given or detected code page. ReadTextFile looks at
 * the path without opening it for I/O, checks that it is a regular file under MaxTextFileSize,
 * reopens the same file through its descriptor and reads it in chunks of ChunkSize bytes. The code
 * page, or a byte-order mark when the code page is 0, picks a TCodec, and TChunkDecoder then turns
 * chunk after chunk into text, holding back the bytes of a character cut at a chunk's end until
 * the next call. Zero bytes are removed before decoding for narrow encodings and zero characters
 * after it for wide ones. KnownCodePages also serves SupportedCodePages, CodePageCharset and
 * AnsiCodePage.
 */
#include "util/TextFile.h"

#include "util/AnsiCodec.h"
#include "util/FileHandle.h"

#include <QFile>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iconv.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One row of KnownCodePages: the number, the name passed to iconv_open, and the description copied
// into TCodePageInfo.
struct TKnownCodePage
{
    int Number;
    const char *Charset;
    const char *Description;
};

// Windows code-page numbers and the iconv names of the same encodings.
constexpr TKnownCodePage KnownCodePages[] = {
    {37, "IBM037", "IBM EBCDIC US-Canada"},
    {437, "CP437", "OEM United States"},
    {500, "IBM500", "IBM EBCDIC International"},
    {720, "CP720", "Arabic (DOS)"},
    {737, "CP737", "Greek (DOS)"},
    {775, "CP775", "Baltic (DOS)"},
    {850, "CP850", "Western European (DOS)"},
    {852, "CP852", "Central European (DOS)"},
    {855, "CP855", "Cyrillic (DOS)"},
    {857, "CP857", "Turkish (DOS)"},
    {858, "CP858", "Western European with Euro (DOS)"},
    {860, "CP860", "Portuguese (DOS)"},
    {861, "CP861", "Icelandic (DOS)"},
    {862, "CP862", "Hebrew (DOS)"},
    {863, "CP863", "French Canadian (DOS)"},
    {864, "CP864", "Arabic (864)"},
    {865, "CP865", "Nordic (DOS)"},
    {866, "CP866", "Cyrillic (DOS, Russian)"},
    {869, "CP869", "Greek, Modern (DOS)"},
    {874, "CP874", "Thai (Windows)"},
    {932, "CP932", "Japanese (Shift-JIS)"},
    {936, "CP936", "Chinese Simplified (GBK)"},
    {949, "CP949", "Korean (Unified Hangul)"},
    {950, "CP950", "Chinese Traditional (Big5)"},
    {1200, "UTF-16LE", "Unicode (UTF-16 little endian)"},
    {1201, "UTF-16BE", "Unicode (UTF-16 big endian)"},
    {1250, "CP1250", "Central European (Windows)"},
    {1251, "CP1251", "Cyrillic (Windows)"},
    {1252, "CP1252", "Western European (Windows)"},
    {1253, "CP1253", "Greek (Windows)"},
    {1254, "CP1254", "Turkish (Windows)"},
    {1255, "CP1255", "Hebrew (Windows)"},
    {1256, "CP1256", "Arabic (Windows)"},
    {1257, "CP1257", "Baltic (Windows)"},
    {1258, "CP1258", "Vietnamese (Windows)"},
    {10000, "MACINTOSH", "Western European (Mac)"},
    {12000, "UTF-32LE", "Unicode (UTF-32 little endian)"},
    {12001, "UTF-32BE", "Unicode (UTF-32 big endian)"},
    {20127, "US-ASCII", "US-ASCII"},
    {20866, "KOI8-R", "Cyrillic (KOI8-R)"},
    {21866, "KOI8-U", "Cyrillic (KOI8-U)"},
    {28591, "ISO-8859-1", "Western European (ISO 8859-1)"},
    {28592, "ISO-8859-2", "Central European (ISO 8859-2)"},
    {28593, "ISO-8859-3", "Latin 3 (ISO 8859-3)"},
    {28594, "ISO-8859-4", "Baltic (ISO 8859-4)"},
    {28595, "ISO-8859-5", "Cyrillic (ISO 8859-5)"},
    {28596, "ISO-8859-6", "Arabic (ISO 8859-6)"},
    {28597, "ISO-8859-7", "Greek (ISO 8859-7)"},
    {28598, "ISO-8859-8", "Hebrew (ISO 8859-8)"},
    {28599, "ISO-8859-9", "Turkish (ISO 8859-9)"},
    {28603, "ISO-8859-13", "Estonian (ISO 8859-13)"},
    {28605, "ISO-8859-15", "Latin 9 (ISO 8859-15)"},
    {50220, "ISO-2022-JP", "Japanese (JIS)"},
    {51932, "EUC-JP", "Japanese (EUC)"},
    {51949, "EUC-KR", "Korean (EUC)"},
    {54936, "GB18030", "Chinese Simplified (GB18030)"},
    {65000, "UTF-7", "Unicode (UTF-7)"},
    {65001, "UTF-8", "Unicode (UTF-8)"},
};

// Each chunk is 1 << 20 = 1048576 bytes; because readChunk fills a chunk unless the file ends, a
// shorter chunk marks the end of the file.
constexpr qsizetype ChunkSize = 1 << 20;

// How the bytes of a file become text.
enum class TCodec
{
    Utf8,
    Utf16LE,
    Utf16BE,
    Iconv
};

// Decodes a stream of chunks into one string; Qt's own codecs where they fit, else iconv
// (to UTF-16 in host order).
class TChunkDecoder
{
public:
    // For Iconv the converter is opened from ACharset into UTF-16LE. When iconv_open refuses the
    // name, FFailed is set and every later Append does nothing; ReadTextFile checks this right
    // after construction. The Qt decoders are Stateless, so each decode starts afresh, and
    // FPending carries incomplete sequences from one call to the next instead.
    TChunkDecoder(TCodec ACodec, const QByteArray &ACharset, bool AStrict) : FCodec(ACodec), FStrict(AStrict)
    {
        if (ACodec == TCodec::Iconv) {
            FIconv = iconv_open("UTF-16LE", ACharset.constData());
            if (FIconv == iconv_t(-1))
                FFailed = true;
        } else {
            FDecoder = QStringDecoder(ACodec == TCodec::Utf8      ? QStringConverter::Utf8
                                      : ACodec == TCodec::Utf16LE ? QStringConverter::Utf16LE
                                                                  : QStringConverter::Utf16BE,
                                      QStringConverter::Flag::Stateless);
        }
    }
    // Closes only a handle that was opened: FIconv stays -1 for Qt codecs and after a failed
    // iconv_open. Copying is deleted, so one handle is never closed twice.
    ~TChunkDecoder()
    {
        if (FIconv != iconv_t(-1))
            iconv_close(FIconv);
    }
    TChunkDecoder(const TChunkDecoder &) = delete;
    TChunkDecoder &operator=(const TChunkDecoder &) = delete;

    bool Failed() const { return FFailed; }

    // Wide encodings hold zero bytes inside characters; their zero characters are
    // dropped after decoding instead.
    bool Wide() const { return FCodec == TCodec::Utf16LE || FCodec == TCodec::Utf16BE || FWideIconv; }
    // ReadTextFile sets this for iconv charsets whose names begin with "UTF-16" or "UTF-32".
    void SetWideIconv(bool AWide) { FWideIconv = AWide; }

    void Append(QByteArrayView AChunk, QString &AText, bool ALast)
    {
        if (FFailed)
            return;
        const qsizetype before = AText.size();
        if (FCodec != TCodec::Iconv) {
            // Stateless decoding of whole sequences: a sequence cut at the end of the file
            // then still shows as a replacement character.
            FPending.append(AChunk.data(), AChunk.size());
            // Example: a UTF-8 chunk that ends in the first two bytes of a three-byte character
            // decodes all but those two bytes, and they are prepended to the next chunk.
            const qsizetype complete = ALast ? FPending.size() : CompleteLength(FPending);
            AText += FDecoder.decode(QByteArrayView(FPending.constData(), complete));
            FPending.remove(0, complete);
            // In strict mode any decoding error ends the read with tsEncoding; otherwise Qt's
            // replacement characters stay in the text.
            if (FStrict && FDecoder.hasError())
                FFailed = true;
        } else {
            AppendIconv(AChunk, AText, ALast);
        }
        // Zero characters are removed only from this call's output, which starts at before.
        if (Wide())
            DropZeros(AText, before);
    }

private:
    // Bytes of ABytes that end with a whole character of a Qt codec.
    qsizetype CompleteLength(const QByteArray &ABytes) const
    {
        const qsizetype size = ABytes.size();
        if (FCodec != TCodec::Utf8) {
            // UTF-16 units are two bytes, so an odd trailing byte waits for the next chunk.
            const qsizetype even = size & ~qsizetype(1);
            if (even < 2)
                return even;
            // A high surrogate waits for its partner.
            const auto hi =
                static_cast<unsigned char>(ABytes[FCodec == TCodec::Utf16LE ? even - 1 : even - 2]);
            return (hi & 0xFC) == 0xD8 ? even - 2 : even;
        }
        // Walks back at most four bytes, the longest UTF-8 sequence, to the lead byte of the last
        // character, and compares its length with the bytes present. Example: for a buffer ending
        // in E2 82, the lead E2 needs 3 but back is 2, so size - 2 is returned. If the last four
        // bytes are all continuation bytes, size is returned and the decoder gets all of them.
        for (qsizetype back = 1; back <= qMin<qsizetype>(4, size); ++back) {
            const auto c = static_cast<unsigned char>(ABytes[size - back]);
            if ((c & 0xC0) == 0x80)
                continue; // a continuation byte: look further back for its lead
            const qsizetype need = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            return need > back ? size - back : size;
        }
        return size;
    }

    static void DropZeros(QString &AText, qsizetype AFrom)
    {
        // The tail is rebuilt only when it holds a zero character; the text before AFrom is left
        // as it was.
        if (QStringView(AText).sliced(AFrom).contains(QChar(0)))
            AText.replace(AFrom, AText.size() - AFrom,
                          QStringView(AText).sliced(AFrom).toString().remove(QChar(0)));
    }

    void AppendIconv(QByteArrayView AChunk, QString &AText, bool ALast)
    {
        FPending.append(AChunk.data(), AChunk.size());
        char *in = FPending.data();
        size_t inLeft = size_t(FPending.size());
        // Starts at four output bytes per input byte plus 64; E2BIG below doubles the buffer and
        // keeps the bytes already written.
        QByteArray out(FPending.size() * 4 + 64, Qt::Uninitialized);
        char *outPtr = out.data();
        size_t outLeft = size_t(out.size());
        while (inLeft > 0) {
            // A result other than -1 means all pending input was converted.
            if (iconv(FIconv, &in, &inLeft, &outPtr, &outLeft) != size_t(-1))
                break;
            if (errno == E2BIG) {
                const qsizetype used = outPtr - out.data();
                out.resize(out.size() * 2);
                outPtr = out.data() + used;
                outLeft = size_t(out.size() - used);
                continue;
            }
            // EINVAL on the last chunk, and EILSEQ, fall through to the handling of a bad byte.
            if (errno == EINVAL && !ALast)
                break; // an incomplete sequence at the chunk's end waits for the next chunk
            if (FStrict) {
                FFailed = true;
                return;
            }
            // An invalid byte becomes U+FFFD.
            if (outLeft < 2) {
                const qsizetype used = outPtr - out.data();
                out.resize(out.size() + 64);
                outPtr = out.data() + used;
                outLeft = size_t(out.size() - used);
            }
            *outPtr++ = char(0xFD);
            *outPtr++ = char(0xFF);
            outLeft -= 2;
            ++in;
            --inLeft;
            iconv(FIconv, nullptr, nullptr, nullptr, nullptr);
        }
        // Input iconv left unconsumed, an incomplete sequence after EINVAL, stays in FPending for
        // the next call.
        FPending.remove(0, FPending.size() - qsizetype(inLeft));
        const qsizetype bytes = outPtr - out.data();
        // Every two output bytes become one QChar.
        AText.append(reinterpret_cast<const QChar *>(out.constData()), bytes / 2);
    }

    TCodec FCodec;
    bool FStrict;
    bool FFailed = false;
    bool FWideIconv = false;
    QStringDecoder FDecoder;
    iconv_t FIconv = iconv_t(-1);
    QByteArray FPending;
};

// Removes the zero bytes of a chunk, copying only when there is one.
QByteArrayView WithoutZeros(QByteArrayView AChunk, QByteArray &AStore)
{
    // Returns the chunk itself when it holds no zero. Otherwise the filtered copy lives in AStore,
    // which must stay unchanged as long as the returned view is used.
    if (!memchr(AChunk.data(), 0, size_t(AChunk.size())))
        return AChunk;
    AStore.clear();
    AStore.reserve(AChunk.size());
    for (const char c : AChunk)
        if (c != 0)
            AStore.append(c);
    return AStore;
}

} // namespace

QList<TCodePageInfo> SupportedCodePages()
{
    // Built once, on the first call, by trying iconv_open for each row; a row whose name this
    // system's iconv does not know is left out.
    static const QList<TCodePageInfo> pages = [] {
        QList<TCodePageInfo> list;
        for (const TKnownCodePage &page : KnownCodePages) {
            const iconv_t cd = iconv_open("UTF-16LE", page.Charset);
            if (cd == iconv_t(-1))
                continue;
            iconv_close(cd);
            list.append({page.Number, QByteArray(page.Charset), QString::fromLatin1(page.Description)});
        }
        return list;
    }();
    return pages;
}

QByteArray CodePageCharset(int ACodePage)
{
    for (const TKnownCodePage &page : KnownCodePages)
        if (page.Number == ACodePage)
            return page.Charset;
    return {};
}

int AnsiCodePage()
{
    // Upper-cased, so a charset name in a different case still matches the names in the table.
    const QByteArray charset = AnsiCharset().toUpper();
    for (const TKnownCodePage &page : KnownCodePages)
        if (charset == page.Charset)
            return page.Number;
    // An ASCII locale may report this name instead of "US-ASCII", so it maps to 20127; any other
    // unknown set falls back to 65001.
    if (charset == "ANSI_X3.4-1968")
        return 20127;
    return 65001;
}

TTextFileResult ReadTextFile(const QString &AFileName, int ACodePage, bool AStrict)
{
    TTextFileResult result;
    const auto failed = [&result](TTextFileResult::TStatus AStatus, int AError) {
        result.Status = AStatus;
        result.Error = AError;
        return result;
    };
    // The entry is first only looked at, not opened: opening a device or a FIFO may act
    // (rewind a tape, block). Root follows no link another account may have put in the
    // file's place.
    const TFd entry(::open(QFile::encodeName(AFileName).constData(),
                           O_PATH | O_CLOEXEC | (::geteuid() == 0 ? O_NOFOLLOW : 0)));
    // O_PATH gives a descriptor for fstat and for reopening, but none for reading. A missing file
    // gives tsNotFound and any other open error tsOpenError, both with errno.
    if (entry.Get() < 0)
        return failed(errno == ENOENT ? TTextFileResult::tsNotFound : TTextFileResult::tsOpenError, errno);
    struct stat st
    {
    };
    if (::fstat(entry.Get(), &st) != 0)
        return failed(TTextFileResult::tsOpenError, errno);
    // With O_NOFOLLOW, O_PATH opens the link itself instead of failing, so a link met by root
    // shows up here and is refused with ELOOP.
    if (S_ISLNK(st.st_mode))
        return failed(TTextFileResult::tsOpenError, ELOOP);
    // A directory reports EISDIR; other types that are not regular files report EINVAL.
    if (!S_ISREG(st.st_mode))
        return failed(TTextFileResult::tsNotRegular, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    // The same file again, now for reading: through the descriptor, never the name.
    const TFd fd(::open(QByteArray("/proc/self/fd/" + QByteArray::number(entry.Get())).constData(),
                        O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    // Opening /proc/self/fd/N reaches the file entry already refers to, even if the name has been
    // replaced since. A failure here, such as missing read permission, gives tsOpenError with
    // errno.
    if (fd.Get() < 0)
        return failed(TTextFileResult::tsOpenError, errno);
    // The limit of 2^31 bytes is checked against the size fstat reported; growth during reading is
    // checked in the loop.
    if (st.st_size >= MaxTextFileSize) {
        result.Error = EFBIG;
        result.Status = TTextFileResult::tsTooLarge;
        return result;
    }

    QByteArray chunk(ChunkSize, Qt::Uninitialized);
    QByteArray store;
    int64_t total = 0;
    // Fills the whole chunk unless the file ends first, and retries reads interrupted by a signal.
    // Returns errno on failure and 0 otherwise, and adds what was read to total.
    auto readChunk = [&](qsizetype &AGot) {
        AGot = 0;
        while (AGot < chunk.size()) {
            const ssize_t n = ::read(fd.Get(), chunk.data() + AGot, size_t(chunk.size() - AGot));
            if (n == 0)
                break;
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            AGot += n;
        }
        total += AGot;
        return 0;
    };

    qsizetype got = 0;
    if (const int error = readChunk(got)) {
        result.Error = error;
        result.Status = TTextFileResult::tsOpenError;
        return result;
    }
    QByteArrayView first(chunk.constData(), got);

    TCodec codec = TCodec::Iconv;
    QByteArray charset;
    // Detection never fails on invalid bytes: with code page 0, strict is off and such bytes
    // become U+FFFD.
    const bool strict = AStrict && ACodePage != 0;
    qsizetype skip = 0;
    if (ACodePage == 0) {
        // Byte-order marks are looked for only in the first chunk, and skip removes them.
        if (first.startsWith("\xEF\xBB\xBF")) {
            codec = TCodec::Utf8;
            skip = 3;
        } else if (first.startsWith("\xFF\xFE")) {
            codec = TCodec::Utf16LE;
            skip = 2;
        } else if (first.startsWith("\xFE\xFF")) {
            codec = TCodec::Utf16BE;
            skip = 2;
        } else {
            charset = AnsiCharset();
            // Only the exact name "UTF-8" picks Qt's decoder; every other locale set goes through
            // iconv.
            codec = charset == "UTF-8" ? TCodec::Utf8 : TCodec::Iconv;
        }
    } else {
        charset = CodePageCharset(ACodePage);
        // A number missing from KnownCodePages gives tsEncoding with Error 0.
        if (charset.isEmpty()) {
            result.Status = TTextFileResult::tsEncoding;
            return result;
        }
        // Its own byte-order mark is skipped.
        struct TMark
        {
            int CodePage;
            const char *Bytes;
            qsizetype Size;
        };
        constexpr TMark marks[] = {{65001, "\xEF\xBB\xBF", 3},
                                   {1200, "\xFF\xFE", 2},
                                   {1201, "\xFE\xFF", 2},
                                   {12000, "\xFF\xFE\0\0", 4},
                                   {12001, "\0\0\xFE\xFF", 4}};
        // A mark counts only for its own code page: the 1200 mark is also the start of the 12000
        // mark, but four bytes are skipped only when 12000 was chosen.
        for (const TMark &mark : marks)
            if (mark.CodePage == ACodePage && first.startsWith(QByteArrayView(mark.Bytes, mark.Size)))
                skip = mark.Size;
        // Only 65001, 1200 and 1201 use Qt's decoders; 12000 and 12001 go through iconv and are
        // marked wide below.
        codec = ACodePage == 65001  ? TCodec::Utf8
                : ACodePage == 1200 ? TCodec::Utf16LE
                : ACodePage == 1201 ? TCodec::Utf16BE
                                    : TCodec::Iconv;
    }

    TChunkDecoder decoder(codec, charset, strict);
    decoder.SetWideIconv(codec == TCodec::Iconv &&
                         (charset.startsWith("UTF-16") || charset.startsWith("UTF-32")));
    if (decoder.Failed()) {
        result.Status = TTextFileResult::tsEncoding;
        return result;
    }
    QString text;
    // One character per byte at most for every encoding offered; less for wide ones.
    text.reserve(qsizetype(st.st_size) / (decoder.Wide() ? 2 : 1) + 16);
    QByteArrayView data = first.sliced(skip);
    for (;;) {
        // A file of exactly ChunkSize bytes fills the first chunk, so the loop reads again, gets 0
        // bytes, and passes an empty last chunk that flushes FPending.
        const bool last = got < chunk.size();
        // Narrow encodings lose their zero bytes before decoding. Wide ones lose their zero
        // characters after it, in Append, because in a wide encoding zero bytes are parts of
        // characters.
        decoder.Append(decoder.Wide() ? data : WithoutZeros(data, store), text, last);
        if (decoder.Failed()) {
            result.Status = TTextFileResult::tsEncoding;
            return result;
        }
        if (last)
            break;
        if (const int error = readChunk(got)) {
            result.Error = error;
            result.Status = TTextFileResult::tsOpenError;
            return result;
        }
        // A writer may have appended since the size was taken; the limit holds for what is read.
        if (total >= MaxTextFileSize) {
            result.Error = EFBIG;
            result.Status = TTextFileResult::tsTooLarge;
            return result;
        }
        // Later chunks are used whole; skip applies only to the first.
        data = QByteArrayView(chunk.constData(), got);
    }
    result.Text = std::move(text);
    return result;
}
