// The job log's index (main.mdx) against its records (main.dbf), at start.
//
// The lookup of a job (FindJob) trusts the index when it finds no entry: a
// record whose key the index lacks (a killed append, records appended by a
// program that does not keep the index, an index restored from a backup)
// would be recorded again. So a start checks the index before any job is
// looked up, and rebuilds it when it is damaged, missing or out of step.
#pragma once

#include <string>
#include <string_view>

#include "dbf/Dbf.h"

namespace pagorix::app {

// Why the job log's index cannot be trusted ("" when it can): set aside
// (damaged, empty, made for another language) or missing, without the tag
// NUM_DATE, or out of step with the records.
std::string JobLogIndexFault(dbf::TDbf& job_log);

// The notices of a job log index found damaged, missing or out of step with
// the records (`reason`, the engine's words, which name the file or the
// difference): rebuilt, or not, because of `failure`.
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

}  // namespace pagorix::app
