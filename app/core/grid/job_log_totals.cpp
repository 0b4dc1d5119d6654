#include "app/core/grid/job_log_totals.h"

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

}  // namespace

TJobLogTotals::TJobLogTotals(dbf::TDbf& job_log, TDefer defer)
    : job_log_(job_log),
      defer_(std::move(defer)),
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

void TJobLogTotals::CountAtOpen() {
  if (!defer_) {
    Recount();
    return;
  }
  Clear();
  known_ = false;
  const int ticket = ++deferred_;
  defer_([this, ticket] {
    if (ticket == deferred_) Recount();
  });
  if (OnChange) OnChange();
}

TJobLogTotals::~TJobLogTotals() {
  job_log_.BeforePost = before_post_;
  job_log_.AfterPost = after_post_;
  job_log_.AfterOpen = after_open_;
  job_log_.AfterClose = after_close_;
}

void TJobLogTotals::Clear() {
  counted_.clear();
  records_ = pages_ = 0;
  pending_.reset();
}

void TJobLogTotals::Recount() {
  Clear();
  known_ = true;
  ++deferred_;  // a count put off before this one has nothing left to do
  if (job_log_.Active() && job_log_.DbfFile()) {
    dbf::TDbfFile& file = *job_log_.DbfFile();
    dbf::TScanField pages(file, kPagesField);
    dbf::TRecordScan scan(file);
    counted_.reserve(static_cast<size_t>(scan.Count()));
    while (scan.Next()) {
      std::optional<int64_t> counted;
      if (!scan.Deleted()) {
        int64_t value = 0;
        pages.Integer(scan.Image(), value);
        counted = value;
      }
      Count(scan.RecNo(), counted);
    }
  }
  if (OnChange) OnChange();
}

void TJobLogTotals::Count(int32_t rec_no, std::optional<int64_t> pages) {
  if (rec_no < 1) return;
  const size_t index = static_cast<size_t>(rec_no - 1);
  if (index >= counted_.size()) counted_.resize(index + 1);
  std::optional<int64_t>& slot = counted_[index];
  if (slot) {
    --records_;
    pages_ -= *slot;
  }
  slot = pages;
  if (slot) {
    ++records_;
    pages_ += *slot;
  }
}

// Before a post the record's new image is in the dataset's buffer: what it
// will count is known, and for an edit or a deletion its number.
void TJobLogTotals::NotePending() {
  pending_.reset();
  const bool appending = job_log_.State() == dataset::dsInsert;
  std::optional<int64_t> pages;
  if (!job_log_.RecordDeleted()) {
    const dataset::TField* field = job_log_.FindField(kPagesField);
    pages = field && !field->IsNull() ? field->AsLargeInt() : 0;
  }
  pending_ = Pending{appending ? 0 : job_log_.PhysicalRecNo(), pages};
}

void TJobLogTotals::ApplyPending() {
  if (!pending_) return;
  const Pending posted = *pending_;
  pending_.reset();
  const int32_t rec_no = posted.rec_no != 0 ? posted.rec_no : job_log_.DbfFile()->LastAppendedRecord();
  Count(rec_no, posted.pages);
  if (OnChange) OnChange();
}

}  // namespace pagorix::app
