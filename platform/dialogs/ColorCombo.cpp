/*
 * Fills a combo box from a fixed colour table and paints its entries as swatches, with or without
 * names. The colour travels as item data: writing a colour looks up its entry, and a change of
 * entry comes back through Remember into FColorValue, which also holds colours that have no entry.
 * The open list is drawn by the delegate and the closed box by paintEvent, both through
 * PaintEntry, where an empty name means a swatch alone.
 */
#include "ColorCombo.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QStylePainter>

#include <array>

namespace {

struct TColorEntry {
    TColor Color;
    const char* Name;
};

// Item i of the box is entry i of this table; SetDisplayNames relies on the same order and count.
constexpr std::array<TColorEntry, 16> COLOR_ENTRIES{{
    {clBlack, "Black"},   {clMaroon, "Maroon"}, {clGreen, "Green"},     {clOlive, "Olive"},
    {clNavy, "Navy"},     {clPurple, "Purple"}, {clTeal, "Teal"},       {clGray, "Gray"},
    {clSilver, "Silver"}, {clRed, "Red"},       {clLime, "Lime"},       {clYellow, "Yellow"},
    {clBlue, "Blue"},     {clFuchsia, "Fuchsia"}, {clAqua, "Aqua"},     {clWhite, "White"},
}};

// This must stay Qt::UserRole, the role that addItem, findData and itemData use when none is
// given.
constexpr int COLOR_ROLE = Qt::UserRole;
constexpr int SWATCH_MARGIN = 2;
constexpr int NAME_GAP = 4;

// One entry inside `box`: a framed swatch filling it, or, with a name, a swatch twice as wide
// as high followed by the name.
void PaintEntry(QPainter& painter, const QRect& box, TColor color, const QString& name,
                const QPalette& palette, QPalette::ColorRole textRole)
{
    QRect swatch = box.adjusted(SWATCH_MARGIN, SWATCH_MARGIN, -SWATCH_MARGIN, -SWATCH_MARGIN);
    // In a box 100 by 20 the margins leave 96 by 16, and the swatch becomes 32 wide.
    if (!name.isEmpty())
        swatch.setWidth(qMin(swatch.width(), 2 * swatch.height()));
    painter.save();
    // The frame keeps a swatch as pale as the background visible.
    painter.setPen(palette.color(QPalette::Text));
    painter.setBrush(ColorToQColor(color));
    // A one-pixel outline reaches one pixel beyond the rectangle's width and height, hence the -1
    // to stay inside the swatch.
    painter.drawRect(swatch.adjusted(0, 0, -1, -1));
    if (!name.isEmpty()) {
        // right() is the swatch's last pixel, so 1 is added before the gap: with the box at 0 and
        // the swatch ending on pixel 33, the text starts at 38.
        const QRect textBox = box.adjusted(swatch.right() - box.left() + 1 + NAME_GAP, 0, 0, 0);
        painter.setPen(palette.color(textRole));
        painter.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter, name);
    }
    painter.restore();
}

class TSwatchDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override
    {
        QStyleOptionViewItem item(option);
        initStyleOption(&item, index);
        const QString name = item.text;
        // The name is taken out after it has been copied, or the style would draw it as well,
        // under the swatch.
        item.text.clear();
        // The style draws the row's background, so the current entry shows highlighted
        // around its swatch.
        const QStyle* style = item.widget ? item.widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &item, painter, item.widget);
        const bool selected = item.state & QStyle::State_Selected;
        PaintEntry(*painter, item.rect, index.data(COLOR_ROLE).toInt(), name, item.palette,
                   selected ? QPalette::HighlightedText : QPalette::Text);
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        // Keeps a row one text line plus both margins high, also when the names are off and the
        // item has no text to measure.
        size.setHeight(qMax(size.height(), option.fontMetrics.height() + 2 * SWATCH_MARGIN));
        return size;
    }
};

} // namespace

TColorComboBox::TColorComboBox(QWidget* parent) : QComboBox(parent)
{
    setEditable(false);
    setItemDelegate(new TSwatchDelegate(this));
    // Room for a swatch even though the entries have no text.
    setMinimumContentsLength(6);
    for (const TColorEntry& entry : COLOR_ENTRIES) {
        const QString name = QString::fromLatin1(entry.Name);
        addItem(name, entry.Color);
        // The name is also kept under these two roles because SetDisplayNames(false) blanks only
        // the item's text.
        setItemData(count() - 1, name, Qt::ToolTipRole);
        setItemData(count() - 1, name, Qt::AccessibleTextRole);
    }
    setCurrentIndex(findData(FColorValue));
    // Connected last, since adding the first item already changes the current index and would call
    // Remember during the filling.
    connect(this, &QComboBox::currentIndexChanged, this, &TColorComboBox::Remember);
}

void TColorComboBox::SetColorValue(TColor value)
{
    // The colour is stored before the index changes. With an entry, Remember then writes the same
    // colour again; without one, findData gives -1 and Remember leaves the stored colour alone.
    FColorValue = value;
    setCurrentIndex(findData(value));
    update();
}

void TColorComboBox::SetDisplayNames(bool value)
{
    if (FDisplayNames == value)
        return;
    FDisplayNames = value;
    for (int i = 0; i < count(); ++i)
        setItemText(i, value ? QString::fromLatin1(COLOR_ENTRIES[i].Name) : QString());
    update();
}

void TColorComboBox::Remember(int index)
{
    // No entry (-1) only ever comes from writing a colour without one: keep that colour.
    if (index >= 0)
        FColorValue = itemData(index).toInt();
}

void TColorComboBox::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // The style draws only the frame and arrow here; the content is painted below.
    option.currentText.clear();
    option.currentIcon = QIcon();
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    // A remembered colour without an entry is not shown: the field stays empty.
    if (currentIndex() < 0)
        return;
    const QRect field =
        style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    PaintEntry(painter, field, FColorValue, currentText(), palette(), QPalette::Text);
}
