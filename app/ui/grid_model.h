// TGridModel: the item model of the job log grid. It is a data link of the
// grid's data source, so it sees exactly the window of records the dataset
// keeps for it: one model row per row of the link's window, which the grid
// sizes to the rows it can show. The grid therefore reads only what it
// shows, whatever the size of the table, and scrolling moves the dataset
// (the current record stays among the rows on screen, as in any data grid).
//
// The texts of the window's rows are copied when the link hears of a
// change; the view paints from that copy, so it never touches the dataset
// while painting and stands still while the dataset's controls are
// disabled (the link hears nothing then).
#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dataset/DataSource.h"

namespace pagorix::ui {

struct TGridColumn {
  std::string field_name;
  QString title;
  // The designed width in pixels. A column is made wider where the font
  // in use needs more room for its title or for `sample`, a value of the
  // column's fixed format (a date, a time), so neither is cut off.
  int width = 64;
  std::optional<QColor> color;  // none: the grid's own
  std::optional<QFont> font;    // none: the grid's own
  QString sample;
  // A field of the job's accounting record rather than of the log itself:
  // its text comes through the model's detail lookup.
  bool from_detail = false;
  // The text shown for a stored text (none: the text itself).
  std::function<QString(const QString&)> display;
  // Right-aligned although `display` shows it (an amount of money).
  bool align_right = false;
};

// The texts (in the program's code page) of `fields` in the accounting
// record of the job whose key text is `key`; empty texts when it has none.
using TDetailLookup =
    std::function<std::vector<std::string>(const std::string& key, const std::vector<std::string>& fields)>;

class TGridModel : public QAbstractTableModel, public dataset::TDataLink {
  Q_OBJECT

 public:
  explicit TGridModel(QObject* parent = nullptr);
  ~TGridModel() override;

  void SetColumns(std::vector<TGridColumn> columns);
  const std::vector<TGridColumn>& Columns() const { return columns_; }
  // The field shown in a column (null when the dataset lacks it).
  dataset::TField* ColumnField(int column) const;

  // Where the accounting columns find their texts; rows are read again.
  void SetDetailLookup(TDetailLookup lookup);
  // Reads the rows again (the accounting record changed without the log).
  void Refresh() { Reload(); }

  // The number of rows the view can show; the link's window follows.
  void SetVisibleRows(int rows);

  // The dataset's current record as a model row (-1: none).
  int CurrentRow() const;
  // Makes `row` of the window the dataset's current record.
  void MoveToRow(int row);
  // Moves the dataset's current record; posts or cancels an edit first.
  // Returns how far it moved.
  int MoveBy(int distance);
  // Appends an empty record (the dataset is then inserting).
  void AppendRow();
  // The current record's bookmark (empty on a new row not yet posted).
  dataset::TBookmark CurrentBookmark() const;
  // Deletes the record of `chosen` (a CurrentBookmark taken earlier), also
  // when the dataset has moved since; an empty bookmark deletes the current
  // record. No question: the view asks.
  void DeleteChosen(const dataset::TBookmark& chosen);
  // Leaves an edit or insert without keeping it.
  void CancelEdit();
  // The dataset's position for a scroll bar: record number and count.
  int RecordNumber() const;
  int TotalRecords() const;
  void GoToRecordNumber(int number);
  bool CanEdit() const;

  // QAbstractItemModel.
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  // Writes the text into the field of that row's record and posts it.
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

 signals:
  // The dataset's current record is now this row (after any change).
  void CurrentRowChanged(int row);
  // The dataset's position or record count changed (for the scroll bar).
  void PositionChanged();

 protected:
  // TDataLink.
  void ActiveChanged() override;
  void DataSetChanged() override;
  void DataSetScrolled(int distance) override;
  void RecordChanged(const dataset::TField* field) override;
  void EditingChanged() override;
  void LayoutChanged() override;

 private:
  // Copies the texts of the link's rows and tells the view what changed.
  void Reload();
  std::vector<QStringList> ReadRows();
  dataset::TDataSet* OpenDataSet() const;

  std::vector<TGridColumn> columns_;
  TDetailLookup detail_lookup_;
  std::vector<QStringList> rows_;
  int current_row_ = -1;
  bool reloading_ = false;
};

}  // namespace pagorix::ui
