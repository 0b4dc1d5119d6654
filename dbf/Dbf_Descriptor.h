// The field descriptor of a table header, one codec for reading and for
// writing it, in both layouts.
//
// Field descriptor, 32 bytes (dBase III/IV, FoxPro):
//
//   offset  size  content
//   0       11    name, NUL-terminated (at most 10 characters)
//   11      1     type letter
//   12      4     not interpreted (FoxPro: the field's record offset)
//   16      1     width
//   17      1     decimals
//   18      14    not interpreted (FoxPro: flags, autoincrement)
//
// Field descriptor, 48 bytes (dBase 7):
//
//   0       32    name, NUL-terminated (at most 31 characters)
//   32      1     type letter
//   33      1     width
//   34      1     decimals
//   35      5     not interpreted
//   40      4     next autoincrement value of a '+' field, little-endian
//   44      4     not interpreted
//
// The descriptors follow the header (32 or 68 bytes) one after the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace pagorix::dbf {

struct TDescriptorLayout {
  size_t size;
  size_t name_room;  // the name's bytes, its terminating NUL included
  size_t type_at;
  size_t width_at;
  size_t decimals_at;
  size_t auto_inc_at;  // 0: the layout has no counter
};

inline constexpr TDescriptorLayout kBase3Descriptor{32, 11, 11, 16, 17, 0};
inline constexpr TDescriptorLayout kBase7Descriptor{48, 32, 32, 33, 34, 40};
// The header the descriptors of each layout follow.
inline constexpr size_t kBase3HeaderBytes = 32;
inline constexpr size_t kBase7HeaderBytes = 68;

static_assert(kBase3Descriptor.decimals_at < kBase3Descriptor.size && kBase3Descriptor.type_at >= 11,
              "dBase III descriptor fields lie inside its 32 bytes, past the name");
static_assert(kBase7Descriptor.auto_inc_at + 4 <= kBase7Descriptor.size && kBase7Descriptor.type_at >= 32,
              "dBase 7 descriptor fields lie inside its 48 bytes, past the name");

// One descriptor's contents. The name is as stored (not upper-cased).
struct TFieldDescriptor {
  std::string name;
  char letter = 0;
  uint8_t width = 0;
  uint8_t decimals = 0;
  uint32_t next_auto_inc = 0;  // dBase 7 only
};

inline const TDescriptorLayout& DescriptorLayout(bool base7) { return base7 ? kBase7Descriptor : kBase3Descriptor; }

// `bytes` holds at least the layout's size.
TFieldDescriptor DecodeDescriptor(std::span<const uint8_t> bytes, bool base7);
// Writes the whole descriptor: what it does not interpret is zero. A name
// longer than the layout holds is cut.
void EncodeDescriptor(const TFieldDescriptor& descriptor, std::span<uint8_t> bytes, bool base7);

// The file position of the autoincrement counter in the dBase 7
// descriptor of field `field_index` (0-based).
inline int32_t AutoIncCounterPosition(int field_index) {
  return static_cast<int32_t>(kBase7HeaderBytes + kBase7Descriptor.size * static_cast<size_t>(field_index) +
                              kBase7Descriptor.auto_inc_at);
}

}  // namespace pagorix::dbf
