/*
 * Exercises TIniDocument and TUnicodeIniFile through data-driven QTest slots: parsing and
 * case-insensitive lookup, number and bool conversion, encoding detection from a BOM or the
 * locale, the exact bytes a save writes, and how saving handles failures, permissions, links and
 * hostile input. Most tests build raw bytes, write them into the shared temporary folder FDir,
 * then open them with CreateForRead, CreateForWrite or a plain TIniDocument and compare what is
 * read or the bytes saved. TCtypeLocale switches LC_CTYPE for one test's scope because ANSI
 * decoding and encoding follow that locale. Dump gives a reader's whole view, so a document can be
 * compared before and after a save.
 */
#include "config/UnicodeIniFile.h"
#include "support/TestSupport.h"
#include "util/AnsiCodec.h"
#include "util/Errors.h"
#include "util/FileUtils.h"

#include <QDir>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <clocale>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace TestSupport;
using TEncoding = TIniDocument::TEncoding;

// Registers the enum with Qt's meta-type system so addColumn and QFETCH can carry it in data rows.
Q_DECLARE_METATYPE(TIniDocument::TEncoding)

namespace {

// Sets LC_CTYPE (the "ANSI code page") for the life of the object.
class TCtypeLocale
{
public:
    // Queries the current LC_CTYPE name first, because a null name only reports the setting and
    // changes nothing.
    explicit TCtypeLocale(const char *name)
    {
        // The returned string may be overwritten by the next setlocale call, so it is copied into
        // a QByteArray before switching.
        FOld = setlocale(LC_CTYPE, nullptr);
        // A locale that is not installed makes setlocale return null and leave LC_CTYPE as it was;
        // callers check Ok and skip the row.
        FOk = setlocale(LC_CTYPE, name) != nullptr;
    }
    // Runs even when a QVERIFY, QCOMPARE or QSKIP returns early from the test, so the next test
    // starts from the old locale.
    ~TCtypeLocale() { setlocale(LC_CTYPE, FOld.constData()); }
    bool Ok() const { return FOk; }

private:
    QByteArray FOld;
    bool FOk;
};

// Builds the UTF-16LE image of text after an FF FE BOM, low byte first; 'A' (0x0041) becomes 41
// 00. Each QChar is one UTF-16 unit, so surrogates, lone ones included, go out as they are.
QByteArray Utf16LEWithBom(const QString &text)
{
    QByteArray bytes("\xFF\xFE", 2);
    for (const QChar c : text) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

// Big-endian counterpart of Utf16LEWithBom: FE FF BOM, then the high byte of each unit first, so
// 'A' becomes 00 41.
QByteArray Utf16BEWithBom(const QString &text)
{
    QByteArray bytes("\xFE\xFF", 2);
    for (const QChar c : text) {
        bytes.append(char(c.unicode() >> 8));
        bytes.append(char(c.unicode() & 0xFF));
    }
    return bytes;
}

// Lists every entry, hidden ones included, sorted by name; comparing two listings shows any
// temporary file a save left behind.
QStringList FolderEntries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Everything a reader can see of a document: its sections, and for the first section of
// each name its keys with their values.
QStringList Dump(const TIniDocument &doc)
{
    QStringList lines;
    for (const QString &section : doc.ReadSections()) {
        lines.append(u'[' + section + u']');
        // A key that ReadSection lists but ReadString cannot find would show as "<missing>", which
        // differs from Missing, so the two cases never look the same.
        for (const QString &key : doc.ReadSection(section))
            lines.append(key + u'=' + doc.ReadString(section, key, QStringLiteral("<missing>")));
    }
    return lines;
}

// Default passed to every ReadString; no test input holds this text, so getting it back means no
// value was found.
const QString Missing = QStringLiteral("<default>");

} // namespace

// QTest runs each private slot in turn; a slot named X_data fills the rows that the slot X then
// reads with QFETCH.
class TestUnicodeIniFile final : public QObject
{
    Q_OBJECT

private slots:
    void lookup_data();
    void lookup();
    void numbers_data();
    void numbers();
    void writtenValuesReadBack();
    void brokenFileIsReadAndRewritten();
    void encodingDetection_data();
    void encodingDetection();
    void ansiEncoding_data();
    void ansiEncoding();
    void ansiInvalidAndUnrepresentable_data();
    void ansiInvalidAndUnrepresentable();
    void plainDocumentKeepsItsEncoding_data();
    void plainDocumentKeepsItsEncoding();
    void createForWriteMarker_data();
    void createForWriteMarker();
    void exactBytesWritten();
    void eraseSectionMovesItToTheEnd();
    void readOnlyDocumentNeverWrites();
    void openErrors_data();
    void openErrors();
    void oversizedFilesAreRefused_data();
    void oversizedFilesAreRefused();
    void saveFailureKeepsOldFile_data();
    void saveFailureKeepsOldFile();
    void destructorReportsSaveFailure();
    void fileModeAndOwner_data();
    void fileModeAndOwner();
    void symlinkStaysALink();
    void lockedFolderSavesInPlace_data();
    void lockedFolderSavesInPlace();
    void relativeNameSavesInCurrentFolder();
    void badInputSurvivesRoundTrip_data();
    void badInputSurvivesRoundTrip();
    void lineBreaksCannotForgeEntries();
    void readBoolFromIniFile_data();
    void readBoolFromIniFile();

private:
    // One temporary folder for the whole run, removed with the object; tests that reuse a file
    // name in it delete the file first.
    QTemporaryDir FDir;
};

// Each row gives raw file bytes, the section and key to look up, and the expected value; Missing
// means no value may exist.
void TestUnicodeIniFile::lookup_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    QTest::newRow("blanks around key, equals and value") << QByteArray("[S]\r\n  key  =  value  \r\n") << "S"
                                                         << "key"
                                                         << "value";
    // Tab, \x01 and \x1f around the key and value are trimmed like blanks.
    QTest::newRow("tabs and control characters are trimmed")
        << QByteArray("[S]\r\n\tkey\x01=\x1fvalue\t\r\n") << "S"
        << "key"
        << "value";
    QTest::newRow("blanks inside the header") << QByteArray("[  Spaced  ]\nk=v\n") << "Spaced"
                                              << "k"
                                              << "v";
    // Only the first "=" splits key from value; later ones belong to the value.
    QTest::newRow("value keeps inner equals signs") << QByteArray("[S]\nk = a = b\n") << "S"
                                                    << "k"
                                                    << "a = b";
    QTest::newRow("empty value") << QByteArray("[S]\nk=\n") << "S"
                                 << "k"
                                 << "";
    QTest::newRow("section and key ignore case") << QByteArray("[Group One]\nUserName=bob\n") << "gROUP oNE"
                                                 << "USERNAME"
                                                 << "bob";
    QTest::newRow("non-ASCII names ignore case") << QByteArray("[\xc3\x84rger]\n\xc3\x9c=1\n") << "\u00e4RGER"
                                                 << "\u00fc"
                                                 << "1";
    // The row expects the Kelvin sign in the file to match a plain lowercase "k".
    QTest::newRow("Kelvin sign folds to k") << QByteArray("[S]\n\xe2\x84\xaa=1\n") << "s"
                                            << "k"
                                            << "1";
    // Lookup stops at the first key that matches without case, so the later "K=2" is never
    // reached.
    QTest::newRow("first of two equal keys") << QByteArray("[S]\nk=1\nK=2\n") << "S"
                                             << "k"
                                             << "1";
    QTest::newRow("first of two equal sections") << QByteArray("[S]\nk=1\n[s]\nk=2\nj=3\n") << "S"
                                                 << "k"
                                                 << "1";
    // Lookup searches only the first section of a name: "j" exists only in the second "[s]", so
    // the result is the default.
    QTest::newRow("duplicate section is not searched") << QByteArray("[S]\nk=1\n[s]\nj=3\n") << "S"
                                                       << "j" << Missing;
    QTest::newRow("comment line") << QByteArray("[S]\n;k=1\n") << "S"
                                  << ";k" << Missing;
    // Leading blanks do not turn a ";" comment line into a key.
    QTest::newRow("indented comment line") << QByteArray("[S]\n   ;k=1\n") << "S"
                                           << ";k" << Missing;
    // A line before the first header belongs to no section and is dropped.
    QTest::newRow("line before the first header") << QByteArray("k=1\n[S]\n") << "S"
                                                  << "k" << Missing;
    // "[Open" has no closing bracket, so it is not a header and no section "Open" exists.
    QTest::newRow("unclosed bracket before any header") << QByteArray("[Open\nk=1\n[S]\nk=2\n") << "Open"
                                                        << "k" << Missing;
    QTest::newRow("line without equals never matches") << QByteArray("[S]\nkey\n") << "S"
                                                       << "key" << Missing;
    // A lone CR ends a line, as LF and CRLF do.
    QTest::newRow("CR line breaks") << QByteArray("[S]\rk=1\rj=2\r") << "S"
                                    << "j"
                                    << "2";
    // The last line is read even without a line break after it.
    QTest::newRow("LF line breaks") << QByteArray("[S]\nk=1\nj=2") << "S"
                                    << "j"
                                    << "2";
    QTest::newRow("empty key") << QByteArray("[S]\n=v\n") << "S"
                               << ""
                               << "v";
    QTest::newRow("missing section") << QByteArray("[S]\nk=1\n") << "T"
                                     << "k" << Missing;
}

// Under C.UTF-8 the BOM-less bytes decode as UTF-8, which the non-ASCII rows need.
void TestUnicodeIniFile::lookup()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, expected);

    const TCtypeLocale utf8("C.UTF-8");
    // An empty name ties the document to no file; LoadFromBytes fills it from memory.
    TIniDocument doc{QString()};
    doc.LoadFromBytes(content);
    QCOMPARE(doc.ReadString(section, key, Missing), expected);
    // ValueExists must agree with ReadString: true exactly when a real value, not the default,
    // came back.
    QCOMPARE(doc.ValueExists(section, key), expected != Missing);
}

void TestUnicodeIniFile::numbers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("integer");
    QTest::addColumn<qint64>("int64");
    // -1 means ReadBool must return whatever default it is given, because the text is not read as
    // a number.
    QTest::addColumn<int>("boolean"); // 1 true, 0 false, -1 the default

    QTest::newRow("decimal") << "42" << 42 << qint64(42) << 1;
    QTest::newRow("negative") << "-17" << -17 << qint64(-17) << 1;
    QTest::newRow("plus sign") << "+5" << 5 << qint64(5) << 1;
    QTest::newRow("zero") << "0" << 0 << qint64(0) << 0;
    // Hex is accepted after 0x, 0X or $; "0x1F" gives 31.
    QTest::newRow("hex with 0x") << "0x1F" << 31 << qint64(31) << 1;
    QTest::newRow("hex with 0X") << "0X1f" << 31 << qint64(31) << 1;
    QTest::newRow("hex with $") << "$1F" << 31 << qint64(31) << 1;
    // Hex digits without a prefix are not a number, so every reader returns its default.
    QTest::newRow("hex without prefix") << "1F" << -7 << qint64(-7) << -1;
    QTest::newRow("0x alone") << "0x" << -7 << qint64(-7) << -1;
    QTest::newRow("empty") << "" << -7 << qint64(-7) << -1;
    // ReadBool is true for any nonzero integer, not only 1.
    QTest::newRow("two is true") << "2" << 2 << qint64(2) << 1;
    QTest::newRow("minus one is true") << "-1" << -1 << qint64(-1) << 1;
    QTest::newRow("word true") << "true" << -7 << qint64(-7) << -1;
    QTest::newRow("inner blank") << "1 2" << -7 << qint64(-7) << -1;
    QTest::newRow("int32 maximum") << "2147483647" << INT32_MAX << qint64(INT32_MAX) << 1;
    // 2147483648 is one past INT32_MAX: ReadInteger returns its default rather than wrapping,
    // ReadInt64 reads it, and ReadBool, following the int32 range, gives its default.
    QTest::newRow("beyond int32") << "2147483648" << -7 << qint64(2147483648) << -1;
    QTest::newRow("int64 minimum") << "-9223372036854775808" << -7 << qint64(INT64_MIN) << -1;
    // One past INT64_MAX fails ReadInt64 as well.
    QTest::newRow("beyond int64") << "9223372036854775808" << -7 << qint64(-7) << -1;
    QTest::newRow("hex int64") << "0x7FFFFFFFFFFFFFFF" << -7 << qint64(INT64_MAX) << -1;
}

// Each text becomes the value of "k" in "[S]", so the rows test number parsing alone.
void TestUnicodeIniFile::numbers()
{
    QFETCH(QString, text);
    QFETCH(int, integer);
    QFETCH(qint64, int64);
    QFETCH(int, boolean);

    TIniDocument doc{QString()};
    doc.LoadFromBytes("[S]\nk=" + text.toUtf8() + "\n");
    QCOMPARE(doc.ReadInteger("S", "k", -7), integer);
    QCOMPARE(doc.ReadInt64("S", "k", -7), int64);
    // ReadBool runs with both defaults: a default return shows as a difference between the two
    // calls, a parsed value does not.
    QCOMPARE(doc.ReadBool("S", "k", false), boolean == -1 ? false : boolean == 1);
    QCOMPARE(doc.ReadBool("S", "k", true), boolean == -1 ? true : boolean == 1);
    // An absent key or absent section gives the default for ReadInteger and ReadBool as well.
    QCOMPARE(doc.ReadInteger("S", "absent", -7), -7);
    QCOMPARE(doc.ReadBool("absent", "k", true), true);
}

// Writes into a document with no file and checks how values are stored as text.
void TestUnicodeIniFile::writtenValuesReadBack()
{
    TIniDocument doc{QString()};
    doc.WriteString("S", "Name", "first");
    doc.WriteInteger("S", "Count", -12);
    doc.WriteInt64("S", "Big", INT64_MIN);
    doc.WriteBool("S", "On", true);
    doc.WriteBool("S", "Off", false);
    doc.WriteString("s", "NAME", "second"); // replaces in place, keeps the key's new spelling

    // The section keeps its first spelling "S", while the key took the spelling of the last write.
    QCOMPARE(doc.ReadSections(), QStringList({"S"}));
    // Replacing a value keeps the key's place in the order of insertion.
    QCOMPARE(doc.ReadSection("S"), QStringList({"NAME", "Count", "Big", "On", "Off"}));
    QCOMPARE(doc.ReadString("S", "name", Missing), "second");
    QCOMPARE(doc.ReadString("S", "Count", Missing), "-12");
    // INT64_MIN is written in full decimal and read back unchanged.
    QCOMPARE(doc.ReadString("S", "Big", Missing), "-9223372036854775808");
    // Bools are stored as "1" and "0".
    QCOMPARE(doc.ReadString("S", "On", Missing), "1");
    QCOMPARE(doc.ReadString("S", "Off", Missing), "0");

    // DeleteKey matches without case: "count" removes "Count".
    doc.DeleteKey("S", "count");
    QCOMPARE(doc.ReadSection("S"), QStringList({"NAME", "Big", "On", "Off"}));
    // EraseSectionValues removes the keys but keeps the header: SectionExists is then false while
    // ReadSections still lists "S".
    doc.EraseSectionValues("S");
    QVERIFY(!doc.SectionExists("S"));
    QCOMPARE(doc.ReadSections(), QStringList({"S"}));
}

void TestUnicodeIniFile::brokenFileIsReadAndRewritten()
{
    const QString name = FDir.filePath("broken.ini");
    QVERIFY(WriteAll(name, ReadAll(DataFile("BrokenSections.ini"))));
    {
        // With clearEntries false the existing file is loaded; the save converts it to UTF-16LE
        // and adds the marker section.
        const auto ini = TUnicodeIniFile::CreateForWrite(name, false);
        // Both spellings of the duplicate section are listed in file order; "Unicode" comes last
        // because CreateForWrite appended it.
        QCOMPARE(ini->ReadSections(), QStringList({"Spaced Name", "Second", "spaced name", "Unicode"}));
        // "spaced name" finds the first section, "Spaced Name", so the value there wins over
        // "duplicate".
        QCOMPARE(ini->ReadString("spaced name", "key", Missing), "value");
        // "b" exists only in the later duplicate, which lookup never searches.
        QCOMPARE(ini->ReadString("Spaced Name", "b", Missing), Missing);
        QCOMPARE(ini->ReadString("Second", "a", Missing), "1");
        QCOMPARE(ini->ReadSection("Spaced Name"), QStringList({"key"}));
        QVERIFY(!ini->SectionExists("Unclosed"));
        // A line without "=" is no value, yet the expected output shows it written back.
        QVERIFY(!ini->ValueExists("Spaced Name", "novalue line"));
        // Close writes the file; the expected bytes follow below.
        ini->Close();
    }
    // Comments, blank lines and orphans are gone; the duplicate section and the lines
    // without "=" are written back.
    QCOMPARE(ReadAll(name), Utf16LEWithBom("[Spaced Name]\r\nkey=value\r\nnovalue line\r\n\r\n"
                                           "[Second]\r\na=1\r\n\r\n"
                                           "[spaced name]\r\nkey=duplicate\r\nb=2\r\n"
                                           "[Header without bracket\r\nc=3\r\n\r\n"
                                           "[Unicode]\r\nEncoding=UTF-16LE\r\n\r\n"));
}

void TestUnicodeIniFile::encodingDetection_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<TEncoding>("encoding");
    QTest::addColumn<QString>("user");

    // Non-ASCII characters in the value make any wrong decoding show up.
    const QString text = QStringLiteral("[Group]\r\nUser=J\u00fcrgen \u20ac\r\n");
    QTest::newRow("UTF-8 BOM") << "\xEF\xBB\xBF" + text.toUtf8() << TEncoding::Utf8 << "J\u00fcrgen \u20ac";
    QTest::newRow("UTF-16LE BOM") << Utf16LEWithBom(text) << TEncoding::Utf16LE << "J\u00fcrgen \u20ac";
    QTest::newRow("UTF-16BE BOM") << Utf16BEWithBom(text) << TEncoding::Utf16BE << "J\u00fcrgen \u20ac";
    QTest::newRow("UTF-16BE fixture")
        << ReadAll(DataFile("Utf16BE.ini")) << TEncoding::Utf16BE << "J\u00fcrgen";
    QTest::newRow("UTF-8 BOM fixture")
        << ReadAll(DataFile("Utf8Bom.ini")) << TEncoding::Utf8 << "J\u00fcrgen";
    // Without a BOM the encoding is Ansi; under the C locale ANSI decoding is UTF-8, as
    // ansiInvalidAndUnrepresentable also expects.
    QTest::newRow("no BOM, C locale counts as UTF-8")
        << text.toUtf8() << TEncoding::Ansi << "J\u00fcrgen \u20ac";
    // Each invalid byte becomes one U+FFFD: \xFF and the \xC3 cut short by "z" give two, and "z"
    // survives.
    QTest::newRow("invalid UTF-8 after BOM")
        << QByteArray("\xEF\xBB\xBF[Group]\nUser=a\xFF\xC3z\n") << TEncoding::Utf8 << "a\ufffd\ufffdz";
    QTest::newRow("invalid UTF-8 without BOM")
        << QByteArray("[Group]\nUser=a\xFF\xC3z\n") << TEncoding::Ansi << "a\ufffd\ufffdz";
    // A trailing odd byte becomes one U+FFFD after "ab".
    QTest::newRow("UTF-16LE odd byte count")
        << Utf16LEWithBom("[Group]\r\nUser=ab") + 'c' << TEncoding::Utf16LE << "ab\ufffd";
    // A lone surrogate read from UTF-16 is kept, not replaced.
    QTest::newRow("UTF-16LE lone surrogate")
        << Utf16LEWithBom(u"[Group]\nUser=a\xD800z"_qs) << TEncoding::Utf16LE << u"a\xD800z"_qs;
    // FF FE after EF BB BF is UTF-8 text that starts with invalid bytes, not UTF-16.
    QTest::newRow("UTF-8 BOM tested first")
        << QByteArray("\xEF\xBB\xBF\xFF\xFE\n[Group]\nUser=x\n") << TEncoding::Utf8 << "x";
    // A BOM with nothing after it still sets the encoding, but gives no sections.
    QTest::newRow("BOM only") << QByteArray("\xFF\xFE") << TEncoding::Utf16LE << Missing;
}

void TestUnicodeIniFile::encodingDetection()
{
    QFETCH(QByteArray, bytes);
    QFETCH(TEncoding, encoding);
    QFETCH(QString, user);

    // The C locale is verified, because the no-BOM rows depend on ANSI meaning UTF-8 here.
    const TCtypeLocale c("C");
    QVERIFY(c.Ok());
    const QString name = FDir.filePath("detect.ini");
    QVERIFY(WriteAll(name, bytes));
    // Constructing from a name reads the file at once; Encoding reports what detection chose.
    const TIniDocument doc(name);
    QCOMPARE(doc.Encoding(), encoding);
    QCOMPARE(doc.ReadString("group", "user", Missing), user);
}

void TestUnicodeIniFile::ansiEncoding_data()
{
    // Each row names a locale; rows whose locale is not installed are skipped.
    QTest::addColumn<QByteArray>("locale");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    QTest::newRow("Latin-1") << QByteArray("de_DE") << QByteArray("J\xfcrgen") << "J\u00fcrgen";
    QTest::newRow("Latin-9 euro") << QByteArray("en_US.iso885915") << QByteArray("5 \xa4") << "5 \u20ac";
    QTest::newRow("Windows-1251") << QByteArray("ru_RU.cp1251") << QByteArray("\xc8\xe2\xe0\xed")
                                  << "\u0418\u0432\u0430\u043d";
    QTest::newRow("EUC-JP") << QByteArray("ja_JP.eucjp") << QByteArray("\xc6\xfc\xcb\xdc") << "\u65e5\u672c";
    // Under a UTF-8 locale the ANSI set is UTF-8.
    QTest::newRow("UTF-8 locale") << QByteArray("de_DE.utf8") << QByteArray("J\xc3\xbcrgen") << "J\u00fcrgen";
}

void TestUnicodeIniFile::ansiEncoding()
{
    QFETCH(QByteArray, locale);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);

    const TCtypeLocale ctype(locale.constData());
    if (!ctype.Ok())
        QSKIP("locale not installed");
    // Both directions are checked, so decoding and encoding stay inverse for these rows.
    QCOMPARE(AnsiToString(bytes), text);
    QCOMPARE(StringToAnsi(text), bytes);

    // A plain document of the backup program round-trips in that set.
    const QString name = FDir.filePath("ansi.ini");
    // No BOM, so the document must be read as Ansi in the current locale.
    QVERIFY(WriteAll(name, "[S]\r\nk=" + bytes + "\r\n"));
    TIniDocument doc(name);
    QCOMPARE(doc.Encoding(), TEncoding::Ansi);
    QCOMPARE(doc.ReadString("S", "k", Missing), text);
    doc.WriteString("S", "copy", text);
    // UpdateFile saves in the document's own set without a BOM, with CRLF breaks and a blank line
    // after each section.
    doc.UpdateFile();
    QCOMPARE(ReadAll(name), "[S]\r\nk=" + bytes + "\r\ncopy=" + bytes + "\r\n\r\n");
}

void TestUnicodeIniFile::ansiInvalidAndUnrepresentable_data()
{
    QTest::addColumn<QByteArray>("locale");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("decoded");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("encoded");

    // A byte the set leaves undefined decodes to U+FFFD, and a character the set lacks encodes as
    // "?".
    QTest::newRow("Windows-1251 undefined byte")
        << QByteArray("ru_RU.cp1251") << QByteArray("a\x98z") << "a\ufffdz"
        << "\u20ac\u00e4" << QByteArray("\x88?");
    // A multibyte sequence cut off at the end gives one U+FFFD; a character outside the BMP, two
    // UTF-16 units, becomes a single "?".
    QTest::newRow("EUC-JP truncated at the end")
        << QByteArray("ja_JP.eucjp") << QByteArray("a\xc6") << "a\ufffd"
        << "a\U0001F600b" << QByteArray("a?b");
    // Of three characters, the one outside the set and the one outside the BMP each give one "?",
    // and the Latin-1 one is kept.
    QTest::newRow("Latin-1 outside the set") << QByteArray("de_DE") << QByteArray("\xff") << "\u00ff"
                                             << "\u0418\U0001F600\u00e4" << QByteArray("??\xe4");
    // The C locale counts as UTF-8 in both directions.
    QTest::newRow("C locale is UTF-8") << QByteArray("C") << QByteArray("a\xff\xc3") << "a\ufffd\ufffd"
                                       << "\u00e4" << QByteArray("\xc3\xa4");
}

void TestUnicodeIniFile::ansiInvalidAndUnrepresentable()
{
    QFETCH(QByteArray, locale);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, decoded);
    QFETCH(QString, text);
    QFETCH(QByteArray, encoded);

    const TCtypeLocale ctype(locale.constData());
    if (!ctype.Ok())
        QSKIP("locale not installed");
    QCOMPARE(AnsiToString(bytes), decoded);
    QCOMPARE(StringToAnsi(text), encoded);
}

// A plain TIniDocument saves in the encoding it was read in, BOM included, unlike CreateForWrite.
void TestUnicodeIniFile::plainDocumentKeepsItsEncoding_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");

    const QString text = QStringLiteral("[S]\r\nk=\u00e4\r\n");
    const QString saved = QStringLiteral("[S]\r\nk=\u00e4\r\nn=\u20ac\r\n\r\n");
    QTest::newRow("UTF-8") << "\xEF\xBB\xBF" + text.toUtf8() << "\xEF\xBB\xBF" + saved.toUtf8();
    QTest::newRow("UTF-16LE") << Utf16LEWithBom(text) << Utf16LEWithBom(saved);
    QTest::newRow("UTF-16BE") << Utf16BEWithBom(text) << Utf16BEWithBom(saved);
    // The euro sign is not in Latin-1, so it is saved as "?".
    QTest::newRow("ANSI Latin-1 loses the euro")
        << QByteArray("[S]\r\nk=\xe4\r\n") << QByteArray("[S]\r\nk=\xe4\r\nn=?\r\n\r\n");
    // A new file is saved as ANSI in the current locale, so the euro is lost there too.
    QTest::newRow("file did not exist") << QByteArray() << QByteArray("[S]\r\nn=?\r\n\r\n");
}

void TestUnicodeIniFile::plainDocumentKeepsItsEncoding()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);

    // Rows other than the UTF ones need a Latin-1 ANSI set; without de_DE the test is skipped.
    const TCtypeLocale latin1("de_DE");
    if (!latin1.Ok())
        QSKIP("locale de_DE (ISO-8859-1) not installed");
    const QString name = FDir.filePath("plain.ini");
    // Clears the file from an earlier row, since FDir is shared.
    QFile::remove(name);
    if (!before.isEmpty())
        QVERIFY(WriteAll(name, before));
    TIniDocument doc(name);
    doc.WriteString("S", "n", QStringLiteral("\u20ac"));
    doc.UpdateFile();
    QCOMPARE(ReadAll(name), after);
}

// CreateForWrite always saves UTF-16LE and appends "[Unicode] Encoding=UTF-16LE" unless an
// Encoding entry is already there.
void TestUnicodeIniFile::createForWriteMarker_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<bool>("clearEntries");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("ANSI file gets the marker last")
        << "AnsiNoMarker.ini" << false
        << Utf16LEWithBom("[Gruppe]\r\nUser=J\u00fcrgen\r\nPath=/home/j\u00fcrgen/Sicherung\r\n\r\n"
                          "[Unicode]\r\nEncoding=UTF-16LE\r\n\r\n");
    QTest::newRow("UTF-8 file gets the marker last")
        << "Utf8Bom.ini" << false
        << Utf16LEWithBom("[Group]\r\nUser=J\u00fcrgen\r\n\r\n[Unicode]\r\nEncoding=UTF-16LE\r\n\r\n");
    // An Encoding entry already in the file keeps its value and its place, even though the bytes
    // are now UTF-16LE.
    QTest::newRow("existing Encoding keeps its value")
        << "Utf8Marker.ini" << false
        << Utf16LEWithBom("[Unicode]\r\nEncoding=UTF-8\r\n\r\n[Group]\r\nUser=J\u00fcrgen\r\n\r\n");
    // clearEntries drops every entry, the old marker included, so only a fresh marker is written.
    QTest::newRow("cleared document has only the marker")
        << "Utf8Marker.ini" << true << Utf16LEWithBom("[Unicode]\r\nEncoding=UTF-16LE\r\n\r\n");
    // An empty fixture means no file exists before opening.
    QTest::newRow("new file") << QString() << false
                              << Utf16LEWithBom("[Unicode]\r\nEncoding=UTF-16LE\r\n\r\n");
}

void TestUnicodeIniFile::createForWriteMarker()
{
    QFETCH(QString, fixture);
    QFETCH(bool, clearEntries);
    QFETCH(QByteArray, expected);

    const TCtypeLocale latin1("de_DE");
    if (!latin1.Ok())
        QSKIP("locale de_DE (ISO-8859-1) not installed");
    const QString name = FDir.filePath("marker.ini");
    QFile::remove(name);
    if (!fixture.isEmpty())
        QVERIFY(WriteAll(name, ReadAll(DataFile(fixture))));
    auto ini = TUnicodeIniFile::CreateForWrite(name, clearEntries);
    // The encoding is already Utf16LE right after opening, whatever the file held.
    QCOMPARE(ini->Encoding(), TEncoding::Utf16LE);
    QVERIFY(!ini->ReadOnly());
    ini->Close();
    QCOMPARE(ReadAll(name), expected);
}

// Pins down every byte CreateForWrite saves for a new file.
void TestUnicodeIniFile::exactBytesWritten()
{
    const QString name = FDir.filePath("exact.ini");
    QFile::remove(name);
    {
        auto ini = TUnicodeIniFile::CreateForWrite(name, false);
        // WriteProgramInfo adds its key to the "[Unicode]" section after Encoding, as the expected
        // bytes show.
        ini->WriteProgramInfo("Program", "AkStarter");
        ini->WriteString("Group Ä", "User", "bob");
        ini->WriteInteger("Group Ä", "Options", 5);
        ini->WriteString("Group Ä", "Task00", "/home/bob/a b.buj");
        ini->WriteBool("Config", "Dark", true);
    } // the destructor closes and writes
    const QByteArray bytes = ReadAll(name);
    // The first eight bytes are the BOM and "[Un" in UTF-16LE, so the marker section comes before
    // all others.
    QVERIFY(bytes.startsWith(QByteArray("\xFF\xFE[\0U\0n\0", 8)));
    QCOMPARE(bytes,
             Utf16LEWithBom(QStringLiteral("[Unicode]\r\nEncoding=UTF-16LE\r\nProgram=AkStarter\r\n\r\n"
                                           "[Group \u00c4]\r\nUser=bob\r\nOptions=5\r\n"
                                           "Task00=/home/bob/a b.buj\r\n\r\n"
                                           "[Config]\r\nDark=1\r\n\r\n")));
}

void TestUnicodeIniFile::eraseSectionMovesItToTheEnd()
{
    const QString name = FDir.filePath("erase.ini");
    QFile::remove(name);
    {
        auto ini = TUnicodeIniFile::CreateForWrite(name, false);
        for (const char *section : {"A", "B", "C"})
            ini->WriteString(section, "k", section);
        // EraseSection matches without case and removes the header too, so writing "A" again
        // appends it after "C".
        ini->EraseSection("a");
        ini->WriteString("A", "k", "new");
        // EraseSectionValues keeps the header where it was, so the new "j" stays in "B"'s place.
        ini->EraseSectionValues("B");
        ini->WriteString("B", "j", "kept place");
        // Erasing a section that does not exist changes nothing and raises nothing.
        ini->EraseSection("absent");
        ini->EraseSectionValues("absent");
        ini->Close();
    }
    const auto ini = TUnicodeIniFile::CreateForRead(name);
    // "Unicode" is first because the file was new when CreateForWrite added the marker.
    QCOMPARE(ini->ReadSections(), QStringList({"Unicode", "B", "C", "A"}));
    QCOMPARE(Dump(*ini), QStringList({"[Unicode]", "Encoding=UTF-16LE", "[B]", "j=kept place", "[C]", "k=C",
                                      "[A]", "k=new"}));
}

void TestUnicodeIniFile::readOnlyDocumentNeverWrites()
{
    const QString name = FDir.filePath("readonly.ini");
    const QByteArray original = ReadAll(DataFile("AnsiNoMarker.ini"));
    QVERIFY(WriteAll(name, original));
    {
        auto ini = TUnicodeIniFile::CreateForRead(name);
        QVERIFY(ini->ReadOnly());
        // On a read-only document writes, erases, UpdateFile and Close leave the file untouched.
        ini->WriteString("Gruppe", "User", "changed");
        ini->EraseSection("Gruppe");
        ini->UpdateFile();
        ini->Close();
    }
    {
        // The destructor of a read-only document also writes nothing.
        auto ini = TUnicodeIniFile::CreateForRead(name);
        ini->WriteString("New", "k", "v");
    } // destructor without Close
    QCOMPARE(ReadAll(name), original);
    const QString missing = FDir.filePath("never-created.ini");
    // CreateForRead on a missing file raises nothing, and a write to it does not create the file.
    TUnicodeIniFile::CreateForRead(missing)->WriteString("S", "k", "v");
    QVERIFY(!QFile::exists(missing));
}

void TestUnicodeIniFile::openErrors_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("error"); // 0: an empty document, no error

    // Setup runs once before the rows: a folder named like a file, a regular file, a file with
    // mode 0 and a FIFO.
    QDir(FDir.path()).mkpath("folder.ini");
    QVERIFY(WriteAll(FDir.filePath("regular"), "x"));
    QVERIFY(WriteAll(FDir.filePath("unreadable.ini"), "[S]\nk=v\n"));
    ::chmod(QFile::encodeName(FDir.filePath("unreadable.ini")).constData(), 0);
    ::mkfifo(QFile::encodeName(FDir.filePath("fifo.ini")).constData(), 0600);

    QTest::newRow("missing file") << FDir.filePath("missing.ini") << 0;
    QTest::newRow("empty name") << QString() << 0;
    // A path through a regular file gives an empty document rather than an error, like a missing
    // file.
    QTest::newRow("below a regular file") << FDir.filePath("regular/x.ini") << 0;
    // Opening a folder fails with EISDIR.
    QTest::newRow("folder") << FDir.filePath("folder.ini") << EISDIR;
    // Opening a FIFO fails with EINVAL.
    QTest::newRow("FIFO") << FDir.filePath("fifo.ini") << EINVAL;
    // Root ignores permission bits, so the unreadable row would open; it is added only for other
    // accounts.
    if (!IsRoot())
        QTest::newRow("no read permission") << FDir.filePath("unreadable.ini") << EACCES;
}

void TestUnicodeIniFile::openErrors()
{
    QFETCH(QString, name);
    QFETCH(int, error);

    // Error 0 rows must yield an empty document from a plain TIniDocument.
    if (error == 0) {
        const TIniDocument doc(name);
        QVERIFY(doc.ReadSections().isEmpty());
        return;
    }
    try {
        // CreateForRead must raise EExtFileStreamError carrying the errno of the failed open.
        TUnicodeIniFile::CreateForRead(name);
        QFAIL("no exception");
    } catch (const EExtFileStreamError &e) {
        QCOMPARE(e.ErrorCode, error);
        // The message quotes the name and appends SystemErrorText of the code.
        QCOMPARE(e.Message(), "Cannot open file \"" + name + "\". " + SystemErrorText(error));
        // The text must contain strerror for the code in the local 8-bit encoding.
        QVERIFY2(e.Message().contains(QString::fromLocal8Bit(strerror(error))), qPrintable(e.Message()));
    }
}

// A sparse file claims any size: reading it whole would exhaust memory and end the program
// with unsaved settings. Over the limit it is refused, and writing it cannot start either.
void TestUnicodeIniFile::oversizedFilesAreRefused_data()
{
    QTest::addColumn<qint64>("size");
    // The smallest size that must be refused; the message below names the limit as 64 MiB.
    QTest::newRow("one byte over the limit") << qint64(MaxIniFileSize + 1);
    QTest::newRow("30 GB") << qint64(30) * 1000 * 1000 * 1000;
}

void TestUnicodeIniFile::oversizedFilesAreRefused()
{
    QFETCH(qint64, size);
    const QString name = FDir.filePath("huge.ini");
    // resize extends the file past the eight real bytes, so a huge size costs no disk space.
    QFile file(name);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write("[S]\nk=v\n"), qint64(8));
    QVERIFY(file.resize(size));
    file.close();
    // The message names the file and the limit, without SystemErrorText.
    const QString message = "\"" + name + "\" is not read: it is larger than 64 MiB.";
    // Both open paths are checked, so even writing cannot start on such a file.
    for (const bool write : {false, true}) {
        try {
            if (write)
                TUnicodeIniFile::CreateForWrite(name, false);
            else
                TUnicodeIniFile::CreateForRead(name);
            QFAIL("no exception");
        } catch (const EExtFileStreamError &e) {
            // Oversize is reported as EFBIG.
            QCOMPARE(e.ErrorCode, EFBIG);
            QCOMPARE(e.Message(), message);
        }
    }
    // The refused file keeps its size: neither open truncated nor rewrote it.
    QCOMPARE(QFileInfo(name).size(), size);
    QFile::remove(name);
}

// Each kind makes the later save fail in a different way.
void TestUnicodeIniFile::saveFailureKeepsOldFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("folder created after loading") << "folder";
    QTest::newRow("path below a regular file") << "below file";
    QTest::newRow("read-only file") << "read-only file";
    QTest::newRow("read-only file system") << "read-only mount";
    QTest::newRow("full file system") << "full mount";
}

void TestUnicodeIniFile::saveFailureKeepsOldFile()
{
    QFETCH(QString, kind);

    // A folder of its own, because the test mounts file systems and changes permissions inside it.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath("target");
    QVERIFY(QDir().mkpath(folder));
    QString name = QDir(folder).filePath("config.ini");
    const QByteArray old = Utf16LEWithBom("[Old]\r\nk=v\r\n\r\n");
    // Only the mount kinds use TScratchMount, a file system of 64 KiB on the target folder.
    std::unique_ptr<TScratchMount> mount;
    if (kind.endsWith("mount")) {
        if (!IsRoot())
            QSKIP("mounting a tmpfs needs root");
        mount = std::make_unique<TScratchMount>(folder, 64 * 1024);
        if (!mount->Mounted())
            QSKIP(qPrintable(mount->Error()));
    }
    // "folder" and "below file" start without an old file; the others begin with the old content.
    if (kind != "folder" && kind != "below file")
        QVERIFY(WriteAll(name, old));
    // The name goes through the regular file "plain", so its folder can never exist.
    if (kind == "below file") {
        QVERIFY(WriteAll(QDir(folder).filePath("plain"), "x"));
        name = QDir(folder).filePath("plain/config.ini");
    }

    // Opening succeeds in every kind; only the save is meant to fail.
    auto ini = TUnicodeIniFile::CreateForWrite(name, false);
    // Big enough to overflow the 64 KiB file system.
    ini->WriteString("Big", "Value", QString(100'000, u'x'));
    // A folder now sits where the file should be written.
    if (kind == "folder")
        QVERIFY(QDir().mkpath(name));
    if (kind == "read-only file") {
        if (IsRoot())
            QSKIP("root writes whatever the permission bits say");
        // Mode 0555 takes write permission away from the file after it was loaded.
        QVERIFY(::chmod(QFile::encodeName(name).constData(), 0555) == 0);
    }
    // The mount turns read-only only after the document was loaded.
    if (kind == "read-only mount")
        QVERIFY(mount->RemountReadOnly());
    // Taken before Close, so any temporary file the save leaves behind shows in the comparison.
    const QStringList entriesBefore = FolderEntries(folder);

    try {
        // Close must raise EIniWriteError with a nonzero errno instead of failing silently.
        ini->Close();
        QFAIL("no exception");
    } catch (const EIniWriteError &e) {
        QCOMPARE(e.Message(), "Error writing to \"" + name + "\"");
        QVERIFY(e.ErrorCode != 0);
    }
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    QCOMPARE(FolderEntries(folder), entriesBefore); // no temporary file left behind
    // Where an old file existed, its bytes survive, so a failed save never truncated it first.
    if (kind != "folder" && kind != "below file")
        QCOMPARE(ReadAll(name), old);
    // The content is discarded all the same.
    QVERIFY(ini->ReadSections().isEmpty());
}

// The destructor must not raise; it reports a failed save as a Qt warning with the same text.
void TestUnicodeIniFile::destructorReportsSaveFailure()
{
    const QString name = FDir.filePath("regular/below.ini");
    QVERIFY(WriteAll(FDir.filePath("regular"), "x"));
    // QTest fails the test if this warning does not arrive.
    QTest::ignoreMessage(QtWarningMsg, qPrintable("Error writing to \"" + name + "\""));
    auto ini = TUnicodeIniFile::CreateForWrite(name, false);
    // reset destroys the document before Close, so the destructor attempts the save below a
    // regular file.
    ini.reset();
}

void TestUnicodeIniFile::fileModeAndOwner_data()
{
    // -1 means no file exists before the save.
    QTest::addColumn<int>("modeBefore"); // -1: no file before
    QTest::addColumn<int>("modeAfter");

    // A new file gets mode 0600; an existing file keeps its mode.
    QTest::newRow("new file is private") << -1 << 0600;
    QTest::newRow("0644 kept") << 0644 << 0644;
    QTest::newRow("0640 kept") << 0640 << 0640;
    QTest::newRow("0604 kept") << 0604 << 0604;
}

void TestUnicodeIniFile::fileModeAndOwner()
{
    QFETCH(int, modeBefore);
    QFETCH(int, modeAfter);

    const QString name = FDir.filePath("mode.ini");
    QFile::remove(name);
    // Owner given to the existing file when the test runs as root.
    const uid_t owner = 65534;
    if (modeBefore >= 0) {
        QVERIFY(WriteAll(name, "[S]\nk=v\n"));
        QVERIFY(::chmod(QFile::encodeName(name).constData(), mode_t(modeBefore)) == 0);
        if (IsRoot())
            QVERIFY(::chown(QFile::encodeName(name).constData(), owner, owner) == 0);
    }
    // umask 0 ensures that 0600 for a new file comes from the code and that kept modes are not
    // masked; it is restored afterwards.
    const mode_t oldUmask = ::umask(0);
    auto ini = TUnicodeIniFile::CreateForWrite(name, false);
    ini->WriteString("S", "k", "changed");
    ini->Close();
    ::umask(oldUmask);
    QCOMPARE(FileMode(name), modeAfter);
    // The changed value must be readable again after the mode checks.
    QCOMPARE(TUnicodeIniFile::CreateForRead(name)->ReadString("S", "k", Missing), "changed");
    struct stat st
    {
    };
    QVERIFY(::stat(QFile::encodeName(name).constData(), &st) == 0);
    // As root, the save keeps the other account's ownership; otherwise the file belongs to the
    // caller.
    if (modeBefore >= 0 && IsRoot())
        QCOMPARE(st.st_uid, owner);
    else
        QCOMPARE(st.st_uid, ::geteuid());
}

void TestUnicodeIniFile::symlinkStaysALink()
{
    const QString real = FDir.filePath("real.ini");
    const QString link = FDir.filePath("link.ini");
    QVERIFY(WriteAll(real, "[S]\nk=v\n"));
    QFile::remove(link);
    QVERIFY(QFile::link(real, link));
    if (IsRoot()) {
        // Root neither reads nor writes through a link: one that another account planted
        // in a settings file's place would have it change any file of the machine.
        QVERIFY_THROWS_EXCEPTION(EExtFileStreamError, TUnicodeIniFile::CreateForWrite(link, false));
        // The refused open leaves the link a link and the target's bytes unchanged.
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(ReadAll(real), QByteArray("[S]\nk=v\n"));
        return;
    }
    // For other accounts the save goes through the link: the link stays a link and the target gets
    // the new value.
    auto ini = TUnicodeIniFile::CreateForWrite(link, false);
    ini->WriteString("S", "k", "through the link");
    ini->Close();
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(TUnicodeIniFile::CreateForRead(real)->ReadString("S", "k", Missing), "through the link");
}

void TestUnicodeIniFile::lockedFolderSavesInPlace_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("saved");

    QTest::newRow("file the user may write") << 0640 << true;
    QTest::newRow("file the user may only read") << 0440 << false;
}

// An administrator's file in a folder the user may not write: no temporary file can go
// beside it, so a file the user may write is written in place (same inode, owner and
// mode); one the user may not write stays as it was.
void TestUnicodeIniFile::lockedFolderSavesInPlace()
{
    QFETCH(int, mode);
    QFETCH(bool, saved);
    if (!IsRoot())
        QSKIP("needs root to save as another account");
    // Account the child process drops to.
    const uid_t user = 65534;

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The folder belongs to root with mode 0755, so the account cannot create a temporary file in
    // it.
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
    const QString name = dir.filePath("admin.ini");
    const QByteArray old = Utf16LEWithBom("[Old]\r\nk=v\r\n\r\n");
    QVERIFY(WriteAll(name, old));
    // The file itself belongs to the account; the row's mode decides whether it may write it.
    QVERIFY(::chown(QFile::encodeName(name).constData(), user, user) == 0);
    QVERIFY(::chmod(QFile::encodeName(name).constData(), mode_t(mode)) == 0);
    struct stat before
    {
    };
    QVERIFY(::stat(QFile::encodeName(name).constData(), &before) == 0);

    // The child drops to the account and saves; its exit status tells the parent the outcome.
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // 2 means the privileges could not be dropped, distinct from 0 for saved and 1 for
        // EIniWriteError.
        int status = 2;
        // The group is set before the user, because after setresuid the process may no longer
        // change its group.
        if (::setresgid(user, user, user) == 0 && ::setresuid(user, user, user) == 0) {
            try {
                auto ini = TUnicodeIniFile::CreateForWrite(name, false);
                ini->WriteString("New", "k", "in place");
                ini->Close();
                status = 0;
            } catch (const EIniWriteError &) {
                status = 1;
            }
        }
        ::_exit(status);
    }
    int status = -1;
    // The parent waits for the child, then checks that it exited normally with the status the row
    // expects.
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), saved ? 0 : 1);

    struct stat after
    {
    };
    QVERIFY(::stat(QFile::encodeName(name).constData(), &after) == 0);
    // The same inode shows the file was rewritten in place, not replaced by a new one.
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_uid, user);
    QCOMPARE(FileMode(name), mode);
    // Nothing but the file itself is left in the folder.
    QCOMPARE(FolderEntries(dir.path()), QStringList{"admin.ini"});
    if (saved)
        QCOMPARE(TUnicodeIniFile::CreateForRead(name)->ReadString("New", "k", Missing), "in place");
    else
        QCOMPARE(ReadAll(name), old);
}

void TestUnicodeIniFile::relativeNameSavesInCurrentFolder()
{
    const QString previous = QDir::currentPath();
    QTemporaryDir dir;
    // A relative name is resolved against the current folder, so the test moves into its own
    // folder.
    QVERIFY(QDir::setCurrent(dir.path()));
    {
        auto ini = TUnicodeIniFile::CreateForWrite("relative.ini", false);
        ini->WriteString("S", "k", "v");
        ini->Close();
    }
    // The old folder is restored before the checks.
    QDir::setCurrent(previous);
    // The relative save created only its file, with no temporary left behind.
    QCOMPARE(FolderEntries(dir.path()), QStringList({"relative.ini"}));
    QCOMPARE(TUnicodeIniFile::CreateForRead(dir.filePath("relative.ini"))->ReadString("S", "k", Missing),
             "v");
}

void TestUnicodeIniFile::badInputSurvivesRoundTrip_data()
{
    QTest::addColumn<QByteArray>("bytes");

    // A fixed seed makes the garbage the same on every run.
    QRandomGenerator random(20240501);
    // 64 KiB of random bytes.
    QByteArray garbage(64 * 1024, Qt::Uninitialized);
    for (char &c : garbage)
        c = char(random.bounded(256));
    // Brackets, equals signs and line breaks make the garbage look like sections.
    for (qsizetype i = 0; i < garbage.size(); i += 37)
        garbage[i] = "[]=\n\r;"[random.bounded(6)];
    // A single value line of 10 MiB.
    QByteArray longLine = "[S]\r\nk=" + QByteArray(10 * 1024 * 1024, 'x') + "\r\n";

    QTest::newRow("binary garbage") << garbage;
    QTest::newRow("binary garbage as UTF-8") << "\xEF\xBB\xBF" + garbage;
    QTest::newRow("binary garbage as UTF-16LE") << "\xFF\xFE" + garbage;
    // The extra byte makes the UTF-16BE data an odd length.
    QTest::newRow("binary garbage as UTF-16BE, odd size") << "\xFE\xFF" + garbage + 'x';
    // The explicit length keeps the bytes after the first NUL, which a plain C string would cut
    // off.
    QTest::newRow("NUL bytes in an ANSI value") << QByteArray("[S]\nk=a\0b\nj=\0\n", 15);
    // The _qs literal keeps the NUL inside the QString.
    QTest::newRow("NUL characters in a UTF-16 value") << Utf16LEWithBom(u"[S]\nk=a\0b\n"_qs);
    QTest::newRow("10 MB line") << longLine;
    QTest::newRow("header without bracket") << ReadAll(DataFile("BrokenSections.ini"));
    QTest::newRow("brackets only") << QByteArray("[\n]\n[]\n[[]]\n=\n[]]\nk=v\n");
}

void TestUnicodeIniFile::badInputSurvivesRoundTrip()
{
    QFETCH(QByteArray, bytes);

    const QString name = FDir.filePath("bad.ini");
    QVERIFY(WriteAll(name, bytes));
    QStringList loaded;
    {
        // The Dump taken here is after loading, marker included, so it compares to what the reread
        // file gives.
        auto ini = TUnicodeIniFile::CreateForWrite(name, false);
        loaded = Dump(*ini);
        // Close saves in UTF-16LE; the reread below must show the same sections, keys and values.
        ini->Close();
    }
    // What a reader saw before the save, it sees after it.
    QCOMPARE(Dump(*TUnicodeIniFile::CreateForRead(name)), loaded);
}

void TestUnicodeIniFile::lineBreaksCannotForgeEntries()
{
    const QString name = FDir.filePath("forge.ini");
    QFile::remove(name);
    {
        auto ini = TUnicodeIniFile::CreateForWrite(name, false);
        // The value holds CRLF and text shaped like a header and a key.
        ini->WriteString("S", "Task00", "/tmp/a\r\n[Evil]\r\nUser=root");
        // Line breaks also sit in the section and key names.
        ini->WriteString("T\n[Evil", "k\rx", "v");
        ini->Close();
    }
    const auto ini = TUnicodeIniFile::CreateForRead(name);
    // No line break reached the file, so no "Evil" section appears.
    QVERIFY(!ini->SectionExists("Evil"));
    // Each CR and LF became one space: "\r\n" turned into two spaces.
    QCOMPARE(ini->ReadString("S", "Task00", Missing), "/tmp/a  [Evil]  User=root");
    // The section and key names were changed the same way.
    QCOMPARE(ini->ReadString("T [Evil", "k x", Missing), "v");
}

void TestUnicodeIniFile::readBoolFromIniFile_data()
{
    QTest::addColumn<QByteArray>("content"); // null: no file; "/": a folder of that name
    QTest::addColumn<bool>("def");
    QTest::addColumn<bool>("expected");

    QTest::newRow("true") << QByteArray("[Config]\nDarkMode=1\n") << false << true;
    QTest::newRow("false") << QByteArray("[Config]\nDarkMode=0\n") << true << false;
    // "yes" is not a number, so the default comes back.
    QTest::newRow("word") << QByteArray("[Config]\nDarkMode=yes\n") << true << true;
    QTest::newRow("no file") << QByteArray() << true << true;
    // A folder in the file's place cannot be read; the default comes back instead of an error.
    QTest::newRow("unreadable: a folder") << QByteArray("/") << true << true;
}

void TestUnicodeIniFile::readBoolFromIniFile()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, def);
    QFETCH(bool, expected);

    QTemporaryDir dir;
    const QString name = dir.filePath("Arkivo.cfg");
    if (content == "/")
        QVERIFY(QDir().mkpath(name));
    else if (!content.isNull())
        QVERIFY(WriteAll(name, content));
    // Section and key match without case; a missing or unreadable file yields the default.
    QCOMPARE(ReadBoolFromIniFile(name, "config", "darkmode", def), expected);
    // Reading leaves an existing file's bytes unchanged.
    QVERIFY(content.isNull() || content == "/" || ReadAll(name) == content);
}

// Creates a QCoreApplication with no GUI and runs every test slot.
QTEST_GUILESS_MAIN(TestUnicodeIniFile)
#include "tst_unicodeinifile.moc"
