/*
 * Answers summary requests from the central log without blocking the caller in the connection.
 * Each query runs on a thread of its own, which leaves its result or its exception behind and
 * wakes the caller through THandOver. Totals waits for one complete answer, while Jobs returns a
 * stream whose producer fills a bounded queue that Next empties. For a department filter Totals
 * must run first, because Jobs uses the list of users it found.
 */
#include "app/core/central/central_summary_source.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "app/core/accounting/job_details.h"
#include "app/core/summary/summary.h"
#include "app/core/tables/job_record.h"
#include "platform/clock.h"
#include "platform/datetime.h"

namespace pagorix::app {
namespace {

// Rows the job stream holds at most before the cursor waits.
constexpr size_t kStreamedRows = 4096;

central::TLocalDay LocalDayOf(platform::TDateTime day) {
  const platform::DateParts parts = platform::DecodeDateTime(day);
  return {parts.year, parts.month, parts.day};
}

platform::TDateTime DayOf(const central::TLocalDay& day) {
  platform::TDateTime value = 0;
  platform::TryEncodeDate(day.year, day.month, day.day, value);
  return value;
}

// The department is not passed on here: the server does not know it, so Totals and Jobs turn it
// into a list of users.
central::TSummaryQuery QueryOf(const TSummaryRequest& request) {
  central::TSummaryQuery query;
  query.from = LocalDayOf(request.period.from);
  query.to = LocalDayOf(request.period.to);
  query.time_zone = TCentralSummarySource::ZoneForServer();
  query.printer = request.printer;
  query.user = request.user;
  query.computer = request.computer;
  return query;
}

// The 0 is the day, which totals by name do not have.
std::vector<TSummaryTotal> TotalsOf(const std::vector<central::TTotal>& totals) {
  std::vector<TSummaryTotal> converted;
  converted.reserve(totals.size());
  for (const central::TTotal& total : totals)
    converted.push_back({total.name, 0, total.jobs, total.pages, total.cost});
  return converted;
}

// The jobs' accounting values in DetailColumns() order; none for a job
// that came without an accounting record.
std::vector<TDetailValue> DetailsOf(const central::TCentralJob& job) {
  // Whether there was an accounting record is judged from its values: with all of these empty or
  // zero, every column stays unset.
  const bool accounted = !job.outcome.empty() || job.copies != 0 || job.impressions != 0 || job.sheets != 0 ||
                         !job.sides.empty() || !job.media.empty();
  std::vector<TDetailValue> values(DetailColumns().size());
  if (!accounted) return values;
  // An empty text becomes an unset value, while a zero number in an accounted job stays a 0.
  const auto text = [](const std::string& value) { return value.empty() ? TDetailValue{} : TDetailValue{value}; };
  size_t i = 0;
  for (const TDetailColumn& column : DetailColumns()) {
    const std::string_view field = column.field;
    TDetailValue& value = values[i++];
    // Columns are matched by field name, so their order may change; a field without a line here
    // stays unset.
    if (field == "OUTCOME") value = text(job.outcome);
    if (field == "SUBMITTED") value = text(LocalIsoTime(job.submitted));
    // An end time of 0 stands for unknown and is left unset.
    if (field == "ENDED") value = text(job.ended == 0 ? std::string() : LocalIsoTime(job.ended));
    if (field == "COPIES") value = int64_t{job.copies};
    if (field == "DOC_PAGES") value = job.doc_pages;
    if (field == "IMPRESSED") value = job.impressions;
    if (field == "SHEETS") value = job.sheets;
    if (field == "SIDES") value = text(job.sides);
    if (field == "COLOR_MODE") value = text(job.color_mode);
    if (field == "MEDIA") value = text(job.media);
    if (field == "NUMBER_UP") value = int64_t{job.number_up};
    if (field == "DOC_NAME") value = text(job.document_name);
  }
  return values;
}

TSummaryJob SummaryJobOf(const central::TCentralJob& job) {
  TSummaryJob row;
  platform::LocalDateTime local;
  // Uses the process's own zone, the one the server is asked to count days in. If the time does
  // not convert, the row still goes out, with its date and time left as they were.
  if (platform::LocalFromUnixSeconds(job.submitted, local)) {
    platform::TryEncodeDate(local.year, local.month, local.day, row.date);
    char time[16];
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", local.hour, local.minute, local.second);
    row.time = time;
  }
  row.printer = job.printer;
  row.computer = job.computer;
  row.user = job.user;
  row.pages = job.pages;
  row.details = DetailsOf(job);
  row.cost = job.cost;
  return row;
}

// What a worker thread hands over, and the caller's wait for it.
class THandOver {
 public:
  explicit THandOver(std::shared_ptr<TCentralWaiting> waiting) : waiting_(std::move(waiting)) {}

  // Guards what the two threads share, which the users of this class hold themselves: the done
  // flag in Totals, the queue and its flags in the stream.
  std::mutex mutex;
  std::condition_variable changed;

  // Called by the worker after changing what ready() looks at.
  void Notify() {
    // One condition serves both directions, a caller waiting for rows and a producer waiting for
    // room, so all waiters are woken.
    changed.notify_all();
    if (waiting_->wake) waiting_->wake();
  }
  // Called by the caller; `ready` is evaluated under the mutex.
  void Wait(const std::function<bool()>& ready) {
    // The mutex is held only while ready() is evaluated, so the worker can go on between two
    // looks. Either way Wait returns with the mutex free, and the caller locks again to read.
    if (waiting_->wait) {
      waiting_->wait([&] {
        std::lock_guard lock(mutex);
        return ready();
      });
      return;
    }
    std::unique_lock lock(mutex);
    // The condition is looked at before sleeping, so a notification that came earlier is not lost.
    changed.wait(lock, ready);
  }

 private:
  std::shared_ptr<TCentralWaiting> waiting_;
};

class TCentralJobStream final : public TSummaryJobStream {
 public:
  TCentralJobStream(const central::TConnectionOptions& options, central::TSummaryQuery query,
                    std::shared_ptr<TCentralWaiting> waiting)
      : hand_over_(std::move(waiting)) {
    // Options and query are copied into the thread, which therefore does not depend on the source.
    // It does use this object, so the destructor has to join it.
    producer_ = std::thread([this, options, query = std::move(query)] {
      try {
        central::TCentralLog log(options);
        log.StreamJobs(query, [this](const central::TStreamedJob& streamed) {
          TSummaryJob row = SummaryJobOf(streamed.job);
          std::unique_lock lock(hand_over_.mutex);
          // With 4096 rows queued the callback does not return, which holds back the cursor until
          // Next takes a row or the stream is destroyed.
          hand_over_.changed.wait(lock, [this] { return cancelled_ || rows_.size() < kStreamedRows; });
          // Leaves StreamJobs by unwinding; the handler below swallows it, so giving up early is
          // not kept as an error.
          if (cancelled_) throw Cancelled{};
          rows_.push_back(std::move(row));
          lock.unlock();
          hand_over_.Notify();
        });
      } catch (const Cancelled&) {
      } catch (...) {
        std::lock_guard lock(hand_over_.mutex);
        error_ = std::current_exception();
      }
      {
        std::lock_guard lock(hand_over_.mutex);
        // Set on success, cancellation and failure alike, and after error_, so that Next cannot
        // wait forever or miss the reason.
        finished_ = true;
      }
      hand_over_.Notify();
    });
  }

  ~TCentralJobStream() override {
    {
      std::lock_guard lock(hand_over_.mutex);
      // Changed under the mutex: otherwise the producer could check the flag, miss the
      // notification and then sleep, and the join would hang.
      cancelled_ = true;
    }
    hand_over_.changed.notify_all();
    producer_.join();
  }

  bool Next(TSummaryJob& job) override {
    hand_over_.Wait([this] { return !rows_.empty() || finished_; });
    std::unique_lock lock(hand_over_.mutex);
    // Rows queued before a failure are handed out first: after three rows and a lost connection,
    // Next returns true three times and then throws.
    if (rows_.empty()) {
      if (error_) std::rethrow_exception(error_);
      return false;
    }
    job = std::move(rows_.front());
    rows_.pop_front();
    lock.unlock();
    // Tells the producer there is room; the caller's wake is not needed, as it is the caller that
    // runs here.
    hand_over_.changed.notify_all();
    return true;
  }

 private:
  struct Cancelled {};
  THandOver hand_over_;
  std::deque<TSummaryJob> rows_;
  bool finished_ = false;
  bool cancelled_ = false;
  std::exception_ptr error_;
  std::thread producer_;
};

}  // namespace

// The waiting functions are shared with each stream, which may outlive the source.
TCentralSummarySource::TCentralSummarySource(central::TConnectionOptions options, TCentralWaiting waiting)
    : options_(std::move(options)), waiting_(std::make_shared<TCentralWaiting>(std::move(waiting))) {}

TCentralSummarySource::~TCentralSummarySource() = default;

std::string TCentralSummarySource::ZoneForServer() {
  const std::string zone = platform::LocalZoneName();
  if (!zone.empty()) return zone;
  // A POSIX zone of the offset now ("<+0200>-02:00" is UTC+2: POSIX counts
  // west of Greenwich as positive).
  platform::LocalDateTime now;
  int64_t offset = 0;
  if (platform::LocalFromUnixSeconds(platform::UnixSecondsFromLocal(platform::Now()), now))
    offset = now.utc_offset_seconds;
  // The sign is printed apart from the digits. An offset of -12600 seconds gives 210 minutes and
  // the text "<-0330>+03:30"; if the local time is not known, the offset stays 0 and the text is
  // "<+0000>-00:00".
  const int64_t minutes = std::llabs(offset) / 60;
  char text[32];
  std::snprintf(text, sizeof text, "<%c%02d%02d>%c%02d:%02d", offset < 0 ? '-' : '+', static_cast<int>(minutes / 60),
                static_cast<int>(minutes % 60), offset < 0 ? '+' : '-', static_cast<int>(minutes / 60),
                static_cast<int>(minutes % 60));
  return text;
}

TSummaryTotals TCentralSummarySource::Totals(const TSummaryRequest& request, TProgressBar& progress) {
  central::TSummaryQuery query = QueryOf(request);
  THandOver hand_over(waiting_);
  central::TSummaryTotals totals;
  std::exception_ptr error;
  bool done = false;
  // Works on the locals by reference, so it must be joined before this method returns.
  std::thread worker([&] {
    try {
      central::TCentralLog log(options_);
      if (request.department) {
        // The department's users among those the range has: the server
        // knows the names, this computer whose department each one is.
        std::vector<std::string> users;
        for (std::string& user : log.UsersInRange(query))
          if (DepartmentPasses(request, user)) users.push_back(std::move(user));
        query.users_in = std::move(users);
        // Kept for Jobs, so that both cover the same people even if the server's users change in
        // between.
        department_users_ = query.users_in;
      }
      totals = log.Summarize(query);
    } catch (...) {
      // An exception must not leave the thread's function, which would end the program; it is
      // carried over and thrown again by the caller.
      error = std::current_exception();
    }
    {
      std::lock_guard lock(hand_over.mutex);
      done = true;
    }
    hand_over.Notify();
  });
  hand_over.Wait([&] { return done; });
  // The join also makes totals, error and department_users_, which are written without the mutex,
  // ready to be read here.
  worker.join();
  if (error) std::rethrow_exception(error);
  progress.Step();

  TSummaryTotals summary;
  summary.jobs = totals.jobs;
  summary.pages = totals.pages;
  summary.cost = totals.cost;
  summary.users = TotalsOf(totals.users);
  summary.printers = TotalsOf(totals.printers);
  summary.computers = TotalsOf(totals.computers);
  for (const central::TInstallationTotal& installation : totals.installations)
    summary.installations.push_back(
        {installation.installation_id, installation.host_name, installation.jobs, installation.pages,
         installation.cost});
  // Every day from the first to the last with jobs; those between show 0.
  if (!totals.days.empty()) {
    auto found = totals.days.begin();
    // Relies on the server's days being in ascending order. With jobs on the 3rd and the 6th it
    // makes four rows, and found moves on only at a match, so the 4th and 5th show 0.
    for (platform::TDateTime day = DayOf(totals.days.front().day); day <= DayOf(totals.days.back().day); day += 1) {
      TSummaryTotal total{{}, day, 0, 0, 0};
      if (found != totals.days.end() && DayOf(found->day) == day) {
        total.jobs = found->jobs;
        total.pages = found->pages;
        total.cost = found->cost;
        ++found;
      }
      summary.days.push_back(total);
    }
  }
  for (const TDetailColumn& column : DetailColumns()) summary.detail_columns.push_back(&column);
  return summary;
}

// Returns without waiting for the server, so a refused connection shows at the first Next. Without
// an earlier Totals, a department request goes out with an empty list of users.
std::unique_ptr<TSummaryJobStream> TCentralSummarySource::Jobs(const TSummaryRequest& request) {
  central::TSummaryQuery query = QueryOf(request);
  // The same users the totals counted.
  if (request.department) query.users_in = department_users_.value_or(std::vector<std::string>{});
  return std::make_unique<TCentralJobStream>(options_, std::move(query), waiting_);
}

}  // namespace pagorix::app
