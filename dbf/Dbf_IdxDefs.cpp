// ReadTagDefinitions: the tags an index file names, read from its bytes
// without the index file object, so that a file too damaged to open can
// still be rebuilt from what it says its tags are. Layouts are in
// Dbf_IdxFormat.h; nothing read here is trusted beyond its own bytes.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <vector>

#include "dbf/Dbf_IdxFile.h"
#include "dbf/Dbf_IdxFormat.h"
#include "platform/file_stream.h"

namespace pagorix::dbf {

namespace {

using idx::TagHeaderView;

TTagDefinition Unreadable(std::string problem) {
  TTagDefinition def;
  def.problem = std::move(problem);
  return def;
}

bool Printable(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x20 && c != 0x7F; });
}

// Bytes of the file at `position`; fewer (or none) past its end.
std::vector<uint8_t> ReadAt(platform::Stream& stream, int64_t position, size_t length) {
  std::vector<uint8_t> bytes(length);
  bytes.resize(stream.ReadAt(bytes, position));
  return bytes;
}

// Expression, options and key type from a tag header image of at least
// tag_header::kDataSize bytes.
void ReadTagHeader(std::span<uint8_t> image, TTagDefinition& def) {
  TagHeaderView header(image.data());
  const uint8_t flags = header.KeyFlags();
  if (flags & idx::tag_header::kFlagDescending) def.options |= ixDescending;
  if (flags & idx::tag_header::kFlagReject)
    def.options |= ixPrimary;
  else if (flags & idx::tag_header::kFlagFirstOnly)
    def.options |= ixUnique;
  const char type = header.KeyType();
  def.key_type = type == 'F' ? 'N' : type;
  def.expression = header.Expression();
  if (def.expression.empty())
    def.problem = "its key expression is empty";
  else if (!Printable(def.expression))
    def.problem = "its key expression is not text";
}

}  // namespace

std::vector<uint8_t> ReadMultipleIndexHeader(const std::string& path) {
  try {
    const std::unique_ptr<platform::FileStream> stream =
        platform::FileStream::Open(path, platform::FileAccess::kRead, platform::FileShare::kDenyNone);
    std::vector<uint8_t> header = ReadAt(*stream, 0, idx::mdx_header::kSize);
    if (header.size() == static_cast<size_t>(idx::mdx_header::kSize)) return header;
  } catch (const std::exception&) {
    // Nothing to keep of a file that cannot be read.
  }
  return {};
}

std::vector<TTagDefinition> ReadTagDefinitions(const std::string& path) {
  std::unique_ptr<platform::FileStream> stream;
  try {
    stream = platform::FileStream::Open(path, platform::FileAccess::kRead, platform::FileShare::kDenyNone);
  } catch (const std::exception& error) {
    return {Unreadable(error.what())};
  }
  const int64_t size = stream->Size();
  const bool multiple = UpperCase(ExtractFileExt(path)) == ".MDX";
  if (!multiple) {
    std::vector<uint8_t> header = ReadAt(*stream, 0, kIndexBlockSize);
    TTagDefinition def;
    if (header.size() < static_cast<size_t>(idx::tag_header::kDataSize))
      def.problem = "the file is shorter than its header";
    else
      ReadTagHeader(header, def);
    return {def};
  }

  std::vector<uint8_t> header = ReadAt(*stream, 0, idx::mdx_header::kSize);
  if (header.size() < static_cast<size_t>(idx::mdx_header::kSize))
    return {Unreadable("the file is shorter than its header")};
  // Entries are 32 bytes in every file this format knows; 47 fill the header.
  int count = std::min<int>(LoadLE16(header.data() + idx::mdx_header::kTagCount), kMaxTagCount);
  // Named entries right after the counted ones are tags a lowered count lost.
  const auto entry_at = [&](int i) { return header.data() + idx::mdx_header::kTagTableHead + idx::tag_entry::kSize * (i + 1); };
  while (count < kMaxTagCount && entry_at(count)[idx::tag_entry::kName] != 0) ++count;
  const int first_block = idx::mdx_header::kSize / kIndexBlockSize;
  // A tag header fills a node; a header that states no node size leaves
  // the first block, which holds every field a definition needs.
  const int32_t stated = idx::mdx_header::StatedNodeSize(header.data());
  const size_t node_size = static_cast<size_t>(stated ? stated : kIndexBlockSize);
  std::vector<TTagDefinition> tags;
  for (int i = 0; i < count; ++i) {
    const uint8_t* entry = entry_at(i);
    // An entry never written holds no tag (a count raised by damage).
    if (std::all_of(entry, entry + idx::tag_entry::kSize, [](uint8_t b) { return b == 0; })) continue;
    TTagDefinition def;
    def.entry_bytes.assign(entry, entry + idx::tag_entry::kSize);
    const char* name = reinterpret_cast<const char*>(entry + idx::tag_entry::kName);
    def.name.assign(name, strnlen(name, idx::tag_entry::kNameSize));
    const char entry_type = idx::tag_entry::KeyTypeOf(entry);
    def.key_type = entry_type == 'F' ? 'N' : entry_type;
    if (entry[idx::tag_entry::kFieldFlag] == 0) def.options |= ixExpression;
    if (def.name.empty() || !Printable(def.name)) {
      def.name = "#" + std::to_string(i + 1);
      def.problem = "its tag table entry has no name";
      tags.push_back(def);
      continue;
    }
    const int32_t block = idx::LoadInt32(entry + idx::tag_entry::kHeaderBlock);
    const int64_t at = static_cast<int64_t>(block) * kIndexBlockSize;
    if (block < first_block || at + idx::tag_header::kDataSize > size) {
      def.problem = "its header lies outside the file";
      tags.push_back(def);
      continue;
    }
    std::vector<uint8_t> image = ReadAt(*stream, at, node_size);
    image.resize(node_size, 0);
    ReadTagHeader(image, def);
    def.header_bytes = std::move(image);
    tags.push_back(def);
  }
  return tags;
}

}  // namespace pagorix::dbf
