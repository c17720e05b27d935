#pragma once

#include <QAbstractScrollArea>
#include <QMenu>
#include <QString>

#include <cstdint>
#include <vector>

// A read-only text area for logs of hundreds of megabytes: the text is held once, with an
// index of line starts, and only the rows on screen are laid out and painted. Long lines
// wrap at the right edge in cells of the font's character width (the viewer offers
// fixed-pitch fonts only). Positions are offsets into the text; lines are 0-based.
class TTextView : public QAbstractScrollArea
{
    Q_OBJECT
public:
    explicit TTextView(QWidget *AParent = nullptr);

    // Takes the text over; the caret goes to its start, nothing selected.
    void SetText(QString AText);
    void Clear() { SetText(QString()); }
    const QString &Text() const { return FText; }

    // Lines as the index counts them: a text ending in a line break has an empty last line.
    int LineCount() const { return int(FLineStarts.size()); }
    // Lines as a user counts them: a final line break starts no new line.
    int UserLineCount() const;
    int LineOfPos(qsizetype APos) const;
    qsizetype LineStart(int ALine) const { return FLineStarts[size_t(ALine)]; }
    // End of the line's text, before its line break.
    qsizetype LineEnd(int ALine) const;
    QString LineText(int ALine) const;

    qsizetype CaretPos() const { return FCaret; }
    qsizetype SelStart() const { return qMin(FAnchor, FCaret); }
    qsizetype SelLength() const { return qAbs(FCaret - FAnchor); }
    bool HasSelection() const { return FCaret != FAnchor; }
    QString SelectedText() const { return FText.mid(SelStart(), SelLength()); }
    // Selects ALength characters from AStart (the caret at their end); 0 only moves the caret.
    void SetSelection(qsizetype AStart, qsizetype ALength);
    // Removes the selected text.
    void RemoveSelection();
    void SelectAll();
    // Puts the selected text on the clipboard.
    void Copy() const;
    // The menu the right mouse button opens: Copy and Select all.
    QMenu *CreateContextMenu(QWidget *AParent);

    // Scrolls so that APos is on screen.
    void EnsureVisible(qsizetype APos);
    // Scrolls the text to its end.
    void ScrollToEnd();
    // The line shown in the top row, and scrolling by whole rows.
    int FirstVisibleLine() const;
    void ScrollRows(int ARows);
    // Rows the text needs at the current width (for tests of the wrapping).
    int RowCount() const { return FRowStarts.empty() ? 0 : FRowStarts.back(); }
    int Columns() const { return FColumns; }

signals:
    // The caret or the selection moved.
    void CaretMoved();
    // Delete was released with text selected.
    void DeleteRequested();

protected:
    void paintEvent(QPaintEvent *AEvent) override;
    void resizeEvent(QResizeEvent *AEvent) override;
    void changeEvent(QEvent *AEvent) override;
    void keyPressEvent(QKeyEvent *AEvent) override;
    void keyReleaseEvent(QKeyEvent *AEvent) override;
    void mousePressEvent(QMouseEvent *AEvent) override;
    void mouseMoveEvent(QMouseEvent *AEvent) override;
    void mouseDoubleClickEvent(QMouseEvent *AEvent) override;
    void focusInEvent(QFocusEvent *AEvent) override;
    void focusOutEvent(QFocusEvent *AEvent) override;
    void contextMenuEvent(QContextMenuEvent *AEvent) override;

private:
    friend class TTextViewAccessible;

    void BuildLineIndex();
    void Relayout();
    int RowsOfLine(int ALine) const;
    int RowOfPos(qsizetype APos) const;
    int LineOfRow(int ARow) const;
    qsizetype PosOfRowColumn(int ARow, int AColumn) const;
    qsizetype PosAt(QPoint APoint) const;
    void MoveCaret(qsizetype APos, bool AExtend);
    int RowsPerPage() const;

    QString FText;
    // Offsets of the line starts; 32 bits suffice as the viewer refuses texts over 2 GB.
    std::vector<int32_t> FLineStarts;
    // Rows before each line at the current width, and the total at the end.
    std::vector<int32_t> FRowStarts;
    int FColumns = 1;
    qreal FCharWidth = 1;
    int FLineHeight = 1;
    qsizetype FCaret = 0;
    qsizetype FAnchor = 0;
    int FGoalColumn = -1;
};
