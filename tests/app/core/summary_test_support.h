// Pieces of the summary tests: the job log of six known jobs over three
// days, a companion table jobs_detail.dbf in the accounting layout, and
// CSV files read back with Python's csv module.
#pragma once

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/core/accounting/job_detail.h"
#include "app/core/report_test_support.h"
#include "app/core/summary/summary_period.h"
#include "dbf/Dbf.h"
#include "support/command_output.h"
#include "support/time_zone.h"

namespace pagorix::app::testing {

// The job log's UTC times are the local ones (the zone is UTC) unless a
// test names another zone.
class SummaryFixture : public ReportFixture {
 protected:
  pagorix::testing::ScopedTimeZone utc_{"UTC"};

  // Six jobs over 4, 5 and 6 March 2024 (31 pages), and one deleted job of
  // 5 March that no summary counts. NUM_DATE is 1000000 + the job id.
  void AddSixJobs() {
    Add({"P1", "2024-03-04", "A", "ivanov", 3, "09:00:00"}, 1);
    Add({"P2", "2024-03-04", "B", "petrov", 5, "09:30:00"}, 2);
    Add({"P1", "2024-03-05", "A", "ivanov", 2, "10:00:00"}, 3);
    Add({"P1", "2024-03-05", "B", "petrov", 4, "10:30:00"}, 4);
    Add({"P2", "2024-03-05", "A", "ivanov", 10, "11:00:00"}, 5);
    Add({"P2", "2024-03-06", "C", "Сидоров", 7, "12:00:00"}, 6);
    Add({"P1", "2024-03-05", "A", "ivanov", 100, "13:00:00"}, 7);
    job_log.Delete();
  }
  static TSummaryPeriod Days(const char* from, const char* to) { return {*ParseIsoDate(from), *ParseIsoDate(to)}; }
};

// One record of jobs_detail.dbf; texts UTF-8.
struct DetailRecord {
  std::string num_date;
  std::string outcome;
  int64_t copies = 1;
  int64_t sheets = 0;
  std::string media;
  std::string doc_name;
  // What a job's cost is computed from, and the cost itself (none: empty).
  std::string submitted{};  // local, with its offset: 2027-01-14T09:00:00+02:00
  int64_t impressions = 0;
  std::string sides{};
  std::string color_mode{};
  std::optional<TMinorUnits> cost{};
  bool deleted = false;
};

// jobs_detail.dbf as the program makes it (its layout, production index
// NUM_DATE), holding `records`; `without` names a field left out, as in a
// table of another version.
inline void CreateJobDetails(const std::string& folder, const std::vector<DetailRecord>& records,
                             const std::string& without = "") {
  const std::string path = folder + "/jobs_detail.dbf";
  CreateJobDetailTable(path);
  if (!without.empty()) {
    dbf::TDbfFieldDefs kept;
    {
      dbf::TDbf full;
      full.SetTableName(path);
      full.Open();
      const dbf::TDbfFieldDefs& defs = full.DbfFile()->FieldDefs();
      kept.SetLevel(defs.Level());
      for (int i = 0; i < defs.Count(); ++i) {
        if (defs[i].FieldName() == without) continue;
        dbf::TDbfFieldDef& def = kept.Add();
        def.SetFieldName(defs[i].FieldName());
        def.SetNativeFieldType(defs[i].NativeFieldType());
        def.SetSize(defs[i].Size());
        def.SetPrecision(defs[i].Precision());
        def.SetNativeFieldType(defs[i].NativeFieldType());  // the field type follows the final width
      }
    }
    dbf::TDbf reduced;
    reduced.SetTableName(path);
    reduced.Indexes().Add("NUM_DATE", "NUM_DATE");
    reduced.CreateTableFile(kept);
  }
  dbf::TDbf table;
  table.SetTableName(path);
  table.Open();
  for (const DetailRecord& record : records) {
    table.Append();
    table.FieldByName("NUM_DATE").SetAsString(record.num_date);
    table.FieldByName("OUTCOME").SetAsString(record.outcome);
    table.FieldByName("COPIES").SetAsLargeInt(record.copies);
    if (without != "SHEETS") table.FieldByName("SHEETS").SetAsLargeInt(record.sheets);
    table.FieldByName("MEDIA").SetAsString(record.media);
    table.FieldByName("DOC_NAME").SetAsString(platform::FromUtf8(1251, record.doc_name));
    // Only what the record names: an unset field stays empty.
    if (!record.submitted.empty()) table.FieldByName("SUBMITTED").SetAsString(record.submitted);
    if (record.impressions != 0) table.FieldByName("IMPRESSED").SetAsLargeInt(record.impressions);
    if (!record.sides.empty()) table.FieldByName("SIDES").SetAsString(record.sides);
    if (!record.color_mode.empty()) table.FieldByName("COLOR_MODE").SetAsString(record.color_mode);
    if (record.cost && without != kCostField) SetCost(table.FieldByName(kCostField), *record.cost);
    table.Post();
    if (record.deleted) table.Delete();
  }
  table.Close();
}

// The rows of a CSV file as Python's csv module reads them, each row's
// fields joined with "|".
inline std::vector<std::string> CsvRows(const std::string& path) {
  const std::string command =
      "/usr/bin/python3 -c 'import csv,sys\n"
      "with open(sys.argv[1], newline=\"\", encoding=\"utf-8\") as f:\n"
      "    for row in csv.reader(f): print(\"|\".join(row))' '" +
      path + "' 2>&1";
  std::vector<std::string> rows;
  std::istringstream lines(pagorix::testing::CommandOutput(command));
  std::string line;
  while (std::getline(lines, line)) rows.push_back(line);
  return rows;
}

}  // namespace pagorix::app::testing
