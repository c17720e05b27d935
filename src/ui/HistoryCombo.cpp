/*
 * Makes an editable QComboBox look and act like a plain edit line while it has at most one history
 * entry, and fills and saves its entries through ReadHistory and WriteHistory under a file name
 * and section. The plain look comes from a proxy style that removes the drop-down button and draws
 * a line-edit frame. SetComboDropDown adds or removes that style depending on whether a list is
 * wanted. ReadHistoryCombo is the usual caller and decides by the number of entries it read.
 */
#include "ui/HistoryCombo.h"

#include "config/IniHistory.h"
#include "util/FileUtils.h"

#include <QApplication>
#include <QComboBox>
#include <QProxyStyle>
#include <QStringList>
#include <QStyleOptionFrame>

namespace {

// Lays out and draws an editable combo box as a plain edit line: no drop-down button, the
// edit field over the whole width, the frame of a line edit.
class TPlainEditStyle final : public QProxyStyle
{
public:
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl subControl,
                         const QWidget *widget) const override
    {
        // Only the arrow and the edit field get new geometry; every other sub-control and control
        // keeps the base style's.
        if (control == CC_ComboBox &&
            (subControl == SC_ComboBoxArrow || subControl == SC_ComboBoxEditField)) {
            const QRect frame = QProxyStyle::subControlRect(control, option, SC_ComboBoxFrame, widget);
            if (subControl == SC_ComboBoxArrow)
                return QRect(frame.right() + 1, frame.top(), 0, frame.height());
            QRect field = QProxyStyle::subControlRect(control, option, subControl, widget);
            // Mirrors the field's left inset onto the right: with the frame from 0 to 199 and the
            // field starting at 3, the field now ends at 196, over the arrow's space.
            field.setRight(frame.right() - (field.left() - frame.left()));
            return field;
        }
        return QProxyStyle::subControlRect(control, option, subControl, widget);
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget) const override
    {
        if (control == CC_ComboBox) {
            QStyleOptionFrame frame;
            // Copies the common option fields (rect, state, palette) so the panel is drawn in the
            // box's place and state.
            frame.QStyleOption::operator=(*option);
            frame.lineWidth = pixelMetric(PM_DefaultFrameWidth, option, widget);
            frame.midLineWidth = 0;
            frame.state |= State_Sunken;
            drawPrimitive(PE_PanelLineEdit, &frame, painter, widget);
            return;
        }
        QProxyStyle::drawComplexControl(control, option, painter, widget);
    }
};

QStringList Items(const QComboBox *box)
{
    QStringList items;
    items.reserve(box->count());
    for (int i = 0; i < box->count(); ++i)
        items.append(box->itemText(i));
    return items;
}

} // namespace

void SetComboDropDown(QComboBox *box, bool dropDown)
{
    auto *plainStyle = dynamic_cast<TPlainEditStyle *>(box->style());
    // Changes only when the box is not already in the wanted state; a box that uses a style other
    // than the application's is left alone.
    if (dropDown && plainStyle) {
        // The box goes back to the application style before the proxy is deleted, so it never
        // holds a deleted style.
        box->setStyle(nullptr);
        delete plainStyle;
    } else if (!dropDown && !plainStyle && box->style() == QApplication::style()) {
        // A proxy of the application's style, owned by the box.
        auto *style = new TPlainEditStyle;
        style->setParent(box);
        box->setStyle(style);
    }
}

void ReadHistoryCombo(const QString &fileName, const QString &section, QComboBox *box, bool convert,
                      int maxCount)
{
    QStringList items = Items(box);
    // A negative maxCount uses the box's visible line count as the limit; the current items are
    // replaced only when ReadHistory succeeds.
    if (ReadHistory(fileName, section, QString(), convert, maxCount < 0 ? box->maxVisibleItems() : maxCount,
                    items)) {
        box->clear();
        box->addItems(items);
    }
    // Both forms take typed text: a box without history must still accept a new entry.
    box->setEditable(true);
    if (box->count() > 0)
        box->setCurrentIndex(0);
    // With one entry, that entry is already in the edit field, so a list would offer nothing more.
    SetComboDropDown(box, box->count() > 1);
}

void WriteHistoryCombo(const QString &fileName, const QString &section, bool erase, bool convert,
                       const QComboBox *box)
{
    // Saves the item texts, not the edit text.
    WriteHistory(fileName, section, QString(), convert, Items(box), erase);
}
