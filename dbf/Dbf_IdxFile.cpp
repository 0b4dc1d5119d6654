// TIndexFile: opening and closing, the file header and the tag table, tag
// headers, adding, removing, selecting and describing tags, emptying tags
// and block allocation. Layouts are in Dbf_IdxFormat.h.
#include "dbf/Dbf_IdxFile.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "dbf/Dbf_DbfFile.h"
#include "dbf/Dbf_IdxCollate.h"
#include "dbf/Dbf_IdxFormat.h"
#include "dbf/Dbf_Lang.h"
#include "dbf/Dbf_Parser.h"
#include "dbf/Dbf_Str.h"

namespace pagorix::dbf {

using idx::TagHeaderView;

namespace {

// The extension alone decides the kind, in either case: "orders.mdx" is a multiple-index file, and
// a name with another extension or none is a single-index file with one tag.
TIndexKind KindOfFileName(const std::string& file_name) {
  return UpperCase(ExtractFileExt(file_name)) == ".MDX" ? ikMultiple : ikSingle;
}

// Writes three bytes at p, so the caller must have room for them: years since 1900, month 1 to 12,
// day of the month. 5 March 2024 is stored as 124, 3, 5, in local time.
void StoreToday(uint8_t* p) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  p[0] = static_cast<uint8_t>(local.tm_year);
  p[1] = static_cast<uint8_t>(local.tm_mon + 1);
  p[2] = static_cast<uint8_t>(local.tm_mday);
}

// Relies on integer division and expects n not to be negative: 12 stays 12, 13 becomes 16.
int32_t RoundUpTo4(int32_t n) { return (n + 3) / 4 * 4; }

// Holds the lock on block 0 for a scope unless the file holds it already.
class HeaderBlockLock {
 public:
  // locked_block is the file's own field, held by reference. A value of 0 means an outer scope
  // already holds the lock, so this one takes nothing and releases nothing. Otherwise the field is
  // set to 0 for nested scopes to see, and with reload a shared file's header is read again under
  // the lock, which brings in counters another handle has changed.
  HeaderBlockLock(TIndexFile& file, int32_t& locked_block, bool reload)
      : file_(file), locked_block_(locked_block) {
    if (locked_block_ == 0) return;
    file_.LockPage(0, true);
    saved_ = locked_block_;
    locked_block_ = 0;
    taken_ = true;
    if (reload && file_.IsShared()) file_.LoadHeader();
  }
  // Only the scope that took the lock releases it and puts the former value back; a nested scope
  // leaves both to the outer one.
  ~HeaderBlockLock() {
    if (!taken_) return;
    file_.UnlockPage(0);
    locked_block_ = saved_;
  }
  // A copy would unlock block 0 a second time, while another scope might still count on it.
  HeaderBlockLock(const HeaderBlockLock&) = delete;
  HeaderBlockLock& operator=(const HeaderBlockLock&) = delete;

 private:
  TIndexFile& file_;
  int32_t& locked_block_;
  int32_t saved_ = -1;
  bool taken_ = false;
};

}  // namespace

// Derives the stored key type and length from an expression the parser has already compiled.
// Numbers take 12 bytes in a multiple-index file and 8 in a single one, text takes the width of
// the expression's result, and dates take 8 in both. The caller must look at fault before it uses
// the form.
TTagKeyForm TagKeyForm(const TDbfParser& parser, TIndexKind kind, bool date_keys) {
  TTagKeyForm form;
  switch (parser.ExpressionType()) {
    case vkInteger:
    case vkSmallInt:
    case vkLargeInt:
    case vkFloat:
      form.type = 'N';
      form.length = kind == ikMultiple ? 12 : 8;
      break;
    case vkString:
      form.type = 'C';
      form.length = parser.ResultLength();
      break;
    case vkDateTime:
      // A date expression is accepted only if the caller asked for date keys; otherwise it is
      // reported like a type that cannot be indexed, with type and length left unset.
      if (!date_keys) {
        form.fault = TKeyFormFault::kInvalidType;
        return form;
      }
      form.type = 'D';
      form.length = 8;
      break;
    default: form.fault = TKeyFormFault::kInvalidType; return form;
  }
  // The length stays in the form next to the fault, so that AddTag can state it in its message.
  if (form.length > kMaxIndexKeyLength) form.fault = TKeyFormFault::kTooLong;
  if (form.length <= 0) form.fault = TKeyFormFault::kEmpty;
  return form;
}

// The kind is taken from FileName() and not from the parameter, because file_name has been moved
// into the base class by the time kind_ is initialized.
TIndexFile::TIndexFile(TDbfFile* table, std::string file_name)
    : TPagedFile(std::move(file_name)), table_(table), kind_(KindOfFileName(FileName())) {
  SetReadsThroughView(true);
}

// An exception that left a destructor would end the program, so a caller that must know whether
// the last changes reached the file has to call Close itself.
TIndexFile::~TIndexFile() {
  try {
    Close();
  } catch (...) {
    // Close reports write failures to callers that close explicitly.
  }
}

// Created on first use and again after Open or Close has dropped it. With a table the parser knows
// the table's fields; without one it gets no field definitions.
TDbfParser& TIndexFile::Parser() {
  if (!parser_) {
    parser_ = table_ ? std::make_unique<TDbfParser>(&table_->FieldDefs(), table_->DateTimeHandling())
                     : std::make_unique<TDbfParser>(nullptr);
  }
  return *parser_;
}

// ---------------------------------------------------------------- header access

std::span<uint8_t> TIndexFile::CurrentTagHeader() {
  // In a multiple-index file a tag header fills a whole node, so the span has the node size; in a
  // single-index file it is the file header. current_header_ must be set before the span is used.
  return {current_header_, static_cast<size_t>(kind_ == ikMultiple ? RecordSize() : HeaderSize())};
}
std::span<const uint8_t> TIndexFile::CurrentTagHeader() const {
  return {current_header_, static_cast<size_t>(kind_ == ikMultiple ? RecordSize() : HeaderSize())};
}

// The slot directly at the table's head holds no tag: the first entry starts one entry size later.
// With 32-byte entries, position 0 lies at head + 32 and position 2 at head + 96.
int32_t TIndexFile::TagTableOffset() const {
  return idx::mdx_header::kTagTableHead + HeaderImage()[idx::mdx_header::kTagEntrySize];
}

// The position is not checked here, so callers keep it below kMaxTagCount. The distance between
// entries comes from the header, which is why LoadTags refuses a header with another entry size
// before it reads an entry.
std::span<uint8_t> TIndexFile::TagEntry(int position) {
  const int32_t size = HeaderImage()[idx::mdx_header::kTagEntrySize];
  return HeaderImage().subspan(static_cast<size_t>(TagTableOffset() + size * position), idx::tag_entry::kSize);
}
std::span<const uint8_t> TIndexFile::TagEntry(int position) const {
  const int32_t size = HeaderImage()[idx::mdx_header::kTagEntrySize];
  return HeaderImage().subspan(static_cast<size_t>(TagTableOffset() + size * position), idx::tag_entry::kSize);
}

int32_t TIndexFile::NextFreeBlock() const {
  return idx::LoadInt32(HeaderImage().data() + idx::mdx_header::kNextFreeBlock);
}

// A multiple-index file has one counter for the whole file in its header; a single-index file
// keeps it in its tag header. A closed file answers 0.
int32_t TIndexFile::FreeBlockCounter() const {
  if (!IsOpen()) return 0;
  if (kind_ == ikMultiple) return NextFreeBlock();
  return current_header_ ? TagHeaderView(current_header_).BlockCounter() : 0;
}
// Changes the header image in memory; the caller has to write the header afterwards.
void TIndexFile::SetNextFreeBlock(int32_t block) {
  idx::StoreInt32(HeaderImage().data() + idx::mdx_header::kNextFreeBlock, block);
}

// Tells whether a whole node can lie at this block. Either limit is enough: a node just handed out
// may not be in the file yet, and a counter that is too low may leave out nodes the file does
// hold. With nodes of 2 blocks, block 10 needs the counter or the file to reach 12.
bool TIndexFile::NodeBlockInUse(int32_t block) {
  if (block < HeaderSize() / PageSize()) return false;
  const int64_t end = static_cast<int64_t>(block) + PagesPerRecord();
  const int32_t handed_out =
      kind_ == ikMultiple ? NextFreeBlock() : (current_header_ ? TagHeaderView(current_header_).BlockCounter() : 0);
  return end <= handed_out || end <= RecordCount();
}

// For a multiple-index file this is the number as the header states it, which can exceed
// kMaxTagCount in a damaged file until LoadTags has checked it.
int TIndexFile::TagCount() const {
  if (!IsOpen()) return 0;
  if (kind_ == ikSingle) return 1;
  return LoadLE16(HeaderImage().data() + idx::mdx_header::kTagCount);
}

// A position outside the array throws std::out_of_range; a single-index file ignores the position
// and gives its file header.
std::span<uint8_t> TIndexFile::TagHeaderImage(int position) {
  if (kind_ == ikSingle) return HeaderImage();
  return tag_headers_.at(static_cast<size_t>(position));
}

// 0 stands for none: block 0 belongs to the file header, so no tag header can lie there.
int32_t TIndexFile::TagHeaderBlockOf(int position) const {
  if (kind_ == ikSingle || position < 0 || position >= kMaxTagCount) return 0;
  return idx::LoadInt32(TagEntry(position).data() + idx::tag_entry::kHeaderBlock);
}

// The name need not end in a zero byte when it fills its field, so the search for the end stops at
// the field's size.
std::string TIndexFile::TagName(int position) const {
  if (kind_ == ikSingle || position < 0 || position >= kMaxTagCount) return {};
  const std::span<const uint8_t> entry = TagEntry(position);
  const char* name = reinterpret_cast<const char*>(entry.data() + idx::tag_entry::kName);
  return std::string(name, strnlen(name, idx::tag_entry::kNameSize));
}

// This and the four accessors below read the image current_header_ points at, so their answers
// change with PointAtTag. Without an image they return 0.
int32_t TIndexFile::KeyLength() const { return current_header_ ? TagHeaderView(current_header_).KeyLength() : 0; }
char TIndexFile::KeyType() const { return current_header_ ? TagHeaderView(current_header_).KeyType() : 0; }
int32_t TIndexFile::MaxEntries() const { return current_header_ ? TagHeaderView(current_header_).MaxEntries() : 0; }
int32_t TIndexFile::EntryLength() const { return current_header_ ? TagHeaderView(current_header_).EntryLength() : 0; }
int32_t TIndexFile::RootBlock() const { return current_header_ ? TagHeaderView(current_header_).RootBlock() : 0; }
std::string TIndexFile::KeyExpressionText() const { return parser_ ? parser_->ExpressionText() : std::string(); }

// The page stays owned by tag_roots_, so the pointer must not outlive Close. It is null for a
// position that has no tree yet.
TIndexPage* TIndexFile::TagRoot(int position) const {
  if (position < 0 || position >= kMaxTagCount) return nullptr;
  return tag_roots_[static_cast<size_t>(position)].get();
}

std::unique_ptr<TIndexPage> TIndexFile::MakePage() {
  if (kind_ == ikMultiple) return std::make_unique<TMdxPage>(*this);
  return std::make_unique<TNdxPage>(*this);
}

// Sets how character keys are compared from now on; without a collator CompareByType goes byte by
// byte. Keys already stored are not reordered, so a tree built under another locale would no
// longer be in the order its searches expect.
void TIndexFile::SetCollationLocale(uint32_t locale) {
  collation_locale_ = locale;
  collator_.reset();
  if (locale != kByteOrderCollation)
    collator_ = std::make_unique<TIndexCollator>(locale, table_ ? table_->TableCodePage() : 0);
}

// ---------------------------------------------------------------- tag geometry

void TIndexFile::ComputeKeyLayout() {
  TagHeaderView header(current_header_);
  // Reads the key length from the header, so that must be set first. If an entry header took 4
  // bytes, a 12-byte key would give entries of 16 and a 10-byte key entries of 16 too, after
  // rounding up from 14.
  const int32_t entry_length = RoundUpTo4(header.KeyLength() + EntryHeaderSize());
  header.SetEntryLength(entry_length);
  // The division rounds down, so bytes at the node's end that cannot hold a full entry stay
  // unused.
  header.SetMaxEntries((RecordSize() - NodeHeaderSize()) / entry_length);
}

// Checks the geometry read from the file before nodes are read with it, as key offsets are
// computed from these fields. Only the image in memory changes. An all-zero header fails the test
// as well and gets a layout for keys of length 0.
void TIndexFile::RepairTagHeader() {
  TagHeaderView header(current_header_);
  const int32_t key_length = header.KeyLength();
  const int32_t entry_length = header.EntryLength();
  const int32_t max_entries = header.MaxEntries();
  // Entries must hold their key, and the node its entries; a tree needs at
  // least two entries per node to split.
  const bool fits = key_length >= 0 && key_length <= kMaxIndexKeyLength &&
                    entry_length >= key_length + EntryHeaderSize() && max_entries >= 2 &&
                    NodeHeaderSize() + static_cast<int64_t>(max_entries) * entry_length <= RecordSize();
  if (fits) return;
  // The key length is the one field the others can be derived from: -5 becomes 0, a length above
  // the limit becomes the limit, and entry length and entry count then follow from it.
  header.SetKeyLength(std::clamp(key_length, 0, kMaxIndexKeyLength));
  ComputeKeyLayout();
}

// The reject flag is tested first because AddTag sets both flags for a primary key; in the other
// order a primary tag would be taken for a merely unique one. It has to run again whenever another
// header becomes current or its flags change.
void TIndexFile::DeriveTagProperties() {
  TagHeaderView header(current_header_);
  const uint8_t flags = header.KeyFlags();
  descending_ = (flags & idx::tag_header::kFlagDescending) != 0;
  if (flags & idx::tag_header::kFlagReject)
    uniqueness_ = kuReject;
  else if (flags & idx::tag_header::kFlagFirstOnly)
    uniqueness_ = kuFirstOnly;
  else
    uniqueness_ = kuNone;
}

namespace {

// The comparison of a tag's keys. A numeric key shorter than its format (a
// damaged header) compares byte by byte, so no byte past the key is read.
int CompareByType(char type, int32_t length, TIndexKind kind, TIndexCollator* collator, const uint8_t* a,
                  const uint8_t* b) {
  // Only character keys depend on the collation; the other types have an order of their own.
  if (type == 'C') return collator ? collator->Compare(a, b, length) : CompareCharKeysBytewise(a, b, length);
  // Date keys are doubles in both kinds of file.
  if (type == 'D') return length >= 8 ? CompareDoubleKeys(a, b) : CompareCharKeysBytewise(a, b, length);
  // Numeric keys are 12-byte decimals in a multiple-index file and 8-byte doubles in a single one,
  // so the same type letter needs a different comparison in each.
  if (kind == ikMultiple) return length >= 12 ? CompareDecimalKeys(a, b) : CompareCharKeysBytewise(a, b, length);
  return length >= 8 ? CompareDoubleKeys(a, b) : CompareCharKeysBytewise(a, b, length);
}

}  // namespace

// Gives the ascending order even for a descending tag; a caller that needs the tag's own direction
// has to apply descending_ or use CompareTagKeys.
int TIndexFile::CompareKeys(const uint8_t* a, const uint8_t* b) {
  return CompareByType(KeyType(), KeyLength(), kind_, collator_.get(), a, b);
}

// Works from the header at the given position, so the selected tag need not change. For a
// descending tag the sign is turned: a result of -1 comes back as 1.
int TIndexFile::CompareTagKeys(int position, const uint8_t* a, const uint8_t* b) {
  TagHeaderView header(TagHeaderImage(position).data());
  const int result = CompareByType(header.KeyType(), header.KeyLength(), kind_, collator_.get(), a, b);
  return (header.KeyFlags() & idx::tag_header::kFlagDescending) ? -result : result;
}

// ---------------------------------------------------------------- open and close

void TIndexFile::Open() {
  // Opening an open file does nothing, so its selected tag and unsaved pages are kept.
  if (opened_) return;
  OpenFile();
  try {
    // Block numbers count from the start of the file, header included. The first block a node can
    // have is therefore HeaderSize() / PageSize(), the limit tested throughout this class.
    SetPagesAfterHeader(false);
    SetUseLockBytes(false);
    tag_ready_ = false;
    user_key_ = nullptr;
    user_rec_no_ = -1;
    // -1 means no lock is held. A leftover 0 would read as a lock on block 0, and HeaderBlockLock
    // would then skip taking it.
    locked_header_block_ = -1;
    tree_lock_block_ = -1;
    tree_lock_holds_ = 0;
    tree_lock_exclusive_ = false;
    tag_header_block_ = 0;
    unusable_ = false;
    keys_frozen_ = false;
    locale_error_ = lcNone;
    ranges_.fill(TKeyRange{});
    selected_tag_ = -1;
    selected_tag_name_.clear();
    parser_.reset();
    Parser();
    for (auto& filter : filters_) filter.reset();
    if (kind_ == ikMultiple) {
      SetHeaderSize(idx::mdx_header::kSize);
      // The nodes have the size the header states; a new file gets the one asked for.
      int32_t node_size = new_node_size_;
      // Nodes can be read only in the size they were written with, so new_node_size_ has no say
      // for an existing file. A header that states no usable size is refused here, before buffers
      // are sized and blocks computed from it.
      if (!IsCreateMode(Mode())) {
        node_size = idx::mdx_header::StatedNodeSize(HeaderImage().data());
        if (node_size == 0)
          throw EDbfError(FormatMessage(str::kIndexNodeSize, FileName(),
                                        LoadLE16(HeaderImage().data() + idx::mdx_header::kNodeSize)));
      }
      SetRecordSize(node_size);
      SetPageSize(kIndexBlockSize);
      // The images need the node size, so they come after SetRecordSize. current_header_ points
      // into one of these vectors; giving them a new size later would leave it pointing at freed
      // memory.
      for (auto& image : tag_headers_) image.assign(static_cast<size_t>(RecordSize()), 0);
      current_header_ = tag_headers_[0].data();
    } else {
      SetHeaderSize(kIndexBlockSize);
      SetRecordSize(idx::node::kNdxSize);
      SetPageSize(kIndexBlockSize);
      // In a single-index file the file header is the tag header, so both names refer to the same
      // bytes, and position 0 is selected for good.
      current_header_ = HeaderImage().data();
      tag_roots_[0] = MakePage();
      root_page_ = tag_roots_[0].get();
      selected_tag_ = 0;
      SetCollationLocale(kByteOrderCollation);
    }
    if (IsCreateMode(Mode())) {
      // With the header zeroed, the tag count reads 0, so ResetFile finds no old tags to set up
      // again.
      std::fill(HeaderImage().begin(), HeaderImage().end(), 0);
      ResetFile();
    } else {
      // The collation is settled before any tree is read. If DecideCollation marks the file
      // unusable, no tag is loaded, yet Open itself still succeeds.
      if (kind_ == ikMultiple) DecideCollation();
      if (!unusable_) LoadTags();
      // The one tag of a single-index file is current from the start, so its expression is
      // compiled here; in a multiple-index file that waits for SelectTag.
      if (kind_ == ikSingle && table_ && !unusable_) {
        const std::string expression = TagHeaderView(current_header_).Expression();
        if (!expression.empty()) Parser().Compile(expression);
      }
    }
    SetSelectedTagOnly(false);
    // Set last, so that Close acts only on a file whose opening went through.
    opened_ = true;
  } catch (...) {
    // Close does nothing while opened_ is false, so a failed opening is undone here. An error from
    // CloseFile is dropped in favour of the one that stopped the opening.
    for (auto& root : tag_roots_) root.reset();
    root_page_ = nullptr;
    parser_.reset();
    collator_.reset();
    try {
      CloseFile();
    } catch (...) {
    }
    throw;
  }
}

// Answers from header bytes alone, without an open file. 0 covers both a header that is too short
// and one that states no node size.
int32_t TIndexFile::NodeSizeStatedBy(std::span<const uint8_t> header) {
  if (header.size() < static_cast<size_t>(idx::mdx_header::kSize)) return 0;
  return idx::mdx_header::StatedNodeSize(header.data());
}

// Takes effect when a multiple-index file is next created. 1024 is accepted; 1000 is no multiple
// of 512, 0 is below one block and 33280 is 65 blocks, so those are refused.
void TIndexFile::SetNewNodeSize(int32_t bytes) {
  if (bytes % kIndexBlockSize != 0 || bytes < kIndexBlockSize || bytes > 64 * kIndexBlockSize)
    throw EIndexAssertion("a node size is a multiple of 512 from 512 to 32768");
  new_node_size_ = bytes;
}

void TIndexFile::Close() {
  if (!opened_) return;
  // A local object's destructor runs however the function is left, so the memory is given back and
  // the file closed even if Flush throws, while that error still reaches the caller.
  struct Release {
    TIndexFile& file;
    ~Release() {
      file.parser_.reset();
      file.retired_pages_.clear();
      file.spare_nodes_.clear();
      for (auto& root : file.tag_roots_) root.reset();
      // Swapping with an empty vector frees the memory at once; clear would keep the capacity.
      for (auto& image : file.tag_headers_) std::vector<uint8_t>().swap(image);
      file.root_page_ = nullptr;
      file.current_header_ = nullptr;
      file.opened_ = false;
      file.selected_tag_ = -1;
      file.tag_ready_ = false;
      file.tag_header_dirty_.fill(false);
      try {
        file.CloseFile();
      } catch (...) {
      }
    }
  } release{*this};
  // Needs the pages and header images that Release drops, and so has to run before the end of this
  // scope.
  Flush();
  // Called openly so that a failure to close reaches the caller. The call inside Release has to
  // swallow its errors, since it may run while another exception is on its way.
  TPagedFile::CloseFile();
}

// Compares the language the index was made for with the table's, picks the locale for character
// keys and stores any conflict in locale_error_. A conflict can leave the file unusable or its
// keys frozen, depending on the answer of on_locale_error_.
void TIndexFile::DecideCollation() {
  const uint8_t stored = HeaderImage()[idx::mdx_header::kLanguageId];
  if (!table_) {
    // Without its table the file is only read: byte order, or the stored language.
    const uint32_t locale = stored == 0 ? kByteOrderCollation : LocaleOfLanguageId(stored);
    SetCollationLocale(locale == 0 || locale == kNoDriverLocale ? kByteOrderCollation : locale);
    return;
  }
  uint8_t table_id = table_->LanguageId();
  // A table of this level gives its language driver by name, so the number is looked up from that.
  // A name that cannot be resolved counts as no driver.
  if (table_->Level() == dlBase7) {
    try {
      table_id = LanguageDriverFromName(table_->LanguageName());
    } catch (const std::exception&) {
      table_id = 0;
    }
  }
  TLocaleError error = lcNone;
  uint32_t locale = collation_locale_;
  // A table without a language driver and an index made for none (as a
  // reset writes it) compare byte by byte at every level: a dBase IV table
  // without a driver could not use the index it had just been given.
  if (table_id == 0 && (table_->Level() == dlBase3 || stored == 0)) {
    // For a dBase III table without a driver, an index that does state a language is compared in
    // that language.
    locale = stored == 0 ? kByteOrderCollation : LocaleOfLanguageId(stored);
  } else if (stored != 0 && stored != table_id) {
    // Here both languages are known and differ, or the index states one and a table above dBase
    // III has none. The locale stays at the last one set until the handler decides.
    error = lcLanguageMismatch;
  } else {
    // Reached when both agree or the index states no language; the table's own language then
    // applies.
    locale = LocaleOfLanguageId(table_id);
  }
  if (locale == kNoDriverLocale && error == lcNone) error = lcUnknownLanguage;
  if (error != lcNone && locale != kByteOrderCollation && !SystemLocales().Contains(locale)) error = lcLocaleMissing;
  locale_error_ = error;
  if (error != lcNone) {
    // Without a handler the default stands, and the index is not used.
    TLocaleSolution solution = lsDropIndex;
    if (on_locale_error_) on_locale_error_(error, solution);
    if (solution == lsDropIndex) {
      unusable_ = true;
    } else if (solution == lsFreezeKeys) {
      // Frozen keys keep tag_ready_ false in SelectTag and AddTag, even after an expression
      // compiled without error.
      keys_frozen_ = true;
    } else {
      // An answer other than the two special ones is itself the locale to compare with.
      locale = solution;
    }
  }
  // A locale without a driver entry (0) compares byte by byte.
  SetCollationLocale(locale == 0 || locale == kNoDriverLocale ? kByteOrderCollation : locale);
}

// Counts the unbroken run of named entries that starts right after the counted ones. With a count
// of 3, names at positions 3 and 4 and none at 5, the result is 2; a name at position 6 would not
// be reached.
int TIndexFile::NamedEntriesPast(int count) const {
  int named = 0;
  for (int i = count; i < kMaxTagCount && TagEntry(i)[idx::tag_entry::kName] != 0; ++i) ++named;
  return named;
}

void TIndexFile::LoadTags() {
  if (kind_ == ikMultiple) {
    LoadHeader();
    // Every file this format knows has 32-byte entries, 47 of which fill
    // the header; anything else would place entries outside it.
    const int32_t entry_size = HeaderImage()[idx::mdx_header::kTagEntrySize];
    // Both values are checked before TagEntry is used, as it computes its offset from the entry
    // size without a test of its own.
    const int count = TagCount();
    if (count > kMaxTagCount || entry_size != idx::tag_entry::kSize)
      throw EDbfError(FormatMessage(str::kDamagedIndexHeader, FileName()));
    // Named entries past the count are tags the count lost: every reader
    // that goes by the count misses them, and keys appended now would miss
    // them too (a check still reads the counted ones).
    if (const int named = count + NamedEntriesPast(count); named != count && !tolerates_damaged_tags_)
      throw EDbfError(FormatMessage(str::kTagCountDisagrees, FileName(), count, named));
    // On a first load no position has a tree, so nothing is allocated: the dirty flags are cleared
    // and no tag ends up selected.
    EmptyAllTags();
    tag_load_problems_.fill({});
    for (int i = 0; i < count; ++i) {
      std::vector<uint8_t>& image = tag_headers_[static_cast<size_t>(i)];
      // Zeroed so that a tag whose header block cannot be read does not keep fields from an
      // earlier load.
      std::fill(image.begin(), image.end(), 0);
      const int32_t block = idx::LoadInt32(TagEntry(i).data() + idx::tag_entry::kHeaderBlock);
      if (!tag_roots_[static_cast<size_t>(i)]) tag_roots_[static_cast<size_t>(i)] = MakePage();
      TIndexPage& root = *tag_roots_[static_cast<size_t>(i)];
      const int saved = selected_tag_;
      try {
        // Each tree is read as the last change of another handle left it.
        TTreeLock view(*this, TTreeLock::kRead, block >= HeaderSize() / PageSize() ? block : -1);
        // Block 0 is the file header and a block past the end has no bytes. In both cases the
        // image stays zero and RepairTagHeader gives it a layout for empty keys.
        if (block > 0 && block < RecordCount()) ReadRecord(block, image);
        current_header_ = image.data();
        RepairTagHeader();
        // The root is read with the tag's own geometry.
        selected_tag_ = i;
        root.LoadPage(TagHeaderView(current_header_).RootBlock());
        root.GoFirst();
        selected_tag_ = saved;
      } catch (const std::exception& error) {
        selected_tag_ = saved;
        // Normally one bad tag stops the whole load. In the tolerant mode its message is kept by
        // position, its tree is emptied in memory and the remaining tags are still read.
        if (!tolerates_damaged_tags_) throw;
        tag_load_problems_[static_cast<size_t>(i)] = error.what();
        root.ResetPage();
      }
    }
  } else {
    // The file header is the tag header, guarded by the tree lock.
    TTreeLock view(*this, TTreeLock::kRead, 0);
    // Read after the lock is taken, so that the root block and the geometry belong to the same
    // state of the tree as the nodes.
    LoadHeader();
    root_page_->ResetPage();
    RepairTagHeader();
    // The single tag is never passed through PointAtTag on this path, so its direction and
    // uniqueness are taken over here.
    DeriveTagProperties();
    root_page_->LoadPage(TagHeaderView(current_header_).RootBlock());
    root_page_->GoFirst();
  }
}

// ---------------------------------------------------------------- reset

void TIndexFile::ResetFile() {
  // Resetting a multiple-index file keeps its tag definitions but not their keys: every counted
  // tag gets a new header block and then an empty root. The header blocks are handed out in a
  // first pass, the roots in a second, so the headers lie together behind the file header.
  if (kind_ == ikMultiple) {
    using namespace idx::mdx_header;
    uint8_t* h = HeaderImage().data();
    h[kVersion] = kVersionValue;
    StoreToday(h + kResetDate);
    // The file name without folder, cut before its extension.
    std::string name = stored_file_name_.empty() ? FileName() : stored_file_name_;
    if (const size_t slash = name.find_last_of('/'); slash != std::string::npos) name.erase(0, slash + 1);
    const std::string extension = ExtractFileExt(name);
    if (!extension.empty()) name.erase(name.find(extension));
    // One byte fewer than the field, so that a zero byte still ends the longest name.
    name.resize(std::min<size_t>(name.size(), kFileNameSize - 1));
    std::memset(h + kFileName, 0, kFileNameSize);
    std::memcpy(h + kFileName, name.data(), name.size());
    StoreLE16(h + kBlocksPerNode, static_cast<uint16_t>(PagesPerRecord()));
    StoreLE16(h + kNodeSize, static_cast<uint16_t>(RecordSize()));
    h[kProduction] = 1;
    h[kMark48] = 48;
    h[kTagEntrySize] = kStandardEntrySize;
    h[kZero30] = 0;
    const uint8_t language = table_ ? table_->LanguageId() : 0;
    h[kLanguageId] = language;
    // The first block behind the file header is free again, which gives up all nodes and tag
    // headers handed out before.
    SetNextFreeBlock(HeaderSize() / PageSize());
    StoreToday(h + kResetDateAgain);
    h[kTagTableHeadMark] = 1;
    const uint32_t locale = language == 0 ? kByteOrderCollation : LocaleOfLanguageId(language);
    SetCollationLocale(locale == 0 || locale == kNoDriverLocale ? kByteOrderCollation : locale);
    // Written before the first allocation, because AllocateBlock reads the header again when the
    // file is shared and would lose changes that exist only in the image.
    TPagedFile::WriteHeader();
    // Every node goes; blocks are handed out from the header on again.
    SetRecordCount(NextFreeBlock());
    for (int i = 0; i < TagCount(); ++i) {
      // AllocateBlock updates and writes the header of the current tag, so that tag has to be made
      // current first.
      PointAtTag(i);
      const int32_t block = AllocateBlock();
      idx::StoreInt32(TagEntry(i).data() + idx::tag_entry::kHeaderBlock, block);
      // PointAtTag took the old block from the entry; the new one has to replace it, as spare
      // nodes are filed under this number.
      tag_header_block_ = block;
      WriteRecord(block, CurrentTagHeader());
    }
    TPagedFile::WriteHeader();
    // Each tag now gets an empty root, and its header image, with the expression and key layout
    // kept in it, is brought up to date with the new root block.
    EmptyAllTags();
    SetRecordCount(NextFreeBlock());
  } else {
    EmptyTag();
    SetRecordCount(TagHeaderView(current_header_).BlockCounter());
  }
}

// ---------------------------------------------------------------- a former file's bytes

void TIndexFile::KeepFormerHeader(std::span<const uint8_t> former) {
  // Does nothing for a single-index file or when too few former bytes are given. It works on the
  // header image of the new file, so it belongs after the reset that fills that image.
  if (kind_ != ikMultiple || former.size() < static_cast<size_t>(idx::mdx_header::kSize)) return;
  using namespace idx::mdx_header;
  uint8_t* h = HeaderImage().data();
  // Bytes of the writer: version and file name, the production flag and
  // its neighbours, byte 30, and everything from 47 to the tag table's head.
  h[kVersion] = former[kVersion];
  std::copy(former.begin() + kFileName, former.begin() + kFileName + kFileNameSize, h + kFileName);
  // The range stops just before the entry size, which stays as the reset wrote it; the byte after
  // it is copied on its own.
  std::copy(former.begin() + kProduction, former.begin() + kTagEntrySize, h + kProduction);
  h[kTagEntrySize + 1] = former[kTagEntrySize + 1];
  h[kZero30] = former[kZero30];
  // Starting 3 bytes in leaves today's date as it is. The end is where the first entry begins when
  // entries have 32 bytes, so no tag's entry is overwritten.
  std::copy(former.begin() + kResetDateAgain + 3, former.begin() + kTagTableHead + idx::tag_entry::kSize,
            h + kResetDateAgain + 3);
  TPagedFile::WriteHeader();
}

void TIndexFile::KeepFormerTagBytes(int position, std::span<const uint8_t> entry, std::span<const uint8_t> header) {
  // The tag must already have been added at this position. Former bytes are taken over only where
  // their key type equals the new one, and entry and header are tested separately: a refused entry
  // does not keep the header from being used.
  if (kind_ != ikMultiple || position < 0 || position >= TagCount()) return;
  uint8_t* mine = TagEntry(position).data();
  const char type = static_cast<char>(mine[idx::tag_entry::kKeyType]);
  if (entry.size() >= static_cast<size_t>(idx::tag_entry::kSize) && idx::tag_entry::KeyTypeOf(entry.data()) == type) {
    using namespace idx::tag_entry;
    // An entry in dBase IV's form keeps all its bytes after the name; one
    // of the earlier form is rewritten in it, bytes 22-31 kept.
    const int from = entry[kKeyType] == static_cast<uint8_t>(type) ? kFieldFlag : kKeyTypeAgain + 1;
    std::copy(entry.begin() + from, entry.begin() + kSize, mine + from);
    TPagedFile::WriteHeader();
  }
  std::span<uint8_t> image = TagHeaderImage(position);
  if (header.size() < static_cast<size_t>(idx::tag_header::kDataSize) ||
      static_cast<char>(header[idx::tag_header::kKeyType]) != TagHeaderView(image.data()).KeyType())
    return;
  using namespace idx::tag_header;
  // Copies the range from up to but not including to, cut to the shorter of the two images. After
  // a change of node size from 1024 to 2048, nothing past byte 1023 is copied.
  const auto keep = [&](int from, int to) {
    const size_t end = std::min({static_cast<size_t>(to), header.size(), image.size()});
    for (size_t i = static_cast<size_t>(from); i < end; ++i) image[i] = header[i];
  };
  constexpr uint8_t kOwnFlags = kFlagDescending | kFlagCharacter | kFlagReject | kFlagFirstOnly;
  // The four flags this code sets itself come from the new tag, the remaining bits from the former
  // header. Taking the whole byte could bring back an old direction or uniqueness.
  image[kKeyFlags] = static_cast<uint8_t>((image[kKeyFlags] & kOwnFlags) | (header[kKeyFlags] & ~kOwnFlags));
  // Each range ends just before a field AddTag has set: key length, entry length and expression
  // keep their new values.
  keep(kWord10, kKeyLength);
  keep(kNumericMark, kEntryLength);
  keep(kWord20, kExpression);
  keep(kTrailer, static_cast<int>(image.size()));
  const int saved = selected_tag_;
  uint8_t* saved_header = current_header_;
  // WriteHeader writes or marks the selected tag, so this position is selected for the call and
  // the former selection put back afterwards.
  selected_tag_ = position;
  WriteHeader();
  selected_tag_ = saved;
  current_header_ = saved_header;
}

// ---------------------------------------------------------------- tags

void TIndexFile::AddTag(std::string_view expression, std::string_view tag_name, TIndexOptions options,
                        bool date_keys) {
  // The definition is checked completely before the tag table is touched. Then come the table
  // entry, the header block, an empty root, and last the key fields. The new tag holds no keys;
  // filling it is up to the caller.
  if (table_)
    table_->RequireExclusiveAccess();
  else
    RequireExclusiveAccess();
  if (kind_ == ikMultiple && tag_name.empty()) throw EDbfError(str::kEmptyTagName);
  // The expression of the selected tag comes back if the new one is refused.
  const std::string previous_expression = parser_ ? parser_->ExpressionText() : std::string();
  // The parser is shared with the selected tag, so a refused expression must not stay in it. If
  // the old one no longer compiles, the tag is only marked not ready, so that the original error
  // is the one reported.
  auto restore = [&] {
    try {
      if (previous_expression.empty())
        Parser().ClearCompiled();
      else
        Parser().Compile(previous_expression);
    } catch (...) {
      tag_ready_ = false;
    }
  };
  TDbfParser& parser = Parser();
  char key_type;
  int32_t key_length;
  try {
    parser.Compile(expression);
    const TTagKeyForm form = TagKeyForm(parser, kind_, date_keys);
    if (form.fault == TKeyFormFault::kInvalidType) throw EDbfError(str::kInvalidIndexType);
    if (form.fault == TKeyFormFault::kTooLong) throw EDbfError(FormatMessage(str::kKeyTooLong, form.length));
    if (form.fault == TKeyFormFault::kEmpty) throw EDbfError(str::kEmptyKey);
    key_type = form.type;
    key_length = form.length;
    // Checked inside the try block so that this refusal restores the old expression too.
    if (kind_ == ikMultiple && TagCount() >= kMaxTagCount) throw EDbfError(str::kTooManyIndexes);
  } catch (...) {
    restore();
    throw;
  }

  if (kind_ == ikMultiple) {
    const int i = TagCount();
    auto& root = tag_roots_[static_cast<size_t>(i)];
    if (!root)
      root = MakePage();
    else
      root->AdoptChild(nullptr);
    current_header_ = tag_headers_[static_cast<size_t>(i)].data();
    root_page_ = root.get();
    uint8_t* entry = TagEntry(i).data();
    using namespace idx::tag_entry;
    // A name longer than kMaxTagNameLength is cut without an error, so TagPosition finds the tag
    // under its shortened name.
    const std::string name = UpperCase(tag_name.substr(0, kMaxTagNameLength));
    std::memcpy(entry + kName, name.data(), name.size());
    entry[kName + name.size()] = 0;
    entry[kNameEnd] = 0;
    // Zero marks an expression and a nonzero byte a plain field; ReadTagDefinitions tells the two
    // apart in the same way.
    entry[kFieldFlag] = (options & ixExpression) ? 0 : 0x10;
    std::memset(entry + kThreads, 0, 3);
    entry[kMark2] = kMark2Value;
    entry[kKeyType] = static_cast<uint8_t>(key_type);
    entry[kKeyTypeAgain] = static_cast<uint8_t>(key_type);
    TPagedFile::WriteHeader();
    // Set before AllocateBlock, which writes the header of the selected tag; with the old
    // selection another tag's header would be marked or saved.
    selected_tag_ = i;
    selected_tag_name_ = std::string(tag_name);
    tag_header_block_ = AllocateBlock();
    idx::StoreInt32(TagEntry(i).data() + kHeaderBlock, tag_header_block_);
    // Raised once the entry names its header block, so that a failed allocation does not leave a
    // counted tag without one.
    StoreLE16(HeaderImage().data() + idx::mdx_header::kTagCount, static_cast<uint16_t>(i + 1));
    SetSelectedTagOnly(false);
    TPagedFile::WriteHeader();
  }
  // Sets the root block and the block counter, which the field assignments below leave alone.
  EmptyTag();
  tag_ready_ = !keys_frozen_;

  using namespace idx::tag_header;
  TagHeaderView header(current_header_);
  uint8_t flags = (options & ixDescending) ? kFlagDescending : 0;
  if (key_type == 'C') flags |= kFlagCharacter;
  uint8_t unique_mark = 0;
  // A primary key gets both uniqueness flags, and it wins if the caller asks for primary and
  // unique together.
  if (options & ixPrimary) {
    flags |= kFlagReject | kFlagFirstOnly;
    unique_mark = 0x21;
  } else if (options & ixUnique) {
    flags |= kFlagFirstOnly;
    unique_mark = 1;
  }
  header.SetKeyFlags(flags);
  header.SetByte(kUniqueMark, unique_mark);
  header.SetKeyType(key_type);
  header.SetKeyLength(key_length);
  // Must follow SetKeyLength, since it reads the length back from the header.
  ComputeKeyLayout();
  header.SetExpression(expression.substr(0, kMaxKeyExpressionLength));
  header.SetWord(kWord10, kind_ == ikMultiple ? 0 : kSingleIndexWord10);
  // Date keys are doubles as well: a single-index file marks them numeric.
  header.SetWord(kNumericMark, (key_type != 'C' && kind_ == ikSingle) ? 1 : 0);
  header.SetWord(kWord20, 2);
  header.SetByte(kByte22, 0);
  header.SetByte(kTrailer, 0);
  header.SetByte(kTrailer + 1, 0);
  header.SetByte(kTrailer + 2, 1);
  std::memset(current_header_ + kTail, 0, 8);
  // EmptyTag has already written this header, but before the key fields were set, so it has to go
  // out again.
  WriteHeader();
  DeriveTagProperties();
  key_scratch_[static_cast<size_t>(key_length)] = 0;
}

// An unknown name and a single-index file are passed over without an error. The removed tree's
// blocks are not handed out again, because the next free block stays where it is.
void TIndexFile::RemoveTag(std::string_view tag_name) {
  if (table_)
    table_->RequireExclusiveAccess();
  else
    RequireExclusiveAccess();
  if (kind_ == ikSingle) return;
  const int i = TagPosition(tag_name);
  if (i < 0) return;
  const int count = TagCount();
  if (i < count - 1) {
    const size_t entry_size = HeaderImage()[idx::mdx_header::kTagEntrySize];
    uint8_t* first = TagEntry(i).data();
    // With 5 tags and position 1 removed, 3 entries move from positions 2-4 to 1-3 and position 4
    // is cleared. Header images, roots and dirty flags are rotated the same way, since all four
    // are looked up by the same position.
    std::memmove(first, first + entry_size, entry_size * static_cast<size_t>(count - 1 - i));
    std::memset(TagEntry(count - 1).data(), 0, idx::tag_entry::kSize);
    const auto from = static_cast<std::ptrdiff_t>(i);
    const auto to = static_cast<std::ptrdiff_t>(count);
    std::rotate(tag_headers_.begin() + from, tag_headers_.begin() + from + 1, tag_headers_.begin() + to);
    std::rotate(tag_roots_.begin() + from, tag_roots_.begin() + from + 1, tag_roots_.begin() + to);
    std::rotate(tag_header_dirty_.begin() + from, tag_header_dirty_.begin() + from + 1,
                tag_header_dirty_.begin() + to);
    // The moved tags' headers are marked for the next Flush. The last position now holds the
    // removed tag's image, which must not be written.
    for (int k = i; k < count - 1; ++k) tag_header_dirty_[static_cast<size_t>(k)] = true;
    tag_header_dirty_[static_cast<size_t>(count - 1)] = false;
  }
  // No named entry stays past the count (it would read as a tag the count lost).
  std::memset(TagEntry(count - 1).data(), 0, idx::tag_entry::kSize);
  StoreLE16(HeaderImage().data() + idx::mdx_header::kTagCount, static_cast<uint16_t>(count - 1));
  TPagedFile::WriteHeader();
  // The tags' places moved: no range stays on the wrong tag.
  ranges_.fill(TKeyRange{});
}

// Returns the first match, or -1 if there is none; a single-index file has no tag names and gives
// -1 as well.
int TIndexFile::TagPosition(std::string_view name) const {
  if (kind_ != ikMultiple) return -1;
  for (int i = 0; i < TagCount(); ++i)
    if (SameText(TagName(i), name)) return i;
  return -1;
}

// For a single-index file the list is left as it was, not cleared.
void TIndexFile::ListTagNames(std::vector<std::string>& list) const {
  if (kind_ != ikMultiple) return;
  list.clear();
  for (int i = 0; i < TagCount(); ++i) list.push_back(TagName(i));
}

// Makes a tag current without compiling its expression, which is why tag_ready_ ends up false. A
// position out of range, such as -1, means no tag is selected; the header and root pointers then
// stay on the last tag.
void TIndexFile::PointAtTag(int position) {
  if (position >= 0 && position < (kind_ == ikMultiple ? kMaxTagCount : 1)) {
    if (kind_ == ikMultiple) {
      current_header_ = tag_headers_[static_cast<size_t>(position)].data();
      selected_tag_name_ = TagName(position);
      tag_header_block_ = idx::LoadInt32(TagEntry(position).data() + idx::tag_entry::kHeaderBlock);
    }
    root_page_ = tag_roots_[static_cast<size_t>(position)].get();
    DeriveTagProperties();
  } else {
    selected_tag_name_.clear();
  }
  selected_tag_ = position;
  tag_ready_ = false;
}

// tag_ready_ becomes true only after the expression compiled, its type and length fit the header
// and the filter compiled. If one of these steps throws, the tag is current but not ready. Without
// a table it stays not ready too, as there are no fields to compile against.
void TIndexFile::SelectTag(int position) {
  PointAtTag(position);
  if (!table_ || !current_header_) return;
  Parser().Compile(TagHeaderView(current_header_).Expression());
  if (const std::string problem = TagFitProblem(); !problem.empty())
    throw EDbfError(FormatMessage(str::kTagDoesNotFit, TagDisplayName(), problem));
  CompileFilter();
  tag_ready_ = !keys_frozen_;
}

// Filters exist only in multiple-index files here. The node size tells the reader where the header
// image ends.
std::string TIndexFile::FilterExpression() const {
  if (!current_header_ || kind_ != ikMultiple) return {};
  return TagHeaderView(current_header_).Filter(static_cast<size_t>(RecordSize()));
}

void TIndexFile::CompileFilter() {
  if (selected_tag_ < 0 || selected_tag_ >= kMaxTagCount) return;
  std::unique_ptr<TDbfParser>& filter = filters_[static_cast<size_t>(selected_tag_)];
  const std::string text = FilterExpression();
  if (text.empty()) {
    filter.reset();
    return;
  }
  // The compiled filter is kept by position and reused while its text is the same. Comparing the
  // text also catches a filter left from another tag after RemoveTag has moved the positions.
  if (filter && filter->ExpressionText() == text) return;
  filter.reset();
  // A parser of its own, because the shared one holds the key expression.
  auto compiled = std::make_unique<TDbfParser>(&table_->FieldDefs(), table_->DateTimeHandling());
  try {
    compiled->Compile(text);
  } catch (const std::exception& error) {
    throw EDbfError(FormatMessage(str::kTagFilterUnusable, TagDisplayName(), text, error.what()));
  }
  if (compiled->ExpressionType() != vkBoolean)
    throw EDbfError(FormatMessage(str::kTagFilterUnusable, TagDisplayName(), text, "it is not a condition"));
  filter = std::move(compiled);
}

// A tag without a compiled filter lets each record pass. Otherwise the first byte of the
// condition's value decides, nonzero meaning true.
bool TIndexFile::PassesFilter(std::span<const uint8_t> record) {
  if (selected_tag_ < 0 || selected_tag_ >= kMaxTagCount) return true;
  const std::unique_ptr<TDbfParser>& filter = filters_[static_cast<size_t>(selected_tag_)];
  return !filter || filter->ValueFromRecord(record)[0] != 0;
}

// A single-index file has no tag name, so messages show the file name without its folder.
std::string TIndexFile::TagDisplayName() const {
  if (kind_ == ikMultiple) return selected_tag_name_;
  const size_t slash = FileName().find_last_of('/');
  return slash == std::string::npos ? FileName() : FileName().substr(slash + 1);
}

uint8_t TIndexFile::StoredLanguageId() const {
  return kind_ == ikMultiple && IsOpen() ? HeaderImage()[idx::mdx_header::kLanguageId] : 0;
}

// An empty result means the tag fits. The tag's expression must already be compiled in Parser(),
// as SelectTag does. Lengths must match exactly because keys are compared over the length in the
// header: if a text field grew from 10 to 12 bytes, the header still says 10 and the tag is
// refused.
std::string TIndexFile::TagFitProblem() {
  if (!current_header_) return "the tag has no header";
  const TagHeaderView header(current_header_);
  const char type = header.KeyType();
  const int32_t length = header.KeyLength();
  TDbfParser& parser = Parser();
  if (parser.ExpressionText().empty()) return "its key expression is empty";
  const TValueKind kind = parser.ExpressionType();
  const bool numeric = kind == vkInteger || kind == vkSmallInt || kind == vkLargeInt || kind == vkFloat;
  const int32_t numeric_length = kind_ == ikMultiple ? 12 : 8;
  switch (type) {
    case 'C':
      if (kind != vkString) return "a character key, but the expression is not text";
      if (length != parser.ResultLength())
        return "keys of " + std::to_string(length) + " bytes, but the expression gives " +
               std::to_string(parser.ResultLength());
      return {};
    case 'N':
    case 'F':
      if (!numeric) return "a numeric key, but the expression is not a number";
      if (length != numeric_length)
        return "numeric keys of " + std::to_string(length) + " bytes, but such keys take " +
               std::to_string(numeric_length);
      return {};
    case 'D':
      if (kind != vkDateTime) return "a date key, but the expression is not a date";
      if (length != 8) return "date keys of " + std::to_string(length) + " bytes, but such keys take 8";
      return {};
    default: {
      // A type that is not a visible character is shown by its number: a zero byte appears as code
      // 0, an X in quotes.
      const bool printable = type > ' ' && type < 127;
      return std::string("key type ") + (printable ? std::string(1, '\'') + type + '\'' : "code " + std::to_string(static_cast<uint8_t>(type))) +
             ", which no index has";
    }
  }
}

// An unknown name leaves the selection unchanged and raises no error, so a caller that must know
// has to ask TagPosition. A single-index file ignores the name.
void TIndexFile::SelectTagByName(std::string_view name) {
  int position = 0;
  if (kind_ == ikMultiple) {
    position = TagPosition(name);
    if (position < 0) return;
  }
  SelectTag(position);
}

// Direction and uniqueness are known only for the current tag, so the tag is selected for a moment
// and the remembered one selected again at the end. Like every selection, this can throw if the
// expression does not compile or fit.
void TIndexFile::DescribeTag(std::string_view tag_name, TDbfIndexDef& def) {
  const std::string remembered = selected_tag_name_;
  SelectTagByName(tag_name);
  def.SetIndexFile(std::string(tag_name));
  def.SetSortField(current_header_ ? TagHeaderView(current_header_).Expression() : std::string());
  TIndexOptions options = ixExpression;
  if (descending_) options |= ixDescending;
  if (uniqueness_ == kuFirstOnly) options |= ixUnique;
  if (uniqueness_ == kuReject) options |= ixPrimary;
  def.SetOptions(options);
  SelectTagByName(remembered);
}

// With fewer than two tags there is nothing else to keep up to date, so the result is true even if
// false is asked for.
void TIndexFile::SetSelectedTagOnly(bool value) {
  selected_tag_only_ = kind_ == ikSingle || TagCount() < 2 ? true : value;
}

// ---------------------------------------------------------------- emptying

void TIndexFile::EmptyTag() {
  // Gives the current tag a fresh, empty root. In a multiple-index file the old nodes keep their
  // places in the file, since other tags' nodes may lie between them; only a single-index file
  // shrinks.
  if (!root_page_ || !current_header_) return;
  // The blocks a tree gave up go with the tree.
  spare_nodes_.clear();
  HeaderBlockLock lock(*this, locked_header_block_, false);
  TagHeaderView header(current_header_);
  // In a multiple-index file this restarts only the tag's own count; where new nodes go is decided
  // by the file header.
  header.SetBlockCounter(HeaderSize() / PageSize());
  // The one tag of a single-index file gives up every node: the file is
  // cut back to its header, from where blocks are handed out again.
  if (kind_ == ikSingle) {
    root_page_->ResetPage();
    SetRecordCount(header.BlockCounter());
  }
  root_page_->ResetPage();
  root_page_->AllocateNew();
  // The page number is known only after AllocateNew, and without this step the header would still
  // name the old tree's root.
  header.SetRootBlock(root_page_->PageNo());
  WriteHeader();
  root_page_->SetDirty();
  root_page_->SavePage();
  root_page_->ComputeBounds(false);
  root_page_->MoveTo(0);
  RefreshRange();
}

// Goes over all positions, not just the counted ones, because a tree may exist past the count. The
// selection is put back, but tag_ready_ is false afterwards until the tag is selected again.
void TIndexFile::EmptyAllTags() {
  const int remembered = selected_tag_;
  for (int i = 0; i < (kind_ == ikMultiple ? kMaxTagCount : 1); ++i) {
    PointAtTag(i);
    // An emptied tag's header names its new root and must reach the file;
    // only positions without a tree have nothing to write.
    if (root_page_)
      EmptyTag();
    else
      tag_header_dirty_[static_cast<size_t>(i)] = false;
  }
  PointAtTag(remembered);
}

// ---------------------------------------------------------------- blocks

int32_t TIndexFile::AllocateBlock() { return AllocateBlocks(1); }

// Hands out count nodes in a row and returns the first block. With a counter of 20, a file of 24
// blocks and nodes of 2 blocks, a request for 3 nodes returns 24 and sets the counter to 30.
int32_t TIndexFile::AllocateBlocks(int32_t count) {
  HeaderBlockLock lock(*this, locked_header_block_, true);
  const int32_t first_data_block = HeaderSize() / PageSize();
  TagHeaderView header(current_header_);
  // New nodes go past every block in use, whatever the counter says: a
  // counter below the file's end (damage, or a header not written before
  // a crash) would hand out blocks that hold live nodes.
  const int64_t file_blocks = (FileSize() + PageSize() - 1) / PageSize();
  const int64_t counter = kind_ == ikMultiple ? NextFreeBlock() : header.BlockCounter();
  const int64_t result = std::max<int64_t>({counter, file_blocks, first_data_block});
  // Computed in 64 bits and checked before the cast, so that the next position cannot overflow.
  if (result > INT32_MAX / 2 - static_cast<int64_t>(count) * PagesPerRecord())
    throw EIndexAssertion("the next free block lies inside 32-bit positions");
  const int32_t next = static_cast<int32_t>(result + static_cast<int64_t>(count) * PagesPerRecord());
  if (kind_ == ikMultiple) {
    SetNextFreeBlock(next);
    TPagedFile::WriteHeader();
    // Noted once the counter is written (a failed write leaves the one before).
    NoteAllocation(static_cast<int32_t>(counter), static_cast<int32_t>(result), next);
    // In a multiple-index file the tag's counter is a running total of the blocks it has taken,
    // not a position in the file.
    header.SetBlockCounter(header.BlockCounter() + count * PagesPerRecord());
  } else {
    header.SetBlockCounter(next);
  }
  WriteHeader();
  return static_cast<int32_t>(result);
}

// Reuses a block the same tag gave up, the most recent first, before the file is made longer. A
// spare that no longer lies in the file is dropped from the list and the search goes on.
int32_t TIndexFile::TakeNodeBlock() {
  const int32_t tag = kind_ == ikMultiple ? tag_header_block_ : 0;
  const int32_t first_data_block = HeaderSize() / PageSize();
  // Rounds down, where AllocateBlocks rounds up: of 10 and a half blocks, 10 can be reused, but a
  // new node must start at block 11 to stay clear of the partial one.
  const int64_t file_blocks = FileSize() / PageSize();
  for (size_t i = spare_nodes_.size(); i-- > 0;) {
    const auto [owner, block] = spare_nodes_[i];
    if (owner != tag) continue;
    spare_nodes_.erase(spare_nodes_.begin() + static_cast<std::ptrdiff_t>(i));
    // Only a block still inside the file is taken (another handle may
    // have rebuilt the file since).
    if (block >= first_data_block && static_cast<int64_t>(block) + PagesPerRecord() <= file_blocks) return block;
  }
  return AllocateBlock();
}

// Spares are filed under the tag's header block and not its position, which RemoveTag can change.
// The list lives in memory only: once Close or EmptyTag clears it, the blocks stay unused in the
// file.
void TIndexFile::GiveUpNodeBlock(int32_t block) {
  if (block < HeaderSize() / PageSize()) return;
  spare_nodes_.emplace_back(kind_ == ikMultiple ? tag_header_block_ : 0, block);
}

// If a change took blocks 24 to 27 and the counter still reads 28, it is set back and the file cut
// to 24 blocks. The cut goes by the first block taken and not by the old counter, as
// AllocateBlocks may have skipped ahead of a counter that was too low.
void TIndexFile::TakeBackSharedAllocations() noexcept {
  // Blocks another handle took after this change's first would have moved
  // the counter past the change's last, or put themselves between two of
  // them: then the blocks stay, unreferenced, and so does the counter.
  if (!undo_.allocated || !undo_.contiguous) return;
  try {
    HeaderBlockLock lock(*this, locked_header_block_, true);
    if (NextFreeBlock() != undo_.counter_after) return;
    SetNextFreeBlock(undo_.counter_before);
    TPagedFile::WriteHeader();
    const int64_t first_offset = static_cast<int64_t>(undo_.first_block) * PageSize();
    // The file may end earlier if the new blocks were not written yet; it is only ever made
    // shorter here.
    if (FileSize() > first_offset) TruncateTo(first_offset);
  } catch (...) {
    // The change's own error is the one to report.
  }
}

// ---------------------------------------------------------------- writing

void TIndexFile::WriteHeader() {
  // On a shared file a tag header is written at once, so that other handles can find a new root;
  // otherwise it is marked and left to Flush, which saves repeated writes.
  if (kind_ == ikSingle) {
    TPagedFile::WriteHeader();
    return;
  }
  if (selected_tag_ < 0 || selected_tag_ >= kMaxTagCount) return;
  if (IsShared())
    SaveTagHeader(selected_tag_);
  else
    tag_header_dirty_[static_cast<size_t>(selected_tag_)] = true;
}

// Takes the block from the tag table and the bytes from the image at the same position, so it does
// not depend on which tag is current.
void TIndexFile::SaveTagHeader(int position) {
  if (kind_ == ikSingle) {
    SaveHeader();
    return;
  }
  if (position < 0 || position >= kMaxTagCount) return;
  const int32_t block = idx::LoadInt32(TagEntry(position).data() + idx::tag_entry::kHeaderBlock);
  // A tag whose header has no block of its own yet has nothing to write.
  if (block >= HeaderSize() / PageSize()) WriteRecord(block, tag_headers_[static_cast<size_t>(position)]);
  tag_header_dirty_[static_cast<size_t>(position)] = false;
}

// Writes the current tag's header even when the file is not shared, where WriteHeader would only
// mark it.
void TIndexFile::WriteTagHeaderNow() {
  if (kind_ == ikSingle) {
    TPagedFile::WriteHeader();
    SaveHeader();
  } else {
    SaveTagHeader(selected_tag_);
  }
}

void TIndexFile::Flush() {
  if (!IsOpen()) return;
  if (kind_ == ikMultiple) {
    // SaveUpward works with the current tag's geometry, so header and selection change for each
    // tree and are put back before the tag headers are saved.
    const int saved = selected_tag_;
    uint8_t* saved_header = current_header_;
    // Nodes before the tag headers that name them.
    for (int i = 0; i < kMaxTagCount; ++i) {
      if (tag_roots_[static_cast<size_t>(i)]) {
        // Nodes are written with their own tag's geometry.
        current_header_ = tag_headers_[static_cast<size_t>(i)].data();
        selected_tag_ = i;
        tag_roots_[static_cast<size_t>(i)]->SaveUpward();
      }
    }
    selected_tag_ = saved;
    current_header_ = saved_header;
    for (int i = 0; i < kMaxTagCount; ++i)
      if (tag_header_dirty_[static_cast<size_t>(i)]) SaveTagHeader(i);
  } else if (root_page_) {
    root_page_->SaveUpward();
  }
  // The file header follows the nodes and tag headers, and the base class flushes last, once
  // everything has been handed to it.
  SaveHeader();
  TPagedFile::Flush();
}

}  // namespace pagorix::dbf
