// dbftool's index commands:
//
//   dbftool create FILE ... --index TAG=EXPRESSION[:unique|:primary|:descending]
//   dbftool tags FILE                 one CSV line per tag of the production
//                                     index: name, expression, key type, key
//                                     length, options
//   dbftool check FILE [INDEX.ndx]... every record's keys are in every tag
//                                     exactly as key maintenance puts them,
//                                     nothing else is, and the trees hold
//                                     their shape; exit 1 names each tag
//                                     that does not hold, a line each
//   dbftool reindex FILE [INDEX.ndx]... rebuilds every tag from the records
//   dbftool seek FILE TAG KEY         the record found as one CSV line;
//                                     exit 1 when there is none
//   dbftool dump FILE --index TAG     records in the tag's order
//
// TAG is a tag of the production index, or an index file's name with its
// extension (such as codes.ndx, relative to the current folder).
#pragma once

#include <string>
#include <vector>

#include "dbf/Dbf.h"
#include "dbf/Dbf_IdxFile.h"
#include "tools/dbftool/command_line.h"

namespace pagorix::tools {

struct IndexSpec {
  std::string tag;  // a tag name, or an index file name with its extension
  std::string expression;
  dbf::TIndexOptions options = 0;
};

// TAG=EXPRESSION followed by any of :unique, :primary, :descending. Throws
// UsageError for anything else.
IndexSpec ParseIndexSpec(const std::string& text);
// Adds the tags to the table just created (a tag name goes into the
// production index, a name with an extension into a file of its own beside
// the table) and fills them from its records.
void CreateIndexTags(const std::string& table_file, const std::vector<IndexSpec>& specs);

// The --index values of a command line, parsed (before anything is made).
std::vector<IndexSpec> IndexSpecsOf(const CommandLine& line);

// A dataset ordered by TAG: PrepareIndex before the dataset opens (an
// index file must be named among its definitions), SelectIndex after.
void PrepareIndex(dbf::TDbf& table, const std::string& tag);
void SelectIndex(dbf::TDbf& table, const std::string& tag);

// They return the exit status; UsageError means exit 2, std::runtime_error
// exit 1.
int RunTags(const CommandLine& line);
int RunCheck(const CommandLine& line);
int RunReindex(const CommandLine& line);
int RunSeek(const CommandLine& line);

}  // namespace pagorix::tools
