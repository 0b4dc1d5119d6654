/*
 * Converts one field descriptor between raw header bytes and TFieldDescriptor. Both directions
 * take their offsets from the layout that base7 selects, so a position changed in that table moves
 * reader and writer together.
 */
#include "dbf/Dbf_Descriptor.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "dbf/Dbf_Common.h"

namespace pagorix::dbf {

TFieldDescriptor DecodeDescriptor(std::span<const uint8_t> bytes, bool base7) {
  const TDescriptorLayout& layout = DescriptorLayout(base7);
  assert(bytes.size() >= layout.size && "DecodeDescriptor: fewer bytes than a descriptor");
  TFieldDescriptor descriptor;
  const auto* name = reinterpret_cast<const char*>(bytes.data());
  // A name that fills its whole room without a NUL is still read, bounded by name_room.
  descriptor.name.assign(name, strnlen(name, layout.name_room));
  descriptor.letter = static_cast<char>(bytes[layout.type_at]);
  descriptor.width = bytes[layout.width_at];
  descriptor.decimals = bytes[layout.decimals_at];
  if (layout.auto_inc_at) descriptor.next_auto_inc = LoadLE32(bytes.data() + layout.auto_inc_at);
  return descriptor;
}

void EncodeDescriptor(const TFieldDescriptor& descriptor, std::span<uint8_t> bytes, bool base7) {
  const TDescriptorLayout& layout = DescriptorLayout(base7);
  assert(bytes.size() >= layout.size && "EncodeDescriptor: fewer bytes than a descriptor");
  // Zeroing comes first: it supplies the name's terminator and padding, and the memcpy below
  // leaves at least one of those zeros standing.
  std::fill_n(bytes.begin(), layout.size, 0);
  std::memcpy(bytes.data(), descriptor.name.data(), std::min(descriptor.name.size(), layout.name_room - 1));
  bytes[layout.type_at] = static_cast<uint8_t>(descriptor.letter);
  bytes[layout.width_at] = descriptor.width;
  bytes[layout.decimals_at] = descriptor.decimals;
  if (layout.auto_inc_at) StoreLE32(bytes.data() + layout.auto_inc_at, descriptor.next_auto_inc);
}

}  // namespace pagorix::dbf
