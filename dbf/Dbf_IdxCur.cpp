// The index cursor, and key maintenance over the tags of an index file:
// what the table file asks of every open index file when a record is
// appended, edited or marked deleted.
#include "dbf/Dbf_IdxCur.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "dbf/Dbf_DbfFile.h"
#include "dbf/Dbf_Str.h"
#include "platform/datetime.h"

namespace pagorix::dbf {

namespace {

// The lowest page object of the selected tag's path. Reloading the root in
// a shared mode can deepen the path (another process grew the tree), so the
// leaf is taken from the path rather than trusted.
TIndexPage& Leaf(TIndexFile& index) {
  TIndexPage* leaf = index.RootPage()->LowestPage();
  if (leaf != index.LeafPage()) index.SetLeafPage(leaf);
  return *leaf;
}

bool IsCharacterKey(const TIndexFile& index) { return index.KeyType() == 'C'; }

// A date as dbftool and the dataset write it, "YYYY-MM-DD", or as a date
// key expression's text gives it, "YYYYMMDD"; false for anything else.
bool ParseKeyDate(std::string_view text, double& date) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  std::string digits;
  if (text.size() == 10 && text[4] == '-' && text[7] == '-') {
    digits = std::string(text.substr(0, 4)) + std::string(text.substr(5, 2)) + std::string(text.substr(8, 2));
  } else if (text.size() == 8) {
    digits = std::string(text);
  } else {
    return false;
  }
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  const int year = std::stoi(digits.substr(0, 4));
  const int month = std::stoi(digits.substr(4, 2));
  const int day = std::stoi(digits.substr(6, 2));
  return platform::TryEncodeDate(year, month, day, date);
}

// ---------------------------------------------------------------- key journal

// The key changes one maintenance call made, so that a failure part-way
// (a key violation in a later tag, a write error) takes them all back and
// leaves every tag as it was before the call.
class TKeyJournal {
 public:
  explicit TKeyJournal(TIndexFile& index) : index_(index) {}

  void Added(int32_t rec_no, const uint8_t* key) { Note(rec_no, key, true); }
  void Removed(int32_t rec_no, const uint8_t* key) { Note(rec_no, key, false); }

  // Undoes the changes, newest first, and restores the tag selection.
  // Called while an error propagates: a second failure here is dropped so
  // that the first one reaches the caller.
  void RollBack(int selected_tag, bool reselect) noexcept {
    const bool mark_mode = index_.DeletionMarkMode();
    index_.SetDeletionMarkMode(false);
    for (size_t i = count_; i-- > 0;) {
      const Change& change = changes_[i];
      try {
        if (reselect) index_.SelectTag(change.tag);
        index_.SetUserKey(change.key.data());
        index_.SetUserRecNo(change.rec_no);
        if (change.added)
          index_.DeleteUserKey();
        else
          index_.InsertUserKey();
      } catch (...) {
      }
    }
    if (reselect) {
      try {
        index_.SelectTag(selected_tag);
      } catch (...) {
      }
    }
    index_.SetDeletionMarkMode(mark_mode);
  }

 private:
  struct Change {
    int tag;
    bool added;
    int32_t rec_no;
    std::array<uint8_t, kMaxIndexKeyLength + 1> key;
  };

  void Note(int32_t rec_no, const uint8_t* key, bool added) {
    if (count_ == changes_.size()) return;  // two changes per tag at most
    Change& change = changes_[count_++];
    change.tag = index_.SelectedTag();
    change.added = added;
    change.rec_no = rec_no;
    const size_t length = static_cast<size_t>(std::clamp(index_.KeyLength(), 0, kMaxIndexKeyLength));
    std::memcpy(change.key.data(), key, length);
    change.key[length] = 0;
  }

  TIndexFile& index_;
  std::array<Change, 2 * kMaxTagCount> changes_;
  size_t count_ = 0;
};

// Switches DeletionMarkMode on for a scope and off again on every exit.
class TDeletionMarkScope {
 public:
  explicit TDeletionMarkScope(TIndexFile& index) : index_(index) { index_.SetDeletionMarkMode(true); }
  ~TDeletionMarkScope() { index_.SetDeletionMarkMode(false); }
  TDeletionMarkScope(const TDeletionMarkScope&) = delete;
  TDeletionMarkScope& operator=(const TDeletionMarkScope&) = delete;

 private:
  TIndexFile& index_;
};

// Runs `step` on every tag key maintenance covers: the selected tag alone
// (SelectedTagOnly), or each tag in turn with the selection restored
// afterwards. A tag without a key length has no keys and is passed over.
// When a step fails, the journal takes back what the earlier steps did.
template <typename Step>
void ForEachMaintainedTag(TIndexFile& index, TKeyJournal& journal, Step&& step) {
  if (index.SelectedTagOnly()) {
    try {
      step();
    } catch (...) {
      journal.RollBack(index.SelectedTag(), false);
      throw;
    }
    return;
  }
  const int selected = index.SelectedTag();
  try {
    for (int i = 0; i < index.TagCount(); ++i) {
      index.SelectTag(i);
      if (index.KeyLength() > 0) step();
    }
  } catch (...) {
    journal.RollBack(selected, true);
    throw;
  }
  index.SelectTag(selected);
}

bool Maintains(const TIndexFile& index) { return index.TagReady() && index.KeyLength() > 0; }

// A record image's first byte: '*' when the record is marked deleted.
bool IsMarkedDeleted(std::span<const uint8_t> record) { return !record.empty() && record[0] == '*'; }

}  // namespace

// ---------------------------------------------------------------- key maintenance

void TIndexFile::InsertKeys(int32_t rec_no, std::span<const uint8_t> record) {
  if (!Maintains(*this)) return;
  TKeyJournal journal(*this);
  ForEachMaintainedTag(*this, journal, [&] {
    // A tag with a FOR filter has keys of the records that pass it only.
    if (!PassesFilter(record)) return;
    SetUserKey(BuildKey(record));
    SetUserRecNo(rec_no);
    InsertUserKey();
    journal.Added(rec_no, UserKey());
  });
}

void TIndexFile::DeleteKeys(int32_t rec_no, std::span<const uint8_t> record) {
  if (!Maintains(*this)) return;
  TKeyJournal journal(*this);
  ForEachMaintainedTag(*this, journal, [&] {
    // While a deletion mark is reported only tags that reject duplicates
    // give up the key; the others keep the keys of deleted records.
    if (DeletionMarkMode() && Uniqueness() != kuReject) return;
    if (!PassesFilter(record)) return;
    SetUserKey(BuildKey(record));
    SetUserRecNo(rec_no);
    if (DeleteUserKey()) journal.Removed(rec_no, UserKey());
  });
}

void TIndexFile::UpdateKeys(int32_t rec_no, std::span<const uint8_t> old_record, std::span<const uint8_t> new_record) {
  if (!Maintains(*this)) return;
  TKeyJournal journal(*this);
  ForEachMaintainedTag(*this, journal, [&] {
    // A tag that rejects duplicates lists no record marked deleted: an edit
    // of such a record gives it no key, and an edit that takes the mark
    // away lists the record again.
    const bool rejects = Uniqueness() == kuReject;
    const bool old_listed = !(rejects && IsMarkedDeleted(old_record)) && PassesFilter(old_record);
    const bool new_listed = !(rejects && IsMarkedDeleted(new_record)) && PassesFilter(new_record);
    const size_t length = static_cast<size_t>(std::min(KeyLength(), kMaxIndexKeyLength));
    std::array<uint8_t, kMaxIndexKeyLength + 1> new_key{};
    std::memcpy(new_key.data(), BuildKey(new_record), length);
    const uint8_t* old_key = BuildKey(old_record);
    if (old_listed == new_listed && std::memcmp(old_key, new_key.data(), length) == 0)
      return;  // the edit left this key alone
    if (old_listed) {
      SetUserKey(old_key);
      SetUserRecNo(rec_no);
      // UserKey, not old_key: a first-only tag reads other records to list
      // the key again, which overwrites the value old_key points into.
      if (DeleteUserKey()) journal.Removed(rec_no, UserKey());
    }
    if (new_listed) {
      SetUserKey(new_key.data());
      SetUserRecNo(rec_no);
      InsertUserKey();
      journal.Added(rec_no, new_key.data());
    }
  });
}

void TIndexFile::RecordMarkedDeleted(int32_t rec_no, std::span<const uint8_t> record) {
  TDeletionMarkScope mark(*this);
  DeleteKeys(rec_no, record);
}

bool TIndexFile::Reposition() {
  TTreeLock view(*this, TTreeLock::kRead);
  TIndexPage& leaf = Leaf(*this);
  if (leaf.OnBeforeFirst()) {
    IndexGoBeforeFirst(*this);
    return false;
  }
  if (leaf.OnAfterLast()) {
    IndexGoAfterLast(*this);
    return false;
  }
  const int32_t rec_no = leaf.RecNoInBounds();
  if (rec_no <= 0) {
    // The free slot after the last entry, where a search past every key
    // stops: it holds no key of its own, so it stands for the end. (So
    // does an entry without a record number, which only damage makes.)
    IndexGoAfterLast(*this);
    return false;
  }
  // Entries stand in the order of their keys and, among equal keys, of
  // their record numbers: the search for the entry's place finds the
  // entry, or, when another process took it away (the record's key
  // changed, or the record left a tag that lists no deleted records),
  // the first entry after the place it held. A walk goes on from there
  // and so never returns to a place before the one it has passed, nor
  // skips an entry after it, wherever the record went.
  const size_t length = static_cast<size_t>(std::min(KeyLength(), kMaxIndexKeyLength));
  std::memcpy(KeyScratch().data(), leaf.CurrentKey(), length);
  KeyScratch()[length] = 0;
  SetUserKey(KeyScratch().data());
  SetUserRecNo(rec_no);
  const int r = LocateKeyWithMode(kSearchRecordOrder, false, true);
  return r != 0 || Leaf(*this).RecNoInBounds() != rec_no;
}

void RestoreMarkedKeys(TIndexFile& index, int32_t rec_no, std::span<const uint8_t> record) {
  if (!Maintains(index)) return;
  TKeyJournal journal(index);
  ForEachMaintainedTag(index, journal, [&] {
    if (index.Uniqueness() != kuReject || !index.PassesFilter(record)) return;
    index.SetUserKey(index.BuildKey(record));
    index.SetUserRecNo(rec_no);
    index.InsertUserKey();
    journal.Added(rec_no, index.UserKey());
  });
}

// ---------------------------------------------------------------- positioning

void IndexGoBeforeFirst(TIndexFile& index) {
  TTreeLock view(index, TTreeLock::kRead);
  if (index.IsShared()) index.ReloadRoot();
  index.RootPage()->GoFirst();
  TIndexPage& leaf = Leaf(index);
  leaf.MoveTo(leaf.EntryIndex() - 1);
}

void IndexGoAfterLast(TIndexFile& index) {
  TTreeLock view(index, TTreeLock::kRead);
  if (index.IsShared()) index.ReloadRoot();
  index.RootPage()->GoLast();
  TIndexPage& leaf = Leaf(index);
  leaf.MoveTo(leaf.EntryIndex() + 2);
}

void IndexPositionOnRecord(TIndexFile& index, int32_t rec_no) {
  TDbfFile* table = index.TableFile();
  if (!table || !index.TagReady() || rec_no < 1 || rec_no > table->RecordCount()) {
    IndexGoBeforeFirst(index);
    return;
  }
  // A buffer of its own: the table's previous-record image belongs to the
  // edit in progress, if any.
  std::vector<uint8_t> image(static_cast<size_t>(table->RecordSize()));
  if (table->ReadRecord(rec_no, image) != table->RecordSize()) {
    IndexGoBeforeFirst(index);
    return;
  }
  TTreeLock view(index, TTreeLock::kRead);
  index.SetUserKey(index.BuildKey(image));
  index.SetUserRecNo(rec_no);
  index.LocateKey(false);
}

// ---------------------------------------------------------------- cursor

TIndexCursor::TIndexCursor(TIndexFile& index_file) : TVirtualCursor(index_file), index_(index_file) {}

int32_t TIndexCursor::GetRecordNumber() { return index_.RangeEmpty() ? -1 : Leaf(index_).RecNoInBounds(); }

int32_t TIndexCursor::GetSequenceNumber() { return index_.RangeEmpty() ? 0 : index_.SequenceNumber(); }

int32_t TIndexCursor::GetSequenceCount() { return index_.RangeEmpty() ? 0 : index_.SequenceCount(); }

void TIndexCursor::SetRecordNumber(int32_t rec_no) {
  StartWalk();
  IndexPositionOnRecord(index_, rec_no);
}

void TIndexCursor::SetSequenceNumber(int32_t seq_no) {
  StartWalk();
  TTreeLock view(index_, TTreeLock::kRead);
  if (seq_no <= 0) {
    MoveFirst();
  } else if (seq_no == kSequenceAfterLast) {
    MoveLast();
  } else {
    index_.SetSequenceNumber(seq_no);
  }
}

bool TIndexCursor::MoveNext() { return StepToOtherRecord(&TIndexPage::StepForward); }

bool TIndexCursor::MovePrior() { return StepToOtherRecord(&TIndexPage::StepBack); }

bool TIndexCursor::StepToOtherRecord(bool (TIndexPage::*step)()) {
  if (index_.RangeEmpty()) return false;
  const bool forward = step == &TIndexPage::StepForward;
  TTreeLock view(index_, TTreeLock::kRead);
  const int32_t rec_no = Leaf(index_).RecNoInBounds();
  // Where the entry the cursor stood on is gone, the path stands on the
  // first entry after its place: a step forward has arrived already, a
  // step back goes from there to the entry before that place.
  const bool past_place = index_.IsShared() && index_.Reposition();
  TIndexPage& leaf = Leaf(index_);
  bool moved;
  if (past_place && forward) {
    moved = leaf.RecNoInBounds() > 0;
    while (moved && leaf.RecNoInBounds() == rec_no) {
      CountStep(forward);
      moved = leaf.StepForward();
    }
    return moved;
  }
  do {
    CountStep(forward);
    moved = (leaf.*step)();
  } while (moved && leaf.RecNoInBounds() == rec_no);
  return moved;
}

void TIndexCursor::CountStep(bool forward) {
  if (forward != walking_forward_) {
    walking_forward_ = forward;
    steps_ = 0;
  }
  if (++steps_ <= step_limit_) return;
  // Every node full of entries, and then some: the most a sound tree of a
  // file this size can pass. The size is asked for only when the steps
  // reach the limit known so far (the file may have grown meanwhile).
  const int64_t nodes = index_.RecordCount() / std::max(index_.PagesPerRecord(), 1) + 1;
  step_limit_ = nodes * std::max(index_.MaxEntries(), 1) + 2;
  if (steps_ > step_limit_) {
    steps_ = 0;
    throw EDbfError(FormatMessage(str::kIndexWalkTooLong, index_.TagDisplayName(), index_.FileName()));
  }
}

void TIndexCursor::MoveFirst() {
  StartWalk();
  IndexGoBeforeFirst(index_);
}

void TIndexCursor::MoveLast() {
  StartWalk();
  IndexGoAfterLast(index_);
}

int32_t TIndexCursor::GetBookmarkValue() {
  TIndexPage& leaf = Leaf(index_);
  if (index_.RangeEmpty() || leaf.OnBeforeFirst() || leaf.OnAfterLast()) return 0;
  return leaf.CurrentRecNo();
}

void TIndexCursor::GotoBookmarkValue(int32_t value) {
  if (value == 0) {
    MoveFirst();
  } else if (value == kSequenceAfterLast) {
    MoveLast();
  } else if (value != GetBookmarkValue() || index_.IsShared()) {
    SetRecordNumber(value);
  }
}

void TIndexCursor::InsertEntry(int32_t rec_no, std::span<const uint8_t> record) { index_.InsertKeys(rec_no, record); }

void TIndexCursor::UpdateEntry(int32_t rec_no, std::span<const uint8_t> old_record,
                               std::span<const uint8_t> new_record) {
  index_.UpdateKeys(rec_no, old_record, new_record);
}

const uint8_t* TIndexCursor::KeyFromVariant(const void* value, std::span<uint8_t> number_buffer,
                                            std::span<uint8_t> text_buffer) {
  if (!value) return nullptr;
  return KeyFromValue(*static_cast<const dataset::Variant*>(value), number_buffer, text_buffer);
}

const uint8_t* TIndexCursor::KeyFromValue(const dataset::Variant& value, std::span<uint8_t> number_buffer,
                                          std::span<uint8_t> text_buffer) {
  if (value.IsNull() || value.IsArray()) return nullptr;
  const int32_t key_length = std::clamp(index_.KeyLength(), 0, kMaxIndexKeyLength);
  if (IsCharacterKey(index_)) {
    if (text_buffer.size() < static_cast<size_t>(key_length) + 1) return nullptr;
    const std::string text = value.AsString();
    const size_t used = std::min(text.size(), static_cast<size_t>(key_length));
    std::memcpy(text_buffer.data(), text.data(), used);
    std::fill(text_buffer.begin() + static_cast<ptrdiff_t>(used), text_buffer.begin() + key_length, ' ');
    text_buffer[static_cast<size_t>(key_length)] = 0;
    return text_buffer.data();
  }
  if (index_.KeyType() == 'D') {
    // A date: a date value, or a text in one of the forms dates are written.
    double date = 0;
    if (value.Type() == dataset::TVarType::String) {
      if (!ParseKeyDate(value.AsString(), date)) return nullptr;
    } else {
      try {
        date = value.AsDateTime();
      } catch (const std::exception&) {
        return nullptr;
      }
    }
    if (number_buffer.size() < 8) return nullptr;
    MakeDateKey(date, number_buffer.first<8>());
    return number_buffer.data();
  }
  double number;
  try {
    number = value.AsDouble();
  } catch (const std::exception&) {
    return nullptr;  // a text that is no number is no key of a numeric tag
  }
  if (!std::isfinite(number)) return nullptr;
  const bool whole = value.Type() == dataset::TVarType::Integer || value.Type() == dataset::TVarType::Boolean;
  if (index_.IndexKind() == ikMultiple) {
    if (number_buffer.size() < 12) return nullptr;
    const std::span<uint8_t, 12> key = number_buffer.first<12>();
    if (whole)
      MakeDecimalKey(value.AsInt64(), key);
    else
      MakeDecimalKey(number, key);
    return number_buffer.data();
  }
  if (number_buffer.size() < sizeof number) return nullptr;
  std::memcpy(number_buffer.data(), &number, sizeof number);
  return number_buffer.data();
}

const uint8_t* TIndexCursor::PadUserKey(const uint8_t* key, std::span<uint8_t> buffer) {
  if (!key || !IsCharacterKey(index_)) return key;
  const size_t key_length = static_cast<size_t>(std::clamp(index_.KeyLength(), 0, kMaxIndexKeyLength));
  const size_t length = strnlen(reinterpret_cast<const char*>(key), key_length);
  if (length >= key_length || buffer.size() < key_length + 1) return key;
  std::memcpy(buffer.data(), key, length);
  std::fill(buffer.begin() + static_cast<ptrdiff_t>(length), buffer.begin() + static_cast<ptrdiff_t>(key_length), ' ');
  buffer[key_length] = 0;
  return buffer.data();
}

bool TIndexCursor::SeekKey(const uint8_t* key, TSearchKeyType mode) {
  if (!key || index_.RangeEmpty()) return false;
  StartWalk();
  TTreeLock view(index_, TTreeLock::kRead);
  const int32_t saved = GetSequenceNumber();
  index_.SetUserRecNo(-2);
  index_.SetUserKey(key);
  const int r = index_.LocateKey(false);
  bool found = false;
  switch (mode) {
    case smExact: found = r == 0; break;
    case smAtOrAfter: found = r <= 0; break;
    case smAfter:
      if (r == 0) {
        do {
          found = MoveNext();
        } while (found && Leaf(index_).CompareWithCurrent(key) == 0);
      } else {
        found = r < 0;
      }
      break;
  }
  // A search that stops past the last entry of the tag (or range) has not
  // found an entry either.
  if (found && GetRecordNumber() < 1) found = false;
  if (!found) SetSequenceNumber(saved);
  return found;
}

void TIndexCursor::ClearRange() {
  StartWalk();
  index_.ClearRange();
}

void TIndexCursor::SetRangeLow() {
  StartWalk();
  index_.SetRangeLow();
}

void TIndexCursor::SetRangeHigh() {
  StartWalk();
  index_.SetRangeHigh();
  if (index_.RangeEmpty()) IndexGoBeforeFirst(index_);
}

void TIndexCursor::SetKeyRange(const uint8_t* low_key, const uint8_t* high_key) {
  if (!low_key || !high_key) return;
  StartWalk();
  index_.SetKeyRange(low_key, high_key);
  IndexGoBeforeFirst(index_);
}

const uint8_t* TIndexCursor::CurrentKey() {
  TIndexPage& leaf = Leaf(index_);
  if (leaf.RecNoInBounds() < 0) return nullptr;
  return leaf.CurrentKey();
}

}  // namespace pagorix::dbf
