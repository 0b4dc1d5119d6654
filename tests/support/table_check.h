// The index check every test folder gets at teardown: each table in it (and
// its subfolders) that has a production index, or single-index files beside
// it, is opened read-only and its tags compared with its records
// (dbf::CheckTableFile). Linking this file into a test binary installs it.
#pragma once

#include <string>
#include <vector>

namespace pagorix::testing {

// One difference found: the table's path relative to the folder and the
// check's words.
struct TableDifference {
  std::string table;
  std::string difference;
};

// The differences in `folder`, leaving out the index files `skipped_files`
// (absolute paths). A single-index file is checked with the table beside it
// when that is the folder's only table, or else with the table of its own
// name (t.ndx with t.dbf).
std::vector<TableDifference> CheckTablesIn(const std::string& folder,
                                           const std::vector<std::string>& skipped_files = {});

}  // namespace pagorix::testing
