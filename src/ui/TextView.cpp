/*
 * Implements the wrapping read-only text area and the screen-reader interface for it. SetText and
 * RemoveSelection rebuild FLineStarts (the offset after each line break) and then Relayout derives
 * FRowStarts (wrapped rows before each line) from the font's cell width and the viewport width.
 * Every conversion between offsets, lines, rows and pixels goes through these two sorted vectors
 * by binary search, so both must be rebuilt, in that order, whenever the text, font or width
 * changes. The vertical scroll bar counts rows, not pixels, and paintEvent lays out only the rows
 * from its value to one past a page. Each caret or selection change emits CaretMoved, which the
 * constructor turns into accessibility events; TTextViewAccessible, a friend, reads the layout
 * fields directly.
 */
#include "ui/TextView.h"

#include "util/Translate.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

namespace {

// Text of one row as painted: tabs and other control characters take one blank cell.
QString RowText(QStringView ARow)
{
    // Copies only this row's slice, so the cost is per painted row. Replacing control characters
    // by a blank keeps one character per cell, so x = 2 + column * FCharWidth matches the offsets
    // used by PosAt and the caret: "a\tb" is painted as "a b" in three cells.
    QString row = ARow.toString();
    for (QChar &c : row)
        if (c.unicode() < 0x20)
            c = u' ';
    return row;
}

// Letters, digits and underscore, so a double click on "foo_bar1" selects all of it, while a dot,
// blank or hyphen ends the word.
bool IsWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_';
}

QAccessibleInterface *TextViewAccessibleFactory(const QString &AClassName, QObject *AObject);

} // namespace

// What a screen reader reads of the view: its text by characters, words, lines and the
// caret and selection, without copying the whole text for each question (logs can be
// hundreds of megabytes).
class TTextViewAccessible final : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    // The role EditableText makes clients treat the view as a text field; state() adds readOnly,
    // so no editing is offered.
    explicit TTextViewAccessible(TTextView *AView) : QAccessibleWidget(AView, QAccessible::EditableText) {}

    // Hands out the text interface from this same object; every other interface type is left to
    // QAccessibleWidget.
    void *interface_cast(QAccessible::InterfaceType AType) override
    {
        if (AType == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(AType);
    }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = true;
        state.multiLine = true;
        state.selectableText = true;
        return state;
    }

    // There is at most one selection, index 0; the ends come from SelStart, so start <= end
    // whichever way the user dragged.
    void selection(int AIndex, int *AStart, int *AEnd) const override
    {
        *AStart = *AEnd = 0;
        if (AIndex == 0 && View()->HasSelection()) {
            *AStart = int(View()->SelStart());
            *AEnd = int(View()->SelStart() + View()->SelLength());
        }
    }
    int selectionCount() const override { return View()->HasSelection() ? 1 : 0; }
    void addSelection(int AStart, int AEnd) override { setSelection(0, AStart, AEnd); }
    // Collapsing at the caret: SetSelection(caret, 0) puts the anchor on the caret.
    void removeSelection(int AIndex) override
    {
        if (AIndex == 0)
            View()->SetSelection(View()->CaretPos(), 0);
    }
    // AEnd may lie before AStart; SetSelection then selects backwards, e.g. (10, 4) selects
    // offsets 4 to 10 with the caret at 4, both clamped to the text.
    void setSelection(int AIndex, int AStart, int AEnd) override
    {
        if (AIndex == 0)
            View()->SetSelection(AStart, AEnd - AStart);
    }
    int cursorPosition() const override { return int(View()->CaretPos()); }
    // Setting the caret also scrolls it into view, as a click would.
    void setCursorPosition(int APosition) override
    {
        View()->SetSelection(APosition, 0);
        View()->EnsureVisible(View()->CaretPos());
    }
    // Both ends are clamped and the end never precedes the start, so out-of-range or reversed
    // requests return an empty or shorter string; mid copies only that part.
    QString text(int AStart, int AEnd) const override
    {
        const int start = qBound(0, AStart, characterCount());
        const int end = qBound(start, AEnd, characterCount());
        return View()->Text().mid(start, end - start);
    }
    int characterCount() const override { return int(View()->Text().size()); }
    // x comes from the offset's column inside its wrapped row: with 80 columns, offset 85 of a
    // line starting at 0 is on the line's second row, rowStart 80, so x = 2 + 5 * FCharWidth. The
    // offset equal to the text size is allowed, for a caret at the end.
    QRect characterRect(int AOffset) const override
    {
        const TTextView *view = View();
        if (AOffset < 0 || AOffset > characterCount() || view->RowCount() == 0)
            return {};
        const int row = view->RowOfPos(AOffset) - view->verticalScrollBar()->value();
        const qsizetype rowStart = view->PosOfRowColumn(row + view->verticalScrollBar()->value(), 0);
        const QRect cell(qRound(2 + (AOffset - rowStart) * view->FCharWidth), row * view->FLineHeight,
                         qMax(1, qRound(view->FCharWidth)), view->FLineHeight);
        return QRect(view->viewport()->mapToGlobal(cell.topLeft()), cell.size());
    }
    int offsetAtPoint(const QPoint &APoint) const override
    {
        const QPoint local = View()->viewport()->mapFromGlobal(APoint);
        if (!View()->viewport()->rect().contains(local))
            return -1;
        // The character under the point, where a click would put the caret at its nearest edge.
        const TTextView *view = View();
        const int row = view->verticalScrollBar()->value() + local.y() / view->FLineHeight;
        // floor picks the cell the point lies in, e.g. x = 2 + 1.6 cells gives column 1;
        // PosOfRowColumn clamps a point right of the text to the line end.
        const int column = int(std::floor((local.x() - 2) / view->FCharWidth));
        return int(view->PosOfRowColumn(row, column));
    }
    // Only the start is used; EnsureVisible scrolls no more than needed.
    void scrollToSubstring(int AStart, int) override
    {
        View()->EnsureVisible(qBound(0, AStart, characterCount()));
    }
    QString attributes(int AOffset, int *AStart, int *AEnd) const override
    {
        // One font and colour throughout: a single run without attributes.
        *AStart = 0;
        *AEnd = characterCount();
        Q_UNUSED(AOffset);
        return {};
    }

    QString textAtOffset(int AOffset, QAccessible::TextBoundaryType AType, int *AStart,
                         int *AEnd) const override
    {
        return Around(AOffset, AType, AStart, AEnd);
    }
    // Takes the unit around AOffset, then the unit holding the character just before it. For words
    // in "ab cd", offset 4 lies in [3, 5), so the result is " " at [2, 3); a unit starting at 0
    // has nothing before it and gives -1, -1.
    QString textBeforeOffset(int AOffset, QAccessible::TextBoundaryType AType, int *AStart,
                             int *AEnd) const override
    {
        int start = 0, end = 0;
        Around(AOffset, AType, &start, &end);
        if (start <= 0 || AType == QAccessible::NoBoundary) {
            *AStart = *AEnd = -1;
            return {};
        }
        return Around(start - 1, AType, AStart, AEnd);
    }
    // The unit starting where the current one ends; line units end after their line break, so this
    // is the next line. At the text end there is none and -1, -1 results.
    QString textAfterOffset(int AOffset, QAccessible::TextBoundaryType AType, int *AStart,
                            int *AEnd) const override
    {
        int start = 0, end = 0;
        Around(AOffset, AType, &start, &end);
        if (end < 0 || end >= characterCount() || AType == QAccessible::NoBoundary) {
            *AStart = *AEnd = -1;
            return {};
        }
        return Around(end, AType, AStart, AEnd);
    }

private:
    // The widget is the TTextView passed to the constructor, so the cast holds.
    TTextView *View() const { return static_cast<TTextView *>(widget()); }

    // The unit of AType around AOffset, looked for within its line only.
    QString Around(int AOffset, QAccessible::TextBoundaryType AType, int *AStart, int *AEnd) const
    {
        const TTextView *view = View();
        const int count = characterCount();
        *AStart = *AEnd = -1;
        // NoBoundary means the whole text; this is the one place that copies all of it.
        if (AType == QAccessible::NoBoundary) {
            *AStart = 0;
            *AEnd = count;
            return view->Text();
        }
        // The offset equal to the text size is valid only for lines and paragraphs (the caret
        // after the last character) or an empty text; there is no character or word there.
        if (AOffset < 0 || AOffset > count ||
            (AOffset == count && count > 0 && AType != QAccessible::LineBoundary &&
             AType != QAccessible::ParagraphBoundary))
            return {};
        // The boundary finder works on this line only, so its cost follows the line, not the log.
        // lineNext includes the line break, so a line unit ends with its "\n" or "\r\n" except on
        // the last line.
        const int line = view->LineOfPos(AOffset);
        const int lineStart = int(view->LineStart(line));
        const int lineNext = line + 1 < view->LineCount() ? int(view->LineStart(line + 1)) : count;
        if (AType == QAccessible::LineBoundary || AType == QAccessible::ParagraphBoundary) {
            *AStart = lineStart;
            *AEnd = lineNext;
            return text(lineStart, lineNext);
        }
        const QString lineText = text(lineStart, lineNext);
        QTextBoundaryFinder::BoundaryType type = QTextBoundaryFinder::Grapheme;
        if (AType == QAccessible::WordBoundary)
            type = QTextBoundaryFinder::Word;
        else if (AType == QAccessible::SentenceBoundary)
            type = QTextBoundaryFinder::Sentence;
        QTextBoundaryFinder finder(type, lineText);
        finder.setPosition(AOffset - lineStart);
        // Off a boundary, the unit starts at the previous one; -1 from toPreviousBoundary becomes
        // 0 below and -1 from toNextBoundary the line's end. In the line "error 42", offset 2 as a
        // word gives [0, 5), "error".
        const qsizetype start = finder.isAtBoundary() ? finder.position() : finder.toPreviousBoundary();
        finder.setPosition(AOffset - lineStart);
        qsizetype end = finder.toNextBoundary();
        if (end < 0)
            end = lineText.size();
        *AStart = lineStart + int(qMax<qsizetype>(0, start));
        *AEnd = lineStart + int(end);
        return text(*AStart, *AEnd);
    }
};

namespace {

// Qt asks each installed factory by class name; only TTextView widgets get this interface, every
// other widget is left to other factories.
QAccessibleInterface *TextViewAccessibleFactory(const QString &AClassName, QObject *AObject)
{
    if (AClassName == QLatin1String(TTextView::staticMetaObject.className()) && AObject &&
        AObject->isWidgetType())
        return new TTextViewAccessible(static_cast<TTextView *>(AObject));
    return nullptr;
}

} // namespace

TTextView::TTextView(QWidget *AParent) : QAbstractScrollArea(AParent)
{
    // A function-local static is initialised once per process, so the factory is installed once
    // however many views are built.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(TextViewAccessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    // Events are built only while an assistive client is active; the cursor event comes first,
    // then the selection with the same caret.
    connect(this, &TTextView::CaretMoved, this, [this] {
        if (!QAccessible::isActive())
            return;
        QAccessibleTextCursorEvent cursor(this, int(FCaret));
        QAccessible::updateAccessibility(&cursor);
        QAccessibleTextSelectionEvent selection(this, int(SelStart()), int(SelStart() + SelLength()));
        selection.setCursorPosition(int(FCaret));
        QAccessible::updateAccessibility(&selection);
    });
    setFocusPolicy(Qt::StrongFocus);
    // Lines wrap, so no horizontal bar; keeping the vertical bar always shown keeps the viewport
    // width, and with it FColumns, from changing when the text grows past one page.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    setAccessibleName(DTr("Text"));
    // The scroll value is a row index, so one step scrolls one row.
    verticalScrollBar()->setSingleStep(1);
    // Even the empty text gets one line starting at 0 and a non-empty FRowStarts before the first
    // paint.
    BuildLineIndex();
    Relayout();
}

void TTextView::SetText(QString AText)
{
    // The old text is kept only for a screen reader: a log may be hundreds of megabytes.
    const QString old = QAccessible::isActive() ? FText : QString();
    FText = std::move(AText);
    // A new text forgets the caret, anchor and the column kept for Up and Down.
    FCaret = FAnchor = 0;
    FGoalColumn = -1;
    // Index first, as Relayout reads it; the scroll value is set after Relayout has set the new
    // range.
    BuildLineIndex();
    Relayout();
    verticalScrollBar()->setValue(0);
    viewport()->update();
    // Reported as the whole old text replaced at offset 0.
    if (QAccessible::isActive()) {
        QAccessibleTextUpdateEvent update(this, 0, old, FText);
        QAccessible::updateAccessibility(&update);
    }
    emit CaretMoved();
}

// Each entry is the offset just after a line break, the first is 0; "a\r\nb\n" gives 0, 3, 5, the
// last one an empty line at the text end.
void TTextView::BuildLineIndex()
{
    FLineStarts.clear();
    FLineStarts.push_back(0);
    const QStringView text(FText);
    const qsizetype size = text.size();
    // Without carriage returns one indexOf per line feed suffices; otherwise the scan also ends a
    // line at a lone "\r" and counts "\r\n" once by skipping its "\n".
    if (!text.contains(u'\r')) {
        // The common case: one fast scan for each line feed.
        for (qsizetype pos = text.indexOf(u'\n'); pos >= 0; pos = text.indexOf(u'\n', pos + 1))
            FLineStarts.push_back(int32_t(pos + 1));
    } else {
        const char16_t *data = reinterpret_cast<const char16_t *>(text.data());
        for (qsizetype i = 0; i < size; ++i) {
            if (data[i] == u'\n') {
                FLineStarts.push_back(int32_t(i + 1));
            } else if (data[i] == u'\r') {
                if (i + 1 < size && data[i + 1] == u'\n')
                    ++i;
                FLineStarts.push_back(int32_t(i + 1));
            }
        }
    }
    // Drops the spare capacity left by growing the vector, which can be large for big logs.
    FLineStarts.shrink_to_fit();
}

// "a\nb\n" has starts 0, 2, 4; the last equals the size, so 2 lines instead of 3. An empty text
// has 0.
int TTextView::UserLineCount() const
{
    const int count = LineCount();
    return FText.isEmpty() ? 0 : (LineStart(count - 1) == FText.size() ? count - 1 : count);
}

int TTextView::LineOfPos(qsizetype APos) const
{
    const auto it = std::upper_bound(FLineStarts.begin(), FLineStarts.end(), int32_t(APos));
    return int(it - FLineStarts.begin()) - 1;
}

qsizetype TTextView::LineEnd(int ALine) const
{
    if (ALine + 1 >= LineCount())
        return FText.size();
    qsizetype end = FLineStarts[size_t(ALine + 1)];
    if (end > 0 && FText[end - 1] == u'\n')
        --end;
    if (end > LineStart(ALine) && FText[end - 1] == u'\r')
        --end;
    return end;
}

QString TTextView::LineText(int ALine) const
{
    return FText.mid(LineStart(ALine), LineEnd(ALine) - LineStart(ALine));
}

int TTextView::RowsOfLine(int ALine) const
{
    const qsizetype length = LineEnd(ALine) - LineStart(ALine);
    return length == 0 ? 1 : int((length + FColumns - 1) / FColumns);
}

// The cell is the advance of 'M' and the columns fill the width less 2 pixels on each side; both
// are kept at least 1 so the divisions elsewhere never divide by zero.
void TTextView::Relayout()
{
    const QFontMetricsF metrics(font());
    FCharWidth = qMax<qreal>(1, metrics.horizontalAdvance(u'M'));
    FLineHeight = qMax(1, qCeil(metrics.height()));
    FColumns = qMax(1, int((viewport()->width() - 4) / FCharWidth));
    // One entry per line plus the total; sums are clamped to INT32_MAX to fit int32_t. The loop
    // visits every line, so each resize or font change costs time in proportion to the line count.
    FRowStarts.resize(FLineStarts.size() + 1);
    int64_t rows = 0;
    for (size_t i = 0; i < FLineStarts.size(); ++i) {
        FRowStarts[i] = int32_t(qMin<int64_t>(rows, INT32_MAX));
        rows += RowsOfLine(int(i));
    }
    FRowStarts.back() = int32_t(qMin<int64_t>(rows, INT32_MAX));
    QScrollBar *bar = verticalScrollBar();
    // The range ends where the last page is full: 100 rows with 30 per page give a maximum of 70.
    bar->setRange(0, qMax(0, RowCount() - RowsPerPage()));
    bar->setPageStep(qMax(1, RowsPerPage()));
}

// Only whole rows count, at least one.
int TTextView::RowsPerPage() const
{
    return qMax(1, viewport()->height() / FLineHeight);
}

int TTextView::LineOfRow(int ARow) const
{
    const auto it = std::upper_bound(FRowStarts.begin(), FRowStarts.end() - 1, int32_t(ARow));
    return qMax(0, int(it - FRowStarts.begin()) - 1);
}

// The row inside the line is capped at its last row: offset 160 of a 160-character line at 80
// columns would give row 2, but it is shown at the end of row 1.
int TTextView::RowOfPos(qsizetype APos) const
{
    const int line = LineOfPos(APos);
    const int row = int((APos - LineStart(line)) / FColumns);
    return FRowStarts[size_t(line)] + qMin(row, RowsOfLine(line) - 1);
}

// Rows are clamped to the existing ones and the result only to the line end, so a column right of
// the text lands on the line end.
qsizetype TTextView::PosOfRowColumn(int ARow, int AColumn) const
{
    ARow = qBound(0, ARow, qMax(0, RowCount() - 1));
    const int line = LineOfRow(ARow);
    const qsizetype start = LineStart(line) + qsizetype(ARow - FRowStarts[size_t(line)]) * FColumns;
    return qMin(start + qMax(0, AColumn), LineEnd(line));
}

// Rounding takes the nearest cell edge: x = 2 + 1.6 cells gives offset column 2. y below 0, from a
// drag above the area, counts as the top row.
qsizetype TTextView::PosAt(QPoint APoint) const
{
    const int row = verticalScrollBar()->value() + qMax(0, APoint.y()) / FLineHeight;
    const int column = qRound((APoint.x() - 2) / FCharWidth);
    return PosOfRowColumn(row, column);
}

int TTextView::FirstVisibleLine() const
{
    return LineOfRow(verticalScrollBar()->value());
}

void TTextView::ScrollRows(int ARows)
{
    verticalScrollBar()->setValue(verticalScrollBar()->value() + ARows);
}

// Scrolls no more than needed: a row above the page goes to the top, one below it to the bottom, a
// visible one stays.
void TTextView::EnsureVisible(qsizetype APos)
{
    const int row = RowOfPos(APos);
    QScrollBar *bar = verticalScrollBar();
    if (row < bar->value())
        bar->setValue(row);
    else if (row >= bar->value() + RowsPerPage())
        bar->setValue(row - RowsPerPage() + 1);
    viewport()->update();
}

void TTextView::ScrollToEnd()
{
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

// The anchor goes to the clamped start and the caret to start plus length, so a negative length
// selects backwards.
void TTextView::SetSelection(qsizetype AStart, qsizetype ALength)
{
    AStart = qBound<qsizetype>(0, AStart, FText.size());
    FAnchor = AStart;
    FCaret = qBound<qsizetype>(0, AStart + ALength, FText.size());
    FGoalColumn = -1;
    viewport()->update();
    emit CaretMoved();
}

// The removed text is copied before removal for the accessibility event. Offsets after the
// selection move, so index and rows are rebuilt; the old top row is restored, clamped to the new
// range by the scroll bar, so the view does not jump to the top.
void TTextView::RemoveSelection()
{
    if (!HasSelection())
        return;
    const qsizetype start = SelStart();
    const int firstRow = verticalScrollBar()->value();
    const QString removed = SelectedText();
    FText.remove(start, SelLength());
    if (QAccessible::isActive()) {
        QAccessibleTextRemoveEvent event(this, int(start), removed);
        QAccessible::updateAccessibility(&event);
    }
    BuildLineIndex();
    Relayout();
    verticalScrollBar()->setValue(firstRow);
    FCaret = FAnchor = start;
    viewport()->update();
    emit CaretMoved();
}

// Clamping makes Left at the start and Right at the end do nothing; without AExtend the anchor
// follows and the selection collapses.
void TTextView::MoveCaret(qsizetype APos, bool AExtend)
{
    FCaret = qBound<qsizetype>(0, APos, FText.size());
    if (!AExtend)
        FAnchor = FCaret;
    EnsureVisible(FCaret);
    emit CaretMoved();
}

// One row past a page is painted so that a partly visible bottom row is drawn too.
void TTextView::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    const QPalette &pal = palette();
    const bool active = hasFocus();
    const int first = verticalScrollBar()->value();
    const int rows = RowsPerPage() + 1;
    const qsizetype selStart = SelStart();
    const qsizetype selEnd = selStart + SelLength();
    const QFontMetricsF metrics(font());
    painter.setFont(font());
    for (int i = 0; i < rows && first + i < RowCount(); ++i) {
        const int row = first + i;
        const int line = LineOfRow(row);
        const qsizetype start = LineStart(line) + qsizetype(row - FRowStarts[size_t(line)]) * FColumns;
        const qsizetype end = qMin(start + FColumns, LineEnd(line));
        const int y = i * FLineHeight;
        // Selection (kept visible, dimmer, when the area has no focus).
        const qsizetype from = qMax(selStart, start);
        const qsizetype to = qMin(selEnd, end);
        // When the selection runs past the end of the line's text, over its break, one more cell
        // is highlighted: selecting all of "ab\ncd" lights cells 0 to 3 on the first row.
        const bool breakSelected = end == LineEnd(line) && selStart <= end && selEnd > end;
        if (from < to || breakSelected) {
            const qreal x0 = 2 + (from - start) * FCharWidth;
            const qreal x1 = 2 + (qMax(from, to) - start + (breakSelected ? 1 : 0)) * FCharWidth;
            painter.fillRect(QRectF(x0, y, x1 - x0, FLineHeight),
                             pal.color(active ? QPalette::Active : QPalette::Inactive, QPalette::Highlight));
        }
        painter.setPen(pal.color(QPalette::Text));
        const QString text = RowText(QStringView(FText).sliced(start, end - start));
        // Positions of the runs come from cell offsets, not measured widths, so they line up with
        // the highlight.
        if (from < to) {
            // Each part in its own colour, at fixed cells so the selection lines up.
            painter.drawText(QPointF(2, y + metrics.ascent()), text.left(from - start));
            painter.setPen(
                pal.color(active ? QPalette::Active : QPalette::Inactive, QPalette::HighlightedText));
            painter.drawText(QPointF(2 + (from - start) * FCharWidth, y + metrics.ascent()),
                             text.mid(from - start, to - from));
            painter.setPen(pal.color(QPalette::Text));
            painter.drawText(QPointF(2 + (to - start) * FCharWidth, y + metrics.ascent()),
                             text.mid(to - start));
        } else {
            painter.drawText(QPointF(2, y + metrics.ascent()), text);
        }
    }
    // The caret is a one-pixel bar at the left edge of its cell, drawn only with focus.
    if (active && RowCount() > 0) {
        const int caretRow = RowOfPos(FCaret) - first;
        if (caretRow >= 0 && caretRow < rows) {
            const qsizetype rowStart = PosOfRowColumn(caretRow + first, 0);
            const qreal x = 2 + (FCaret - rowStart) * FCharWidth;
            painter.fillRect(QRectF(x, caretRow * FLineHeight, 1, FLineHeight), pal.color(QPalette::Text));
        }
    }
}

// The offset at the start of the top row is kept across the rewrap, and the view scrolls to its
// new row, so the same text stays on top.
void TTextView::resizeEvent(QResizeEvent *AEvent)
{
    QAbstractScrollArea::resizeEvent(AEvent);
    const qsizetype top = PosOfRowColumn(verticalScrollBar()->value(), 0);
    Relayout();
    verticalScrollBar()->setValue(RowOfPos(top));
}

void TTextView::changeEvent(QEvent *AEvent)
{
    QAbstractScrollArea::changeEvent(AEvent);
    // As on resize, plus a repaint, as cell size and line height changed.
    if (AEvent->type() == QEvent::FontChange) {
        const qsizetype top = PosOfRowColumn(verticalScrollBar()->value(), 0);
        Relayout();
        verticalScrollBar()->setValue(RowOfPos(top));
        viewport()->update();
    }
}

// Up and Down keep the column where a vertical run began: from column 40 through a 10-character
// line the caret lands at 10, and on the next line again at 40. Other keys clear it at the end;
// vertical moves return before that.
void TTextView::keyPressEvent(QKeyEvent *AEvent)
{
    const bool extend = AEvent->modifiers() & Qt::ShiftModifier;
    const bool control = AEvent->modifiers() & Qt::ControlModifier;
    const int row = RowOfPos(FCaret);
    const int column = int(FCaret - PosOfRowColumn(row, 0));
    const int goal = FGoalColumn >= 0 ? FGoalColumn : column;
    auto vertical = [&](int ARow) {
        MoveCaret(PosOfRowColumn(ARow, goal), extend);
        FGoalColumn = goal;
    };
    // The platform's shortcuts are checked before single keys.
    if (AEvent == QKeySequence::SelectAll) {
        SelectAll();
        return;
    }
    if (AEvent == QKeySequence::Copy) {
        Copy();
        return;
    }
    switch (AEvent->key()) {
    case Qt::Key_Left:
        MoveCaret(FCaret - 1, extend);
        break;
    case Qt::Key_Right:
        MoveCaret(FCaret + 1, extend);
        break;
    case Qt::Key_Up:
        vertical(row - 1);
        return;
    case Qt::Key_Down:
        vertical(row + 1);
        return;
    // The page scrolls first and the caret moves by the same rows, so it keeps its place on screen
    // where it can.
    case Qt::Key_PageUp:
        ScrollRows(-RowsPerPage());
        vertical(row - RowsPerPage());
        return;
    case Qt::Key_PageDown:
        ScrollRows(RowsPerPage());
        vertical(row + RowsPerPage());
        return;
    case Qt::Key_Home:
        // Home and End go to the wrapped row's start and end, with Control to the text's.
        MoveCaret(control ? 0 : PosOfRowColumn(row, 0), extend);
        break;
    case Qt::Key_End:
        MoveCaret(control ? FText.size() : PosOfRowColumn(row, FColumns), extend);
        break;
    // Other keys go to the base class, and the kept column stays.
    default:
        QAbstractScrollArea::keyPressEvent(AEvent);
        return;
    }
    FGoalColumn = -1;
}

// The view only signals; removing text is left to the receiver. Reacting on release and not on
// auto-repeat asks once per press.
void TTextView::keyReleaseEvent(QKeyEvent *AEvent)
{
    if (AEvent->key() == Qt::Key_Delete && !AEvent->isAutoRepeat() && HasSelection()) {
        emit DeleteRequested();
        return;
    }
    QAbstractScrollArea::keyReleaseEvent(AEvent);
}

// Only the left button moves the caret; with Shift the anchor stays and the selection grows.
void TTextView::mousePressEvent(QMouseEvent *AEvent)
{
    if (AEvent->button() != Qt::LeftButton)
        return QAbstractScrollArea::mousePressEvent(AEvent);
    MoveCaret(PosAt(AEvent->position().toPoint()), AEvent->modifiers() & Qt::ShiftModifier);
    FGoalColumn = -1;
}

// Dragging with the left button extends from the anchor.
void TTextView::mouseMoveEvent(QMouseEvent *AEvent)
{
    if (AEvent->buttons() & Qt::LeftButton)
        MoveCaret(PosAt(AEvent->position().toPoint()), true);
}

// Grows both ways over word characters: a click between "foo" and a blank selects "foo"; between
// two non-word characters nothing is selected and only the caret moves.
void TTextView::mouseDoubleClickEvent(QMouseEvent *AEvent)
{
    const qsizetype pos = PosAt(AEvent->position().toPoint());
    qsizetype start = pos;
    qsizetype end = pos;
    while (start > 0 && IsWordChar(FText[start - 1]))
        --start;
    while (end < FText.size() && IsWordChar(FText[end]))
        ++end;
    SetSelection(start, end - start);
}

// Repainting switches the selection between active and inactive colours and shows or hides the
// caret.
void TTextView::focusInEvent(QFocusEvent *AEvent)
{
    QAbstractScrollArea::focusInEvent(AEvent);
    viewport()->update();
}

void TTextView::focusOutEvent(QFocusEvent *AEvent)
{
    QAbstractScrollArea::focusOutEvent(AEvent);
    viewport()->update();
}

// The caret goes to the end with the anchor at 0; the view does not scroll.
void TTextView::SelectAll()
{
    FAnchor = 0;
    FCaret = FText.size();
    viewport()->update();
    emit CaretMoved();
}

void TTextView::Copy() const
{
    if (HasSelection())
        QApplication::clipboard()->setText(SelectedText());
}

// Built anew for each use, so Copy is enabled by the selection of the moment; the shortcuts are
// shown as hints, the actions run on this view.
QMenu *TTextView::CreateContextMenu(QWidget *AParent)
{
    auto *menu = new QMenu(AParent);
    menu->setObjectName(QStringLiteral("TextViewMenu"));
    QAction *copy = menu->addAction(DTr("&Copy"), this, &TTextView::Copy);
    copy->setShortcut(QKeySequence::Copy);
    copy->setEnabled(HasSelection());
    menu->addAction(DTr("Select &all"), this, &TTextView::SelectAll)->setShortcut(QKeySequence::SelectAll);
    return menu;
}

// WA_DeleteOnClose frees each menu after it closes; popup does not block.
void TTextView::contextMenuEvent(QContextMenuEvent *AEvent)
{
    QMenu *menu = CreateContextMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(AEvent->globalPos());
}
