// Reading and patching the bytes of a multiple-index file in tests that
// damage one on purpose: little-endian integers, and where a tag's header
// and root node lie (file header: tag table entry i at 544 + 32 i, its
// first 4 bytes the block of the tag header; tag header: root block at 0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pagorix::testing {

inline uint16_t LoadLE16At(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
inline uint32_t LoadLE32At(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
inline void StoreLE16At(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void StoreLE32At(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

inline size_t TagEntryAt(int tag) { return 544 + 32 * static_cast<size_t>(tag); }
// Where tag `tag`'s header starts, and its root node.
inline size_t TagHeaderAt(const std::vector<uint8_t>& mdx, int tag) { return LoadLE32At(mdx, TagEntryAt(tag)) * 512; }
inline size_t RootAt(const std::vector<uint8_t>& mdx, int tag) { return LoadLE32At(mdx, TagHeaderAt(mdx, tag)) * 512; }

// Tag header offsets.
inline constexpr size_t kKeyTypeAt = 9;
inline constexpr size_t kKeyLengthAt = 12;
inline constexpr size_t kMaxEntriesAt = 14;
inline constexpr size_t kEntryLengthAt = 18;
inline constexpr size_t kExpressionAt = 24;

// A key length written with the entry geometry that goes with it, so that
// the header itself looks sound.
inline void SetKeyLength(std::vector<uint8_t>& mdx, int tag, uint16_t length) {
  const size_t at = TagHeaderAt(mdx, tag);
  const uint16_t entry = static_cast<uint16_t>((length + 4 + 3) / 4 * 4);
  StoreLE16At(mdx, at + kKeyLengthAt, length);
  StoreLE16At(mdx, at + kEntryLengthAt, entry);
  StoreLE16At(mdx, at + kMaxEntriesAt, static_cast<uint16_t>((1024 - 8) / entry));
}

}  // namespace pagorix::testing
