/*
 * Presents one dBase table file as a dataset: the framework's calls to open, fetch, move, edit and
 * read fields are turned into work on a table file object and on a cursor that decides the record
 * order. Opening finds or creates the table, takes the field definitions from its header, settles
 * the text translation and then builds the cursor. Fetching steps that cursor and reads records
 * into framework buffers, which carry a bookmark in front of the record image and the calculated
 * fields behind it. Edits change the image in the active buffer and reach the file when posted.
 * The cursor refers to the table file, so it is made after the file and dropped before it.
 */
#include "dbf/Dbf.h"

#include <array>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>

#include "dbf/Dbf_IdxCur.h"
#include "dbf/Dbf_Str.h"
#include "platform/codepage.h"
#include "platform/executable.h"
#include "platform/file_stream.h"

namespace pagorix::dbf {

using dataset::TBookmarkFlag;
using dataset::TGetMode;
using dataset::TGetResult;
using dataset::TRecordBuffer;

// ---- TDbfIndexDefs ---------------------------------------------------------

TDbfIndexDef& TDbfIndexDefs::Add() {
  // Each definition lives in its own allocation, so the reference handed out stays good when the
  // list grows, until that definition is deleted.
  items_.push_back(std::make_unique<TDbfIndexDef>());
  return *items_.back();
}

TDbfIndexDef& TDbfIndexDefs::Add(std::string index_file, std::string sort_field, TIndexOptions options) {
  TDbfIndexDef& def = Add();
  def.SetIndexFile(std::move(index_file));
  def.SetSortField(std::move(sort_field));
  def.SetOptions(options);
  return def;
}

void TDbfIndexDefs::Delete(int index) { items_.erase(items_.begin() + index); }

void TDbfIndexDefs::Clear() {
  while (!items_.empty()) items_.pop_back();  // last first
}

void TDbfIndexDefs::Assign(const TDbfIndexDefs& other) {
  // Clear would otherwise empty the very list that is about to be copied.
  if (&other == this) return;
  Clear();
  for (const auto& item : other.items_) Add(item->IndexFile(), item->SortField(), item->Options());
}

// ---- Construction and properties -------------------------------------------

TDbf::TDbf() {
  DbfGlobals();  // the process-wide state exists from the first dataset on
  SetBookmarkSize(kBookmarkDataSize);
  master_link_.OnMasterChange = [this] { MasterRecordChanged(); };
  master_link_.OnMasterDisable = [this] { MasterLinkDisabled(); };
  // Fills resolved_path_ even if no path is ever assigned, since index file names are resolved
  // against it.
  SetFilePath("");
}

TDbf::~TDbf() {
  // An exception that leaves a destructor ends the process, so nothing may get out of Close here.
  try {
    Close();
  } catch (...) {
    // A header that cannot be saved at destruction has nobody to tell;
    // callers that care close the dataset themselves.
  }
}

// Keeps the path as given, with a trailing delimiter, and beside it the directory it resolves to
// from the executable's directory. An empty path stays empty.
void TDbf::SetFilePath(std::string path) {
  CheckInactive();
  if (!path.empty()) path = AppendPathDelimiter(std::move(path));
  file_path_ = std::move(path);
  resolved_path_ = ResolveDirectory(platform::ExecutableDirectory(), file_path_);
}

// A directory in the name moves to the file path: "data\cust.dbf" sets the path "data/" and the
// table name "cust.dbf". A bare name leaves the path as it was.
void TDbf::SetTableName(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  const size_t slash = name.find_last_of('/');
  if (slash != std::string::npos) {
    SetFilePath(name.substr(0, slash + 1));
    name.erase(0, slash + 1);
  }
  table_name_ = std::move(name);
}

std::string TDbf::Version() const {
  return str::kEngineVersion;
}

void TDbf::SetShowDeleted(bool value) {
  if (show_deleted_ == value) return;
  show_deleted_ = value;
  // GetRecord applies the flag while fetching, so the buffered records have to be fetched again
  // under the new value.
  if (cursor_ && State() == dataset::dsBrowse) Resync(0);
}

void TDbf::SetFiltered(bool value) {
  TDataSet::SetFiltered(value);
  if (cursor_) Resync(0);
}

// A name without an extension is a tag and is cut to ten characters ("CUSTOMERNAME" becomes
// "CUSTOMERNA"); one with an extension is a file looked up from the table's directory. An empty
// name stays empty, which ApplyIndexName takes as no index.
std::string TDbf::ResolveIndexFileName(const std::string& name) const {
  if (ExtractFileExt(name).empty()) return name.substr(0, 10);
  return ResolveFileName(resolved_path_, name);
}

// ApplyIndexName prefers a sort order to an index, so the order is dropped here for the new name
// to take effect. While the table is closed the name is only kept, and InternalOpen applies it.
void TDbf::SetIndexName(std::string name) {
  index_name_ = std::move(name);
  record_order_.reset();
  if (dbf_file_) ApplyIndexName();
}

void TDbf::ClearRecordOrder() {
  if (!record_order_) return;
  record_order_.reset();
  if (dbf_file_) {
    CheckBrowseMode();
    ApplyIndexName();
  }
}

// The sort yields a fixed list of record numbers that orders the dataset until ClearRecordOrder,
// SetIndexName or closing drops it. index_name_ is left alone, so clearing the order returns to
// that index.
void TDbf::SortByField(std::string_view field_name, bool descending, const TSortProgress& progress) {
  CheckActive();
  CheckBrowseMode();
  // Every record number once: the order cursor relies on it.
  record_order_ = std::make_shared<const TRecordOrder>(SortRecordNumbers(*dbf_file_, field_name, descending, progress));
  ApplyIndexName();
}

void TDbf::ApplyIndexName() {
  // The physical record number means the same to every kind of cursor, so it carries the position
  // across the exchange. It must be read before the old cursor goes; without one the position is
  // record 1.
  const int32_t rec_no = cursor_ ? cursor_->GetRecordNumber() : 1;
  cursor_.reset();
  // A tag of the production index or an open index file orders the
  // dataset; any other name (or none) means physical order.
  const std::string name = ResolveIndexFileName(index_name_);
  if (record_order_) {
    cursor_ = std::make_unique<TOrderCursor>(*dbf_file_, record_order_);
  } else if (TIndexFile* index = name.empty() ? nullptr : dbf_file_->FindIndex(name)) {
    // The file found may hold several tags, so the named one is selected before a cursor is built
    // on it.
    index->SelectTagByName(name);
    cursor_ = std::make_unique<TIndexCursor>(*index);
    if (master_link_.Active() && master_link_.KeyExpressionValid()) RefreshMasterRange();
  } else {
    cursor_ = std::make_unique<TDbfCursor>(*dbf_file_);
  }
  cursor_->SetRecordNumber(rec_no);
  CursorPosChanged();
  // In other states the new cursor is only positioned, and the buffers are not fetched again here.
  if (State() == dataset::dsBrowse) Refresh();
}

// ---- Table files -----------------------------------------------------------

std::unique_ptr<TDbfFile> TDbf::NewTableFile(TPagedFileMode mode, bool auto_create) const {
  // The file object is set up but not opened: callers open it themselves, after adding whatever
  // else must be known by then.
  auto file = std::make_unique<TDbfFile>(FullTableName());
  file->SetMode(mode);
  file->SetAutoCreate(auto_create);
  file->FieldDefs().SetUseFloatFields(use_float_fields_);
  file->SetDateTimeHandling(date_time_handling_);
  file->SetOnIndexMissing(OnIndexMissing);
  file->SetOnLocaleError(OnLocaleError);
  return file;
}

void TDbf::CreateTableFile() {
  CheckInactive();
  CreateTable();
}

TDbfLevel TDbf::CreationLevel() const {
  // Levels other than 3 and 7 create a dBase 4 table, so 5 gives dlBase4.
  return format_level_ == 3 ? dlBase3 : format_level_ == 7 ? dlBase7 : dlBase4;
}

// Unlike CreateTableFile this does not demand an inactive dataset, because InternalOpen calls it
// halfway through opening. Without field definitions they are derived from the field objects
// first.
void TDbf::CreateTable() {
  if (FieldDefs().Count() == 0) InitFieldDefsFromFields();
  TDbfFieldDefs defs;
  FillTableFieldDefs(defs);
  CreateTableWithIndexes(defs);
}

void TDbf::CreateTableFile(TDbfFieldDefs& defs) {
  CheckInactive();
  if (indexes_.Count() == 0) {
    // The qualifier picks the free function of the namespace; the member of the same name would
    // hide it.
    dbf::CreateTableFile(FullTableName(), CreationLevel(), defs);
    return;
  }
  CreateTableWithIndexes(defs);
}

void TDbf::CreateTableWithIndexes(TDbfFieldDefs& defs) {
  // The check runs before a file is made, so a refused structure leaves nothing on disk.
  CheckStructure(defs, CreationLevel());
  std::unique_ptr<TDbfFile> file = NewTableFile(pmExclusiveCreate, true);
  file->SetLevel(CreationLevel());
  file->SetNewLanguageId(new_table_language_id_);
  file->Open();
  file->BuildStructure(defs, ".dbt", 512);
  CreateIndexes(*file);
  file->Close();
}

void TDbf::CreateIndexes(TDbfFile& file) {
  // Each definition becomes a tag of the production index (a name without
  // extension) or an index file of its own, filled from the records, with
  // the options it declares.
  for (int i = 0; i < indexes_.Count(); ++i) {
    const TDbfIndexDef& def = indexes_[i];
    file.OpenIndex(ResolveIndexFileName(def.IndexFile()), def.SortField(), def.Options(), true);
  }
}

void TDbf::CreateTableFromFields(TDbfFile& file) {
  InitFieldDefsFromFields();
  CreateTableFromFieldDefs(file);
}

void TDbf::CreateTableFromFieldDefs(TDbfFile& file) {
  TDbfFieldDefs defs;
  FillTableFieldDefs(defs);
  file.BuildStructure(defs, ".dbt", 512);
}

void TDbf::FillTableFieldDefs(TDbfFieldDefs& defs) {
  for (int i = 0; i < FieldDefs().Count(); ++i) {
    const dataset::TFieldDef& source = FieldDefs()[i];
    TDbfFieldDef& def = defs.Add();
    def.SetFieldName(source.Name());
    def.SetFieldType(source.DataType());
    // A size of zero or less counts as undeclared: the type's default is applied and the source's
    // precision is not carried over.
    if (source.Size() <= 0) {
      def.ApplyDefaultSize();
    } else {
      def.SetSize(source.Size());
      def.SetPrecision(source.Precision());
    }
  }
}

void TDbf::LoadFieldDefsFromFile(TDbfFile& file) {
  dataset::TFieldDefs& field_defs = FieldDefs();
  field_defs.Clear();
  TDbfFieldDefs& table_defs = file.FieldDefs();
  for (int i = 0; i < table_defs.Count(); ++i) {
    TDbfFieldDef& def = table_defs[i];
    const std::string read_name = def.FieldName();
    // Field names must be unique in the dataset, so repeated ones get a number: three fields NAME
    // become NAME, NAME2 and NAME3. The suffix is put on the name as read, so numbers do not pile
    // up, and the table's own definition is renamed too, which keeps both lists in step.
    for (int n = 2; field_defs.Find(def.FieldName()); ++n) def.SetFieldName(read_name + std::to_string(n));
    const TFieldType type = def.FieldType();
    // Only text and BCD fields pass their width on; for other types the size is given as 0.
    const int32_t size = type == dataset::ftString || type == dataset::ftBCD ? def.Size() : 0;
    dataset::TFieldDef& added = field_defs.Add(def.FieldName(), type, size, false);
    if (type == dataset::ftAutoInc) added.SetAttributes(dataset::faReadonly);
    if (def.IsLockField()) added.SetAttributes(dataset::faHiddenCol);
  }
  // Index definitions naming tags are rebuilt from the production index
  // when the table has one; a table without one keeps them for creation.
  TIndexFile* mdx = file.MdxFile();
  if (!mdx) return;
  // Runs backwards so that a deletion does not shift the definitions still to be visited.
  for (int i = indexes_.Count(); i-- > 0;)
    if (ExtractFileExt(indexes_[i].IndexFile()).empty()) indexes_.Delete(i);
  for (const TDbfFile::TIndexName& entry : file.IndexNames()) {
    // The list also covers indexes from other files; only the tags of the production index are
    // described here.
    if (entry.file != mdx) continue;
    TDbfIndexDef& def = indexes_.Add();
    mdx->DescribeTag(entry.name, def);
  }
}

void TDbf::InternalInitFieldDefs() {
  if (dbf_file_) {
    LoadFieldDefsFromFile(*dbf_file_);
    return;
  }
  // On a closed dataset a read-only handle is opened just for the definitions. It is local, so it
  // goes away on return or on an exception.
  std::unique_ptr<TDbfFile> file = NewTableFile(pmReadOnly, false);
  file->Open();
  LoadFieldDefsFromFile(*file);
}

// ---- Open and close --------------------------------------------------------

void TDbf::InternalOpen() {
  dbf_file_.reset();
  // One name resolution serves the existence check and the open (a table
  // on disk in other letters is that table, never a second one).
  const std::string table_file = FindFileIgnoringCase(FullTableName());
  if (platform::FileStream::IsDirectory(table_file))
    throw platform::EFileError(FormatMessage(str::kIsDirectory, table_file), EISDIR);
  if (!platform::FileStream::Exists(table_file)) {
    // A dataset that declares no fields cannot make the table: it is missing.
    if (FieldDefs().Count() == 0 && Fields().Count() == 0)
      throw platform::EFileError(FormatMessage(str::kFileNotFound, FullTableName()), ENOENT);
    // The new table is closed again by this call, and the code below opens it in the mode the
    // dataset asks for.
    CreateTable();
  }

  // Read-only wins over exclusive when both are set.
  const TPagedFileMode mode = read_only_ ? pmReadOnly : exclusive_ ? pmExclusiveOpen : pmReadWriteOpen;
  // Until dbf_file_ takes it over, the local owns the file, so an exception or an aborted open in
  // between releases it and leaves no table attached to the dataset.
  std::unique_ptr<TDbfFile> file = NewTableFile(mode, open_mode_ != omNormal);
  file->Open();
  if (file->AbortOpen()) dataset::Abort();
  index_problem_ = file->IndexProblem();
  index_set_aside_ = file->IndexSetAside();

  // The property follows the file that was opened, so a table created later from this dataset gets
  // the same level.
  switch (file->Level()) {
    case dlBase3: format_level_ = 3; break;
    case dlBase4: format_level_ = 4; break;
    case dlBase7: format_level_ = 7; break;
    default: break;
  }
  // Fields found in the file win over declared ones. A file without any is given a structure, from
  // the declared definitions or, failing those, from the field objects.
  if (file->HeaderSize() != 0 && file->FieldDefs().Count() > 0) {
    LoadFieldDefsFromFile(*file);
  } else if (FieldDefs().Count() == 0) {
    CreateTableFromFields(*file);
  } else {
    CreateTableFromFieldDefs(*file);
  }
  dbf_file_ = std::move(file);
  try {
    if (DefaultFields()) CreateFields();
    BindFields(true);
    DecideTranslationMode();
    // Index files named by the definitions join the production index.
    for (int i = 0; i < indexes_.Count(); ++i) {
      const TDbfIndexDef& def = indexes_[i];
      if (UpperCase(ExtractFileExt(def.IndexFile())) == ".NDX")
        dbf_file_->OpenIndex(ResolveIndexFileName(def.IndexFile()), def.SortField(), 0, false);
    }
    // The index files must be open by now, or the index name would not be found among them, and
    // InternalFirst needs the cursor that this call makes.
    ApplyIndexName();
    InternalFirst();
  } catch (...) {
    // Undoes what the block above may have done, dropping the cursor before the file it refers to.
    BindFields(false);
    if (DefaultFields()) DestroyDefaultFields();
    cursor_.reset();
    dbf_file_.reset();
    throw;
  }
}

// Compares the table's code page, or the fallback when the table states none (0), with the
// process's pages. With ANSI 1252 and OEM 437, a 437 table gives tmOem and an installed 850 gives
// tmCodePage. For a page that is not installed the handler chooses; without a handler the table
// becomes read-only through CanModify.
void TDbf::DecideTranslationMode() {
  const TDbfGlobals& globals = DbfGlobals();
  int code_page = dbf_file_->TableCodePage();
  if (code_page == 0) code_page = globals.FallbackCodePage();
  if (code_page == globals.AnsiCodePage()) {
    translation_mode_ = tmAnsi;
  } else if (code_page == globals.OemCodePage()) {
    translation_mode_ = tmOem;
  } else if (globals.CodePageInstalled(code_page)) {
    translation_mode_ = tmCodePage;
  } else {
    TDbfLanguageAction action = laOpenReadOnly;
    if (OnLanguageWarning) OnLanguageWarning(*this, action);
    translation_mode_ = action == laUseOem ? tmOem : action == laUseAnsi ? tmAnsi : tmReadOnly;
  }
}

void TDbf::InternalClose() {
  BindFields(false);
  if (DefaultFields()) DestroyDefaultFields();
  // The cursor and the table file go whatever the header write does.
  std::unique_ptr<TVirtualCursor> cursor = std::move(cursor_);
  std::unique_ptr<TDbfFile> file = std::move(dbf_file_);
  editing_rec_no_ = -1;
  pending_memos_.clear();
  record_order_.reset();
  cursor.reset();
  if (!file) return;
  // The date of last update changes only when a record did. The table is
  // closed whatever that write does.
  const bool stored = file->Modified();
  std::exception_ptr failure;
  if (!read_only_ && stored) {
    try {
      file->WriteHeader();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  try {
    file->Close();
  } catch (...) {
    // The first failure is the one reported; a later one from Close counts only if the header
    // write went well.
    if (!failure) failure = std::current_exception();
  }
  if (!failure) return;
  // With no record changed, the caller gets the original exception with its own type.
  if (!stored) std::rethrow_exception(failure);
  // The records were stored when they were posted: the failure of the
  // closing writes (the header's date, the end-of-file mark, index nodes
  // held back by an exclusive handle) is no failure to store them.
  try {
    // Thrown again only to reach its message. An exception not derived from std::exception passes
    // through unchanged.
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    throw EDbfStoredError(FormatMessage(str::kStoredButCloseFailed, file->FileName(), error.what()));
  }
}

// ---- Record buffers --------------------------------------------------------

int32_t TDbf::GetRecordSize() { return dbf_file_ ? dbf_file_->RecordSize() : 0; }

// A buffer holds the record number in bytes 0 to 3, the bookmark flag in byte 4, the record image
// from kImageOffset and then the calculated fields. The 8 extra bytes pay for the front part, so
// kImageOffset must not exceed 8. A record of 100 bytes with 20 bytes of calculated fields takes
// 128.
std::unique_ptr<uint8_t[]> TDbf::AllocRecordBuffer() {
  const size_t size = static_cast<size_t>(GetRecordSize()) + static_cast<size_t>(CalcFieldsSize()) + 8;
  return std::make_unique<uint8_t[]>(size);
}

std::span<uint8_t> TDbf::ImageOf(TRecordBuffer buffer) const {
  assert(buffer && dbf_file_ && "a record image needs a buffer and an open table");
  return {buffer + kImageOffset, static_cast<size_t>(dbf_file_->RecordSize())};
}

int32_t TDbf::BookmarkOf(TRecordBuffer buffer) const {
  int32_t value;
  // Copied byte by byte because a byte buffer promises no alignment for an integer.
  std::memcpy(&value, buffer, sizeof value);
  return value;
}

void TDbf::GetBookmarkData(TRecordBuffer buffer, std::span<uint8_t> data) {
  std::memcpy(data.data(), buffer, kBookmarkDataSize);
}

void TDbf::SetBookmarkData(TRecordBuffer buffer, std::span<const uint8_t> data) {
  std::memcpy(buffer, data.data(), kBookmarkDataSize);
}

TBookmarkFlag TDbf::GetBookmarkFlag(TRecordBuffer buffer) { return static_cast<TBookmarkFlag>(buffer[4]); }

void TDbf::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) { buffer[4] = flag; }

void TDbf::ClearCalcFields(TRecordBuffer buffer) {
  // Buffers are reused, so values of the record held before would show wherever the calculation
  // sets nothing.
  std::memset(buffer + kImageOffset + GetRecordSize(), 0, static_cast<size_t>(CalcFieldsSize()));
}

void TDbf::InternalInitRecord(TRecordBuffer buffer) {
  const int32_t zero = 0;
  // Zero lies below the first record number, so a fresh record does not pass for a stored one.
  std::memcpy(buffer, &zero, sizeof zero);
  SetBookmarkFlag(buffer, dataset::bfCurrent);
  dbf_file_->BlankRecord(ImageOf(buffer));
}

std::span<uint8_t> TDbf::ActiveRecordImage() {
  TRecordBuffer buffer = ActiveBuffer();
  if (!buffer || !dbf_file_) return {};
  return ImageOf(buffer);
}

// Chooses the record that field reads refer to: the buffer being calculated, the candidate
// GetRecord is showing to the filter handler, or the active record. An empty span means there is
// none, and GetFieldData then reports null.
std::span<uint8_t> TDbf::CurrentRecordImage() {
  switch (State()) {
    case dataset::dsCalcFields: return CalcBuffer() ? ImageOf(CalcBuffer()) : std::span<uint8_t>();
    case dataset::dsFilter: return filter_record_image_;
    default: return IsEmpty() ? std::span<uint8_t>() : ActiveRecordImage();
  }
}

// ---- Fetching and positioning ----------------------------------------------

TGetResult TDbf::GetRecord(TRecordBuffer buffer, TGetMode mode, bool /*do_check*/) {
  // One look at the file's size serves the whole fetch.
  TPagedFile::CountScope count_scope(*dbf_file_);
  if (!cursor_ || dbf_file_->RecordCount() < 1) return dataset::grEOF;
  TGetResult result;
  bool accepted;
  do {
    // Each pass tries one candidate: step the cursor, read the record, then test the deletion mark
    // and the filter. Rejected candidates lead to another pass, so with gmNext a deleted record 5
    // is read and passed over, and record 6 is returned.
    result = dataset::grOK;
    accepted = false;
    if (mode == dataset::gmNext) {
      accepted = cursor_->MoveNext();
      if (!accepted) result = dataset::grEOF;
    } else if (mode == dataset::gmPrior) {
      accepted = cursor_->MovePrior();
      if (!accepted) result = dataset::grBOF;
    }
    if (result == dataset::grOK) {
      const int32_t rec_no = cursor_->GetRecordNumber();
      // A number the table does not hold ends the fetch with an error instead of being skipped.
      if (rec_no < 1 || rec_no > dbf_file_->RecordCount()) {
        result = dataset::grError;
      } else {
        const std::span<uint8_t> image = ImageOf(buffer);
        if (dbf_file_->ReadRecord(rec_no, image) != dbf_file_->RecordSize()) {
          result = dataset::grError;
        } else {
          // A '*' in the first byte marks a deleted record. Such a record never reaches the filter
          // handler unless deleted ones are shown.
          accepted = show_deleted_ || image[0] != '*';
        }
      }
    }
    if (result == dataset::grOK && accepted && OnFilterRecord && Filtered()) {
      filter_record_image_ = ImageOf(buffer);
      dataset::TDataSetState saved;
      // In this state field reads go to filter_record_image_, so the handler sees the candidate
      // and not the active record. State and image are put back on an exception too, or later
      // reads would still go to this buffer.
      SetTempState(dataset::dsFilter, saved);
      try {
        OnFilterRecord(*this, accepted);
      } catch (...) {
        RestoreState(saved);
        filter_record_image_ = {};
        throw;
      }
      RestoreState(saved);
      filter_record_image_ = {};
    }
    // Fetching the current record does not move the cursor, so repeating after a rejection would
    // read the same record for ever.
    if (mode == dataset::gmCurrent && !accepted) result = dataset::grError;
  } while (result == dataset::grOK && !accepted);

  if (result != dataset::grOK) {
    const int32_t none = -1;
    std::memcpy(buffer, &none, sizeof none);
    return result;
  }
  // The buffer holds a properly read record even when the calculation throws, so both ways out
  // give it its bookmark and flag.
  const auto stamp = [&] {
    const int32_t bookmark = cursor_->GetBookmarkValue();
    std::memcpy(buffer, &bookmark, sizeof bookmark);
    SetBookmarkFlag(buffer, dataset::bfCurrent);
  };
  try {
    ClearCalcFields(buffer);
    GetCalcFields(buffer);
  } catch (...) {
    stamp();
    throw;
  }
  stamp();
  return dataset::grOK;
}

void TDbf::InternalFirst() { cursor_->MoveFirst(); }

void TDbf::InternalLast() { cursor_->MoveLast(); }

void TDbf::InternalSetToRecord(TRecordBuffer buffer) {
  // An inserted record is not in the table yet, so there is nothing to go to and the cursor stays
  // put.
  if (!buffer || GetBookmarkFlag(buffer) == dataset::bfInserted) return;
  cursor_->GotoBookmarkValue(BookmarkOf(buffer));
}

void TDbf::InternalGotoBookmark(std::span<const uint8_t> bookmark) {
  int32_t value;
  std::memcpy(&value, bookmark.data(), sizeof value);
  cursor_->GotoBookmarkValue(value);
}

int32_t TDbf::RecNo() {
  if (!cursor_) return -1;
  // Fetching moves the cursor away from the active record, so it is brought back before its
  // position is read. The result counts in the cursor's order; PhysicalRecNo gives the number in
  // the file.
  UpdateCursorPos();
  return cursor_->GetSequenceNumber();
}

void TDbf::SetRecNo(int32_t value) {
  CheckBrowseMode();
  cursor_->SetSequenceNumber(value);
  // The cursor was moved directly, so the framework must be told before it rebuilds its buffers
  // around the new place.
  CursorPosChanged();
  Resync(dataset::rmCursor);
}

int32_t TDbf::RecordCount() { return cursor_ ? cursor_->GetSequenceCount() : 0; }

int32_t TDbf::PhysicalRecNo() {
  if (!cursor_ || IsEmpty()) return 0;
  UpdateCursorPos();
  return cursor_->GetRecordNumber();
}

// A bookmark is nothing but the physical record number, so one can be made from a number without
// visiting the record.
void TDbf::GotoRecordNumber(int32_t rec_no) {
  dataset::TBookmark bookmark(kBookmarkDataSize);
  std::memcpy(bookmark.data(), &rec_no, sizeof rec_no);
  GotoBookmark(bookmark);
}

bool TDbf::CanModify() {
  return !read_only_ && translation_mode_ != tmReadOnly &&
         !(dbf_file_ && (dbf_file_->StructureReadOnly() || dbf_file_->IndexSetAside()));
}

// Works on an exclusive handle of its own, hence the closed dataset. The definitions fall into
// three groups: tags, index files that exist, and missing files that are built on the spot. A
// missing file without a sort field is left out.
void TDbf::RepairIndexes() {
  CheckInactive();
  std::unique_ptr<TDbfFile> file = NewTableFile(pmExclusiveOpen, false);
  file->Open();
  if (file->AbortOpen() || !file->Opened()) dataset::Abort();
  std::vector<TDbfIndexDef> declared;
  std::vector<std::string> single_files;
  // Missing single-index files are created from their definitions, which
  // builds them: the repair leaves them as they are.
  std::vector<std::string> built_files;
  for (int i = 0; i < indexes_.Count(); ++i) {
    TDbfIndexDef def;
    // A copy is taken so that the resolved file name does not end up in the dataset's own
    // definition.
    def.Assign(indexes_[i]);
    def.SetIndexFile(ResolveIndexFileName(def.IndexFile()));
    if (ExtractFileExt(def.IndexFile()).empty()) {
      declared.push_back(std::move(def));
    } else if (platform::FileStream::Exists(def.IndexFile())) {
      single_files.push_back(def.IndexFile());
    } else if (!def.SortField().empty()) {
      if (const TIndexFile* built = file->OpenIndex(def.IndexFile(), def.SortField(), def.Options(), true))
        built_files.push_back(built->FileName());
    }
  }
  file->RepairIndexes(declared, single_files, built_files);
  file->Close();
  // Reached only when the repair and the closing both succeeded; after an exception the recorded
  // problem stands.
  index_problem_.clear();
  index_set_aside_ = false;
}

int TDbf::CompareBookmarks(const dataset::TBookmark& a, const dataset::TBookmark& b) {
  // An empty bookmark sorts after one with data, and two empty ones are equal. Otherwise physical
  // record numbers decide, whatever index is active: record 7 comes after record 3 even if the
  // index shows it first.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : a.empty() ? 1 : -1;
  int32_t x, y;
  std::memcpy(&x, a.data(), sizeof x);
  std::memcpy(&y, b.data(), sizeof y);
  return x < y ? -1 : x > y ? 1 : 0;
}

bool TDbf::BookmarkValid(const dataset::TBookmark& bookmark) {
  // The size is tested first because the copy below reads four bytes. Only the number's range is
  // checked, so deleted or filtered-out records count as valid.
  if (bookmark.size() != kBookmarkDataSize || !dbf_file_) return false;
  int32_t value;
  std::memcpy(&value, bookmark.data(), sizeof value);
  return value >= 1 && value <= dbf_file_->RecordCount();
}

// ---- Editing ---------------------------------------------------------------

void TDbf::InternalEdit() {
  // The number is kept because the cursor may move before the post. It is stored only after the
  // lock succeeded, so a failed lock leaves InternalCancel nothing to release.
  const int32_t rec_no = cursor_->GetRecordNumber();
  dbf_file_->LockRecordForEdit(rec_no, ActiveRecordImage());
  editing_rec_no_ = rec_no;
}

void TDbf::InternalPost() {
  if (!deleting_) CheckRequiredFields();
  // A dBase record holds only a reference to its memo text, so memos go out before the record that
  // points to them.
  WritePendingMemos();
  if (State() == dataset::dsEdit) {
    dbf_file_->PostEdit(editing_rec_no_, ActiveRecordImage());
    // Cleared only after the write: if PostEdit throws, the number is still there for
    // InternalCancel to unlock.
    editing_rec_no_ = -1;
  } else {
    // An appended record (the cursor waits after the last one) becomes the
    // current one, whatever other handles appended since; an inserted one
    // leaves the cursor where the insertion was made.
    const bool appending = GetBookmarkFlag(ActiveBuffer()) == dataset::bfEOF;
    dbf_file_->AppendRecord(ActiveRecordImage());
    if (appending) cursor_->SetRecordNumber(dbf_file_->LastAppendedRecord());
  }
}

void TDbf::InternalCancel() {
  pending_memos_.clear();
  if (editing_rec_no_ >= 0) {
    dbf_file_->UnlockPage(editing_rec_no_);
    editing_rec_no_ = -1;
  }
}

// Deleting is an edit that sets the mark in the first byte and posts it; the record keeps its
// place and its number in the file.
void TDbf::InternalDelete() {
  Edit();
  // Switches off the check for required fields in InternalPost, since an incomplete record must
  // still be deletable. The destructor resets the flag even when Post throws.
  struct Deleting {
    bool& flag;
    explicit Deleting(bool& f) : flag(f) { flag = true; }
    ~Deleting() { flag = false; }
  } deleting(deleting_);
  const std::span<uint8_t> image = ActiveRecordImage();
  image[0] = '*';
  // Must come before Post, which sets editing_rec_no_ back to -1.
  dbf_file_->NotifyRecordDeleted(editing_rec_no_, image);
  Post();
}

// ---- Field values ----------------------------------------------------------

bool TDbf::GetFieldData(const TField& field, std::span<uint8_t> buffer) {
  const std::span<uint8_t> image = CurrentRecordImage();
  if (image.empty()) return false;
  if (field.FieldNo() >= 1) {
    const int index = field.FieldNo() - 1;
    // A memo assigned but not yet posted answers in place of the stored one, but only for the
    // active record; a calculated or filtered record in another buffer has its own.
    if (const PendingMemo* pending = FindPendingMemo(index); pending && image.data() == ActiveRecordImage().data())
      return !pending->bytes.empty();
    // A text field object narrower than the table's field gets the start.
    return dbf_file_->DecodeField(index, field.DataType(), image, buffer);
  }
  const size_t size = static_cast<size_t>(field.DataSize());
  // Fields without a table column lie behind the record image, at their offset in the calculated
  // area. The copy is limited to what the caller's buffer holds.
  if (!buffer.empty()) std::memcpy(buffer.data(), image.data() + image.size() + field.Offset(), std::min(size, buffer.size()));
  return true;
}

namespace {

// The length of the longest start of `text` that ends on a character
// boundary in a code page whose characters may take two bytes (or, for
// UTF-8, up to four): text cut to a field's width may end in half a
// character, which no reader can show.
size_t WholeCharacterLength(std::string_view text, int code_page) {
  // In 932 the bytes from 0xA1 to 0xDF are characters of one byte, so they must not count as the
  // first half of a pair.
  const auto lead = [code_page](uint8_t c) {
    if (code_page == 932) return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
    return c >= 0x81 && c <= 0xFE;
  };
  switch (code_page) {
    case 932:
    case 936:
    case 949:
    case 950:
    case 1361: {
      // Scans from the start because a second byte can have the value of a first one, so the end
      // alone does not tell. For the bytes 41 81, the 81 at position 1 would need a second byte,
      // and the result is 1.
      size_t at = 0;
      while (at < text.size()) {
        const size_t width = lead(static_cast<uint8_t>(text[at])) ? 2 : 1;
        if (at + width > text.size()) break;
        at += width;
      }
      return at;
    }
    case 65001: {
      // Steps back over continuation bytes to the last leading byte and checks that its character
      // is complete. For 61 E2 82, E2 asks for three bytes but only two are there, so the result
      // is 1.
      size_t start = text.size();
      while (start > 0 && (static_cast<uint8_t>(text[start - 1]) & 0xC0) == 0x80) --start;
      // Nothing but continuation bytes (or no text at all) offers no boundary to cut at, so the
      // length stays as it is.
      if (start == 0) return text.size();
      const uint8_t c = static_cast<uint8_t>(text[start - 1]);
      const size_t width = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      return text.size() - (start - 1) >= width ? text.size() : start - 1;
    }
    default: return text.size();
  }
}

}  // namespace

void TDbf::SetFieldData(TField& field, std::span<const uint8_t> buffer) {
  // Declared out here because buffer may point into it until the field has been encoded.
  std::string whole_characters;
  if (field.FieldNo() >= 1 && field.DataType() == dataset::ftString && !buffer.empty()) {
    const std::string_view text(reinterpret_cast<const char*>(buffer.data()),
                                strnlen(reinterpret_cast<const char*>(buffer.data()), buffer.size()));
    int code_page = dbf_file_->TableCodePage();
    if (code_page == 0) code_page = DbfGlobals().FallbackCodePage();
    const size_t keep = WholeCharacterLength(text, code_page);
    if (keep < text.size()) {
      whole_characters.assign(text.substr(0, keep));
      whole_characters.push_back('\0');
      buffer = std::span(reinterpret_cast<const uint8_t*>(whole_characters.data()), whole_characters.size());
    }
  }
  if (field.FieldNo() >= 1) {
    const int index = field.FieldNo() - 1;
    const std::span<uint8_t> image = ActiveRecordImage();
    const TDbfFieldDef& def = dbf_file_->FieldDefs()[index];
    const std::span<uint8_t> stored = image.subspan(static_cast<size_t>(def.RecordOffset()), static_cast<size_t>(def.Size()));
    // The stored bytes, for a value that does not fit; a width is one byte.
    std::array<uint8_t, 256> before;
    // EncodeField may have changed part of the field before refusing, so the old bytes are put
    // back and a failed assignment leaves the record as it was.
    std::copy(stored.begin(), stored.end(), before.begin());
    if (!dbf_file_->EncodeField(index, field.DataType(), image, buffer)) {
      std::copy_n(before.begin(), stored.size(), stored.begin());
      dataset::DatabaseError(FormatMessage(str::kValueTooWide, field.FieldName(), def.Size()), this);
    }
  } else {
    TRecordBuffer calc = CalcBuffer();
    assert(calc && "calculated fields are written while they are being calculated");
    std::span<uint8_t> area(calc + kImageOffset + GetRecordSize(), static_cast<size_t>(CalcFieldsSize()));
    const size_t size = static_cast<size_t>(field.DataSize());
    // Cleared first so that a shorter value leaves no tail of the old one; an empty buffer just
    // clears the field.
    std::memset(area.data() + field.Offset(), 0, size);
    if (!buffer.empty()) std::memcpy(area.data() + field.Offset(), buffer.data(), std::min(size, buffer.size()));
  }
  const dataset::TDataSetState state = State();
  // Values set while calculating or filtering are not edits of the record, so they raise no change
  // event.
  if (state != dataset::dsCalcFields && state != dataset::dsFilter && state != dataset::dsNewValue)
    DataEvent(dataset::deFieldChange, &field);
}

// ---- Text translation -------------------------------------------------------

int TDbf::Translate(std::string_view src, std::span<char> dest, bool to_oem) {
  if (src.data() == nullptr || dest.empty()) return 0;
  // Text ends at its first zero byte; without one, find returns npos and the minimum keeps the
  // full length.
  src = src.substr(0, std::min(src.find('\0'), src.size()));
  if (OnTranslate) {
    const int result = OnTranslate(*this, src, dest, to_oem);
    // A handler returns -1 to leave the counting to this method, which then measures up to the
    // first zero byte in dest.
    return result == -1 ? static_cast<int>(strnlen(dest.data(), dest.size())) : result;
  }
  const TDbfGlobals& globals = DbfGlobals();
  const platform::ProcessCodePages pages{globals.AnsiCodePage(), globals.OemCodePage()};
  switch (translation_mode_) {
    case tmOem:
      return dataset::CopyText(to_oem ? platform::AnsiToOem(src, pages) : platform::OemToAnsi(src, pages), dest);
    case tmCodePage: {
      int table = dbf_file_ ? dbf_file_->TableCodePage() : 0;
      if (table == 0) table = globals.FallbackCodePage();
      // The flag means towards the table, whatever its page is. With ANSI 1252 and a table in 850,
      // true converts 1252 to 850 and false converts 850 to 1252.
      const int from = to_oem ? globals.AnsiCodePage() : table;
      const int to = to_oem ? table : globals.AnsiCodePage();
      return dataset::CopyText(platform::ConvertCodePage(src, from, to), dest);
    }
    case tmAnsi:
    // No conversion is available for the table's page in this mode, so the bytes are passed on
    // unchanged, as for an ANSI table.
    case tmReadOnly: break;
  }
  return dataset::CopyText(src, dest);
}

std::unique_ptr<platform::Stream> TDbf::CreateBlobStream(TField& field, dataset::TBlobStreamMode mode) {
  auto* blob = dynamic_cast<dataset::TBlobField*>(&field);
  // DatabaseError throws, so blob is not null when it is dereferenced below.
  if (!blob) dataset::DatabaseError(str::kInvalidTypecast, this);
  return std::make_unique<TDbfBlobStream>(*this, *blob, mode);
}

}  // namespace pagorix::dbf
