// TOrderCursor: a table's records in an order given as a list of their
// physical record numbers (a sort made once, such as a grid column's).
//
// Sequence numbers 1 .. N walk the list; records appended after the list
// was made (numbers above the largest the table had then) follow at the
// end in physical order, so an append made while the order is in use is
// found where a physical cursor would find it: after everything else.
// Bookmark values are physical record numbers, as for the physical cursor,
// so bookmarks stay valid from one order to the other.
//
// Position:
//   sequence 0           before the first entry
//   1 .. Count()         an entry: order_[s - 1], or a later record
//   Count() + 1          after the last entry
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dbf/Dbf_Cursor.h"

namespace pagorix::dbf {

class TDbfFile;

// The list and its inverse, shared by the cursors made from one sort.
struct TRecordOrder {
  // Every record number 1 .. covered exactly once, in the order's sequence.
  std::vector<int32_t> record_numbers;
  // sequence_of[r - 1]: the 1-based sequence number of record r.
  std::vector<int32_t> sequence_of;

  // Builds the inverse; the list must hold each number 1 .. size once.
  explicit TRecordOrder(std::vector<int32_t> numbers);
  int32_t Covered() const { return static_cast<int32_t>(record_numbers.size()); }
};

class TOrderCursor final : public TVirtualCursor {
 public:
  TOrderCursor(TDbfFile& file, std::shared_ptr<const TRecordOrder> order);

  int32_t GetRecordNumber() override;
  int32_t GetSequenceNumber() override;
  int32_t GetSequenceCount() override;
  void SetRecordNumber(int32_t rec_no) override;
  void SetSequenceNumber(int32_t seq_no) override;
  bool MoveNext() override;
  bool MovePrior() override;
  void MoveFirst() override { sequence_ = 0; past_end_ = false; }
  void MoveLast() override { past_end_ = true; }
  int32_t GetBookmarkValue() override { return GetRecordNumber(); }
  void GotoBookmarkValue(int32_t value) override { SetRecordNumber(value); }
  void InsertEntry(int32_t rec_no, std::span<const uint8_t>) override { SetRecordNumber(rec_no); }
  void UpdateEntry(int32_t, std::span<const uint8_t>, std::span<const uint8_t>) override {}

  const TRecordOrder& Order() const { return *order_; }

 private:
  // The position, with "after the last" turned into its sequence number.
  int32_t Sequence();
  int32_t RecordAt(int32_t sequence);

  TDbfFile& table_;
  std::shared_ptr<const TRecordOrder> order_;
  int32_t sequence_ = 0;
  // "After the last" is kept as such until a number is asked for: an
  // append moves there before the record exists.
  bool past_end_ = false;
};

}  // namespace pagorix::dbf
