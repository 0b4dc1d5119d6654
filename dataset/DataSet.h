// TDataSet: the dataset framework's base class. It owns the fields, the
// field definitions, a window of record buffers and the dataset state, and
// drives navigation, editing and bookmarks; a descendant supplies the
// storage through the protected virtual operations (Internal*, GetRecord,
// buffer layout, field data).
//
// The record window: buffers_[0 .. record_count_) hold consecutive records
// of the dataset's order, active_record_ is the current one, and one more
// buffer (buffers_[record_count_]) is scratch space for fetching. The
// window holds BufferCount records, the most rows any linked control shows,
// so a grid of 30 rows over a table of a million records keeps 31 buffers.
// current_record_ is the buffer the storage's cursor stands on (-1: not
// known); UpdateCursorPos brings the cursor to the active record.
//
// Data links (TDataLink) hear of every change through their data source:
// whole-window changes, scrolls by a distance, record and field changes,
// state and layout changes. DisableControls holds these back until the
// matching EnableControls, which then tells every link to resynchronise.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dataset/DatabaseError.h"
#include "dataset/FieldDefs.h"
#include "dataset/Fields.h"
#include "dataset/Variant.h"
#include "platform/stream.h"

namespace pagorix::dataset {

class TDataSource;

enum TDataSetState {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
  dsOldValue,
  dsCurValue,
  dsBlockRead,
  dsInternalCalc,
  dsOpening,
};

enum TGetMode { gmCurrent, gmNext, gmPrior };
enum TGetResult { grOK, grBOF, grEOF, grError };
enum TBookmarkFlag : uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };

enum TDataEvent {
  deFieldChange,
  deRecordChange,
  deDataSetChange,
  deDataSetScroll,
  deLayoutChange,
  deUpdateRecord,
  deUpdateState,
  deCheckBrowseMode,
  dePropertyChange,
  deFieldListChange,
  deFocusControl,
};

enum TLocateOption : uint8_t { loCaseInsensitive = 1 << 0, loPartialKey = 1 << 1 };
using TLocateOptions = uint8_t;

// rmExact: the cursor's record must be there; rmCenter: put it mid-window;
// rmCursor: start from the cursor's record, where the caller placed it,
// rather than from the active record.
enum TResyncOption : uint8_t { rmExact = 1 << 0, rmCenter = 1 << 1, rmCursor = 1 << 2 };
using TResyncMode = uint8_t;

enum TDataAction { daFail, daAbort, daRetry };
enum TBlobStreamMode { bmRead, bmWrite, bmReadWrite };

// A bookmark: a copy of a record's bookmark data; empty means none.
using TBookmark = std::vector<uint8_t>;

// A record buffer: one heap block whose layout the descendant defines.
using TRecordBuffer = uint8_t*;

// Copies `text` into `dest` as NUL-terminated text, cut to fit; `dest` may
// overlap `text`. Returns the bytes copied (0 for an empty `dest`).
int CopyText(std::string_view text, std::span<char> dest);

class TFields {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  TField& operator[](int index) const { return *items_.at(static_cast<size_t>(index)); }
  TField* FindField(std::string_view name) const;
  int IndexOf(const TField* field) const;

 private:
  friend class TDataSet;
  std::vector<std::unique_ptr<TField>> items_;
};

class TDataSet : public TComponent {
 public:
  using TDataSetNotifyEvent = std::function<void(TDataSet&)>;
  using TFilterRecordEvent = std::function<void(TDataSet&, bool& accept)>;
  using TDataSetErrorEvent = std::function<void(TDataSet&, const EDatabaseError&, TDataAction&)>;

  TDataSet();
  ~TDataSet() override;
  TDataSet(const TDataSet&) = delete;
  TDataSet& operator=(const TDataSet&) = delete;

  // Opening and closing.
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  bool Active() const { return state_ != dsInactive; }
  void SetActive(bool value);
  TDataSetState State() const { return state_; }

  // Navigation.
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  int MoveBy(int distance);
  bool Eof() const { return eof_; }
  bool Bof() const { return bof_; }
  bool IsEmpty() const { return active_record_ >= record_count_; }
  virtual int32_t RecNo() { return -1; }
  virtual void SetRecNo(int32_t) {}
  virtual int32_t RecordCount() { return -1; }

  // Editing.
  void Edit();
  void Append();
  void Insert();
  void Post();
  void Cancel();
  void Delete();
  void CheckBrowseMode();
  bool Modified() const { return modified_; }
  void SetModified(bool value) { modified_ = value; }
  virtual bool CanModify() { return true; }

  // Re-reading. Resync fills the window around the active record (the next
  // or prior one when it is no longer visible), or around the cursor's
  // record with rmExact or rmCursor.
  void Resync(TResyncMode mode);
  void Refresh();
  void CursorPosChanged() { current_record_ = -1; }
  void UpdateCursorPos();

  // Bookmarks.
  TBookmark GetBookmark();
  void GotoBookmark(const TBookmark& bookmark);
  // The same, with the record shown at position `window_index` of the
  // record window (as near to it as the records before it allow) instead of
  // in its middle: work that moved the cursor and comes back to where it
  // was leaves the controls' rows as they were.
  void GotoBookmark(const TBookmark& bookmark, int window_index);
  void FreeBookmark(TBookmark& bookmark) { bookmark.clear(); }
  virtual bool BookmarkValid(const TBookmark& bookmark);
  // -1, 0 or 1; an empty bookmark orders after every other.
  virtual int CompareBookmarks(const TBookmark& a, const TBookmark& b);

  // Searching.
  virtual bool Locate(std::string_view key_fields, const Variant& key_values, TLocateOptions options);
  // The result fields' values (an array for several names) of the record
  // whose key fields hold the key values; null when there is none. The
  // dataset's position does not change.
  virtual Variant Lookup(std::string_view key_fields, const Variant& key_values, std::string_view result_fields);

  // Controls.
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return disable_count_ > 0; }

  // Filtering.
  bool Filtered() const { return filtered_; }
  virtual void SetFiltered(bool value);
  TFilterRecordEvent OnFilterRecord;

  // Fields.
  TFields& Fields() { return fields_; }
  int FieldCount() const { return fields_.Count(); }
  TFieldDefs& FieldDefs() { return field_defs_; }
  TField* FindField(std::string_view name) const { return fields_.FindField(name); }
  TField& FieldByName(std::string_view name) const;
  // The fields named in a ";"-separated list; an unknown name fails.
  std::vector<TField*> GetFieldList(std::string_view names) const;
  // Adds a persistent field (one that stays while the dataset is closed and
  // defines the storage's layout for a new table). The dataset owns it.
  template <typename FieldClass, typename... Args>
  FieldClass& AddField(std::string name, Args&&... args) {
    auto field = std::make_unique<FieldClass>(std::forward<Args>(args)...);
    FieldClass& ref = *field;
    field->SetFieldName(std::move(name));
    AdoptField(std::move(field));
    return ref;
  }
  bool DefaultFields() const { return default_fields_; }

  // Text between the storage's code page and the program's (to_oem: program
  // to storage). `dest` receives a NUL-terminated result and may be the
  // memory `src` views. Returns the bytes written; the base copies.
  virtual int Translate(std::string_view src, std::span<char> dest, bool to_oem);
  // False when Translate copies text unchanged, so fields may skip it.
  virtual bool TextNeedsTranslation() const { return false; }
  // A stream over a blob field's value in the current record.
  virtual std::unique_ptr<platform::Stream> CreateBlobStream(TField& field, TBlobStreamMode mode);

  // The dataset's master data source, if it follows one.
  virtual TDataSource* GetDataSource() { return nullptr; }
  bool IsLinkedTo(const TDataSource* source);

  // Events.
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent OnNewRecord, OnCalcFields;
  TDataSetErrorEvent OnPostError, OnEditError, OnDeleteError;

  // The record window, for data links.
  int BufferCount() const { return buffer_count_; }
  int ActiveRecord() const { return active_record_; }
  int WindowRecordCount() const { return record_count_; }
  // Makes another record of the window the active one without moving the
  // cursor or telling anyone: a control reads the rows it shows this way,
  // then puts the active record back.
  void SetActiveRecordIndex(int index);

  // The field's value in the current record into `buffer` (value form of
  // its type; empty: null test only); false for null.
  virtual bool GetFieldData(const TField& field, std::span<uint8_t> buffer) = 0;
  // Stores the value form in `buffer` (empty: null) into the current record.
  virtual void SetFieldData(TField& field, std::span<const uint8_t> buffer) = 0;

 protected:
  // Storage operations a descendant provides.
  virtual std::unique_ptr<uint8_t[]> AllocRecordBuffer() = 0;
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual bool IsCursorOpen() const = 0;
  virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool do_check) = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalInitRecord(TRecordBuffer buffer) = 0;
  virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
  virtual void InternalGotoBookmark(std::span<const uint8_t> bookmark) = 0;
  virtual void GetBookmarkData(TRecordBuffer buffer, std::span<uint8_t> data) = 0;
  virtual void SetBookmarkData(TRecordBuffer buffer, std::span<const uint8_t> data) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) = 0;
  virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) = 0;
  virtual void InternalEdit() {}
  virtual void InternalPost() = 0;
  virtual void InternalCancel() {}
  virtual void InternalDelete() = 0;
  virtual void InternalInsert() {}
  virtual void InternalRefresh() {}
  virtual void InternalInitFieldDefs() = 0;
  virtual void InternalHandleException() {}
  virtual void ClearCalcFields(TRecordBuffer) {}
  virtual int32_t GetRecordSize() = 0;

  // Helpers for descendants.
  TRecordBuffer ActiveBuffer() const;
  // The buffer calculated fields are being computed into (dsCalcFields).
  TRecordBuffer CalcBuffer() const { return calc_buffer_; }
  int32_t CalcFieldsSize() const { return calc_fields_size_; }
  int32_t BookmarkSize() const { return bookmark_size_; }
  void SetBookmarkSize(int32_t size) { bookmark_size_ = size; }
  void SetState(TDataSetState state);
  void SetTempState(TDataSetState state, TDataSetState& saved);
  void RestoreState(TDataSetState saved) { state_ = saved; }
  // Computes calculated and lookup fields into `buffer`.
  void GetCalcFields(TRecordBuffer buffer);
  void DataEvent(TDataEvent event, const TField* field = nullptr, int info = 0);
  // Default fields: one per field definition that is not hidden.
  void CreateFields();
  // Binds every field to its definition (data fields) or to a place in the
  // calculated-field area; an unbound data field fails with "Field '%s' not
  // found".
  void BindFields(bool binding);
  void DestroyDefaultFields();
  // Field definitions from the persistent fields.
  void InitFieldDefsFromFields();
  void CheckActive() const;
  void CheckInactive() const;
  // Fails with "Field '%s' must have a value" for an empty required field.
  void CheckRequiredFields();
  // Runs `operation`; a database error goes to `handler`, which may ask to
  // retry, abort silently or fail.
  void CheckOperation(const std::function<void()>& operation, const TDataSetErrorEvent& handler);

 private:
  friend class TDataSource;
  friend class TDataLink;
  friend class TField;
  friend class TFieldDefs;
  void AdoptField(std::unique_ptr<TField> field);
  void OpenCursor();
  void CloseCursor();
  void SetBufferCount(int count);
  void UpdateBufferCount();
  void ClearBuffers();
  void ActivateBuffers();
  void SetCurrentRecord(int index);
  bool GetNextRecord();
  bool GetPriorRecord();
  int GetNextRecords();
  int GetPriorRecords();
  // Moves buffer `from` to position `to`, shifting those between.
  void MoveBuffer(int from, int to);
  void InitRecord(TRecordBuffer buffer);
  void BeginInsertAppend();
  void EndInsertAppend();
  void UpdateRecord();
  void CheckCanModify();
  void CalculateLookupFields();
  bool BookmarkAvailable();
  void NotifySources(TDataEvent event, const TField* field, int info);
  void AddDataSource(TDataSource* source);
  void RemoveDataSource(TDataSource* source);

  TDataSetState state_ = dsInactive;
  TFields fields_;
  TFieldDefs field_defs_{this};
  bool default_fields_ = false;
  std::vector<std::unique_ptr<uint8_t[]>> buffers_;
  int buffer_count_ = 0;
  int record_count_ = 0;
  int active_record_ = 0;
  int current_record_ = -1;
  bool bof_ = true;
  bool eof_ = true;
  bool modified_ = false;
  bool filtered_ = false;
  int32_t bookmark_size_ = 0;
  int32_t calc_fields_size_ = 0;
  TRecordBuffer calc_buffer_ = nullptr;
  int disable_count_ = 0;
  TDataSetState disable_state_ = dsInactive;
  bool layout_changed_while_disabled_ = false;
  std::vector<TDataSource*> data_sources_;
};

}  // namespace pagorix::dataset
