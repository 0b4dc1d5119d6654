/*
 * Stores a worksheet as rows of cells that grow on demand, each cell holding an index into one
 * shared table of styles. Writes go through At, which extends the storage, while reads go through
 * Find and fall back to an empty value or style 0. Per-column settings live in separate vectors
 * that lengthen only when set.
 */
#include "workbook/sheet.h"

#include <algorithm>
#include <cassert>

#include "workbook/workbook_error.h"

namespace pagorix::workbook {

namespace {
const CellValue kEmpty;
}

Sheet::Sheet(std::string name) : name_(std::move(name)) {}

// Cells skipped over by a write exist too: after writing only (3, 2), (3, 1) yields a default
// cell, but (2, 1) yields nullptr because row 2 has no cells.
const Sheet::Cell* Sheet::Find(int row, int column) const {
  if (row < 1 || row > UsedRows()) return nullptr;
  const std::vector<Cell>& cells = rows_[static_cast<size_t>(row - 1)];
  if (column < 1 || column > static_cast<int>(cells.size())) return nullptr;
  return &cells[static_cast<size_t>(column - 1)];
}

const CellValue& Sheet::ValueAt(int row, int column) const {
  const Cell* cell = Find(row, column);
  return cell ? cell->value : kEmpty;
}

// The reference points into styles_, so interning a new style may invalidate it.
const CellStyle& Sheet::StyleAt(int row, int column) const {
  const Cell* cell = Find(row, column);
  return styles_[cell ? cell->style : 0];
}

void Sheet::SetValue(int row, int column, CellValue value) { At(row, column).value = std::move(value); }

// Growing may move rows or cells, so the returned reference holds only until the next call that
// grows the sheet.
Sheet::Cell& Sheet::At(int row, int column) {
  assert(row >= 1 && row <= kMaxRows && column >= 1 && column <= kMaxColumns && "cell inside the sheet");
  if (row > UsedRows()) rows_.resize(static_cast<size_t>(row));
  std::vector<Cell>& cells = rows_[static_cast<size_t>(row - 1)];
  if (column > static_cast<int>(cells.size())) cells.resize(static_cast<size_t>(column));
  used_columns_ = std::max(used_columns_, column);
  return cells[static_cast<size_t>(column - 1)];
}

uint16_t Sheet::InternStyle(const CellStyle& style) {
  const auto found = std::find(styles_.begin(), styles_.end(), style);
  if (found != styles_.end()) return static_cast<uint16_t>(found - styles_.begin());
  // Indexes are 16-bit: with 65535 styles one more still fits, at index 65535; with 65536 it
  // throws.
  if (styles_.size() > UINT16_MAX) throw EWorkbookError("Too many different cell formats");
  styles_.push_back(style);
  return static_cast<uint16_t>(styles_.size() - 1);
}

double Sheet::ColumnWidth(int column) const {
  if (column < 1 || column > WidthCount()) return 0;
  return widths_[static_cast<size_t>(column - 1)];
}

void Sheet::SetColumnWidth(int column, double width) {
  assert(column >= 1 && column <= kMaxColumns && "column inside the sheet");
  // Columns skipped here get 0, the default width.
  if (column > WidthCount()) widths_.resize(static_cast<size_t>(column), 0.0);
  widths_[static_cast<size_t>(column - 1)] = width;
}

void Sheet::SetFitOverStream(int column) {
  assert(column >= 1 && column <= kMaxColumns && "column inside the sheet");
  if (column > static_cast<int>(fit_over_stream_.size())) fit_over_stream_.resize(static_cast<size_t>(column), false);
  fit_over_stream_[static_cast<size_t>(column - 1)] = true;
}

bool Sheet::ColumnHidden(int column) const {
  return column >= 1 && column <= HiddenCount() && hidden_[static_cast<size_t>(column - 1)];
}

void Sheet::SetColumnHidden(int column, bool hidden) {
  assert(column >= 1 && column <= kMaxColumns && "column inside the sheet");
  if (column > HiddenCount()) hidden_.resize(static_cast<size_t>(column), false);
  hidden_[static_cast<size_t>(column - 1)] = hidden;
}

}  // namespace pagorix::workbook
