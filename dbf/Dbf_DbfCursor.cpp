// TDbfCursor: a table's records in physical order.
#include "dbf/Dbf_DbfFile.h"

namespace pagorix::dbf {

bool TDbfCursor::MoveNext() {
  const int32_t count = table_.RecordCount();
  position_ = count < position_ ? count + 1 : position_ + 1;
  return position_ <= count;
}

bool TDbfCursor::MovePrior() {
  position_ = position_ <= 0 ? 0 : position_ - 1;
  return position_ > 0;
}

void TDbfCursor::MoveLast() {
  const int32_t count = table_.RecordCount();
  position_ = count == 0 ? 0 : count + 1;
}

}  // namespace pagorix::dbf
