#include "app/core/grid/job_log_totals.h"

#include <algorithm>
#include <vector>

#include "dbf/Dbf_RecordScan.h"

namespace pagorix::app {
namespace {

constexpr std::string_view kPagesField = "TOTALPGS";

// The handler `earlier` (which stays where it is kept), then `action`.
template <typename Action>
dataset::TDataSet::TDataSetNotifyEvent Chained(const dataset::TDataSet::TDataSetNotifyEvent& earlier, Action action) {
  return [&earlier, action](dataset::TDataSet& dataset) {
    if (earlier) earlier(dataset);
    action();
  };
}

// What a record image counts: its pages, or none when it is marked deleted.
std::optional<int64_t> CountedPages(dbf::TScanField& pages, std::span<const uint8_t> image) {
  if (image.empty() || image[0] == '*') return std::nullopt;
  int64_t value = 0;
  pages.Integer(image, value);
  return value;
}

}  // namespace

TJobLogTotals::TJobLogTotals(dbf::TDbf& job_log, TDefer defer, int32_t records_per_step)
    : job_log_(job_log),
      defer_(std::move(defer)),
      records_per_step_(std::max(records_per_step, 1)),
      before_post_(job_log.BeforePost),
      after_post_(job_log.AfterPost),
      after_open_(job_log.AfterOpen),
      after_close_(job_log.AfterClose) {
  job_log_.BeforePost = Chained(before_post_, [this] { NotePending(); });
  job_log_.AfterPost = Chained(after_post_, [this] { ApplyPending(); });
  job_log_.AfterOpen = Chained(after_open_, [this] { CountAtOpen(); });
  job_log_.AfterClose = Chained(after_close_, [this] {
    Clear();
    known_ = true;
    ++deferred_;
    if (OnChange) OnChange();
  });
  if (job_log_.Active()) CountAtOpen();
}

TJobLogTotals::~TJobLogTotals() {
  job_log_.BeforePost = before_post_;
  job_log_.AfterPost = after_post_;
  job_log_.AfterOpen = after_open_;
  job_log_.AfterClose = after_close_;
}

void TJobLogTotals::Clear() {
  records_ = pages_ = 0;
  count_end_ = counted_up_to_ = 0;
  pending_.reset();
}

void TJobLogTotals::CountAtOpen() {
  if (!defer_) {
    Recount();
    return;
  }
  Clear();
  known_ = false;
  count_end_ = job_log_.DbfFile() ? job_log_.DbfFile()->RecordCount() : 0;
  DeferStep(++deferred_);
  if (OnChange) OnChange();
}

void TJobLogTotals::DeferStep(int ticket) {
  defer_([this, ticket] {
    if (ticket != deferred_) return;  // a later count replaced this one
    if (!CountOn(records_per_step_)) {
      DeferStep(ticket);
      return;
    }
    known_ = true;
    if (OnChange) OnChange();
  });
}

void TJobLogTotals::Recount() {
  Clear();
  ++deferred_;  // a count put off before this one has nothing left to do
  count_end_ = job_log_.Active() && job_log_.DbfFile() ? job_log_.DbfFile()->RecordCount() : 0;
  CountOn(INT32_MAX);
  known_ = true;
  if (OnChange) OnChange();
}

bool TJobLogTotals::CountOn(int32_t limit) {
  if (counted_up_to_ >= count_end_ || !job_log_.Active() || !job_log_.DbfFile()) {
    counted_up_to_ = count_end_;
    return true;
  }
  dbf::TDbfFile& file = *job_log_.DbfFile();
  dbf::TScanField pages(file, kPagesField);
  const int32_t last = count_end_ - counted_up_to_ > limit ? counted_up_to_ + limit : count_end_;
  dbf::TRecordScan scan(file, counted_up_to_ + 1, last);
  while (scan.Next()) Count(std::nullopt, CountedPages(pages, scan.Image()));
  // A table that ends early (cut short by another program) has no more.
  counted_up_to_ = scan.Visited() < scan.Count() ? count_end_ : last;
  return counted_up_to_ >= count_end_;
}

std::optional<int64_t> TJobLogTotals::StoredPages(int32_t rec_no) {
  dbf::TDbfFile* file = job_log_.DbfFile();
  if (!file || rec_no < 1) return std::nullopt;
  std::vector<uint8_t> image(static_cast<size_t>(file->RecordSize()));
  if (file->ReadRecord(rec_no, image) != file->RecordSize()) return std::nullopt;
  dbf::TScanField pages(*file, kPagesField);
  return CountedPages(pages, image);
}

void TJobLogTotals::Count(std::optional<int64_t> before, std::optional<int64_t> after) {
  if (before) {
    --records_;
    pages_ -= *before;
  }
  if (after) {
    ++records_;
    pages_ += *after;
  }
}

// Before a post the record's new image is in the dataset's buffer and its
// old one still in the table file: what it counted and what it will count
// are known, and for an edit or a deletion its number.
void TJobLogTotals::NotePending() {
  pending_.reset();
  const bool appending = job_log_.State() == dataset::dsInsert;
  std::optional<int64_t> after;
  if (!job_log_.RecordDeleted()) {
    const dataset::TField* field = job_log_.FindField(kPagesField);
    after = field && !field->IsNull() ? field->AsLargeInt() : 0;
  }
  const int32_t rec_no = appending ? 0 : job_log_.PhysicalRecNo();
  const std::optional<int64_t> before = rec_no != 0 && Counted(rec_no) ? StoredPages(rec_no) : std::nullopt;
  pending_ = Pending{rec_no, before, after};
}

void TJobLogTotals::ApplyPending() {
  if (!pending_) return;
  const Pending posted = *pending_;
  pending_.reset();
  const int32_t rec_no = posted.rec_no != 0 ? posted.rec_no : job_log_.DbfFile()->LastAppendedRecord();
  // A record the count has yet to reach is counted then, as it stands.
  if (!Counted(rec_no)) return;
  Count(posted.before, posted.after);
  if (OnChange) OnChange();
}

}  // namespace pagorix::app
