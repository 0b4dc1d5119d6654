#include "app/core/summary/summary_csv.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "app/core/reports/spreadsheet_text.h"
#include "app/core/summary/summary_workbook.h"
#include "platform/replace_file.h"

namespace pagorix::app {
namespace {

constexpr std::array<std::string_view, 5> kTables = {"users", "printers", "computers", "days", "jobs"};

class CsvText {
 public:
  void Text(std::string_view text) {
    Separate();
    // What a spreadsheet would run as a formula, also behind a leading tab
    // or carriage return (which some readers drop), stays text.
    const bool formula_like =
        LooksLikeFormula(text) || (!text.empty() && (text.front() == '\t' || text.front() == '\r'));
    const bool quoted = formula_like || text.find_first_of(",\"\r\n") != std::string_view::npos;
    if (quoted) out_ += '"';
    if (formula_like) out_ += '\'';
    for (const char c : text) {
      if (c == '"') out_ += '"';
      out_ += c;
    }
    if (quoted) out_ += '"';
  }
  void Number(int64_t value) {
    Separate();
    out_ += std::to_string(value);
  }
  void Date(platform::TDateTime day) {
    Separate();
    out_ += IsoDate(day);
  }
  void EndRow() {
    out_ += "\r\n";
    first_ = true;
  }
  std::string Take() { return std::move(out_); }

 private:
  void Separate() {
    if (!first_) out_ += ',';
    first_ = false;
  }
  std::string out_;
  bool first_ = true;
};

void Totals(CsvText& csv, std::string_view title, const std::vector<TSummaryTotal>& totals, const TSummary& summary,
            bool by_day) {
  csv.Text(title);
  csv.Text("Заданий");
  csv.Text("Страниц");
  csv.EndRow();
  for (const TSummaryTotal& total : totals) {
    if (by_day)
      csv.Date(total.day);
    else
      csv.Text(total.name);
    csv.Number(total.jobs);
    csv.Number(total.pages);
    csv.EndRow();
  }
  csv.Text(kTotalRowTitle);
  csv.Number(summary.jobs);
  csv.Number(summary.pages);
  csv.EndRow();
}

void Jobs(CsvText& csv, const TSummary& summary) {
  for (const char* title : {"Дата", "Время", "Принтер", "Компьютер", "Пользователь", "Страниц"}) csv.Text(title);
  for (const TDetailColumn* column : summary.detail_columns) csv.Text(column->title);
  csv.EndRow();
  for (const TSummaryJob& job : summary.job_list) {
    csv.Date(job.date);
    csv.Text(job.time);
    csv.Text(job.printer);
    csv.Text(job.computer);
    csv.Text(job.user);
    csv.Number(job.pages);
    for (const TDetailValue& detail : job.details) {
      if (const auto* number = std::get_if<int64_t>(&detail))
        csv.Number(*number);
      else if (const auto* text = std::get_if<std::string>(&detail))
        csv.Text(*text);
      else
        csv.Text("");
    }
    csv.EndRow();
  }
}

}  // namespace

std::vector<std::string_view> RequestedCsvTables(const TSummaryRequest& request) {
  std::vector<std::string_view> tables;
  for (const std::string_view table : kTables)
    if (table == "jobs" ? request.jobs : request.totals) tables.push_back(table);
  return tables;
}

std::string SummaryCsv(const TSummary& summary, std::string_view table) {
  CsvText csv;
  if (table == "users") Totals(csv, "Пользователь", summary.users, summary, false);
  if (table == "printers") Totals(csv, "Принтер", summary.printers, summary, false);
  if (table == "computers") Totals(csv, "Компьютер", summary.computers, summary, false);
  if (table == "days") Totals(csv, "Дата", summary.days, summary, true);
  if (table == "jobs") Jobs(csv, summary);
  return csv.Take();
}

void WriteSummaryCsv(const TSummary& summary, std::string_view table, const std::string& path) {
  if (!platform::ReplaceFile(path, SummaryCsv(summary, table)))
    throw std::runtime_error("Cannot write " + path + ": " + std::strerror(errno));
}

std::string CsvTablePath(const std::string& output, std::string_view table) {
  const std::filesystem::path path(output);
  std::filesystem::path name = path.stem();
  name += "-";
  name += std::string(table);
  name += path.extension();
  return (path.parent_path() / name).string();
}

}  // namespace pagorix::app
