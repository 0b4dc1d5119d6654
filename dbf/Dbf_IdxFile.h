// Index files: TIndexFile (one ".mdx" multiple-index file or one
// single-index file), its B-tree page objects TIndexPage / TMdxPage /
// TNdxPage, the index definition TDbfIndexDef, the locale list TLCIDList,
// and CheckTag, the walker that verifies a tag's tree.
//
// An index file is a sequence of 512-byte blocks; every page number stored
// in it is a block number (block n starts at byte n * 512; block 0 is never
// a node). Integers are little-endian.
//
//                         multiple-index (.mdx)   single-index (other)
//   file header           2048 bytes, blocks 0-3  512 bytes, block 0
//   node                  as its header states:   512 bytes (1 block)
//                         512 to 32,768 bytes
//                         (1024 made here)
//   node header           8 bytes                 4 bytes
//   entry header          4 bytes                 8 bytes
//   tags                  0 to 47                 1
//   tag header            a node-sized block      the file header itself
//   numeric key           12-byte decimal         8-byte double
//
// The byte layouts of the file header, the tag table entry, the tag header
// and the nodes are documented beside their codecs: Dbf_IdxFormat.h.
//
// Each tag keeps one path of page objects from its root node down to a
// leaf: the page object one level down (ChildPage) holds the node that the
// current entry of its parent points to. All searching and changing happens
// along this path.
//
// Shape of a tag's tree:
//   (1) A leaf holds entries 0..EntryCount-1 in key order, each with a
//       record number.
//   (2) An inner node holds EntryCount + 1 children; entry i's key is the
//       last key of child i's subtree; the rightmost entry's key is never
//       compared.
//   (3) All leaves lie at one depth; the tree grows only at the top.
//   (4) An inner node never holds MaxEntries keyed entries, so a full leaf
//       of a multiple-index file always reads as a leaf.
// Broken invariants raise EIndexAssertion ("Assertion failure", unit
// Dbf_IdxFile): a defect of the caller or a damaged file, not a user error.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dbf/Dbf_Common.h"
#include "dbf/Dbf_PgFile.h"

namespace pagorix::dbf {

class TDbfFile;
class TDbfParser;
class TIndexFile;
class TIndexCollator;
class TIndexChange;
class TRangeSuspension;
class TTreeLock;

inline constexpr int kIndexBlockSize = 512;
inline constexpr int kMaxIndexKeyLength = 100;
inline constexpr int kMaxTagCount = 47;
inline constexpr int kMaxTagNameLength = 10;
inline constexpr int kMaxKeyExpressionLength = 219;
// Search modes of TIndexFile::LocateKey and TIndexPage::SearchPage, beside
// a record number (> 0: the entry with the key and that record number):
// the first entry not below the key;
inline constexpr int32_t kSearchFirst = -2;
// the place after every entry equal to the key;
inline constexpr int32_t kSearchAfterEqual = -3;
// the first entry not below the key and, among entries equal to it, not
// below UserRecNo: the place of the entry (key, UserRecNo), since equal
// keys stand in ascending record-number order.
inline constexpr int32_t kSearchRecordOrder = -4;
// The collation locale that means "compare character keys byte by byte".
inline constexpr uint32_t kByteOrderCollation = 2563;
// Sequence number of the positions after the last entry.
inline constexpr int32_t kSequenceAfterLast = 2147483647;

// A violated B-tree invariant (see the shape above).
class EIndexAssertion : public EDbfError {
 public:
  explicit EIndexAssertion(std::string_view condition);
  const std::string& Condition() const { return condition_; }

 private:
  std::string condition_;
};

enum TIndexKind { ikMultiple, ikSingle };
// What a tag does with a key that is already present.
enum TIndexUniqueness { kuNone, kuFirstOnly, kuReject };

enum TLocaleError { lcNone = 0, lcUnknownLanguage = 1, lcLanguageMismatch = 2, lcLocaleMissing = 3 };
// lsDropIndex, lsFreezeKeys, or any other value: the collation locale to use.
using TLocaleSolution = uint32_t;
inline constexpr TLocaleSolution lsDropIndex = 0;
inline constexpr TLocaleSolution lsFreezeKeys = 1;
using TDbfLocaleErrorEvent = std::function<void(TLocaleError& error, TLocaleSolution& solution)>;

// The platform's index options (a set).
enum TIndexOption : uint8_t {
  ixPrimary = 1 << 0,
  ixUnique = 1 << 1,
  ixDescending = 1 << 2,
  ixCaseInsensitive = 1 << 3,
  ixExpression = 1 << 4,
  ixNonMaintained = 1 << 5,
};
using TIndexOptions = uint8_t;

// One index definition: a tag of the production index (a name without
// extension) or an index file name (with extension), its key expression
// and options.
class TDbfIndexDef {
 public:
  const std::string& IndexFile() const { return index_file_; }
  void SetIndexFile(std::string name) { index_file_ = std::move(name); }
  const std::string& SortField() const { return sort_field_; }
  void SetSortField(std::string expression) { sort_field_ = std::move(expression); }
  TIndexOptions Options() const { return options_; }
  void SetOptions(TIndexOptions options) { options_ = options; }
  void Assign(const TDbfIndexDef& source) {
    index_file_ = source.index_file_;
    sort_field_ = source.sort_field_;
    options_ = source.options_;
  }

 private:
  std::string index_file_;
  std::string sort_field_;
  TIndexOptions options_ = 0;
};

// 32-bit Windows locale identifiers.
class TLCIDList {
 public:
  void Add(uint32_t lcid) { items_.push_back(lcid); }
  int Count() const { return static_cast<int>(items_.size()); }
  uint32_t operator[](int index) const { return items_.at(static_cast<size_t>(index)); }
  bool Contains(uint32_t lcid) const;
  void Clear() { items_.clear(); }

 private:
  std::vector<uint32_t> items_;
};

// Every locale identifier ICU has a collator for (filled on first use).
const TLCIDList& SystemLocales();
// The ICU locale name of a Windows locale identifier ("ru_RU" for 0x0419);
// empty when ICU knows none.
std::string IcuLocaleOfLcid(uint32_t lcid);

// ---------------------------------------------------------------- pages

// What one page object of a path holds, kept by a change of its tag so
// that a change that fails part-way can put the path back (see
// TIndexFile::BeginChangeUndo).
struct TIndexPageState {
  std::vector<uint8_t> data;
  enum { kNone, kBeforeFirst, kAfterLast, kEntry } current = kNone;
  size_t current_offset = 0;  // of the current entry in data (kEntry)
  int32_t page_no = -1, entry_index = -1, weight = 1, first_index = 0, last_index = -1;
  int32_t range_start_page = 0, range_start_index = 0, range_end_page = 0, range_end_index = 0;
  int32_t lock_count = 0;
  bool node_locked = false, dirty = false;
};

// One page object of a tag's path: one node image and a current entry.
class TIndexPage {
 public:
  explicit TIndexPage(TIndexFile& file);
  // Writes a dirty node; a failure there is lost (Flush reports it).
  virtual ~TIndexPage();
  TIndexPage(const TIndexPage&) = delete;
  TIndexPage& operator=(const TIndexPage&) = delete;

  // Virtual operations, in slot order.
  virtual uint8_t* EntryAt(int32_t index) = 0;
  virtual int32_t ChildPageNo() = 0;
  virtual uint8_t* CurrentKey() = 0;
  virtual int32_t EntryCount() const;
  virtual uint8_t* KeyAt(int32_t index) = 0;
  virtual int32_t CurrentRecNo() = 0;
  // The record number of leaf entry `index`.
  virtual int32_t RecNoAt(int32_t index) = 0;
  virtual bool HasChildren() = 0;
  virtual void IncEntryCount();
  virtual void SetEntryCount(int32_t count);
  virtual void SetCurrentNumbers(int32_t rec_no, int32_t child_block) = 0;
  virtual void SetNumbersAt(int32_t index, int32_t rec_no, int32_t child_block) = 0;
  // A page object of the same class.
  virtual std::unique_ptr<TIndexPage> MakeSibling() = 0;

  void ResetPage();
  // A block for a new node of the selected tag (TIndexFile::TakeNodeBlock).
  void AllocateNew();
  void LoadPage(int32_t block);
  void SavePage();
  void SaveDownward();
  // The path from its lowest page object up to this one: a node before the
  // node that points at it.
  void SaveUpward();
  void LoadChild();
  void LockNode();
  void UnlockNode();

  // Positions (see TIndexFile: positions of a leaf).
  void MoveTo(int32_t index);
  void GoFirst();
  void GoLast();
  bool StepForward();
  bool StepBack();
  // The current entry's record number; -1 outside FirstIndex..LastIndex.
  int32_t RecNoInBounds();

  // `mode`: kSearchFirst, kSearchAfterEqual, kSearchRecordOrder or a
  // record number (the search modes above).
  int SearchPage(int32_t mode, const uint8_t* key);
  // The same over the whole node, whatever range is set (searches of key
  // maintenance, which must find the key's true place).
  int SearchWholePage(int32_t mode, const uint8_t* key);
  // Key against the current key; negated in a descending tag.
  int CompareWithCurrent(const uint8_t* key);

  void InsertAtCurrent(int32_t rec_no, const uint8_t* key, int32_t child_block);
  // The current leaf entry names `rec_no` instead (under the node's lock).
  void ReplaceCurrentRecNo(int32_t rec_no);
  void SetCurrentEntry(int32_t rec_no, const uint8_t* key, int32_t child_block);
  void DeleteCurrent();
  void Split();

  void SetParent(TIndexPage* page);
  void RefreshWeights();
  void SetRangeStartPage(int32_t block);
  void SetRangeEndPage(int32_t block);
  void SetRangeStartIndex(int32_t index) { range_start_index_ = index; }
  void SetRangeEndIndex(int32_t index) { range_end_index_ = index; }
  void ComputeBounds(bool inner);

  TIndexFile& IndexFile() const { return file_; }
  TIndexPage* ChildPage() const { return child_.get(); }
  TIndexPage* ParentPage() const { return parent_; }
  // Takes ownership of `child` as the page object one level down.
  void AdoptChild(std::unique_ptr<TIndexPage> child);
  std::unique_ptr<TIndexPage> ReleaseChild() { return std::move(child_); }
  std::span<uint8_t> PageData() { return page_data_; }
  std::span<const uint8_t> PageData() const { return page_data_; }
  uint8_t* CurrentEntry() const { return current_entry_; }
  bool OnBeforeFirst() const;
  bool OnAfterLast() const;
  int32_t EntryIndex() const { return entry_index_; }
  int32_t LockCount() const { return lock_count_; }
  bool Dirty() const { return dirty_; }
  void SetDirty() { dirty_ = true; }
  int32_t PageNo() const { return page_no_; }
  int32_t Weight() const { return weight_; }
  int32_t FirstIndex() const { return first_index_; }
  int32_t LastIndex() const { return last_index_; }
  int32_t RangeStartPage() const { return range_start_page_; }
  int32_t RangeStartIndex() const { return range_start_index_; }
  int32_t RangeEndPage() const { return range_end_page_; }
  int32_t RangeEndIndex() const { return range_end_index_; }
  // Positions on `index` without bounds and without loading a child.
  void PositionOn(int32_t index);
  // Positions on `index` without bounds, loading the child of an inner node.
  void MoveToUnbounded(int32_t index);
  // The last entry position the node holds: EntryCount for an inner node
  // (its rightmost child), EntryCount - 1 for a leaf.
  int32_t StructuralLast() const;
  bool IsInner() const { return child_ != nullptr; }
  // The page object at the bottom of the path from here.
  TIndexPage* LowestPage();
  // The entry count as a node of this tag may hold it (0..MaxEntries).
  int32_t ClampedEntryCount() const;
  // This page object's node and position, and back (the levels of a path
  // are linked by the caller).
  void SaveState(TIndexPageState& state) const;
  void RestoreState(const TIndexPageState& state);
  // Forgets the changes of the path from here down: nothing of it is
  // written any more (a failed change has put the file back).
  void DropChangesDownward();

 protected:
  int32_t EntryLength() const;
  int32_t MaxEntries() const;
  // The scalar members SaveState and RestoreState copy, tied in one order.
  template <typename Page>
  static auto PositionMembers(Page& page);
  int SearchWithin(int32_t mode, const uint8_t* key, int32_t first, int32_t last);
  // Levels above this page object.
  int Depth() const;

  TIndexFile& file_;
  std::unique_ptr<TIndexPage> child_;
  TIndexPage* parent_ = nullptr;
  std::vector<uint8_t> page_data_;
  uint8_t* current_entry_ = nullptr;
  int32_t entry_index_ = -1;
  int32_t lock_count_ = 0;
  // Whether the outermost LockNode asked the system for the node's lock.
  bool node_locked_ = false;
  bool dirty_ = false;
  int32_t page_no_ = -1;
  int32_t weight_ = 1;
  int32_t first_index_ = 0;
  int32_t last_index_ = -1;
  int32_t range_start_page_ = 0;
  int32_t range_start_index_ = 0;
  int32_t range_end_page_ = 0;
  int32_t range_end_index_ = 0;
};

// A node of a multiple-index file: entries of a 4-byte number (record
// number in a leaf, child block in an inner node) and the key.
class TMdxPage final : public TIndexPage {
 public:
  using TIndexPage::TIndexPage;
  uint8_t* EntryAt(int32_t index) override;
  int32_t ChildPageNo() override;
  uint8_t* CurrentKey() override;
  uint8_t* KeyAt(int32_t index) override;
  int32_t CurrentRecNo() override;
  int32_t RecNoAt(int32_t index) override;
  bool HasChildren() override;
  void SetCurrentNumbers(int32_t rec_no, int32_t child_block) override;
  void SetNumbersAt(int32_t index, int32_t rec_no, int32_t child_block) override;
  std::unique_ptr<TIndexPage> MakeSibling() override;
};

// A node of a single-index file: entries of a child block, a record number
// and the key.
class TNdxPage final : public TIndexPage {
 public:
  using TIndexPage::TIndexPage;
  uint8_t* EntryAt(int32_t index) override;
  int32_t ChildPageNo() override;
  uint8_t* CurrentKey() override;
  uint8_t* KeyAt(int32_t index) override;
  int32_t CurrentRecNo() override;
  int32_t RecNoAt(int32_t index) override;
  bool HasChildren() override;
  void SetCurrentNumbers(int32_t rec_no, int32_t child_block) override;
  void SetNumbersAt(int32_t index, int32_t rec_no, int32_t child_block) override;
  std::unique_ptr<TIndexPage> MakeSibling() override;
};

// ---------------------------------------------------------------- keys

// The key a tag of a compiled key expression gets: its type ('N' for a
// number, 'C' for text, 'D' for a date when `date_keys`) and length (a
// number takes 12 bytes in a multiple-index file, 8 in a single one), or
// why it can have none: a value of no key type, a text key longer than
// kMaxIndexKeyLength (`length` then says how long), or a text of no bytes
// (an empty literal), which gives no key.
enum class TKeyFormFault { kNone, kInvalidType, kTooLong, kEmpty };
struct TTagKeyForm {
  char type = 0;
  int32_t length = 0;
  TKeyFormFault fault = TKeyFormFault::kNone;
};
TTagKeyForm TagKeyForm(const TDbfParser& parser, TIndexKind kind, bool date_keys);

// The 12-byte decimal key of a multiple-index file for an integer or a
// double (rounded to 15 significant digits).
void MakeDecimalKey(int64_t value, std::span<uint8_t, 12> key);
void MakeDecimalKey(double value, std::span<uint8_t, 12> key);
// Decimal keys compare by the value they stand for (see Dbf_IdxKeys.cpp):
// two keys in the form written here by their bytes, others decoded.
int CompareDecimalKeys(const uint8_t* a, const uint8_t* b);
// The decoding comparison, for every form; and whether a key is in the
// form whose bytes CompareDecimalKeys compares directly.
int CompareDecimalKeysByValue(const uint8_t* a, const uint8_t* b);
bool DecimalKeyComparesByBytes(const uint8_t* key);
// The key of the same value in the form written here.
void CanonicalDecimalKey(const uint8_t* key, std::span<uint8_t, 12> canonical);
int CompareDoubleKeys(const uint8_t* a, const uint8_t* b);
// The 8-byte key of a date tag (key type "D"): the Julian day number of
// the date as a little-endian double (1990-01-08 is 2447900). `date` counts
// days from 30 December 1899, the day numbered 2415019; an empty date (0)
// is the key 0, which sorts before every date.
inline constexpr double kJulianDayOfDateZero = 2415019.0;
void MakeDateKey(double date, std::span<uint8_t, 8> key);
// Unsigned bytes over `length`, cut after the first NUL of b.
int CompareCharKeysBytewise(const uint8_t* a, const uint8_t* b, int32_t length);

// Keys with their record numbers, collected for a bottom-up build
// (TIndexFile::BuildSelectedTag). Keys are stored at the tag's key length.
class TIndexKeyBatch {
 public:
  explicit TIndexKeyBatch(int32_t key_length) : key_length_(key_length) {}
  void Reserve(size_t count) { data_.reserve(count * Stride()); }
  void Add(int32_t rec_no, const uint8_t* key);
  size_t Count() const { return Stride() ? data_.size() / Stride() : 0; }
  int32_t KeyLength() const { return key_length_; }
  int32_t RecNoAt(size_t i) const;
  const uint8_t* KeyAt(size_t i) const { return data_.data() + i * Stride() + 4; }
  void Clear() { data_.clear(); }

 private:
  size_t Stride() const { return 4 + static_cast<size_t>(key_length_); }
  int32_t key_length_;
  std::vector<uint8_t> data_;
};

// ---------------------------------------------------------------- index file

class TIndexFile final : public TPagedFile {
 public:
  // `table` may be null for an index file read without its table (tools,
  // fuzzing): keys are then never built from records and character keys
  // compare byte by byte.
  TIndexFile(TDbfFile* table, std::string file_name);
  ~TIndexFile() override;

  // Opening and closing.
  void Open();
  // The node size of a multiple-index file that Open creates (1024 unless
  // set: a multiple of 512 from 512 to 32,768). An existing file's nodes
  // have the size its header states.
  void SetNewNodeSize(int32_t bytes);
  static constexpr int32_t kDefaultNodeSize = 1024;
  // The node size a multiple-index file header states; 0 when `header` is
  // not a whole header or states none a node can have.
  static int32_t NodeSizeStatedBy(std::span<const uint8_t> header);
  // The name a reset stores in a multiple-index file's header (bytes 4-19),
  // in place of the one its file name gives (a file built under another
  // name that then takes the place of the file of this one).
  void SetStoredFileName(std::string name) { stored_file_name_ = std::move(name); }
  // A rebuild keeps what the writer of the file it replaces put in the
  // bytes this engine does not own: of the file header (`former`, 2048
  // bytes) all but the dates, node size, counts, language, block counter and
  // free block list; of tag `position`'s tag table entry the bytes after its
  // block and name (in dBase IV's form; an entry of the earlier form keeps
  // bytes 22-31); of its tag header all but the root, the counter, the key
  // flags, type and layout and the expression (a FOR filter is kept).
  // Nothing is kept from empty or short images, or from a tag of another
  // key type.
  void KeepFormerHeader(std::span<const uint8_t> former);
  void KeepFormerTagBytes(int position, std::span<const uint8_t> entry, std::span<const uint8_t> header);
  // Set before Open of a file only read: a tag whose tree cannot be loaded
  // does not fail the open; TagLoadProblem says why (a check then reports
  // each tag on its own).
  void SetToleratesDamagedTags(bool value) { tolerates_damaged_tags_ = value; }
  const std::string& TagLoadProblem(int position) const { return tag_load_problems_.at(static_cast<size_t>(position)); }
  void Close();
  bool Opened() const { return opened_; }
  void SetOnLocaleError(TDbfLocaleErrorEvent handler) { on_locale_error_ = std::move(handler); }
  bool Unusable() const { return unusable_; }
  bool KeysFrozen() const { return keys_frozen_; }
  // The locale problem Open found (lcNone when there was none).
  TLocaleError LocaleError() const { return locale_error_; }
  // The language driver id stored in a multiple-index file's header.
  uint8_t StoredLanguageId() const;

  // Tags. A string expression makes a character tag, a number a numeric
  // one; with `date_keys`, a date expression makes a date tag (keys of
  // type "D": the date's Julian day number as a little-endian double), as
  // dBase-family programs write them; otherwise a date is refused.
  void AddTag(std::string_view expression, std::string_view tag_name, TIndexOptions options, bool date_keys = false);
  void RemoveTag(std::string_view tag_name);
  void SelectTag(int position);
  void SelectTagByName(std::string_view name);
  void PointAtTag(int position);
  int TagPosition(std::string_view name) const;
  void ListTagNames(std::vector<std::string>& list) const;
  void DescribeTag(std::string_view tag_name, TDbfIndexDef& def);
  void ResetFile();
  void EmptyTag();
  void EmptyAllTags();
  void SetSelectedTagOnly(bool value);
  int32_t AllocateBlock();
  // `count` consecutive nodes at once; the first one's block. Blocks are
  // handed out past the counter and past the file's end, whichever is
  // further.
  int32_t AllocateBlocks(int32_t count);
  // The first block not yet handed out as the file says it: NextFreeBlock
  // of a multiple-index file, the block counter of a single-index file.
  int32_t FreeBlockCounter() const;
  // A block for a node of the selected tag that a split or a new root
  // makes: one its tree gave up in an earlier split of this handle, else
  // a new one.
  int32_t TakeNodeBlock();
  // The node at `block` is no longer named by the selected tag's tree (a
  // split has written its entries elsewhere and the node above that names
  // them): the block serves the tag's next split.
  void GiveUpNodeBlock(int32_t block);
  void WriteHeader() override;
  void SaveTagHeader(int position);
  void Flush() override;
  // The header of tag `position` as the file holds it (image in memory).
  std::span<uint8_t> TagHeaderImage(int position);
  // The block of tag `position`'s header: its tag table entry's block in a
  // multiple-index file, 0 (the file header) in a single-index file.
  int32_t TagHeaderBlockOf(int position) const;
  std::string TagName(int position) const;

  int32_t KeyLength() const;
  char KeyType() const;
  // How the selected tag's key type and length differ from what its
  // compiled expression gives ("" when they fit). SelectTag refuses a tag
  // that does not fit: its keys would be read past or cut short.
  std::string TagFitProblem();
  // The selected tag's name for messages: the tag name, or the file name
  // of a single-index file.
  std::string TagDisplayName() const;
  // The selected tag's FOR filter as stored ("" when it has none: every
  // record has a key), and whether `record` passes it. SelectTag compiles
  // it, and refuses a tag whose filter this engine cannot evaluate (key
  // maintenance would then list records it must not, or miss ones it must).
  std::string FilterExpression() const;
  bool PassesFilter(std::span<const uint8_t> record);
  std::string KeyExpressionText() const;
  int32_t MaxEntries() const;
  int32_t EntryLength() const;
  int32_t RootBlock() const;

  TIndexKind IndexKind() const { return kind_; }
  int32_t NodeHeaderSize() const { return kind_ == ikMultiple ? 8 : 4; }
  int32_t EntryHeaderSize() const { return kind_ == ikMultiple ? 4 : 8; }
  int TagCount() const;
  int SelectedTag() const { return selected_tag_; }
  const std::string& SelectedTagName() const { return selected_tag_name_; }
  bool Descending() const { return descending_; }
  TIndexUniqueness Uniqueness() const { return uniqueness_; }
  bool TagReady() const { return tag_ready_; }
  bool SelectedTagOnly() const { return selected_tag_only_; }
  uint32_t CollationLocale() const { return collation_locale_; }
  void SetCollationLocale(uint32_t locale);
  int32_t LockedHeaderBlock() const { return locked_header_block_; }
  int32_t TagHeaderBlock() const { return tag_header_block_; }
  TDbfFile* TableFile() const { return table_; }
  TDbfParser& Parser();

  // The selected tag's path.
  TIndexPage* RootPage() const { return root_page_; }
  // The lowest page object of the path. It is found from the root each
  // time, so it is never a page object the path no longer holds.
  TIndexPage* LeafPage() const { return root_page_ ? root_page_->LowestPage() : nullptr; }
  // Nothing to do: the leaf always follows from the path (see LeafPage).
  void SetLeafPage(TIndexPage*) {}
  TIndexPage* TagRoot(int position) const;
  // The shared sentinel entries (all zero, never written).
  uint8_t* BeforeFirstEntry() { return before_first_.data(); }
  uint8_t* AfterLastEntry() { return after_last_.data(); }

  // The selected tag's key comparison: negative, 0 or positive as a is
  // below, equal to or above b.
  int CompareKeys(const uint8_t* a, const uint8_t* b);
  // The key comparison of tag `position` (its key type and order are taken
  // from its header; descending tags negate it).
  int CompareTagKeys(int position, const uint8_t* a, const uint8_t* b);

  // Searching and changing the selected tag (UserKey, UserRecNo): the
  // search of the cursor, within the key range when one is set. The result
  // is 0 on the entry found, negative on the first entry above the key,
  // positive on the slot after the last entry.
  int LocateKey(bool for_insert);
  // A new root above the old one (locked, holding one entry that names the
  // old root); the tag header names it once the split that needed it has
  // written it (NameGrownRoot).
  void GrowRoot();
  void NameGrownRoot(int32_t block);
  void ReleaseTagHeaderLock();
  void ReloadRoot();

  // Key maintenance state.
  const uint8_t* UserKey() const { return user_key_; }
  void SetUserKey(const uint8_t* key) { user_key_ = key; }
  int32_t UserRecNo() const { return user_rec_no_; }
  void SetUserRecNo(int32_t rec_no) { user_rec_no_ = rec_no; }
  bool DeletionMarkMode() const { return deletion_mark_mode_; }
  void SetDeletionMarkMode(bool value) { deletion_mark_mode_ = value; }
  std::span<uint8_t, kMaxIndexKeyLength + 1> KeyScratch() { return key_scratch_; }

  // The selected tag's key for a record image; valid until the next
  // BuildKey or expression evaluation.
  const uint8_t* BuildKey(std::span<const uint8_t> record);
  // The per-tag steps of key maintenance on the selected tag. They search
  // the whole tag whatever range is set, and in shared modes hold the tag's
  // lock from the reread of its root until the nodes they changed are written.
  void InsertUserKey();
  // Removes the entry that carries UserKey and UserRecNo; when the tag
  // lists no such entry, nothing is removed. Returns whether one was. A
  // first-only tag then lists the key with the lowest-numbered other
  // record that has it (read from the table), as a rebuild would.
  bool DeleteUserKey();
  [[noreturn]] void RaiseKeyViolation();

  // Key maintenance over the tags (SelectedTagOnly), defined with the
  // cursor in Dbf_IdxCur.cpp.
  void InsertKeys(int32_t rec_no, std::span<const uint8_t> record);
  void DeleteKeys(int32_t rec_no, std::span<const uint8_t> record);
  void UpdateKeys(int32_t rec_no, std::span<const uint8_t> old_record, std::span<const uint8_t> new_record);
  void RecordMarkedDeleted(int32_t rec_no, std::span<const uint8_t> record);
  // Finds the entry the selected tag's path stands on again, in a shared
  // mode after other processes may have changed the tree. True when that
  // entry is gone: the path then stands on the first entry after its
  // place in the tag's order (or on the free slot past the last entry).
  bool Reposition();

  // Sequence numbers of the selected tag's path: 0 before the first entry,
  // kSequenceAfterLast after the last, otherwise a nominal position.
  int32_t SequenceNumber();
  int32_t SequenceCount();
  void SetSequenceNumber(int32_t seq_no);

  // Key range of the selected tag. Entries stand in the order of their
  // keys and, among equal keys, of their record numbers, so a range is
  // kept as two bounds, each a key and a record number: the entries from
  // the low bound to the high bound, both included. After every change of
  // the tag (and, in shared modes, every reread of its root) the bounds of
  // the nodes on the path are found again from the two, so that the range
  // holds exactly the entries between its bounds whatever splits, merges
  // and deletions did to the nodes that held them.
  //
  // SetRangeLow: from the current entry on (before the first entry: no
  // low bound; past the last: an empty range). SetRangeHigh: up to the
  // current entry (past the last: no high bound; before the first: an
  // empty range). SetKeyRange: every entry whose key lies from `low_key`
  // to `high_key`, whatever its record number.
  void SetRangeLow();
  void SetRangeHigh();
  void SetKeyRange(const uint8_t* low_key, const uint8_t* high_key);
  void ClearRange();
  bool RangeActive() const;
  // A range is set and no entry lies in it.
  bool RangeEmpty() const;

  // Bottom-up build of the selected tag, which must be empty: the keys are
  // sorted in tag order (equal keys by record number), uniqueness applied
  // (kuFirstOnly keeps the lowest record number, kuReject raises the key
  // violation before anything is written), and the leaves and inner nodes
  // written full from left to right.
  void BuildSelectedTag(TIndexKeyBatch& keys);
  // Empties the selected tag and fills it from every record of the table.
  void RebuildSelectedTag();

  // A change of the selected tag that fails part-way (a write error, a
  // key violation, a damaged node) is undone whole: BeginChangeUndo keeps
  // the tag's path, the header images and their marks, and starts the
  // write journal; RollBackChange writes back what the change overwrote,
  // cuts the file back and puts the path and images back, so the file
  // and this handle are as before the change, and nothing of it is
  // written later. EndChangeUndo ends the keeping. In the shared modes the
  // file header of a multiple-index file is other handles' too (they take
  // blocks for their own tags): it and the file's length are put back
  // only when no other handle has taken blocks since this change did.
  void BeginChangeUndo();
  void RollBackChange() noexcept;
  void EndChangeUndo();
  bool ChangeUndoKept() const { return undo_.kept; }

 private:
  friend class TIndexPage;
  friend class TIndexChange;
  friend class TRangeSuspension;
  friend class TTreeLock;

  // One bound of a key range.
  struct TRangeBound {
    enum Kind { kOpen, kEntry, kBeyond } kind = kOpen;  // kBeyond: past every entry, in the bound's direction
    std::array<uint8_t, kMaxIndexKeyLength + 1> key{};
    int32_t rec_no = 0;
  };
  struct TKeyRange {
    bool active = false;
    bool empty = false;
    TRangeBound low, high;
  };
  TKeyRange& SelectedRange();
  const TKeyRange& SelectedRange() const;
  // The bound at the path's current position, and the range with it.
  TRangeBound BoundHere(bool low);
  void SetRangeBoundHere(bool low);
  // Finds the nodes' bounds of the selected tag's range again (in a shared
  // mode after rereading the root, unless a change or a search holds the tree).
  void RefreshRange();
  void ApplyRange();
  // The first entry not below `bound` (low) or the last not above it; false
  // when there is none. Leaves the path on it.
  bool PositionAtBound(const TRangeBound& bound, bool high);
  // Page bounds of the selected tag's path back to the whole nodes.
  void ClearPageBounds();
  // The key UserKey of UserRecNo in its place in the selected tag (the
  // body of InsertUserKey, inside its change).
  void PlaceUserKey();
  // Whether an entry (user_key_, user_rec_no_) belongs where the leaf
  // stands: no equal key of a higher record number before it.
  bool InRecordOrderHere();
  // After a first-only tag lost the entry (UserKey, UserRecNo): lists the
  // key with the lowest-numbered other record that has it, if any.
  void ListNextHolder();

  void LoadTags();
  // Compiles the selected tag's FOR filter (or forgets the one it had).
  void CompileFilter();
  // The named tag table entries that follow the first `count` ones.
  int NamedEntriesPast(int count) const;
  void DecideCollation();
  void RepairTagHeader();
  void ComputeKeyLayout();
  void DeriveTagProperties();
  void CreateRootPage(int position);
  void WriteTagHeaderNow();
  int LocateKeyWithMode(int32_t mode, bool for_insert, bool within_bounds);
  std::span<uint8_t> CurrentTagHeader();
  std::span<const uint8_t> CurrentTagHeader() const;
  std::span<uint8_t> TagEntry(int position);
  std::span<const uint8_t> TagEntry(int position) const;
  int32_t TagTableOffset() const;
  int32_t NextFreeBlock() const;
  // Whether a node at `block` lies inside the file or the blocks handed
  // out: a damaged link elsewhere is never written.
  bool NodeBlockInUse(int32_t block);
  void SetNextFreeBlock(int32_t block);
  std::unique_ptr<TIndexPage> MakePage();
  // Notes a block allocation of the change under way: from `counter` to
  // `next`, the first block handed out `first`.
  void NoteAllocation(int32_t counter, int32_t first, int32_t next);
  // Takes back, in the shared modes of a multiple-index file, the blocks
  // the failed change took, when no other handle has taken any since.
  void TakeBackSharedAllocations() noexcept;

  // What BeginChangeUndo keeps.
  struct TChangeUndo {
    bool kept = false;
    int tag = -1;
    size_t levels = 0;
    std::vector<TIndexPageState> path;  // levels 0..levels-1, root first
    std::vector<uint8_t> header, tag_header;
    bool header_dirty = false, tag_header_dirty = false;
    int32_t locked_header_block = -1;
    // The blocks the change took: the counter before the first
    // allocation, the first block, and the counter after the last; whether
    // each allocation began where the one before ended.
    bool allocated = false, contiguous = true;
    int32_t counter_before = 0, first_block = 0, counter_after = 0;
    // The blocks given up so far: a change undone names them again.
    std::vector<std::pair<int32_t, int32_t>> spare_nodes;
  };

  TDbfFile* table_;
  TIndexKind kind_;
  int32_t new_node_size_ = kDefaultNodeSize;
  bool tolerates_damaged_tags_ = false;
  std::string stored_file_name_;
  std::array<std::string, kMaxTagCount> tag_load_problems_;
  std::unique_ptr<TDbfParser> parser_;
  // The compiled FOR filter of each tag that has one.
  std::array<std::unique_ptr<TDbfParser>, kMaxTagCount> filters_;
  std::unique_ptr<TIndexCollator> collator_;
  // Multiple-index file: 47 tag header images of RecordSize bytes; a
  // single-index file uses the file header image as slot 0.
  std::array<std::vector<uint8_t>, kMaxTagCount> tag_headers_;
  std::array<bool, kMaxTagCount> tag_header_dirty_{};
  std::array<std::unique_ptr<TIndexPage>, kMaxTagCount> tag_roots_;
  std::array<TKeyRange, kMaxTagCount> ranges_;
  // Nesting of the changes (key maintenance) under way, which leave the
  // nodes' range bounds aside and find them again when they end, and
  // whether the range's bounds are being found (no reread then).
  int changes_under_way_ = 0;
  bool applying_range_ = false;
  // Page objects cut from a path when their parent's node turned out to be
  // a leaf (a tag emptied by another process, a damaged file); kept until
  // the next search so that a caller still holding one is not left with a
  // freed object.
  std::vector<std::unique_ptr<TIndexPage>> retired_pages_;
  // The image CurrentTagHeader names: a tag header slot's buffer, or the
  // file header of a single-index file.
  uint8_t* current_header_ = nullptr;
  int selected_tag_ = -1;
  std::string selected_tag_name_;
  TIndexPage* root_page_ = nullptr;
  int32_t tag_header_block_ = 0;
  bool descending_ = false;
  TIndexUniqueness uniqueness_ = kuNone;
  bool selected_tag_only_ = true;
  bool tag_ready_ = false;
  uint32_t collation_locale_ = 0;
  TDbfLocaleErrorEvent on_locale_error_;
  bool unusable_ = false;
  bool keys_frozen_ = false;
  TLocaleError locale_error_ = lcNone;
  int32_t locked_header_block_ = -1;
  // This handle's hold of a tree lock (TTreeLock): the block locked, how
  // many scopes hold it, and whether it is held exclusively.
  int32_t tree_lock_block_ = -1;
  int tree_lock_holds_ = 0;
  bool tree_lock_exclusive_ = false;
  bool opened_ = false;
  const uint8_t* user_key_ = nullptr;
  int32_t user_rec_no_ = -1;
  bool deletion_mark_mode_ = false;
  std::array<uint8_t, kMaxIndexKeyLength + 1> key_scratch_{};
  std::array<uint8_t, 12> decimal_key_buffer_{};
  std::array<uint8_t, 8> double_key_buffer_{};
  std::array<uint8_t, kMaxIndexKeyLength + 1> char_key_buffer_{};
  std::array<uint8_t, kMaxIndexKeyLength + 1> holder_key_{};
  // Sentinels: an entry header and a zero key of the longest length.
  std::array<uint8_t, 8 + kMaxIndexKeyLength + 8> before_first_{};
  std::array<uint8_t, 8 + kMaxIndexKeyLength + 8> after_last_{};
  TChangeUndo undo_;
  // Blocks of nodes a tree no longer names (GiveUpNodeBlock), with the
  // block of their tag's header: a tag's splits take them before new ones.
  std::vector<std::pair<int32_t, int32_t>> spare_nodes_;
};

// Holds, in the shared modes, the lock of the selected tag's tree for a
// scope: the tag's header block in a multiple-index file, block 0 (the
// tag header) in a single-index file. kRead holds it shared, for a cursor
// step or a seek; kChange holds it exclusively, for key maintenance.
// Every handle changes a tree only under its lock held exclusively and
// writes the nodes it changed before it lets go, so a scope reads one
// state of the tree, the one the last change left, and a change starts
// from it. Within a scope the file's size is asked for once, at its start
// (what the view of the file may be read up to, see Dbf_PgFile.h), and
// reads need not wait for other handles' page locks. A scope inside
// another of the same tree adds to it; a kChange inside a kRead trades the
// shared lock for the exclusive one and back. In the exclusive modes a
// scope does nothing.
class TTreeLock {
 public:
  enum TKind { kRead, kChange };
  TTreeLock(TIndexFile& file, TKind kind);
  // The tree whose tag header is at `block` (a multiple-index file's tag
  // that need not be selected).
  TTreeLock(TIndexFile& file, TKind kind, int32_t block);
  ~TTreeLock();
  TTreeLock(const TTreeLock&) = delete;
  TTreeLock& operator=(const TTreeLock&) = delete;

  // Whether this handle holds the selected tag's tree lock exclusively.
  static bool HeldForChange(const TIndexFile& file);

 private:
  void Release() noexcept;

  TIndexFile& file_;
  int32_t block_ = -1;
  enum { kNone, kFirst, kNested, kTraded, kOtherTree } hold_ = kNone;
  std::optional<TPagedFile::CoveredReads> covered_;
  std::optional<TPagedFile::CountScope> count_;
};

// ---------------------------------------------------------------- definitions

// A tag as its index file describes it, read straight from the file's
// bytes without trusting them: what a rebuild of a damaged file starts from.
struct TTagDefinition {
  std::string name;        // the tag name; empty for a single-index file
  std::string expression;  // the key expression as stored
  TIndexOptions options = 0;
  char key_type = 0;       // as stored: 'C', 'N' ('F' reads as 'N'), 'D'
  std::string problem;     // why the tag cannot be rebuilt; "" when it can be tried
  // The bytes as stored, which a rebuild keeps where they are the file's
  // writer's: the tag table entry (32 bytes; a multiple-index file's) and
  // the tag header (a node's bytes); empty where they cannot be read.
  std::vector<uint8_t> entry_bytes;
  std::vector<uint8_t> header_bytes;
};

// The tags of the index file `path` (its kind follows from its name), in
// tag table order, those a lowered tag count lost (named entries right
// after the counted ones) included. A file whose header cannot be read
// gives one definition without a name, with the problem.
std::vector<TTagDefinition> ReadTagDefinitions(const std::string& path);
// The file header of the multiple-index file `path` as stored (2048 bytes),
// or nothing when it cannot be read whole.
std::vector<uint8_t> ReadMultipleIndexHeader(const std::string& path);

// ---------------------------------------------------------------- checking

// What CheckTag found: ok, or the first problem in words.
struct TTagCheckResult {
  bool ok = true;
  std::string problem;
  int64_t entry_count = 0;  // leaf entries walked
  int32_t depth = 0;        // levels from the root to the leaves
};

// Walks the tree of tag `position` straight from the file (after writing
// the nodes held in memory): keys ordered across the leaves (in the tag's
// order), entry counts within 0..MaxEntries (inner nodes below MaxEntries),
// child blocks inside the file and met once, each parent key equal to the
// last key of its child, all leaves at one depth, and the file's free-block
// counter past every block the tag uses. `on_entry`, when given,
// receives every leaf entry in tree order. Damaged files give a problem,
// never a crash or a hang.
TTagCheckResult CheckTag(TIndexFile& file, int position,
                         const std::function<void(int32_t rec_no, std::span<const uint8_t> key)>& on_entry = {});

}  // namespace pagorix::dbf
