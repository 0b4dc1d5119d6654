// The program's two tables, main.dbf and report.dbf, declared as the
// program declares them (app/core/tables/job_tables.h), for the engine's
// tests and benchmarks, which exercise the engine on the tables it serves
// but build on the engine alone. A core test holds the two declarations
// alike (tests/app/core/tables/job_tables_test.cpp).
#pragma once

#include <string>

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
