// The job log's index (main.mdx) against its records (main.dbf), at start.
//
// The lookup of a job (FindJob) trusts the index when it finds no entry:
// a record whose key the index lacks would be recorded again. The jobs a
// start looks up are the ones the scheduler still lists, queued or in its
// history, and those the log holds are among its newest records. So the
// start checks in two parts:
//   - at once, before watching begins: the index is usable and has the tag
//     NUM_DATE, and the newest kNewestRecordsCheckedAtStart records are
//     listed in it under their keys (dbf::CheckNewestRecords: a few
//     milliseconds, whatever the log's size). What a killed append,
//     records appended by a program that does not keep the index, or an
//     index restored from a backup leave is found here, and the index is
//     rebuilt before any job is looked up;
//   - then the whole check (dbf::CheckTableFile) on a thread of its own,
//     through read-only handles of its own, while the window is in use and
//     jobs are recorded. A difference it finds is checked again on the
//     main thread, where no capture step runs meanwhile (beside the capture
//     a read may meet an index page as it is written), and only then is the
//     index rebuilt.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "dbf/Dbf.h"

namespace pagorix::app {

inline constexpr int32_t kNewestRecordsCheckedAtStart = 10000;

// Why the job log's index cannot be trusted ("" when it can): set aside
// (damaged, empty, made for another language) or missing, without the tag
// NUM_DATE, or out of step with the records. The quick form looks at the
// newest `newest_records` records alone (see above).
std::string JobLogIndexFault(dbf::TDbf& job_log);
std::string QuickJobLogIndexFault(dbf::TDbf& job_log, int32_t newest_records = kNewestRecordsCheckedAtStart);

// The notices of a job log index found damaged, missing or out of step with
// the records (`reason`, the engine's words, which name the file or the
// difference; a missing file or tag is said in Russian): rebuilt, or not,
// because of `failure`.
std::string JobLogIndexRebuiltNotice(const std::string& index_path, std::string_view reason);
std::string JobLogIndexNotRebuiltNotice(const std::string& index_path, std::string_view reason,
                                        std::string_view failure);

// Rebuilds the index of the job log (open, in the folder `data_path`) for
// `reason`, and opens the log again. An index too damaged even to name its
// tags is kept as main.mdx.damaged and made anew, unless another program
// has the log open. Returns the notice for the operator; `rebuilt` tells
// which of the two it is.
std::string RepairJobLogIndex(dbf::TDbf& job_log, const std::string& data_path, const std::string& reason,
                              bool& rebuilt);

// A check run on a thread of its own. `check` runs there with a token that
// asks it to stop; `done` then gets its result there, unless it was asked
// to stop. The destructor asks it to stop and waits for the thread.
class TBackgroundCheck {
 public:
  TBackgroundCheck(std::function<std::string(std::stop_token)> check, std::function<void(std::string)> done);
  ~TBackgroundCheck();
  TBackgroundCheck(const TBackgroundCheck&) = delete;
  TBackgroundCheck& operator=(const TBackgroundCheck&) = delete;

 private:
  std::jthread thread_;
};

}  // namespace pagorix::app
