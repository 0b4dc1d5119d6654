/*
 * Paints column titles in a header made taller by one band, which the sort arrow has to itself.
 * ShowSortArrow stores the direction here and the column in the base view's sort indicator, then
 * asks for a repaint; paintSection reads both back and draws background, label and arrow as
 * separate steps.
 */
#include "app/ui/grid_header.h"

#include <QPainter>
#include <QStyleOptionHeader>

namespace pagorix::ui {
namespace {

// The arrow's width, in pixels.
constexpr int kArrowWidth = 12;

}  // namespace

TGridHeader::TGridHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {}

void TGridHeader::ShowSortArrow(int column, bool descending) {
  descending_ = descending;
  // The view's own sort indicator holds the column (and draws nothing: see
  // paintSection).
  setSortIndicatorShown(column >= 0);
  setSortIndicator(column, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
  viewport()->update();
}

QSize TGridHeader::sizeHint() const { return QHeaderView::sizeHint() + QSize(0, kArrowBand); }

QSize TGridHeader::minimumSizeHint() const { return QHeaderView::minimumSizeHint() + QSize(0, kArrowBand); }

void TGridHeader::paintSection(QPainter* painter, const QRect& rect, int logical_index) const {
  if (!rect.isValid()) return;
  QStyleOptionHeaderV2 option;
  initStyleOption(&option);
  initStyleOptionForIndex(&option, logical_index);
  option.rect = rect;
  const bool sorted = isSortIndicatorShown() && sortIndicatorSection() == logical_index;
  // Drawn apart below: the style would put it over the title's end.
  option.sortIndicator = QStyleOptionHeader::None;
  painter->save();
  style()->drawControl(QStyle::CE_HeaderSection, &option, painter, this);
  QStyleOptionHeaderV2 label = option;
  // The label loses its top 8 pixels to the band: a label area from y 0 to 29 becomes 8 to 29,
  // matching the 8 that both size hints add.
  label.rect = style()->subElementRect(QStyle::SE_HeaderLabel, &option, this).adjusted(0, kArrowBand, 0, 0);
  style()->drawControl(QStyle::CE_HeaderLabel, &label, painter, this);
  if (sorted) {
    QStyleOptionHeader arrow = option;
    arrow.sortIndicator = descending_ ? QStyleOptionHeader::SortDown : QStyleOptionHeader::SortUp;
    // For a section 100 pixels wide at x 0, center().x() is 49, so the 12-pixel arrow starts at
    // 43.
    arrow.rect = QRect(rect.center().x() - kArrowWidth / 2, rect.top() + 1, kArrowWidth, kArrowBand + 1);
    style()->drawPrimitive(QStyle::PE_IndicatorHeaderArrow, &arrow, painter, this);
  }
  painter->restore();
}

}  // namespace pagorix::ui
