// The number of records the job log shows (those not marked deleted) and
// their pages, for the window's status panel.
//
// Counted with one record scan when the dataset opens (and by Recount),
// then kept current as records are posted through the dataset, by the
// capture and by the grid alike: each posted record's pages take the
// place of what that record counted before (nothing for a new record;
// nothing afterwards for one marked deleted). Closing the dataset counts
// nothing.
//
// A count at open may be put off (a window shows itself first; a million
// records take a quarter of a second): `defer` is then given the count to
// run later, and until it has run Known() is false.
//
// It hooks the dataset's BeforePost, AfterPost, AfterOpen and AfterClose
// events, calling any handlers they had first, and puts those back when
// it goes; handlers set while it lives replace its own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "dbf/Dbf.h"

namespace pagorix::app {

class TJobLogTotals {
 public:
  using TDefer = std::function<void(std::function<void()> count)>;
  // Counts when `job_log` is open: at once, or through `defer`.
  explicit TJobLogTotals(dbf::TDbf& job_log, TDefer defer = {});
  ~TJobLogTotals();
  TJobLogTotals(const TJobLogTotals&) = delete;
  TJobLogTotals& operator=(const TJobLogTotals&) = delete;

  void Recount();
  // False while a count put off has not run.
  bool Known() const { return known_; }
  int64_t Records() const { return records_; }
  int64_t Pages() const { return pages_; }

  // After every change of the numbers.
  std::function<void()> OnChange;

 private:
  void Clear();
  void CountAtOpen();
  void NotePending();
  void ApplyPending();
  void Count(int32_t rec_no, std::optional<int64_t> pages);

  dbf::TDbf& job_log_;
  TDefer defer_;
  bool known_ = true;
  // Counts put off and not run yet; only the last one counts.
  int deferred_ = 0;
  dataset::TDataSet::TDataSetNotifyEvent before_post_, after_post_, after_open_, after_close_;
  // What each record counts: its pages, or none (marked deleted, or not
  // seen yet); index record number - 1.
  std::vector<std::optional<int64_t>> counted_;
  int64_t records_ = 0;
  int64_t pages_ = 0;
  // The record being posted: its number (0 for one being appended) and
  // what it will count.
  struct Pending {
    int32_t rec_no;
    std::optional<int64_t> pages;
  };
  std::optional<Pending> pending_;
};

}  // namespace pagorix::app
