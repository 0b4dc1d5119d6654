// On-disk layout of index files: named offsets and small codecs for the
// multiple-index file header, the tag table entry, the tag header and the
// nodes. Private to the index unit (Dbf_Idx*.cpp). All integers are
// little-endian; positions are block numbers of 512 bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "dbf/Dbf_Common.h"

namespace pagorix::dbf::idx {

// Multiple-index file header, blocks 0-3 (2048 bytes):
//
//   offset  size  content
//   0       1     version: 2
//   1       3     date of the reset: year - 1900, month, day
//   4       16    file name without folder and extension, NUL-terminated
//   20      2     blocks per node: node size / 512
//   22      2     node size in bytes: a multiple of 512 from 512 to 32,768
//                 (1024 in a file made here; dBase IV allows the others)
//   24      1     1 (production index)
//   25      1     48
//   26      1     length of a tag table entry (32)
//   27      1     not written
//   28      2     number of tags in use, 0-47
//   30      1     0
//   31      1     language driver id of the table at the reset
//   32      4     first block not yet handed out
//   36      8     not written
//   44      3     date of the reset again
//   47      465   not written
//   512     32    head of the tag table: byte 529 = 1
//   544     32    tag table entry 0; entry i at 512 + 32 * (i + 1)
namespace mdx_header {
inline constexpr int kVersion = 0;
inline constexpr int kResetDate = 1;
inline constexpr int kFileName = 4;
inline constexpr int kFileNameSize = 16;
inline constexpr int kBlocksPerNode = 20;
inline constexpr int kNodeSize = 22;
inline constexpr int kProduction = 24;
inline constexpr int kMark48 = 25;
inline constexpr int kTagEntrySize = 26;
inline constexpr int kTagCount = 28;
inline constexpr int kZero30 = 30;
inline constexpr int kLanguageId = 31;
inline constexpr int kNextFreeBlock = 32;
inline constexpr int kResetDateAgain = 44;
inline constexpr int kTagTableHead = 512;
inline constexpr int kTagTableHeadMark = 529;
inline constexpr int kSize = 2048;
inline constexpr int kStandardEntrySize = 32;
inline constexpr uint8_t kVersionValue = 2;

// The node size word 22 states: 0 when it states none that a node can have.
// A header that states nothing at all (0) is read as one of 1,024 bytes.
inline int32_t StatedNodeSize(const uint8_t* header) {
  const int32_t size = LoadLE16(header + kNodeSize);
  if (size == 0) return 1024;
  return size % 512 == 0 && size >= 512 && size <= 32768 ? size : 0;
}
}  // namespace mdx_header

// Tag table entry (32 bytes), laid out as dBase IV lays it:
//
//   offset  size  content
//   0       4     block of the tag header
//   4       11    tag name, upper case, at most 10 characters, NUL-terminated
//   15      1     0x10; 0 for a tag created with ixExpression
//   16      3     0 (dBase IV's threads of the tags by name: two forward,
//                 one backward; left as they were in a file rebuilt here)
//   19      1     2
//   20      1     key type letter "C", "N" or "D"
//   21      1     the key type letter again
//   22      10    left as they were
//
// dBase IV, and the readers that follow it, take byte 20 for the key type.
// Earlier versions of this engine wrote 2 at byte 20 and the type at byte 21
// only, so such readers took every tag for numeric; the letter stays at
// byte 21 as well for what reads it there. Both forms are read (the key
// type that counts is the tag header's).
namespace tag_entry {
inline constexpr int kHeaderBlock = 0;
inline constexpr int kName = 4;
inline constexpr int kNameSize = 11;
inline constexpr int kNameEnd = 14;
inline constexpr int kFieldFlag = 15;
inline constexpr int kThreads = 16;
inline constexpr int kMark2 = 19;
inline constexpr int kKeyType = 20;
inline constexpr int kKeyTypeAgain = 21;
inline constexpr int kSize = 32;
inline constexpr uint8_t kMark2Value = 2;

// The key type letter an entry holds, in either form; 0 when it holds none.
inline char KeyTypeOf(const uint8_t* entry) {
  for (const int at : {kKeyType, kKeyTypeAgain}) {
    const char letter = static_cast<char>(entry[at]);
    if (letter == 'C' || letter == 'N' || letter == 'F' || letter == 'D') return letter;
  }
  return 0;
}
}  // namespace tag_entry

static_assert(mdx_header::kTagTableHead + tag_entry::kSize * (47 + 1) == mdx_header::kSize,
              "47 tag table entries after its head fill the header exactly");

// Tag header: a node of its own in a multiple-index file,
// the file header (block 0) of a single-index file:
//
//   offset  size  content
//   0       4     block of the root node
//   4       4     block counter (single-index file: the next free block)
//   8       1     key flags: 0x08 descending, 0x10 character key,
//                 0x20 duplicates rejected, 0x40 duplicates not indexed
//   9       1     key type "C" or "N" (also "F" = "N", and "D")
//   10      2     0 (multiple-index), 0x5800 (single-index)
//   12      2     key length in bytes
//   14      2     maximum entries per node
//   16      2     1 for a numeric or date tag of a single-index file, else 0
//   18      2     entry length: key length + entry header, multiple of 4
//   20      2     2
//   22      1     0
//   23      1     0; 1 for "duplicates not indexed"; 0x21 for "rejected"
//   24      220   key expression, NUL-terminated
//   244     3     0, 0, 1
//   247     1     left as it was
//   248     8     0
//   256     220   dBase IV's FOR filter of the tag, NUL-terminated: only
//                 the records for which it is true have keys (empty, as
//                 in every tag made here: every record)
namespace tag_header {
inline constexpr int kRootBlock = 0;
inline constexpr int kBlockCounter = 4;
inline constexpr int kKeyFlags = 8;
inline constexpr int kKeyType = 9;
inline constexpr int kWord10 = 10;
inline constexpr int kKeyLength = 12;
inline constexpr int kMaxEntries = 14;
inline constexpr int kNumericMark = 16;
inline constexpr int kEntryLength = 18;
inline constexpr int kWord20 = 20;
inline constexpr int kByte22 = 22;
inline constexpr int kUniqueMark = 23;
inline constexpr int kExpression = 24;
inline constexpr int kExpressionSize = 220;
inline constexpr int kTrailer = 244;
inline constexpr int kTail = 248;
inline constexpr int kDataSize = 256;
inline constexpr int kFilter = 256;
inline constexpr int kFilterSize = 220;

inline constexpr uint8_t kFlagDescending = 0x08;
inline constexpr uint8_t kFlagCharacter = 0x10;
inline constexpr uint8_t kFlagReject = 0x20;
inline constexpr uint8_t kFlagFirstOnly = 0x40;
inline constexpr uint16_t kSingleIndexWord10 = 0x5800;
}  // namespace tag_header

static_assert(tag_header::kExpression + tag_header::kExpressionSize == tag_header::kTrailer);
static_assert(tag_header::kTail + 8 == tag_header::kDataSize);
static_assert(tag_header::kDataSize <= 512, "a tag header fits the single-index file header");
static_assert(tag_header::kFilter + tag_header::kFilterSize <= 512, "the FOR filter lies in a tag header of the smallest node");

// Nodes. Multiple-index file, the node size its header states (1024 bytes
// in a file made here):
//
//   offset           size  content
//   0                4     number of keyed entries
//   4                4     not interpreted (0)
//   8 + i * E        E     entry i: 4-byte number (leaf: record number;
//                          inner: child block), key, padding
//
// Single-index file, 512 bytes:
//
//   0                4     number of keyed entries
//   4 + i * E        E     entry i: 4-byte child block (0 in a leaf),
//                          4-byte record number (0 in an inner node), key
//
// E is the tag's entry length.
namespace node {
inline constexpr int kEntryCount = 0;
inline constexpr int kMdxHeaderSize = 8;
inline constexpr int kNdxHeaderSize = 4;
inline constexpr int kMdxSize = 1024;
inline constexpr int kNdxSize = 512;
inline constexpr int kMdxEntryHeader = 4;
inline constexpr int kNdxEntryHeader = 8;
// Within an entry of a single-index node: the child block, then the record number.
inline constexpr int kNdxChildBlock = 0;
inline constexpr int kNdxRecNo = 4;
// Room after a node image: the free slot after the last entry of a full
// leaf may lie past the node's end; it is read (as zeros) but never saved.
inline constexpr int kSlack = 256;
}  // namespace node

static_assert(node::kMdxSize == 2 * 512 && node::kNdxSize == 512);
static_assert(node::kSlack >= 2 * (100 + node::kNdxEntryHeader + 4), "two entries of the longest key fit the slack");

// A view of a tag header image with its fields.
class TagHeaderView {
 public:
  explicit TagHeaderView(uint8_t* bytes) : p_(bytes) {}
  int32_t RootBlock() const { return static_cast<int32_t>(LoadLE32(p_ + tag_header::kRootBlock)); }
  void SetRootBlock(int32_t v) { StoreLE32(p_ + tag_header::kRootBlock, static_cast<uint32_t>(v)); }
  int32_t BlockCounter() const { return static_cast<int32_t>(LoadLE32(p_ + tag_header::kBlockCounter)); }
  void SetBlockCounter(int32_t v) { StoreLE32(p_ + tag_header::kBlockCounter, static_cast<uint32_t>(v)); }
  uint8_t KeyFlags() const { return p_[tag_header::kKeyFlags]; }
  void SetKeyFlags(uint8_t v) { p_[tag_header::kKeyFlags] = v; }
  char KeyType() const { return static_cast<char>(p_[tag_header::kKeyType]); }
  void SetKeyType(char v) { p_[tag_header::kKeyType] = static_cast<uint8_t>(v); }
  int32_t KeyLength() const { return static_cast<int16_t>(LoadLE16(p_ + tag_header::kKeyLength)); }
  void SetKeyLength(int32_t v) { StoreLE16(p_ + tag_header::kKeyLength, static_cast<uint16_t>(v)); }
  int32_t MaxEntries() const { return static_cast<int16_t>(LoadLE16(p_ + tag_header::kMaxEntries)); }
  void SetMaxEntries(int32_t v) { StoreLE16(p_ + tag_header::kMaxEntries, static_cast<uint16_t>(v)); }
  int32_t EntryLength() const { return static_cast<int16_t>(LoadLE16(p_ + tag_header::kEntryLength)); }
  void SetEntryLength(int32_t v) { StoreLE16(p_ + tag_header::kEntryLength, static_cast<uint16_t>(v)); }
  void SetWord(int offset, uint16_t v) { StoreLE16(p_ + offset, v); }
  void SetByte(int offset, uint8_t v) { p_[offset] = v; }
  std::string Expression() const {
    const char* text = reinterpret_cast<const char*>(p_ + tag_header::kExpression);
    return std::string(text, strnlen(text, tag_header::kExpressionSize));
  }
  // The FOR filter of a tag header image of `size` bytes ("" when the image
  // is too short to hold one: a single-index file's has none).
  std::string Filter(size_t size) const {
    if (size < static_cast<size_t>(tag_header::kFilter + tag_header::kFilterSize)) return {};
    const char* text = reinterpret_cast<const char*>(p_ + tag_header::kFilter);
    return std::string(text, strnlen(text, tag_header::kFilterSize));
  }
  void SetExpression(std::string_view text) {
    const size_t n = std::min<size_t>(text.size(), tag_header::kExpressionSize - 1);
    std::memset(p_ + tag_header::kExpression, 0, tag_header::kExpressionSize);
    std::memcpy(p_ + tag_header::kExpression, text.data(), n);
  }

 private:
  uint8_t* p_;
};

inline int32_t LoadEntryCount(const uint8_t* node_bytes) {
  return static_cast<int32_t>(LoadLE32(node_bytes + node::kEntryCount));
}
inline void StoreEntryCount(uint8_t* node_bytes, int32_t count) {
  StoreLE32(node_bytes + node::kEntryCount, static_cast<uint32_t>(count));
}
inline int32_t LoadInt32(const uint8_t* p) { return static_cast<int32_t>(LoadLE32(p)); }
inline void StoreInt32(uint8_t* p, int32_t v) { StoreLE32(p, static_cast<uint32_t>(v)); }

}  // namespace pagorix::dbf::idx
