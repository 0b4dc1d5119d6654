/*
 * Keeps a sliding window of record buffers over a cursor that descendants drive through GetRecord
 * and the Internal calls, with navigation, editing and bookmarks built on it. The window has one
 * buffer beyond buffer_count_: a fetch fills the spare at index record_count_, then rotates it
 * into place. active_record_ is the window index the user is on, current_record_ the index the
 * cursor stands on, and UpdateCursorPos aligns the cursor before an operation on the record.
 * Leaving an edited record goes through CheckBrowseMode, which posts or cancels it. Changes reach
 * the data sources through DataEvent.
 */
#include "dataset/DataSet.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "dataset/DataSource.h"

namespace pagorix::dataset {
namespace {

// Folds only ASCII a to z, so "username" matches "USERNAME" while any other byte must be
// identical. The size test comes first because std::equal reads b for the whole length of a.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
           return upper(x) == upper(y);
         });
}

bool InWriteState(TDataSetState state) { return state == dsEdit || state == dsInsert; }

// Restores a temporary state however the scope ends.
class TempState {
 public:
  // saved_ takes the old state in the initializer list, before the body overwrites it. The switch
  // goes straight to the variable, so no deUpdateState is sent.
  TempState(TDataSetState& state, TDataSetState temporary) : state_(state), saved_(state) { state_ = temporary; }
  ~TempState() { state_ = saved_; }
  TempState(const TempState&) = delete;
  TempState& operator=(const TempState&) = delete;

 private:
  TDataSetState& state_;
  TDataSetState saved_;
};

}  // namespace

// ---- TFields ---------------------------------------------------------------

TField* TFields::FindField(std::string_view name) const {
  for (const auto& field : items_)
    if (SameName(field->FieldName(), name)) return field.get();
  return nullptr;
}

int TFields::IndexOf(const TField* field) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].get() == field) return static_cast<int>(i);
  return -1;
}

// ---- TFieldDefs ------------------------------------------------------------

TFieldDef& TFieldDefs::Add(std::string name, TFieldType type, int32_t size, bool required) {
  // Count() is read before the new item is stored, so field numbers start at 1. BindFields can
  // therefore use 0 for fields without a definition.
  items_.push_back(std::make_unique<TFieldDef>(std::move(name), type, size, required, Count() + 1));
  return *items_.back();
}

const TFieldDef* TFieldDefs::Find(std::string_view name) const {
  for (const auto& def : items_)
    if (SameName(def->Name(), name)) return def.get();
  return nullptr;
}

// Does nothing while the dataset is open, so the definitions that bound fields refer to are not
// rebuilt under them.
void TFieldDefs::Update() {
  if (dataset_ && !dataset_->Active()) {
    dataset_->InternalInitFieldDefs();
    updated_ = true;
  }
}

// ---- TDataSet: lifetime and state -----------------------------------------

TDataSet::TDataSet() = default;

TDataSet::~TDataSet() {
  // A descendant closes itself in its own destructor, while its overrides
  // still exist; here only the links are told that the dataset is gone.
  assert(state_ == dsInactive && "a descendant must close the dataset in its destructor");
  // Iterates over a copy, since detaching a source can change data_sources_ during the loop.
  for (TDataSource* source : std::vector<TDataSource*>(data_sources_)) source->SetDataSet(nullptr);
}

// Takes ownership of a field while the dataset is closed. A duplicate name, compared without case,
// raises an error before the field is stored, so the rejected field is destroyed with the
// argument.
void TDataSet::AdoptField(std::unique_ptr<TField> field) {
  CheckInactive();
  if (fields_.FindField(field->FieldName()))
    DatabaseError(FormatMessage(msg::kDuplicateFieldName, field->FieldName()), this);
  field->SetDataSet(this);
  fields_.items_.push_back(std::move(field));
}

void TDataSet::CheckActive() const {
  if (state_ == dsInactive) DatabaseError(msg::kDataSetClosed, this);
}

void TDataSet::CheckInactive() const {
  if (state_ != dsInactive) DatabaseError(msg::kDataSetOpen, this);
}

// Sends deUpdateState only on a real change, and after the new state is stored, so listeners read
// the new one. Each change also clears modified_, so a new edit starts as unmodified.
void TDataSet::SetState(TDataSetState state) {
  if (state_ == state) return;
  state_ = state;
  modified_ = false;
  DataEvent(deUpdateState);
}

// Changes the state without an event and without touching modified_; the caller has to put saved
// back.
void TDataSet::SetTempState(TDataSetState state, TDataSetState& saved) {
  saved = state_;
  state_ = state;
}

void TDataSet::SetActive(bool value) {
  if (value == Active()) return;
  if (value) {
    if (BeforeOpen) BeforeOpen(*this);
    OpenCursor();
    SetState(dsBrowse);
    if (AfterOpen) AfterOpen(*this);
    // An empty dataset opens without AfterScroll, as there is no record to arrive at.
    if (!IsEmpty() && AfterScroll) AfterScroll(*this);
  } else {
    // A pending edit is dropped here, not posted. It has to happen while the cursor is still open,
    // because Cancel resyncs the window.
    if (InWriteState(state_)) Cancel();
    if (BeforeClose) BeforeClose(*this);
    // Sources hear of the closing before CloseCursor frees the buffers they may still be reading.
    SetState(dsInactive);
    CloseCursor();
    if (AfterClose) AfterClose(*this);
  }
}

void TDataSet::OpenCursor() {
  // Remembers whether the fields were supplied beforehand; only fields made during opening are
  // destroyed when opening fails.
  default_fields_ = fields_.Count() == 0;
  state_ = dsOpening;
  try {
    InternalOpen();
    // The state is still dsOpening, so SetBufferCount allocates the buffers without fetching into
    // them.
    UpdateBufferCount();
    ClearBuffers();
    state_ = dsBrowse;  // fetching needs a browsing dataset; SetState follows
    GetNextRecords();
    bof_ = true;
    eof_ = record_count_ == 0;
    // Back to dsOpening so that SetState(dsBrowse) in SetActive sees a change and notifies the
    // sources.
    state_ = dsOpening;
  } catch (...) {
    state_ = dsInactive;
    // InternalOpen may have failed before or after the cursor existed, so only an open cursor is
    // closed.
    if (IsCursorOpen()) InternalClose();
    buffers_.clear();
    buffer_count_ = 0;
    ClearBuffers();
    if (default_fields_) DestroyDefaultFields();
    throw;
  }
}

void TDataSet::CloseCursor() {
  InternalClose();
  buffers_.clear();
  buffer_count_ = 0;
  ClearBuffers();
  // It points into the buffers just freed.
  calc_buffer_ = nullptr;
}

// ---- Fields ----------------------------------------------------------------

TField& TDataSet::FieldByName(std::string_view name) const {
  TField* field = FindField(name);
  if (!field) DatabaseError(FormatMessage(msg::kFieldNotFound, name), this);
  return *field;
}

// Splits a list such as "USERNAME; PAGES" at semicolons and trims spaces. Empty parts are skipped,
// so "A;" gives one field, and an unknown name raises an error. The last part sets end to
// names.size(), so start becomes one more than that and the loop ends.
std::vector<TField*> TDataSet::GetFieldList(std::string_view names) const {
  std::vector<TField*> list;
  size_t start = 0;
  while (start <= names.size()) {
    size_t end = names.find(';', start);
    if (end == std::string_view::npos) end = names.size();
    std::string_view name = names.substr(start, end - start);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (!name.empty()) list.push_back(&FieldByName(name));
    start = end + 1;
  }
  return list;
}

// Makes one field per visible definition, in definition order. It appends directly instead of
// through AdoptField, which would refuse because the dataset is no longer inactive during opening.
void TDataSet::CreateFields() {
  for (int i = 0; i < field_defs_.Count(); ++i) {
    const TFieldDef& def = field_defs_[i];
    if (def.Attributes() & faHiddenCol) continue;
    std::unique_ptr<TField> field = CreateFieldOfType(def.DataType(), def.Size());
    if (!field) DatabaseError(FormatMessage(msg::kUnknownFieldType, def.Name()), this);
    field->SetFieldName(def.Name());
    field->SetRequired(def.Required());
    if (def.Attributes() & faReadonly) field->SetReadOnly(true);
    field->SetDataSet(this);
    fields_.items_.push_back(std::move(field));
  }
}

void TDataSet::DestroyDefaultFields() {
  fields_.items_.clear();
  default_fields_ = false;
}

namespace {

// Types whose value forms a field of the other type reads and writes.
int TypeFamily(TFieldType type) {
  switch (type) {
    case ftString: case ftFixedChar: case ftWideString: return 1;
    case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftLargeint: return 2;
    case ftFloat: case ftCurrency: case ftBCD: case ftFMTBcd: return 3;
    case ftDate: case ftTime: case ftDateTime: case ftTimeStamp: return 4;
    case ftBoolean: return 5;
    case ftBlob: case ftMemo: case ftGraphic: case ftFmtMemo: case ftParadoxOle: case ftDBaseOle:
    case ftTypedBinary: case ftOraBlob: case ftOraClob: return 6;
    // Adding the type to 100 keeps the other types clear of families 1 to 6, so each of them
    // matches only itself.
    default: return 100 + static_cast<int>(type);
  }
}

}  // namespace

// Ties data fields to their definitions by name, and lays the other fields out one after another
// in the calculated area. Two calculated fields of 4 and 8 bytes get offsets 0 and 4, and
// calc_fields_size_ ends at 12. With binding false each field is reset to 0, 0.
void TDataSet::BindFields(bool binding) {
  calc_fields_size_ = 0;
  for (const auto& field : fields_.items_) {
    if (!binding) {
      field->Bind(0, 0);
      continue;
    }
    if (field->FieldKind() == fkData) {
      const TFieldDef* def = field_defs_.Find(field->FieldName());
      if (!def) DatabaseError(FormatMessage(msg::kFieldNotFound, field->FieldName()), this);
      // A field created in advance may differ in exact type, for example ftInteger over
      // ftSmallint, but not in family.
      if (TypeFamily(def->DataType()) != TypeFamily(field->DataType()))
        DatabaseError(FormatMessage(msg::kFieldTypeMismatch, field->FieldName()), this);
      field->Bind(def->FieldNo(), 0);
    } else {
      field->Bind(0, calc_fields_size_);
      calc_fields_size_ += field->DataSize();
    }
  }
}

// The reverse of CreateFields: builds definitions from existing data fields. Calculated and lookup
// fields are left out and take no number, so data, calculated, data gives field numbers 1 and 2.
void TDataSet::InitFieldDefsFromFields() {
  field_defs_.Clear();
  for (const auto& field : fields_.items_) {
    if (field->FieldKind() != fkData) continue;
    TFieldDef& def = field_defs_.Add(field->FieldName(), field->DataType(), field->Size(), field->Required());
    if (field->ReadOnly()) def.SetAttributes(faReadonly);
  }
}

// ---- The record window -----------------------------------------------------

void TDataSet::SetActiveRecordIndex(int index) {
  if (record_count_ == 0) return;
  active_record_ = std::clamp(index, 0, record_count_ - 1);
}

// Null while the dataset is closed. On an open, empty dataset it returns buffer 0, which holds no
// record.
TRecordBuffer TDataSet::ActiveBuffer() const {
  return buffers_.empty() ? nullptr : buffers_[static_cast<size_t>(active_record_)].get();
}

// Sizes the window for the most demanding link: with links asking for 20 and 1 records it is 20.
// Without links it is 1.
void TDataSet::UpdateBufferCount() {
  int wanted = 1;
  for (TDataSource* source : data_sources_)
    for (TDataLink* link : source->links_) wanted = std::max(wanted, link->BufferCount());
  SetBufferCount(wanted);
}

// Resizes the window around the active record. Shrinking from 10 records to 5 with active_record_
// 7 drops 7 - 4 = 3 from the front, which leaves active_record_ at 4 and record_count_ at min(7,
// 5) = 5.
void TDataSet::SetBufferCount(int count) {
  assert(count >= 1 && "a dataset keeps at least one record buffer");
  if (count == buffer_count_) return;
  // Every buffer plus the scratch one; records that no longer fit drop off
  // the end of the window, which stays around the active record.
  if (count < buffer_count_ && record_count_ > count) {
    const int drop_front = std::max(0, active_record_ - (count - 1));
    for (int i = 0; i < drop_front; ++i) MoveBuffer(0, static_cast<int>(buffers_.size()) - 1);
    active_record_ -= drop_front;
    record_count_ = std::min(record_count_ - drop_front, count);
    // The indexes have shifted, so current_record_ no longer names the buffer the cursor is on.
    CursorPosChanged();
  }
  while (static_cast<int>(buffers_.size()) < count + 1) buffers_.push_back(AllocRecordBuffer());
  // One more than count, for the spare buffer. When the window shrinks, this frees the buffers
  // rotated to the end.
  buffers_.resize(static_cast<size_t>(count + 1));
  buffer_count_ = count;
  if (state_ == dsBrowse && record_count_ > 0) {
    // Fill the window, later records first, earlier ones if the end came.
    GetNextRecords();
    if (record_count_ < buffer_count_) GetPriorRecords();
    DataEvent(deDataSetChange);
  }
}

// An empty window counts as both beginning and end. A current_record_ of -1 matches no buffer, so
// the next SetCurrentRecord has to position the cursor.
void TDataSet::ClearBuffers() {
  record_count_ = 0;
  active_record_ = 0;
  current_record_ = -1;
  bof_ = true;
  eof_ = true;
}

// Declares buffer 0 the only record, active and under the cursor. It clears bof_ and eof_, so
// callers that land on an end set the flag afterwards.
void TDataSet::ActivateBuffers() {
  record_count_ = 1;
  active_record_ = 0;
  current_record_ = 0;
  bof_ = false;
  eof_ = false;
}

// Moves one buffer and shifts those between by one place, keeping their order. With A B C D,
// moving 0 to 3 gives B C D A, and 3 to 0 gives D A B C. Only pointers move, so a TRecordBuffer
// keeps addressing the same record.
void TDataSet::MoveBuffer(int from, int to) {
  if (from == to) return;
  auto& b = buffers_;
  if (from < to)
    std::rotate(b.begin() + from, b.begin() + from + 1, b.begin() + to + 1);
  else
    std::rotate(b.begin() + to, b.begin() + from, b.begin() + from + 1);
}

// Puts the cursor on the record of a window buffer, and costs nothing if it is already there.
// Buffers flagged bfBOF or bfEOF hold a new record with no place of its own, so the cursor goes to
// that end instead.
void TDataSet::SetCurrentRecord(int index) {
  if (current_record_ == index) return;
  TRecordBuffer buffer = buffers_[static_cast<size_t>(index)].get();
  switch (GetBookmarkFlag(buffer)) {
    case bfCurrent:
    case bfInserted: InternalSetToRecord(buffer); break;
    case bfBOF: InternalFirst(); break;
    case bfEOF: InternalLast(); break;
  }
  current_record_ = index;
}

void TDataSet::UpdateCursorPos() {
  if (record_count_ > 0) SetCurrentRecord(active_record_);
}

// Extends the window by the record after its last one. In a full window the first buffer becomes
// the spare, so active_record_ keeps its number but now names the following record; MoveBy relies
// on that.
bool TDataSet::GetNextRecord() {
  TGetMode mode = gmNext;
  if (record_count_ > 0) {
    SetCurrentRecord(record_count_ - 1);
    // The record an insert moved aside is still the cursor's record.
    if (state_ == dsInsert && current_record_ == active_record_ && GetBookmarkFlag(ActiveBuffer()) == bfCurrent)
      mode = gmCurrent;
  }
  if (GetRecord(buffers_[static_cast<size_t>(record_count_)].get(), mode, true) != grOK) {
    // The failed read may have moved the cursor off the last record, so its remembered position is
    // given up.
    CursorPosChanged();
    return false;
  }
  if (record_count_ == 0) {
    ActivateBuffers();
  } else if (record_count_ < buffer_count_) {
    ++record_count_;
  } else {
    MoveBuffer(0, record_count_);
  }
  current_record_ = record_count_ - 1;
  return true;
}

// Extends the window by the record before its first one. While there is room, active_record_ grows
// along and stays on its record. In a full window the last record becomes the spare and the index
// stays, so it names the record one earlier.
bool TDataSet::GetPriorRecord() {
  if (record_count_ > 0) SetCurrentRecord(0);
  if (GetRecord(buffers_[static_cast<size_t>(record_count_)].get(), gmPrior, true) != grOK) {
    CursorPosChanged();
    return false;
  }
  if (record_count_ == 0) {
    ActivateBuffers();
  } else {
    MoveBuffer(record_count_, 0);
    if (record_count_ < buffer_count_) {
      ++record_count_;
      ++active_record_;
    }
  }
  current_record_ = 0;
  return true;
}

int TDataSet::GetNextRecords() {
  int count = 0;
  while (record_count_ < buffer_count_ && GetNextRecord()) ++count;
  return count;
}

int TDataSet::GetPriorRecords() {
  int count = 0;
  while (record_count_ < buffer_count_ && GetPriorRecord()) ++count;
  return count;
}

// ---- Navigation ------------------------------------------------------------

void TDataSet::First() {
  // Posts or cancels a pending edit before ClearBuffers discards the buffer that holds it.
  CheckBrowseMode();
  if (BeforeScroll) BeforeScroll(*this);
  ClearBuffers();
  try {
    InternalFirst();
    // With record_count_ at 0 the fetch does not reposition the cursor, so it reads on from where
    // InternalFirst left it.
    GetNextRecord();
    GetNextRecords();
  } catch (...) {
    bof_ = true;
    DataEvent(deDataSetChange);
    throw;
  }
  // ActivateBuffers cleared the flag during the fetch. On an empty dataset eof_ also stays true
  // from ClearBuffers.
  bof_ = true;
  DataEvent(deDataSetChange);
  if (AfterScroll) AfterScroll(*this);
}

void TDataSet::Last() {
  CheckBrowseMode();
  if (BeforeScroll) BeforeScroll(*this);
  ClearBuffers();
  try {
    InternalLast();
    GetPriorRecord();
    // Each earlier record pushes the active one up. With 5 buffers and 1,000,000 records the
    // window ends up holding 999,996 to 1,000,000, with active_record_ at 4.
    GetPriorRecords();
  } catch (...) {
    eof_ = true;
    DataEvent(deDataSetChange);
    throw;
  }
  eof_ = true;
  DataEvent(deDataSetChange);
  if (AfterScroll) AfterScroll(*this);
}

// Moves the active record and returns the signed number of steps made, which is smaller than asked
// when an end is reached. A pending edit is settled even if distance is 0.
int TDataSet::MoveBy(int distance) {
  CheckBrowseMode();
  int moved = 0;
  if (!((distance > 0 && !eof_) || (distance < 0 && !bof_))) return 0;
  if (BeforeScroll) BeforeScroll(*this);
  bof_ = false;
  eof_ = false;
  const int old_record_count = record_count_;
  int scroll = 0;  // how far the records moved within the window
  // A changed record count calls for a full update. Otherwise the sources get the distance by
  // which the rows shifted.
  const auto finish = [&] {
    if (record_count_ != old_record_count)
      DataEvent(deDataSetChange);
    else
      DataEvent(deDataSetScroll, nullptr, scroll);
  };
  try {
    for (; distance > 0; --distance, ++moved) {
      if (active_record_ < record_count_ - 1) {
        ++active_record_;
        continue;
      }
      // Taken before the fetch, which may fill the window. Only a full window shifts its rows:
      // with 5 full buffers and active_record_ 4, moving 3 on gives scroll -3 and leaves the index
      // at 4.
      const int shift = record_count_ < buffer_count_ ? 0 : 1;
      if (!GetNextRecord()) {
        eof_ = true;
        break;
      }
      scroll -= shift;
      // Only a window that grew has room after the active record; in a full one the rotation
      // already made the step.
      if (active_record_ < record_count_ - 1) ++active_record_;
    }
    for (; distance < 0; ++distance, --moved) {
      if (active_record_ > 0) {
        --active_record_;
        continue;
      }
      const int shift = record_count_ < buffer_count_ ? 0 : 1;
      if (!GetPriorRecord()) {
        bof_ = true;
        break;
      }
      scroll += shift;
      if (active_record_ > 0) --active_record_;
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
  if (AfterScroll) AfterScroll(*this);
  return moved;
}

// Rebuilds the window around the cursor's record. rmExact raises an error if that record is gone;
// otherwise the next and then the previous record stand in for it, and the window empties if there
// is neither. Without rmExact or rmCursor the cursor is first put on the active record.
void TDataSet::Resync(TResyncMode mode) {
  if (!(mode & (rmExact | rmCursor))) UpdateCursorPos();
  TRecordBuffer scratch = buffers_[static_cast<size_t>(record_count_)].get();
  if (mode & rmExact) {
    CursorPosChanged();
    if (GetRecord(scratch, gmCurrent, true) != grOK) DatabaseError(msg::kRecordNotFound, this);
  } else if (GetRecord(scratch, gmCurrent, false) != grOK && GetRecord(scratch, gmNext, false) != grOK &&
             GetRecord(scratch, gmPrior, false) != grOK) {
    ClearBuffers();
    DataEvent(deDataSetChange);
    return;
  }
  // How many records to fetch before the active one, taken before ActivateBuffers zeroes the
  // index. Centred in 5 buffers that is (5 - 1) / 2 = 2; otherwise the active row keeps its place
  // if enough earlier records exist.
  int count = (mode & rmCenter) ? (buffer_count_ - 1) / 2 : active_record_;
  MoveBuffer(record_count_, 0);
  ActivateBuffers();
  try {
    while (count > 0 && GetPriorRecord()) --count;
    GetNextRecords();
    // If the end of the data leaves the window short, it is filled up with earlier records.
    GetPriorRecords();
  } catch (...) {
    DataEvent(deDataSetChange);
    throw;
  }
  DataEvent(deDataSetChange);
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  UpdateCursorPos();
  InternalRefresh();
  Resync(0);
}

// ---- Editing ---------------------------------------------------------------

void TDataSet::CheckCanModify() {
  if (!CanModify()) DatabaseError(msg::kDataSetReadOnly, this);
}

// Runs an operation until it succeeds or the handler gives up. daFail, the preset when there is no
// handler, rethrows; daAbort calls Abort; any other action tries again. Exceptions other than
// EDatabaseError pass straight through.
void TDataSet::CheckOperation(const std::function<void()>& operation, const TDataSetErrorEvent& handler) {
  for (;;) {
    try {
      operation();
      return;
    } catch (const EDatabaseError& error) {
      TDataAction action = daFail;
      if (handler) handler(*this, error, action);
      if (action == daFail) throw;
      if (action == daAbort) Abort();
    }
  }
}

void TDataSet::Edit() {
  if (InWriteState(state_)) return;
  // With no record to edit, editing starts a new one.
  if (record_count_ == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  CheckCanModify();
  if (BeforeEdit) BeforeEdit(*this);
  UpdateCursorPos();
  CheckOperation([this] { InternalEdit(); }, OnEditError);
  GetCalcFields(ActiveBuffer());
  // Comes after InternalEdit succeeded, so a failed edit leaves the dataset browsing.
  SetState(dsEdit);
  DataEvent(deRecordChange);
  if (AfterEdit) AfterEdit(*this);
}

void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  CheckCanModify();
  if (BeforeInsert) BeforeInsert(*this);
  if (BeforeScroll) BeforeScroll(*this);
}

void TDataSet::EndInsertAppend() {
  SetState(dsInsert);
  try {
    if (OnNewRecord) OnNewRecord(*this);
  } catch (...) {
    // A failing OnNewRecord undoes the insert, so the dataset is browsing again when the exception
    // leaves.
    UpdateCursorPos();
    InternalCancel();
    SetState(dsBrowse);
    Resync(0);
    throw;
  }
  // Values set by OnNewRecord do not count as changes, so CheckBrowseMode cancels a new record
  // that nobody touched instead of posting it.
  modified_ = false;
  DataEvent(deDataSetChange);
  if (AfterInsert) AfterInsert(*this);
  if (AfterScroll) AfterScroll(*this);
}

void TDataSet::InitRecord(TRecordBuffer buffer) {
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  SetBookmarkFlag(buffer, bfInserted);
}

void TDataSet::Insert() {
  BeginInsertAppend();
  UpdateCursorPos();
  // The spare becomes the active row and later rows move down. With 3 of 5 buffers used and
  // active_record_ 1, buffer 3 moves to 1, old rows 1 and 2 become 2 and 3, and current_record_
  // goes from 1 to 2.
  MoveBuffer(record_count_, active_record_);
  TRecordBuffer buffer = ActiveBuffer();
  InitRecord(buffer);
  if (record_count_ == 0)
    SetBookmarkFlag(buffer, bfBOF);
  else
    SetBookmarkFlag(buffer, bfInserted);
  if (record_count_ < buffer_count_) ++record_count_;
  // The cursor's record moved one buffer on.
  if (current_record_ >= active_record_) ++current_record_;
  // In a full window the cursor's record may have been pushed into the spare buffer.
  if (current_record_ >= record_count_) current_record_ = -1;
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::Append() {
  BeginInsertAppend();
  ClearBuffers();
  TRecordBuffer buffer = buffers_[0].get();
  InitRecord(buffer);
  SetBookmarkFlag(buffer, bfEOF);
  record_count_ = 1;
  bof_ = false;
  // Reads backwards from the end, since the bfEOF flag sends the cursor to InternalLast. The new
  // record stays active and last in the window.
  GetPriorRecords();
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::UpdateRecord() {
  if (!InWriteState(state_) && state_ != dsSetKey) DatabaseError(msg::kNotEditing, this);
  DataEvent(deUpdateRecord);
}

void TDataSet::CheckRequiredFields() {
  for (const auto& field : fields_.items_)
    if (field->Required() && !field->ReadOnly() && field->FieldKind() == fkData && field->IsNull())
      DatabaseError(FormatMessage(msg::kFieldRequired, field->DisplayLabel()), this);
}

void TDataSet::Post() {
  // Lets controls write their pending text into the fields first, and raises an error outside
  // edit, insert and set-key states.
  UpdateRecord();
  if (!InWriteState(state_)) return;
  DataEvent(deCheckBrowseMode);
  if (BeforePost) BeforePost(*this);
  UpdateCursorPos();
  CheckOperation([this] { InternalPost(); }, OnPostError);
  // Reached only when InternalPost succeeded; a failed post stays in its write state with the
  // values kept.
  SetState(dsBrowse);
  Resync(0);
  if (AfterPost) AfterPost(*this);
}

void TDataSet::Cancel() {
  if (!InWriteState(state_)) return;
  DataEvent(deCheckBrowseMode);
  if (BeforeCancel) BeforeCancel(*this);
  // Read before the state changes. Dropping an inserted record moves the user to another one,
  // which undoing an edit does not.
  const bool scrolls = state_ == dsInsert;
  if (scrolls && BeforeScroll) BeforeScroll(*this);
  UpdateCursorPos();
  InternalCancel();
  SetState(dsBrowse);
  Resync(0);
  if (AfterCancel) AfterCancel(*this);
  if (scrolls && AfterScroll) AfterScroll(*this);
}

void TDataSet::Delete() {
  CheckActive();
  // The new record is not stored yet, so deleting it means cancelling the insert.
  if (state_ == dsInsert) {
    Cancel();
    return;
  }
  if (record_count_ == 0) DatabaseError(msg::kDataSetEmpty, this);
  DataEvent(deCheckBrowseMode);
  if (BeforeDelete) BeforeDelete(*this);
  if (BeforeScroll) BeforeScroll(*this);
  UpdateCursorPos();
  CheckOperation([this] { InternalDelete(); }, OnDeleteError);
  SetState(dsBrowse);
  Resync(0);
  if (AfterDelete) AfterDelete(*this);
  if (AfterScroll) AfterScroll(*this);
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(deCheckBrowseMode);
  if (InWriteState(state_)) {
    // Has to come before the test: text still held in a control reaches its field here and sets
    // modified_.
    UpdateRecord();
    if (modified_)
      Post();
    else
      Cancel();
  } else if (state_ == dsSetKey) {
    SetState(dsBrowse);
  }
}

// ---- Calculated fields ------------------------------------------------------

void TDataSet::GetCalcFields(TRecordBuffer buffer) {
  if (calc_fields_size_ == 0 && !OnCalcFields) return;
  TRecordBuffer saved_buffer = calc_buffer_;
  calc_buffer_ = buffer;
  struct RestoreBuffer {
    TRecordBuffer& target;
    TRecordBuffer value;
    ~RestoreBuffer() { target = value; }
  } restore{calc_buffer_, saved_buffer};
  // In dsCalcFields a field change neither sets modified_ nor starts GetCalcFields again, which
  // would otherwise recurse.
  TempState temp(state_, dsCalcFields);
  ClearCalcFields(buffer);
  CalculateLookupFields();
  if (OnCalcFields) OnCalcFields(*this);
}

// Fills lookup fields from their other dataset. One key field passes a plain value; several, such
// as "A;B", pass an array in the same order. A failed search assigns the empty Variant.
void TDataSet::CalculateLookupFields() {
  for (const auto& field : fields_.items_) {
    if (!field->Lookup() || !field->LookupDataSet()) continue;
    std::vector<TField*> keys = GetFieldList(field->KeyFields());
    Variant key_values;
    if (keys.size() == 1) {
      key_values = keys[0]->AsVariant();
    } else {
      std::vector<Variant> items;
      for (TField* key : keys) items.push_back(key->AsVariant());
      key_values = Variant::Array(std::move(items));
    }
    const Variant result =
        field->LookupDataSet()->Lookup(field->LookupKeyFields(), key_values, field->LookupResultField());
    field->SetAsVariant(result);
  }
}

// ---- Bookmarks -------------------------------------------------------------

bool TDataSet::BookmarkAvailable() {
  return (state_ == dsBrowse || state_ == dsEdit) && !IsEmpty() && bookmark_size_ > 0 &&
         GetBookmarkFlag(ActiveBuffer()) == bfCurrent;
}

// Returns an empty bookmark when the active row is not a stored record; GotoBookmark ignores such
// a bookmark.
TBookmark TDataSet::GetBookmark() {
  TBookmark bookmark;
  if (!BookmarkAvailable()) return bookmark;
  bookmark.resize(static_cast<size_t>(bookmark_size_));
  GetBookmarkData(ActiveBuffer(), bookmark);
  return bookmark;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  if (bookmark.empty()) return;
  CheckBrowseMode();
  if (BeforeScroll) BeforeScroll(*this);
  InternalGotoBookmark(bookmark);
  Resync(rmExact | rmCenter);
  if (AfterScroll) AfterScroll(*this);
}

void TDataSet::GotoBookmark(const TBookmark& bookmark, int window_index) {
  if (bookmark.empty()) return;
  CheckBrowseMode();
  if (BeforeScroll) BeforeScroll(*this);
  InternalGotoBookmark(bookmark);
  // A resync that is not centred keeps as many records before the active
  // one as its index says.
  const int saved_index = active_record_;
  // Resync without rmCenter reads this as the number of earlier records wanted: 3 puts the target
  // on the fourth row if three records precede it. The inner max keeps the upper bound of clamp
  // from falling below 0.
  active_record_ = std::clamp(window_index, 0, std::max(buffer_count_ - 1, 0));
  try {
    Resync(rmExact);
  } catch (...) {
    active_record_ = std::min(saved_index, std::max(record_count_ - 1, 0));
    throw;
  }
  if (AfterScroll) AfterScroll(*this);
}

// The base accepts no bookmark as valid.
bool TDataSet::BookmarkValid(const TBookmark&) { return false; }

int TDataSet::CompareBookmarks(const TBookmark&, const TBookmark&) { return 0; }

// ---- Searching -------------------------------------------------------------

bool TDataSet::Locate(std::string_view, const Variant&, TLocateOptions) { return false; }

// Searches this dataset and returns to the saved record, with notifications held back meanwhile.
// Several result fields come back as an array; a closed or empty dataset, or no match, gives an
// empty Variant.
Variant TDataSet::Lookup(std::string_view key_fields, const Variant& key_values, std::string_view result_fields) {
  if (!Active() || IsEmpty()) return Variant();
  const TBookmark saved = GetBookmark();
  DisableControls();
  Variant result;
  try {
    if (Locate(key_fields, key_values, 0)) {
      std::vector<TField*> fields = GetFieldList(result_fields);
      if (fields.size() == 1) {
        result = fields[0]->AsVariant();
      } else {
        std::vector<Variant> items;
        for (TField* field : fields) items.push_back(field->AsVariant());
        result = Variant::Array(std::move(items));
      }
    }
    if (!saved.empty()) GotoBookmark(saved);
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
  return result;
}

// ---- Controls and events ---------------------------------------------------

void TDataSet::DisableControls() {
  // Calls nest; only the outermost one records the state that EnableControls compares with.
  if (disable_count_++ == 0) {
    disable_state_ = state_;
    layout_changed_while_disabled_ = false;
  }
}

void TDataSet::EnableControls() {
  assert(disable_count_ > 0 && "EnableControls matches an earlier DisableControls");
  if (disable_count_ == 0 || --disable_count_ > 0) return;
  // One event stands in for all those held back. The second is skipped if the dataset was closed
  // at either end, where the state event alone tells of the opening or closing.
  if (state_ != disable_state_) NotifySources(deUpdateState, nullptr, 0);
  if (state_ != dsInactive && disable_state_ != dsInactive)
    NotifySources(layout_changed_while_disabled_ ? deLayoutChange : deDataSetChange, nullptr, 0);
}

void TDataSet::DataEvent(TDataEvent event, const TField* field, int info) {
  if (event == deFieldChange) {
    // Changes to calculated and lookup fields do not count, so they alone never cause a post.
    if (field && field->FieldKind() == fkData && InWriteState(state_)) modified_ = true;
    if (field && state_ != dsSetKey) {
      // A change to a stored field during an edit recomputes the fields that depend on it, before
      // Change runs and the sources hear of it.
      if (!field->Calculated() && !field->Lookup() && (calc_fields_size_ > 0 || OnCalcFields) &&
          InWriteState(state_))
        GetCalcFields(ActiveBuffer());
      const_cast<TField*>(field)->Change();
    }
  }
  if (disable_count_ > 0) {
    if (event == deLayoutChange) layout_changed_while_disabled_ = true;
    // Field and record changes still reach the controls that edit them.
    if (event != deUpdateRecord && event != deCheckBrowseMode) return;
  }
  NotifySources(event, field, info);
}

void TDataSet::NotifySources(TDataEvent event, const TField* field, int info) {
  // Works on a copy, as a handler may attach or detach a source.
  for (TDataSource* source : std::vector<TDataSource*>(data_sources_)) source->DataEvent(event, field, info);
}

void TDataSet::AddDataSource(TDataSource* source) {
  data_sources_.push_back(source);
  // A closed dataset has no buffers to size; OpenCursor does it later.
  if (Active()) UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* source) {
  std::erase(data_sources_, source);
  if (Active()) UpdateBufferCount();
}

// Follows source to its dataset, then to that dataset's own source, and so on. The answer is true
// if the chain reaches this dataset, and false for a null source or a chain that ends.
bool TDataSet::IsLinkedTo(const TDataSource* source) {
  for (const TDataSource* s = source; s; s = s->DataSet() ? s->DataSet()->GetDataSource() : nullptr)
    if (s->DataSet() == this) return true;
  return false;
}

void TDataSet::SetFiltered(bool value) {
  if (filtered_ == value) return;
  // Settles a pending edit under the old setting before the flag changes.
  if (Active()) CheckBrowseMode();
  filtered_ = value;
}

// ---- Text and blobs --------------------------------------------------------

int CopyText(std::string_view text, std::span<char> dest) {
  // No room even for the terminator, so nothing is written.
  if (dest.empty()) return 0;
  // Keeps one byte for the terminator. "workstation-3" in 8 bytes becomes "worksta", and the
  // result is 7, without the terminator.
  const size_t n = std::min(text.size(), dest.size() - 1);
  std::memmove(dest.data(), text.data(), n);
  dest[n] = '\0';
  return static_cast<int>(n);
}

// The base converts nothing and copies alike in both directions.
int TDataSet::Translate(std::string_view src, std::span<char> dest, bool) { return CopyText(src, dest); }

std::unique_ptr<platform::Stream> TDataSet::CreateBlobStream(TField& field, TBlobStreamMode) {
  DatabaseError(FormatMessage(msg::kNotABlobField, field.FieldName()), this);
}

}  // namespace pagorix::dataset
