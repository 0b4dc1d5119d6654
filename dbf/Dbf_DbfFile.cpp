#include "dbf/Dbf_DbfFile.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>

#include "dbf/Dbf_Descriptor.h"
#include "dbf/Dbf_IdxCur.h"
#include "dbf/Dbf_Lang.h"
#include "dbf/Dbf_Str.h"
#include "platform/clock.h"
#include "platform/file_stream.h"
#include "platform/number.h"

namespace pagorix::dbf {

namespace {

TDbfLevel LevelOfVersion(uint8_t version, uint8_t language_id) {
  if (version == 0x30 || version == 0x31 || version == 0x32) return dlVisualFoxPro;
  if (version == 0xF5) return dlFoxPro;
  switch (version & 7) {
    case 3:
      // The dBase IV memo flag decides on its own: such a table written
      // without a language driver is still dBase IV, and its memos must
      // keep the dBase IV form.
      if (version & 0x08) return dlBase4;
      return language_id == 0 ? dlBase3 : dlBase4;
    case 4: return dlBase7;
    default: return dlUnknown;
  }
}

// The memo form of an existing table follows its version byte: 0x83 marks
// dBase III memos even where a language driver makes the table dBase IV,
// and other readers of such a table expect that form.
TDbfLevel MemoLevelOfVersion(uint8_t version, TDbfLevel level) {
  if (level == dlBase4 && (version & 0x80) && !(version & 0x08)) return dlBase3;
  return level;
}

}  // namespace

// ---------------------------------------------------------------- table file

TDbfFile::TDbfFile(std::string file_name) : TPagedFile(std::move(file_name)) {}

TDbfFile::~TDbfFile() {
  try {
    Close();
  } catch (...) {
    // Close() reports a failed header write to callers that close explicitly.
  }
}

int TDbfFile::BaseHeaderSize() const { return UsesBase7Layout() ? kBase7HeaderSize : kBase3HeaderSize; }
int TDbfFile::DescriptorSize() const { return UsesBase7Layout() ? kBase7DescriptorSize : kBase3DescriptorSize; }

void TDbfFile::SetRecordSize(int32_t size) {
  if (size != RecordSize()) prev_record_.assign(static_cast<size_t>(std::max(size, 0)), 0);
  TPagedFile::SetRecordSize(size);
}

void TDbfFile::Open() {
  if (opened_) return;
  abort_open_ = false;
  modified_ = false;
  zero_width_field_.clear();
  index_set_aside_ = false;
  index_order_unknown_ = false;
  index_problem_.clear();
  damaged_index_file_.clear();
  OpenFile();
  if (IsCreateMode(Mode())) {
    opened_ = true;
    return;
  }
  SetHeaderSize(kBase3HeaderSize);
  const std::span<uint8_t> head = HeaderImage();
  level_ = LevelOfVersion(head[kHeaderVersion], head[kHeaderLanguageId]);
  if (level_ == dlUnknown) throw EDbfError(str::kInvalidDbfFile);
  field_defs_.SetLevel(level_);
  const int32_t record_size = LoadLE16(head.data() + kHeaderRecordSize);
  const int32_t header_size = LoadLE16(head.data() + kHeaderHeaderSize);
  SetRecordSize(record_size);
  SetHeaderSize(header_size);
  if (header_size == 0 || record_size == 0) {
    SetRecordSize(0);
    SetHeaderSize(0);
    abort_open_ = true;
    return;
  }
  if (header_size < BaseHeaderSize() || KnownFileSize() < BaseHeaderSize()) throw EDbfError(str::kInvalidDbfFile);
  LoadFieldDefs();

  if (HasMemoFields()) {
    if (level_ >= dlFoxPro)
      memo_file_ = std::make_unique<TFptFile>(CompanionFileName(FileName(), ".fpt"));
    else
      memo_file_ = std::make_unique<TDbtFile>(CompanionFileName(FileName(), ".dbt"),
                                              MemoLevelOfVersion(HeaderImage()[kHeaderVersion], level_), 0);
    memo_file_->SetMode(Mode());
    memo_file_->SetAutoCreate(false);
    memo_file_->Open();
  }
  // dBase levels keep the memo flag in bit 7 of the version byte; FoxPro
  // version bytes are names of their own and stay as they are.
  if (level_ < dlFoxPro) {
    if (HasMemoFields())
      HeaderImage()[kHeaderVersion] |= 0x80;
    else
      HeaderImage()[kHeaderVersion] &= 0x7F;
  }

  const uint8_t index_flag = HeaderImage()[kHeaderIndexFlag];
  if (level_ >= dlFoxPro) {
    // FoxPro's byte 28 carries table flags; bit 0 announces a compound index.
    unmaintained_index_ = (index_flag & 1) != 0;
  } else if (index_flag != 0) {
    OpenProductionIndex();
  }
  if (abort_open_) {
    CloseIndexFiles();
  } else {
    CorrectStoredCount();
  }
  opened_ = !abort_open_;
}

std::unique_ptr<TIndexFile> TDbfFile::NewIndexFile(const std::string& name, bool create, bool auto_create) {
  auto file = std::make_unique<TIndexFile>(this, name);
  // The index follows the table's mode; creating it needs the create form.
  switch (Mode()) {
    case pmMemory: file->SetMode(pmMemory); break;
    case pmExclusiveCreate:
    case pmExclusiveOpen: file->SetMode(create ? pmExclusiveCreate : pmExclusiveOpen); break;
    case pmReadWriteCreate:
    case pmReadWriteOpen: file->SetMode(create ? pmReadWriteCreate : pmReadWriteOpen); break;
    case pmReadOnly: file->SetMode(pmReadOnly); break;
  }
  file->SetAutoCreate(auto_create);
  file->SetOnLocaleError(on_locale_error_);
  return file;
}

void TDbfFile::SetIndexAside(const std::string& file_name, const std::string& reason, bool order_unknown) {
  unmaintained_index_ = true;
  index_set_aside_ = true;
  index_order_unknown_ = order_unknown;
  std::string words = reason;
  while (!words.empty() && (words.back() == '.' || words.back() == ' ')) words.pop_back();
  index_problem_ = FormatMessage(str::kIndexSetAside, file_name, words);
}

void TDbfFile::OpenProductionIndex() {
  const std::string mdx = CompanionFileName(FileName(), ".mdx");
  if (!platform::FileStream::Exists(mdx)) {
    bool delete_link = true;
    if (on_index_missing_) on_index_missing_(delete_link);
    if (!delete_link) {
      abort_open_ = true;
      return;
    }
    index_problem_ = FormatMessage(str::kIndexMissing, mdx);
    HeaderImage()[kHeaderIndexFlag] = 0;
    // The byte goes to the file at once: a shared append rereads the
    // header, which would bring the dropped link back.
    if (Mode() != pmReadOnly && Mode() != pmMemory) {
      HeaderLock header_lock(*this);
      const uint8_t none = 0;
      WriteBlockAt(std::span(&none, 1), static_cast<int32_t>(kHeaderIndexFlag));
    }
    return;
  }
  std::unique_ptr<TIndexFile> file = NewIndexFile(mdx, false, false);
  // A damaged index never keeps the table from being read or repaired:
  // whatever keeps it from loading sets it aside.
  try {
    file->Open();
    if (file->Unusable()) {
      // Dropped because of its locale: this handle cannot keep it in step,
      // so it writes nothing that the index would miss.
      const uint8_t stored = file->StoredLanguageId();
      if (stored != 0 && stored != LanguageId()) {
        // A rebuild orders the keys for the table's own language.
        SetIndexAside(file->FileName(), FormatMessage(str::kIndexLanguageMismatch, stored, LanguageId()));
      } else if (file->LocaleError() == lcUnknownLanguage) {
        SetIndexAside(file->FileName(), str::kIndexLanguageUnknown, true);
      } else {
        SetIndexAside(file->FileName(),
                      FormatMessage(str::kIndexLocaleMissing, LocaleOfLanguageId(stored ? stored : LanguageId())), true);
      }
      return;
    }
    // The file keeps its tags in step from the start, whether or not a
    // dataset ever asks for one of them. Each tag is selected once, so
    // that one that does not fit its expression is found now and not in
    // the middle of an append; tag 0 stays selected.
    for (int i = file->TagCount(); i-- > 0;) file->SelectTag(i);
  } catch (const std::exception& error) {
    SetIndexAside(mdx, error.what());
    damaged_index_file_ = mdx;
    return;
  }
  mdx_file_ = file.get();
  index_files_.push_back(std::move(file));
  std::vector<std::string> names;
  mdx_file_->ListTagNames(names);
  index_names_.clear();
  for (std::string& name : names) index_names_.push_back({std::move(name), mdx_file_});
}

void TDbfFile::CloseIndexFiles() {
  std::exception_ptr failure;
  while (!index_files_.empty()) {
    try {
      index_files_.back()->Close();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    index_files_.pop_back();
  }
  mdx_file_ = nullptr;
  index_names_.clear();
  if (failure) std::rethrow_exception(failure);
}

TIndexFile* TDbfFile::FindIndex(std::string_view name) const {
  for (const TIndexName& entry : index_names_)
    if (SameText(entry.name, name)) return entry.file;
  return nullptr;
}

TIndexFile* TDbfFile::OpenIndex(const std::string& name, std::string_view expression, TIndexOptions options,
                                bool create) {
  // A tag is added only with exclusive access; asking before anything is
  // opened keeps an index file of that name from being emptied first.
  if (create) RequireExclusiveAccess();
  TIndexFile* file = FindIndex(name);
  if (file && file == mdx_file_ && create) {
    mdx_file_->RemoveTag(name);
    std::erase_if(index_names_, [&](const TIndexName& entry) { return SameText(entry.name, name); });
    file = nullptr;
  }
  if (!file) {
    const bool own_file = !ExtractFileExt(name).empty();
    if (!own_file && mdx_file_) {
      file = mdx_file_;
    } else {
      const std::string file_name = own_file ? name : CompanionFileName(FileName(), ".mdx");
      std::unique_ptr<TIndexFile> index = NewIndexFile(file_name, create, create || !expression.empty());
      index->Open();
      if (index->Unusable()) return nullptr;
      create = IsCreateMode(index->Mode());
      // An existing single-index file is kept in step from now on.
      if (!create && index->IndexKind() == ikSingle) index->SelectTag(0);
      file = index.get();
      index_files_.push_back(std::move(index));
      if (!own_file) {
        mdx_file_ = file;
        HeaderImage()[kHeaderIndexFlag] = 1;
        TPagedFile::WriteHeader();
      }
    }
    index_names_.push_back({name, file});
  }
  if (create) {
    // A date expression makes a date tag, as dBase IV makes one.
    file->AddTag(UpperCase(expression), name, options, true);
    RebuildIndex(*file, file->IndexKind() == ikMultiple ? name : std::string_view());
    if (Mode() == pmReadOnly) {
      file->Close();
      file->SetMode(pmReadOnly);
      file->Open();
    }
  }
  return file;
}

void TDbfFile::RebuildIndex(TIndexFile& file, std::string_view tag_name) {
  const bool selected_only = file.SelectedTagOnly();
  const std::string selected_name = file.SelectedTagName();
  if (tag_name.empty()) {
    // Every tag of the file, each built afresh from the records.
    file.ResetFile();
    for (int i = 0; i < std::max(file.TagCount(), file.IndexKind() == ikSingle ? 1 : 0); ++i) {
      file.SelectTag(i);
      file.RebuildSelectedTag();
    }
  } else {
    file.SelectTagByName(tag_name);
    file.SetSelectedTagOnly(true);
    file.RebuildSelectedTag();
  }
  file.Flush();
  file.SetSelectedTagOnly(selected_only);
  file.SelectTagByName(selected_name);
}

void TDbfFile::TakeBackKeys(size_t count, int32_t rec_no, std::span<const uint8_t> record) noexcept {
  for (size_t i = count; i-- > 0;) {
    try {
      index_files_[i]->DeleteKeys(rec_no, record);
    } catch (...) {
      // The append's own error is the one to report.
    }
  }
}

void TDbfFile::CorrectStoredCount() {
  // Only a usable table that may be written is corrected, and never beyond
  // the file's end: a header larger than the file stays as it is.
  if (Mode() == pmReadOnly || !zero_width_field_.empty()) return;
  HeaderLock header_lock(*this);
  CountScope count_scope(*this);
  const uint32_t count = static_cast<uint32_t>(RecordCount());
  if (count == LoadLE32(HeaderImage().data() + kHeaderRecordCount)) return;
  if (HeaderSize() > KnownFileSize()) return;
  StoreLE32(HeaderImage().data() + kHeaderRecordCount, count);
  TPagedFile::WriteHeader();
  SaveHeader();
}

void TDbfFile::Close() {
  if (!opened_ && !IsOpen()) return;
  // Release the memo file even when saving this header fails.
  struct ReleaseMemo {
    std::unique_ptr<TMemoFile>& memo;
    ~ReleaseMemo() { memo.reset(); }
  } release{memo_file_};
  // Index files go first (the last opened first), then the memo file.
  std::exception_ptr index_failure;
  try {
    CloseIndexFiles();
  } catch (...) {
    index_failure = std::current_exception();
  }
  if (memo_file_) memo_file_->Close();
  opened_ = false;
  unmaintained_index_ = false;
  index_set_aside_ = false;
  index_order_unknown_ = false;
  index_problem_.clear();
  damaged_index_file_.clear();
  CloseFile();
  if (index_failure) std::rethrow_exception(index_failure);
}

void TDbfFile::CheckFoxProField(const std::string& name, char letter) const {
  if (level_ < dlFoxPro || name.empty()) return;
  if (letter != 0 && std::string_view("CNFDLIYBTMG").find(letter) != std::string_view::npos) return;
  const bool printable = letter > ' ' && letter < 127;
  throw EDbfError(FormatMessage(str::kUnsupportedFoxField, name, printable ? letter : '?'));
}

void TDbfFile::LoadFieldDefs() {
  field_defs_.Clear();
  const int32_t header_size = LoadLE16(HeaderImage().data() + kHeaderHeaderSize);
  const int32_t record_size = LoadLE16(HeaderImage().data() + kHeaderRecordSize);
  // Whatever happens below, the header image ends up whole again.
  struct Restore {
    TDbfFile* file;
    int32_t header_size, record_size;
    ~Restore() {
      try {
        file->SetHeaderSize(header_size);
        file->SetRecordSize(record_size);
      } catch (...) {
      }
    }
  } restore{this, header_size, record_size};

  const int base = BaseHeaderSize();
  const int descriptor_size = DescriptorSize();
  SetHeaderSize(base);
  SetRecordSize(descriptor_size);
  has_lock_field_ = false;
  has_auto_inc_ = false;
  const int count = (header_size - base) / descriptor_size;
  if (count <= 0 || ReadByte() == -1) throw EDbfError(FormatMessage(str::kInvalidFieldCount, 0));

  std::vector<uint8_t> descriptor(static_cast<size_t>(descriptor_size));
  int32_t offset = 1;
  int k = 1;
  for (;;) {
    std::fill(descriptor.begin(), descriptor.end(), 0);
    ReadRecord(k, descriptor);
    if (k == 1 && descriptor[0] == kFieldTerminator) throw EDbfError(FormatMessage(str::kInvalidFieldCount, 0));
    const TFieldDescriptor stored = DecodeDescriptor(descriptor, UsesBase7Layout());
    const std::string name = UpperCase(stored.name);
    const char letter = stored.letter;
    const int width = stored.width, decimals = stored.decimals;
    const int32_t next_auto_inc = static_cast<int32_t>(stored.next_auto_inc);
    if (UsesBase7Layout() && letter == '+') has_auto_inc_ = true;
    TDbfFieldDef& def = field_defs_.Add();
    def.SetFieldName(name);
    def.SetRecordOffset(offset);
    def.SetSize(width);
    def.SetPrecision(decimals);
    def.SetNextAutoIncValue(next_auto_inc);
    def.SetNativeFieldType(letter);
    // Width and decimals as stored, normalised for the letter now known.
    def.SetSize(width);
    def.SetPrecision(decimals);
    def.SetAutoIncPosition();
    CheckFoxProField(def.FieldName(), letter);
    if (name.empty() || def.FieldType() == dataset::ftUnknown) throw EDbfError(str::kInvalidDbfFile);
    // What the type would need beyond the stored bytes is never used.
    if (def.Size() > width) def.SetNarrowStoredWidth(width);
    if (width == 0 && zero_width_field_.empty()) zero_width_field_ = name;
    NoteLockField(def, offset, width);
    offset += width;
    ++k;
    if (k > count) break;
    const int next = ReadByte();
    if (next == kFieldTerminator || next == -1) break;
  }
  if (field_defs_.Count() > kMaxFieldCount) throw EDbfError(FormatMessage(str::kInvalidFieldCount, field_defs_.Count()));
  if (offset > record_size) throw EDbfError(str::kInvalidDbfFile);
  if (UsesBase7Layout()) {
    const int64_t position = Position();
    if (position + 16 < header_size) ReadFieldProperties(static_cast<int32_t>(position));
  }
}

void TDbfFile::NoteLockField(TDbfFieldDef& def, int32_t offset, int32_t width) {
  if (def.FieldName() != "_DBASELOCK") return;
  def.SetIsLockField(true);
  // A field too narrow for the stamp is never stamped.
  if (width < kLockFieldStampSize) return;
  has_lock_field_ = true;
  lock_field_offset_ = offset;
  lock_field_size_ = width;
  lock_name_length_ =
      std::min<int32_t>(width - kLockFieldStampSize, static_cast<int32_t>(DbfGlobals().HostName().size()));
}

// Offsets in the field-properties block (see the table in Dbf_DbfFile.h).
namespace properties {
constexpr size_t kBlockHead = 16;
constexpr size_t kEntryCount = 0;
constexpr size_t kFirstEntry = 2;
constexpr size_t kEntrySize = 15;
constexpr size_t kEntryField = 2;
constexpr size_t kEntryProperty = 4;
constexpr size_t kEntryValueAt = 11;
constexpr size_t kEntryValueLength = 13;
static_assert(kEntryValueLength + 2 == kEntrySize, "a property entry ends with its value length");
}  // namespace properties

void TDbfFile::ReadFieldProperties(int32_t position) {
  using namespace properties;
  uint8_t head[kBlockHead];
  if (ReadBlockAt(head, position) != static_cast<int32_t>(kBlockHead)) return;
  const int entries = LoadLE16(head + kEntryCount);
  const int start = LoadLE16(head + kFirstEntry);
  for (int j = 0; j < entries; ++j) {
    uint8_t entry[kEntrySize];
    if (ReadBlockAt(entry, position + start + static_cast<int32_t>(kEntrySize) * j) != static_cast<int32_t>(kEntrySize))
      return;
    const int field_number = LoadLE16(entry + kEntryField);
    if (field_number == 0 || field_number > field_defs_.Count()) continue;
    TDbfFieldDef& def = field_defs_[field_number - 1];
    const int property = entry[kEntryProperty];
    if (property == 1) {
      def.SetRequired(true);
      continue;
    }
    if (property < 2 || property > 4) continue;
    def.AllocValueImages();
    std::span<uint8_t> image = property == 2 ? def.MinImage() : property == 3 ? def.MaxImage() : def.DefaultImage();
    // A value longer than the field's image is cut to it.
    const size_t length = std::min<size_t>(LoadLE16(entry + kEntryValueLength), image.size());
    std::fill(image.begin(), image.end(), 0);
    ReadBlockAt(image.first(length), position + LoadLE16(entry + kEntryValueAt));
    if (property == 2) def.SetHasMin(true);
    if (property == 3) def.SetHasMax(true);
    if (property == 4) def.SetHasDefault(true);
  }
}

void CheckStructure(const TDbfFieldDefs& field_defs, TDbfLevel level) {
  if (level >= dlFoxPro) throw EDbfError(str::kFoxProNotCreatable);
  const bool base7 = level == dlBase7;
  const int base = base7 ? kBase7HeaderSize : kBase3HeaderSize;
  const int descriptor_size = base7 ? kBase7DescriptorSize : kBase3DescriptorSize;
  // The header's 16-bit sizes bound what a structure can hold.
  const int max_fields = (0xFFFF - base - 1) / descriptor_size;
  if (field_defs.Count() < 1) throw EDbfError(FormatMessage(str::kInvalidFieldCount, 0));
  if (field_defs.Count() > max_fields) throw EDbfError(FormatMessage(str::kTooManyFields, max_fields));
  int64_t total = 1;
  for (int i = 0; i < field_defs.Count(); ++i) {
    const TDbfFieldDef& def = field_defs[i];
    if (def.NativeFieldType() == 0 || def.FieldName().empty())
      throw EDbfError(FormatMessage(str::kFieldWithoutType, def.FieldName()));
    if (def.Size() <= 0) throw EDbfError(FormatMessage(str::kZeroWidthField, def.FieldName()));
    total += def.Size();
  }
  if (total > 0xFFFF) throw EDbfError(FormatMessage(str::kRecordTooLong, static_cast<int>(total)));
}

void TDbfFile::BuildStructure(TDbfFieldDefs& field_defs, std::string_view memo_extension, int32_t memo_block_size) {
  if (level_ == dlUnknown) level_ = dlBase4;
  CheckStructure(field_defs, level_);
  const bool base7 = UsesBase7Layout();
  const int base = BaseHeaderSize();
  const int descriptor_size = DescriptorSize();

  SetRecordCount(0);
  bool memo_seen = false;
  const TDbfGlobals& globals = DbfGlobals();
  SetHeaderSize(base);
  SetRecordSize(descriptor_size);
  std::span<uint8_t> head = HeaderImage();
  std::fill(head.begin(), head.end(), 0);
  if (base7) {
    head[kHeaderVersion] = 0x04;
    const std::string name = LanguageDriverName(globals.NewTableCodePage(), globals.NewTableLocale(),
                                                globals.NewTableFoxFlag())
                                 .substr(0, 31);
    std::memcpy(head.data() + kHeaderLanguageName, name.data(), name.size());
  } else {
    head[kHeaderVersion] = 0x03;
    head[kHeaderLanguageId] = new_language_id_ != 0 ? new_language_id_
                              : level_ == dlBase3   ? 0
                                                    : FindLanguageDriver(globals.NewTableCodePage(),
                                                                         globals.NewTableLocale(),
                                                                         globals.NewTableFoxFlag());
  }

  field_defs_.Clear();
  field_defs_.SetLevel(level_);
  has_lock_field_ = false;
  has_auto_inc_ = false;
  int32_t offset = 1;
  std::vector<uint8_t> descriptor(static_cast<size_t>(descriptor_size));
  for (int i = 0; i < field_defs.Count(); ++i) {
    TDbfFieldDef& def = field_defs[i];
    def.SetFieldName(UpperCase(def.FieldName()));
    def.SetRecordOffset(offset);
    def.SetAutoIncPosition();
    memo_seen = memo_seen || def.IsMemoField();

    EncodeDescriptor({def.FieldName(), def.NativeFieldType(), static_cast<uint8_t>(def.Size()),
                      static_cast<uint8_t>(def.Precision()), 0},
                     descriptor, base7);

    TDbfFieldDef& copy = field_defs_.Add();
    copy.Assign(def);
    copy.SetRecordOffset(offset);
    copy.SetNextAutoIncValue(0);
    copy.SetAutoIncPosition();
    if (base7 && copy.NativeFieldType() == '+') has_auto_inc_ = true;
    NoteLockField(copy, offset, copy.Size());
    WriteRecord(i + 1, descriptor);
    offset += def.Size();
  }
  WriteByte(kFieldTerminator);
  if (memo_seen) head[kHeaderVersion] |= level_ == dlBase3 ? 0x80 : 0x88;
  StoreLE16(head.data() + kHeaderRecordSize, static_cast<uint16_t>(offset));
  StoreLE16(head.data() + kHeaderHeaderSize, static_cast<uint16_t>(descriptor_size * field_defs.Count() + base + 1));
  TPagedFile::WriteHeader();
  SetRecordSize(LoadLE16(head.data() + kHeaderRecordSize));
  SetHeaderSize(LoadLE16(head.data() + kHeaderHeaderSize));
  WriteHeader();

  if (HasMemoFields() && !memo_file_) {
    memo_file_ = std::make_unique<TDbtFile>(CompanionFileName(FileName(), memo_extension), level_, memo_block_size);
    memo_file_->SetMode(Mode());
    memo_file_->SetAutoCreate(AutoCreate());
    memo_file_->Open();
  }
}

void TDbfFile::StampHeader() {
  std::span<uint8_t> head = HeaderImage();
  StoreLE32(head.data() + kHeaderRecordCount, static_cast<uint32_t>(RecordCount()));
  const platform::LocalTime today = platform::Now();
  head[kHeaderUpdateYear] = static_cast<uint8_t>(today.year - 1900);
  head[kHeaderUpdateYear + 1] = static_cast<uint8_t>(today.month);
  head[kHeaderUpdateYear + 2] = static_cast<uint8_t>(today.day);
}

void TDbfFile::WriteHeader() {
  if (HeaderSize() == 0) return;
  // In a shared mode the header is written under the header lock, where no
  // append is under way: the count the file size gives is the count.
  HeaderLock header_lock(*this);
  CountScope count_scope(*this);
  StampHeader();
  TPagedFile::WriteHeader();
  if (Mode() == pmReadOnly) return;
  const uint8_t mark = kEndOfFileMark;
  WriteBlockAt(std::span(&mark, 1), PageOffset(RecordCount() + 1));
}

TDbfFile::HeaderLock::HeaderLock(TDbfFile& file) : file_(file) {
  // A read-only handle writes no header and need not wait for writers.
  if (!file_.IsShared() || file_.Mode() == pmReadOnly) return;
  if (file_.header_lock_depth_++ == 0) file_.header_locked_ = file_.LockPage(0, true);
  active_ = true;
}

TDbfFile::HeaderLock::~HeaderLock() {
  if (!active_) return;
  if (--file_.header_lock_depth_ == 0 && file_.header_locked_) {
    file_.UnlockPage(0);
    file_.header_locked_ = false;
  }
}

bool TDbfFile::HasMemoFields() const {
  for (int i = 0; i < field_defs_.Count(); ++i)
    if (field_defs_[i].IsMemoField()) return true;
  return false;
}

TDbfFieldDef* TDbfFile::FindField(std::string_view name) {
  const std::string wanted = UpperCase(name);
  for (int i = 0; i < field_defs_.Count(); ++i)
    if (field_defs_[i].FieldName() == wanted) return &field_defs_[i];
  return nullptr;
}

bool TDbfFile::DecodeField(int field_index, TFieldType requested, std::span<const uint8_t> record,
                           std::span<uint8_t> dest) const {
  return DecodeFieldValue(field_defs_[field_index], requested, record, dest, date_time_handling_);
}

void TDbfFile::CheckFieldWritable(int field_index) const {
  const TDbfFieldDef& def = field_defs_[field_index];
  if (def.NarrowerThanType())
    throw EDbfError(FormatMessage(str::kFieldTooNarrow, def.FieldName(), def.NativeFieldType(), def.Size()));
}

bool TDbfFile::EncodeField(int field_index, TFieldType source, std::span<uint8_t> record,
                           std::span<const uint8_t> value) const {
  CheckFieldWritable(field_index);
  return EncodeFieldValue(field_defs_[field_index], source, record, value, date_time_handling_);
}

int32_t TDbfFile::MemoBlock(int field_index, std::span<const uint8_t> record) const {
  const TDbfFieldDef& def = field_defs_[field_index];
  if (!IsTextCoded(def)) {
    int32_t block = 0;
    DecodeField(field_index, dataset::ftInteger, record, std::span(reinterpret_cast<uint8_t*>(&block), sizeof block));
    return std::max(block, 0);
  }
  std::vector<uint8_t> text(static_cast<size_t>(def.Size()) + 1);
  if (!DecodeField(field_index, dataset::ftString, record, text)) return 0;
  std::string_view digits(reinterpret_cast<const char*>(text.data()));
  while (!digits.empty() && digits.front() == ' ') digits.remove_prefix(1);
  int64_t block = 0;
  return platform::ParseInt64(digits, block) && block > 0 && block <= INT32_MAX ? static_cast<int32_t>(block) : 0;
}

void TDbfFile::SetMemoBlock(int field_index, std::span<uint8_t> record, int32_t block) const {
  if (block <= 0) {
    EncodeField(field_index, dataset::ftInteger, record, {});
    return;
  }
  EncodeField(field_index, dataset::ftInteger, record, std::span(reinterpret_cast<const uint8_t*>(&block), sizeof block));
}

void TDbfFile::BlankRecord(std::span<uint8_t> record) const {
  const size_t size = std::min(record.size(), static_cast<size_t>(std::max(RecordSize(), 0)));
  BlankRecordImage(field_defs_, record.first(size));
}

void TDbfFile::AssignAutoIncrement(std::span<uint8_t> record) {
  if (!has_auto_inc_) return;
  HeaderLock header_lock(*this);
  for (int i = 0; i < field_defs_.Count(); ++i) {
    TDbfFieldDef& def = field_defs_[i];
    if (def.NativeFieldType() != '+') continue;
    const int32_t position = def.AutoIncPosition();
    int32_t next = def.NextAutoIncValue();
    if (IsShared()) {
      uint8_t stored[4] = {};
      if (ReadBlockAt(stored, position) == 4) next = static_cast<int32_t>(LoadLE32(stored));
    }
    EncodeField(i, dataset::ftAutoInc, record, std::span(reinterpret_cast<const uint8_t*>(&next), sizeof next));
    next = static_cast<int32_t>(static_cast<uint32_t>(next) + 1);
    def.SetNextAutoIncValue(next);
    uint8_t stored[4];
    StoreLE32(stored, static_cast<uint32_t>(next));
    WriteBlockAt(stored, position);
    // Keep the header image in step, or a later header save would put the
    // old counter back.
    if (position + 4 <= HeaderSize()) std::memcpy(HeaderImage().data() + position, stored, 4);
  }
}

uint8_t TDbfFile::VersionByte() const { return HeaderSize() > 0 ? HeaderImage()[kHeaderVersion] : 0; }
uint8_t TDbfFile::LanguageId() const {
  return HeaderSize() > static_cast<int32_t>(kHeaderLanguageId) ? HeaderImage()[kHeaderLanguageId] : 0;
}
bool TDbfFile::HasProductionIndexFlag() const {
  return HeaderSize() > static_cast<int32_t>(kHeaderIndexFlag) && HeaderImage()[kHeaderIndexFlag] != 0;
}

std::string TDbfFile::LanguageName() const {
  if (level_ != dlBase7 || HeaderSize() < 64) return {};
  return std::string(reinterpret_cast<const char*>(HeaderImage().data() + kHeaderLanguageName), 32);
}

int TDbfFile::TableCodePage() const {
  switch (level_) {
    case dlBase3: return CodePageOfLanguageId(LanguageId());
    // A byte that is no dBase driver may be a code page mark, which other
    // dBase readers take it for (0xC9: 1251); no driver id is also a mark
    // of another code page.
    case dlBase4: {
      const int code_page = CodePageOfLanguageId(LanguageId());
      return code_page != 0 ? code_page : CodePageOfFoxProMark(LanguageId());
    }
    case dlBase7: return CodePageOfLanguageName(LanguageName());
    case dlFoxPro:
    case dlVisualFoxPro: return CodePageOfFoxProMark(LanguageId());
    default: return 0;
  }
}

void TDbfFile::RequireWritable() const {
  if (index_set_aside_) throw EDbfError(index_problem_);
  if (unmaintained_index_)
    throw EDbfError(FormatMessage(str::kUnmaintainedIndex, FileName()));
  if (!zero_width_field_.empty()) throw EDbfError(FormatMessage(str::kZeroWidthTable, FileName(), zero_width_field_));
}

bool TDbfFile::AppendRecord(std::span<uint8_t> record) {
  assert(record.size() >= static_cast<size_t>(RecordSize()) && "AppendRecord: buffer smaller than a record");
  RequireWritable();
  // The header lock is held until the record and then the header are
  // written, so that appends of several handles follow each other: no
  // handle's end-of-file mark lands on another's new record, and the
  // header's count is the file's whenever the lock is free. Within it the
  // file's size is asked for once (by LoadHeader).
  HeaderLock header_lock(*this);
  CountScope count_scope(*this);
  // What other handles wrote, counters included; no other handle writes
  // an exclusive file, so its header image is always current.
  if (IsShared()) LoadHeader();
  const int64_t former_size = KnownFileSize();
  int32_t rec_no = RecordCount() + 1;
  for (int32_t tries = 1; !LockPage(rec_no, false); ++tries) {
    if (tries >= kAppendLockTries || rec_no == INT32_MAX) throw EDbfError(str::kRecordLocked);
    ++rec_no;
  }
  TPageLock record_lock(*this, rec_no);
  former_header_.assign(HeaderImage().begin(), HeaderImage().end());
  former_auto_inc_.clear();
  for (int i = 0; has_auto_inc_ && i < field_defs_.Count(); ++i)
    former_auto_inc_.push_back(field_defs_[i].NextAutoIncValue());
  // Index files that hold the new record's keys.
  size_t keyed = 0;
  try {
    if (has_lock_field_) StampLockField(record);
    AssignAutoIncrement(record);
    // The record and the end-of-file mark behind it go first, in one
    // transfer; then the header with the new count; then the record's
    // keys. A process killed on the way leaves at most a record whose keys
    // are missing (which check reports and reindex mends), never a key of
    // a record the table does not have (the next append would list it a
    // second time). A tag that refuses a key (a key violation) ends the
    // append: the keys already added are taken back, the file cut back and
    // the former header written again.
    const uint8_t mark = kEndOfFileMark;
    WritePageWithTail(rec_no, record.first(static_cast<size_t>(RecordSize())), std::span(&mark, 1));
    StampHeader();
    TPagedFile::WriteHeader();
    SaveHeader();
    for (; keyed < index_files_.size(); ++keyed) index_files_[keyed]->InsertKeys(rec_no, record);
  } catch (...) {
    TakeBackKeys(keyed, rec_no, record);
    UndoAppend(former_size, PageOffset(rec_no));
    throw;
  }
  modified_ = true;
  last_appended_ = rec_no;
  NoteCountKnown();
  return record_lock.Release();
}

void TDbfFile::UndoAppend(int64_t former_size, int64_t record_offset) {
  // An append either succeeds or leaves the table as it was: the file is
  // cut back to its former length, the end-of-file mark the record was
  // written over put back, and the former header written again (all of it
  // inside the former file, so no new space is needed).
  try {
    TruncateTo(former_size);
    if (former_size > record_offset) {
      const uint8_t mark = kEndOfFileMark;
      WriteBlockAt(std::span(&mark, 1), static_cast<int32_t>(record_offset));
    }
    std::copy(former_header_.begin(), former_header_.end(), HeaderImage().begin());
    for (size_t i = 0; i < former_auto_inc_.size(); ++i)
      field_defs_[static_cast<int>(i)].SetNextAutoIncValue(former_auto_inc_[i]);
    TPagedFile::WriteHeader();
    SaveHeader();
  } catch (...) {
    // The append's own error is the one to report.
  }
}

void TDbfFile::LockRecordForEdit(int32_t rec_no, std::span<uint8_t> record) {
  assert(record.size() >= static_cast<size_t>(RecordSize()) && "LockRecordForEdit: buffer smaller than a record");
  RequireWritable();
  if (!LockPage(rec_no, false)) throw EDbfError(str::kRecordLocked);
  TPageLock lock(*this, rec_no);
  if (ReadRecord(rec_no, record) != RecordSize()) throw EDbfError(FormatMessage(str::kRecordMissing, rec_no));
  std::copy_n(record.begin(), RecordSize(), prev_record_.begin());
  if (has_lock_field_) {
    StampLockField(record);
    WriteRecord(rec_no, record);
    modified_ = true;
  }
  // The lock now belongs to the edit, released by PostEdit or UnlockPage.
  lock.Keep();
}

bool TDbfFile::PostEdit(int32_t rec_no, std::span<const uint8_t> record) {
  RequireWritable();
  // The new image is written before any key moves: a first-only tag whose
  // holder another handle edits away lists the next record that has the
  // key as it reads it from the table, so a record whose key is about to
  // change must already say so there. Written after the keys, this
  // record could be read with its old value in between and listed under a
  // key it no longer has, or the next holder of the key it takes be missed.
  // Keys then move from the image read at LockRecordForEdit to the new one.
  // A refused key (or a failed write) puts the former image back and then
  // moves the keys of the files already done back, in the same order; the
  // record stays locked for the edit to be cancelled.
  size_t updated = 0;
  try {
    WriteRecord(rec_no, record);
    for (; updated < index_files_.size(); ++updated) index_files_[updated]->UpdateKeys(rec_no, prev_record_, record);
  } catch (...) {
    try {
      WriteRecord(rec_no, prev_record_);
    } catch (...) {
      // The edit's own error is the one to report.
    }
    for (size_t i = updated; i-- > 0;) {
      try {
        index_files_[i]->UpdateKeys(rec_no, record, prev_record_);
      } catch (...) {
        // The edit's own error is the one to report.
      }
    }
    throw;
  }
  modified_ = true;
  return UnlockPage(rec_no);
}

void TDbfFile::NotifyRecordDeleted(int32_t rec_no, std::span<const uint8_t> record) {
  // A failure in one file gives the files before it their keys back: the
  // record is not deleted, so every tag must still list it.
  size_t marked = 0;
  try {
    for (; marked < index_files_.size(); ++marked) index_files_[marked]->RecordMarkedDeleted(rec_no, record);
  } catch (...) {
    for (size_t i = marked; i-- > 0;) {
      try {
        RestoreMarkedKeys(*index_files_[i], rec_no, record);
      } catch (...) {
        // The deletion's own error is the one to report.
      }
    }
    throw;
  }
}

void TDbfFile::StampLockField(std::span<uint8_t> record) const {
  if (!has_lock_field_) return;
  assert(static_cast<size_t>(lock_field_offset_ + lock_field_size_) <= record.size() &&
         "StampLockField: lock field outside the record");
  uint8_t* field = record.data() + lock_field_offset_;
  StoreLE16(field, static_cast<uint16_t>(LoadLE16(field) + 1));
  const platform::LocalTime now = platform::Now();
  field[2] = static_cast<uint8_t>(now.hour);
  field[3] = static_cast<uint8_t>(now.minute);
  field[4] = static_cast<uint8_t>(now.second);
  field[5] = static_cast<uint8_t>(now.year - 1900);
  field[6] = static_cast<uint8_t>(now.month);
  field[7] = static_cast<uint8_t>(now.day);
  std::fill(field + kLockFieldStampSize, field + lock_field_size_, static_cast<uint8_t>(' '));
  std::memcpy(field + kLockFieldStampSize, DbfGlobals().HostName().data(), static_cast<size_t>(lock_name_length_));
}

void TDbfFile::AcquireExclusive() {
  TPagedFile::AcquireExclusive();
  if (IsExclusiveMode(Mode()) && memo_file_) memo_file_->AcquireExclusive();
  if (IsExclusiveMode(Mode()))
    for (const std::unique_ptr<TIndexFile>& file : index_files_) file->AcquireExclusive();
}

void TDbfFile::ReleaseExclusive() {
  for (size_t i = index_files_.size(); i-- > 0;) index_files_[i]->ReleaseExclusive();
  if (memo_file_) memo_file_->ReleaseExclusive();
  TPagedFile::ReleaseExclusive();
}

void CreateTableFile(const std::string& file_name, TDbfLevel level, TDbfFieldDefs& field_defs) {
  // A structure no header can hold is refused before any file is touched.
  CheckStructure(field_defs, level == dlUnknown ? dlBase4 : level);
  TDbfFile table(file_name);
  table.SetMode(pmExclusiveCreate);
  table.SetAutoCreate(true);
  table.Open();
  table.SetLevel(level);
  table.BuildStructure(field_defs, ".dbt", 512);
  table.Close();
}

}  // namespace pagorix::dbf
