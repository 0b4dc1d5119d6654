#include "app/core/grid/kept_position.h"

namespace pagorix::app {

TKeptPosition::TKeptPosition(dataset::TDataSet& dataset, bool follow_last) : dataset_(dataset) {
  if (!dataset_.Active()) return;
  dataset_.DisableControls();
  kept_ = true;
  try {
    if (dataset_.State() == dataset::dsInsert && !dataset_.Modified()) {
      // What the work's first search would do with it anyway; here it is
      // remembered, so the operator gets the empty row back.
      dataset_.Cancel();
      new_row_set_aside_ = true;
    }
    bookmark_ = dataset_.GetBookmark();
    window_index_ = dataset_.ActiveRecord();
    if (follow_last && !new_row_set_aside_ && !bookmark_.empty()) {
      dataset_.Last();
      on_last_record_ = dataset_.CompareBookmarks(dataset_.GetBookmark(), bookmark_) == 0;
    }
  } catch (...) {
    // No destructor runs for a constructor that throws: the grid is given
    // its controls back here.
    dataset_.EnableControls();
    throw;
  }
}

TKeptPosition::~TKeptPosition() {
  try {
    Restore();
  } catch (...) {
    // The work's own error, if any, is the one that is reported.
  }
}

void TKeptPosition::Restore() {
  if (!kept_) return;
  kept_ = false;
  struct ControlsEnabled {
    dataset::TDataSet& dataset;
    ~ControlsEnabled() { dataset.EnableControls(); }
  } enable{dataset_};
  if (!dataset_.Active()) return;
  if (on_last_record_)
    dataset_.Last();
  else if (!bookmark_.empty())
    dataset_.GotoBookmark(bookmark_, window_index_);
  if (new_row_set_aside_) dataset_.Append();
}

}  // namespace pagorix::app
