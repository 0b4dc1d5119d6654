// Page objects of a tag's path: loading and saving nodes, positions,
// searching a node, and the changes (insert, delete, split). Node layouts
// are in Dbf_IdxFormat.h.
//
// Ranges: the nodes that hold a key range's bounds limit FirstIndex and
// LastIndex at each level. Changes leave those bounds aside; the index file
// finds them again from the range's keys when a change ends
// (Dbf_IdxRange.cpp).
//
// Order of writes: a node that receives entries or is new is written
// before the node (or the tag header) that points at it. In the shared
// modes a split writes both halves to new blocks before the one write
// that names them (the parent, or the tag header of a new root) and
// rewrites no node the tree on disk still names, so that a process killed
// between two writes leaves a tree that walks and checks whole, as it was
// before the split or after it. Where no other process reads, the nodes of
// a split are written when the path is.
#include <algorithm>
#include <cstring>
#include <tuple>

#include "dbf/Dbf_IdxFile.h"
#include "dbf/Dbf_IdxFormat.h"

namespace pagorix::dbf {

namespace {

// Deeper paths come only from damaged files: a tree of 2^31 keys with the
// smallest fan-out of two entries per node has 31 levels.
constexpr int kMaxTreeDepth = 40;

void Require(bool condition, const char* text) {
  if (!condition) throw EIndexAssertion(text);
}

}  // namespace

// ---------------------------------------------------------------- TIndexPage

TIndexPage::TIndexPage(TIndexFile& file) : file_(file) {
  page_data_.assign(static_cast<size_t>(file.RecordSize() + idx::node::kSlack), 0);
  ResetPage();
}

TIndexPage::~TIndexPage() {
  child_.reset();
  try {
    if (lock_count_ > 0 && node_locked_) file_.UnlockPage(page_no_);
    lock_count_ = 0;
    SavePage();
  } catch (...) {
    // Flush and Close write the path first and report failures; a page
    // object freed during an error has nobody to tell.
  }
}

int32_t TIndexPage::EntryLength() const { return file_.EntryLength(); }
int32_t TIndexPage::MaxEntries() const { return file_.MaxEntries(); }

int32_t TIndexPage::EntryCount() const { return idx::LoadEntryCount(page_data_.data()); }
void TIndexPage::IncEntryCount() { idx::StoreEntryCount(page_data_.data(), EntryCount() + 1); }
void TIndexPage::SetEntryCount(int32_t count) { idx::StoreEntryCount(page_data_.data(), count); }

int32_t TIndexPage::ClampedEntryCount() const { return std::clamp(EntryCount(), 0, MaxEntries()); }

int32_t TIndexPage::StructuralLast() const { return IsInner() ? EntryCount() : EntryCount() - 1; }

bool TIndexPage::OnBeforeFirst() const { return current_entry_ == file_.BeforeFirstEntry(); }
bool TIndexPage::OnAfterLast() const { return current_entry_ == file_.AfterLastEntry(); }

int TIndexPage::Depth() const {
  int depth = 0;
  for (const TIndexPage* p = parent_; p; p = p->parent_) ++depth;
  return depth;
}

TIndexPage* TIndexPage::LowestPage() {
  TIndexPage* page = this;
  while (page->child_) page = page->child_.get();
  return page;
}

void TIndexPage::ResetPage() {
  std::fill(page_data_.begin(), page_data_.end(), 0);
  child_.reset();
  parent_ = nullptr;
  page_no_ = -1;
  entry_index_ = -1;
  weight_ = 1;
  dirty_ = false;
  current_entry_ = nullptr;
  range_start_page_ = 0;
  range_end_page_ = 0;
  range_start_index_ = 0;
  range_end_index_ = 0;
  first_index_ = 0;
  last_index_ = -1;
  lock_count_ = 0;
  node_locked_ = false;
}

void TIndexPage::AllocateNew() { page_no_ = file_.TakeNodeBlock(); }

// The members a page object's state copies one for one, in one order
// (of a page object or a state, const or not).
template <typename Page>
auto TIndexPage::PositionMembers(Page& page) {
  return std::tie(page.page_no_, page.entry_index_, page.weight_, page.first_index_, page.last_index_,
                  page.range_start_page_, page.range_start_index_, page.range_end_page_, page.range_end_index_,
                  page.lock_count_, page.node_locked_, page.dirty_);
}

namespace {

template <typename State>
auto StateMembers(State& state) {
  return std::tie(state.page_no, state.entry_index, state.weight, state.first_index, state.last_index,
                  state.range_start_page, state.range_start_index, state.range_end_page, state.range_end_index,
                  state.lock_count, state.node_locked, state.dirty);
}

}  // namespace

void TIndexPage::SaveState(TIndexPageState& state) const {
  state.data.assign(page_data_.begin(), page_data_.end());
  if (!current_entry_) {
    state.current = TIndexPageState::kNone;
  } else if (OnBeforeFirst()) {
    state.current = TIndexPageState::kBeforeFirst;
  } else if (OnAfterLast()) {
    state.current = TIndexPageState::kAfterLast;
  } else {
    state.current = TIndexPageState::kEntry;
    state.current_offset = static_cast<size_t>(current_entry_ - page_data_.data());
  }
  StateMembers(state) = PositionMembers(*this);
}

void TIndexPage::RestoreState(const TIndexPageState& state) {
  Require(state.data.size() == page_data_.size(), "a page object is put back with a node of its tag's size");
  std::copy(state.data.begin(), state.data.end(), page_data_.begin());
  switch (state.current) {
    case TIndexPageState::kNone: current_entry_ = nullptr; break;
    case TIndexPageState::kBeforeFirst: current_entry_ = file_.BeforeFirstEntry(); break;
    case TIndexPageState::kAfterLast: current_entry_ = file_.AfterLastEntry(); break;
    case TIndexPageState::kEntry: current_entry_ = page_data_.data() + state.current_offset; break;
  }
  PositionMembers(*this) = StateMembers(state);
}

void TIndexPage::DropChangesDownward() {
  for (TIndexPage* page = this; page; page = page->child_.get()) page->dirty_ = false;
}

void TIndexPage::AdoptChild(std::unique_ptr<TIndexPage> child) {
  child_ = std::move(child);
  if (child_) {
    child_->parent_ = nullptr;
    child_->SetParent(this);
  } else {
    RefreshWeights();
  }
}

void TIndexPage::LoadPage(int32_t block) {
  if (block == page_no_ && !file_.IsShared()) return;
  SavePage();
  Require(lock_count_ == 0, "LockCount = 0 when a node is loaded");
  // A node outside the file is damage (a link into nothing, a file cut
  // short): it is refused, never taken for the bytes held before.
  Require(block >= file_.HeaderSize() / file_.PageSize() &&
              static_cast<int64_t>(block) + file_.PagesPerRecord() <= file_.RecordCount(),
          "a node lies inside the file");
  page_no_ = block;
  entry_index_ = -1;
  const std::span<uint8_t> image = std::span(page_data_).first(static_cast<size_t>(file_.RecordSize()));
  const int32_t read = file_.ReadRecord(block, image);
  Require(read == file_.RecordSize(), "a node is read whole");
  const int32_t count = EntryCount();
  Require(count >= 0 && count <= MaxEntries(), "the entry count of a node lies within 0..MaxEntries");
  const bool inner = HasChildren();
  ComputeBounds(inner);
  if (inner) {
    if (!child_) {
      Require(Depth() + 1 < kMaxTreeDepth, "the tree is at most 40 levels deep");
      child_ = MakeSibling();
      child_->SetParent(this);
    }
  } else {
    if (child_) {
      // The node became a leaf (another process emptied the tag, or an
      // inner root lost its last child): the levels below go.
      child_->SaveDownward();
      file_.retired_pages_.push_back(std::move(child_));
      RefreshWeights();
    }
    MoveTo(first_index_);
  }
}

void TIndexPage::SavePage() {
  if (!dirty_ || page_no_ <= 0) return;
  Require(file_.NodeBlockInUse(page_no_), "a node is written only inside the file or the blocks handed out");
  file_.WriteRecord(page_no_, std::span(page_data_).first(static_cast<size_t>(file_.RecordSize())));
  dirty_ = false;
}

void TIndexPage::SaveDownward() {
  for (TIndexPage* page = this; page; page = page->child_.get()) page->SavePage();
}

void TIndexPage::SaveUpward() {
  for (TIndexPage* page = LowestPage(); page; page = page == this ? nullptr : page->parent_) page->SavePage();
}

void TIndexPage::LoadChild() {
  if (child_) child_->LoadPage(ChildPageNo());
}

void TIndexPage::LockNode() {
  // Under the tree lock held for a change no other handle reads or
  // changes the tree, so the node needs no lock of its own.
  if (lock_count_ == 0) node_locked_ = !TTreeLock::HeldForChange(file_) && file_.LockPage(page_no_, true);
  ++lock_count_;
}

void TIndexPage::UnlockNode() {
  Require(lock_count_ > 0, "LockCount > 0 when a node is unlocked");
  if (--lock_count_ == 0) {
    if (file_.IsShared()) SavePage();
    if (node_locked_) file_.UnlockPage(page_no_);
    node_locked_ = false;
  }
}

// ---------------------------------------------------------------- positions

void TIndexPage::PositionOn(int32_t index) {
  entry_index_ = index;
  current_entry_ = EntryAt(index);
}

void TIndexPage::MoveToUnbounded(int32_t index) {
  PositionOn(index);
  if (child_) LoadChild();
}

void TIndexPage::MoveTo(int32_t index) {
  if (index == entry_index_) return;
  const int32_t high = last_index_ + (child_ ? 0 : 1);
  if (index < first_index_) {
    if (!child_) entry_index_ = first_index_ - 1;
    current_entry_ = file_.BeforeFirstEntry();
  } else if (index > high) {
    entry_index_ = high + 1;
    current_entry_ = file_.AfterLastEntry();
  } else {
    entry_index_ = index;
    current_entry_ = EntryAt(index);
    if (child_) LoadChild();
  }
}

void TIndexPage::GoFirst() {
  MoveTo(first_index_);
  if (child_) child_->GoFirst();
}

void TIndexPage::GoLast() {
  MoveTo(last_index_);
  if (child_) child_->GoLast();
}

bool TIndexPage::StepForward() {
  if (entry_index_ < last_index_) {
    MoveTo(entry_index_ + 1);
    if (child_) child_->GoFirst();
    return true;
  }
  return parent_ ? parent_->StepForward() : false;
}

bool TIndexPage::StepBack() {
  if (entry_index_ > first_index_) {
    MoveTo(OnAfterLast() ? entry_index_ - 2 : entry_index_ - 1);
    if (child_) child_->GoLast();
    return true;
  }
  return parent_ ? parent_->StepBack() : false;
}

int32_t TIndexPage::RecNoInBounds() {
  if (entry_index_ < first_index_ || entry_index_ > last_index_) return -1;
  return CurrentRecNo();
}

void TIndexPage::SetParent(TIndexPage* page) {
  if (page == parent_) return;
  parent_ = page;
  RefreshWeights();
}

void TIndexPage::RefreshWeights() {
  TIndexPage* lowest = LowestPage();
  for (TIndexPage* page = lowest; page; page = page->parent_) {
    if (!page->child_) {
      page->weight_ = 1;
    } else {
      const int64_t weight = static_cast<int64_t>(page->child_->weight_) * std::max(MaxEntries(), 1);
      page->weight_ = static_cast<int32_t>(std::min<int64_t>(weight, INT32_MAX));
    }
  }
}

void TIndexPage::SetRangeStartPage(int32_t block) {
  if (block == range_start_page_) return;
  range_start_page_ = block;
  ComputeBounds(child_ != nullptr);
}

void TIndexPage::SetRangeEndPage(int32_t block) {
  if (block == range_end_page_) return;
  range_end_page_ = block;
  ComputeBounds(child_ != nullptr);
}

void TIndexPage::ComputeBounds(bool inner) {
  const int32_t count = EntryCount();
  first_index_ = page_no_ == range_start_page_ ? range_start_index_ : 0;
  last_index_ = page_no_ == range_end_page_ ? range_end_index_ : (inner ? count : count - 1);
}

// ---------------------------------------------------------------- searching

int TIndexPage::CompareWithCurrent(const uint8_t* key) {
  const int result = file_.CompareKeys(key, CurrentKey());
  return file_.Descending() ? -result : result;
}

int TIndexPage::SearchPage(int32_t mode, const uint8_t* key) {
  return SearchWithin(mode, key, first_index_, last_index_);
}

int TIndexPage::SearchWholePage(int32_t mode, const uint8_t* key) {
  return SearchWithin(mode, key, 0, StructuralLast());
}

int TIndexPage::SearchWithin(int32_t mode, const uint8_t* key, int32_t first, int32_t last) {
  int32_t lo = first - 1;
  int32_t hi = last;
  int r = -1;
  int32_t compared_at = -1;
  const bool inner = child_ != nullptr;
  if (!inner) {
    if (last < first) {
      PositionOn(std::max(first, 0));
      return 1;
    }
    PositionOn(last);
    r = CompareWithCurrent(key);
    compared_at = last;
    // Above every key, or (for an insertion after the equal keys) not
    // below any: the place after the last entry, so that a new duplicate
    // follows those already here.
    if (r > 0 || (r == 0 && mode == kSearchAfterEqual)) {
      PositionOn(last + 1);
      return r > 0 ? r : 1;
    }
  }
  // Bounds that have crossed (only damage makes them) end the search
  // rather than turn it round for ever.
  while (hi > lo + 1) {
    const int32_t mid = (lo + hi) / 2;
    PositionOn(mid);
    r = CompareWithCurrent(key);
    compared_at = mid;
    if (r < 0 || (r == 0 && mode != kSearchAfterEqual))
      hi = mid;
    else
      lo = mid;
  }
  if (entry_index_ != hi) PositionOn(hi);
  if (inner) {
    LoadChild();
    return r;
  }
  if (compared_at != hi) r = CompareWithCurrent(key);
  Require(r <= 0, "a leaf search ends on an entry not below the key");
  if (r == 0 && mode == kSearchRecordOrder) {
    // Equal keys stand by record number: the first whose number is not
    // below the one sought, or the place after them.
    const int32_t rec_no = file_.UserRecNo();
    while (CurrentRecNo() < rec_no) {
      if (entry_index_ >= last) {
        PositionOn(last + 1);
        return 1;
      }
      PositionOn(entry_index_ + 1);
      r = CompareWithCurrent(key);
      if (r != 0) return r;
    }
    return 0;
  }
  if (r != 0 || mode <= 0) return r;
  // Among the entries equal to the key, the one of record number `mode`.
  for (;;) {
    if (CurrentRecNo() == mode) return 0;
    if (entry_index_ >= last) {
      r = 1;
      break;
    }
    PositionOn(entry_index_ + 1);
    r = CompareWithCurrent(key);
    if (r != 0) break;
  }
  PositionOn(r == 1 ? last + 1 : entry_index_);
  return r;
}

// ---------------------------------------------------------------- changes

void TIndexPage::InsertAtCurrent(int32_t rec_no, const uint8_t* key, int32_t child_block) {
  LockNode();
  const int32_t n = EntryCount();
  const bool inner = child_ != nullptr;
  const int32_t free_slots = MaxEntries() - n - (inner ? 1 : 0);
  Require(free_slots > 0, "a node that receives an entry has a free slot");
  const int32_t at = entry_index_;
  Require(at >= 0 && at <= n, "an entry is inserted at a position of the node");
  const int32_t e = EntryLength();
  const bool move_header = inner || free_slots > 1;
  const size_t bytes = static_cast<size_t>((n - at) * e + (move_header ? file_.EntryHeaderSize() : 0));
  if (bytes > 0) std::memmove(EntryAt(at + 1), EntryAt(at), bytes);
  IncEntryCount();
  ComputeBounds(inner);
  PositionOn(at);
  SetCurrentEntry(rec_no, key, child_block);
  UnlockNode();
}

void TIndexPage::ReplaceCurrentRecNo(int32_t rec_no) {
  Require(!child_ && entry_index_ >= 0 && entry_index_ <= StructuralLast(), "a record number is replaced on a leaf entry");
  LockNode();
  SetCurrentNumbers(rec_no, 0);
  dirty_ = true;
  UnlockNode();
}

void TIndexPage::SetCurrentEntry(int32_t rec_no, const uint8_t* key, int32_t child_block) {
  Require(entry_index_ >= 0 && entry_index_ <= StructuralLast(), "an entry is written at a position from 0 to LastIndex");
  // The last key of a node is its parent's key for it.
  if (parent_ && entry_index_ == StructuralLast()) parent_->SetCurrentEntry(0, key, page_no_);
  uint8_t* target = CurrentKey();
  const size_t length = static_cast<size_t>(file_.KeyLength());
  if (key) {
    if (key != target) std::memmove(target, key, length);
  } else if (file_.KeyType() == 'C') {
    target[0] = 0;
  } else {
    std::memset(target, 0, length);
  }
  SetCurrentNumbers(rec_no, child_block);
  dirty_ = true;
}

void TIndexPage::DeleteCurrent() {
  int32_t n = EntryCount();
  if (n < 0) return;
  const bool inner = child_ != nullptr;
  const int32_t at = entry_index_;
  Require(at >= 0 && at <= StructuralLast(), "the entry removed lies in the node");
  const int32_t e = EntryLength();
  const int32_t max = MaxEntries();
  if (at < n) {
    const size_t bytes = static_cast<size_t>((n - at - 1) * e + (n < max ? file_.EntryHeaderSize() : 0));
    if (bytes > 0) std::memmove(EntryAt(at), EntryAt(at + 1), bytes);
    // The slot after the new last entry of a full leaf marks it a leaf.
    if (n == max && file_.IndexKind() == ikMultiple) SetNumbersAt(n - 1, 0, 0);
  }
  --n;
  SetEntryCount(n);
  dirty_ = true;
  ComputeBounds(inner);
  const bool emptied = inner ? n < 0 : n == 0;
  if (emptied) {
    if (parent_) {
      // The node is unlinked; its block stays in the file unreferenced.
      parent_->DeleteCurrent();
      return;
    }
    if (inner) {
      // An inner root that lost its last child becomes an empty leaf.
      child_.reset();
      std::fill(page_data_.begin(), page_data_.end(), 0);
      RefreshWeights();
      ComputeBounds(false);
      entry_index_ = -1;
      MoveTo(0);
    } else {
      entry_index_ = -1;
      MoveTo(0);
    }
    dirty_ = true;
    return;
  }
  if (at > StructuralLast()) {
    // The last entry went: the parent's key for this node is its new last key.
    PositionOn(StructuralLast());
    if (parent_) parent_->SetCurrentEntry(0, CurrentKey(), page_no_);
  } else {
    PositionOn(at);
  }
  if (child_) {
    LoadChild();
    child_->GoFirst();
  }
}

void TIndexPage::Split() {
  const bool grows = parent_ == nullptr;
  if (grows)
    file_.GrowRoot();
  else
    parent_->LockNode();
  TIndexPage& parent = *parent_;
  // Where other processes read, both halves go to new blocks, and the node
  // above names them in one write: until then the tree on disk is the one
  // before the split, whole; from then on the one after it. This node's
  // old block is given up.
  const bool moves = file_.IsShared();
  const int32_t given_up = page_no_;
  if (moves) page_no_ = file_.TakeNodeBlock();
  LockNode();
  const bool inner = child_ != nullptr;
  const int32_t n = EntryCount();
  int32_t left = n / 2 + ((inner && n % 2 == 1) ? 1 : 0);
  int32_t right = n - left;
  // The half that will receive the new entry is made the smaller one.
  if (right > left && entry_index_ > left) {
    ++left;
    --right;
  } else if (right < left && entry_index_ < left) {
    --left;
    ++right;
  }
  const int32_t current = entry_index_;

  std::unique_ptr<TIndexPage> partner = MakeSibling();
  partner->AllocateNew();
  partner->dirty_ = true;
  dirty_ = true;
  const size_t e = static_cast<size_t>(EntryLength());
  std::memcpy(partner->EntryAt(0), EntryAt(left), static_cast<size_t>(right) * e);
  if (inner) std::memcpy(partner->EntryAt(right), EntryAt(n), e);  // the rightmost child
  if (!inner) SetNumbersAt(left, 0, 0);
  partner->SetEntryCount(right);
  SetEntryCount(n - right - (inner ? 1 : 0));
  ComputeBounds(inner);

  // The parent stands on the entry for this node: a new entry for it, with
  // its new last key, goes in front, and the former one now names the partner.
  const int32_t at = parent.entry_index_;
  parent.InsertAtCurrent(0, KeyAt(left - 1), page_no_);
  parent.SetNumbersAt(at + 1, 0, partner->page_no_);
  parent.ComputeBounds(true);

  // The two halves first, then what names them: the parent, and a new
  // root only then named by the tag header. Where no other process reads,
  // the partner is written at once and the other nodes when the path is.
  partner->SavePage();
  if (moves) {
    SavePage();
    parent.SavePage();
  }
  if (grows) file_.NameGrownRoot(parent.page_no_);
  if (moves) file_.GiveUpNodeBlock(given_up);
  partner.reset();
  UnlockNode();
  parent.UnlockNode();
  file_.ReleaseTagHeaderLock();

  // Back onto the entry that was current.
  if (current >= left) {
    parent.PositionOn(at + 1);
    parent.LoadChild();  // this page object now holds the partner's node
    MoveToUnbounded(current - left);
  } else {
    ComputeBounds(inner);
    MoveToUnbounded(current);
  }
}

// ---------------------------------------------------------------- TMdxPage

uint8_t* TMdxPage::EntryAt(int32_t index) {
  if (index < 0 || index > MaxEntries() + 1) throw EIndexAssertion("an entry position lies within the node");
  return page_data_.data() + idx::node::kMdxHeaderSize + static_cast<size_t>(index) * EntryLength();
}
int32_t TMdxPage::ChildPageNo() { return idx::LoadInt32(current_entry_); }
uint8_t* TMdxPage::CurrentKey() { return current_entry_ + idx::node::kMdxEntryHeader; }
uint8_t* TMdxPage::KeyAt(int32_t index) { return EntryAt(index) + idx::node::kMdxEntryHeader; }
int32_t TMdxPage::CurrentRecNo() { return idx::LoadInt32(current_entry_); }
int32_t TMdxPage::RecNoAt(int32_t index) { return idx::LoadInt32(EntryAt(index)); }
bool TMdxPage::HasChildren() {
  const int32_t count = EntryCount();
  return count >= 0 && count < MaxEntries() && idx::LoadInt32(EntryAt(count)) != 0;
}
void TMdxPage::SetCurrentNumbers(int32_t rec_no, int32_t child_block) {
  idx::StoreInt32(current_entry_, child_ ? child_block : rec_no);
}
void TMdxPage::SetNumbersAt(int32_t index, int32_t rec_no, int32_t child_block) {
  idx::StoreInt32(EntryAt(index), child_ ? child_block : rec_no);
}
std::unique_ptr<TIndexPage> TMdxPage::MakeSibling() { return std::make_unique<TMdxPage>(file_); }

// ---------------------------------------------------------------- TNdxPage

uint8_t* TNdxPage::EntryAt(int32_t index) {
  if (index < 0 || index > MaxEntries() + 1) throw EIndexAssertion("an entry position lies within the node");
  return page_data_.data() + idx::node::kNdxHeaderSize + static_cast<size_t>(index) * EntryLength();
}
int32_t TNdxPage::ChildPageNo() { return idx::LoadInt32(current_entry_ + idx::node::kNdxChildBlock); }
uint8_t* TNdxPage::CurrentKey() { return current_entry_ + idx::node::kNdxEntryHeader; }
uint8_t* TNdxPage::KeyAt(int32_t index) { return EntryAt(index) + idx::node::kNdxEntryHeader; }
int32_t TNdxPage::CurrentRecNo() { return idx::LoadInt32(current_entry_ + idx::node::kNdxRecNo); }
int32_t TNdxPage::RecNoAt(int32_t index) { return idx::LoadInt32(EntryAt(index) + idx::node::kNdxRecNo); }
bool TNdxPage::HasChildren() { return idx::LoadInt32(EntryAt(0) + idx::node::kNdxChildBlock) != 0; }
void TNdxPage::SetCurrentNumbers(int32_t rec_no, int32_t child_block) {
  idx::StoreInt32(current_entry_ + idx::node::kNdxChildBlock, child_block);
  idx::StoreInt32(current_entry_ + idx::node::kNdxRecNo, rec_no);
}
void TNdxPage::SetNumbersAt(int32_t index, int32_t rec_no, int32_t child_block) {
  uint8_t* entry = EntryAt(index);
  idx::StoreInt32(entry + idx::node::kNdxChildBlock, child_block);
  idx::StoreInt32(entry + idx::node::kNdxRecNo, rec_no);
}
std::unique_ptr<TIndexPage> TNdxPage::MakeSibling() { return std::make_unique<TNdxPage>(file_); }

}  // namespace pagorix::dbf
