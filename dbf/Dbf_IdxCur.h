// TIndexCursor: the cursor that walks, positions and searches the selected
// tag of one index file, in the tag's order, optionally restricted to a key
// range. It holds no position of its own: its position is the path of the
// index file's selected tag (the page objects from the root down to
// LeafPage), and every operation is carried out on the index file.
//
// Positions of the cursor:
//   before the first entry     LeafPage on the sentinel BeforeFirstEntry;
//                              record number -1, sequence number 0
//   an entry                   record number of the entry, sequence number
//                              1 + sum over the path of EntryIndex * Weight
//   after the last entry       LeafPage on the sentinel AfterLastEntry;
//                              sequence number kSequenceAfterLast
// (The free slot after the last entry of a leaf, where a failed search may
// stop, reads as record number -1.)
//
// Sequence numbers are nominal: each node counts as full, so they rise
// along the tag but have gaps; SetSequenceNumber(GetSequenceNumber())
// returns to the same entry.
//
// In shared modes the tree may change under the cursor between two calls:
// MoveFirst and MoveLast reload the root, and every step first finds the
// current entry again (TIndexFile::Reposition).
#pragma once

#include <cstdint>
#include <span>

#include "dataset/Variant.h"
#include "dbf/Dbf_Cursor.h"
#include "dbf/Dbf_IdxFile.h"

namespace pagorix::dbf {

class TIndexCursor final : public TVirtualCursor {
 public:
  // The index file belongs to the table file and outlives the cursor; its
  // tag is selected before the cursor is made. Freeing the cursor leaves
  // the index file and its position as they are.
  explicit TIndexCursor(TIndexFile& index_file);

  TIndexFile& IndexFile() const { return index_; }

  int32_t GetRecordNumber() override;
  int32_t GetSequenceNumber() override;
  int32_t GetSequenceCount() override;
  // Stands on the record's entry; when the tag does not list the record,
  // where the search for its key ended. A record that cannot be read puts
  // the cursor before the first entry.
  void SetRecordNumber(int32_t rec_no) override;
  void SetSequenceNumber(int32_t seq_no) override;
  // False at the end (or start) of the tag or range; the position then
  // does not change.
  bool MoveNext() override;
  bool MovePrior() override;
  void MoveFirst() override;
  void MoveLast() override;
  // The record number of the current entry, 0 on a sentinel position.
  int32_t GetBookmarkValue() override;
  // 0: before the first entry; kSequenceAfterLast: after the last;
  // otherwise the entry of that record.
  void GotoBookmarkValue(int32_t value) override;
  void InsertEntry(int32_t rec_no, std::span<const uint8_t> record) override;
  void UpdateEntry(int32_t rec_no, std::span<const uint8_t> old_record, std::span<const uint8_t> new_record) override;

  // `value` points at a dataset::Variant. The search key for it:
  //   character tag        the value as text, cut or blank-padded to the
  //                        key length, in `text_buffer` (KeyLength + 1)
  //   numeric tag, .ndx    the value as a double, in `number_buffer` (8)
  //   numeric tag, .mdx    the value's 12-byte decimal key, in
  //                        `number_buffer` (12)
  //   date tag             the date's key (MakeDateKey) in `number_buffer`
  //                        (8): a date value, or a text YYYY-MM-DD or
  //                        YYYYMMDD
  // Null when the value cannot be a key of this tag (a null value, a text
  // that is no number for a numeric tag, a buffer too small).
  const uint8_t* KeyFromVariant(const void* value, std::span<uint8_t> number_buffer,
                                std::span<uint8_t> text_buffer) override;
  const uint8_t* KeyFromValue(const dataset::Variant& value, std::span<uint8_t> number_buffer,
                              std::span<uint8_t> text_buffer);
  // A character key shorter than the key length (up to its NUL) is copied
  // into `buffer` (KeyLength + 1 bytes) and blank-padded; other keys come
  // back unchanged.
  const uint8_t* PadUserKey(const uint8_t* key, std::span<uint8_t> buffer) override;
  // smExact: an entry equal to `key`; smAtOrAfter: the first entry not
  // below it; smAfter: the first entry above it. On success the cursor
  // stands on the entry found; otherwise it returns where it was.
  bool SeekKey(const uint8_t* key, TSearchKeyType mode) override;
  void ClearRange() override;
  // The current position becomes the low (high) bound of the range. A
  // high bound that lies before the low one (no key between the two
  // searches that set them) makes the range empty: the cursor then has no
  // entries until the range is cleared or set again.
  void SetRangeLow() override;
  void SetRangeHigh() override;
  bool RangeEmpty() const { return range_empty_; }

  // The current entry's key (KeyLength bytes); null on a position that
  // holds no entry.
  const uint8_t* CurrentKey();

 private:
  // Steps the leaf with `step` until it stands on another record (a record
  // may hold several entries); false at the end of the range.
  bool StepToOtherRecord(bool (TIndexPage::*step)());

  TIndexFile& index_;
  // Sequence number of the low bound while a range is being set.
  int32_t range_low_sequence_ = 0;
  bool range_empty_ = false;
};

// Cursor steps the index file's key maintenance also needs; the cursor's
// MoveFirst, MoveLast and SetRecordNumber are these.
void IndexGoBeforeFirst(TIndexFile& index);
void IndexGoAfterLast(TIndexFile& index);
void IndexPositionOnRecord(TIndexFile& index, int32_t rec_no);
// Gives the tags that reject duplicates the keys of record `rec_no` back,
// undoing RecordMarkedDeleted (when the deletion of the record fails in a
// later index file). The tag selection is restored.
void RestoreMarkedKeys(TIndexFile& index, int32_t rec_no, std::span<const uint8_t> record);

}  // namespace pagorix::dbf
