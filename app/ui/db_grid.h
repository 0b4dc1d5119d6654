// TDBGrid: the data grid. A table view over a TGridModel whose rows are the
// link's window: the view never scrolls vertically itself; its scroll bar,
// the wheel and the navigation keys move the dataset instead, and the
// window follows. Editing a cell posts it; Down on the last record or
// Insert appends a record; Ctrl+Delete deletes the current record after a
// confirmation question; Escape gives up an edit or an unposted new record,
// and so does leaving the grid while a new record holds nothing yet.
#pragma once

#include <QScrollBar>
#include <QTableView>

#include "app/ui/grid_header.h"
#include "app/ui/grid_model.h"

namespace pagorix::ui {

class TDBGrid : public QTableView {
  Q_OBJECT

 public:
  explicit TDBGrid(QWidget* parent = nullptr);
  ~TDBGrid() override;

  TGridModel& Model() { return model_; }
  void SetDataSource(dataset::TDataSource* source);
  void SetColumns(std::vector<TGridColumn> columns);
  // The field of the current column (the grid's selected field).
  dataset::TField* SelectedField() const;
  // Rows that fit on screen: the size of the link's window.
  int VisibleRowCount() const;
  QScrollBar& RecordScrollBar() { return scroll_bar_; }
  // A cell editor is open.
  bool Editing() const { return state() == QAbstractItemView::EditingState; }

  // The question asked before a deletion; tests replace it.
  std::function<bool()> ConfirmDelete;

  // Shows which column the rows are sorted by (none: -1); the grid itself
  // sorts nothing, its owner does when it hears TitleClick.
  void ShowSortIndicator(int column, bool descending);

 signals:
  // A column title was clicked.
  void TitleClick(int column);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  bool viewportEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void FollowCurrentRow(int row);
  void UpdateScrollBar();
  void PlaceScrollBar();
  void UpdateVisibleRows();
  void UpdateRowHeight();
  void OnScrollAction(int action);
  void AskAndDelete();

  TGridModel model_;
  QScrollBar scroll_bar_;
  TGridHeader* header_ = nullptr;
  bool following_ = false;
};

}  // namespace pagorix::ui
