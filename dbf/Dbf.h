// TDbf: the table dataset. It presents one table file through the dataset
// framework: fields, navigation, editing, bookmarks, search, text
// translation and memo streams. It keeps no records itself; a table file
// (TDbfFile) and a cursor over it (physical order, or an index tag) serve
// every request.
//
// Record buffer, one heap block per buffer the framework asks for:
//
//   offset          size             content
//   0               4                bookmark data: the cursor's bookmark
//                                    value of the record (physical record
//                                    number), -1 after a failed fetch
//   4               1                bookmark flag (TBookmarkFlag)
//   5               RecordSize       the record image as stored, deletion
//                                    flag first
//   5 + RecordSize  CalcFieldsSize   values of calculated and lookup fields,
//                                    each at its Offset
//
// A bookmark is the 4 bytes of bookmark data.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dataset/DataSet.h"
#include "dataset/DataSource.h"
#include "dbf/Dbf_Cursor.h"
#include "dbf/Dbf_DbfFile.h"
#include "dbf/Dbf_OrderCursor.h"
#include "dbf/Dbf_Parser.h"
#include "dbf/Dbf_RecordSort.h"

namespace pagorix::dbf {

using dataset::TField;
using dataset::Variant;

enum TDbfOpenMode { omNormal, omAutoCreate, omTemporary };
enum TDbfTranslationMode { tmReadOnly, tmAnsi, tmOem, tmCodePage };
enum TDbfLanguageAction { laOpenReadOnly, laUseOem, laUseAnsi };

class TDbfIndexDefs {
 public:
  TDbfIndexDef& Add();
  TDbfIndexDef& Add(std::string index_file, std::string sort_field, TIndexOptions options = 0);
  int Count() const { return static_cast<int>(items_.size()); }
  TDbfIndexDef& operator[](int index) { return *items_.at(static_cast<size_t>(index)); }
  const TDbfIndexDef& operator[](int index) const { return *items_.at(static_cast<size_t>(index)); }
  void Delete(int index);
  void Clear();
  // Copies the items of `other`.
  void Assign(const TDbfIndexDefs& other);

 private:
  std::vector<std::unique_ptr<TDbfIndexDef>> items_;
};

class TDbf;

// The data link behind MasterSource/MasterFields: it follows the master
// dataset (a TDbf) and compiles MasterFields as an expression over the
// master's fields. The detail it belongs to learns of each master record
// change (OnMasterChange) and of the link going away (OnMasterDisable).
class TDbfMasterLink final : public dataset::TDataLink {
 public:
  explicit TDbfMasterLink(TDbf& detail);
  ~TDbfMasterLink() override;

  const std::string& FieldNames() const { return field_names_; }
  // Recompiles when the text changes.
  void SetFieldNames(std::string names);
  bool KeyExpressionValid() const { return key_expression_valid_; }
  // The master dataset, when it is a TDbf.
  TDbf* Master() const;
  // The key expression's value on the master's current record (a blank
  // record when the master has none); nothing without a valid expression.
  std::optional<Variant> MasterKey();

  std::function<void()> OnMasterChange;
  std::function<void()> OnMasterDisable;

 protected:
  void ActiveChanged() override;
  void RecordChanged(const TField* field) override;
  void CheckBrowseMode() override;
  void LayoutChanged() override;

 private:
  TDbf& detail_;
  std::unique_ptr<TDbfParser> parser_;
  std::string field_names_;
  bool key_expression_valid_ = false;
};

// Replaces the built-in translation: convert `src` into `dest` (NUL-
// terminated, may alias `src`); return the bytes written or -1 for "the
// length of what dest now holds".
using TTranslateEvent = std::function<int(TDbf&, std::string_view src, std::span<char> dest, bool to_oem)>;
using TLanguageWarningEvent = std::function<void(TDbf&, TDbfLanguageAction&)>;

class TDbf final : public dataset::TDataSet {
 public:
  static constexpr int32_t kBookmarkDataSize = 4;
  static constexpr int32_t kImageOffset = 5;

  TDbf();
  ~TDbf() override;

  // Where the table is. A relative FilePath is resolved against the
  // executable's directory; an empty one means that directory.
  const std::string& FilePath() const { return file_path_; }
  void SetFilePath(std::string path);
  const std::string& ResolvedPath() const { return resolved_path_; }
  const std::string& TableName() const { return table_name_; }
  // A directory part in `name` goes to FilePath.
  void SetTableName(std::string name);
  std::string FullTableName() const { return resolved_path_ + table_name_; }

  const std::string& IndexName() const { return index_name_; }
  // Also ends a record order (below).
  void SetIndexName(std::string name);

  // Sorts the records by a field (SortRecordNumbers) and walks that order
  // in place of IndexName's; records appended later follow at the end. The
  // current record stays current. The order lasts until ClearRecordOrder,
  // SetIndexName or Close: an opened table is always in IndexName's order.
  void SortByField(std::string_view field_name, bool descending, const TSortProgress& progress = {});
  void ClearRecordOrder();
  // The order in use, or null.
  const TRecordOrder* RecordOrder() const { return record_order_.get(); }
  TDbfIndexDefs& Indexes() { return indexes_; }
  void SetIndexes(const TDbfIndexDefs& defs) { indexes_.Assign(defs); }

  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool value) { exclusive_ = value; }
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool value) { read_only_ = value; }
  TDbfOpenMode OpenMode() const { return open_mode_; }
  void SetOpenMode(TDbfOpenMode mode) { open_mode_ = mode; }
  bool ShowDeleted() const { return show_deleted_; }
  void SetShowDeleted(bool value);
  bool UseFloatFields() const { return use_float_fields_; }
  void SetUseFloatFields(bool value) { use_float_fields_ = value; }
  TDateTimeHandling DateTimeHandling() const { return date_time_handling_; }
  void SetDateTimeHandling(TDateTimeHandling value) { date_time_handling_ = value; }
  // 3, 4 or 7: the level of the table last opened, and of tables created.
  int FormatLevel() const { return format_level_; }
  void SetFormatLevel(int level) { format_level_ = level; }
  TDbfTranslationMode TranslationMode() const { return translation_mode_; }
  // The language driver byte a dBase III/IV table created by this dataset
  // gets (header byte 29); 0 leaves it to the engine's rule for new tables.
  uint8_t NewTableLanguageId() const { return new_table_language_id_; }
  void SetNewTableLanguageId(uint8_t id) { new_table_language_id_ = id; }
  std::string Version() const;

  // The dataset this one follows as a detail. Setting a source whose
  // dataset follows this one, directly or through others, fails with
  // "Circular datalinks are not allowed". The range of detail records
  // comes with the index cursor.
  dataset::TDataSource* MasterSource() const { return master_link_.DataSource(); }
  void SetMasterSource(dataset::TDataSource* source);
  const std::string& MasterFields() const { return master_link_.FieldNames(); }
  void SetMasterFields(std::string fields);
  dataset::TDataSource* GetDataSource() override { return master_link_.DataSource(); }
  // The master/detail steps (the link calls the first and the last). With
  // an index tag active, the detail shows the records whose key lies from
  // `low_key` to `high_key` (keys in the tag's form); in physical order
  // ranges do nothing.
  void MasterRecordChanged();
  void RefreshMasterRange();
  void MasterLinkDisabled();
  void SetKeyRange(const uint8_t* low_key, const uint8_t* high_key);
  void ClearKeyRange();

  TTranslateEvent OnTranslate;
  TLanguageWarningEvent OnLanguageWarning;
  TDbfIndexMissingEvent OnIndexMissing;
  TDbfLocaleErrorEvent OnLocaleError;

  // Creates (or empties) the table file with the fields of FieldDefs, or of
  // the persistent fields when FieldDefs is empty, or with `defs`. The
  // dataset must be closed and stays closed.
  void CreateTableFile();
  void CreateTableFile(TDbfFieldDefs& defs);

  // Why the table's production index is not in use, in words that name
  // its file ("" when it is in use or the table declares none); kept from
  // the last open (TDbfFile::IndexProblem). A damaged or unusable
  // production index never keeps the table from opening: it is set aside
  // (IndexSetAside), and the dataset is then read only until
  // RepairIndexes has rebuilt it.
  const std::string& IndexProblem() const { return index_problem_; }
  bool IndexSetAside() const { return index_set_aside_; }
  // Rebuilds the table's indexes; the dataset must be closed (the table is
  // opened exclusively for it). The production index is made from the tags
  // Indexes declares and those its file still describes, and created when
  // missing; the single-index files Indexes names are rebuilt from their
  // headers, or created from their definitions when missing. Throws
  // EDbfError saying what could not be rebuilt, or what the check of the
  // rebuilt indexes found (TDbfFile::RepairIndexes).
  void RepairIndexes();

  // The open table file, for tools that look beneath the dataset.
  TDbfFile* DbfFile() { return dbf_file_.get(); }
  // The physical record number of the current record (0 when none).
  int32_t PhysicalRecNo();
  // Makes the record with physical number `rec_no` the current one (as its
  // bookmark does); it must be a record the dataset shows.
  void GotoRecordNumber(int32_t rec_no);
  // Whether the current record carries the deletion mark.
  bool RecordDeleted() {
    const std::span<uint8_t> image = CurrentRecordImage();
    return !image.empty() && image[0] == '*';
  }

  // Overrides of the framework's public operations.
  int32_t RecNo() override;
  void SetRecNo(int32_t value) override;
  int32_t RecordCount() override;
  bool CanModify() override;
  bool Locate(std::string_view key_fields, const Variant& key_values, dataset::TLocateOptions options) override;
  // Locate without the scroll events.
  bool FindByKeyFields(std::string_view key_fields, const Variant& key_values, dataset::TLocateOptions options);
  // Whether an index tag orders the dataset (IndexName names an open index).
  bool IndexActive() const;
  // Seeks `key` (converted to the active tag's key form) in the active tag
  // and makes the first record with that key that the dataset shows (not
  // deleted unless ShowDeleted, accepted by the filter) the current one.
  // False, and no move, when there is none or no tag is active.
  bool FindKey(const Variant& key);
  // Makes current the first record in physical order that the dataset
  // shows and whose field `field_name` holds `value`: what
  // Locate(field_name, value, 0) finds in physical order. When the table's
  // indexes have a tag of that name keyed on the field (a tag NUM_DATE on
  // the field NUM_DATE), it is a seek in that tag instead of a scan of the
  // table, whatever tag orders the dataset: among the tag's entries with
  // the same key bytes (a collation that ranks other texts equal does not
  // count), the lowest record number whose record is not marked deleted
  // and still holds the key in the field (an index another program left
  // behind is trusted no further). Without such a tag, and while deleted
  // records are shown or a filter is on, the records are scanned as Locate
  // scans them. The index file's selected tag stays as it was. False, and
  // no move, when no record holds the value.
  bool FindFirstByKey(std::string_view field_name, const Variant& value);
  // Whether any record, marked deleted or not, holds `value` in the field
  // `field_name`: through the tag FindFirstByKey seeks in when the table
  // has one, else by reading every record. The cursor does not move.
  bool AnyRecordHoldsKey(std::string_view field_name, const Variant& value);
  int CompareBookmarks(const dataset::TBookmark& a, const dataset::TBookmark& b) override;
  bool BookmarkValid(const dataset::TBookmark& bookmark) override;
  void SetFiltered(bool value) override;
  int Translate(std::string_view src, std::span<char> dest, bool to_oem) override;
  bool TextNeedsTranslation() const override {
    return OnTranslate || translation_mode_ == tmOem || translation_mode_ == tmCodePage;
  }
  std::unique_ptr<platform::Stream> CreateBlobStream(TField& field, dataset::TBlobStreamMode mode) override;
  bool GetFieldData(const TField& field, std::span<uint8_t> buffer) override;
  void SetFieldData(TField& field, std::span<const uint8_t> buffer) override;

  // The record image that field values come from now (none on an empty
  // dataset): the calculation buffer's, the one being filtered, or the
  // active buffer's.
  std::span<uint8_t> CurrentRecordImage();
  std::span<uint8_t> ActiveRecordImage();

 protected:
  std::unique_ptr<uint8_t[]> AllocRecordBuffer() override;
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return cursor_ != nullptr; }
  dataset::TGetResult GetRecord(dataset::TRecordBuffer buffer, dataset::TGetMode mode, bool do_check) override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalInitRecord(dataset::TRecordBuffer buffer) override;
  void InternalSetToRecord(dataset::TRecordBuffer buffer) override;
  void InternalGotoBookmark(std::span<const uint8_t> bookmark) override;
  void GetBookmarkData(dataset::TRecordBuffer buffer, std::span<uint8_t> data) override;
  void SetBookmarkData(dataset::TRecordBuffer buffer, std::span<const uint8_t> data) override;
  dataset::TBookmarkFlag GetBookmarkFlag(dataset::TRecordBuffer buffer) override;
  void SetBookmarkFlag(dataset::TRecordBuffer buffer, dataset::TBookmarkFlag flag) override;
  void InternalEdit() override;
  void InternalPost() override;
  void InternalCancel() override;
  void InternalDelete() override;
  void InternalInitFieldDefs() override;
  void ClearCalcFields(dataset::TRecordBuffer buffer) override;
  int32_t GetRecordSize() override;

 private:
  friend class TDbfBlobStream;
  std::unique_ptr<TDbfFile> NewTableFile(TPagedFileMode mode, bool auto_create) const;
  void CreateTable();
  // The level a new table gets from FormatLevel.
  TDbfLevel CreationLevel() const;
  void LoadFieldDefsFromFile(TDbfFile& file);
  void CreateTableFromFields(TDbfFile& file);
  void CreateTableFromFieldDefs(TDbfFile& file);
  // The table's field definitions from FieldDefs.
  void FillTableFieldDefs(TDbfFieldDefs& defs);
  void DecideTranslationMode();
  void ApplyIndexName();
  // Builds the table file of `defs` (refused before the file is touched
  // when no header can hold them) with the tags and index files of Indexes.
  void CreateTableWithIndexes(TDbfFieldDefs& defs);
  // Tags and index files of Indexes for a table file just built.
  void CreateIndexes(TDbfFile& file);
  // Moves the index cursor to the first record with `key` (a value, taken
  // into the tag's key form) that the dataset shows; false, and the cursor
  // where it was, when there is none.
  bool SeekShownRecord(const Variant& key);
  // A text value in the table's code page, as its keys hold it; other
  // values unchanged.
  Variant InTableText(const Variant& value);
  // The physical number of the first record FindFirstByKey looks for
  // (with `deleted_too`, marked deleted or not), through the tag of
  // `index`; 0 when there is none, -1 when the tag's key is not the field
  // (the records are then scanned).
  int32_t FirstRecordByTag(TIndexFile& index, std::string_view field_name, const Variant& value,
                           bool deleted_too = false);
  // Whether the record at the cursor is one the dataset shows.
  bool CursorRecordShown();
  std::string ResolveIndexFileName(const std::string& name) const;
  bool FieldMatchesValue(const TField& field, const Variant& value, bool is_last, dataset::TLocateOptions options);
  std::span<uint8_t> ImageOf(dataset::TRecordBuffer buffer) const;
  int32_t BookmarkOf(dataset::TRecordBuffer buffer) const;

  std::string file_path_;
  std::string resolved_path_;
  std::string table_name_;
  std::string index_name_;
  TDbfIndexDefs indexes_;
  bool exclusive_ = false;
  bool read_only_ = false;
  TDbfOpenMode open_mode_ = omNormal;
  bool show_deleted_ = false;
  bool use_float_fields_ = true;
  TDateTimeHandling date_time_handling_ = dtBDETimeStamp;
  int format_level_ = 4;
  uint8_t new_table_language_id_ = 0;
  TDbfTranslationMode translation_mode_ = tmAnsi;
  int32_t editing_rec_no_ = -1;
  bool deleting_ = false;
  // Memo values written during an edit or insert, by field index: stored
  // in the memo file when the record is posted, dropped when it is
  // cancelled, so a cancelled edit never changes a memo.
  struct PendingMemo {
    std::string bytes;  // in the program's code page
    int32_t original_size = 0;
    bool translate = false;
  };
  void SetPendingMemo(int field_index, std::string bytes, int32_t original_size, bool translate);
  // Memo bytes between the program's code page and the table's, in chunks.
  std::string TranslateMemo(std::string_view bytes, bool to_oem);
  const PendingMemo* FindPendingMemo(int field_index) const;
  void WritePendingMemos();
  std::vector<std::pair<int, PendingMemo>> pending_memos_;
  std::span<uint8_t> filter_record_image_;
  std::unique_ptr<TDbfFile> dbf_file_;
  std::unique_ptr<TVirtualCursor> cursor_;
  std::shared_ptr<const TRecordOrder> record_order_;
  std::string index_problem_;
  bool index_set_aside_ = false;
  TDbfMasterLink master_link_{*this};
};

// The stream behind a memo, binary or OLE field: the memo's bytes in the
// program's code page. In write mode, Flush (or destruction) makes them the
// field's new value; the memo file receives it when the record is posted.
class TDbfBlobStream final : public platform::Stream {
 public:
  TDbfBlobStream(TDbf& dbf, dataset::TBlobField& field, dataset::TBlobStreamMode mode);
  ~TDbfBlobStream() override;

  size_t ReadAt(std::span<uint8_t> buffer, int64_t position) override;
  void WriteAt(std::span<const uint8_t> data, int64_t position) override;
  int64_t Size() override { return static_cast<int64_t>(bytes_.size()); }
  void SetSize(int64_t size) override;
  const std::string& Name() const override;
  bool Writable() const override { return mode_ != dataset::bmRead; }
  void Flush() override;

  int32_t MemoBlock() const { return memo_block_; }
  int32_t OriginalSize() const { return original_size_; }

 private:
  TDbf& dbf_;
  dataset::TBlobField& field_;
  dataset::TBlobStreamMode mode_;
  std::string bytes_;
  int32_t memo_block_ = 0;
  int32_t original_size_ = 0;
  bool flushed_ = false;
};

}  // namespace pagorix::dbf
