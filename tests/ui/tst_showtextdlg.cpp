/*
 * Tests the text viewer that ShowTextFile opens, TShowTextDialog, covering decoding by mark or
 * code page, error lines for unreadable files, line position, the accessibility interface, marker
 * navigation and find, reload and follow, deleting text or the file, refused rewrites when running
 * as root, printing to PDF, ini settings and placement. ShowModeless opens a file in a modeless
 * viewer and returns the single instance that ShowTextDialog() hands out. Later calls and the
 * cleanup slot work on that same instance. Files live in FDir, which lasts for the whole run.
 * Modal dialogs are answered through TModalDriver, matched by object name, and message boxes are
 * collected through TMessageCatcher.
 */
#include "ModalHelper.h"

#include "config/UnicodeIniFile.h"
#include "support/TestSupport.h"
#include "support/TestUsers.h"
#include "ui/FindDlg.h"
#include "ui/ShowTextDlg.h"
#include "ui/TextView.h"

#include <QAccessible>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFontDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace ModalHelper;
using namespace TestSupport;

namespace {

// All eight bits of the button set are on, so every optional button shows.
constexpr TShowDlgButtons AllButtons = 0xFF;
// These are the strings the error and section buttons search for. The error marker starts with two
// blanks, which the log texts below keep.
const QString ErrorMarker = QStringLiteral("  *** ");
const QString SectionMarker = QStringLiteral("AkStarter");

// Shows AFile in the modeless viewer as the main window does for the starter log.
TShowTextDialog *ShowModeless(const QString &AFile, int ALine = 0, int ACodePage = 0,
                              TShowDlgButtons AButtons = AllButtons)
{
    // stShow makes ShowTextFile return with the viewer still open, unlike stModal in later tests.
    TPrinterSettings settings;
    ShowTextFile(QStringLiteral("Viewer test"), AFile, QStringLiteral("Previous section"),
                 QStringLiteral("Next section"), SectionMarker, QStringLiteral("Previous error"),
                 QStringLiteral("Next error"), ErrorMarker, QStringLiteral("Log files|*.log|all|*.*"),
                 CenterPos, ALine, stShow, AButtons, settings, ACodePage);
    // The returned viewer may be hidden, as when the file is missing.
    return ShowTextDialog();
}

void Click(QWidget *AViewer, const char *AButton)
{
    auto *button = Control<QPushButton>(AViewer, AButton);
    // A hidden or disabled button records a failure naming the button instead of being clicked.
    QVERIFY2(button->isVisible() && button->isEnabled(), AButton);
    QTest::mouseClick(button, Qt::LeftButton);
}

QString Notice(QWidget *AViewer)
{
    // laNotice carries notices such as "No further errors!" that the viewer shows without a
    // message box.
    return Control<QLabel>(AViewer, "laNotice")->text();
}

QString LinePos(QWidget *AViewer)
{
    // laLinePos reads like " Line: 3 of 3", leading blank included.
    return Control<QLabel>(AViewer, "laLinePos")->text();
}

QByteArray Utf16(const QString &AText, bool ABigEndian)
{
    // Each UTF-16 code unit is written as two bytes in the chosen order, with no byte order mark,
    // so rows add their own mark. For example, 'A' in little-endian order gives 0x41 then 0x00.
    QByteArray bytes;
    for (const QChar c : AText) {
        const char16_t u = c.unicode();
        const char hi = char(u >> 8);
        const char lo = char(u & 0xFF);
        bytes +=
            ABigEndian ? QByteArray{&hi, 1} + QByteArray{&lo, 1} : QByteArray{&lo, 1} + QByteArray{&hi, 1};
    }
    return bytes;
}

// The text of a PDF as pdftotext reads it, pages separated by form feeds.
QString PdfText(const QString &APdf)
{
    QProcess process;
    // pdftotext is run with -layout, and "-" sends its output to standard output.
    process.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), APdf, QStringLiteral("-")});
    // If the process does not finish within 30 seconds, the text is empty, and the callers' checks
    // then fail instead of waiting on.
    if (!process.waitForFinished(30000))
        return {};
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace

// FDir and FUser live as long as the test object, which is the whole run, so rows share one folder
// and one test account.
class TestShowTextDlg final : public QObject
{
    Q_OBJECT

    QTemporaryDir FDir;
    // Created lazily by the root test and kept for its later rows, so the account is made only
    // once.
    std::unique_ptr<TTestUser> FUser;

    QString MakeFile(const QString &AName, const QByteArray &ABytes)
    {
        const QString name = FDir.filePath(AName);
        // qFatal stops the whole run, since no test can go on without its file.
        if (!WriteAll(name, ABytes))
            qFatal("cannot write %s", qPrintable(name));
        return name;
    }

private slots:
    void cleanup()
    {
        // Runs after every test and row. Deleting the viewer makes the next ShowModeless build a
        // new one, and the following read of printer settings with no file name moves settings off
        // any ini a test read.
        delete ShowTextDialog();
        TPrinterSettings settings;
        ReadPrinterSettings(QString(), QString(), settings);
    }

    void decodesByMarkOrChosenCodePage_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // A code page of 0 means automatic, and the viewer then reports 0 as its CodePage().
        QTest::addColumn<int>("codePage");
        QTest::addColumn<QString>("text");
        QTest::newRow("UTF-8 mark") << QByteArray("\xEF\xBB\xBFGr\xC3\xB6\xC3\x9F\x65\n") << 0 << "Größe\n";
        // Without a mark, automatic mode reads these bytes as UTF-8. unfitCodePageFallsBackToAnsi
        // shows that the system default here is 65001.
        QTest::newRow("no mark: ANSI") << QByteArray("Gr\xC3\xB6\xC3\x9F\x65") << 0 << "Größe";
        QTest::newRow("UTF-16 LE mark")
            << QByteArray("\xFF\xFE") + Utf16("Aä\r\nB€", false) << 0 << "Aä\r\nB€";
        QTest::newRow("UTF-16 BE mark")
            << QByteArray("\xFE\xFF") + Utf16("Aä\r\nB€", true) << 0 << "Aä\r\nB€";
        // The explicit length of 10 keeps the zero bytes, which would otherwise end the literal;
        // the viewer drops every one of them.
        QTest::newRow("zero bytes dropped") << QByteArray("ab\0cd\0\0ef", 10) << 0 << "abcdef";
        // Without a mark, UTF-16 is not detected, and its zero bytes are dropped like any others,
        // which leaves the ASCII letters.
        QTest::newRow("UTF-16 without mark reads as text") << Utf16("hi there", false) << 0 << "hi there";
        // An invalid UTF-8 byte becomes U+FFFD.
        QTest::newRow("invalid UTF-8 in automatic mode") << QByteArray("a\xFF"
                                                                       "b")
                                                         << 0 << "a\uFFFDb";
        // After a little-endian mark, the bytes 'B' (0x42) and 'C' (0x43) pair into one code unit,
        // giving U+4342.
        QTest::newRow("mixed UTF-16 mark and UTF-8 text")
            << QByteArray("\xFF\xFE") + Utf16("A", false) + QByteArray("BC") << 0 << "A\u4342";
        QTest::newRow("1252 chosen") << QByteArray("\xE4\x80") << 1252 << "ä€";
        // A chosen 1252 does not look for a mark, so the three mark bytes show as characters.
        QTest::newRow("1252 shows a UTF-8 mark") << QByteArray("\xEF\xBB\xBFx") << 1252 << "ï»¿x";
        QTest::newRow("65001 skips its own mark") << QByteArray("\xEF\xBB\xBFx\xC3\xA4") << 65001 << "xä";
        QTest::newRow("850 chosen") << QByteArray("\x84\x94") << 850 << "äö";
        // A chosen 1200 keeps zero bytes inside code units, so U+0100, written as 0x00 0x01,
        // survives.
        QTest::newRow("1200 chosen keeps inner zero bytes")
            << QByteArray("\xFF\xFE") + Utf16("A\u0100", false) << 1200 << "A\u0100";
        // Lone CRs are kept as they are in the text.
        QTest::newRow("CR only line ends") << QByteArray("a\rb\rc") << 0 << "a\rb\rc";
    }

    void decodesByMarkOrChosenCodePage()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, codePage);
        QFETCH(QString, text);
        TShowTextDialog *viewer = ShowModeless(MakeFile(QStringLiteral("decode.log"), bytes), 0, codePage);
        QVERIFY(viewer && viewer->isVisible());
        QCOMPARE(viewer->TextView()->Text(), text);
        QCOMPARE(viewer->CodePage(), codePage);
    }

    void unfitCodePageFallsBackToAnsi()
    {
        // This text holds a byte that 20127 cannot represent.
        const QString file = MakeFile(QStringLiteral("ascii.log"), "caf\xC3\xA9");
        TMessageCatcher catcher;
        TShowTextDialog *viewer = ShowModeless(file, 0, 20127);
        QVERIFY(catcher.Ran());
        // The message comes through TMessageCatcher, and the viewer goes on with 65001 and the
        // UTF-8 reading.
        QCOMPARE(catcher.Text(), QStringLiteral("Invalid code page - the system's default is used!"));
        QCOMPARE(viewer->CodePage(), 65001);
        QCOMPARE(viewer->TextView()->Text(), QStringLiteral("café"));
    }

    void codePageChosenFromThePopup()
    {
        const QString file = MakeFile(QStringLiteral("cp.log"), "\xE4\x80");
        TShowTextDialog *viewer = ShowModeless(file);
        // In automatic mode both bytes are invalid UTF-8 and show as U+FFFD.
        QCOMPARE(viewer->TextView()->Text(), QStringLiteral("\uFFFD\uFFFD"));
        Click(viewer, "bbCodePage");
        // The list popup is a child of the viewer named ListSelectDialog. Its first row, "
        // Automatic", is current for code page 0.
        auto *popup = viewer->findChild<QWidget *>(QStringLiteral("ListSelectDialog"));
        QVERIFY(QTest::qWaitForWindowExposed(popup));
        auto *list = Control<QListWidget>(popup, "lbSelect");
        QCOMPARE(list->item(0)->text(), QStringLiteral(" Automatic"));
        QCOMPARE(list->currentRow(), 0);
        const auto items =
            list->findItems(QStringLiteral("Western European (Windows) - (1252)"), Qt::MatchExactly);
        QCOMPARE(items.size(), 1);
        // Clicking the centre of the item chooses it, and the viewer reloads in 1252 at once, with
        // no OK step.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(items.first()).center());
        QCOMPARE(viewer->CodePage(), 1252);
        QCOMPARE(viewer->TextView()->Text(), QStringLiteral("ä€"));
    }

    void badFilesShowAnErrorLine_data()
    {
        // reason is the C library's text for the error, which the viewer adds after its own error
        // line.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("folder") << "folder"
                                << "Is a directory";
        QTest::newRow("FIFO") << "fifo"
                              << "Invalid argument";
        QTest::newRow("2 GB") << "huge"
                              << "File too large";
        QTest::newRow("removed while shown") << "removed"
                                             << "No such file or directory";
        QTest::newRow("replaced by a folder") << "replaced"
                                              << "Is a directory";
    }

    void badFilesShowAnErrorLine()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        const QString name = FDir.filePath(kind + QStringLiteral(".log"));
        // Names repeat across rows, so any leftover file or folder of the same name is removed
        // first.
        QFile::remove(name);
        QDir(name).removeRecursively();
        if (kind == QStringLiteral("folder")) {
            QVERIFY(QDir().mkpath(name));
        } else if (kind == QStringLiteral("fifo")) {
            // The FIFO has no writer, and the row expects "Invalid argument", so the viewer must
            // refuse it rather than wait to read it.
            QCOMPARE(::mkfifo(QFile::encodeName(name).constData(), 0600), 0);
        } else {
            QFile file(name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("first line\n");
            if (kind == QStringLiteral("huge"))
                QVERIFY(file.resize(qint64(1) << 31)); // sparse
        }
        TShowTextDialog *viewer = ShowModeless(name);
        QVERIFY(viewer->isVisible());
        // These two rows load normally first, then take the file away or put a folder in its
        // place, then reload.
        if (kind == QStringLiteral("removed") || kind == QStringLiteral("replaced")) {
            QCOMPARE(viewer->TextView()->Text(), QStringLiteral("first line\n"));
            QVERIFY(QFile::remove(name));
            if (kind == QStringLiteral("replaced"))
                QVERIFY(QDir().mkpath(name));
            Click(viewer, "bbReload");
        }
        // The expected text is "*** Error loading file: "<name>"", then a line "*** <reason>".
        // startsWith allows more to follow.
        const QString expected =
            QStringLiteral("*** Error loading file: \"") + name + QStringLiteral("\"\n*** ") + reason;
        QVERIFY2(viewer->TextView()->Text().startsWith(expected), qPrintable(viewer->TextView()->Text()));
        if (kind == QStringLiteral("huge"))
            QFile::remove(name);
    }

    void missingFileIsReportedWithoutShowing()
    {
        // No file exists, and the name contains a bar. The message must still quote the whole
        // path.
        const QString name = FDir.filePath(QStringLiteral("nothing|here.log"));
        TMessageCatcher catcher;
        TShowTextDialog *viewer = ShowModeless(name);
        QVERIFY(catcher.Ran());
        QCOMPARE(catcher.Text(), QStringLiteral("File: \"") + name + QStringLiteral("\" not found!"));
        // The viewer object exists but stays hidden.
        QVERIFY(!viewer->isVisible());
    }

    void linePositionAndCaret_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // A line of 0 opens at the end of the text, and a line past the end is clamped to the last
        // line.
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("position");
        // Even an empty file counts as one line.
        QTest::newRow("empty file") << QByteArray() << 0 << " Line: 1 of 1";
        QTest::newRow("end of LF text") << QByteArray("a\nb\n") << 0 << " Line: 3 of 3";
        QTest::newRow("end without final break") << QByteArray("a\nb") << 0 << " Line: 2 of 3";
        QTest::newRow("line 2 of CR LF text") << QByteArray("a\r\nb\r\nc\r\n") << 2 << " Line: 2 of 4";
        QTest::newRow("CR only") << QByteArray("a\rb\rc") << 0 << " Line: 3 of 4";
        QTest::newRow("line beyond the end") << QByteArray("a\nb\n") << 9 << " Line: 3 of 3";
    }

    void linePositionAndCaret()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, line);
        QFETCH(QString, position);
        TShowTextDialog *viewer = ShowModeless(MakeFile(QStringLiteral("lines.log"), bytes), line);
        QCOMPARE(LinePos(viewer), position);
        // Opening at a line only places the caret; nothing is selected.
        QVERIFY(!viewer->TextView()->HasSelection());
    }

    // What assistive technology reads through the accessibility interface of the text:
    // the text in units, the caret and the selection.
    void screenReaderReadsTheText()
    {
        // "First line\r\n" is 12 characters, so the second line starts at 12, and offsets 15 and
        // 24 fall inside it.
        TShowTextDialog *viewer = ShowModeless(
            MakeFile(QStringLiteral("spoken.log"), "First line\r\n  *** Error in line two.\r\nLast"));
        TTextView *view = viewer->TextView();
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(view);
        QVERIFY(accessible);
        // The view presents itself as read-only, multi-line editable text and has a non-empty
        // name.
        QCOMPARE(accessible->role(), QAccessible::EditableText);
        QVERIFY(accessible->state().readOnly);
        QVERIFY(accessible->state().multiLine);
        QVERIFY(!accessible->text(QAccessible::Name).isEmpty());
        QAccessibleTextInterface *text = accessible->textInterface();
        QVERIFY(text);
        // CR and LF count as separate units, the same as in the QString.
        QCOMPARE(text->characterCount(), int(view->Text().size()));
        QCOMPARE(text->text(0, 5), QStringLiteral("First"));
        // Bounds outside the text are clamped to the whole text.
        QCOMPARE(text->text(-4, 99), view->Text());

        struct TUnit
        {
            QAccessible::TextBoundaryType Type;
            int Offset;
            QString At, Before, After;
        };
        // For the word at 24: "  *** " covers 12 to 17, "Error" 18 to 22 and the blank 23, so 24
        // starts "in", and the units before and after it are single blanks. An offset equal to the
        // text size, one past the last character, still gives the last line "Last", with nothing
        // after it.
        const TUnit units[] = {
            {QAccessible::LineBoundary, 15, QStringLiteral("  *** Error in line two.\r\n"),
             QStringLiteral("First line\r\n"), QStringLiteral("Last")},
            {QAccessible::WordBoundary, 24, QStringLiteral("in"), QStringLiteral(" "), QStringLiteral(" ")},
            {QAccessible::CharBoundary, 0, QStringLiteral("F"), QString(), QStringLiteral("i")},
            {QAccessible::LineBoundary, int(view->Text().size()), QStringLiteral("Last"),
             QStringLiteral("  *** Error in line two.\r\n"), QString()},
        };
        for (const TUnit &unit : units) {
            int start = 0, end = 0;
            QCOMPARE(text->textAtOffset(unit.Offset, unit.Type, &start, &end), unit.At);
            // The start and end returned must lead back to the same text.
            QCOMPARE(text->text(start, end), unit.At);
            QCOMPARE(text->textBeforeOffset(unit.Offset, unit.Type, &start, &end), unit.Before);
            QCOMPARE(text->textAfterOffset(unit.Offset, unit.Type, &start, &end), unit.After);
        }

        // The caret and the selection, both ways.
        QVERIFY(QTest::qWaitForWindowExposed(viewer));
        // SetSelection takes a start and a length. Here 6 and 4 select offsets 6 to 10, with the
        // caret at the end, 10.
        view->SetSelection(6, 4);
        QCOMPARE(text->cursorPosition(), 10);
        QCOMPARE(text->selectionCount(), 1);
        int start = 0, end = 0;
        text->selection(0, &start, &end);
        QCOMPARE(QPair(start, end), QPair(6, 10));
        // Setting the caret through the interface drops the selection.
        text->setCursorPosition(2);
        QCOMPARE(view->CaretPos(), qsizetype(2));
        QCOMPARE(text->selectionCount(), 0);
        // The interface's setSelection takes a start and an end, so 12 to 17 is the five
        // characters "  ***".
        text->setSelection(0, 12, 17);
        QCOMPARE(view->SelectedText(), QStringLiteral("  ***"));
        // A character's place on screen leads back to it.
        const QRect cell = text->characterRect(13);
        QVERIFY(cell.isValid());
        // The centre of character 13's rectangle must map back to offset 13.
        QCOMPARE(text->offsetAtPoint(cell.center()), 13);
    }

    void hugeShapesOpen_data()
    {
        QTest::addColumn<int>("kind");
        // Kind 0 is one line with no break at all, and kind 1 is nothing but breaks.
        QTest::newRow("one line of 50 MB") << 0;
        QTest::newRow("10 million empty lines") << 1;
    }

    void hugeShapesOpen()
    {
        QFETCH(int, kind);
        const QString name = FDir.filePath(QStringLiteral("huge.log"));
        {
            QFile file(name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            if (kind == 0) {
                // 16 bytes × 65536 makes 1 MiB per block, and 50 blocks make 52428800 characters
                // without a single break.
                const QByteArray block = QByteArray("0123456789abcdef").repeated(64 * 1024);
                for (int i = 0; i < 50; ++i)
                    file.write(block);
            } else {
                // 1000000 breaks per block × 10 blocks make 10 million empty lines.
                const QByteArray block(1000 * 1000, '\n');
                for (int i = 0; i < 10; ++i)
                    file.write(block);
            }
        }
        TShowTextDialog *viewer = ShowModeless(name);
        TTextView *view = viewer->TextView();
        QCOMPARE(view->Text().size(), qsizetype(kind == 0 ? 50 * 1024 * 1024 : 10 * 1000 * 1000));
        if (kind == 0) {
            QCOMPARE(LinePos(viewer), QStringLiteral(" Line: 1 of 2"));
            // Long lines wrap at the window edge.
            QCOMPARE(view->RowCount(), (50 * 1024 * 1024 + view->Columns() - 1) / view->Columns());
        } else {
            // Ten million breaks give 10000001 lines, with the caret on the last, empty one.
            QCOMPARE(LinePos(viewer), QStringLiteral(" Line: 10000001 of 10000001"));
        }
        // Navigation over the whole text ends without a hang.
        Click(viewer, "bbPrevErr");
        QCOMPARE(Notice(viewer), QStringLiteral("No further errors!"));
        // Removing the file frees the space for later tests.
        QFile::remove(name);
    }

    void navigationByMarkers_data()
    {
        QTest::addColumn<int>("line");
        QTest::addColumn<QStringList>("clicks");
        // A value of -1 stands for "no selection". caret is the caret offset after the clicks.
        QTest::addColumn<int>("selStart"); // -1: no selection
        QTest::addColumn<QString>("notice");
        QTest::addColumn<int>("caret");
        // 0 AkStarter 1 / 12   *** e1 / 21 x / 23 AkStarter 2 / 35   *** e2 / 44 end
        QTest::newRow("next section from the top") << 1 << QStringList{"bbNextSect"} << 0 << "" << 9;
        // A section hit selects only the marker, which is 9 characters long: 0 with the caret at
        // 9, then 23 with the caret at 32.
        QTest::newRow("second next section")
            << 1 << QStringList{"bbNextSect", "bbNextSect"} << 23 << "" << 32;
        // After the last section, the notice shows, nothing is selected, and the caret goes to the
        // end, 48, which is the text length.
        QTest::newRow("next section after the last")
            << 1 << QStringList{"bbNextSect", "bbNextSect", "bbNextSect"} << -1 << "No further sections!"
            << 48;
        QTest::newRow("previous error from the end") << 0 << QStringList{"bbPrevErr"} << 35 << "" << 41;
        QTest::newRow("previous section at the top")
            << 1 << QStringList{"bbPrevSect"} << -1 << "No further sections!" << 0;
        QTest::newRow("next error after the last")
            << 6 << QStringList{"bbNextErr"} << -1 << "No further errors!" << 48;
        // PrevErr from the top finds nothing and sets the notice. NextErr then finds 12, with the
        // caret at 18, and clears the notice.
        QTest::newRow("success clears the notice")
            << 1 << QStringList{"bbPrevErr", "bbNextErr"} << 12 << "" << 18;
    }

    void navigationByMarkers()
    {
        QFETCH(int, line);
        QFETCH(QStringList, clicks);
        QFETCH(int, selStart);
        QFETCH(QString, notice);
        QFETCH(int, caret);
        // The offsets are those in the comment above; each line of the text is one unit of the
        // line parameter.
        const QByteArray text = "AkStarter 1\n  *** e1\nx\nAkStarter 2\n  *** e2\nend\n";
        TShowTextDialog *viewer = ShowModeless(MakeFile(QStringLiteral("nav.log"), text), line);
        for (const QString &button : clicks)
            Click(viewer, qPrintable(button));
        TTextView *view = viewer->TextView();
        QCOMPARE(view->HasSelection() ? int(view->SelStart()) : -1, selStart);
        QCOMPARE(int(view->CaretPos()), caret);
        QCOMPARE(Notice(viewer), notice);
    }

    void textWithoutMarkerReportsAtOnce()
    {
        // With no marker in the text, the notice comes at once, and the caret goes to the end of
        // the text.
        TShowTextDialog *viewer = ShowModeless(MakeFile(QStringLiteral("plain.log"), "nothing\nto see\n"), 1);
        Click(viewer, "bbNextSect");
        QCOMPARE(Notice(viewer), QStringLiteral("No further sections!"));
        QCOMPARE(viewer->TextView()->CaretPos(), viewer->TextView()->Text().size());
    }

    void findOptionsApplyToSearchAndMarkers_data()
    {
        // The offsets in the comment below are where each match starts. A selStart of -1 means
        // nothing is selected.
        QTest::addColumn<QString>("find");
        QTest::addColumn<bool>("matchCase");
        QTest::addColumn<bool>("wholeWord");
        QTest::addColumn<QStringList>("keys"); // F3 or S-F3 (Shift+F3), or a marker button
        QTest::addColumn<int>("selStart");
        QTest::addColumn<QString>("message");
        // 0 akstarter cat / 14 AkStarter concat / 31 CAT x
        QTest::newRow("after open F3 searches upwards")
            << "cat" << false << false << QStringList{"F3"} << 31 << "";
        // The search starts upward from the end. The first F3 finds CAT at 31 whatever its case,
        // and the second finds the cat inside concat at 14 + 13 = 27.
        QTest::newRow("twice upwards") << "cat" << false << false << QStringList{"F3", "F3"} << 27 << "";
        // Match case skips CAT, so the first upward hit is 27.
        QTest::newRow("match case") << "cat" << true << false << QStringList{"F3"} << 27 << "";
        // Whole word also skips the cat inside concat, which leaves 10 on the first line.
        QTest::newRow("whole word") << "cat" << true << true << QStringList{"F3"} << 10 << "";
        // Shift+F3 turns the search downward from 27, back to CAT at 31.
        QTest::newRow("Shift+F3 reverses")
            << "cat" << false << false << QStringList{"F3", "F3", "S-F3"} << 31 << "";
        // A miss shows a message box quoting the search text.
        QTest::newRow("miss") << "dog" << false << false << QStringList{"F3"} << -1 << "\"dog\" not found!";
        // With an empty search text, the section buttons still honour Match case. The first click
        // finds the marker at 14. The second cannot match the lowercase spelling at 0, so nothing
        // stays selected and no message box shows.
        QTest::newRow("marker honours match case")
            << "" << true << false << QStringList{"bbPrevSect", "bbPrevSect"} << -1 << "";
        QTest::newRow("marker without match case")
            << "" << false << false << QStringList{"bbPrevSect", "bbPrevSect"} << 0 << "";
        // F3 after a marker button repeats that marker search and finds 0.
        QTest::newRow("F3 repeats the marker search")
            << "" << false << false << QStringList{"bbPrevSect", "F3"} << 0 << "";
    }

    void findOptionsApplyToSearchAndMarkers()
    {
        QFETCH(QString, find);
        QFETCH(bool, matchCase);
        QFETCH(bool, wholeWord);
        QFETCH(QStringList, keys);
        QFETCH(int, selStart);
        QFETCH(QString, message);
        TShowTextDialog *viewer =
            ShowModeless(MakeFile(QStringLiteral("find.log"), "akstarter cat\nAkStarter concat\nCAT x\n"));
        // The viewer must be active before Ctrl+F reaches the view.
        QVERIFY(QTest::qWaitForWindowActive(viewer));
        // Ctrl+F opens the find dialog as a child of the viewer.
        QTest::keyClick(viewer->TextView(), Qt::Key_F, Qt::ControlModifier);
        auto *finder = viewer->findChild<TFindDialog *>();
        QVERIFY(finder && finder->isVisible());
        QTest::keyClicks(Control<QLineEdit>(finder, "edFindText"), find);
        if (matchCase)
            QTest::mouseClick(Control<QCheckBox>(finder, "cbMatchCase"), Qt::LeftButton, {}, QPoint(5, 5));
        if (wholeWord)
            QTest::mouseClick(Control<QCheckBox>(finder, "cbWholeWord"), Qt::LeftButton, {}, QPoint(5, 5));
        // The search direction starts as upward.
        QVERIFY(!Control<QRadioButton>(finder, "rbDown")->isChecked());
        // Focus goes back to the viewer, so F3 reaches its view rather than the find dialog.
        viewer->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(viewer));
        QString shown;
        for (const QString &key : keys) {
            // A new catcher for each key keeps only the message of the last key that showed one.
            TMessageCatcher catcher;
            if (key == QStringLiteral("F3"))
                QTest::keyClick(viewer->TextView(), Qt::Key_F3);
            else if (key == QStringLiteral("S-F3"))
                QTest::keyClick(viewer->TextView(), Qt::Key_F3, Qt::ShiftModifier);
            else
                Click(viewer, qPrintable(key));
            if (catcher.Ran())
                shown = catcher.Text();
        }
        TTextView *view = viewer->TextView();
        QCOMPARE(view->HasSelection() ? int(view->SelStart()) : -1, selStart);
        QCOMPARE(shown, message);
    }

    void secondCallOnlyLoadsTheNewFile()
    {
        TShowTextDialog *viewer = ShowModeless(MakeFile(QStringLiteral("one.log"), "one\n"));
        const QString caption = viewer->windowTitle();
        // The caption ends with the file path in square brackets.
        QVERIFY(caption.endsWith(QStringLiteral("one.log]")));
        TPrinterSettings settings;
        // A modal call made while the modeless viewer is visible only loads two.log into it. The
        // title and the buttons stay as they were, even though this call passes another title and
        // an empty button set.
        ShowTextFile(QStringLiteral("Other title"), MakeFile(QStringLiteral("two.log"), "two\n"), {}, {}, {},
                     {}, {}, {}, {}, CenterPos, 0, stModal, 0, settings);
        QCOMPARE(ShowTextDialog(), viewer); // a modal call did not end the visible viewer
        QCOMPARE(viewer->windowTitle(), caption);
        QCOMPARE(viewer->TextView()->Text(), QStringLiteral("two\n"));
        QVERIFY(Control<QPushButton>(viewer, "bbOpen")->isVisible());
        // Escape hides the viewer but does not delete it.
        QTest::keyClick(viewer->TextView(), Qt::Key_Escape);
        QVERIFY(!viewer->isVisible());
        QCOMPARE(ShowTextDialog(), viewer); // hidden, kept for the program run
    }

    void modalViewerEndsWithEscape()
    {
        const QString file = MakeFile(QStringLiteral("modal.log"), "modal\n");
        bool seen = false;
        // The driver waits for the window named ShowTextDialog.
        TModalDriver driver(QStringLiteral("ShowTextDialog"), [&](QWidget *viewer) {
            // The title is the caller's title followed by the file path in square brackets.
            seen = viewer->windowTitle() == QStringLiteral("Arkivo 6 [") + file + u']';
            QTest::keyClick(viewer->findChild<TTextView *>(), Qt::Key_Escape);
        });
        TPrinterSettings settings;
        ShowTextFile(QStringLiteral("Arkivo 6"), file, {}, {}, {}, {}, {}, {}, {}, CenterPos, 0, stModal, 253,
                     settings);
        QVERIFY(seen);
        // After a modal run, no viewer remains for later calls.
        QCOMPARE(ShowTextDialog(), nullptr);
    }

    void buttonsFollowTheCallersSet_data()
    {
        QTest::addColumn<int>("buttons");
        QTest::addColumn<QStringList>("visible");
        // bbClose is not in these lists, since the test checks it separately.
        const QStringList all{"bbOpen",   "bbReload",   "bbFont",     "bbCodePage", "bbPrint",  "bbDelete",
                              "bbSearch", "bbPrevSect", "bbNextSect", "bbPrevErr",  "bbNextErr"};
        // 189 and 253 are button sets. 253 is 255 without the value 2 and drops only bbDelete; 189
        // also lacks 64 and drops bbFont too.
        QTest::newRow("starter log") << 189 << QStringList{"bbOpen",     "bbReload",  "bbCodePage",
                                                           "bbPrint",    "bbSearch",  "bbPrevSect",
                                                           "bbNextSect", "bbPrevErr", "bbNextErr"};
        QTest::newRow("task log") << 253 << QStringList{"bbOpen",    "bbReload", "bbFont",     "bbCodePage",
                                                        "bbPrint",   "bbSearch", "bbPrevSect", "bbNextSect",
                                                        "bbPrevErr", "bbNextErr"};
        QTest::newRow("none") << 0 << QStringList();
        QTest::newRow("all") << 255 << all;
    }

    void buttonsFollowTheCallersSet()
    {
        QFETCH(int, buttons);
        QFETCH(QStringList, visible);
        TShowTextDialog *viewer =
            ShowModeless(MakeFile(QStringLiteral("b.log"), "x\n"), 0, 0, TShowDlgButtons(buttons));
        QStringList shown;
        int left = -1;
        for (QPushButton *button : viewer->findChildren<QPushButton *>()) {
            // bbClose is left out of the list because it shows for any set.
            if (!button->isVisible() || button->objectName() == QStringLiteral("bbClose"))
                continue;
            shown << button->objectName();
            // Every control has a name to speak: its caption, or its hint.
            QVERIFY(!button->text().isEmpty() || !button->accessibleName().isEmpty());
        }
        // Left to right in the fixed order.
        std::sort(shown.begin(), shown.end(), [viewer](const QString &a, const QString &b) {
            // Sorting by x puts the names in their order from left to right, to compare with the
            // row.
            return Control<QPushButton>(viewer, qPrintable(a))->x() <
                   Control<QPushButton>(viewer, qPrintable(b))->x();
        });
        Q_UNUSED(left);
        QCOMPARE(shown, visible);
        // bbClose is visible even for the empty set.
        QVERIFY(Control<QPushButton>(viewer, "bbClose")->isVisible());
        // When the set has the error buttons, bbNextErr must carry "Next error", the caption
        // passed to ShowTextFile, as its accessible name.
        if (buttons & ShowDlgButton(sbError))
            QCOMPARE(Control<QPushButton>(viewer, "bbNextErr")->accessibleName(),
                     QStringLiteral("Next error"));
    }

    void everyControlIsReachedByTab()
    {
        TShowTextDialog *viewer = ShowModeless(MakeFile(QStringLiteral("tab.log"), "tab\n"));
        QVERIFY(QTest::qWaitForWindowActive(viewer));
        QSet<QWidget *> reached;
        // Forty Tab presses are enough for focus to pass every control. The focus widget is
        // recorded before each press.
        for (int i = 0; i < 40; ++i) {
            reached.insert(QApplication::focusWidget());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        for (QPushButton *button : viewer->findChildren<QPushButton *>())
            if (button->isVisible())
                QVERIFY2(reached.contains(button), qPrintable(button->objectName()));
        QVERIFY(reached.contains(viewer->TextView()));
        // The text view needs an accessible name as well as focus.
        QVERIFY(!viewer->TextView()->accessibleName().isEmpty());
    }

    void reloadShowsWhatAnotherProcessAppended()
    {
        const QString file = MakeFile(QStringLiteral("growing.log"), "line 1\n");
        TShowTextDialog *viewer = ShowModeless(file);
        QProcess writer;
        // The file path is passed as $1 after "sh" as $0, so the script needs no quoting. exec
        // sleep keeps the writer process alive while the viewer reloads, and it is ended with
        // SIGTERM below.
        writer.start(QStringLiteral("/bin/sh"),
                     {QStringLiteral("-c"), QStringLiteral("printf 'line 2\\n' >> \"$1\"; exec sleep 30"),
                      QStringLiteral("sh"), file});
        QVERIFY(writer.waitForStarted());
        // QTRY_VERIFY polls until the line is on disk before the reload.
        QTRY_VERIFY(ReadAll(file).contains("line 2"));
        Click(viewer, "bbReload");
        QCOMPARE(viewer->TextView()->Text(), QStringLiteral("line 1\nline 2\n"));
        QCOMPARE(LinePos(viewer), QStringLiteral(" Line: 3 of 3"));
        ::kill(pid_t(writer.processId()), SIGTERM);
        writer.waitForFinished();
    }

    // With "Follow" on, lines another process appends appear by themselves, the end in
    // view; also after the log was replaced by a new file, as a rotation does.
    void followShowsNewLinesAsTheyAreWritten()
    {
        const QString file = MakeFile(QStringLiteral("follow.log"), "line 1\n");
        TShowTextDialog *viewer = ShowModeless(file);
        auto *follow = Control<QCheckBox>(viewer, "cbFollow");
        QVERIFY(!follow->isChecked());
        // Follow starts off, and the click turns it on.
        follow->click();
        QProcess writer;
        writer.start(QStringLiteral("/bin/sh"),
                     {QStringLiteral("-c"), QStringLiteral("printf 'line 2\\n' >> \"$1\""),
                      QStringLiteral("sh"), file});
        QVERIFY(writer.waitForFinished());
        // QTRY_COMPARE waits, since the viewer must pick up the change without any click.
        QTRY_COMPARE(viewer->TextView()->Text(), QStringLiteral("line 1\nline 2\n"));
        // The caret follows the end of the text.
        QCOMPARE(viewer->TextView()->CaretPos(), viewer->TextView()->Text().size());
        QCOMPARE(LinePos(viewer), QStringLiteral(" Line: 3 of 3"));

        // The rename keeps the old file as .1, and the viewer must move on to the new file at the
        // same path.
        QVERIFY(QFile::rename(file, file + QStringLiteral(".1")));
        QVERIFY(WriteAll(file, "new 1\n"));
        QTRY_COMPARE(viewer->TextView()->Text(), QStringLiteral("new 1\n"));
    }

    void contextMenuCopiesAndSelectsAll()
    {
        TShowTextDialog *viewer = ShowModeless(MakeFile(QStringLiteral("menu.log"), "alpha beta\ngamma\n"));
        TTextView *view = viewer->TextView();
        // The selection starts at 6 and has length 4, which is "beta".
        view->SetSelection(6, 4);
        std::unique_ptr<QMenu> menu(view->CreateContextMenu(viewer));
        const QList<QAction *> actions = menu->actions();
        // The menu has two actions: copy, then select all.
        QCOMPARE(actions.size(), 2);
        QVERIFY(actions[0]->isEnabled());
        actions[0]->trigger();
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("beta"));
        actions[1]->trigger();
        QCOMPARE(view->SelectedText(), view->Text());
        view->SetSelection(0, 0);
        menu.reset(view->CreateContextMenu(viewer));
        // With an empty selection, the copy action is disabled.
        QVERIFY(!menu->actions().constFirst()->isEnabled());
    }

    void deletingSelectedTextRewritesTheFile_data()
    {
        QTest::addColumn<bool>("byKey");
        QTest::addColumn<bool>("answerYes");
        // content is the file's bytes afterwards. The file starts as UTF-8 without a mark. The yes
        // rows expect the second line gone, and the button row expects a UTF-8 mark added. The no
        // rows leave the bytes as they were.
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("Del key, yes: ANSI") << true << true << QByteArray("keep Größe\nend\n");
        QTest::newRow("Del key, no") << true << false << QByteArray("keep Größe\ndrop this\nend\n");
        QTest::newRow("button, yes: UTF-8 with mark")
            << false << true << QByteArray("\xEF\xBB\xBFkeep Größe\nend\n");
        QTest::newRow("button, no") << false << false << QByteArray("keep Größe\ndrop this\nend\n");
    }

    void deletingSelectedTextRewritesTheFile()
    {
        QFETCH(bool, byKey);
        QFETCH(bool, answerYes);
        QFETCH(QByteArray, content);
        const QString file = MakeFile(QStringLiteral("del.log"), "keep Größe\ndrop this\nend\n");
        // Mode 0640 is unusual enough to show that the rewrite keeps it.
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
        struct stat before
        {
        };
        ::stat(QFile::encodeName(file).constData(), &before);
        // Buttons do not matter for the Del key.
        TShowTextDialog *viewer = ShowModeless(file, 2, 0, byKey ? 0 : ShowDlgButton(sbErase));
        TTextView *view = viewer->TextView();
        // Select the second line with the keyboard, as a user would.
        QTest::keyClick(view, Qt::Key_Down, Qt::ShiftModifier);
        QCOMPARE(view->SelectedText(), QStringLiteral("drop this\n"));
        QString question;
        // The confirmation is answered with the Alt+Y or Alt+N mnemonic.
        TModalDriver driver(QStringLiteral("ShowMsgDialog"), [&](QWidget *message) {
            question = Control<QLabel>(message, "stInfo")->text();
            QTest::keyClick(message, answerYes ? Qt::Key_Y : Qt::Key_N, Qt::AltModifier);
        });
        if (byKey)
            QTest::keyClick(view, Qt::Key_Delete);
        else
            Click(viewer, "bbDelete");
        QCOMPARE(question, QStringLiteral("Delete selected text?"));
        QCOMPARE(ReadAll(file), content);
        // After Yes, the view shows the remaining text. After No, it matches the untouched file.
        QCOMPARE(view->Text(),
                 QString::fromUtf8(answerYes ? QByteArray("keep Größe\nend\n") : ReadAll(file)));
        struct stat after
        {
        };
        ::stat(QFile::encodeName(file).constData(), &after);
        // Only the permission bits, 07777, are compared, not the file type bits.
        QCOMPARE(after.st_mode & 07777, before.st_mode & 07777);
        // Rewritten through a new file, never in place.
        QCOMPARE(after.st_ino != before.st_ino, answerYes);
        // No hidden temporary file named after the log may remain, whatever the answer.
        QCOMPARE(QDir(FDir.path()).entryList({QStringLiteral(".del.log*")}, QDir::Files | QDir::Hidden),
                 QStringList());
    }

    // Root's rewrite creates a root-owned file wherever the path leads: a log that another
    // account owns, or that lies in a folder it can change, stays read-only.
    void rootEditsOnlyLogsNoOtherAccountCanSwap_data()
    {
        // attack selects how the log, or the folder it sits in, is handed to the test account. An
        // empty refusal means Delete succeeds or is never offered.
        QTest::addColumn<QString>("attack");
        QTest::addColumn<QString>("readOnly"); // the line shown at once, %1 the folder
        QTest::addColumn<QString>("refusal");  // the reason given when Delete is refused
        // Root owns both the log and its folder, so no read-only line shows and Delete rewrites
        // the file.
        QTest::newRow("root's log") << QString() << QString() << QString();
        QTest::newRow("log of the account")
            << QStringLiteral("own log")
            << QStringLiteral("Read-only: \"%1/logs/run.log\" belongs to another account") << QString();
        QTest::newRow("log in a folder of the account")
            << QStringLiteral("own folder")
            << QStringLiteral("Read-only: \"%1/logs\" belongs to another account") << QString();
        // At opening nothing belongs to the account, so no read-only line shows. The refusal comes
        // when Delete writes through the path.
        QTest::newRow("folder swapped for the account's link after opening")
            << QStringLiteral("swap") << QString()
            << QStringLiteral("\"%1/logs\" is a link that belongs to another account");
    }

    void rootEditsOnlyLogsNoOtherAccountCanSwap()
    {
        QFETCH(QString, attack);
        QFETCH(QString, readOnly);
        QFETCH(QString, refusal);
        // The test only runs as root.
        if (::geteuid() != 0)
            QSKIP("needs root");
        // The account is created once and kept in FUser for later rows.
        if (!FUser)
            FUser = std::make_unique<TTestUser>(QStringLiteral("View-Pass 3"));
        if (!FUser->Created())
            QSKIP(qPrintable(FUser->Error()));
        QTemporaryDir dir;
        const QString base = dir.path();
        const QString logs = base + QStringLiteral("/logs");
        const QString cron = base + QStringLiteral("/cron"); // stands for /etc/cron.d
        const QString log = logs + QStringLiteral("/run.log");
        QVERIFY(QDir().mkpath(logs) && QDir().mkpath(cron));
        // The second line is the one the test selects and deletes.
        const QByteArray content = "keep\n* * * * * root evil\nend\n";
        QVERIFY(WriteAll(log, content));
        const auto path = [](const QString &APath) { return QFile::encodeName(APath); };
        // "own log" gives the account the log, and "own folder" gives it the logs folder.
        if (attack == u"own log")
            QVERIFY(::chown(path(log).constData(), FUser->Uid(), FUser->Gid()) == 0);
        else if (attack == u"own folder")
            QVERIFY(::chown(path(logs).constData(), FUser->Uid(), FUser->Gid()) == 0);

        TShowTextDialog *viewer = ShowModeless(log, 2, 0, ShowDlgButton(sbErase));
        auto *line = Control<QLabel>(viewer, "laReadOnly");
        // The read-only line shows at opening exactly when a row expects one, and Delete is then
        // disabled.
        QCOMPARE(line->isVisible(), !readOnly.isEmpty());
        QCOMPARE(line->text(), readOnly.isEmpty() ? QString() : readOnly.arg(base));
        QCOMPARE(Control<QPushButton>(viewer, "bbDelete")->isEnabled(), readOnly.isEmpty());
        // After opening, the logs folder moves to "opened". A link owned by the account takes its
        // path and points to the cron folder, where a root file of the same name waits.
        if (attack == u"swap") {
            QVERIFY(QDir().rename(logs, base + QStringLiteral("/opened")));
            QVERIFY(::symlink(path(cron).constData(), path(logs).constData()) == 0);
            // lchown changes the owner of the link itself, not of the cron folder it points to.
            QVERIFY(::lchown(path(logs).constData(), FUser->Uid(), FUser->Gid()) == 0);
            QVERIFY(WriteAll(cron + QStringLiteral("/run.log"), "# root's own job\n"));
        }

        TTextView *view = viewer->TextView();
        QTest::keyClick(view, Qt::Key_Down, Qt::ShiftModifier);
        QCOMPARE(view->SelectedText(), QStringLiteral("* * * * * root evil\n"));
        QStringList messages;
        std::optional<TModalDriver> error;
        // The first driver answers the question with Yes and records its text.
        TModalDriver question(QStringLiteral("ShowMsgDialog"), [&](QWidget *message) {
            messages << Control<QLabel>(message, "stInfo")->text();
            QPointer<QWidget> question = message;
            QTest::keyClick(message, Qt::Key_Y, Qt::AltModifier);
            // Only once it is gone: the question may not count as the next message.
            QVERIFY(QTest::qWaitFor([&] { return !question || !question->isVisible(); }));
            // The second driver is set up only once the question is gone. It records the error
            // message that follows and then closes it.
            error.emplace(QStringLiteral("ShowMsgDialog"), [&](QWidget *second) {
                messages << Control<QLabel>(second, "stInfo")->text();
                second->close();
            });
        });
        QTest::keyClick(view, Qt::Key_Delete);
        // In read-only rows, the Delete key does nothing: no question shows and the log is
        // unchanged.
        if (!readOnly.isEmpty()) {
            QCOMPARE(messages, QStringList());
            QCOMPARE(ReadAll(log), content);
        } else if (refusal.isEmpty()) {
            QCOMPARE(messages, QStringList{QStringLiteral("Delete selected text?")});
            QCOMPARE(ReadAll(log), QByteArray("keep\nend\n"));
        } else {
            QCOMPARE(
                messages,
                (QStringList{QStringLiteral("Delete selected text?"),
                             QStringLiteral("Error writing file \"%1\"\n%2").arg(log, refusal.arg(base))}));
            // The cron file stays untouched, the original log stays whole in the moved folder, and
            // no new file appears in cron.
            QCOMPARE(ReadAll(cron + QStringLiteral("/run.log")), QByteArray("# root's own job\n"));
            QCOMPARE(ReadAll(base + QStringLiteral("/opened/run.log")), content);
            QCOMPARE(QDir(cron).entryList(QDir::Files | QDir::Hidden),
                     QStringList{QStringLiteral("run.log")});
            // From now on the viewer says why, and deleting the file is refused too.
            QVERIFY(line->isVisible());
            // From then on, the read-only line shows the refusal.
            QCOMPARE(line->text(), QStringLiteral("Read-only: ") + refusal.arg(base));
            QVERIFY(!Control<QPushButton>(viewer, "bbDelete")->isEnabled());
        }
        ::chown(path(logs).constData(), 0, 0);
    }

    void deletingTheFileEndsAModalViewer_data()
    {
        QTest::addColumn<bool>("answerYes");
        QTest::newRow("yes") << true;
        QTest::newRow("no") << false;
    }

    void deletingTheFileEndsAModalViewer()
    {
        QFETCH(bool, answerYes);
        const QString file = MakeFile(QStringLiteral("gone.log"), "x\n");
        QString question;
        bool closed = false;
        // The question's driver is set up inside the viewer's callback, so it only watches while
        // the modal viewer is open.
        TModalDriver driver(QStringLiteral("ShowTextDialog"), [&](QWidget *viewer) {
            TModalDriver answer(QStringLiteral("ShowMsgDialog"), [&](QWidget *message) {
                question = Control<QLabel>(message, "stInfo")->text();
                QTest::keyClick(message, answerYes ? Qt::Key_Y : Qt::Key_N, Qt::AltModifier);
            });
            // The QPointer turns null if the viewer is deleted, so closed covers both deletion and
            // hiding.
            QPointer<QWidget> alive = viewer;
            Click(viewer, "bbDelete");
            closed = !alive || !alive->isVisible();
        });
        TPrinterSettings settings;
        ShowTextFile(QStringLiteral("T"), file, {}, {}, {}, {}, {}, {}, {}, CenterPos, 0, stModal,
                     ShowDlgButton(sbErase), settings);
        // The question quotes the file path.
        QCOMPARE(question, QStringLiteral("Delete file \"") + file + QStringLiteral("\"?"));
        // Both answers end the modal viewer.
        QVERIFY(closed);
        // The file is gone only after Yes.
        QCOMPARE(QFile::exists(file), !answerYes);
    }

    void printsHeaderAndBreaksLongLines_data()
    {
        QTest::addColumn<QString>("line");
        // breakAfter is the character a printed row must end with before a continuation. rows is
        // the fewest printed rows expected for the line.
        QTest::addColumn<QString>("breakAfter"); // where rows must end; empty: anywhere
        QTest::addColumn<int>("rows");           // at least
        QTest::newRow("short") << "short line"
                               << "" << 1;
        QTest::newRow("words break after a blank")
            << QStringLiteral("word ").repeated(60).trimmed() << " " << 3;
        QTest::newRow("paths break after a backslash")
            << QStringLiteral("C:\\Backup\\") + QStringLiteral("Folder\\").repeated(30) +
                   QStringLiteral("file.txt")
            << "\\" << 2;
        QTest::newRow("Linux paths break after a slash")
            << QStringLiteral("/home/user/") + QStringLiteral("Folder/").repeated(30) +
                   QStringLiteral("file.txt")
            << "/" << 2;
        QTest::newRow("braces break after a brace") << QStringLiteral("{a}").repeated(60) << "}" << 2;
        // 150 x's offer no break character but must still split over at least two rows.
        QTest::newRow("no break character") << QString(150, u'x') << "" << 2;
    }

    void printsHeaderAndBreaksLongLines()
    {
        QFETCH(QString, line);
        QFETCH(QString, breakAfter);
        QFETCH(int, rows);
        // Without pdftotext, the PDF cannot be read back, so the test is skipped.
        if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
            QSKIP("pdftotext (poppler-utils) is not installed");
        const QString file =
            MakeFile(QStringLiteral("print.log"), (u"first\n" + line + u"\nlast\n").toUtf8());
        TShowTextDialog *viewer = ShowModeless(file);
        // The PDF is printed at high resolution on A4.
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setPageSize(QPageSize(QPageSize::A4));
        const QString pdf = FDir.filePath(QStringLiteral("out.pdf"));
        printer.setOutputFileName(pdf);
        // A first line of 0 and a last line of -1 print the whole text, from "first" to "last".
        QVERIFY(viewer->PrintLines(printer, 0, -1));
        QStringList printed;
        // Empty rows are dropped and blanks are collapsed, since -layout pads rows with blanks.
        for (const QString &row : PdfText(pdf).split(u'\n'))
            if (!row.trimmed().isEmpty())
                printed << row.simplified();
        // On failure, the message lists every printed row.
        QVERIFY2(printed.size() >= 4 + rows - 1, qPrintable(printed.join(u'\n')));
        QVERIFY(printed[0].startsWith(QStringLiteral("Viewer test")));
        QVERIFY(printed[0].endsWith(QStringLiteral("Page: 1")));
        QCOMPARE(printed[1], QStringLiteral("File: ") + file);
        QCOMPARE(printed[2], QStringLiteral("first"));
        QCOMPARE(printed.last(), QStringLiteral("last"));
        // The pieces are the rows between "first" and "last", that is, the long line as printed.
        const QStringList pieces = printed.mid(3, printed.size() - 4);
        QVERIFY2(pieces.size() >= rows, qPrintable(pieces.join(u'\n')));
        QString joined;
        for (int i = 0; i < pieces.size(); ++i) {
            QString piece = pieces[i];
            // Continuation rows, and only they, begin with "* ".
            QCOMPARE(piece.startsWith(QStringLiteral("* ")), i > 0);
            if (i > 0)
                piece.remove(0, 2);
            // For blanks, simplified() has already removed the break character, so the check after
            // this one requires rows to end in "word" instead.
            if (i + 1 < pieces.size() && !breakAfter.trimmed().isEmpty())
                QVERIFY2(piece.endsWith(breakAfter), qPrintable(piece));
            if (i + 1 < pieces.size() && breakAfter == QStringLiteral(" "))
                QVERIFY2(piece.endsWith(QStringLiteral("word")), qPrintable(piece));
            joined += piece;
        }
        // Blanks are removed on both sides, since breaking and simplified() change them.
        QCOMPARE(joined.remove(u' '), QString(line).remove(u' '));
    }

    void everyPageHasItsHeader()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
            QSKIP("pdftotext (poppler-utils) is not installed");
        QByteArray text;
        for (int i = 1; i <= 150; ++i)
            text += "line " + QByteArray::number(i) + '\n';
        TShowTextDialog *viewer = ShowModeless(MakeFile(QStringLiteral("pages.log"), text));
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        const QString pdf = FDir.filePath(QStringLiteral("pages.pdf"));
        printer.setOutputFileName(pdf);
        // Lines 10 to 150 (0-based 9 to 149), as a selection would ask.
        QVERIFY(viewer->PrintLines(printer, 9, 149));
        // Pages are split at form feeds, skipping empty parts.
        const QStringList pages = PdfText(pdf).split(u'\f', Qt::SkipEmptyParts);
        QVERIFY(pages.size() >= 2);
        for (int i = 0; i < pages.size(); ++i) {
            if (pages[i].trimmed().isEmpty())
                continue;
            // Page i + 1 must carry "Page: i + 1" in its header.
            QVERIFY(pages[i].contains(QStringLiteral("Page: %1").arg(i + 1)));
        }
        QVERIFY(!pages[0].contains(QStringLiteral("line 9\n")));
        QVERIFY(pages[0].contains(QStringLiteral("line 10\n")));
        QVERIFY(pages.last().contains(QStringLiteral("line 150")));
    }

    void printButtonPrintsThroughThePrintDialog()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
            QSKIP("pdftotext (poppler-utils) is not installed");
        TShowTextDialog *viewer =
            ShowModeless(MakeFile(QStringLiteral("button.log"), "alpha\nbeta\ngamma\n"), 2);
        QTest::keyClick(viewer->TextView(), Qt::Key_Right, Qt::ShiftModifier);
        const QString pdf = FDir.filePath(QStringLiteral("button.pdf"));
        QString question;
        TModalDriver answer(QStringLiteral("ShowMsgDialog"), [&](QWidget *message) {
            question = Control<QLabel>(message, "stInfo")->text();
            QTest::keyClick(message, Qt::Key_Y, Qt::AltModifier);
        });
        TModalDriver print(QStringLiteral("PrintDialog"), [&](QWidget *dialog) {
            // Without a print server the dialog offers its PDF printer.
            auto *printers = dialog->findChild<QComboBox *>(QStringLiteral("printers"));
            QVERIFY(printers);
            // The last entry of the printers list is taken to be the PDF printer.
            const int pdfIndex = printers->count() - 1;
            printers->setCurrentIndex(pdfIndex);
            auto *fileName = dialog->findChild<QLineEdit *>(QStringLiteral("filename"));
            QVERIFY(fileName);
            fileName->setText(pdf);
            QTest::keyClick(dialog, Qt::Key_Return);
        });
        Click(viewer, "bbPrint");
        // Only the line the selection touches is printed, without alpha or gamma.
        QCOMPARE(question, QStringLiteral("Print selected lines?"));
        QVERIFY(print.Ran());
        const QString text = PdfText(pdf);
        QVERIFY2(text.contains(QStringLiteral("beta")), qPrintable(text));
        QVERIFY(!text.contains(QStringLiteral("alpha")));
        QVERIFY(!text.contains(QStringLiteral("gamma")));
    }

    void printerSettingsFromTheIniFile_data()
    {
        // lines are written as keys of the Printer section; no row writes the left margin or the
        // font size.
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("orientation");
        QTest::addColumn<int>("top");
        QTest::addColumn<QString>("font");
        QTest::addColumn<int>("style");
        // Missing keys give the defaults: portrait (0), top margin 150, Courier New and style 0.
        QTest::newRow("defaults") << QStringList() << 0 << 150 << "Courier New" << 0;
        // FontStyle=259 comes back as 3.
        QTest::newRow("values") << QStringList{"Orientation=1", "TopMargin=99", "FontName=Mono",
                                               "FontStyle=259"}
                                << 1 << 99 << "Mono" << 3;
        // Orientation values other than 0 and 1, such as 2 or -1, fall back to portrait.
        QTest::newRow("orientation 2 is portrait")
            << QStringList{"Orientation=2"} << 0 << 150 << "Courier New" << 0;
        QTest::newRow("orientation -1 is portrait")
            << QStringList{"Orientation=-1"} << 0 << 150 << "Courier New" << 0;
    }

    void printerSettingsFromTheIniFile()
    {
        QFETCH(QStringList, lines);
        QFETCH(int, orientation);
        QFETCH(int, top);
        QFETCH(QString, font);
        QFETCH(int, style);
        const QString ini = FDir.filePath(QStringLiteral("arkivo.ini"));
        {
            auto doc = TUnicodeIniFile::CreateForWrite(ini, true);
            for (const QString &line : lines)
                doc->WriteString(QStringLiteral("Printer"), line.section(u'=', 0, 0), line.section(u'=', 1));
            doc->Close();
        }
        TPrinterSettings settings;
        // The stale name checks that reading replaces an existing font name with the default.
        settings.FontName = QStringLiteral("stale");
        ReadPrinterSettings(ini, QStringLiteral("Printer"), settings);
        QCOMPARE(int(settings.Orientation), orientation);
        QCOMPARE(settings.Margins.Top, top);
        // A left margin of 200 and a font size of 10 come from the defaults, since no row writes
        // them.
        QCOMPARE(settings.Margins.Left, 200);
        QCOMPARE(settings.FontName, font);
        QCOMPARE(int(settings.FontStyle), style);
        QCOMPARE(settings.FontSize, 10);
        QFile::remove(ini);
    }

    void viewSettingsComeAndGoWithTheViewer()
    {
        const QString ini = FDir.filePath(QStringLiteral("view.ini"));
        {
            auto doc = TUnicodeIniFile::CreateForWrite(ini, true);
            doc->WriteInteger(QStringLiteral("View"), QStringLiteral("Width"), 780);
            doc->WriteInteger(QStringLiteral("View"), QStringLiteral("Height"), 400);
            doc->WriteInteger(QStringLiteral("View"), QStringLiteral("FontSize"), 11);
            doc->WriteInteger(QStringLiteral("View"), QStringLiteral("FontStyle"), 1);
            doc->Close();
        }
        TPrinterSettings settings;
        // The viewer takes its size and font from the View section of the ini read here: width
        // 780, size 11, and style 1 shows as bold.
        ReadPrinterSettings(ini, QStringLiteral("Printer"), settings);
        TShowTextDialog *viewer = ShowModeless(MakeFile(QStringLiteral("v.log"), "v\n"));
        QCOMPARE(viewer->width(), 780);
        QCOMPARE(viewer->TextView()->font().pointSize(), 11);
        QVERIFY(viewer->TextView()->font().bold());
        viewer->resize(800, 420);
        // Deleting the viewer writes its size and font back to the same ini.
        delete viewer;
        auto doc = TUnicodeIniFile::CreateForRead(ini);
        QCOMPARE(doc->ReadInteger(QStringLiteral("View"), QStringLiteral("Width"), 0), 800);
        QCOMPARE(doc->ReadInteger(QStringLiteral("View"), QStringLiteral("Height"), 0), 420);
        QCOMPARE(doc->ReadInteger(QStringLiteral("View"), QStringLiteral("FontStyle"), 0), 1);
        // A font name is written even though the ini had none.
        QVERIFY(!doc->ReadString(QStringLiteral("View"), QStringLiteral("FontName"), QString()).isEmpty());
    }

    // A settings file without remembered place leaves the placing to the caller: centred
    // on the main window, not at the screen's corner.
    void placedOnItsOwnerWithoutRememberedPlace()
    {
        // This ini has only a Printer key and no View section.
        const QString ini = FDir.filePath(QStringLiteral("noview.ini"));
        {
            auto doc = TUnicodeIniFile::CreateForWrite(ini, true);
            doc->WriteString(QStringLiteral("Printer"), QStringLiteral("FontName"),
                             QStringLiteral("Courier"));
            doc->Close();
        }
        TPrinterSettings settings;
        ReadPrinterSettings(ini, QStringLiteral("Printer"), settings);
        QMainWindow owner;
        owner.setGeometry(20, 20, 760, 560);
        owner.show();
        QVERIFY(QTest::qWaitForWindowExposed(&owner));
        TShowTextDialog *viewer = ShowModeless(MakeFile(QStringLiteral("c.log"), "c\n"));
        const QPoint offset = viewer->frameGeometry().center() - owner.frameGeometry().center();
        // The two centres may differ by rounding, so a Manhattan distance of 2 pixels is allowed.
        QVERIFY2(offset.manhattanLength() <= 2,
                 qPrintable(QStringLiteral("%1,%2").arg(offset.x()).arg(offset.y())));
    }

    void fontDialogOffersFixedPitchFonts()
    {
        TShowTextDialog *viewer = ShowModeless(MakeFile(QStringLiteral("f.log"), "f\n"));
        bool monospacedOnly = false;
        TModalDriver driver(QStringLiteral("FontDialog"), [&](QWidget *dialog) {
            // The font dialog is opened with QFontDialog::MonospacedFonts, and Enter accepts its
            // current choice.
            monospacedOnly = static_cast<QFontDialog *>(dialog)->testOption(QFontDialog::MonospacedFonts);
            QTest::keyClick(dialog, Qt::Key_Return);
        });
        Click(viewer, "bbFont");
        QVERIFY(driver.Ran());
        QVERIFY(monospacedOnly);
        const int size = viewer->TextView()->font().pointSize();
        // After the font dialog is accepted, the view's font size lies between 6 and 24.
        QVERIFY(size >= 6 && size <= 24);
    }

    void openLoadsAnotherFile()
    {
        const QString first = MakeFile(QStringLiteral("first.log"), "first\n");
        const QString second = MakeFile(QStringLiteral("second.log"), "second\n");
        TShowTextDialog *viewer = ShowModeless(first);
        QString folder;
        TModalDriver driver(QStringLiteral("OpenDialog"), [&](QWidget *dialog) {
            // The open dialog starts in the folder of the file on show.
            folder = static_cast<QFileDialog *>(dialog)->directory().absolutePath();
            auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            QVERIFY(edit);
            // Typing only the name works because the dialog starts in that folder.
            QTest::keyClicks(edit, QStringLiteral("second.log"));
            QTest::keyClick(edit, Qt::Key_Return);
        });
        Click(viewer, "bbOpen");
        QVERIFY(driver.Ran());
        QCOMPARE(folder, QFileInfo(first).absolutePath());
        QCOMPARE(viewer->TextView()->Text(), QStringLiteral("second\n"));
        QCOMPARE(viewer->TextName(), second);
        // The title follows the new file.
        QCOMPARE(viewer->windowTitle(), QStringLiteral("Viewer test [") + second + u']');
    }
};

// QTEST_MAIN builds main for this test class, and the moc include is needed for the Q_OBJECT class
// declared here.
QTEST_MAIN(TestShowTextDlg)
#include "tst_showtextdlg.moc"
