// The print logger's two tables declared as persistent fields of a table
// dataset, as the program declares them.
#pragma once

#include "dbf/Dbf.h"

namespace pagorix::testing {

// main.dbf: JOB_ID, NUM_DATE, DDATE, TTIME, PRINTER, COMPNAME, USERNAME,
// TOTALPGS, with the index definition NUM_DATE.
void DeclareJobLog(dbf::TDbf& table);
// report.dbf: PRINTER, DDATE, TTIME, COMPNAME, USERNAME, TOTALPGS.
void DeclareReport(dbf::TDbf& table);
// Creates (or empties) the job log table file at `path`.
void CreateJobLogTable(const std::string& path);

}  // namespace pagorix::testing
