// The job log through the table dataset, for tests: declared in a test's
// folder, filled one job at a time, and its NUM_DATE values read back in
// the dataset's order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dbf/Dbf.h"
#include "support/job_log_table.h"
#include "support/temp_dir.h"

namespace pagorix::testing {

// The job log's fields and NUM_DATE index, as main.dbf in `dir`.
inline void PrepareJobLog(dbf::TDbf& table, const TempDir& dir) {
  testing::DeclareJobLog(table);
  table.SetFilePath(dir.path());
  table.SetTableName("main.dbf");
}

// Appends one job with JOB_ID the key's first three characters; the table
// must be open. USERNAME stays blank when `user` is empty.
inline void AddJob(dbf::TDbf& table, const std::string& key, int64_t pages, const std::string& user = "") {
  table.Append();
  table.FieldByName("JOB_ID").SetAsString(key.substr(0, 3));
  table.FieldByName("NUM_DATE").SetAsString(key);
  if (!user.empty()) table.FieldByName("USERNAME").SetAsString(user);
  table.FieldByName("TOTALPGS").SetAsLargeInt(pages);
  table.Post();
}

// The NUM_DATE values in dataset order, walked with First/Next.
inline std::vector<std::string> JobKeys(dbf::TDbf& table) {
  std::vector<std::string> keys;
  for (table.First(); !table.Eof(); table.Next()) keys.push_back(table.FieldByName("NUM_DATE").AsString());
  return keys;
}

}  // namespace pagorix::testing
