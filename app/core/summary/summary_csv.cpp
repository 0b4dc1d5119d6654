/*
 * Writes one table of a summary as CSV, either into a string or piece by piece into a file. Both
 * ways run the same table writers over one CsvText, which places separators, quotes text and
 * gathers output; they differ only in whether it has a function to flush to. The totals come from
 * figures already held in the summary, while the jobs table pulls its rows from the summary's job
 * stream. For a file, the last flush has to precede the commit.
 */
#include "app/core/summary/summary_csv.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>

#include "app/core/reports/spreadsheet_text.h"
#include "app/core/summary/summary_clock.h"
#include "app/core/summary/summary_workbook.h"
#include "platform/replace_file.h"

namespace pagorix::app {
namespace {

// RequestedCsvTables returns tables in this order, and Table compares against these same
// spellings, so a new name needs a branch there too.
constexpr std::array<std::string_view, 7> kTables = {"users",         "departments", "printers", "computers",
                                                     "installations", "days",        "jobs"};
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// Text gathered before it is handed on (to a file).
constexpr size_t kFlushSize = 1 << 20;

// Builds rows field by field: each field method first calls Separate, and EndRow closes the row. A
// field written without Separate would run into its neighbour.
class CsvText {
 public:
  // `flush` takes the text gathered so far; none: it is all kept.
  CsvText(const TCsvDialect& dialect, std::function<void(std::string_view)> flush)
      : dialect_(dialect), flush_(std::move(flush)) {
    if (dialect_.byte_order_mark) out_ += kByteOrderMark;
  }
  void Text(std::string_view text) {
    Separate();
    // What a spreadsheet would run as a formula, also behind a leading tab
    // or carriage return (which some readers drop), stays text.
    const bool formula_like =
        LooksLikeFormula(text) || (!text.empty() && (text.front() == '\t' || text.front() == '\r'));
    // The closing zero ends the list, because find_first_of reads it as a C string.
    const char special[] = {dialect_.separator, '"', '\r', '\n', '\0'};
    // Formula-like text is quoted even when it holds no special character, and the apostrophe goes
    // inside the quotes: =A1 is written as "'=A1". A quote within the text is doubled, so 5"
    // becomes "5""".
    const bool quoted = formula_like || text.find_first_of(special) != std::string_view::npos;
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
  void Money(TMinorUnits amount) {
    // Amounts are written without quotes, so the dialect's separator and decimal point must
    // differ, as ';' and ',' do.
    Separate();
    out_ += MoneyText(amount, dialect_.decimal_point, false);
  }
  // A missing amount still takes its separator, leaving an empty field, so the columns after it
  // keep their places.
  void Money(const std::optional<TMinorUnits>& amount) {
    if (amount)
      Money(*amount);
    else
      Separate();
  }
  void Date(platform::TDateTime day) {
    Separate();
    out_ += IsoDate(day);
  }
  void EndRow() {
    out_ += "\r\n";
    first_ = true;
    // The size is tested only at row ends, so a piece handed on here never stops in the middle of
    // a row.
    if (flush_ && out_.size() >= kFlushSize) Flush();
  }
  // Without a flush function this discards the gathered text; EndRow therefore tests for one
  // first, and kept text leaves through Take.
  void Flush() {
    if (flush_) flush_(out_);
    out_.clear();
  }
  // Moves the buffer out, so it is the last call on a writer.
  std::string Take() { return std::move(out_); }

 private:
  void Separate() {
    if (!first_) out_ += dialect_.separator;
    first_ = false;
  }
  TCsvDialect dialect_;
  std::function<void(std::string_view)> flush_;
  std::string out_;
  bool first_ = true;
};

// A null `quotas` leaves the quota column out, while an empty map keeps it with blank cells. The
// closing row uses the summary's own figures rather than a sum of the rows above.
void Totals(CsvText& csv, std::string_view title, const std::vector<TSummaryTotal>& totals, const TSummary& summary,
            bool by_day, const std::map<std::string, std::string, std::less<>>* quotas = nullptr) {
  csv.Text(title);
  csv.Text("Заданий");
  csv.Text("Страниц");
  csv.Text(CostTitle(summary.request.currency));
  if (quotas) csv.Text(kQuotaTitle);
  csv.EndRow();
  for (const TSummaryTotal& total : totals) {
    if (by_day)
      csv.Date(total.day);
    else
      csv.Text(total.name);
    csv.Number(total.jobs);
    csv.Number(total.pages);
    csv.Money(total.cost);
    if (quotas) {
      const auto found = quotas->find(total.name);
      csv.Text(found == quotas->end() ? std::string_view() : std::string_view(found->second));
    }
    csv.EndRow();
  }
  csv.Text(kTotalRowTitle);
  csv.Number(summary.jobs);
  csv.Number(summary.pages);
  csv.Money(summary.cost);
  // Fills the quota column so that the total row has as many fields as the header.
  if (quotas) csv.Text("");
  csv.EndRow();
}

void Installations(CsvText& csv, const TSummary& summary) {
  for (const std::string_view title : {"Установка", "Заданий", "Страниц"}) csv.Text(title);
  csv.Text(CostTitle(summary.request.currency));
  csv.Text("Код установки");
  csv.EndRow();
  for (const TInstallationTotal& total : summary.installations) {
    csv.Text(total.host_name);
    csv.Number(total.jobs);
    csv.Number(total.pages);
    csv.Money(total.cost);
    csv.Text(total.id);
    csv.EndRow();
  }
  csv.Text(kTotalRowTitle);
  csv.Number(summary.jobs);
  csv.Number(summary.pages);
  csv.Money(summary.cost);
  csv.Text("");
  csv.EndRow();
}

void Jobs(CsvText& csv, const TSummary& summary) {
  for (const std::string_view title :
       {kLocalDateTitle, kLocalTimeTitle, std::string_view("Принтер"), std::string_view("Компьютер"),
        std::string_view("Пользователь"), std::string_view("Страниц")})
    csv.Text(title);
  for (const TDetailColumn* column : summary.detail_columns) csv.Text(column->title);
  csv.Text(CostTitle(summary.request.currency));
  csv.EndRow();
  // Asks for a new stream, so the rows start from the first job each time the table is written;
  // one job record is reused for all rows.
  const std::unique_ptr<TSummaryJobStream> jobs = summary.Jobs();
  TSummaryJob job;
  while (jobs->Next(job)) {
    csv.Date(job.date);
    csv.Text(job.time);
    csv.Text(job.printer);
    csv.Text(job.computer);
    csv.Text(job.user);
    csv.Number(job.pages);
    for (size_t c = 0; c < summary.detail_columns.size(); ++c) {
      // A job with fewer details than there are columns is padded, since each column must yield
      // one field or the cost would shift left.
      const TDetailValue detail = c < job.details.size() ? job.details[c] : TDetailValue{};
      if (const auto* number = std::get_if<int64_t>(&detail))
        csv.Number(*number);
      else if (const auto* text = std::get_if<std::string>(&detail))
        csv.Text(*text);
      else
        csv.Text("");
    }
    csv.Money(job.cost);
    csv.EndRow();
  }
}

// The names are distinct, so at most one branch runs; an unknown name writes no rows.
void Table(CsvText& csv, const TSummary& summary, std::string_view table) {
  if (table == "users") Totals(csv, "Пользователь", summary.users, summary, false, &summary.user_quotas);
  if (table == "departments") Totals(csv, "Отдел", summary.departments, summary, false, &summary.department_quotas);
  if (table == "printers") Totals(csv, "Принтер", summary.printers, summary, false);
  if (table == "computers") Totals(csv, "Компьютер", summary.computers, summary, false);
  if (table == "installations") Installations(csv, summary);
  if (table == "days") Totals(csv, kLocalDateTitle, summary.days, summary, true);
  if (table == "jobs") Jobs(csv, summary);
}

}  // namespace

TCsvDialect SpreadsheetCsvDialect(const dataset::TFormatSettings& settings) {
  // With a decimal comma this gives ';' and ',', otherwise ',' and '.', so an amount never
  // contains the field separator.
  return {settings.decimal_separator == ',' ? ';' : ',', true, settings.decimal_separator == ',' ? ',' : '.'};
}

std::vector<std::string_view> RequestedCsvTables(const TSummaryRequest& request) {
  std::vector<std::string_view> tables;
  for (const std::string_view table : kTables) {
    if (table == "installations" && !request.organisation) continue;
    // `jobs` alone governs the jobs table and `totals` the others; installations also need an
    // organisation's request.
    if (table == "jobs" ? request.jobs : request.totals) tables.push_back(table);
  }
  return tables;
}

std::string SummaryCsv(const TSummary& summary, std::string_view table, const TCsvDialect& dialect) {
  CsvText csv(dialect, {});
  Table(csv, summary, table);
  return csv.Take();
}

void WriteSummaryCsv(const TSummary& summary, std::string_view table, const std::string& path,
                     const TCsvDialect& dialect) {
  platform::TReplacingFile file(path);
  // The function holds a reference to `file`, so `file` is declared first and outlives the writer.
  CsvText csv(dialect, [&file](std::string_view text) { file.Write(text); });
  Table(csv, summary, table);
  // Hands on what is left below the flush size; a small table is written entirely here.
  csv.Flush();
  if (!file.Commit()) throw std::runtime_error("Cannot write " + path + ": " + std::strerror(errno));
}

std::string CsvTablePath(const std::string& output, std::string_view table) {
  const std::filesystem::path path(output);
  std::filesystem::path name = path.stem();
  // Appending with += adds no directory separator. Only the last extension is split off, so
  // a.b.csv gives a.b-users.csv.
  name += "-";
  name += std::string(table);
  name += path.extension();
  return (path.parent_path() / name).string();
}

}  // namespace pagorix::app
