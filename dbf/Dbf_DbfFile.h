// TDbfFile: a table (".dbf") file; TDbfCursor: its physical-order cursor;
// TDbfGlobals: the engine's process-wide state.
//
// File layout: header, field descriptors, terminator 0x0D, (dBase 7) an
// optional field-properties block, the records, the end-of-file mark 0x1A.
//
// Header, dBase III/IV and FoxPro (32 bytes):
//
//   offset  size  content
//   0       1     version byte; bit 7 (0x80) is the memo flag
//   1       3     date of last update: year - 1900, month, day
//   4       4     record count, unsigned little-endian
//   8       2     header size = position of record 1
//   10      2     record size, deletion flag included
//   12      16    not interpreted (zero)
//   28      1     production index flag: an ".mdx" of the same name belongs
//   29      1     language driver id (FoxPro: code page mark); 0 = none
//   30      2     not interpreted (zero)
//
// Header, dBase 7 (68 bytes): bytes 0-31 as above, then
//
//   32      32    language driver name, NUL-terminated, at most 31 characters
//   64      4     not interpreted (zero)
//
// Field descriptors (32 bytes, dBase 7: 48) and their codec: Dbf_Descriptor.h.
//
// Field-properties block (dBase 7, read only), at P just past the terminator
// when P + 16 < header size: bytes 0-1 the entry count E, bytes 2-3 the
// first entry's position relative to P. Entry j, 15 bytes at P + start + 15j:
//
//   0       2     not interpreted
//   2       2     field number, 1-based (0: the table; ignored)
//   4       1     property: 1 required, 2 minimum, 3 maximum, 4 default
//   5       6     not interpreted
//   11      2     value position relative to P
//   13      2     value length
//
// Records: record n at header size + (n - 1) * record size; byte 0 is ' '
// (active) or '*' (deleted), the fields follow without gaps.
//
// Lock regions (shared modes): page n of a table locks the single byte at
// 0xEFFFFFFE - n (page 0 is the header), outside any data, so record locks
// never block reads. A _DBASELOCK field records who locked a record:
//
//   0       2     lock count, little-endian, raised by every stamp
//   2       3     hour, minute, second of the stamp
//   5       3     year - 1900, month, day
//   8       W-8   computer name, blank padded
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbf/Dbf_Cursor.h"
#include "dbf/Dbf_Descriptor.h"
#include "dbf/Dbf_Fields.h"
#include "dbf/Dbf_IdxFile.h"
#include "dbf/Dbf_Memo.h"
#include "dbf/Dbf_PgFile.h"

namespace pagorix::dbf {

// Byte offsets in the table header (see the table above).
inline constexpr size_t kHeaderVersion = 0;
inline constexpr size_t kHeaderUpdateYear = 1;  // then month, day
inline constexpr size_t kHeaderRecordCount = 4;
inline constexpr size_t kHeaderHeaderSize = 8;
inline constexpr size_t kHeaderRecordSize = 10;
inline constexpr size_t kHeaderIndexFlag = 28;
inline constexpr size_t kHeaderLanguageId = 29;
inline constexpr size_t kHeaderLanguageName = 32;  // dBase 7

inline constexpr int kMaxFieldCount = 4095;
inline constexpr int kBase3HeaderSize = static_cast<int>(kBase3HeaderBytes);
inline constexpr int kBase3DescriptorSize = static_cast<int>(kBase3Descriptor.size);
inline constexpr int kBase7HeaderSize = static_cast<int>(kBase7HeaderBytes);
inline constexpr int kBase7DescriptorSize = static_cast<int>(kBase7Descriptor.size);
static_assert(kHeaderLanguageId < kBase3HeaderBytes && kHeaderRecordSize + 2 <= kBase3HeaderBytes,
              "the header fields every level shares lie in its first 32 bytes");
static_assert(kHeaderLanguageName + 32 <= kBase7HeaderBytes, "the dBase 7 language driver name lies in its header");
inline constexpr int kLockFieldStampSize = 8;
inline constexpr uint8_t kFieldTerminator = 0x0D;
inline constexpr uint8_t kEndOfFileMark = 0x1A;
// AppendRecord tries this many record numbers before it gives up.
inline constexpr int32_t kAppendLockTries = 1000000;

static_assert(kBase3HeaderSize + kBase3DescriptorSize * kMaxFieldCount + 1 > 0xFFFF,
              "a 16-bit header size bounds the field count below the descriptor limit");

using TDbfIndexMissingEvent = std::function<void(bool& delete_link)>;

class TDbfGlobals {
 public:
  TDbfGlobals();

  const std::vector<int>& InstalledCodePages() const { return installed_code_pages_; }
  bool CodePageInstalled(int code_page) const;
  int AnsiCodePage() const { return ansi_code_page_; }
  int OemCodePage() const { return oem_code_page_; }
  int FallbackCodePage() const { return fallback_code_page_; }
  int NewTableCodePage() const { return new_table_code_page_; }
  uint32_t NewTableLocale() const { return new_table_locale_; }
  bool NewTableFoxFlag() const { return new_table_fox_flag_; }
  const std::string& HostName() const { return host_name_; }

  // Makes `code_page` the process's ANSI code page in place of the locale's
  // (a program that keeps its tables in a code page of its own choosing):
  // the code page text passes through the program in, the one assumed for a
  // table whose header names none, and the one new tables are made for.
  // Call it before any table is opened; tables already open keep the
  // translation they chose.
  void SetAnsiCodePage(int code_page);

  // For tests: the process's code pages as another locale would give them.
  void SetCodePagesForTesting(int ansi, int oem);
  void SetNewTableLanguageForTesting(int code_page, uint32_t locale, bool fox);
  void SetHostNameForTesting(std::string name) { host_name_ = std::move(name); }

 private:
  std::vector<int> installed_code_pages_;
  int ansi_code_page_ = 1252;
  int oem_code_page_ = 437;
  int fallback_code_page_ = 1252;
  int new_table_code_page_ = 1252;
  uint32_t new_table_locale_ = 59;
  bool new_table_fox_flag_ = false;
  std::string host_name_;
};

// The one process-wide instance, created on first use.
TDbfGlobals& DbfGlobals();

class TDbfFile final : public TPagedFile {
 public:
  explicit TDbfFile(std::string file_name);
  ~TDbfFile() override;

  void Open();
  void Close();
  bool Opened() const { return opened_; }
  bool AbortOpen() const { return abort_open_; }

  void SetRecordSize(int32_t size) override;
  void AcquireExclusive() override;
  void ReleaseExclusive() override;
  // Stamps today's date, saves the header (at once when shared) and writes
  // the end-of-file mark after the last record.
  void WriteHeader() override;
  // True once this handle has written a record since it was opened.
  bool Modified() const { return modified_; }
  // A table with a field of width 0 (made elsewhere) is read but never written.
  bool StructureReadOnly() const { return !zero_width_field_.empty(); }
  // Throws EDbfError naming the field when it cannot be written (its stored
  // width is narrower than its type needs).
  void CheckFieldWritable(int field_index) const;

  void LoadFieldDefs();
  // The language driver byte BuildStructure writes for levels III and IV
  // instead of the engine's rule for new tables (0: the rule).
  void SetNewLanguageId(uint8_t id) { new_language_id_ = id; }
  // Writes a new header and descriptors into the open, empty file.
  void BuildStructure(TDbfFieldDefs& field_defs, std::string_view memo_extension, int32_t memo_block_size);
  bool HasMemoFields() const;
  TDbfFieldDef* FindField(std::string_view name);
  TDbfFieldDefs& FieldDefs() { return field_defs_; }
  const TDbfFieldDefs& FieldDefs() const { return field_defs_; }

  bool DecodeField(int field_index, TFieldType requested, std::span<const uint8_t> record,
                   std::span<uint8_t> dest) const;
  bool EncodeField(int field_index, TFieldType source, std::span<uint8_t> record, std::span<const uint8_t> value) const;
  void BlankRecord(std::span<uint8_t> record) const;
  // The first memo block a memo field of the record names (0: no memo),
  // and storing one; both forms (text digits, FoxPro's binary) are handled.
  int32_t MemoBlock(int field_index, std::span<const uint8_t> record) const;
  void SetMemoBlock(int field_index, std::span<uint8_t> record, int32_t block) const;
  void AssignAutoIncrement(std::span<uint8_t> record);

  uint8_t LanguageId() const;
  std::string LanguageName() const;
  // The code page the header names for the table's text (0: none): by the
  // language driver (byte 29, or the dBase 7 name), and for a dBase IV
  // byte that is no dBase driver, by the code page mark it holds (FoxPro's
  // marks, which other dBase readers take too: 0xC9 is 1251).
  int TableCodePage() const;
  uint8_t VersionByte() const;
  bool HasProductionIndexFlag() const;

  // Record maintenance. The buffer receives lock stamps and counters.
  bool AppendRecord(std::span<uint8_t> record);
  // The record number the last successful append got (0 before any).
  int32_t LastAppendedRecord() const { return last_appended_; }
  void LockRecordForEdit(int32_t rec_no, std::span<uint8_t> record);
  bool PostEdit(int32_t rec_no, std::span<const uint8_t> record);
  void NotifyRecordDeleted(int32_t rec_no, std::span<const uint8_t> record);
  void StampLockField(std::span<uint8_t> record) const;

  TDbfLevel Level() const { return level_; }
  void SetLevel(TDbfLevel level) { level_ = level; }
  TMemoFile* MemoFile() { return memo_file_.get(); }
  std::span<const uint8_t> PrevRecord() const { return prev_record_; }
  bool HasLockField() const { return has_lock_field_; }
  bool HasAutoInc() const { return has_auto_inc_; }
  TDateTimeHandling DateTimeHandling() const { return date_time_handling_; }
  void SetDateTimeHandling(TDateTimeHandling value) { date_time_handling_ = value; }
  void SetOnIndexMissing(TDbfIndexMissingEvent handler) { on_index_missing_ = std::move(handler); }
  // Handed to every index file this table opens.
  void SetOnLocaleError(TDbfLocaleErrorEvent handler) { on_locale_error_ = std::move(handler); }

  // Index files. The production index (the table's name with ".mdx") opens
  // with the table when header byte 28 says there is one; single-index
  // files join through OpenIndex. Every tag of every open index file is
  // kept in step with the records on append, edit and deletion mark.
  TIndexFile* MdxFile() const { return mdx_file_; }
  const std::vector<std::unique_ptr<TIndexFile>>& IndexFiles() const { return index_files_; }
  // The open index names: a tag name per tag of the production index, the
  // file name of each single-index file.
  struct TIndexName {
    std::string name;
    TIndexFile* file;
  };
  const std::vector<TIndexName>& IndexNames() const { return index_names_; }
  // Opens the index `name`: a name with an extension is an index file of
  // its own, one without names a tag of the production index (which is
  // created, with header byte 28, when the table has none). With `create`,
  // the tag is (re)made from `expression` and `options` and filled from the
  // records (exclusive access needed); a date expression makes a date tag. The index file, or null when it
  // cannot be used (its locale error was answered by dropping it).
  TIndexFile* OpenIndex(const std::string& name, std::string_view expression, TIndexOptions options, bool create);
  // Refills the tag `tag_name` of `file` from the records; with an empty
  // name, every tag of the file.
  void RebuildIndex(TIndexFile& file, std::string_view tag_name);
  // The index file that holds `name` (letter case ignored), or null.
  TIndexFile* FindIndex(std::string_view name) const;

  // Why the production index is not in use, in words that name its file
  // ("" when it is in use or the table declares none): it cannot be
  // loaded (damaged), a tag does not fit its key expression, its keys are
  // ordered for another language, or it is missing (the link to it is
  // then removed, as OnIndexMissing allows). A production index that
  // exists but cannot be used is set aside: the table opens without it
  // and is read only (IndexSetAside) until RepairIndexes rebuilds it, so
  // that nothing is written that the index would miss.
  const std::string& IndexProblem() const { return index_problem_; }
  bool IndexSetAside() const { return index_set_aside_; }
  // The production index file set aside because it cannot be loaded
  // (damaged); "" when none is.
  const std::string& DamagedIndexFile() const { return damaged_index_file_; }
  // Rebuilds the table's indexes; the table must be open exclusively for
  // writing. The production index is made afresh with the tags `declared`
  // names (definitions without an extension: tag name, key expression,
  // options) and every other tag the present file still describes (read
  // from its bytes, so a damaged or set-aside file serves too); it is
  // created when the table has none and `declared` names tags. Every open
  // single-index file and the files `index_files` are rebuilt from their
  // own headers, but for the open files `built_files` (created from their
  // definitions just before, so built already). A tag that cannot be
  // rebuilt (its definition unreadable, its expression not one of these
  // fields, a key violation) is left out. Succeeds only when every tag was
  // rebuilt and the indexes then check clean (CheckTableIndexes); otherwise
  // throws EDbfError saying what could not be rebuilt, after rebuilding
  // what could be.
  void RepairIndexes(std::span<const TDbfIndexDef> declared = {}, const std::vector<std::string>& index_files = {},
                     const std::vector<std::string>& built_files = {});

 private:
  int DescriptorSize() const;
  int BaseHeaderSize() const;
  bool UsesBase7Layout() const { return level_ == dlBase7; }
  void ReadFieldProperties(int32_t position);
  // Remembers where a _DBASELOCK field lies, if `def` is one.
  void NoteLockField(TDbfFieldDef& def, int32_t offset, int32_t width);
  void CheckRecordLayout() const;
  // Refuses a FoxPro field whose coding this engine does not implement.
  void CheckFoxProField(const std::string& name, char letter) const;
  void RequireWritable() const;
  // The record count and today's date into the header image.
  void StampHeader();
  // Writes a record count that disagrees with the file's size, once the
  // table has been found usable.
  void CorrectStoredCount();
  void UndoAppend(int64_t former_size, int64_t record_offset);
  void OpenProductionIndex();
  std::unique_ptr<TIndexFile> NewIndexFile(const std::string& name, bool create, bool auto_create);
  // Closes the index files, the last opened first; the first failure is
  // rethrown once all are closed.
  void CloseIndexFiles();
  // Sets the production index `file_name` aside for `reason`.
  void SetIndexAside(const std::string& file_name, const std::string& reason, bool order_unknown = false);
  // Closes the index file `file` and forgets it; where it stood in
  // IndexFiles().
  size_t DropIndexFile(TIndexFile* file);
  void RebuildProductionIndex(const std::vector<TTagDefinition>& tags, std::vector<std::string>& failures);
  // Opens the production index `path` after a rebuild (or one that failed).
  void ReopenProductionIndex(const std::string& path);
  void RebuildSingleIndex(const std::string& file_name, std::vector<std::string>& failures);
  // Why a tag of `expression` cannot be made for this table ("" when it can).
  std::string TagExpressionProblem(const TTagDefinition& tag);
  // Removes the keys of record `rec_no` from the first `count` index files
  // again (a failed append), dropping errors: the append's own is reported.
  void TakeBackKeys(size_t count, int32_t rec_no, std::span<const uint8_t> record) noexcept;

  // Holds the header lock (page 0) for a scope in a shared mode; nested
  // scopes share the outermost one's lock.
  class HeaderLock {
   public:
    explicit HeaderLock(TDbfFile& file);
    ~HeaderLock();
    HeaderLock(const HeaderLock&) = delete;
    HeaderLock& operator=(const HeaderLock&) = delete;

   private:
    TDbfFile& file_;
    bool active_ = false;
  };

  TDbfFieldDefs field_defs_;
  int header_lock_depth_ = 0;
  bool header_locked_ = false;
  TDbfLevel level_ = dlUnknown;
  uint8_t new_language_id_ = 0;  // see SetNewLanguageId
  std::unique_ptr<TMemoFile> memo_file_;
  std::vector<uint8_t> prev_record_;
  bool has_lock_field_ = false;
  int32_t lock_field_offset_ = 0;
  int32_t lock_field_size_ = 0;
  int32_t lock_name_length_ = 0;
  bool has_auto_inc_ = false;
  bool opened_ = false;
  bool abort_open_ = false;
  bool modified_ = false;
  int32_t last_appended_ = 0;
  // The first field of width 0, if the table has one.
  std::string zero_width_field_;
  // The header and counters as they were before the append under way.
  std::vector<uint8_t> former_header_;
  std::vector<int32_t> former_auto_inc_;
  // A production index exists that this handle cannot maintain (a FoxPro
  // compound index, or a production index dropped at open because of its
  // locale); the table is then read but never written, so the index stays
  // true for its other readers.
  bool unmaintained_index_ = false;
  bool index_set_aside_ = false;
  // Set aside because this system cannot order its keys (a locale it
  // lacks, a language driver it does not know): a rebuild would not help.
  bool index_order_unknown_ = false;
  std::string index_problem_;
  std::string damaged_index_file_;
  std::vector<std::unique_ptr<TIndexFile>> index_files_;
  TIndexFile* mdx_file_ = nullptr;
  std::vector<TIndexName> index_names_;
  TDbfLocaleErrorEvent on_locale_error_;
  TDateTimeHandling date_time_handling_ = dtDateTime;
  TDbfIndexMissingEvent on_index_missing_;
};

// Throws EDbfError when a table of `level` cannot have these fields: none,
// too many, one without a type or of width 0, records over 65535 bytes.
void CheckStructure(const TDbfFieldDefs& field_defs, TDbfLevel level);

// Creates the table file `file_name` (emptying one that exists) at `level`
// with the given fields, a ".dbt" memo file of 512-byte blocks when they
// need one, and closes it again: the steps a dataset takes to create a table.
void CreateTableFile(const std::string& file_name, TDbfLevel level, TDbfFieldDefs& field_defs);

// The cursor of physical order. "After the last record" is kept as such
// and turned into a record number only when one is asked for, so that
// moving there (as an append does) needs no look at the file's size.
class TDbfCursor final : public TVirtualCursor {
 public:
  explicit TDbfCursor(TDbfFile& file) : TVirtualCursor(file), table_(file) {}

  int32_t GetRecordNumber() override { return Position(); }
  int32_t GetSequenceNumber() override { return Position(); }
  int32_t GetSequenceCount() override { return table_.RecordCount(); }
  void SetRecordNumber(int32_t rec_no) override { Place(rec_no); }
  void SetSequenceNumber(int32_t seq_no) override { Place(seq_no); }
  bool MoveNext() override;
  bool MovePrior() override;
  void MoveFirst() override { Place(0); }
  void MoveLast() override { past_end_ = true; }
  int32_t GetBookmarkValue() override { return Position(); }
  void GotoBookmarkValue(int32_t value) override { Place(value); }
  void InsertEntry(int32_t, std::span<const uint8_t>) override { Place(table_.RecordCount()); }
  void UpdateEntry(int32_t, std::span<const uint8_t>, std::span<const uint8_t>) override {}

 private:
  int32_t Position() {
    if (past_end_) {
      const int32_t count = table_.RecordCount();
      Place(count == 0 ? 0 : count + 1);
    }
    return position_;
  }
  void Place(int32_t position) {
    position_ = position;
    past_end_ = false;
  }

  TDbfFile& table_;
  int32_t position_ = 0;
  bool past_end_ = false;
};

}  // namespace pagorix::dbf
