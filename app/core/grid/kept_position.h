// The operator's place in the job log, kept across work of the program's
// own that moves the log's cursor: a scan searches and appends jobs in the
// dataset that the grid shows. Meanwhile the grid hears nothing; afterwards
// the record the operator was on is current again, on the same row of the
// grid, so a question the operator is answering ("Удалить запись?"), a
// report on the selected cell and a cell being typed into still belong to
// that record. A new row the operator had begun and not yet filled is set
// aside (the work needs the dataset browsing) and begun again at the end.
//
// With `follow_last`, an operator who was on the log's last record is
// watching its end: afterwards the last record is current, so new jobs
// come into view as they did before anyone looked.
#pragma once

#include "dataset/DataSet.h"

namespace pagorix::app {

class TKeptPosition {
 public:
  TKeptPosition(dataset::TDataSet& dataset, bool follow_last);
  // Restores, unless Restore() did; its errors are dropped here.
  ~TKeptPosition();
  TKeptPosition(const TKeptPosition&) = delete;
  TKeptPosition& operator=(const TKeptPosition&) = delete;

  // Back to the kept record (or on to the last one) and the new row begun
  // again; the controls hear of the change once. Errors are thrown.
  void Restore();

 private:
  dataset::TDataSet& dataset_;
  bool kept_ = false;
  dataset::TBookmark bookmark_;
  int window_index_ = 0;
  bool on_last_record_ = false;
  bool new_row_set_aside_ = false;
};

}  // namespace pagorix::app
