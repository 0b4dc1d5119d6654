// Opening the table a dbftool command works on: a table the engine cannot
// use is an error naming it; a production index that is not in use (set
// aside, or missing) is said on standard error, and the command goes on
// with the table as the engine opened it.
#pragma once

#include <string>

#include "dbf/Dbf.h"
#include "dbf/Dbf_DbfFile.h"

namespace pagorix::tools {

// Throws std::runtime_error when the table cannot be used.
void OpenTableFile(dbf::TDbfFile& table, dbf::TPagedFileMode mode);
// Opens `file` as a dataset whose text is UTF-8 (see TranslateAsUtf8); a
// missing file is an error, not a new table.
void OpenDataset(dbf::TDbf& table, const std::string& file, bool read_only);

}  // namespace pagorix::tools
