// data/central.ini: who this installation is to the central log, and what
// the server has of its job log (the outbox mark). The local tables are
// the outbox; this file says how far they are delivered.
//
//   [Central]
//   Installation=UUID        a random UUID made at the first use and kept:
//                            the installation's rows are keyed by it
//   Delivered before=N       every record of main.dbf before N has reached
//                            the server as it stands now, but those below
//   Last key=KEY             NUM_DATE of record N-1, so that a job log
//                            replaced under the mark (a backup put back) is
//                            noticed and sent again from its first record
//   Again=5,17-19            records before N that changed since they were
//                            delivered (an edit in the grid, a count the
//                            scheduler raised later)
//   Again keys=-1179734876   jobs, by key, whose accounting record changed
//                            since they were delivered
//   Outbox delivered=M       rows of data/central_outbox.dbf before M are
//                            delivered
//
// The file is written whole (a temporary file takes its place), so a kill
// or a crash leaves the old or the new, never a part. A missing key reads
// as nothing delivered.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "app/core/central/record_numbers.h"

namespace pagorix::app {

inline constexpr const char* kCentralStateFileName = "central.ini";

struct TCentralMark {
  int32_t delivered_before = 1;
  std::string last_key;  // NUM_DATE of record delivered_before - 1; empty at 1
  TRecordNumbers again;
  std::set<int32_t> again_keys;
  int32_t outbox_delivered = 1;

  bool operator==(const TCentralMark&) const = default;
};

struct TCentralState {
  std::string installation_id;
  TCentralMark mark;
};

// A new random installation id (a version 4 UUID, lower case).
std::string NewInstallationId();
// Whether `id` can name an installation: 1 to 200 printable ASCII
// characters without blanks.
bool ValidInstallationId(const std::string& id);

// Reads the file; an installation that has none yet gets a new id, which is
// written at once. Throws std::runtime_error naming the file when it cannot
// be written then.
TCentralState LoadCentralState(const std::string& path);
// Writes the whole file. Throws std::runtime_error naming the file.
void SaveCentralState(const std::string& path, const TCentralState& state);

// Where the data folder `data_path` has a central.ini: its mark goes back
// to the log's first record, so that every record is sent again (records
// the program changed while the forwarder was not running, as the start's
// pricing of earlier jobs). Sending again adds no row. Throws as
// SaveCentralState.
void ResendToCentralLog(const std::string& data_path);

}  // namespace pagorix::app
