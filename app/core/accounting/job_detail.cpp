#include "app/core/accounting/job_detail.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "app/core/costs/job_cost.h"
#include "app/core/summary/submission_time.h"
#include "app/core/tables/job_record.h"
#include "app/core/tables/program_code_page.h"
#include "app/core/tables/stored_text.h"
#include "dbf/Dbf_Lang.h"

namespace pagorix::app {
namespace {

struct DetailField {
  const char* name;
  char type;
  int width;
  int decimals = 0;
};

// The layout documented in job_detail.h, in field order.
constexpr DetailField kDetailFields[] = {
    {"NUM_DATE", 'C', 20},   {"JOB_ID", 'C', 20},    {"OUTCOME", 'C', 10},   {"SUBMITTED", 'C', 25},
    {"ENDED", 'C', 25},      {"COPIES", 'N', 6},     {"DOC_PAGES", 'N', 9},  {"IMPRESSED", 'N', 9},
    {"SHEETS", 'N', 9},      {"SIDES", 'C', 20},     {"COLOR_MODE", 'C', 16}, {"MEDIA", 'C', 64},
    {"NUMBER_UP", 'N', 3},   {"DOC_NAME", 'C', 254}, {kCostField, 'N', 12, 2},
};

// The fields a job's cost is computed from: a change of one prices it again.
bool PricedFrom(std::string_view field) {
  return field == "IMPRESSED" || field == "SHEETS" || field == "SIDES" || field == "COLOR_MODE" ||
         field == "MEDIA" || field == "SUBMITTED" || field == "OUTCOME";
}

// The largest value an N field of `width` digits holds.
int64_t MostOf(int width) {
  int64_t most = 1;
  for (int i = 0; i < width; ++i) most *= 10;
  return most - 1;
}

int WidthOf(const char* name) {
  for (const DetailField& field : kDetailFields)
    if (std::string_view(field.name) == name) return field.width;
  return 0;
}

// What the record should hold now, given what it holds (`stored`, or
// nothing for a new record) and what the spooler reports.
class DetailRecord {
 public:
  DetailRecord(dbf::TDbf& table, bool existing)
      : table_(table), existing_(existing), priced_when_final_(existing && PricedWhenFinal(table)) {}

  // A text: the reported one, or the stored one when nothing is reported.
  void Text(const char* field, const std::string& reported, bool keep_when_empty = true) {
    dataset::TField& target = table_.FieldByName(field);
    if (existing_ && keep_when_empty && reported.empty()) return;
    std::string text = ProgramText(reported);
    // The stored text is padded with blanks and read back without them.
    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (existing_ && target.AsString() == text) return;
    Change(field);
    target.SetAsString(text);
  }

  // A number: the reported one when there is one (above 0), cut to what
  // the field holds; `grow_only` keeps a larger stored value.
  void Number(const char* field, int64_t reported, bool grow_only = false) {
    dataset::TField& target = table_.FieldByName(field);
    const int64_t value = std::clamp<int64_t>(reported, 0, MostOf(WidthOf(field)));
    const int64_t stored = existing_ ? target.AsLargeInt() : 0;
    if (existing_ && (value <= 0 || (grow_only && value <= stored) || value == stored)) return;
    Change(field);
    target.SetAsLargeInt(value);
  }

  // Once the job has ended: its cost, when the record has none or was not
  // final before and a value it is computed from changed.
  void Cost(const std::string& printer, const TPriceList* prices) {
    if (!prices || !prices->Priced()) return;
    const std::string outcome = table_.FieldByName("OUTCOME").AsString();
    if (outcome != "canceled" && outcome != "aborted" && outcome != "completed") return;
    dataset::TField* cost_field = table_.FindField(kCostField);
    if (!cost_field) return;  // a table not upgraded yet
    dataset::TField& cost = *cost_field;
    // Computed once: a record that was final and priced keeps its cost,
    // also when its values are written again (a late count, the
    // submission read in another zone) and the list says otherwise now.
    if (priced_when_final_) return;
    if (existing_ && !priced_values_changed_ && !cost.IsNull()) return;
    const std::optional<TMinorUnits> amount = CostOfDetail(table_, printer, *prices);
    if (!amount || (existing_ && StoredCost(cost) == amount)) return;
    Change(kCostField);
    SetCost(cost, *amount);
  }

  bool Changed() const { return changed_; }

 private:
  void Change(std::string_view field) {
    if (PricedFrom(field)) priced_values_changed_ = true;
    if (changed_) return;
    changed_ = true;
    if (existing_) table_.Edit();
  }

  // Whether the stored record is of an ended job with a cost.
  static bool PricedWhenFinal(dbf::TDbf& table) {
    const dataset::TField* cost = table.FindField(kCostField);
    if (!cost || cost->IsNull()) return false;
    const std::string outcome = table.FieldByName("OUTCOME").AsString();
    return outcome == "canceled" || outcome == "aborted" || outcome == "completed";
  }

  dbf::TDbf& table_;
  const bool existing_;
  const bool priced_when_final_;
  bool changed_ = false;
  bool priced_values_changed_ = false;
};

void FillDetail(DetailRecord& record, const spooler::JobEntry& job, int32_t key, const TJobDetailOptions& options) {
  record.Text("NUM_DATE", std::to_string(key));
  record.Text("JOB_ID", std::to_string(job.job_id));
  record.Text("OUTCOME", spooler::JobStateKeyword(job.state));
  record.Text("SUBMITTED", LocalIsoTime(job.submitted_at));
  // The end follows the state: a job taken back into the queue (restarted)
  // has not ended any more.
  if (job.state != spooler::JobState::kUnknown)
    record.Text("ENDED", spooler::JobEnded(job.state) ? LocalIsoTime(job.ended_at) : std::string(),
                spooler::JobEnded(job.state));
  record.Number("COPIES", job.copies);
  record.Number("DOC_PAGES", job.document_pages);
  record.Number("IMPRESSED", job.impressions_completed, true);
  record.Number("SHEETS", job.sheets_completed, true);
  record.Text("SIDES", job.sides);
  record.Text("COLOR_MODE", job.color_mode);
  record.Text("MEDIA", job.media);
  record.Number("NUMBER_UP", job.number_up);
  if (options.record_document_names)
    record.Text("DOC_NAME", job.document_name);
  else
    record.Text("DOC_NAME", std::string(), false);
  record.Cost(job.printer_name, options.prices.get());
}

// A table this dataset re-creates (an archive empties it so) is a dBase IV
// table marked with the job log's code page, as a new one is.
void PrepareCreation(dbf::TDbf& table) {
  table.SetFormatLevel(4);
  table.SetNewTableLanguageId(dbf::CodePageMarkOf(ProgramCodePage()));
}

}  // namespace

void CreateJobDetailTable(const std::string& path) {
  dbf::TDbfFieldDefs defs;
  for (const DetailField& field : kDetailFields) {
    dbf::TDbfFieldDef& def = defs.Add();
    def.SetFieldName(field.name);
    def.SetNativeFieldType(field.type);
    def.SetSize(field.width);
    def.SetPrecision(field.decimals);
    def.SetNativeFieldType(field.type);  // the field type follows the final width
  }
  dbf::TDbf table;
  table.SetTableName(path);
  PrepareCreation(table);
  table.Indexes().Add("NUM_DATE", "NUM_DATE");
  table.CreateTableFile(defs);
}

void OpenJobDetail(dbf::TDbf& table, const std::string& data_path) {
  table.Close();
  table.SetFilePath(data_path);
  table.SetTableName(kJobDetailFileName);
  table.SetIndexName("");
  PrepareCreation(table);
  std::error_code error;
  if (!std::filesystem::exists(table.FullTableName(), error)) CreateJobDetailTable(table.FullTableName());
  table.Open();
}

void RecordJobDetail(dbf::TDbf& detail, const spooler::JobEntry& job, int32_t key,
                     const TJobDetailOptions& options) {
  const bool existing = FindJob(detail, key);
  if (!existing) detail.Append();
  try {
    DetailRecord record(detail, existing);
    FillDetail(record, job, key, options);
    if (!existing || record.Changed()) detail.Post();
  } catch (...) {
    const dataset::TDataSetState state = detail.State();
    if (state == dataset::dsEdit || state == dataset::dsInsert) {
      try {
        detail.Cancel();
      } catch (...) {
      }
    }
    throw;
  }
}

namespace {

// Moves `from` to `to`; across file systems by copying. Throws
// std::filesystem::filesystem_error naming both.
void MoveFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code error;
  std::filesystem::rename(from, to, error);
  if (!error) return;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::none);
  std::filesystem::remove(from);
}

}  // namespace

std::string ArchiveJobDetail(dbf::TDbf& detail, const std::string& archive_path) {
  namespace fs = std::filesystem;
  const std::string data_path = detail.FilePath();
  const fs::path table = detail.FullTableName();
  const fs::path index = fs::path(table).replace_extension(".mdx");
  fs::path archived = archive_path;
  archived.replace_extension();
  archived += std::string(" ") + kJobDetailFileName;
  const fs::path archived_index = fs::path(archived).replace_extension(".mdx");
  detail.Close();
  try {
    MoveFile(table, archived);
    std::error_code error;
    if (fs::exists(index, error)) MoveFile(index, archived_index);
  } catch (...) {
    // What stayed is opened again: nothing is lost, the operator is told.
    try {
      OpenJobDetail(detail, data_path);
    } catch (...) {
    }
    throw;
  }
  OpenJobDetail(detail, data_path);
  return archived.string();
}

std::optional<TMinorUnits> StoredCost(const dataset::TField& cost) {
  if (cost.IsNull()) return std::nullopt;
  // The field's decimal text, read as a double, back to whole minor units:
  // exact for every amount the field holds (at most 11 digits).
  return std::llround(cost.AsFloat() * 100.0);
}

std::optional<TMinorUnits> ScannedCost(const dbf::TScanField& cost, std::span<const uint8_t> image) {
  double value = 0;
  if (!cost.Present() || !cost.Number(image, value)) return std::nullopt;
  return std::llround(value * 100.0);
}

void SetCost(dataset::TField& cost, TMinorUnits amount) {
  amount = std::clamp<TMinorUnits>(amount, 0, kMostCost);
  // Written as its decimal text with two decimals (the field's own rounding
  // of this double gives the amount exactly).
  cost.SetAsFloat(static_cast<double>(amount) / 100.0);
}

std::optional<TMinorUnits> CostOfDetail(dbf::TDbf& detail, const std::string& printer, const TPriceList& list) {
  if (!list.Priced()) return std::nullopt;
  const std::optional<TLocalMoment> submitted = LocalMomentFromIso(detail.FieldByName("SUBMITTED").AsString());
  if (!submitted) return std::nullopt;
  TPricedJob job;
  job.printer = printer;
  job.day = submitted->day;
  job.impressions = detail.FieldByName("IMPRESSED").AsLargeInt();
  job.sheets = detail.FieldByName("SHEETS").AsLargeInt();
  job.sides = detail.FieldByName("SIDES").AsString();
  job.color_mode = detail.FieldByName("COLOR_MODE").AsString();
  job.media = detail.FieldByName("MEDIA").AsString();
  return JobCost(list, job);
}

}  // namespace pagorix::app
