// The accounting record of each job: jobs_detail.dbf beside the job log,
// one record per job log record, joined on NUM_DATE (the job key's decimal
// text, exactly as main.dbf stores it). The job log keeps what it always
// kept; this table keeps what an accountant asks for besides.
//
// A dBase IV table (version byte 0x03, header byte 28 set: it has the
// production index jobs_detail.mdx with one tag NUM_DATE on the expression
// NUM_DATE, duplicates allowed). Header byte 29, the language driver, is
// the mark of the job log's code page (0xC9 for 1251). Fields:
//
//   #  field       type width  content
//   1  NUM_DATE    C    20     the job key, as in main.dbf
//   2  JOB_ID      C    20     the scheduler's job id, as in main.dbf
//   3  OUTCOME     C    10     the job's state as last reported: pending,
//                              held, processing, stopped, canceled, aborted,
//                              completed
//   4  SUBMITTED   C    25     submission time, local, ISO 8601 with the
//                              UTC offset: 2026-12-19T09:13:05+03:00
//   5  ENDED       C    25     when it was canceled, aborted or completed,
//                              same form; empty while it has not ended
//   6  COPIES      N    6,0    copies asked for
//   7  DOC_PAGES   N    9,0    pages of one copy when the scheduler knows
//                              them, else 0
//   8  IMPRESSED   N    9,0    job-impressions-completed
//   9  SHEETS      N    9,0    job-media-sheets-completed
//  10  SIDES       C    20     one-sided, two-sided-long-edge, ...
//  11  COLOR_MODE  C    16     color, monochrome, auto, ...
//  12  MEDIA       C    64     media keyword (iso_a4_210x297mm, ...)
//  13  NUMBER_UP   N    3,0    document pages per side
//  14  DOC_NAME    C    254    the job's name, only when the installation
//                              records document names; else empty
//
// Unknown numbers are 0 and unknown texts empty.
#pragma once

#include <cstdint>
#include <string>

#include "dbf/Dbf.h"
#include "spooler/spooler.h"

namespace pagorix::app {

inline constexpr const char* kJobDetailFileName = "jobs_detail.dbf";

struct TJobDetailOptions {
  // Whether DOC_NAME keeps the job's name (personal data: off unless the
  // installation turns it on).
  bool record_document_names = false;
};

// Creates (or empties) the table at `path` with its production index.
void CreateJobDetailTable(const std::string& path);

// Opens `data_path` + jobs_detail.dbf shared in physical order, creating it
// first when it is missing (an older installation gains it so).
void OpenJobDetail(dbf::TDbf& table, const std::string& data_path);

// Archive and clear: the job log's archive file `archive_path` (…/NAME.xls)
// is joined by the accounting table as it stands, moved to NAME
// jobs_detail.dbf with its index NAME jobs_detail.mdx in the same folder
// (dBase tables, so nothing of it is lost to a text form); then the table
// is made again, empty, and opened. Returns the archived table's path.
std::string ArchiveJobDetail(dbf::TDbf& detail, const std::string& archive_path);

// Brings the job's record up to what the spooler reports now: appends it
// when the job has none, otherwise rewrites it when a value changed. Counts
// only grow; a value the spooler no longer reports (an empty text, a 0)
// leaves the stored one. Texts (UTF-8) are stored in the program's code page.
void RecordJobDetail(dbf::TDbf& detail, const spooler::JobEntry& job, int32_t key,
                     const TJobDetailOptions& options);

}  // namespace pagorix::app
