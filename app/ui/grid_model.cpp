/*
 * Mirrors a dataset's record window as a table of texts for a view, and turns the view's actions
 * back into dataset calls. A link notification leads to Reload, which has ReadRows copy the texts,
 * tells the view about rows added, removed or changed, and then announces the current row and
 * position. data() answers from that copy, while moving, editing and deleting go to the dataset,
 * whose notifications bring the result back the same way. OpenDataSet gates those calls, so with a
 * closed or absent dataset they do nothing.
 */
#include "app/ui/grid_model.h"

#include <algorithm>
#include <stdexcept>

#include "app/ui/ansi_text.h"
#include "app/ui/error_box.h"

namespace pagorix::ui {
namespace {

bool IsNumeric(dataset::TFieldType type) {
  switch (type) {
    case dataset::ftSmallint:
    case dataset::ftInteger:
    case dataset::ftWord:
    case dataset::ftFloat:
    case dataset::ftCurrency:
    case dataset::ftBCD:
    case dataset::ftAutoInc:
    case dataset::ftLargeint:
    case dataset::ftFMTBcd: return true;
    default: return false;
  }
}

bool InWriteState(dataset::TDataSetState state) {
  return state == dataset::dsEdit || state == dataset::dsInsert;
}

// All three arguments go into one arg() call, which substitutes them in a single pass; chained
// calls would also replace a "%2" the operator typed in the cell.
std::string UnstorableEditMessage(const QString& column, const QString& text) {
  return QString("Текст «%1» нельзя записать в столбец «%2»: в кодовой странице журнала (%3) нет некоторых "
                 "его символов. Кодовую страницу журнала задаёт ключ JobLogCodePage в файле pagorix-install.ini.")
      .arg(text, column, QString::number(AnsiCodePage()))
      .toStdString();
}

}  // namespace

TGridModel::TGridModel(QObject* parent) : QAbstractTableModel(parent) {}

TGridModel::~TGridModel() {
  reloading_ = true;  // no more notifications to the views
  SetDataSource(nullptr);
}

void TGridModel::SetColumns(std::vector<TGridColumn> columns) {
  // A new column set changes the model's width, which Reload has no signal for, so the view is
  // told to start over.
  beginResetModel();
  columns_ = std::move(columns);
  rows_ = ReadRows();
  endResetModel();
}

dataset::TDataSet* TGridModel::OpenDataSet() const {
  dataset::TDataSet* dataset = DataSet();
  return dataset && dataset->Active() && Active() ? dataset : nullptr;
}

dataset::TField* TGridModel::ColumnField(int column) const {
  dataset::TDataSet* dataset = DataSet();
  if (!dataset || column < 0 || column >= static_cast<int>(columns_.size())) return nullptr;
  const TGridColumn& wanted = columns_[static_cast<size_t>(column)];
  // An accounting column has no field in the log, so it gets null here; that is also what keeps it
  // from being edited.
  return wanted.from_detail ? nullptr : dataset->FindField(wanted.field_name);
}

void TGridModel::SetDetailLookup(TDetailLookup lookup) {
  detail_lookup_ = std::move(lookup);
  Reload();
}

void TGridModel::SetVisibleRows(int rows) {
  SetBufferCount(std::max(rows, 1));
  Reload();
}

int TGridModel::CurrentRow() const { return current_row_; }

void TGridModel::MoveToRow(int row) {
  if (!OpenDataSet() || row < 0 || row >= static_cast<int>(rows_.size())) return;
  const int distance = row - ActiveRecord();
  if (distance != 0) MoveBy(distance);
}

int TGridModel::MoveBy(int distance) {
  dataset::TDataSet* dataset = OpenDataSet();
  return dataset ? dataset->MoveBy(distance) : 0;
}

void TGridModel::AppendRow() {
  if (dataset::TDataSet* dataset = OpenDataSet(); dataset && CanEdit()) dataset->Append();
}

dataset::TBookmark TGridModel::CurrentBookmark() const {
  dataset::TDataSet* dataset = OpenDataSet();
  return dataset ? dataset->GetBookmark() : dataset::TBookmark();
}

void TGridModel::DeleteChosen(const dataset::TBookmark& chosen) {
  dataset::TDataSet* dataset = OpenDataSet();
  if (!dataset || !CanEdit() || dataset->IsEmpty()) return;
  // A bookmark of another record takes the dataset back there first; with an empty or matching one
  // the current record is deleted where it stands.
  if (!chosen.empty() && dataset->CompareBookmarks(dataset->GetBookmark(), chosen) != 0)
    dataset->GotoBookmark(chosen, ActiveRecord());
  dataset->Delete();
}

void TGridModel::CancelEdit() {
  if (dataset::TDataSet* dataset = OpenDataSet(); dataset && InWriteState(dataset->State())) dataset->Cancel();
}

int TGridModel::RecordNumber() const {
  dataset::TDataSet* dataset = OpenDataSet();
  return dataset && !dataset->IsEmpty() ? dataset->RecNo() : 0;
}

int TGridModel::TotalRecords() const {
  dataset::TDataSet* dataset = OpenDataSet();
  return dataset ? dataset->RecordCount() : 0;
}

void TGridModel::GoToRecordNumber(int number) {
  dataset::TDataSet* dataset = OpenDataSet();
  if (!dataset || number < 1) return;
  dataset->CheckBrowseMode();
  dataset->SetRecNo(number);
}

bool TGridModel::CanEdit() const {
  dataset::TDataSet* dataset = OpenDataSet();
  return dataset && !ReadOnly() && DataSource()->AutoEdit() && dataset->CanModify();
}

int TGridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant TGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size()) ||
      index.column() >= static_cast<int>(columns_.size()))
    return {};
  const TGridColumn& column = columns_[static_cast<size_t>(index.column())];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: return rows_[static_cast<size_t>(index.row())].value(index.column());
    case Qt::ForegroundRole:
      if (column.color) return *column.color;
      return {};
    case Qt::FontRole:
      if (column.font) return *column.font;
      return {};
    case Qt::TextAlignmentRole: {
      const dataset::TField* field = ColumnField(index.column());
      if (field && IsNumeric(field->DataType())) return QVariant(Qt::AlignRight | Qt::AlignVCenter);
      // Reached by columns without a numeric field. COPIES has no display function and the sample
      // "000", so it stands right; SUBMITTED's sample also starts with a digit, but its display
      // function rules it out, so it stands left.
      if (column.align_right ||
          (column.from_detail && !column.display && !column.sample.isEmpty() && column.sample.front().isDigit()))
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
      return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    }
    default: return {};
  }
}

QVariant TGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= static_cast<int>(columns_.size())) return {};
  if (role == Qt::DisplayRole) return columns_[static_cast<size_t>(section)].title;
  if (role == Qt::TextAlignmentRole) return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
  return {};
}

Qt::ItemFlags TGridModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  const dataset::TField* field = ColumnField(index.column());
  if (field && CanEdit() && !field->ReadOnly() && !field->Calculated() && !field->Lookup())
    flags |= Qt::ItemIsEditable;
  return flags;
}

bool TGridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || !index.isValid()) return false;
  dataset::TDataSet* dataset = OpenDataSet();
  dataset::TField* field = ColumnField(index.column());
  if (!dataset || !field || !(flags(index) & Qt::ItemIsEditable)) return false;
  const QString text = value.toString();
  // Closing an editor on unchanged text is no edit while browsing; during an edit or insert it
  // goes on, so that a new record can still be posted.
  if (text == data(index, Qt::EditRole).toString() && !InWriteState(dataset->State())) return false;
  // Text the table's code page cannot hold whole is refused, not stored
  // with '?' in place of what the operator typed.
  bool lost = false;
  const std::string stored = QStringToAnsi(text, &lost);
  if (lost) {
    const QString column = headerData(index.column(), Qt::Horizontal, Qt::DisplayRole).toString();
    // Thrown inside Guarded just to reach the error box; this happens before any move or Edit(),
    // so the record is untouched.
    Guarded([&] { throw std::runtime_error(UnstorableEditMessage(column, text)); });
    return false;
  }
  bool posted = false;
  Guarded([&] {
    try {
      // The field writes into the dataset's current record, so the edited row has to become
      // current before Edit() and SetAsString.
      MoveToRow(index.row());
      if (!Edit()) return;
      field->SetAsString(stored);
      dataset->Post();
      posted = true;
    } catch (...) {
      // A value the field refuses, or a record that cannot be written,
      // leaves the record as it was: the edit is given up.
      if (InWriteState(dataset->State())) dataset->Cancel();
      throw;
    }
  });
  return posted;
}

void TGridModel::ActiveChanged() { Reload(); }
void TGridModel::DataSetChanged() { Reload(); }
void TGridModel::DataSetScrolled(int /*distance*/) { Reload(); }
void TGridModel::RecordChanged(const dataset::TField* /*field*/) { Reload(); }
void TGridModel::EditingChanged() { Reload(); }
void TGridModel::LayoutChanged() { Reload(); }

// Steps the link's active record through the window so that the fields read each row's record, and
// puts it back afterwards, also when a read or the lookup throws; left elsewhere, the current row
// would be wrong.
std::vector<QStringList> TGridModel::ReadRows() {
  std::vector<QStringList> rows;
  dataset::TDataSet* dataset = OpenDataSet();
  if (!dataset) return rows;
  std::vector<dataset::TField*> fields;
  std::vector<std::string> detail_fields;
  for (int column = 0; column < static_cast<int>(columns_.size()); ++column) {
    fields.push_back(ColumnField(column));
    if (columns_[static_cast<size_t>(column)].from_detail)
      detail_fields.push_back(columns_[static_cast<size_t>(column)].field_name);
  }
  // Null when no accounting column is shown, no lookup is set or the dataset lacks the field; the
  // lookup is then not called and the accounting texts start out empty.
  dataset::TField* key_field = detail_fields.empty() || !detail_lookup_ ? nullptr : dataset->FindField("NUM_DATE");
  const int count = RecordCount();
  const int saved = ActiveRecord();
  rows.reserve(static_cast<size_t>(count));
  try {
    for (int row = 0; row < count; ++row) {
      SetActiveRecord(row);
      QStringList texts;
      texts.reserve(static_cast<qsizetype>(fields.size()));
      const std::vector<std::string> details =
          key_field ? detail_lookup_(key_field->AsString(), detail_fields) : std::vector<std::string>();
      // Counts accounting columns apart from the rest: with DDATE, COPIES, SHEETS the lookup's
      // texts 0 and 1 belong to columns 1 and 2. It advances even when the lookup returned too few
      // texts.
      size_t next_detail = 0;
      for (size_t column = 0; column < fields.size(); ++column) {
        const TGridColumn& wanted = columns_[column];
        QString text;
        if (wanted.from_detail) {
          if (next_detail < details.size()) text = AnsiToQString(details[next_detail]);
          ++next_detail;
        } else if (fields[column]) {
          text = AnsiToQString(fields[column]->DisplayText());
        }
        texts.append(wanted.display ? wanted.display(text) : text);
      }
      rows.push_back(std::move(texts));
    }
  } catch (...) {
    SetActiveRecord(saved);
    throw;
  }
  SetActiveRecord(saved);
  return rows;
}

void TGridModel::Reload() {
  // Drops a notification that arrives while a reload runs, be it from reading the rows or from a
  // view answering the signals below.
  if (reloading_) return;
  reloading_ = true;
  // Clears the flag on every way out; if ReadRows throws, a flag left set would stop all later
  // reloads.
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{reloading_};

  std::vector<QStringList> rows = ReadRows();
  const std::vector<QStringList> previous = rows_;
  const int old_count = static_cast<int>(rows_.size());
  const int new_count = static_cast<int>(rows.size());
  // Growth and shrinkage are told at the end of the window: going from 5 rows to 8 inserts 5 to 7,
  // from 8 to 5 removes 5 to 7. A record that really entered higher up shows as changed texts in
  // the common rows.
  if (new_count > old_count) {
    beginInsertRows({}, old_count, new_count - 1);
    rows_ = std::move(rows);
    endInsertRows();
  } else if (new_count < old_count) {
    beginRemoveRows({}, new_count, old_count - 1);
    rows_ = std::move(rows);
    endRemoveRows();
  } else {
    rows_ = std::move(rows);
  }
  // Only rows whose texts changed are told: the view puts a changed cell's
  // text into an editor open on it, and a row that did not change may hold
  // what the operator is typing.
  const int common = std::min(old_count, new_count);
  const int last_column = static_cast<int>(columns_.size()) - 1;
  for (int row = 0; row < common && last_column >= 0;) {
    if (previous[static_cast<size_t>(row)] == rows_[static_cast<size_t>(row)]) {
      ++row;
      continue;
    }
    // Neighbouring changed rows go out as one signal: if rows 1, 2 and 4 changed, the view hears 1
    // to 2 and then 4.
    const int first = row;
    while (row < common && previous[static_cast<size_t>(row)] != rows_[static_cast<size_t>(row)]) ++row;
    emit dataChanged(index(first, 0), index(row - 1, last_column));
  }
  // Read after the row changes are told, so a listener can use the number as a row of the model;
  // -1 stands for an empty window.
  current_row_ = new_count > 0 ? ActiveRecord() : -1;
  emit CurrentRowChanged(current_row_);
  emit PositionChanged();
}

}  // namespace pagorix::ui
