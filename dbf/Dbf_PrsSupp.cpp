/*
 * Gives the word table its order: byte by byte with a-z folded to upper case, a name coming before
 * longer names that start with it.
 */
#include "dbf/Dbf_PrsSupp.h"

#include <algorithm>

namespace pagorix::dbf {

namespace {
unsigned char FoldCase(char c) {
  // Unsigned, so that bytes from 128 up sort after ASCII.
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 'a' && byte <= 'z' ? static_cast<unsigned char>(byte - 'a' + 'A') : byte;
}
}  // namespace

int TExpressList::Compare(const std::string_view& a, const std::string_view& b) const {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    const unsigned char x = FoldCase(a[i]);
    const unsigned char y = FoldCase(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

}  // namespace pagorix::dbf
