// The jobs of a summary's range and filters, streamed in order of
// submission (then installation, then job key) from a cursor, a chunk of
// rows at a time: the client holds one chunk, however many rows there are,
// and each FETCH is a statement of its own, within the statement timeout.
// The rows are read in one transaction, so they are one consistent
// picture of the log.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "central/connection.h"
#include "central/records.h"
#include "central/summary.h"

namespace pagorix::central {

struct TStreamedJob {
  std::string installation_id;
  TCentralJob job;
};

// Called for each job in order. An exception it throws ends the stream
// (the transaction is rolled back) and passes on.
using TJobSink = std::function<void(const TStreamedJob&)>;

// Streams the jobs; returns how many there were.
int64_t StreamJobs(TPgConnection& connection, const TSummaryQuery& query, const TJobSink& sink,
                   int rows_per_fetch = 2000);

}  // namespace pagorix::central
