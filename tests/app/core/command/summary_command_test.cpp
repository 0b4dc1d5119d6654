// The headless summary: a period by dates or by name, filters, the
// workbook into a named file or into the reports folder under a new name,
// CSV as one file per table or one table, the help, and the exits for
// usage errors, a missing job log and an output that cannot be written.
#include "app/core/command/summary_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "app/core/command/report_command.h"
#include "app/core/summary_test_support.h"
#include "workbook/xlsx_book.h"

namespace pagorix::app {
namespace {

using pagorix::testing::ReadXlsxBook;
using testing::CsvRows;

// Runs the summary command in process, with string streams in place of standard output and error,
// against a data folder that holds six known jobs. Each test checks the exit code first, then the
// message, then reads the written workbook or CSV back. The six jobs add up to 31 pages: ivanov 3
// jobs with 15, petrov 2 with 9, Сидоров 1 with 7. Most expected tables can be checked against
// these sums.
class SummaryCommandTest : public testing::SummaryFixture {
 protected:
  void SetUp() override { AddSixJobs(); }
  // Both streams are emptied first, so expectations after a second call in one test see only that
  // call's text. The arguments are taken by value, so putting the subcommand in front leaves the
  // caller's list alone.
  int Run(std::vector<std::string> args) {
    out.str("");
    err.str("");
    args.insert(args.begin(), "summary");
    return RunReportCommand(args, data_path, out, err);
  }
  std::ostringstream out, err;
};

TEST_F(SummaryCommandTest, AWorkbookOfThePeriodGoesToTheNamedFile) {
  const std::string output = dir.File("march.xlsx");
  // Mixes the two spellings an option may have, with a space and with an equals sign. Equal first
  // and last days make a period of one day, so both ends are included.
  ASSERT_EQ(Run({"--from", "2024-03-05", "--to=2024-03-05", "--printer", "P1", "--output", output}), 0) << err.str();
  EXPECT_EQ(out.str(), "Report written to " + output + "\n");
  const pagorix::testing::XlsxBook book = ReadXlsxBook(output);
  // Users with more pages come first, and the total row adds them up: 4 + 2 = 6 pages in 2 jobs.
  EXPECT_EQ(book.Rows("Пользователи", 2, 'C'), (std::vector<std::string>{"petrov|1|4", "ivanov|1|2", "Итого|2|6"}));
  EXPECT_EQ(book.charts.at("Диаграммы").size(), 2u);
  EXPECT_TRUE(opener.paths.empty());  // written, not opened
  // Run again: the file is replaced.
  ASSERT_EQ(Run({"--from", "2024-03-01", "--to", "2024-03-31", "--user", "Сидоров", "--output", output}), 0);
  // Only this run's single user and total are left, so nothing of the earlier petrov and ivanov
  // rows survives in the file.
  EXPECT_EQ(ReadXlsxBook(output).Rows("Пользователи", 2, 'C'), (std::vector<std::string>{"Сидоров|1|7", "Итого|1|7"}));
}

TEST_F(SummaryCommandTest, WithoutAnOutputTheWorkbookGoesToTheReportsFolderUnderANewName) {
  // The fixture's clock stands at 2024-03-05 14:07:33: last month is February.
  ASSERT_EQ(Run({"--period", "last-month"}), 0) << err.str();
  // The name carries the clock's date and time, with hyphens where 14:07:33 has colons.
  const std::string first = reports_path + "/Сводка 2024-03-05 14-07-33.xlsx";
  EXPECT_EQ(out.str(), "Report written to " + first + "\n");
  EXPECT_EQ(ReadXlsxBook(first).Value("Сводка", "B2"), "2024-02-01T00:00:00");
  // 2024 is a leap year, so February ends on the 29th; the last day shown belongs to the period.
  EXPECT_EQ(ReadXlsxBook(first).Value("Сводка", "B3"), "2024-02-29T00:00:00");
  ASSERT_EQ(Run({"--period", "this-month", "--no-jobs", "--no-charts"}), 0) << err.str();
  // The clock has not moved since the first run, so the same name comes up again; the suffix keeps
  // the first report from being overwritten.
  const std::string second = reports_path + "/Сводка 2024-03-05 14-07-33 (2).xlsx";
  EXPECT_EQ(out.str(), "Report written to " + second + "\n");
  const pagorix::testing::XlsxBook book = ReadXlsxBook(second);
  // The whole list is compared, so a jobs or charts sheet left in despite the two switches would
  // fail here.
  EXPECT_EQ(book.sheets,
            (std::vector<std::string>{"Сводка", "Пользователи", "Отделы", "Принтеры", "Компьютеры", "Дни"}));
  EXPECT_EQ(book.Value("Сводка", "B8"), "31");
}

TEST_F(SummaryCommandTest, CsvIsOneFilePerTableOrTheTableAskedFor) {
  const std::string output = dir.File("march.csv");
  ASSERT_EQ(Run({"--period=this-week", "--output", output}), 0) << err.str();
  std::string expected;
  // The order matters: the output is compared as one text, one line per table in the order
  // written.
  for (const char* table : {"users", "departments", "printers", "computers", "days", "jobs"})
    expected += "Report written to " + dir.File(std::string("march-") + table + ".csv") + "\n";
  EXPECT_EQ(out.str(), expected);
  // The given name serves only as a pattern here: march.csv becomes march-users.csv and so on, and
  // no file has the plain name.
  EXPECT_FALSE(std::filesystem::exists(output));
  EXPECT_EQ(CsvRows(dir.File("march-users.csv")),
            (std::vector<std::string>{"Пользователь|Заданий|Страниц|Стоимость|Квота", "ivanov|3|15|0.00|",
                                      "petrov|2|9|0.00|", "Сидоров|1|7|0.00|", "Итого|6|31|0.00|"}));
  // Seven rows are the heading and the six jobs, so this table has no total row.
  EXPECT_EQ(CsvRows(dir.File("march-jobs.csv")).size(), 7u);

  // Asking for a single table writes it under exactly the given name, without a table suffix.
  ASSERT_EQ(Run({"--from", "2024-03-06", "--to", "2024-03-06", "--table", "computers", "--output", output}), 0);
  EXPECT_EQ(out.str(), "Report written to " + output + "\n");
  EXPECT_EQ(CsvRows(output),
            (std::vector<std::string>{"Компьютер|Заданий|Страниц|Стоимость", "C|1|7|0.00", "Итого|1|7|0.00"}));
}

// --csv-excel: the CSV for a spreadsheet application of the locale the
// command runs under (here a decimal comma, as in ru_RU).
TEST_F(SummaryCommandTest, CsvForASpreadsheetTakesTheLocalesListSeparator) {
  // Changed before the command runs, because the separators of the spreadsheet CSV follow these
  // settings.
  dataset::TFormatSettings settings = dataset::FormatSettings();
  settings.decimal_separator = ',';
  dataset::SetFormatSettings(settings);
  const std::string output = dir.File("week.csv");
  ASSERT_EQ(Run({"--period", "this-week", "--table", "users", "--csv-excel", "--output", output}), 0) << err.str();
  // Read as raw bytes, since the byte order mark, the separators and the line ends are themselves
  // under test.
  const std::vector<uint8_t> bytes = pagorix::testing::ReadFileBytes(output);
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
  // The semicolon separates fields because the comma is now the decimal sign. The line ends on
  // both sides pin a whole row, and its last semicolon stands before the empty quota.
  EXPECT_NE(text.find("\r\nivanov;3;15;0,00;\r\n"), std::string::npos) << text;
  // Without it: RFC 4180, as before.
  ASSERT_EQ(Run({"--period", "this-week", "--table", "users", "--output", output}), 0) << err.str();
  // The decimal comma is still set, yet the cost reads 0.00: plain CSV does not follow the locale.
  EXPECT_EQ(CsvRows(output)[1], "ivanov|3|15|0.00|");
  // Only with CSV.
  EXPECT_EQ(Run({"--period", "this-week", "--csv-excel", "--output", dir.File("w.xlsx")}), 2);
  EXPECT_NE(err.str().find("--csv-excel goes with --output FILE.csv"), std::string::npos) << err.str();
}

// --department keeps the jobs of that department's users; with no
// departments.ini beside the program every user is in none.
TEST_F(SummaryCommandTest, TheDepartmentFilterTakesTheDepartmentsUsers) {
  const std::string output = dir.File("week.csv");
  ASSERT_EQ(Run({"--period", "this-month", "--department", "без отдела", "--table", "departments", "--output", output}),
            0)
      << err.str();
  EXPECT_EQ(CsvRows(output), (std::vector<std::string>{"Отдел|Заданий|Страниц|Стоимость|Квота",
                                                       "без отдела|6|31|0.00|", "Итого|6|31|0.00|"}));
  ASSERT_EQ(Run({"--period", "this-month", "--department=Склад", "--table", "users", "--output", output}), 0);
  // A department that matches no user is no error: the run succeeds with a heading and a zero
  // total.
  EXPECT_EQ(CsvRows(output), (std::vector<std::string>{"Пользователь|Заданий|Страниц|Стоимость|Квота", "Итого|0|0|0.00|"}));
}

// A filter the job log's code page cannot hold is refused, naming it: it
// would match nothing (or, as "?", other names).
TEST_F(SummaryCommandTest, AFilterTheCodePageCannotHoldIsRefused) {
  // This user's name really contains a question mark, so a filter Zoü stored as "Zo?" would
  // wrongly pick up this job.
  Add({"P1", "2024-03-05", "A", "Zo?", 4}, 20);
  const std::string output = dir.File("zo.xlsx");
  for (const char* option : {"--user=Zoü", "--printer=P1✓", "--computer=Ä"}) {
    EXPECT_EQ(Run({"--period", "this-month", option, "--output", output}), 2) << option;
    EXPECT_NE(err.str().find("code page (1251) cannot store"), std::string::npos) << err.str();
    EXPECT_FALSE(std::filesystem::exists(output));
  }
  // The question mark itself can be stored, so this filter is accepted and finds the one job with
  // 4 pages.
  ASSERT_EQ(Run({"--period", "this-month", "--user=Zo?", "--output", output}), 0) << err.str();
  EXPECT_EQ(ReadXlsxBook(output).Rows("Пользователи", 2, 'C'), (std::vector<std::string>{"Zo?|1|4", "Итого|1|4"}));
}

TEST_F(SummaryCommandTest, UsageErrors) {
  const std::string csv = dir.File("x.csv");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {},
           {"--from", "2024-03-01"},
           {"--from", "2024-03-01", "--to", "2024-02-30"},
           {"--from", "05.03.2024", "--to", "2024-03-06"},
           {"--from", "2024-03-06", "--to", "2024-03-05"},
           {"--period", "yesterday"},
           {"--period", "today", "--from", "2024-03-01"},
           {"--period", "today", "--output", "x.pdf"},
           {"--period", "today", "--table", "users"},
           {"--period", "today", "--table", "users", "--output", "x.xlsx"},
           {"--period", "today", "--table", "colours", "--output", csv},
           {"--period", "today", "--no-jobs", "--table", "jobs", "--output", csv},
           {"--period", "today", "--no-totals", "--no-jobs"},
           {"--period", "today", "--no-charts=yes"},
           {"--period", "today", "--csv-excel"},
           {"--period", "today", "--csv-excel=yes", "--output", csv},
           {"--period", "today", "--period", "today"},
           {"--period", "today", "--verbose"},
           {"--period", "today", "extra"},
           {"--period"},
       }) {
    std::string joined;
    for (const std::string& arg : args) joined += arg + " ";
    // Exit code 2 marks a wrong command line; failures while reading the log or writing the report
    // give 1.
    EXPECT_EQ(Run(args), 2) << joined;
    EXPECT_NE(err.str().find("usage: pagorix report"), std::string::npos) << joined;
    EXPECT_TRUE(out.str().empty()) << joined;
  }
  EXPECT_FALSE(std::filesystem::exists(csv));
}

TEST_F(SummaryCommandTest, HelpGoesToStandardOutput) {
  out.str("");
  // Called directly, because Run would put the subcommand in front and this checks the help of the
  // report command itself.
  EXPECT_EQ(RunReportCommand(std::vector<std::string>{"--help"}, data_path, out, err), 0);
  EXPECT_NE(out.str().find("pagorix report summary"), std::string::npos);
  EXPECT_NE(out.str().find("last-month"), std::string::npos);
  EXPECT_NE(out.str().find("FILE-users.csv"), std::string::npos);
}

TEST_F(SummaryCommandTest, AMissingLogOrAnUnwritableOutputIsAnError) {
  EXPECT_EQ(Run({"--period", "today", "--output", dir.File("no/such/folder/x.xlsx")}), 1);
  EXPECT_NE(err.str().find("no/such/folder/x.xlsx"), std::string::npos) << err.str();
  EXPECT_EQ(Run({"--period", "today", "--output", dir.File("no/such/folder/x.csv")}), 1);
  // With CSV the message names the table file that could not be written, not the name given on the
  // command line.
  EXPECT_NE(err.str().find("no/such/folder/x-users.csv"), std::string::npos) << err.str();

  const std::string elsewhere = dir.File("empty-data");
  std::filesystem::create_directories(elsewhere);
  out.str("");
  err.str("");
  // Called directly, because Run always passes the fixture's data folder.
  EXPECT_EQ(RunReportCommand(std::vector<std::string>{"summary", "--period", "today"}, elsewhere, out, err), 1);
  EXPECT_NE(err.str().find("no job log"), std::string::npos) << err.str();
  // Asking for a report must not create an empty log in a folder that has none.
  EXPECT_FALSE(std::filesystem::exists(elsewhere + "/main.dbf"));
}

}  // namespace
}  // namespace pagorix::app
