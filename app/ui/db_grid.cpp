/*
 * Shows a dataset through a grid model that is told how many rows fit in the viewport. Keys, the
 * wheel and the record scroll bar move the dataset through the model instead of scrolling the
 * view. The model's signals then bring the view's current cell and the scroll bar to where the
 * dataset stands. A click on a cell goes the other way, through currentChanged, and the flag
 * following_ keeps the two directions from calling each other in a circle.
 */
#include "app/ui/db_grid.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMessageBox>
#include <QWheelEvent>

#include "app/ui/error_box.h"
#include "app/ui/message_box.h"

namespace pagorix::ui {

TDBGrid::TDBGrid(QWidget* parent) : QTableView(parent), scroll_bar_(Qt::Vertical, this) {
  header_ = new TGridHeader(this);
  setHorizontalHeader(header_);
  setModel(&model_);
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  horizontalHeader()->setHighlightSections(false);
  // A click on a title is the owner's to act on (it sorts); the view
  // keeps its own sorting off.
  horizontalHeader()->setSectionsClickable(true);
  horizontalHeader()->setSortIndicatorShown(false);
  connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &TDBGrid::TitleClick);
  horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  horizontalHeader()->setStretchLastSection(false);
  // The view's own vertical bar stays off; scroll_bar_ stands in its place and counts the
  // dataset's records, not the view's rows.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setSelectionBehavior(QAbstractItemView::SelectItems);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setShowGrid(true);
  setWordWrap(false);
  setTabKeyNavigation(true);
  setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                  QAbstractItemView::AnyKeyPressed);
  setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  UpdateRowHeight();

  scroll_bar_.setRange(0, 0);
  scroll_bar_.setTracking(true);
  // actionTriggered comes from what the operator does with the bar; setting the value in
  // UpdateScrollBar does not raise it, so showing a position never moves the dataset.
  connect(&scroll_bar_, &QScrollBar::actionTriggered, this, [this](int action) {
    Guarded([&] { OnScrollAction(action); });
  });
  connect(&model_, &TGridModel::CurrentRowChanged, this, &TDBGrid::FollowCurrentRow);
  connect(&model_, &TGridModel::PositionChanged, this, &TDBGrid::UpdateScrollBar);

  // The default question, held in a member so that it can be replaced. Cancel is the default
  // button, so a stray Enter deletes nothing.
  ConfirmDelete = [this] {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Подтверждение"), QStringLiteral("Удалить запись?"),
                    QMessageBox::Ok | QMessageBox::Cancel, this);
    box.setDefaultButton(QMessageBox::Cancel);
    FitToCaption(box);
    return box.exec() == QMessageBox::Ok;
  };
}

TDBGrid::~TDBGrid() {
  // Disconnected first, so that anything the model signals while it lets go of its source reaches
  // no slot of a grid being destroyed.
  disconnect(&model_, nullptr, this, nullptr);
  model_.SetDataSource(nullptr);
}

void TDBGrid::SetDataSource(dataset::TDataSource* source) {
  model_.SetDataSource(source);
  UpdateVisibleRows();
}

void TDBGrid::SetColumns(std::vector<TGridColumn> columns) {
  model_.SetColumns(std::move(columns));
  // Read back from the model, since the argument has been moved from.
  const auto& set = model_.Columns();
  // Cell and title text need this much room beyond their glyphs.
  const int padding = 2 * style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, this) + 4;
  const QFontMetrics title_metrics(horizontalHeader()->font());
  for (int column = 0; column < static_cast<int>(set.size()); ++column) {
    const TGridColumn& wanted = set[static_cast<size_t>(column)];
    const QFontMetrics cell_metrics(wanted.font.value_or(font()));
    // The widest of three wins: the width asked for, the title and the sample text, the last two
    // with padding. With a width of 50, a title of 60, a sample of 90 and padding of 8, the column
    // becomes 98.
    int width = wanted.width;
    width = std::max(width, title_metrics.horizontalAdvance(wanted.title) + padding);
    if (!wanted.sample.isEmpty()) width = std::max(width, cell_metrics.horizontalAdvance(wanted.sample) + padding);
    setColumnWidth(column, width);
  }
}

void TDBGrid::ShowSortIndicator(int column, bool descending) { header_->ShowSortArrow(column, descending); }

dataset::TField* TDBGrid::SelectedField() const {
  // With no current cell the first column counts as selected.
  const int column = currentIndex().isValid() ? currentIndex().column() : 0;
  return model_.ColumnField(column);
}

int TDBGrid::VisibleRowCount() const {
  const int row_height = std::max(verticalHeader()->defaultSectionSize(), 1);
  // Whole rows only: a viewport 310 high with rows of 20 gives 15. The result is at least 1, even
  // for a grid squeezed to nothing, so a page step still moves.
  return std::max(viewport()->height() / row_height, 1);
}

void TDBGrid::resizeEvent(QResizeEvent* event) {
  QTableView::resizeEvent(event);
  // The bar is placed outside Guarded, as it touches no data; the new row count goes to the model
  // and so may reach the dataset.
  PlaceScrollBar();
  Guarded([&] { UpdateVisibleRows(); });
}

bool TDBGrid::viewportEvent(QEvent* event) {
  // Row heights can change with the font; the window follows.
  if (event->type() == QEvent::Resize) PlaceScrollBar();
  return QTableView::viewportEvent(event);
}

void TDBGrid::UpdateRowHeight() {
  // Rows a little taller than the font, as a data grid draws them.
  verticalHeader()->setMinimumSectionSize(fontMetrics().height() + 2);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
}

void TDBGrid::changeEvent(QEvent* event) {
  QTableView::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    // The row height has to be renewed first, because VisibleRowCount divides by it.
    UpdateRowHeight();
    Guarded([&] { UpdateVisibleRows(); });
  }
}

void TDBGrid::PlaceScrollBar() {
  // The record scroll bar takes the place of the view's own vertical bar at
  // the right edge, from the top of the titles to the bottom of the rows.
  const QRect area = viewport()->geometry();
  const int width = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  const int top = horizontalHeader()->isVisible() ? horizontalHeader()->geometry().top() : area.top();
  // QRect's right() and bottom() are the last pixels inside, hence the + 1. For an area from 0 to
  // 399 and a bar 16 wide, the bar starts at 384 and ends at 399. It lies over the viewport's
  // edge, so it must be raised above it.
  scroll_bar_.setGeometry(area.right() + 1 - width, top, width, area.bottom() + 1 - top);
  scroll_bar_.raise();
  scroll_bar_.show();
}

void TDBGrid::UpdateVisibleRows() { model_.SetVisibleRows(VisibleRowCount()); }

// Brings the view's current cell to the dataset's row and keeps the column. setCurrentIndex calls
// currentChanged before it returns; following_ is set around it so that this call does not move
// the dataset again. A negative row leaves the current cell as it is.
void TDBGrid::FollowCurrentRow(int row) {
  if (row < 0) return;
  following_ = true;
  const int column = currentIndex().isValid() ? currentIndex().column() : 0;
  setCurrentIndex(model_.index(row, column));
  following_ = false;
}

void TDBGrid::UpdateScrollBar() {
  const int total = model_.TotalRecords();
  // Blocks the bar's signals while its range and value are set from the model.
  const QSignalBlocker blocker(scroll_bar_);
  // Record numbers start at 1 and the bar at 0: for record 37 of 100 the range is 0 to 99 and the
  // value 36. An empty table gives 0 to 0.
  scroll_bar_.setRange(0, std::max(total - 1, 0));
  scroll_bar_.setPageStep(std::max(VisibleRowCount(), 1));
  scroll_bar_.setValue(std::max(model_.RecordNumber() - 1, 0));
}

// Turns an action on the bar into a move of the dataset. While dragging, sliderPosition() holds
// the place asked for, and 1 is added to make it a record number. The bar is updated by a queued
// call, which runs after the slider has finished with the action.
void TDBGrid::OnScrollAction(int action) {
  switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: model_.MoveBy(1); break;
    case QAbstractSlider::SliderSingleStepSub: model_.MoveBy(-1); break;
    case QAbstractSlider::SliderPageStepAdd: model_.MoveBy(VisibleRowCount()); break;
    case QAbstractSlider::SliderPageStepSub: model_.MoveBy(-VisibleRowCount()); break;
    case QAbstractSlider::SliderToMinimum: model_.GoToRecordNumber(1); break;
    case QAbstractSlider::SliderToMaximum: model_.GoToRecordNumber(model_.TotalRecords()); break;
    case QAbstractSlider::SliderMove: model_.GoToRecordNumber(scroll_bar_.sliderPosition() + 1); break;
    default: break;
  }
  // The slider shows where the dataset went, not where it was dragged.
  QMetaObject::invokeMethod(this, &TDBGrid::UpdateScrollBar, Qt::QueuedConnection);
}

void TDBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QTableView::currentChanged(current, previous);
  // Passes on only a change of row made in the view: moves that come from the model, a cleared
  // index and a step to another column of the same row stop here.
  if (following_ || !current.isValid() || current.row() == model_.CurrentRow()) return;
  Guarded([&] { model_.MoveToRow(current.row()); });
}

void TDBGrid::focusOutEvent(QFocusEvent* event) {
  QTableView::focusOutEvent(event);
  // An appended record the operator left without typing anything is given
  // up (an open cell editor takes the focus without leaving the grid).
  dataset::TDataSet* dataset = model_.DataSet();
  if (state() != QAbstractItemView::EditingState && dataset && dataset->State() == dataset::dsInsert &&
      !dataset->Modified())
    Guarded([&] { model_.CancelEdit(); });
}

void TDBGrid::AskAndDelete() {
  // Nothing is asked when the table cannot be edited or shows no rows.
  if (!model_.CanEdit() || model_.rowCount() == 0) return;
  // The question's event loop lets the watcher's scans run: the record
  // deleted is the one the operator was asked about.
  const dataset::TBookmark chosen = model_.CurrentBookmark();
  // With ConfirmDelete left empty the record is deleted without a question.
  if (ConfirmDelete && !ConfirmDelete()) return;
  model_.DeleteChosen(chosen);
}

// While a cell editor is open, keys go to the view alone. Otherwise navigation keys move the
// dataset, and a key not used here goes on to QTableView, which handles moves between columns and
// typing that opens an editor.
void TDBGrid::keyPressEvent(QKeyEvent* event) {
  if (state() == QAbstractItemView::EditingState) {
    QTableView::keyPressEvent(event);
    return;
  }
  const bool ctrl = event->modifiers() & Qt::ControlModifier;
  bool handled = true;
  Guarded([&] {
    switch (event->key()) {
      case Qt::Key_Up: model_.MoveBy(-1); break;
      case Qt::Key_Down: {
        // Past the last record a new one is appended, as in any data grid.
        const bool browsing = model_.DataSet() && model_.DataSet()->State() == dataset::dsBrowse;
        // `browsing` is read before the move, which may itself change the dataset's state. So Down
        // on the last record appends only if no edit or insert was under way; in an empty grid it
        // appends at once.
        if (model_.rowCount() == 0 || (model_.MoveBy(1) == 0 && browsing)) model_.AppendRow();
        break;
      }
      case Qt::Key_PageUp: model_.MoveBy(-VisibleRowCount()); break;
      case Qt::Key_PageDown: model_.MoveBy(VisibleRowCount()); break;
      case Qt::Key_Home:
      case Qt::Key_End:
        // Only with Ctrl do Home and End go to the first and last record; alone they are left to
        // the view, which moves within the row.
        if (ctrl) {
          if (event->key() == Qt::Key_Home)
            model_.GoToRecordNumber(1);
          else
            model_.GoToRecordNumber(model_.TotalRecords());
        } else {
          handled = false;
        }
        break;
      case Qt::Key_Insert: model_.AppendRow(); break;
      case Qt::Key_Delete:
        if (ctrl)
          AskAndDelete();
        else
          handled = false;
        break;
      case Qt::Key_Escape: model_.CancelEdit(); break;
      default: handled = false;
    }
  });
  if (!handled) QTableView::keyPressEvent(event);
}

void TDBGrid::wheelEvent(QWheelEvent* event) {
  // Qt reports 120 units for one notch of a common wheel. One notch away from the operator gives 1
  // and moves three records back; two notches towards the operator give -2 and move six forward.
  const int steps = event->angleDelta().y() / 120;
  if (steps != 0) Guarded([&] { model_.MoveBy(-steps * 3); });
  // Accepted without calling the base class, so the view does not scroll its rows on its own.
  event->accept();
}

}  // namespace pagorix::ui
