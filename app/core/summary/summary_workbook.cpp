#include "app/core/summary/summary_workbook.h"

#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <vector>

#include "app/core/accounting/job_detail_words.h"
#include "app/core/reports/export.h"
#include "dataset/FormatSettings.h"
#include "app/core/summary/summary_clock.h"
#include "platform/clock.h"

namespace pagorix::app {
namespace {

using workbook::CellValue;
using workbook::DateValue;
using workbook::Worksheet;

constexpr std::string_view kNoName = "(не указан)";
constexpr std::string_view kEveryone = "все";

// Chart geometry, in pixels: a bar per user, within limits.
constexpr int kChartWidth = 720;
constexpr int kLineChartHeight = 320;
constexpr int kBarHeight = 22;
constexpr int kBarChartMargin = 80;
constexpr int kBarChartMinHeight = 260;
constexpr int kBarChartMaxHeight = 1400;
constexpr int kRowHeight = 20;  // of a sheet's default row
// The Дни sheet's hidden column of the day chart's labels.
constexpr int kDayLabelColumn = 5;

CellValue Count(int64_t value) { return static_cast<double>(value); }
// An amount of money as the number the cell holds (exact in a double for
// every amount COST can hold: at most 11 digits).
CellValue Money(TMinorUnits amount) { return static_cast<double>(amount) / 100.0; }
CellValue Money(const std::optional<TMinorUnits>& amount) { return amount ? Money(*amount) : CellValue{}; }

// Two decimals and the currency; the application shows its locale's
// separators.
std::string MoneyFormat(const std::string& currency) {
  return currency.empty() ? "#,##0.00" : "#,##0.00 \"" + currency + "\"";
}

// Indent steps between a right-aligned date and the time beside it, as the
// other reports keep them.
constexpr int kDateRightIndent = 1;

int64_t request_jobs(const TSummary& summary) { return summary.request.jobs ? summary.jobs : 0; }

CellValue Name(const std::string& name) { return name.empty() ? std::string(kNoName) : name; }

CellValue Detail(const TDetailColumn& column, const TDetailValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return DetailDisplayText(column.field, *text);
  if (const auto* number = std::get_if<int64_t>(&value)) return static_cast<double>(*number);
  return {};
}

// A sheet written row by row in the reports' look.
class TableSheet {
 public:
  TableSheet(Worksheet& sheet, std::string_view name, const std::vector<std::string>& titles, int money_column = 0,
             std::string money_format = {})
      : sheet_(sheet), columns_(static_cast<int>(titles.size())), money_column_(money_column),
        money_format_(std::move(money_format)) {
    SetReportPageSetup(sheet_);
    sheet_.SetName(std::string(name));
    workbook::CellRange cells = sheet_.Cells();
    for (int column = 1; column <= columns_; ++column)
      cells.Item(1, column).SetValue(titles[static_cast<size_t>(column - 1)]);
    UnderlineHeader(sheet_, columns_);
  }
  // Returns the row written.
  int Add(const std::vector<CellValue>& values) {
    workbook::CellRange cells = sheet_.Cells();
    for (size_t column = 0; column < values.size(); ++column)
      cells.Item(next_row_, static_cast<int>(column) + 1).SetValue(values[column]);
    if (money_column_ > 0) cells.Item(next_row_, money_column_).SetNumberFormat(money_format_);
    UnderlineRow(sheet_, next_row_, columns_);
    return next_row_++;
  }
  void AddTotal(int64_t jobs, int64_t pages, TMinorUnits cost) {
    const int row = Add({std::string(kTotalRowTitle), Count(jobs), Count(pages), Money(cost)});
    workbook::CellRange cells = sheet_.Cells();
    sheet_.Range(cells.Item(row, 1), cells.Item(row, columns_)).Font().SetBold(true);
  }
  int NextRow() const { return next_row_; }
  Worksheet& Sheet() { return sheet_; }
  void Finish() { FinishReportSheet(sheet_, next_row_, columns_); }

 private:
  Worksheet& sheet_;
  int columns_;
  int money_column_;
  std::string money_format_;
  int next_row_ = 2;
};

Worksheet& NewSheet(workbook::Workbook& book, bool& first_used) {
  if (!first_used) {
    first_used = true;
    return book.Worksheets().Item(1);
  }
  return book.Worksheets().Add();
}

std::string FilterText(const std::optional<std::string>& filter) {
  return filter ? *filter : std::string(kEveryone);
}

void WriteOverview(Worksheet& sheet, const TSummary& summary) {
  TableSheet table(sheet, kSummarySheet, {"Показатель", "Значение"});
  const TSummaryRequest& request = summary.request;
  table.Add({std::string("Начало периода"), DateValue{request.period.from}});
  table.Add({std::string("Конец периода"), DateValue{request.period.to}});
  table.Add({std::string("Принтер"), FilterText(request.printer)});
  table.Add({std::string("Пользователь"), FilterText(request.user)});
  table.Add({std::string("Компьютер"), FilterText(request.computer)});
  table.Add({std::string("Заданий"), Count(summary.jobs)});
  table.Add({std::string("Страниц"), Count(summary.pages)});
  const platform::LocalTime now = platform::Now();
  platform::TDateTime made = 0, time = 0;
  platform::TryEncodeDate(now.year, now.month, now.day, made);
  platform::TryEncodeTime(now.hour, now.minute, now.second, 0, time);
  // A time of exactly midnight would read as a bare date; a second's
  // thousandth keeps it a date and time.
  table.Add({std::string("Сформирован"), DateValue{made + std::max(time, 1.0 / platform::kMsPerDay)}});
  if (!summary.details_problem.empty()) table.Add({std::string("Учет заданий"), summary.details_problem});
  table.Add({std::string(kClockRowTitle), LocalClockText()});
  if (request.organisation) table.Add({std::string("Журнал"), std::string("вся организация (центральный журнал)")});
  table.Add({std::string("Отдел"), FilterText(request.department)});
  const int cost_row = table.Add({CostTitle(request.currency), Money(summary.cost)});
  sheet.Cells().Item(cost_row, 2).SetNumberFormat(MoneyFormat(request.currency));
  table.Finish();
}

// Returns the rows the totals take (their first row is 2). With `quotas`,
// a column says what each one's quota comes to.
int WriteTotals(Worksheet& sheet, std::string_view name, const std::string& title,
                const std::vector<TSummaryTotal>& totals, const TSummary& summary, bool by_day,
                const std::map<std::string, std::string, std::less<>>* quotas = nullptr) {
  std::vector<std::string> titles = {title, "Заданий", "Страниц", CostTitle(summary.request.currency)};
  if (quotas) titles.emplace_back(kQuotaTitle);
  TableSheet table(sheet, name, titles, 4, MoneyFormat(summary.request.currency));
  for (const TSummaryTotal& total : totals) {
    std::vector<CellValue> row = {by_day ? CellValue(DateValue{total.day}) : Name(total.name), Count(total.jobs),
                                  Count(total.pages), Money(total.cost)};
    if (quotas) {
      const auto found = quotas->find(total.name);
      row.push_back(found == quotas->end() ? CellValue{} : CellValue{found->second});
    }
    table.Add(row);
  }
  table.AddTotal(summary.jobs, summary.pages, summary.cost);
  table.Finish();
  return static_cast<int>(totals.size());
}

// The organisation's summary: jobs and pages per installation, with the
// installation's id after them.
void WriteInstallations(Worksheet& sheet, const TSummary& summary) {
  TableSheet table(sheet, kInstallationsSheet,
                   {"Установка", "Заданий", "Страниц", CostTitle(summary.request.currency), "Код установки"}, 4,
                   MoneyFormat(summary.request.currency));
  for (const TInstallationTotal& total : summary.installations)
    table.Add({Name(total.host_name), Count(total.jobs), Count(total.pages), Money(total.cost), total.id});
  table.AddTotal(summary.jobs, summary.pages, summary.cost);
  table.Finish();
}

// The day chart's labels: each day of the Дни sheet as text, as the sheet
// shows it, in a hidden column beside the totals. A line chart over the
// date cells themselves gets a date axis, which spreadsheet applications
// label by their own rules (LibreOffice showed one day as "01.01").
void WriteDayLabels(Worksheet& sheet, const std::vector<TSummaryTotal>& days) {
  workbook::CellRange cells = sheet.Cells();
  cells.Item(1, kDayLabelColumn).SetValue(std::string("Подпись на диаграмме"));
  for (size_t i = 0; i < days.size(); ++i)
    cells.Item(static_cast<int>(i) + 2, kDayLabelColumn).SetValue(dataset::DateToStr(days[i].day));
  cells.Item(1, kDayLabelColumn).EntireColumn().SetHidden(true);
}

// The jobs, streamed from the summary's source while the workbook is
// written: the sheet holds its header, and each job is one row in the
// look of the rows above (a dotted line under it, the date a step off the
// time). A sheet's rows run out at 1,048,576: the jobs past them go on to
// "Задания 2", "Задания 3", ...
void WriteJobs(workbook::Workbook& book, bool& first_used, const TSummary& summary, TProgressBar& progress) {
  std::vector<std::string> titles = {std::string(kLocalDateTitle), std::string(kLocalTimeTitle), "Принтер",
                                     "Компьютер", "Пользователь", "Страниц"};
  for (const TDetailColumn* column : summary.detail_columns) titles.emplace_back(column->title);
  titles.push_back(CostTitle(summary.request.currency));
  TableSheet table(NewSheet(book, first_used), kJobsSheet, titles);

  workbook::RowStream rows;
  workbook::CellStyle row_style;
  row_style.bottom_border = workbook::LineStyle::kDot;
  rows.column_styles.assign(titles.size(), row_style);
  rows.column_styles[0].right_indent = static_cast<uint8_t>(kDateRightIndent);
  rows.column_styles.back().number_format = MoneyFormat(summary.request.currency);
  std::shared_ptr<TSummaryJobStream> jobs = summary.Jobs();
  auto job = std::make_shared<TSummaryJob>();
  const std::vector<const TDetailColumn*> columns = summary.detail_columns;
  rows.next = [jobs, job, columns, &progress](std::vector<CellValue>& values) {
    if (!jobs->Next(*job)) return false;
    values = {DateValue{job->date}, job->time, job->printer, job->computer, job->user, Count(job->pages)};
    for (size_t c = 0; c < columns.size(); ++c)
      values.push_back(c < job->details.size() ? Detail(*columns[c], job->details[c]) : CellValue{});
    values.push_back(Money(job->cost));
    progress.Step();
    return true;
  };
  table.Sheet().SetRowStream(std::move(rows));
  table.Finish();
}

void WriteCharts(Worksheet& sheet, int users, int days) {
  SetReportPageSetup(sheet);
  sheet.PageSetup().SetOrientation(workbook::xlPortrait);
  sheet.PageSetup().SetPrintTitleRows("");
  sheet.SetName(std::string(kChartsSheet));
  if (users == 0) {
    sheet.Cells().Item(1, 1).SetValue(std::string("Нет заданий за этот период"));
    return;
  }
  workbook::Chart by_user;
  by_user.kind = workbook::ChartKind::kBar;
  by_user.title = "Страниц по пользователям";
  by_user.categories_top_down = true;
  by_user.series.push_back({"Страниц", {std::string(kUsersSheet), 2, users + 1, 1}, {std::string(kUsersSheet), 2, users + 1, 3}});
  by_user.width = kChartWidth;
  by_user.height = std::clamp(kBarChartMargin + kBarHeight * users, kBarChartMinHeight, kBarChartMaxHeight);
  const int line_row = 2 + (by_user.height + kRowHeight - 1) / kRowHeight + 1;
  by_user.row = 2;
  sheet.AddChart(by_user);

  workbook::Chart by_day;
  by_day.kind = workbook::ChartKind::kLine;
  by_day.title = "Страниц по дням";
  by_day.series.push_back(
      {"Страниц", {std::string(kDaysSheet), 2, days + 1, kDayLabelColumn}, {std::string(kDaysSheet), 2, days + 1, 3}});
  by_day.markers = true;
  by_day.width = kChartWidth;
  by_day.height = kLineChartHeight;
  by_day.row = line_row;
  sheet.AddChart(by_day);
}

}  // namespace

std::string CostTitle(const std::string& currency) {
  return currency.empty() ? std::string("Стоимость") : "Стоимость, " + currency;
}

std::string WriteSummaryWorkbook(const TSummary& summary, const workbook::ApplicationOptions& excel,
                                 TProgressObserver& observer) {
  TProgressBar progress(observer);
  progress.Start(static_cast<int>(std::min<int64_t>(request_jobs(summary), INT32_MAX - 1)) + 1);
  const TSummaryRequest& request = summary.request;
  std::unique_ptr<workbook::Application> application;
  std::exception_ptr failure;
  try {
    const workbook::ApplicationOptions options = WithUserDateFormats(excel);
    application = std::make_unique<workbook::Application>(options);
    workbook::Workbook& book = application->Workbooks().Add();
    application->SetVisible(false);
    bool first_used = false;
    WriteOverview(NewSheet(book, first_used), summary);
    int users = 0, days = 0;
    if (request.totals) {
      users = WriteTotals(NewSheet(book, first_used), kUsersSheet, "Пользователь", summary.users, summary, false,
                          &summary.user_quotas);
      WriteTotals(NewSheet(book, first_used), kDepartmentsSheet, "Отдел", summary.departments, summary, false,
                  &summary.department_quotas);
      WriteTotals(NewSheet(book, first_used), kPrintersSheet, "Принтер", summary.printers, summary, false);
      WriteTotals(NewSheet(book, first_used), kComputersSheet, "Компьютер", summary.computers, summary, false);
      if (request.organisation) WriteInstallations(NewSheet(book, first_used), summary);
      Worksheet& days_sheet = NewSheet(book, first_used);
      days = WriteTotals(days_sheet, kDaysSheet, std::string(kLocalDateTitle), summary.days, summary, true);
      if (request.charts) WriteDayLabels(days_sheet, summary.days);
    }
    if (request.jobs) WriteJobs(book, first_used, summary, progress);
    if (request.totals && request.charts) WriteCharts(NewSheet(book, first_used), users, days);
  } catch (...) {
    failure = std::current_exception();
  }
  std::string written;
  // A sheet that failed part-way is not shown: nothing is written then.
  if (application && !failure) {
    try {
      application->SetVisible(true);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!application->SavedFiles().empty()) written = application->SavedFiles().back();
  }
  progress.Hide();
  if (failure) std::rethrow_exception(failure);
  return written;
}

}  // namespace pagorix::app
