// The whole-table index check: every record's keys are in every tag of the
// table's open index files exactly as key maintenance would have put them,
// nothing else is, and each tag's tree holds its shape (CheckTag). Shared
// by `dbftool check`, the tests and the fuzz targets.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dbf/Dbf_DbfFile.h"

namespace pagorix::dbf {

// A tag found in step with the records.
struct TCheckedTag {
  std::string name;  // the tag's name; a single-index file's file name
  int64_t entries = 0;
  int32_t depth = 0;
};

// Checks every tag of every index file `table` has open (the production
// index's tags first, then the other files in the order they were opened).
// Returns the differences in words, one line per tag that does not hold,
// each starting with the tag's name and giving its first difference ("tag
// NAME: record 2 is missing (its key is 'X')"), or "" when every tag
// holds; `on_tag_ok` hears of each tag that holds, in that order. The
// tags' selection is restored afterwards. A production index that the
// table does not use (TDbfFile::IndexProblem) is a difference of its own,
// the first line; of one set aside as damaged each tag is checked (read
// from the file on its own), and every damaged tag is named after it. A handle in a
// shared mode that writes is checked through a read-only handle of its
// own, which sees what other handles have written.
std::string CheckTableIndexes(TDbfFile& table, const std::function<void(const TCheckedTag&)>& on_tag_ok = {});

// Opens the table file `path` read-only with its production index and the
// single-index files `index_paths`, and checks them as above. A table or
// index file that cannot be opened is a difference too.
std::string CheckTableFile(const std::string& path, const std::vector<std::string>& index_paths = {},
                           const std::function<void(const TCheckedTag&)>& on_tag_ok = {});

}  // namespace pagorix::dbf
