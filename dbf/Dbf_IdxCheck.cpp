// CheckTag: a walker over a tag's tree as the file holds it, independent of
// the page objects, that reports the first broken invariant in words.
#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "dbf/Dbf_IdxFile.h"
#include "dbf/Dbf_IdxFormat.h"

namespace pagorix::dbf {

namespace {

// Walks a tag's tree depth first from its root block and stops at the first broken rule, whose
// text becomes the result. CheckTag vets the position, the constructor takes the node geometry
// from the tag header, and Run tests that geometry before Walk computes offsets with it. The
// previous key, the leaf depth and the visited blocks carry over from node to node, so rules that
// span nodes are tested too. The block counter and the page objects in memory come last, and only
// if the tree passed.
constexpr int kMaxCheckDepth = 40;

// Serves a single Run, since the walk's state is not reset. The file and the callback are held by
// reference and must outlive the checker.
class TreeChecker {
 public:
  TreeChecker(TIndexFile& file, int position,
              const std::function<void(int32_t, std::span<const uint8_t>)>& on_entry)
      : file_(file), position_(position), on_entry_(on_entry) {
    idx::TagHeaderView header(file.TagHeaderImage(position).data());
    key_length_ = header.KeyLength();
    max_entries_ = header.MaxEntries();
    entry_length_ = header.EntryLength();
    root_ = header.RootBlock();
    const uint8_t flags = header.KeyFlags();
    // Either flag means one entry per key, so both make a repeated key an error.
    unique_ = (flags & (idx::tag_header::kFlagReject | idx::tag_header::kFlagFirstOnly)) != 0;
    multiple_ = file.IndexKind() == ikMultiple;
    node_header_ = file.NodeHeaderSize();
    entry_header_ = file.EntryHeaderSize();
    first_block_ = file.HeaderSize() / kIndexBlockSize;
  }

  TTagCheckResult Run() {
    // An inner node needs one keyed entry and a rightmost child, hence at least 2 entries. The
    // product is 64-bit so that a damaged header cannot overflow it. With an 8-byte node header
    // and 16-byte entries, 31 entries take 504 bytes and fit a 512-byte node; 32 would take 520.
    if (key_length_ <= 0 || key_length_ > kMaxIndexKeyLength || max_entries_ < 2 ||
        entry_length_ < key_length_ + entry_header_ ||
        node_header_ + static_cast<int64_t>(max_entries_) * entry_length_ > file_.RecordSize())
      return Fail("tag header: key length " + std::to_string(key_length_) + ", entry length " +
                  std::to_string(entry_length_) + " and " + std::to_string(max_entries_) +
                  " entries per node do not fit a node");
    std::vector<uint8_t> last;
    Walk(root_, 0, true, last);
    if (result_.ok) CheckFreeBlockCounter();
    if (result_.ok) CheckPath();
    return result_;
  }

 private:
  // Keeps the first problem only; a later call changes nothing.
  TTagCheckResult Fail(std::string problem) {
    if (result_.ok) {
      result_.ok = false;
      result_.problem = std::move(problem);
    }
    return result_;
  }

  std::string Where(int32_t block) const { return "node " + std::to_string(block) + ": "; }

  int Compare(const uint8_t* a, const uint8_t* b) { return file_.CompareTagKeys(position_, a, b); }

  // Walks the subtree at `block`; `last` receives its last key.
  void Walk(int32_t block, int depth, bool is_root, std::vector<uint8_t>& last) {
    if (!result_.ok) return;
    // The root has depth 0, so depths 0 to 39 pass. This bounds the recursion on a damaged chain
    // of distinct blocks, which the visited set would let through.
    if (depth >= kMaxCheckDepth) {
      Fail(Where(block) + "the tree is deeper than " + std::to_string(kMaxCheckDepth) + " levels");
      return;
    }
    if (block < first_block_ || static_cast<int64_t>(block) + file_.PagesPerRecord() > file_.RecordCount()) {
      Fail(Where(block) + "block outside the file's nodes");
      return;
    }
    // Entered before descending, so a child pointer back to an ancestor ends here instead of
    // looping; a node shared by two parents is caught as well.
    if (!visited_.insert(block).second) {
      Fail(Where(block) + "reached twice");
      return;
    }
    used_end_ = std::max<int64_t>(used_end_, static_cast<int64_t>(block) + file_.PagesPerRecord());
    std::vector<uint8_t> node(static_cast<size_t>(file_.RecordSize() + idx::node::kSlack), 0);
    file_.ReadRecord(block, std::span(node).first(static_cast<size_t>(file_.RecordSize())));
    const int32_t count = idx::LoadEntryCount(node.data());
    if (count < 0 || count > max_entries_) {
      Fail(Where(block) + "entry count " + std::to_string(count) + " outside 0.." + std::to_string(max_entries_));
      return;
    }
    auto entry = [&](int32_t i) { return node.data() + node_header_ + static_cast<size_t>(i) * entry_length_; };
    // Multiple-tag nodes keep the rightmost child just after the keyed entries, where a leaf has
    // 0; a node with max_entries_ entries has no room for it and is a leaf. In the other kind the
    // first entry's child block decides, 0 meaning a leaf.
    const bool inner = multiple_ ? count < max_entries_ && idx::LoadInt32(entry(count)) != 0
                                 : idx::LoadInt32(entry(0)) != 0;
    if (!inner) {
      // The first leaf reached sets the depth that the others must share.
      if (leaf_depth_ < 0) leaf_depth_ = depth;
      if (depth != leaf_depth_) {
        Fail(Where(block) + "leaf at depth " + std::to_string(depth) + ", others at " + std::to_string(leaf_depth_));
        return;
      }
      if (count == 0 && !is_root) {
        Fail(Where(block) + "empty leaf below the root");
        return;
      }
      for (int32_t i = 0; i < count; ++i) {
        const uint8_t* e = entry(i);
        const int32_t rec_no = multiple_ ? idx::LoadInt32(e) : idx::LoadInt32(e + idx::node::kNdxRecNo);
        const uint8_t* key = e + entry_header_;
        if (rec_no <= 0) {
          Fail(Where(block) + "entry " + std::to_string(i) + " has record number " + std::to_string(rec_no));
          return;
        }
        // The previous key may come from the leaf before this one, so order is also tested across
        // leaf boundaries. Equal keys pass in a tag that is not unique, whatever their record
        // numbers.
        if (!previous_.empty()) {
          const int c = Compare(previous_.data(), key);
          if (c > 0 || (c == 0 && unique_)) {
            Fail(Where(block) + "entry " + std::to_string(i) + (c > 0 ? " is out of key order" : " repeats a key of a unique tag"));
            return;
          }
        }
        previous_.assign(key, key + key_length_);
        ++result_.entry_count;
        // Called during the walk, so entries ahead of a later failure have already been reported.
        // The key points into this node's buffer and is valid only during the call.
        if (on_entry_) on_entry_(rec_no, std::span<const uint8_t>(key, static_cast<size_t>(key_length_)));
      }
      last = previous_;
      result_.depth = std::max(result_.depth, depth + 1);
      return;
    }
    // Matters for the kind without multiple tags, where a node with max_entries_ keyed entries can
    // still test as inner; its rightmost child would lie past the last entry slot.
    if (count > max_entries_ - 1) {
      Fail(Where(block) + "inner node with " + std::to_string(count) + " keyed entries (at most " +
           std::to_string(max_entries_ - 1) + ")");
      return;
    }
    std::vector<uint8_t> child_last;
    // One child more than keyed entries, taken left to right so that the leaves are met in key
    // order.
    for (int32_t i = 0; i <= count; ++i) {
      const uint8_t* e = entry(i);
      const int32_t child = idx::LoadInt32(e);
      child_last.clear();
      Walk(child, depth + 1, false, child_last);
      if (!result_.ok) return;
      // The rightmost entry's key is never compared; every other key is its
      // child's last key.
      if (i < count && (child_last.empty() || Compare(e + entry_header_, child_last.data()) != 0)) {
        Fail(Where(block) + "key of entry " + std::to_string(i) + " differs from the last key of child " +
             std::to_string(child));
        return;
      }
    }
    // With children ending in C, F and K, entries 0 and 1 must hold C and F, and K goes up as the
    // last key of this subtree.
    last = child_last;
  }

  // New nodes are handed out from the counter on: it lies past every block
  // the tag uses, its header's included.
  void CheckFreeBlockCounter() {
    // One past the highest block in use. If the last node starts at block 20 and spans 2 blocks,
    // this is 22: a counter of 22 passes, while 21 would hand out a block that is taken.
    int64_t used_end = used_end_;
    const int32_t header_block = file_.TagHeaderBlockOf(position_);
    if (header_block > 0) used_end = std::max<int64_t>(used_end, static_cast<int64_t>(header_block) + file_.PagesPerRecord());
    const int32_t counter = file_.FreeBlockCounter();
    if (counter < used_end)
      Fail((multiple_ ? "file header: next free block " : "tag header: block counter ") + std::to_string(counter) +
           " lies below the blocks in use (up to " + std::to_string(used_end - 1) + ")");
  }

  // The page objects in memory: each stands on a node of the path, and its
  // bounds lie inside its node.
  void CheckPath() {
    TIndexPage* page = file_.TagRoot(position_);
    if (!page) return;
    int32_t expected = root_;
    for (int depth = 0; page && result_.ok; ++depth, page = page->ChildPage()) {
      if (page->PageNo() != expected && !(depth == 0 && page->PageNo() == -1)) {
        Fail("path level " + std::to_string(depth) + ": holds node " + std::to_string(page->PageNo()) +
             " where the tree has " + std::to_string(expected));
        return;
      }
      // The tag's own geometry: it need not be the selected tag.
      const int32_t count = idx::LoadEntryCount(page->PageData().data());
      // Above a child page the index may also stand on the rightmost child, at `count`; in the
      // lowest page it ends at the last keyed entry. An empty leaf gives -1, so a first index of 0
      // still passes.
      const int32_t last = page->ChildPage() ? count : count - 1;
      if (page->FirstIndex() < 0 || page->FirstIndex() > last + 1 || page->LastIndex() > last) {
        Fail("path level " + std::to_string(depth) + ": bounds " + std::to_string(page->FirstIndex()) + ".." +
             std::to_string(page->LastIndex()) + " outside the node's entries 0.." + std::to_string(last));
        return;
      }
      if (!page->ChildPage()) return;
      const int32_t at = page->EntryIndex();
      if (at < 0 || at > count) return;  // no position chosen below
      // The child block chosen in this page is the node the next page object must hold.
      expected = idx::LoadInt32(page->PageData().data() + node_header_ + static_cast<size_t>(at) * entry_length_);
    }
  }

  TIndexFile& file_;
  int position_;
  const std::function<void(int32_t, std::span<const uint8_t>)>& on_entry_;
  int32_t key_length_, max_entries_, entry_length_, root_;
  bool unique_ = false, multiple_ = true;
  int32_t node_header_ = 8, entry_header_ = 4, first_block_ = 4;
  // -1 until the walk meets its first leaf.
  int leaf_depth_ = -1;
  std::set<int32_t> visited_;
  int64_t used_end_ = 0;
  // The last leaf key seen, copied because each node's buffer goes away when its Walk returns;
  // empty before the first entry.
  std::vector<uint8_t> previous_;
  TTagCheckResult result_;
};

}  // namespace

TTagCheckResult CheckTag(TIndexFile& file, int position,
                         const std::function<void(int32_t rec_no, std::span<const uint8_t> key)>& on_entry) {
  // A file that is not of the multiple kind accepts position 0 even if its tag count is 0; a
  // multiple one needs a real tag there.
  if (!file.Opened() || position < 0 || position >= std::max(file.TagCount(), 1) ||
      (file.IndexKind() == ikMultiple && position >= file.TagCount())) {
    TTagCheckResult result;
    result.ok = false;
    result.problem = "no tag at position " + std::to_string(position);
    return result;
  }
  // The walk reads nodes through ReadRecord, not from the page objects, so changes still held in
  // memory must be written out first.
  if (file.Mode() != pmReadOnly) file.Flush();
  return TreeChecker(file, position, on_entry).Run();
}

}  // namespace pagorix::dbf
