// The summary report: totals per user, printer, computer and day over a
// period with a total row, filters that narrow them, an empty period that
// still gives every sheet's header and zero totals, the chart sheet whose
// two charts show the totals, the same numbers as CSV through Python's
// csv module, and the accounting columns of jobs_detail.dbf when that
// table is there (by field name; a missing or damaged table is no error).
#include "app/core/summary/summary.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "app/core/summary/summary_csv.h"
#include "app/core/summary/summary_workbook.h"
#include "app/core/summary_test_support.h"
#include "workbook/xlsx_book.h"

namespace pagorix::app {
namespace {

using pagorix::testing::ReadXlsxBook;
using pagorix::testing::XlsxBook;
using testing::CsvRows;

class SummaryTest : public testing::SummaryFixture {
 protected:
  TSummary Summary(TSummaryRequest request) {
    TProgressBar bar(progress);
    bar.Start(job_log.RecordCount() + 1);
    return BuildSummary(job_log, DetailsPath(), request, bar);
  }
  TSummary Summary(const char* from, const char* to) {
    TSummaryRequest request;
    request.period = Days(from, to);
    return Summary(request);
  }
  XlsxBook Workbook(const TSummary& summary) {
    excel.opener = nullptr;
    return ReadXlsxBook(WriteSummaryWorkbook(summary, excel, progress));
  }
  std::string DetailsPath() const { return data_path + "/jobs_detail.dbf"; }
  // The summary's jobs, as its stream gives them.
  static std::vector<TSummaryJob> JobsOf(const TSummary& summary) {
    std::vector<TSummaryJob> jobs;
    const std::unique_ptr<TSummaryJobStream> stream = summary.Jobs();
    for (TSummaryJob job; stream->Next(job);) jobs.push_back(job);
    return jobs;
  }
  static std::vector<std::string> Totals(const std::vector<TSummaryTotal>& totals) {
    std::vector<std::string> rows;
    for (const TSummaryTotal& total : totals)
      rows.push_back((total.name.empty() ? IsoDate(total.day) : total.name) + "|" + std::to_string(total.jobs) + "|" +
                     std::to_string(total.pages));
    return rows;
  }
};

TEST_F(SummaryTest, TheMiddleDayHasExactlyItsJobsTotals) {
  AddSixJobs();
  const TSummary summary = Summary("2024-03-05", "2024-03-05");
  EXPECT_EQ(summary.jobs, 3);
  EXPECT_EQ(summary.pages, 16);
  EXPECT_EQ(Totals(summary.users), (std::vector<std::string>{"ivanov|2|12", "petrov|1|4"}));
  EXPECT_EQ(Totals(summary.printers), (std::vector<std::string>{"P2|1|10", "P1|2|6"}));
  EXPECT_EQ(Totals(summary.computers), (std::vector<std::string>{"A|2|12", "B|1|4"}));

  const XlsxBook book = Workbook(summary);
  EXPECT_EQ(book.sheets, (std::vector<std::string>{"Сводка", "Пользователи", "Отделы", "Принтеры", "Компьютеры",
                                                   "Дни", "Задания", "Диаграммы"}));
  // Without a price list every cost is 0, and its title names no currency.
  EXPECT_EQ(book.Rows("Пользователи", 1, 'D'),
            (std::vector<std::string>{"Пользователь|Заданий|Страниц|Стоимость", "ivanov|2|12|0", "petrov|1|4|0",
                                      "Итого|3|16|0"}));
  EXPECT_EQ(book.Rows("Отделы", 1, 'D'),
            (std::vector<std::string>{"Отдел|Заданий|Страниц|Стоимость", "без отдела|3|16|0", "Итого|3|16|0"}));
  EXPECT_EQ(book.Rows("Принтеры", 1, 'D'),
            (std::vector<std::string>{"Принтер|Заданий|Страниц|Стоимость", "P2|1|10|0", "P1|2|6|0", "Итого|3|16|0"}));
  EXPECT_EQ(book.Rows("Дни", 2, 'D'), (std::vector<std::string>{"2024-03-05T00:00:00|3|16|0", "Итого|3|16|0"}));
  EXPECT_TRUE(book.cells.at("Пользователи").at("A4").bold);
  EXPECT_TRUE(book.cells.at("Пользователи").at("A1").bold);
  EXPECT_FALSE(book.cells.at("Пользователи").at("A2").bold);
  // A job without an accounting record has no cost: its cell is empty.
  EXPECT_EQ(book.Rows("Задания", 2, 'G'),
            (std::vector<std::string>{"2024-03-05T00:00:00|10:00:00|P1|A|ivanov|2|",
                                      "2024-03-05T00:00:00|10:30:00|P1|B|petrov|4|",
                                      "2024-03-05T00:00:00|11:00:00|P2|A|ivanov|10|"}));
  EXPECT_EQ(book.Value("Задания", "G1"), "Стоимость");
  EXPECT_EQ(book.Value("Сводка", "B2"), "2024-03-05T00:00:00");
  EXPECT_EQ(book.Value("Сводка", "B4"), "все");
  EXPECT_EQ(book.Value("Сводка", "B7"), "3");
  EXPECT_EQ(book.Value("Сводка", "B8"), "16");
  EXPECT_EQ(book.Value("Сводка", "A11"), "Отдел");
  EXPECT_EQ(book.Value("Сводка", "B11"), "все");
  EXPECT_EQ(book.Value("Сводка", "A12"), "Стоимость");
  EXPECT_EQ(book.Value("Сводка", "B12"), "0");
}

TEST_F(SummaryTest, TheWholeRangeSumsToTheLogsPagesAndListsEveryDay) {
  AddSixJobs();
  const TSummary summary = Summary("2024-03-01", "2024-03-31");
  EXPECT_EQ(summary.jobs, 6);
  EXPECT_EQ(summary.pages, 31);
  EXPECT_EQ(Totals(summary.users), (std::vector<std::string>{"ivanov|3|15", "petrov|2|9", "Сидоров|1|7"}));
  EXPECT_EQ(Totals(summary.days),
            (std::vector<std::string>{"2024-03-04|2|8", "2024-03-05|3|16", "2024-03-06|1|7"}));
  const XlsxBook book = Workbook(summary);
  EXPECT_EQ(book.Value("Пользователи", "C5"), "31");
  EXPECT_EQ(book.Value("Пользователи", "A5"), "Итого");
  EXPECT_EQ(book.Value("Дни", "C5"), "31");
}

TEST_F(SummaryTest, DaysWithoutJobsBetweenOthersShowZero) {
  Add({"P1", "2024-03-01", "A", "u1", 1}, 1);
  Add({"P1", "2024-03-04", "A", "u1", 2}, 2);
  const TSummary summary = Summary("2024-02-01", "2024-03-31");
  EXPECT_EQ(Totals(summary.days), (std::vector<std::string>{"2024-03-01|1|1", "2024-03-02|0|0", "2024-03-03|0|0",
                                                            "2024-03-04|1|2"}));
}

TEST_F(SummaryTest, TheChartSheetHoldsTwoChartsOfTheTotals) {
  AddSixJobs();
  const XlsxBook book = Workbook(Summary("2024-03-01", "2024-03-31"));
  ASSERT_EQ(book.charts.count("Диаграммы"), 1u);
  const std::vector<pagorix::testing::XlsxChart>& charts = book.charts.at("Диаграммы");
  ASSERT_EQ(charts.size(), 2u);
  EXPECT_EQ(charts[0].kind, "BarChart");
  EXPECT_EQ(charts[0].title, "Страниц по пользователям");
  ASSERT_EQ(charts[0].series.size(), 1u);
  // The three users' pages and names, not their total row.
  EXPECT_EQ(charts[0].series[0].values, "'Пользователи'!$C$2:$C$4");
  EXPECT_EQ(charts[0].series[0].categories, "'Пользователи'!$A$2:$A$4");
  EXPECT_EQ(charts[1].kind, "LineChart");
  EXPECT_EQ(charts[1].title, "Страниц по дням");
  ASSERT_EQ(charts[1].series.size(), 1u);
  EXPECT_EQ(charts[1].series[0].values, "'Дни'!$C$2:$C$4");
  // Most pages at the top.
  EXPECT_EQ(charts[0].category_order, "maxMin");
}

// The day chart is labelled with text, the days as the Дни sheet shows
// them, from a hidden column beside the totals (after the cost): over the date cells a
// spreadsheet application makes a date axis and labels it by its own
// rules (LibreOffice labelled a single day 19.12.2026 "01.01"). A marker
// at each day keeps a period of one day visible.
TEST_F(SummaryTest, TheDayChartIsLabelledWithTheDaysAsTextAndMarksEachDay) {
  AddSixJobs();
  const struct {
    const char* from;
    const char* to;
    const char* values;
    const char* categories;
    std::vector<std::string> labels;
  } cases[] = {
      {"2024-03-01", "2024-03-31", "'Дни'!$C$2:$C$4", "'Дни'!$E$2:$E$4", {"04.03.2024", "05.03.2024", "06.03.2024"}},
      {"2024-03-05", "2024-03-05", "'Дни'!$C$2", "'Дни'!$E$2", {"05.03.2024"}},
  };
  for (const auto& c : cases) {
    const XlsxBook book = Workbook(Summary(c.from, c.to));
    const pagorix::testing::XlsxChart& by_day = book.charts.at("Диаграммы").at(1);
    ASSERT_EQ(by_day.series.size(), 1u) << c.from;
    EXPECT_EQ(by_day.series[0].values, c.values) << c.from;
    EXPECT_EQ(by_day.series[0].categories, c.categories) << c.from;
    EXPECT_EQ(by_day.series[0].categories_type, "text") << c.from;
    EXPECT_EQ(by_day.category_format, "-") << c.from;
    EXPECT_EQ(by_day.series[0].marker, "circle") << c.from;
    EXPECT_TRUE(by_day.hidden_cells_drawn) << c.from;
    EXPECT_EQ(book.hidden.at("Дни"), std::vector<std::string>{"E"}) << c.from;
    std::vector<std::string> labels;
    for (size_t row = 2; row < c.labels.size() + 2; ++row) {
      const std::string cell = "E" + std::to_string(row);
      EXPECT_EQ(book.cells.at("Дни").at(cell).type, "s") << cell;
      labels.push_back(book.Value("Дни", cell));
    }
    EXPECT_EQ(labels, c.labels) << c.from;
    // The total row has no label.
    EXPECT_EQ(book.Value("Дни", "E" + std::to_string(c.labels.size() + 2)), "") << c.from;
  }
}

TEST_F(SummaryTest, FiltersByPrinterAndByUserNarrowTheTotals) {
  AddSixJobs();
  TSummaryRequest request;
  request.period = Days("2024-03-01", "2024-03-31");
  request.printer = "P1";
  TSummary summary = Summary(request);
  EXPECT_EQ(summary.pages, 9);
  EXPECT_EQ(Totals(summary.users), (std::vector<std::string>{"ivanov|2|5", "petrov|1|4"}));
  EXPECT_EQ(Totals(summary.printers), (std::vector<std::string>{"P1|3|9"}));

  request.printer.reset();
  request.user = "ivanov";
  summary = Summary(request);
  EXPECT_EQ(summary.pages, 15);
  EXPECT_EQ(Totals(summary.printers), (std::vector<std::string>{"P2|1|10", "P1|2|5"}));
  EXPECT_EQ(Totals(summary.users), (std::vector<std::string>{"ivanov|3|15"}));

  // Exactly, letter case included; Cyrillic names too; filters combine.
  request.user = "Ivanov";
  EXPECT_EQ(Summary(request).jobs, 0);
  request.user = "Сидоров";
  EXPECT_EQ(Summary(request).pages, 7);
  request.user = "ivanov";
  request.printer = "P2";
  request.computer = "A";
  summary = Summary(request);
  EXPECT_EQ(Totals(summary.computers), (std::vector<std::string>{"A|1|10"}));

  const XlsxBook book = Workbook(summary);
  EXPECT_EQ(book.Value("Сводка", "B4"), "P2");
  EXPECT_EQ(book.Value("Сводка", "B5"), "ivanov");
  EXPECT_EQ(book.Value("Сводка", "B6"), "A");
}

TEST_F(SummaryTest, AnEmptyRangeGivesHeadersAndZeroTotals) {
  AddSixJobs();
  const TSummary summary = Summary("2023-01-01", "2023-01-31");
  EXPECT_EQ(summary.jobs, 0);
  const XlsxBook book = Workbook(summary);
  ASSERT_EQ(book.sheets.size(), 8u);
  for (const char* sheet : {"Пользователи", "Отделы", "Принтеры", "Компьютеры"})
    EXPECT_EQ(book.Rows(sheet, 2, 'D'), (std::vector<std::string>{"Итого|0|0|0"})) << sheet;
  EXPECT_EQ(book.Rows("Дни", 1, 'D'),
            (std::vector<std::string>{"Дата (местное время)|Заданий|Страниц|Стоимость", "Итого|0|0|0"}));
  EXPECT_EQ(book.Rows("Задания", 1, 'G'),
            (std::vector<std::string>{
                "Дата (местное время)|Время (местное)|Принтер|Компьютер|Пользователь|Страниц|Стоимость"}));
  EXPECT_EQ(book.Value("Сводка", "B7"), "0");
  EXPECT_FALSE(book.charts.count("Диаграммы"));
  EXPECT_EQ(book.Value("Диаграммы", "A1"), "Нет заданий за этот период");
}

TEST_F(SummaryTest, OnlyTheSheetsAskedForAreMade) {
  AddSixJobs();
  TSummaryRequest request;
  request.period = Days("2024-03-01", "2024-03-31");
  request.jobs = false;
  EXPECT_EQ(Workbook(Summary(request)).sheets, (std::vector<std::string>{"Сводка", "Пользователи", "Отделы", "Принтеры",
                                                                         "Компьютеры", "Дни", "Диаграммы"}));
  request.charts = false;
  request.jobs = true;
  EXPECT_EQ(Workbook(Summary(request)).sheets, (std::vector<std::string>{"Сводка", "Пользователи", "Отделы", "Принтеры",
                                                                         "Компьютеры", "Дни", "Задания"}));
  request.totals = false;
  request.charts = true;  // charts show the totals: none without them
  EXPECT_EQ(Workbook(Summary(request)).sheets, (std::vector<std::string>{"Сводка", "Задания"}));
}

TEST_F(SummaryTest, TheWorkbookIsNamedAndOpenedAsTheOtherReports) {
  AddSixJobs();
  const std::string first = WriteSummaryWorkbook(Summary("2024-03-01", "2024-03-31"), excel, progress);
  const std::string second = WriteSummaryWorkbook(Summary("2024-03-01", "2024-03-31"), excel, progress);
  EXPECT_EQ(first, reports_path + "/Сводка 2024-03-05 14-07-33.xlsx");
  EXPECT_EQ(second, reports_path + "/Сводка 2024-03-05 14-07-33 (2).xlsx");
  EXPECT_EQ(opener.paths, (std::vector<std::string>{first, second}));
  EXPECT_FALSE(progress.visible);
}

TEST_F(SummaryTest, TheCsvTablesHoldTheSameNumbers) {
  AddSixJobs();
  const TSummary summary = Summary("2024-03-05", "2024-03-05");
  const std::string users = dir.File("users.csv");
  WriteSummaryCsv(summary, "users", users);
  // No quotas are set: the users' and departments' quota column is empty.
  EXPECT_EQ(CsvRows(users), (std::vector<std::string>{"Пользователь|Заданий|Страниц|Стоимость|Квота",
                                                      "ivanov|2|12|0.00|", "petrov|1|4|0.00|", "Итого|3|16|0.00|"}));
  const std::string departments = dir.File("departments.csv");
  WriteSummaryCsv(summary, "departments", departments);
  EXPECT_EQ(CsvRows(departments), (std::vector<std::string>{"Отдел|Заданий|Страниц|Стоимость|Квота",
                                                            "без отдела|3|16|0.00|", "Итого|3|16|0.00|"}));
  const std::string printers = dir.File("printers.csv");
  WriteSummaryCsv(summary, "printers", printers);
  EXPECT_EQ(CsvRows(printers), (std::vector<std::string>{"Принтер|Заданий|Страниц|Стоимость", "P2|1|10|0.00",
                                                         "P1|2|6|0.00", "Итого|3|16|0.00"}));
  const std::string days = dir.File("days.csv");
  WriteSummaryCsv(summary, "days", days);
  EXPECT_EQ(CsvRows(days), (std::vector<std::string>{"Дата (местное время)|Заданий|Страниц|Стоимость",
                                                     "2024-03-05|3|16|0.00", "Итого|3|16|0.00"}));
  const std::string jobs = dir.File("jobs.csv");
  WriteSummaryCsv(summary, "jobs", jobs);
  EXPECT_EQ(CsvRows(jobs),
            (std::vector<std::string>{"Дата (местное время)|Время (местное)|Принтер|Компьютер|Пользователь|Страниц|Стоимость",
                                      "2024-03-05|10:00:00|P1|A|ivanov|2|", "2024-03-05|10:30:00|P1|B|petrov|4|",
                                      "2024-03-05|11:00:00|P2|A|ivanov|10|"}));
  EXPECT_EQ(CsvTablePath("/srv/june.csv", "users"), "/srv/june-users.csv");
}

TEST_F(SummaryTest, CsvQuotesWhatItMustAndKeepsFormulasText) {
  Add({"HP, floor 2", "2024-03-05", "=HYPERLINK(\"http://x\")", "say \"hi\"", 1}, 1);
  Add({"P1", "2024-03-05", "-2+3", "@sum", 2}, 2);
  Add({"-5", "2024-03-05", "\tx", "+7", 3}, 3);
  const TSummary summary = Summary("2024-03-05", "2024-03-05");
  const std::string jobs = dir.File("jobs.csv");
  WriteSummaryCsv(summary, "jobs", jobs);
  const std::vector<std::string> rows = CsvRows(jobs);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1], "2024-03-05|14:07:33|HP, floor 2|'=HYPERLINK(\"http://x\")|say \"hi\"|1|");
  EXPECT_EQ(rows[2], "2024-03-05|14:07:33|P1|'-2+3|'@sum|2|");
  // Numbers are no formulas; a leading tab may hide one.
  EXPECT_EQ(rows[3], "2024-03-05|14:07:33|-5|'\tx|+7|3|");
  const std::string text = SummaryCsv(summary, "jobs");
  EXPECT_NE(text.find("\"HP, floor 2\",\"'=HYPERLINK(\"\"http://x\"\")\",\"say \"\"hi\"\"\",1,\r\n"), std::string::npos)
      << text;
}

TEST_F(SummaryTest, TheJobsCarryTheAccountingColumnsWhenTheTableIsThere) {
  AddSixJobs();
  testing::CreateJobDetails(data_path, {{"1000003", "completed", 2, 1, "iso_a4_210x297mm", "Отчёт.pdf"},
                                        {"1000005", "aborted", 1, 0, "", ""},
                                        {"1000003", "canceled", 3, 2, "na_letter_8.5x11in", "Отчёт, версия 2"}});
  const TSummary summary = Summary("2024-03-05", "2024-03-05");
  ASSERT_EQ(summary.detail_columns.size(), DetailColumns().size());
  EXPECT_TRUE(summary.details_problem.empty());
  const XlsxBook book = Workbook(summary);
  EXPECT_EQ(book.Value("Задания", "G1"), "Состояние");
  EXPECT_EQ(book.Value("Задания", "R1"), "Документ");
  EXPECT_EQ(book.Value("Задания", "S1"), "Стоимость");
  // The later record of a key counts; a job without one has empty cells;
  // keywords read in words and paper by its name, as the grid shows them.
  EXPECT_EQ(book.Value("Задания", "G2"), "отменено");
  EXPECT_EQ(book.Value("Задания", "J2"), "3");
  EXPECT_EQ(book.Value("Задания", "M2"), "2");
  EXPECT_EQ(book.Value("Задания", "P2"), "Letter");
  EXPECT_EQ(book.Value("Задания", "R2"), "Отчёт, версия 2");
  EXPECT_EQ(book.Value("Задания", "G3"), "");
  EXPECT_EQ(book.Value("Задания", "G4"), "прервано");
  EXPECT_EQ(book.Value("Задания", "J4"), "1");

  // CSV keeps the keywords as the table stores them, for scripts.
  const std::string jobs = dir.File("jobs.csv");
  WriteSummaryCsv(summary, "jobs", jobs);
  const std::vector<std::string> rows = CsvRows(jobs);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1], "2024-03-05|10:00:00|P1|A|ivanov|2|canceled|||3|||2|||na_letter_8.5x11in||Отчёт, версия 2|");
}

TEST_F(SummaryTest, AccountingFieldsAreFoundByNameAndATableThatCannotBeReadIsNoError) {
  AddSixJobs();
  testing::CreateJobDetails(data_path, {{"1000003", "completed", 2, 1, "iso_a4_210x297mm", ""}}, "SHEETS");
  TSummary summary = Summary("2024-03-05", "2024-03-05");
  EXPECT_EQ(summary.detail_columns.size(), DetailColumns().size() - 1);
  for (const TDetailColumn* column : summary.detail_columns) EXPECT_NE(column->field, "SHEETS");
  EXPECT_EQ(std::get<std::string>(JobsOf(summary).at(0).details.at(0)), "completed");

  pagorix::testing::WriteFileBytes(DetailsPath(), {'n', 'o', 't', ' ', 'a', ' ', 't', 'a', 'b', 'l', 'e'});
  dir.SkipIndexFile("data/jobs_detail.mdx", "its table was replaced by bytes that are no table");
  summary = Summary("2024-03-05", "2024-03-05");
  EXPECT_TRUE(summary.detail_columns.empty());
  EXPECT_EQ(JobsOf(summary).size(), 3u);
  EXPECT_NE(summary.details_problem.find(DetailsPath()), std::string::npos) << summary.details_problem;
  const XlsxBook book = Workbook(summary);
  EXPECT_EQ(book.Value("Сводка", "A10"), "Учет заданий");
  // No accounting columns: the cost follows the pages.
  EXPECT_EQ(book.Value("Задания", "G1"), "Стоимость");
  EXPECT_EQ(book.Value("Задания", "H1"), "");

  std::filesystem::remove(DetailsPath());
  summary = Summary("2024-03-05", "2024-03-05");
  EXPECT_TRUE(summary.detail_columns.empty());
  EXPECT_TRUE(summary.details_problem.empty());
}

// A source whose jobs fail part-way, as a disk that fails while the job
// log is read a second time.
class FailingSource final : public TSummarySource {
 public:
  TSummaryTotals Totals(const TSummaryRequest&, TProgressBar&) override {
    TSummaryTotals totals;
    totals.users = {{"u1", 0, 5, 5}};
    totals.jobs = totals.pages = 5;
    return totals;
  }
  std::unique_ptr<TSummaryJobStream> Jobs(const TSummaryRequest&) override {
    struct Stream final : TSummaryJobStream {
      bool Next(TSummaryJob& job) override {
        if (++given > 3) throw std::runtime_error("Read error in main.dbf");
        job = {45356, "10:00:00", "P1", "A", "u1", 1, {}, {}};
        return true;
      }
      int given = 0;
    };
    return std::make_unique<Stream>();
  }
};

// A workbook that fails while it is written leaves no file: neither one
// under a new name in the reports folder nor a change to the named output
// file, and no temporary file beside them.
TEST_F(SummaryTest, AWorkbookThatFailsPartWayLeavesNoFile) {
  TSummaryRequest request;
  request.period = Days("2024-03-01", "2024-03-31");
  TProgressBar bar(progress);
  const TSummary summary = BuildSummary(std::make_shared<FailingSource>(), request, bar);
  EXPECT_THROW(WriteSummaryWorkbook(summary, excel, progress), std::runtime_error);
  EXPECT_TRUE(std::filesystem::is_empty(reports_path));
  EXPECT_TRUE(opener.paths.empty());

  const std::string named = dir.File("out/summary.xlsx");
  std::filesystem::create_directories(dir.File("out"));
  pagorix::testing::WriteFileBytes(named, {'o', 'l', 'd'});
  excel.output_file = named;
  EXPECT_THROW(WriteSummaryWorkbook(summary, excel, progress), std::runtime_error);
  EXPECT_EQ(pagorix::testing::ReadFileBytes(named), (std::vector<uint8_t>{'o', 'l', 'd'}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.File("out")), {}), 1);

  const std::string csv = dir.File("out/jobs.csv");
  EXPECT_THROW(WriteSummaryCsv(summary, "jobs", csv), std::runtime_error);
  EXPECT_FALSE(std::filesystem::exists(csv));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.File("out")), {}), 1);
}

// A filter with characters the log's code page lacks would become "?" in
// their place and match the names stored so: it matches nothing.
TEST_F(SummaryTest, AFilterTheCodePageCannotHoldMatchesNothing) {
  Add({"P1", "2024-03-05", "A", "Zo?", 4}, 1);
  Add({"P1", "2024-03-05", "A", "Zou", 5}, 2);
  TSummaryRequest request;
  request.period = Days("2024-03-05", "2024-03-05");
  for (const char* user : {"Zoü", "Zo€ü"}) {
    request.user = user;
    EXPECT_EQ(Summary(request).jobs, 0) << user;
  }
  request.user = "Zo?";
  EXPECT_EQ(Summary(request).pages, 4);
  request.user.reset();
  request.printer = "P1✓";
  EXPECT_EQ(Summary(request).jobs, 0);
}

// For a spreadsheet application: a byte order mark, and the list separator
// of the locale (';' where the decimal separator is a comma), so that
// LibreOffice and Excel under ru_RU split the fields and read UTF-8.
TEST_F(SummaryTest, SpreadsheetCsvHasAByteOrderMarkAndTheLocalesListSeparator) {
  AddSixJobs();
  Add({"HP; floor 2, east", "2024-03-05", "A", "Сидоров", 1}, 8);
  const TSummary summary = Summary("2024-03-05", "2024-03-05");
  dataset::TFormatSettings russian = dataset::FormatSettingsForLocale("ru_RU.UTF-8");
  ASSERT_EQ(russian.decimal_separator, ',');
  const TCsvDialect dialect = SpreadsheetCsvDialect(russian);
  EXPECT_EQ(dialect.separator, ';');
  EXPECT_TRUE(dialect.byte_order_mark);
  EXPECT_EQ(SpreadsheetCsvDialect(dataset::FormatSettingsForLocale("en_US.UTF-8")).separator, ',');

  const std::string text = SummaryCsv(summary, "printers", dialect);
  // Amounts with the locale's decimal comma, as such an application reads a number.
  EXPECT_EQ(text, "\xEF\xBB\xBFПринтер;Заданий;Страниц;Стоимость\r\nP2;1;10;0,00\r\nP1;2;6;0,00\r\n"
                  "\"HP; floor 2, east\";1;1;0,00\r\nИтого;4;17;0,00\r\n");
  const std::string path = dir.File("jobs.csv");
  WriteSummaryCsv(summary, "jobs", path, dialect);
  // Python's csv module with the spreadsheet's dialect reads it back.
  const std::string command =
      "/usr/bin/python3 -c 'import csv,sys\n"
      "with open(sys.argv[1], newline=\"\", encoding=\"utf-8-sig\") as f:\n"
      "    for row in csv.reader(f, delimiter=\";\"): print(\"|\".join(row))' '" + path + "' 2>&1";
  std::istringstream lines(pagorix::testing::CommandOutput(command));
  std::vector<std::string> rows;
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0], "Дата (местное время)|Время (местное)|Принтер|Компьютер|Пользователь|Страниц|Стоимость");
  EXPECT_EQ(rows[4], "2024-03-05|14:07:33|HP; floor 2, east|A|Сидоров|1|");
  // The RFC 4180 form keeps the point.
  EXPECT_EQ(SummaryCsv(summary, "printers").rfind("Принтер,Заданий,Страниц,Стоимость\r\nP2,1,10,0.00\r\n", 0), 0u);
}

TEST_F(SummaryTest, ChoicesListEachNameOnce) {
  AddSixJobs();
  const TSummaryChoices choices = ListSummaryChoices(job_log);
  EXPECT_EQ(choices.printers, (std::vector<std::string>{"P1", "P2"}));
  EXPECT_EQ(choices.users, (std::vector<std::string>{"ivanov", "petrov", "Сидоров"}));
  EXPECT_EQ(choices.computers, (std::vector<std::string>{"A", "B", "C"}));
}

}  // namespace
}  // namespace pagorix::app
