// TDbfCursor: a table's records in physical order.
#include "dbf/Dbf_DbfFile.h"

namespace pagorix::dbf {

bool TDbfCursor::MoveNext() {
  const int32_t count = table_.RecordCount();
  const int32_t position = Position();
  Place(count < position ? count + 1 : position + 1);
  return position_ <= count;
}

bool TDbfCursor::MovePrior() {
  const int32_t position = Position();
  Place(position <= 0 ? 0 : position - 1);
  return position_ > 0;
}

}  // namespace pagorix::dbf
