// Operations on the selected tag's tree: searching for a key, growing the
// root, the per-tag steps of key maintenance, building a key from a record,
// sequence numbers and key ranges.
//
// Shared modes: a process changes a tag only while it holds the lock of
// the tag's tree exclusively (TTreeLock), from the reread of the header
// and root before the search until every node it changed is written, and
// reads it under the same lock held shared. Changes of one tag by several
// processes are thus serialised, and every search starts from the tree as
// the last writer left it.
#include <algorithm>
#include <cstring>
#include <exception>

#include "dbf/Dbf_DbfFile.h"
#include "dbf/Dbf_IdxFile.h"
#include "dbf/Dbf_IdxFormat.h"
#include "dbf/Dbf_Parser.h"
#include "dbf/Dbf_RecordScan.h"
#include "dbf/Dbf_Str.h"

namespace pagorix::dbf {

using idx::TagHeaderView;

// ---------------------------------------------------------------- tree locks

namespace {

// The block whose lock guards the selected tag's tree; -1 when the file
// has no tree to guard (a multiple-index file with no tag selected).
int32_t TreeLockBlockOf(const TIndexFile& file) {
  if (file.IndexKind() == ikSingle) return 0;
  const int32_t block = file.TagHeaderBlock();
  return block >= file.HeaderSize() / file.PageSize() ? block : -1;
}

}  // namespace

TTreeLock::TTreeLock(TIndexFile& file, TKind kind) : TTreeLock(file, kind, TreeLockBlockOf(file)) {}

TTreeLock::TTreeLock(TIndexFile& file, TKind kind, int32_t block) : file_(file), block_(block) {
  if (!file_.IsShared() || block_ < 0) return;
  const bool exclusive = kind == kChange;
  const auto take = [&] { exclusive ? file_.LockPage(block_, true) : file_.LockPageShared(block_, true); };
  if (file_.tree_lock_holds_ == 0) {
    take();
    file_.tree_lock_block_ = block_;
    file_.tree_lock_exclusive_ = exclusive;
    file_.tree_lock_holds_ = 1;
    hold_ = kFirst;
  } else if (file_.tree_lock_block_ != block_) {
    // Another tag's tree while one is held: its own lock, apart.
    take();
    hold_ = kOtherTree;
  } else if (exclusive && !file_.tree_lock_exclusive_) {
    // Raising a shared lock in place could wait for ever on another
    // handle that raises its own; it is let go and taken anew instead.
    file_.UnlockPage(block_);
    take();
    file_.tree_lock_exclusive_ = true;
    ++file_.tree_lock_holds_;
    hold_ = kTraded;
  } else {
    ++file_.tree_lock_holds_;
    hold_ = kNested;
  }
  covered_.emplace(file_);
  count_.emplace(file_);
  // The size the view of the file is read up to, asked for under the lock.
  file_.RecordCount();
  // A rebuild elsewhere put a new file in this one's place: this handle
  // would go on reading the old one, which nothing keeps in step any more.
  if (file_.FileReplaced()) {
    Release();
    throw EDbfError(FormatMessage(str::kIndexReplaced, file_.FileName()));
  }
}

TTreeLock::~TTreeLock() { Release(); }

void TTreeLock::Release() noexcept {
  count_.reset();
  covered_.reset();
  const auto hold = hold_;
  hold_ = kNone;
  switch (hold) {
    case kNone: return;
    case kOtherTree: file_.UnlockPage(block_); return;
    case kNested: --file_.tree_lock_holds_; return;
    case kTraded:
      // Lowering an exclusive lock to shared never waits.
      file_.LockPageShared(block_, true);
      file_.tree_lock_exclusive_ = false;
      --file_.tree_lock_holds_;
      return;
    case kFirst:
      file_.UnlockPage(block_);
      file_.tree_lock_block_ = -1;
      file_.tree_lock_exclusive_ = false;
      file_.tree_lock_holds_ = 0;
      return;
  }
}

bool TTreeLock::HeldForChange(const TIndexFile& file) {
  return file.IsShared() && file.tree_lock_holds_ > 0 && file.tree_lock_exclusive_ &&
         file.tree_lock_block_ == TreeLockBlockOf(file);
}

// A change of the selected tag. In the shared modes it holds the tree
// lock exclusively, and Commit writes the nodes it changed before the lock
// is let go. In a single-index file the tree lock (block 0) also stands
// for the lock around block allocation. A change that ends by an error
// (a failed write, a key violation, a damaged node) is undone whole, on
// the file and in this handle (TIndexFile::BeginChangeUndo), before the
// lock is let go; a change inside another is undone with the outer one.
class TIndexChange {
 public:
  explicit TIndexChange(TIndexFile& file)
      : file_(file), lock_(file, TTreeLock::kChange), exceptions_(std::uncaught_exceptions()) {
    if (file_.IsShared()) {
      held_ = true;
      saved_locked_block_ = file_.locked_header_block_;
      if (file_.IndexKind() == ikSingle) file_.locked_header_block_ = 0;
    }
    undoes_ = !file_.ChangeUndoKept();
    if (undoes_) file_.BeginChangeUndo();
  }
  ~TIndexChange() {
    if (std::uncaught_exceptions() > exceptions_) {
      if (undoes_) file_.RollBackChange();
    } else if (held_ && !committed_) {
      try {
        Commit();
      } catch (...) {
        // Only a change that returns without committing gets here; the
        // nodes it left unwritten are written before they are read again.
      }
    }
    if (undoes_) file_.EndChangeUndo();
    if (held_) file_.locked_header_block_ = saved_locked_block_;
  }
  TIndexChange(const TIndexChange&) = delete;
  TIndexChange& operator=(const TIndexChange&) = delete;

  // Writes, in the shared modes, what the change left in the path (and
  // the header of a single-index file). A failure fails the change.
  void Commit() {
    committed_ = true;
    if (!held_) return;
    if (file_.RootPage()) file_.RootPage()->SaveUpward();
    if (file_.IndexKind() == ikSingle) file_.SaveHeader();
  }

 private:
  TIndexFile& file_;
  TTreeLock lock_;
  int exceptions_;
  bool held_ = false;
  bool undoes_ = false;
  bool committed_ = false;
  int32_t saved_locked_block_ = -1;
};

void TIndexFile::ReloadRoot() {
  if (!root_page_ || !current_header_) return;
  if (kind_ == ikMultiple) {
    if (tag_header_block_ >= HeaderSize() / PageSize()) ReadRecord(tag_header_block_, CurrentTagHeader());
  } else {
    LoadHeader();
  }
  RepairTagHeader();
  root_page_->LoadPage(TagHeaderView(current_header_).RootBlock());
  // Other processes may have changed the tree under the range's bounds.
  if (RangeActive() && !applying_range_ && changes_under_way_ == 0) ApplyRange();
}

int TIndexFile::LocateKey(bool for_insert) {
  const int32_t mode = uniqueness_ != kuNone ? -2 : for_insert ? -3 : user_rec_no_;
  return LocateKeyWithMode(mode, for_insert, true);
}

int TIndexFile::LocateKeyWithMode(int32_t mode, bool for_insert, bool within_bounds) {
  if (!root_page_) return 1;
  retired_pages_.clear();
  // The searches that find a range's bounds work on the tree just read.
  if (IsShared() && !applying_range_) ReloadRoot();
  TIndexPage* page = root_page_;
  int r = 1;
  enum { kDescend, kStop, kSearchAgain } action;
  // A sound tree is searched again at most once per node; more means a
  // damaged tree whose links go round.
  int64_t searches_left = -1;
  do {
    r = within_bounds ? page->SearchPage(mode, user_key_) : page->SearchWholePage(mode, user_key_);
    if (page->ChildPage()) {
      action = kDescend;
    } else {
      action = kStop;
      if (r > 0) {
        // Above every key of this leaf: the next subtree, if any, continues.
        TIndexPage* q = page->ParentPage();
        auto last_of = [within_bounds](TIndexPage* p) { return within_bounds ? p->LastIndex() : p->StructuralLast(); };
        while (q && q->EntryIndex() >= last_of(q)) q = q->ParentPage();
        if (q) {
          if (within_bounds) {
            q->MoveTo(q->EntryIndex() + 1);
          } else {
            q->MoveToUnbounded(q->EntryIndex() + 1);
          }
          page = q->ChildPage();
          if (!page) throw EIndexAssertion("an inner node has a child page object");
          page->GoFirst();
          page = q->ChildPage();
          if (!page) throw EIndexAssertion("an inner node has a child page object");
          action = page->ChildPage() ? kDescend : kSearchAgain;
          if (searches_left < 0) searches_left = static_cast<int64_t>(RecordCount()) + 2;
          if (--searches_left < 0) throw EIndexAssertion("a search visits each node at most once");
        }
      }
    }
    if (for_insert && action != kSearchAgain) {
      const int32_t count = page->EntryCount();
      const bool full = page->ChildPage() ? count >= MaxEntries() - 1 : count >= MaxEntries();
      if (full) page->Split();
    }
    if (action == kDescend) {
      page = page->ChildPage();
      // Only a damaged node turns into a leaf when it is split.
      if (!page) throw EIndexAssertion("an inner node keeps its children through a split");
    }
  } while (action != kStop);
  return r;
}

void TIndexFile::GrowRoot() {
  std::unique_ptr<TIndexPage> root = MakePage();
  root->AllocateNew();
  root->LockNode();
  if (!TTreeLock::HeldForChange(*this)) {
    LockPage(tag_header_block_, true);
    locked_header_block_ = tag_header_block_;
  }
  std::unique_ptr<TIndexPage> old_root = std::move(tag_roots_[static_cast<size_t>(selected_tag_ < 0 ? 0 : selected_tag_)]);
  TIndexPage* old = old_root.get();
  root->PositionOn(0);
  root->SetEntryCount(0);
  std::vector<uint8_t> first_key(old->KeyAt(0), old->KeyAt(0) + KeyLength());
  root->AdoptChild(std::move(old_root));
  root->ComputeBounds(true);
  root->PositionOn(0);
  root->SetCurrentEntry(0, first_key.data(), old->PageNo());
  root_page_ = root.get();
  tag_roots_[static_cast<size_t>(selected_tag_ < 0 ? 0 : selected_tag_)] = std::move(root);
}

void TIndexFile::NameGrownRoot(int32_t block) {
  TagHeaderView(current_header_).SetRootBlock(block);
  // Other processes read the tag header before each search: they need it
  // at once (and only now that the root it names is written).
  if (IsShared())
    WriteTagHeaderNow();
  else
    WriteHeader();
}

void TIndexFile::ReleaseTagHeaderLock() {
  if (locked_header_block_ == -1 || locked_header_block_ == 0) return;
  UnlockPage(locked_header_block_);
  locked_header_block_ = -1;
}

// ---------------------------------------------------------------- keys from records

const uint8_t* TIndexFile::BuildKey(std::span<const uint8_t> record) {
  TDbfParser& parser = Parser();
  const uint8_t* value = parser.ValueFromRecord(record);
  const char type = KeyType();
  const TValueKind kind = parser.ExpressionType();
  if (type == 'D') {
    double date = 0;
    if (kind == vkDateTime) std::memcpy(&date, value, sizeof date);
    MakeDateKey(date, double_key_buffer_);
    return double_key_buffer_.data();
  }
  if (type != 'N' && type != 'F') {
    if (kind == vkString && parser.IsComputed()) {
      // Computed text ends at its NUL; the key is that text, cut to the key
      // length or padded with blanks to it, so no byte after the text counts.
      const size_t length = static_cast<size_t>(KeyLength());
      const size_t text = strnlen(reinterpret_cast<const char*>(value), length);
      std::memcpy(char_key_buffer_.data(), value, text);
      std::memset(char_key_buffer_.data() + text, ' ', length - text);
      char_key_buffer_[length] = 0;
      return char_key_buffer_.data();
    }
    return value;
  }
  auto integer = [&]() -> int64_t {
    switch (kind) {
      case vkSmallInt: {
        int16_t v;
        std::memcpy(&v, value, sizeof v);
        return v;
      }
      case vkInteger: {
        int32_t v;
        std::memcpy(&v, value, sizeof v);
        return v;
      }
      default: {
        int64_t v;
        std::memcpy(&v, value, sizeof v);
        return v;
      }
    }
  };
  const bool is_float = kind == vkFloat || kind == vkDateTime;
  if (kind_ == ikSingle) {
    if (is_float) return value;
    const double number = static_cast<double>(integer());
    std::memcpy(double_key_buffer_.data(), &number, sizeof number);
    return double_key_buffer_.data();
  }
  if (is_float) {
    double number;
    std::memcpy(&number, value, sizeof number);
    MakeDecimalKey(number, decimal_key_buffer_);
  } else {
    MakeDecimalKey(integer(), decimal_key_buffer_);
  }
  return decimal_key_buffer_.data();
}

// ---------------------------------------------------------------- per-tag maintenance

// Leaves the nodes' range bounds of the selected tag aside while it
// changes, and finds them again from the range's keys once the outermost
// change is over.
class TRangeSuspension {
 public:
  explicit TRangeSuspension(TIndexFile& file) : file_(file) {
    if (file_.changes_under_way_++ == 0) file_.ClearPageBounds();
  }
  ~TRangeSuspension() {
    if (--file_.changes_under_way_ != 0 || !file_.RangeActive()) return;
    try {
      file_.ApplyRange();
    } catch (...) {
      // A tree that cannot be searched (damage) leaves the range empty;
      // the change's own outcome is what the caller hears of.
    }
  }
  TRangeSuspension(const TRangeSuspension&) = delete;
  TRangeSuspension& operator=(const TRangeSuspension&) = delete;

 private:
  TIndexFile& file_;
};

bool TIndexFile::InRecordOrderHere() {
  TIndexPage* leaf = LeafPage();
  const int32_t at = leaf->EntryIndex();
  if (at > 0) return CompareKeys(user_key_, leaf->KeyAt(at - 1)) != 0 || leaf->RecNoAt(at - 1) < user_rec_no_;
  // The entry before is the last of an earlier leaf, whose key the
  // nearest ancestor that stands past its first entry keeps.
  for (TIndexPage* page = leaf->ParentPage(); page; page = page->ParentPage()) {
    const int32_t i = page->EntryIndex();
    if (i > 0) return CompareKeys(user_key_, page->KeyAt(i - 1)) != 0;
  }
  return true;
}

void TIndexFile::InsertUserKey() {
  if (deletion_mark_mode_ && uniqueness_ != kuReject) return;
  if (!root_page_ || KeyLength() <= 0) return;
  TRangeSuspension suspension(*this);
  TIndexChange change(*this);
  PlaceUserKey();
  change.Commit();
}

void TIndexFile::PlaceUserKey() {
  if (uniqueness_ == kuNone) {
    // Equal keys stand in ascending record-number order. A record appended
    // comes after every equal key (one search); a record of a lower number
    // (an edit that gave it the key) goes among them, in its place.
    LocateKeyWithMode(kSearchAfterEqual, true, false);
    if (!InRecordOrderHere()) LocateKeyWithMode(kSearchRecordOrder, true, false);
    LeafPage()->InsertAtCurrent(user_rec_no_, user_key_, 0);
    return;
  }
  if (LocateKeyWithMode(kSearchFirst, true, false) != 0) {
    LeafPage()->InsertAtCurrent(user_rec_no_, user_key_, 0);
    return;
  }
  if (uniqueness_ == kuReject) {
    deletion_mark_mode_ = false;
    RaiseKeyViolation();
  }
  // A first-only tag lists each key with the lowest-numbered record that
  // has it.
  TIndexPage* leaf = LeafPage();
  if (leaf->CurrentRecNo() > user_rec_no_) leaf->ReplaceCurrentRecNo(user_rec_no_);
}

bool TIndexFile::DeleteUserKey() {
  if (deletion_mark_mode_ && uniqueness_ != kuReject) return false;
  if (!root_page_ || KeyLength() <= 0) return false;
  TRangeSuspension suspension(*this);
  {
    TIndexChange change(*this);
    TIndexPage* leaf = LeafPage();
    const bool on_entry = !IsShared() && leaf && !leaf->OnBeforeFirst() && !leaf->OnAfterLast() &&
                          leaf->EntryIndex() >= 0 && leaf->EntryIndex() <= leaf->StructuralLast() &&
                          leaf->CurrentRecNo() == user_rec_no_ && CompareKeys(user_key_, leaf->CurrentKey()) == 0;
    if (!on_entry) {
      const int32_t mode = uniqueness_ != kuNone ? kSearchFirst : user_rec_no_;
      if (LocateKeyWithMode(mode, false, false) != 0) return false;
      leaf = LeafPage();
      // A tag with a uniqueness rule found the first entry with the key: it is
      // this record's only when the record numbers agree.
      if (leaf->CurrentRecNo() != user_rec_no_) return false;
    }
    leaf->DeleteCurrent();
    change.Commit();
  }
  if (uniqueness_ == kuFirstOnly) ListNextHolder();
  return true;
}

void TIndexFile::ListNextHolder() {
  if (!table_) return;
  // The key may lie in the expression's value, which the reads below
  // overwrite: it is kept here, and UserKey names the copy from now on.
  const size_t length = static_cast<size_t>(std::clamp(KeyLength(), 0, kMaxIndexKeyLength));
  if (user_key_ != holder_key_.data()) std::memcpy(holder_key_.data(), user_key_, length);
  user_key_ = holder_key_.data();
  const int32_t removed = user_rec_no_;
  // The table is read in large blocks, up to the first record that has the key.
  TRecordScan scan(*table_);
  while (scan.Next()) {
    if (scan.RecNo() == removed || !PassesFilter(scan.Image()) ||
        CompareKeys(holder_key_.data(), BuildKey(scan.Image())) != 0)
      continue;
    user_key_ = holder_key_.data();
    user_rec_no_ = scan.RecNo();
    InsertUserKey();
    break;
  }
  user_key_ = holder_key_.data();
  user_rec_no_ = removed;
}

void TIndexFile::RaiseKeyViolation() {
  const std::string index = kind_ == ikMultiple ? selected_tag_name_ : FileName();
  // The search stopped on the entry that holds the key (maintenance
  // searches the whole tag, so it may lie outside a range set).
  TIndexPage* leaf = LeafPage();
  const bool on_entry = leaf && !leaf->OnBeforeFirst() && !leaf->OnAfterLast() && leaf->EntryIndex() >= 0 &&
                        leaf->EntryIndex() <= leaf->StructuralLast();
  const int32_t holder = on_entry ? leaf->CurrentRecNo() : -1;
  std::string key;
  if (user_key_) {
    const char* text = reinterpret_cast<const char*>(user_key_);
    key.assign(text, strnlen(text, static_cast<size_t>(std::max(KeyLength(), 0))));
  }
  throw EDbfError(FormatMessage(str::kKeyViolation, index, holder, key));
}

// ---------------------------------------------------------------- sequence numbers

int32_t TIndexFile::SequenceNumber() {
  TIndexPage* leaf = LeafPage();
  if (!leaf) return 0;
  if (leaf->EntryIndex() < leaf->FirstIndex()) return 0;
  if (leaf->EntryIndex() > leaf->LastIndex()) return kSequenceAfterLast;
  int64_t sum = 1;
  for (TIndexPage* page = root_page_; page; page = page->ChildPage())
    sum += static_cast<int64_t>(page->EntryIndex()) * page->Weight();
  return static_cast<int32_t>(std::clamp<int64_t>(sum, 1, kSequenceAfterLast - 1));
}

int32_t TIndexFile::SequenceCount() {
  if (!root_page_) return 0;
  const int64_t count = static_cast<int64_t>(root_page_->Weight()) * (root_page_->LastIndex() + 1);
  return static_cast<int32_t>(std::clamp<int64_t>(count, 0, kSequenceAfterLast - 1));
}

void TIndexFile::SetSequenceNumber(int32_t seq_no) {
  int64_t n = static_cast<int64_t>(seq_no) - 1;
  TIndexPage* page = root_page_;
  int level = 0;
  auto at_level = [this](int depth) {
    TIndexPage* p = root_page_;
    for (int k = 0; k < depth && p; ++k) p = p->ChildPage();
    return p;
  };
  while (page) {
    if (page->Weight() <= 0) throw EIndexAssertion("Weight > 0");
    const int64_t q = n / page->Weight();
    const int64_t m = n % page->Weight();
    if (q > page->LastIndex()) {
      TIndexPage* parent = page->ParentPage();
      if (parent && parent->StepForward()) {
        // Stepping reloads the levels below: take this level afresh.
        page = at_level(level);
        if (!page) return;
        page->MoveTo(page->FirstIndex());
        n = 0;
        page = page->ChildPage();
        ++level;
        continue;
      }
      page->GoLast();
      return;
    }
    page->MoveTo(static_cast<int32_t>(std::max<int64_t>(q, -1)));
    page = page->ChildPage();
    ++level;
    n = m;
  }
}

}  // namespace pagorix::dbf
