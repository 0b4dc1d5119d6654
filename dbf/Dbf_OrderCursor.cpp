// TOrderCursor: a table's records in a given order.
#include "dbf/Dbf_OrderCursor.h"

#include <cassert>

#include "dbf/Dbf_DbfFile.h"

namespace pagorix::dbf {

TRecordOrder::TRecordOrder(std::vector<int32_t> numbers) : record_numbers(std::move(numbers)) {
  sequence_of.assign(record_numbers.size(), 0);
  for (size_t i = 0; i < record_numbers.size(); ++i) {
    const int32_t rec_no = record_numbers[i];
    assert(rec_no >= 1 && static_cast<size_t>(rec_no) <= record_numbers.size() &&
           sequence_of[static_cast<size_t>(rec_no - 1)] == 0 && "an order lists each record once");
    sequence_of[static_cast<size_t>(rec_no - 1)] = static_cast<int32_t>(i + 1);
  }
}

TOrderCursor::TOrderCursor(TDbfFile& file, std::shared_ptr<const TRecordOrder> order)
    : TVirtualCursor(file), table_(file), order_(std::move(order)) {}

int32_t TOrderCursor::GetSequenceCount() {
  // Records beyond the order follow it; a table cut below the order (it
  // cannot be while open for writing) keeps the order's count, and the
  // missing records read as no record.
  return std::max(order_->Covered(), table_.RecordCount());
}

int32_t TOrderCursor::Sequence() {
  if (past_end_) {
    const int32_t count = GetSequenceCount();
    sequence_ = count == 0 ? 0 : count + 1;
    past_end_ = false;
  }
  return sequence_;
}

int32_t TOrderCursor::RecordAt(int32_t sequence) {
  if (sequence < 1) return 0;
  if (sequence <= order_->Covered()) return order_->record_numbers[static_cast<size_t>(sequence - 1)];
  return sequence;  // past the order: physical order
}

int32_t TOrderCursor::GetRecordNumber() {
  const int32_t sequence = Sequence();
  return sequence > GetSequenceCount() ? sequence : RecordAt(sequence);
}

int32_t TOrderCursor::GetSequenceNumber() { return Sequence(); }

void TOrderCursor::SetRecordNumber(int32_t rec_no) {
  past_end_ = false;
  if (rec_no >= 1 && rec_no <= order_->Covered())
    sequence_ = order_->sequence_of[static_cast<size_t>(rec_no - 1)];
  else
    sequence_ = rec_no < 1 ? 0 : rec_no;
}

void TOrderCursor::SetSequenceNumber(int32_t seq_no) {
  past_end_ = false;
  sequence_ = seq_no < 0 ? 0 : seq_no;
}

bool TOrderCursor::MoveNext() {
  const int32_t count = GetSequenceCount();
  const int32_t sequence = Sequence();
  sequence_ = sequence > count ? count + 1 : sequence + 1;
  return sequence_ <= count;
}

bool TOrderCursor::MovePrior() {
  const int32_t sequence = Sequence();
  sequence_ = sequence <= 0 ? 0 : sequence - 1;
  return sequence_ > 0;
}

}  // namespace pagorix::dbf
