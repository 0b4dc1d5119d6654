// Bottom-up build of a tag from its keys: sort, apply the tag's uniqueness
// rule, then write the leaves full from left to right and each level of
// inner nodes above them, the top node into the tag's root block.
#include <algorithm>
#include <cstring>
#include <vector>

#include "dbf/Dbf_DbfFile.h"
#include "dbf/Dbf_IdxFile.h"
#include "dbf/Dbf_IdxFormat.h"
#include "dbf/Dbf_Parser.h"
#include "dbf/Dbf_Str.h"

namespace pagorix::dbf {

namespace {

struct SortedKey {
  const uint8_t* key;
  int32_t rec_no;
};

// One node of the level being built: its block and its last key.
struct BuiltNode {
  int32_t block;
  const uint8_t* last_key;
};

}  // namespace

void TIndexFile::BuildSelectedTag(TIndexKeyBatch& keys) {
  if (!root_page_ || !current_header_) return;
  if (root_page_->ChildPage() || root_page_->EntryCount() != 0) EmptyTag();
  const int32_t key_length = KeyLength();
  if (keys.Count() == 0 || key_length <= 0) return;
  if (keys.KeyLength() != key_length) throw EIndexAssertion("the keys have the tag's key length");

  std::vector<SortedKey> sorted(keys.Count());
  for (size_t i = 0; i < sorted.size(); ++i) sorted[i] = {keys.KeyAt(i), keys.RecNoAt(i)};
  const int sign = descending_ ? -1 : 1;
  if (KeyType() == 'C' && !collator_) {
    std::sort(sorted.begin(), sorted.end(), [&](const SortedKey& a, const SortedKey& b) {
      const int c = CompareCharKeysBytewise(a.key, b.key, key_length) * sign;
      return c < 0 || (c == 0 && a.rec_no < b.rec_no);
    });
  } else {
    std::sort(sorted.begin(), sorted.end(), [&](const SortedKey& a, const SortedKey& b) {
      const int c = CompareKeys(a.key, b.key) * sign;
      return c < 0 || (c == 0 && a.rec_no < b.rec_no);
    });
  }
  if (uniqueness_ != kuNone) {
    // Equal keys stand by record number: the first is the record that had
    // the key first.
    size_t kept = 1;
    for (size_t i = 1; i < sorted.size(); ++i) {
      if (CompareKeys(sorted[kept - 1].key, sorted[i].key) != 0) {
        sorted[kept++] = sorted[i];
        continue;
      }
      if (uniqueness_ == kuReject) {
        const char* text = reinterpret_cast<const char*>(sorted[i].key);
        const std::string key(text, strnlen(text, static_cast<size_t>(key_length)));
        const std::string index = kind_ == ikMultiple ? selected_tag_name_ : FileName();
        throw EDbfError(FormatMessage(str::kKeyViolation, index, sorted[kept - 1].rec_no, key));
      }
    }
    sorted.resize(kept);
  }

  const int32_t max_entries = MaxEntries();
  const int32_t entry_length = EntryLength();
  const int32_t node_size = RecordSize();
  const int32_t header = NodeHeaderSize();
  const bool multiple = kind_ == ikMultiple;
  const int32_t root_block = RootBlock();
  std::vector<uint8_t> level_image;

  // Writes `count` nodes filled by `fill(node_index, image)`; a single node
  // is the root and goes into the root block.
  auto write_level = [&](size_t count, auto&& fill, std::vector<BuiltNode>& built) {
    built.clear();
    const bool is_root = count == 1;
    const int32_t first = is_root ? root_block : AllocateBlocks(static_cast<int32_t>(count));
    level_image.assign(count * static_cast<size_t>(node_size), 0);
    for (size_t j = 0; j < count; ++j) {
      uint8_t* image = level_image.data() + j * static_cast<size_t>(node_size);
      const uint8_t* last = fill(j, image);
      built.push_back({first + static_cast<int32_t>(j) * PagesPerRecord(), last});
    }
    WriteBlockAt(level_image, PageOffset(first));
  };

  std::vector<BuiltNode> level, next;
  const size_t per_leaf = static_cast<size_t>(max_entries);
  const size_t leaves = (sorted.size() + per_leaf - 1) / per_leaf;
  write_level(
      leaves,
      [&](size_t j, uint8_t* image) {
        const size_t begin = j * per_leaf;
        const size_t end = std::min(sorted.size(), begin + per_leaf);
        idx::StoreEntryCount(image, static_cast<int32_t>(end - begin));
        for (size_t i = begin; i < end; ++i) {
          uint8_t* entry = image + header + (i - begin) * static_cast<size_t>(entry_length);
          if (multiple) {
            idx::StoreInt32(entry, sorted[i].rec_no);
            std::memcpy(entry + idx::node::kMdxEntryHeader, sorted[i].key, static_cast<size_t>(key_length));
          } else {
            idx::StoreInt32(entry + idx::node::kNdxRecNo, sorted[i].rec_no);
            std::memcpy(entry + idx::node::kNdxEntryHeader, sorted[i].key, static_cast<size_t>(key_length));
          }
        }
        return sorted[end - 1].key;
      },
      level);
  // Inner nodes hold at most MaxEntries children (MaxEntries - 1 keyed
  // entries and the rightmost child).
  const size_t per_inner = static_cast<size_t>(max_entries);
  while (level.size() > 1) {
    const size_t nodes = (level.size() + per_inner - 1) / per_inner;
    write_level(
        nodes,
        [&](size_t j, uint8_t* image) {
          const size_t begin = j * per_inner;
          const size_t end = std::min(level.size(), begin + per_inner);
          idx::StoreEntryCount(image, static_cast<int32_t>(end - begin - 1));
          for (size_t i = begin; i < end; ++i) {
            uint8_t* entry = image + header + (i - begin) * static_cast<size_t>(entry_length);
            idx::StoreInt32(entry, level[i].block);
            std::memcpy(entry + EntryHeaderSize(), level[i].last_key, static_cast<size_t>(key_length));
          }
          return level[end - 1].last_key;
        },
        next);
    level.swap(next);
  }
  WriteHeader();
  root_page_->ResetPage();
  root_page_->LoadPage(root_block);
  root_page_->GoFirst();
  RefreshRange();
}

void TIndexFile::RebuildSelectedTag() {
  EmptyTag();
  if (!table_ || KeyLength() <= 0 || Parser().ExpressionText().empty()) return;
  const int32_t count = table_->RecordCount();
  TIndexKeyBatch batch(KeyLength());
  batch.Reserve(static_cast<size_t>(std::max(count, 0)));
  std::vector<uint8_t> record(static_cast<size_t>(std::max(table_->RecordSize(), 1)));
  // As key maintenance does, a tag that rejects duplicates lists no record
  // marked deleted (whose key a live record may have taken since).
  const bool skip_deleted = uniqueness_ == kuReject;
  // A tag with a FOR filter lists the records that pass it only.
  for (int32_t n = 1; n <= count; ++n) {
    table_->ReadRecord(n, record);
    if ((skip_deleted && record[0] == '*') || !PassesFilter(record)) continue;
    batch.Add(n, BuildKey(record));
  }
  BuildSelectedTag(batch);
}

}  // namespace pagorix::dbf
