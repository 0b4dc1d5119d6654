// The program's two tables, declared as persistent fields of a table
// dataset: the job log main.dbf and the report table report.dbf. A missing
// table file is created from these declarations when the dataset opens.
#pragma once

#include <exception>

#include "dbf/Dbf.h"

namespace pagorix::app {

// main.dbf: JOB_ID, NUM_DATE, DDATE, TTIME, PRINTER, COMPNAME, USERNAME,
// TOTALPGS, with the index definition NUM_DATE.
void DeclareJobLog(dbf::TDbf& table);
// report.dbf: PRINTER, DDATE, TTIME, COMPNAME, USERNAME, TOTALPGS.
void DeclareReport(dbf::TDbf& table);
// Creates (or empties) the job log table file at `path`.
void CreateJobLogTable(const std::string& path);

// Opens the table. An error whose message does not name the table's file
// (the engine's "Invalid DBF file." for a damaged or empty file) is thrown
// again as EDbfError naming it; a silent abort (dataset::EAbort) passes.
void OpenNamingTheFile(dbf::TDbf& table);

// Ends the table's pending edit so that closing loses nothing (a changed
// record is posted, one that cannot be is cancelled), then closes the table.
// The first error is kept in `first_error`; later ones are dropped.
void CloseTable(dbf::TDbf& table, std::exception_ptr& first_error);

}  // namespace pagorix::app
