// The whole-table index check: every record's keys are in every tag of the
// table's open index files exactly as key maintenance would have put them,
// nothing else is, and each tag's tree holds its shape (CheckTag). Shared
// by `dbftool check`, the program's start, the tests and the fuzz targets.
//
// The check keeps what a tag lists for each record in flat blocks (the
// key's bytes and a count per record), not in a node per record: a table of
// millions of records needs about its key length per record while it runs,
// and gives that back when it ends.
//
// A check may be stopped from another thread through `stop`: it then
// returns kCheckStopped at its next look (every few thousand entries).
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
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
// from the file on its own), and every damaged tag is named after it. A
// handle in a shared mode that writes is checked through a read-only
// handle of its own, which sees what other handles have written.
std::string CheckTableIndexes(TDbfFile& table, const std::function<void(const TCheckedTag&)>& on_tag_ok = {},
                              std::stop_token stop = {});

// Opens the table file `path` read-only with its production index and the
// single-index files `index_paths`, and checks them as above. A table or
// index file that cannot be opened is a difference too.
std::string CheckTableFile(const std::string& path, const std::vector<std::string>& index_paths = {},
                           const std::function<void(const TCheckedTag&)>& on_tag_ok = {},
                           std::stop_token stop = {});

// What a stopped check returns.
inline constexpr std::string_view kCheckStopped = "the check was stopped";

// The quick part of the check, for the newest `records` records alone: each
// is listed in every tag of the open index files under its own key (a tag
// that refuses duplicates lists a record marked deleted nowhere, one that
// lists the first record of each key lists the key, and one with a FOR
// filter lists only the records that pass it). It reads those
// records and a path of each tag per record, whatever the size of the
// table, so it finds at once what a killed append, records appended by a
// program that does not keep the indexes or an index restored from a
// backup leave at the table's end; what it does not look at (older
// records, listings of records the table lacks, the trees' shape) is left
// to CheckTableIndexes. Returns the first difference in its words, or "".
// A production index the table does not use is a difference, and a shared
// writing handle is checked through a read-only handle of its own, as
// above.
std::string CheckNewestRecords(TDbfFile& table, int32_t records);

}  // namespace pagorix::dbf
