// TGridHeader: the titles of the data grid. The arrow of the column the
// rows are sorted by stands in a band of its own above the titles, centred
// over its column, as data grids on the desktop draw it: a narrow column
// ("Страниц") keeps its whole title, and the columns need no room for it.
// It points up (▲) while the rows ascend and down (▼) while they descend.
#pragma once

#include <QHeaderView>

namespace pagorix::ui {

class TGridHeader : public QHeaderView {
  Q_OBJECT

 public:
  // The band above the titles, in pixels.
  static constexpr int kArrowBand = 8;

  explicit TGridHeader(QWidget* parent = nullptr);

  // The arrow over `column` (-1: none).
  void ShowSortArrow(int column, bool descending);
  bool Descending() const { return descending_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintSection(QPainter* painter, const QRect& rect, int logical_index) const override;

 private:
  bool descending_ = false;
};

}  // namespace pagorix::ui
