// The headless report command: both kinds of report written to the named
// file while the program holds the log open, columns by title or field
// name, the exits for bad columns, unreadable logs and bad usage, and the
// help asked for anywhere.
#include "app/core/command/command_line.h"
#include "app/core/command/report_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "app/core/report_test_support.h"
#include "workbook/xlsx_dump.h"

namespace pagorix::app {
namespace {

using pagorix::testing::ReadFileBytes;
using pagorix::testing::ReadXlsx;

class ReportCommandTest : public testing::ReportFixture {
 protected:
  void SetUp() override {
    Add({"P1", "2024-03-05", "A", "u1", 3, "09:00:00"});
    Add({"P1", "2024-03-05", "A", "u1", 2, "10:00:00"});
    Add({"P2", "2024-03-06", "B", "Иванов", 1, "11:00:00"});
  }
  int Run(std::vector<std::string> args) {
    out.str("");
    err.str("");
    return RunReportCommand(args, data_path, out, err);
  }
  // The data rows' column A..F values, as openpyxl reads them.
  std::vector<std::string> Rows(const std::string& path) {
    const pagorix::testing::XlsxDump dump = ReadXlsx(path);
    std::vector<std::string> rows;
    for (int row = 2; dump.Has("A" + std::to_string(row)); ++row) {
      std::string line;
      for (char column = 'A'; column <= 'F'; ++column) {
        if (column > 'A') line += "|";
        const std::string coordinate = column + std::to_string(row);
        line += dump.Has(coordinate) ? dump.cells.at(coordinate).value : "None";
      }
      rows.push_back(line);
    }
    return rows;
  }
  std::string output() const { return dir.File("out.xlsx"); }
  std::ostringstream out, err;
};

TEST_F(ReportCommandTest, FullReportWhileTheProgramHoldsTheLog) {
  const std::vector<uint8_t> programs_report = ReadFileBytes(data_path + "/report.dbf");
  ASSERT_EQ(Run({"full", "--output", output()}), 0) << err.str();
  EXPECT_EQ(out.str(), "Report written to " + output() + "\n");
  EXPECT_EQ(Rows(output()),
            (std::vector<std::string>{"P1|2024-03-05T00:00:00|None|A|u1|5", "P2|2024-03-06T00:00:00|None|B|Иванов|1"}));
  // Not opened, and the program's own report table is left alone.
  EXPECT_TRUE(opener.paths.empty());
  EXPECT_EQ(ReadFileBytes(data_path + "/report.dbf"), programs_report);
  // The running program's log is still its own to write.
  Add({"P3", "2024-03-07", "C", "u3", 1});
  EXPECT_EQ(job_log.RecordCount(), 4);
}

TEST_F(ReportCommandTest, SelectionByTitleOrFieldName) {
  struct Case {
    std::string selection;
    size_t rows;
  };
  const Case cases[] = {
      {"Пользователь=u1", 2},  {"username=u1", 2}, {"USERNAME=Иванов", 1}, {"Дата=05.03.2024", 2},
      {"DDATE=2024-03-06", 1}, {"Принтер=P2", 1},  {"Компьютер=A", 2},     {"Время=09:00:00", 0},
      {"Дата UTC=06.03.2024", 1}, {"Время UTC=09:00:00", 0},
      {"Страниц=3", 0},        {"PRINTER=p1", 0},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Run({c.selection, "--output=" + output()}), 0) << c.selection << ": " << err.str();
    EXPECT_EQ(Rows(output()).size(), c.rows) << c.selection;
  }
  Run({"Пользователь=u1", "--output", output()});
  EXPECT_EQ(Rows(output())[1], "P1|2024-03-05T00:00:00|10:00:00|A|u1|2");
}

TEST_F(ReportCommandTest, ABadColumnIsRefused) {
  EXPECT_EQ(Run({"Цвет=red", "--output", output()}), 1);
  EXPECT_NE(err.str().find("no column \"Цвет\""), std::string::npos) << err.str();
  EXPECT_FALSE(std::filesystem::exists(output()));
}

TEST_F(ReportCommandTest, AMissingOrDamagedLogIsRefused) {
  const std::string elsewhere = dir.File("empty-data");
  std::filesystem::create_directories(elsewhere);
  out.str("");
  EXPECT_EQ(RunReportCommand(std::vector<std::string>{"full", "--output", output()}, elsewhere, out, err), 1);
  EXPECT_NE(err.str().find("no job log"), std::string::npos) << err.str();
  EXPECT_FALSE(std::filesystem::exists(elsewhere + "/main.dbf"));  // not created by looking

  // Damaged or empty: the message names the file.
  for (const std::vector<uint8_t>& damaged :
       std::vector<std::vector<uint8_t>>{{'n', 'o', 't', ' ', 'a', ' ', 't', 'a', 'b', 'l', 'e'}, {}}) {
    pagorix::testing::WriteFileBytes(elsewhere + "/main.dbf", damaged);
    err.str("");
    EXPECT_EQ(RunReportCommand(std::vector<std::string>{"full", "--output", output()}, elsewhere, out, err), 1);
    EXPECT_EQ(err.str(), "pagorix report: Table file \"" + elsewhere + "/main.dbf\" cannot be opened: Invalid DBF file.\n");
    EXPECT_FALSE(std::filesystem::exists(output()));
  }
}

// A job log cut short (its header counts more records than the file holds)
// is named as such and no report is made, for every kind of report: one of
// what is left would leave jobs out without a word.
TEST_F(ReportCommandTest, AJobLogCutShortIsRefused) {
  const std::string log = data_path + "/main.dbf";
  const int64_t header_size = job_log.DbfFile()->HeaderSize();
  const int64_t record_size = job_log.DbfFile()->RecordSize();
  job_log.Close();
  const std::vector<uint8_t> whole = ReadFileBytes(log);
  dir.SkipIndexCheck("the job log is cut short on purpose");
  const struct {
    int64_t bytes;
    const char* holds;
  } cuts[] = {{header_size + record_size + record_size / 2, "the file holds 1 and a part of one more"},
              {header_size + 2 * record_size, "the file holds 2,"},
              {header_size, "the file holds 0,"}};
  for (const auto& cut : cuts) {
    pagorix::testing::WriteFileBytes(log, std::vector<uint8_t>(whole.begin(), whole.begin() + cut.bytes));
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"full", "--output", output()},
             {"Пользователь=u1", "--output", output()},
             {"summary", "--from", "2024-03-01", "--to", "2024-03-31", "--output", output()},
             {"summary", "--from", "2024-03-01", "--to", "2024-03-31", "--output", dir.File("out.csv")}}) {
      EXPECT_EQ(Run(args), 1) << args[0] << " " << cut.bytes;
      EXPECT_NE(err.str().find("is cut short: its header counts 3 records, " + std::string(cut.holds)),
                std::string::npos)
          << err.str();
      EXPECT_NE(err.str().find(log), std::string::npos) << err.str();
      EXPECT_TRUE(out.str().empty());
      EXPECT_FALSE(std::filesystem::exists(output()));
      EXPECT_FALSE(std::filesystem::exists(dir.File("out-users.csv")));
    }
  }
  // Whole again, with or without the end-of-file mark behind the records.
  ASSERT_EQ(whole.size(), static_cast<size_t>(header_size + 3 * record_size + 1));
  pagorix::testing::WriteFileBytes(log, std::vector<uint8_t>(whole.begin(), whole.end() - 1));
  ASSERT_EQ(Run({"full", "--output", output()}), 0) << err.str();
  pagorix::testing::WriteFileBytes(log, whole);
  ASSERT_EQ(Run({"full", "--output", output()}), 0) << err.str();
  EXPECT_EQ(Rows(output()).size(), 2u);
}

// The report reads the log in physical order: an empty, damaged or
// missing index does not stop it, and is left as it is.
TEST_F(ReportCommandTest, ADamagedIndexDoesNotStopTheReport) {
  const std::string index = data_path + "/main.mdx";
  job_log.Close();
  for (const std::string& damage : {std::string(), std::string(3000, 'x'), std::string("missing")}) {
    SCOPED_TRACE(damage.size());
    if (damage == "missing")
      std::filesystem::remove(index);
    else
      pagorix::testing::WriteFileBytes(index, std::vector<uint8_t>(damage.begin(), damage.end()));
    ASSERT_EQ(Run({"full", "--output", output()}), 0) << err.str();
    EXPECT_EQ(Rows(output()).size(), 2u);
    if (damage != "missing") {
      EXPECT_EQ(ReadFileBytes(index), std::vector<uint8_t>(damage.begin(), damage.end()));
    }
  }
  dir.SkipIndexCheck("the index is damaged on purpose");
}

TEST_F(ReportCommandTest, AnUnwritableOutputIsAnError) {
  EXPECT_EQ(Run({"full", "--output", dir.File("no/such/out.xlsx")}), 1);
  EXPECT_NE(err.str().find("no/such/out.xlsx"), std::string::npos) << err.str();
}

// The output is a workbook's name, as for the summary: "-" (no file called
// "-") and a .csv name (no workbook under it) are refused alike.
TEST_F(ReportCommandTest, TheOutputMustNameAWorkbook) {
  const std::filesystem::path dash = std::filesystem::current_path() / "-";
  for (const std::string& name : {std::string("-"), dir.File("x.csv"), dir.File("x"), dir.File("x.xls")}) {
    for (const char* what : {"full", "Принтер=P1"}) {
      EXPECT_EQ(Run({what, "--output", name}), 2) << what << " " << name;
      EXPECT_NE(err.str().find("--output must name a .xlsx file"), std::string::npos) << err.str();
      EXPECT_TRUE(out.str().empty());
      EXPECT_FALSE(std::filesystem::exists(name)) << name;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dash));
  // The summary refuses "-" alike.
  EXPECT_EQ(Run({"summary", "--period", "today", "--output", "-"}), 2);
  EXPECT_FALSE(std::filesystem::exists(dash));
  // The extension in any case.
  ASSERT_EQ(Run({"full", "--output", dir.File("OUT.XLSX")}), 0) << err.str();
  EXPECT_EQ(Rows(dir.File("OUT.XLSX")).size(), 2u);
}

// A date is a real day, in either form; one that is no date is a usage
// error, not an empty report.
TEST_F(ReportCommandTest, ADateThatIsNoDateIsAUsageError) {
  for (const char* selection : {"DDATE=2026-13-40", "Дата=40.13.2026", "DDATE=2024-02-30", "DDATE=yesterday",
                                "Дата=2024-3-5x"}) {
    EXPECT_EQ(Run({selection, "--output", output()}), 2) << selection;
    EXPECT_NE(err.str().find("is no date"), std::string::npos) << selection << ": " << err.str();
    EXPECT_FALSE(std::filesystem::exists(output())) << selection;
  }
  const struct {
    const char* selection;
    size_t rows;
  } days[] = {{"Дата=5.3.2024", 2}, {"DDATE=2024-03-06", 1}, {"Дата=06.03.2024", 1}, {"DDATE=", 0}};
  for (const auto& c : days) {
    ASSERT_EQ(Run({c.selection, "--output", output()}), 0) << c.selection << ": " << err.str();
    EXPECT_EQ(Rows(output()).size(), c.rows) << c.selection;
  }
}

// A value with characters the job log's code page lacks would be stored
// as "?" in their place and match the names so stored: it is refused.
TEST_F(ReportCommandTest, AValueTheCodePageCannotHoldIsRefused) {
  Add({"P3", "2024-03-07", "C", "Zo?", 4, "12:00:00"});
  for (const char* selection : {"USERNAME=Zoü", "Пользователь=Zo€ü", "Принтер=P3✓"}) {
    EXPECT_EQ(Run({selection, "--output", output()}), 2) << selection;
    EXPECT_NE(err.str().find("code page (1251) cannot store"), std::string::npos) << err.str();
    EXPECT_FALSE(std::filesystem::exists(output())) << selection;
  }
  ASSERT_EQ(Run({"USERNAME=Zo?", "--output", output()}), 0) << err.str();
  EXPECT_EQ(Rows(output()).size(), 1u);
}

TEST_F(ReportCommandTest, UsageErrors) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{},
                                             {"full"},
                                             {"--output", "x.xlsx"},
                                             {"full", "extra", "--output", "x.xlsx"},
                                             {"u1", "--output", "x.xlsx"},
                                             {"full", "--output"},
                                             {"full", "--verbose", "--output", "x.xlsx"},
                                             {"full", "--helpme", "--output", "x.xlsx"},
                                             {"summary", "--period", "today", "--hel"}}) {
    EXPECT_EQ(Run(args), 2);
    EXPECT_NE(err.str().find("usage: pagorix report"), std::string::npos);
    EXPECT_TRUE(out.str().empty());
  }
}

// --help or -h in any place, for every kind of report, prints the usage on
// standard output and exits 0 without reading the log or writing a file
// (even beside words that would be a usage error).
TEST_F(ReportCommandTest, HelpAnywhereGivesTheUsageOnStandardOutput) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--help"},
           {"-h"},
           {"full", "--help"},
           {"full", "--output", output(), "-h"},
           {"Пользователь=u1", "--help", "--output", output()},
           {"--verbose", "--help"},
           {"summary", "--help"},
           {"summary", "-h"},
           {"summary", "--period", "today", "--output", output(), "--help"},
           {"summary", "--from", "2024-03-06", "--to", "2024-03-05", "-h"},
           {"summary", "--user", "--help"},
       }) {
    std::string joined;
    for (const std::string& arg : args) joined += arg + " ";
    EXPECT_EQ(Run(args), 0) << joined;
    EXPECT_EQ(out.str(), ReportCommandUsage()) << joined;
    EXPECT_EQ(err.str(), "") << joined;
  }
  EXPECT_FALSE(std::filesystem::exists(output()));
  // A value that is such a word is given after "=".
  EXPECT_EQ(Run({"summary", "--period", "today", "--user=-h", "--output", output()}), 0) << err.str();
  EXPECT_TRUE(std::filesystem::exists(output()));
}

}  // namespace
}  // namespace pagorix::app
