/*
 * A popup list from which one entry is picked by a left click or Enter; each entry shows a text
 * and carries an int value, and OnSelect reports that value. Assign fills the list, optionally
 * sorted by text without regard to case, and marks the entry at AIndex. ShowList then sizes the
 * popup to the widest text and the entry count, keeps it within the screen, places and shows it.
 * TSelectDelegate draws every row and takes its height from ItemHeight, which ShowList also uses,
 * so drawing and sizing agree. Escape hides the popup without a choice.
 */
#include "ui/ListSelectDlg.h"

#include "ui/FormUtils.h"

#include <QBoxLayout>
#include <QKeyEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyledItemDelegate>

#include <algorithm>
#include <numeric>

namespace {

// Holds each entry's value; Choose reads it back.
constexpr int ValueRole = Qt::UserRole;

// The selected entry on light blue, the others on the list's colour; the text indented by
// 18 % of the entry height.
class TSelectDelegate final : public QStyledItemDelegate
{
public:
    TSelectDelegate(TListSelectDialog *ADialog, QObject *AParent)
        : QStyledItemDelegate(AParent), FDialog(ADialog)
    {
    }

    void paint(QPainter *APainter, const QStyleOptionViewItem &AOption,
               const QModelIndex &AIndex) const override
    {
        APainter->save();
        const bool selected = AOption.state & QStyle::State_Selected;
        APainter->fillRect(AOption.rect, selected ? QColor(166, 202, 240) : AOption.palette.base().color());
        // Black reads on the light blue; the other entries take the list's text colour,
        // which also reads in the dark appearance.
        APainter->setPen(selected ? QColor(Qt::black) : AOption.palette.color(QPalette::Text));
        // For a 17-pixel row, 17*18/100 = 3 pixels; the text rect is shrunk by 3 on the left, top
        // and right, and not at the bottom.
        const int indent = AOption.rect.height() * 18 / 100;
        const QRect textRect = AOption.rect.adjusted(indent, indent, -indent, 0);
        APainter->setFont(AOption.font);
        // The text is elided so it never runs past the right indent.
        APainter->drawText(
            textRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
            AOption.fontMetrics.elidedText(AIndex.data().toString(), Qt::ElideRight, textRect.width()));
        if (AOption.state & QStyle::State_HasFocus) {
            QStyleOptionFocusRect focus;
            // Copies the common fields so the focus frame gets the row's rect and state.
            focus.QStyleOption::operator=(AOption);
            const QWidget *widget = AOption.widget;
            (widget ? widget->style() : FDialog->style())
                ->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, APainter, widget);
        }
        // Undoes the pen and font changes, so later rows and the view's own painting start
        // unchanged.
        APainter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem &AOption, const QModelIndex &AIndex) const override
    {
        // The width is the text's advance alone. The height is the same for every row, which
        // matches setUniformItemSizes.
        return {AOption.fontMetrics.horizontalAdvance(AIndex.data().toString()), FDialog->ItemHeight()};
    }

private:
    TListSelectDialog *FDialog;
};

} // namespace

// As a Qt::Popup, the window closes when the user clicks outside it.
TListSelectDialog::TListSelectDialog(QWidget *AParent) : QWidget(AParent, Qt::Popup | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("ListSelectDialog"));
    lbSelect = new QListWidget(this);
    lbSelect->setObjectName(QStringLiteral("lbSelect"));
    lbSelect->setItemDelegate(new TSelectDelegate(this, lbSelect));
    lbSelect->setUniformItemSizes(true);
    lbSelect->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Mouse releases arrive at the viewport, not the list, so the viewport is filtered to catch
    // clicks.
    lbSelect->viewport()->installEventFilter(this);
    lbSelect->installEventFilter(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(lbSelect);
}

int TListSelectDialog::ItemHeight() const
{
    // 17 pixels, the row height the popup was laid out for; more where the font needs it.
    return qMax(17, fontMetrics().height() + 2 * (fontMetrics().height() * 18 / 100));
}

void TListSelectDialog::Assign(const TSelectItems &AItems, int AIndex)
{
    lbSelect->clear();
    // Only the index order is sorted, and the sort is stable, so entries that compare equal keep
    // their input order.
    QList<int> order(AItems.size());
    std::iota(order.begin(), order.end(), 0);
    if (FSorted)
        std::stable_sort(order.begin(), order.end(), [&AItems](int a, int b) {
            return AItems.at(a).first.compare(AItems.at(b).first, Qt::CaseInsensitive) < 0;
        });
    for (const int i : std::as_const(order)) {
        auto *item = new QListWidgetItem(AItems.at(i).first, lbSelect);
        item->setData(ValueRole, AItems.at(i).second);
        // i is the input position, so AIndex marks the right entry even after sorting.
        if (i == AIndex)
            lbSelect->setCurrentItem(item);
    }
    // An out-of-range AIndex leaves no entry marked.
    if (AIndex < 0 || AIndex >= AItems.size())
        lbSelect->setCurrentRow(-1);
}

void TListSelectDialog::ShowList(QPoint APos, int AHeight)
{
    const int count = lbSelect->count();
    if (count == 0)
        return;
    int widest = 0;
    for (int i = 0; i < count; ++i)
        widest = qMax(widest, fontMetrics().horizontalAdvance(lbSelect->item(i)->text()));

    const int itemHeight = ItemHeight();
    const int frame = 2 * lbSelect->frameWidth();
    const int allItems = itemHeight * count;
    // For 20 rows of 17 pixels (340): AHeight 200 gives 200, while AHeight 0 or 400 gives 346.
    int height = AHeight != 0 && AHeight < allItems ? AHeight : allItems + 6;
    // Never taller than the screen: a long list scrolls.
    const QScreen *screen = ScreenNearest(APos);
    if (screen)
        height = qMin(height, screen->availableGeometry().height() - ScaleForScreen(60, screen));
    // The list scrolls when its inner height cannot hold every row; the scroll bar's width is then
    // added.
    const bool scrolls = height - frame < allItems;
    const int indent = itemHeight * 18 / 100;
    // With the widest text at 120, a 17-pixel row (indent 3) and a 1-pixel frame: 120+6+2+11 =
    // 139.
    int width = widest + 2 * indent + frame + 11;
    if (scrolls)
        width += style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, lbSelect);
    // Never narrower than FWidth, but still capped by the screen below.
    width = qMax(width, FWidth);
    if (screen)
        width = qMin(width, screen->availableGeometry().width() - ScaleForScreen(40, screen));
    resize(width, height);
    PlaceForm(this, APos);
    show();
    lbSelect->setFocus();
    if (lbSelect->currentItem())
        lbSelect->scrollToItem(lbSelect->currentItem());
}

void TListSelectDialog::Choose(int ARow)
{
    // A row of -1 (Enter with nothing marked) or one past the end chooses nothing.
    if (ARow < 0 || ARow >= lbSelect->count())
        return;
    const int value = lbSelect->item(ARow)->data(ValueRole).toInt();
    // The popup is hidden before the slots connected to OnSelect run.
    hide();
    emit OnSelect(value);
}

bool TListSelectDialog::eventFilter(QObject *AWatched, QEvent *AEvent)
{
    if (AWatched == lbSelect->viewport() && AEvent->type() == QEvent::MouseButtonRelease) {
        auto *mouse = static_cast<QMouseEvent *>(AEvent);
        const QModelIndex index = lbSelect->indexAt(mouse->position().toPoint());
        // Other buttons, and releases outside any row, go on to the list.
        if (mouse->button() == Qt::LeftButton && index.isValid()) {
            Choose(index.row());
            return true;
        }
    }
    return QWidget::eventFilter(AWatched, AEvent);
}

void TListSelectDialog::keyPressEvent(QKeyEvent *AEvent)
{
    switch (AEvent->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        Choose(lbSelect->currentRow());
        break;
    case Qt::Key_Escape:
        // Hides without emitting OnSelect.
        hide();
        break;
    default:
        QWidget::keyPressEvent(AEvent);
    }
}
