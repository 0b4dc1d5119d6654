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
//  15  COST        N    12,2   what the job cost by the price list
//                              (app/core/costs/job_cost.h), in the list's
//                              currency, as a decimal with a point; empty
//                              until the job has ended, and while no price
//                              list prices it
//
// Unknown numbers are 0 and unknown texts empty. A table of an older
// version lacks COST: it gains the field at the next start
// (detail_upgrade.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "app/core/costs/money.h"
#include "app/core/costs/price_list.h"
#include "dbf/Dbf.h"
#include "dbf/Dbf_RecordScan.h"
#include "spooler/spooler.h"

namespace pagorix::app {

inline constexpr const char* kJobDetailFileName = "jobs_detail.dbf";

struct TJobDetailOptions {
  // Whether DOC_NAME keeps the job's name (personal data: off unless the
  // installation turns it on).
  bool record_document_names = false;
  // The price list an ended job is priced by; null, or one that prices
  // nothing: COST stays empty.
  std::shared_ptr<const TPriceList> prices;
};

inline constexpr const char* kCostField = "COST";
// The largest cost COST holds, in minor units (999 999 999.99).
inline constexpr TMinorUnits kMostCost = 99'999'999'999;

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
// Once the job has ended, its cost is computed from the record's values
// (the printer is the job's) and stored, once: a record that was already
// final with a cost keeps it when its values are written again, whatever
// the price list says later. A job taken back into the queue is priced
// again when it ends again.
void RecordJobDetail(dbf::TDbf& detail, const spooler::JobEntry& job, int32_t key,
                     const TJobDetailOptions& options);

// The cost of the record the table stands on, from its own values, the
// printer `printer` (UTF-8) and the local day of its SUBMITTED; nothing
// when the list prices nothing or the record names no day.
std::optional<TMinorUnits> CostOfDetail(dbf::TDbf& detail, const std::string& printer, const TPriceList& list);
// COST of the current record: its amount, or nothing while it is empty.
std::optional<TMinorUnits> StoredCost(const dataset::TField& cost);
// Sets COST of the record being edited (clamped to what the field holds).
void SetCost(dataset::TField& cost, TMinorUnits amount);
// COST of a record image a scan delivers; nothing while it is empty.
std::optional<TMinorUnits> ScannedCost(const dbf::TScanField& cost, std::span<const uint8_t> image);

}  // namespace pagorix::app
