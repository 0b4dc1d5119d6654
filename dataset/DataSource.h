// TDataSource connects a dataset to the controls that show it; each control
// holds a TDataLink to the source and hears of the dataset's changes
// through the link's virtual notifications.
//
// A link sees a window of BufferCount consecutive records of the dataset
// (its rows on screen). ActiveRecord is the current record's row within
// that window; DataSetScrolled(distance) says the rows moved by `distance`
// (positive: towards later records) while the same records stayed in view.
#pragma once

#include <functional>
#include <vector>

#include "dataset/DataSet.h"

namespace pagorix::dataset {

class TDataLink;

class TDataSource : public TComponent {
 public:
  using TDataChangeEvent = std::function<void(TDataSource&, const TField*)>;
  using TNotifyEvent = std::function<void(TDataSource&)>;

  TDataSource() = default;
  ~TDataSource() override;
  TDataSource(const TDataSource&) = delete;
  TDataSource& operator=(const TDataSource&) = delete;

  TDataSet* DataSet() const { return dataset_; }
  // Fails with "Circular datalinks are not allowed" when the dataset
  // follows this source, directly or through other sources.
  void SetDataSet(TDataSet* dataset);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  bool AutoEdit() const { return auto_edit_; }
  void SetAutoEdit(bool value) { auto_edit_ = value; }
  TDataSetState State() const { return dataset_ && enabled_ ? dataset_->State() : dsInactive; }
  // Puts the dataset into edit mode when AutoEdit allows it.
  void Edit();
  bool IsLinkedTo(const TDataSet* dataset) const;

  TDataChangeEvent OnDataChange;
  TNotifyEvent OnStateChange;
  TNotifyEvent OnUpdateData;

 private:
  friend class TDataSet;
  friend class TDataLink;
  void NotifyDataLinks(TDataEvent event, const TField* field, int info);
  void DataEvent(TDataEvent event, const TField* field, int info);
  void AddDataLink(TDataLink* link);
  void RemoveDataLink(TDataLink* link);
  void UpdateState();

  TDataSet* dataset_ = nullptr;
  bool enabled_ = true;
  bool auto_edit_ = true;
  TDataSetState state_ = dsInactive;
  std::vector<TDataLink*> links_;
};

class TDataLink {
 public:
  TDataLink() = default;
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* DataSource() const { return source_; }
  void SetDataSource(TDataSource* source);
  TDataSet* DataSet() const { return source_ ? source_->DataSet() : nullptr; }
  bool Active() const { return active_; }
  bool Editing() const { return editing_; }
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool value) { read_only_ = value; }

  int BufferCount() const { return buffer_count_; }
  // The rows this link shows; the dataset keeps at least this many buffers.
  void SetBufferCount(int count);
  // The current record's row in the link's window. Setting it makes that
  // row's record the active one for reading, without moving the cursor or
  // any notification; a control that paints its rows sets each in turn and
  // then restores the row it found.
  int ActiveRecord() const;
  void SetActiveRecord(int row);
  // Rows of the window that hold records.
  int RecordCount() const;
  // Puts the dataset into edit mode (through the source's AutoEdit); true
  // when the link is editing afterwards.
  bool Edit();
  // Asks every control to write its pending value into the record.
  void UpdateRecord();

 protected:
  virtual void ActiveChanged() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(int /*distance*/) { DataSetChanged(); }
  virtual void RecordChanged(const TField* /*field*/) {}
  virtual void EditingChanged() {}
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void UpdateData() {}
  virtual void CheckBrowseMode() {}
  virtual void FocusControl(const TField* /*field*/) {}

 private:
  friend class TDataSource;
  void DataEvent(TDataEvent event, const TField* field, int info);
  void SetActive(bool value);
  void UpdateState();
  // Keeps the active record inside the window; returns how far it moved.
  int UpdateRange();

  TDataSource* source_ = nullptr;
  bool active_ = false;
  bool editing_ = false;
  bool read_only_ = false;
  bool updating_ = false;
  int buffer_count_ = 1;
  int first_record_ = 0;
};

}  // namespace pagorix::dataset
