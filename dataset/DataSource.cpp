/*
 * Passes a dataset's events to the controls that show it. A source fans each event out to its
 * links, and a link first corrects its range of rows and then calls the virtual notification its
 * control overrides. State changes take a separate path: source and link each keep the last state
 * they saw and act only on a difference. The objects hold plain pointers to each other, so
 * connecting and disconnecting must register and unregister on both sides.
 */
#include "dataset/DataSource.h"

#include <algorithm>

namespace pagorix::dataset {

// ---- TDataSource -----------------------------------------------------------

TDataSource::~TDataSource() {
  // SetDataSource(nullptr) erases the link from links_, so the loop walks a copy.
  for (TDataLink* link : std::vector<TDataLink*>(links_)) link->SetDataSource(nullptr);
  SetDataSet(nullptr);
}

bool TDataSource::IsLinkedTo(const TDataSet* dataset) const {
  for (const TDataSource* source = this; source;) {
    TDataSet* followed = source->DataSet();
    if (!followed) return false;
    if (followed == dataset) return true;
    source = followed->GetDataSource();
    // Coming back to this source closes the circle; without this test the walk would not end.
    if (source == this) return false;
  }
  return false;
}

void TDataSource::SetDataSet(TDataSet* dataset) {
  if (dataset == dataset_) return;
  // Checked before anything changes, so a refused dataset leaves the old connection intact.
  if (dataset && dataset->IsLinkedTo(this)) DatabaseError(msg::kCircularDataLink, this);
  if (dataset_) dataset_->RemoveDataSource(this);
  dataset_ = dataset;
  if (dataset_) dataset_->AddDataSource(this);
  UpdateState();
}

void TDataSource::SetEnabled(bool value) {
  enabled_ = value;
  UpdateState();
}

void TDataSource::Edit() {
  if (auto_edit_ && dataset_ && State() == dsBrowse) dataset_->Edit();
}

void TDataSource::UpdateState() {
  const TDataSetState state = State();
  if (state == state_) return;
  const bool activity_changed = (state == dsInactive) != (state_ == dsInactive);
  // Stored before anyone is told, so a nested call that finds the same state returns at once.
  state_ = state;
  NotifyDataLinks(deUpdateState, nullptr, 0);
  if (activity_changed && dataset_ && dataset_->Active()) dataset_->UpdateBufferCount();
  if (OnStateChange) OnStateChange(*this);
}

void TDataSource::DataEvent(TDataEvent event, const TField* field, int info) {
  if (event == deUpdateState) {
    UpdateState();
    return;
  }
  // This is the stored state: a disabled source passes on nothing but state events, even while its
  // dataset is open.
  if (state_ == dsInactive) return;
  NotifyDataLinks(event, field, info);
  switch (event) {
    case deFieldChange:
    case deRecordChange:
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
      if (OnDataChange) OnDataChange(*this, event == deFieldChange ? field : nullptr);
      break;
    case deUpdateRecord:
      if (OnUpdateData) OnUpdateData(*this);
      break;
    default: break;
  }
}

void TDataSource::NotifyDataLinks(TDataEvent event, const TField* field, int info) {
  for (TDataLink* link : std::vector<TDataLink*>(links_)) link->DataEvent(event, field, info);
}

void TDataSource::AddDataLink(TDataLink* link) {
  links_.push_back(link);
  if (dataset_ && dataset_->Active()) dataset_->UpdateBufferCount();
}

void TDataSource::RemoveDataLink(TDataLink* link) {
  std::erase(links_, link);
  if (dataset_ && dataset_->Active()) dataset_->UpdateBufferCount();
}

// ---- TDataLink -------------------------------------------------------------

TDataLink::~TDataLink() {
  if (source_) source_->RemoveDataLink(this);
}

void TDataLink::SetDataSource(TDataSource* source) {
  if (source == source_) return;
  if (source_) {
    // Done while source_ is still set, so ActiveChanged can still reach the old dataset.
    SetActive(false);
    source_->RemoveDataLink(this);
  }
  source_ = source;
  if (source_) source_->AddDataLink(this);
  UpdateState();
}

void TDataLink::SetBufferCount(int count) {
  count = std::max(count, 1);
  if (count == buffer_count_) return;
  buffer_count_ = count;
  if (active_) {
    // The dataset adjusts its buffers first, because UpdateRange reads the resulting window.
    DataSet()->UpdateBufferCount();
    UpdateRange();
  }
}

int TDataLink::ActiveRecord() const {
  if (!active_) return 0;
  return DataSet()->ActiveRecord() - first_record_;
}

void TDataLink::SetActiveRecord(int row) {
  if (active_) DataSet()->SetActiveRecordIndex(first_record_ + row);
}

int TDataLink::RecordCount() const {
  if (!active_) return 0;
  // With 12 records in the window, first_record_ 10 and 5 rows, 2 rows hold records.
  return std::clamp(DataSet()->WindowRecordCount() - first_record_, 0, buffer_count_);
}

bool TDataLink::Edit() {
  if (!read_only_ && source_) source_->Edit();
  // UpdateState sets editing_ when the dataset's state change arrives, so this reports the outcome
  // rather than the request.
  return editing_;
}

void TDataLink::UpdateRecord() {
  // While set, field and record changes caused by UpdateData do not come back as RecordChanged; an
  // exception clears it too.
  updating_ = true;
  try {
    UpdateData();
  } catch (...) {
    updating_ = false;
    throw;
  }
  updating_ = false;
}

void TDataLink::SetActive(bool value) {
  if (active_ == value) return;
  active_ = value;
  first_record_ = 0;
  if (value) UpdateRange();
  ActiveChanged();
}

void TDataLink::UpdateState() {
  const TDataSetState state = source_ ? source_->State() : dsInactive;
  SetActive(state != dsInactive);
  const bool editing = state == dsEdit || state == dsInsert || state == dsSetKey;
  if (editing != editing_) {
    editing_ = editing;
    EditingChanged();
  }
}

int TDataLink::UpdateRange() {
  const TDataSet* dataset = DataSet();
  const int old_first = first_record_;
  const int active = dataset->ActiveRecord();
  if (active < first_record_) first_record_ = active;
  // With 5 rows from record 0 and record 7 active, the first row becomes 3, which puts the active
  // record on the last row.
  if (active >= first_record_ + buffer_count_) first_record_ = active - buffer_count_ + 1;
  // Show as many records as the window holds: no empty rows at the bottom
  // while earlier records are out of sight.
  const int records = dataset->WindowRecordCount();
  if (first_record_ + buffer_count_ > records) first_record_ = std::max(0, records - buffer_count_);
  if (first_record_ > active) first_record_ = active;
  return first_record_ - old_first;
}

void TDataLink::DataEvent(TDataEvent event, const TField* field, int info) {
  if (event == deUpdateState) {
    UpdateState();
    return;
  }
  if (!active_) return;
  switch (event) {
    case deFieldChange:
    case deRecordChange:
      if (!updating_) RecordChanged(field);
      break;
    case deDataSetChange:
      UpdateRange();
      DataSetChanged();
      break;
    case deDataSetScroll: {
      // The records moved `info` buffers within the dataset's window; the
      // link keeps its rows on the same records, then on the active one.
      first_record_ += info;
      // With 5 rows over a full window of 5 and record 4 active, info -1 makes first_record_ -1;
      // UpdateRange returns it to 0 and reports 1.
      DataSetScrolled(UpdateRange());
      break;
    }
    case deLayoutChange:
      UpdateRange();
      LayoutChanged();
      break;
    case deUpdateRecord: UpdateRecord(); break;
    case deCheckBrowseMode: CheckBrowseMode(); break;
    case deFocusControl: FocusControl(field); break;
    default: break;
  }
}

}  // namespace pagorix::dataset
