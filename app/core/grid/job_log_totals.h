// The number of records the job log shows (those not marked deleted) and
// their pages, for the window's status panel.
//
// Counted with a record scan when the dataset opens (and by Recount), then
// kept current as records are posted through the dataset, by the capture
// and by the grid alike: each posted record's pages take the place of what
// that record counted before, which the table file still holds while the
// post begins (nothing for a new record; nothing afterwards for one marked
// deleted). Nothing is kept per record, so the memory it needs does not
// grow with the log. Closing the dataset counts nothing.
//
// A count at open may be put off and made in steps (a window shows itself
// first and stays usable while two million records are read): `defer` is
// then given each step to run later, one after the other, and until the
// last has run Known() is false. The count covers the records the table
// held when it began; a record posted meanwhile that the count has not
// reached yet is counted when the count reaches it, as it then stands, and
// one appended meanwhile is counted by its post.
//
// It hooks the dataset's BeforePost, AfterPost, AfterOpen and AfterClose
// events, calling any handlers they had first, and puts those back when
// it goes; handlers set while it lives replace its own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "dbf/Dbf.h"

namespace pagorix::app {

class TJobLogTotals {
 public:
  using TDefer = std::function<void(std::function<void()> step)>;
  // Records read by one step of a count put off.
  static constexpr int32_t kRecordsPerStep = 16384;

  // Counts when `job_log` is open: at once, or through `defer` in steps of
  // `records_per_step` records.
  explicit TJobLogTotals(dbf::TDbf& job_log, TDefer defer = {}, int32_t records_per_step = kRecordsPerStep);
  ~TJobLogTotals();
  TJobLogTotals(const TJobLogTotals&) = delete;
  TJobLogTotals& operator=(const TJobLogTotals&) = delete;

  // Counts every record now.
  void Recount();
  // False while a count put off has not finished.
  bool Known() const { return known_; }
  int64_t Records() const { return records_; }
  int64_t Pages() const { return pages_; }

  // After every change of the numbers.
  std::function<void()> OnChange;

 private:
  void Clear();
  void CountAtOpen();
  // Counts the next records of the count under way (at most `limit`);
  // true when it has reached its end.
  bool CountOn(int32_t limit);
  void DeferStep(int ticket);
  // Whether the count under way has counted record `rec_no` (or will not
  // reach it: a record appended since it began).
  bool Counted(int32_t rec_no) const { return rec_no <= counted_up_to_ || rec_no > count_end_; }
  // What record `rec_no` counts as the table file holds it now.
  std::optional<int64_t> StoredPages(int32_t rec_no);
  void NotePending();
  void ApplyPending();
  void Count(std::optional<int64_t> before, std::optional<int64_t> after);

  dbf::TDbf& job_log_;
  TDefer defer_;
  int32_t records_per_step_;
  bool known_ = true;
  // Counts put off and not finished; only the last one counts.
  int deferred_ = 0;
  dataset::TDataSet::TDataSetNotifyEvent before_post_, after_post_, after_open_, after_close_;
  // The count under way covers records 1..count_end_ and has counted
  // 1..counted_up_to_.
  int32_t count_end_ = 0;
  int32_t counted_up_to_ = 0;
  int64_t records_ = 0;
  int64_t pages_ = 0;
  // The record being posted: its number (0 for one being appended), what
  // it counted before and what it will count.
  struct Pending {
    int32_t rec_no;
    std::optional<int64_t> before;
    std::optional<int64_t> after;
  };
  std::optional<Pending> pending_;
};

}  // namespace pagorix::app
