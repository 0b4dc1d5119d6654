// Delivery: a batch of an installation's records into pagorix.jobs, in one
// transaction, every value as COPY data. When the installation has no row
// with a job key in the batch's range (new records: a backlog, the common
// case), the batch goes straight into the job table by COPY. Otherwise it
// goes by COPY into a temporary table of the session, then into the job
// table with INSERT ... ON CONFLICT: a record whose row is there (the same
// installation, job key and submission time) updates it only where a value
// differs, so sending the same records again (a replay after an outage, a
// restart, a lost answer) never adds a row twice and changes nothing, while
// a record whose page count grew, or whose accounting changed, replaces the
// row's values. A batch that holds the same job twice keeps its later
// record.
#pragma once

#include <cstdint>
#include <span>

#include "central/connection.h"
#include "central/partitions.h"
#include "central/records.h"

namespace pagorix::central {

struct TDeliveryCounts {
  int64_t inserted = 0;   // rows the server did not have
  int64_t updated = 0;    // rows whose values changed
  int64_t unchanged = 0;  // records the server had as they are
};

// What a session needs for deliveries besides its connection: the
// partitions it knows and whether its temporary table is made. A new
// connection needs a new one.
struct TDeliverySession {
  TPartitionCache partitions;
  bool incoming_table = false;
};

// Delivers `jobs` for `installation` (whose host name and last delivery
// time it records too). All or nothing: on an error nothing of the batch
// is stored. Throws ECentralError: kRecord for a record the central log
// cannot hold (its place in the batch named), otherwise as the connection
// does.
TDeliveryCounts DeliverJobs(TPgConnection& connection, TDeliverySession& session, const TInstallation& installation,
                            std::span<const TCentralJob> jobs);

}  // namespace pagorix::central
