#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>

// Reading text files of any size in a chosen or detected code page, for the viewer. Code
// pages are known by their Windows numbers (1252, 850, 65001, ...) and read through iconv.

// A code page the system can decode: its number, the iconv name and a description.
struct TCodePageInfo
{
    int Number = 0;
    QByteArray Charset;
    QString Description;
};

// The code pages iconv offers on this system, by number.
QList<TCodePageInfo> SupportedCodePages();
// The iconv name for a code page number, empty for an unknown one.
QByteArray CodePageCharset(int ACodePage);
// The number of the ANSI code page (the locale's character set); 65001 for UTF-8 and for
// a character set without a number.
int AnsiCodePage();

// Files of this size or more are refused.
inline constexpr int64_t MaxTextFileSize = int64_t(INT32_MAX) + 1;

struct TTextFileResult
{
    enum TStatus
    {
        tsOk,
        tsNotFound,   // no such file
        tsNotRegular, // a folder, FIFO, device or socket
        tsTooLarge,   // MaxTextFileSize bytes or more
        tsOpenError,  // opening or reading failed: Error holds errno
        tsEncoding    // the chosen code page does not fit the bytes; Text is empty
    };
    TStatus Status = tsOk;
    int Error = 0;
    QString Text;
};

// Reads AFileName, shared with writers (a log still being written can be read), without
// ever blocking on a FIFO or device. Zero characters are dropped. ACodePage 0 detects a
// UTF-8, UTF-16 LE or UTF-16 BE byte-order mark and otherwise decodes in the ANSI code
// page (invalid bytes become U+FFFD). Another code page decodes with it, skipping its own
// byte-order mark; bytes invalid in it give tsEncoding unless AStrict is false (then they
// become U+FFFD as well).
TTextFileResult ReadTextFile(const QString &AFileName, int ACodePage, bool AStrict = true);
