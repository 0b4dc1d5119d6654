// The summary's money and departments: each job's stored cost carried to
// the jobs sheet and CSV, the totals per user, printer, day and
// department with their cost equal to an independent computation (Python's
// decimal module over the test's own table of jobs), users in two
// departments by group and one by name, the department filter, and the
// workbook's amounts stored as numbers with a currency format.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/core/costs/departments.h"
#include "app/core/summary/summary.h"
#include "app/core/summary/summary_csv.h"
#include "app/core/summary/summary_workbook.h"
#include "app/core/summary_test_support.h"
#include "support/command_output.h"
#include "workbook/xlsx_book.h"

namespace pagorix::app {
namespace {

using testing::CsvRows;
using testing::DetailRecord;

// The jobs: id, printer, computer, user, pages, cost as stored (empty: none).
struct PricedJob {
  int id;
  const char* printer;
  const char* computer;
  const char* user;
  int64_t pages;
  const char* cost;
};
// Users in two departments by group and one by name: ivanov in
// Бухгалтерия by his group accounting, petrov in Отдел продаж by his group
// sales, Сидоров there by his own name (his group says accounting), and
// kuznetsov in none.
constexpr PricedJob kJobs[] = {
    {1, "P1", "A", "ivanov", 3, "1.80"},    {2, "P2", "B", "petrov", 5, "10.05"},
    {3, "P1", "A", "ivanov", 2, "0.85"},    {4, "P1", "B", "petrov", 4, ""},
    {5, "P2", "A", "ivanov", 10, "20.35"},  {6, "P2", "C", "Сидоров", 7, "14.01"},
    {7, "P1", "C", "kuznetsov", 1, "0.15"}, {8, "P2", "C", "Сидоров", 2, "4.99"},
};
constexpr const char* kDepartmentsIni =
    "[Users]\nСидоров=Отдел продаж\n[Groups]\naccounting=Бухгалтерия\nsales=Отдел продаж\n";

class SummaryCostTest : public testing::SummaryFixture {
 protected:
  void SetUp() override {
    std::vector<DetailRecord> details;
    for (const PricedJob& job : kJobs) {
      Add({job.printer, job.id <= 4 ? "2027-01-14" : "2027-01-15", job.computer, job.user, job.pages,
           "10:0" + std::to_string(job.id) + ":00"},
          job.id);
      DetailRecord detail;
      detail.num_date = std::to_string(1000000 + job.id);
      detail.outcome = "completed";
      if (*job.cost) detail.cost = *ParseDecimal(job.cost, 2);
      details.push_back(detail);
    }
    testing::CreateJobDetails(data_path, details);
    std::ofstream(dir.File("departments.ini")) << kDepartmentsIni;
    departments_ = std::make_shared<TDepartments>(
        TDepartments::Load(dir.File("departments.ini"), [](const std::string& user) {
          if (user == "ivanov") return std::vector<std::string>{user, "accounting"};
          if (user == "petrov") return std::vector<std::string>{user, "sales"};
          if (user == "Сидоров") return std::vector<std::string>{"accounting"};  // his own entry wins
          return std::vector<std::string>{};
        }));
  }
  TSummary Summary(std::optional<std::string> department = {}) {
    TSummaryRequest request;
    request.period = Days("2027-01-01", "2027-01-31");
    request.departments = departments_;
    request.currency = "UAH";
    request.department = std::move(department);
    TProgressBar bar(progress);
    bar.Start(job_log.RecordCount() + 1);
    return BuildSummary(job_log, data_path + "/jobs_detail.dbf", request, bar);
  }
  // What Python's decimal module makes of the table kJobs: the rows of
  // `group` (user, printer, department or day) as name|jobs|pages|cost,
  // most pages first, then most jobs, then by name, and the total row.
  std::vector<std::string> Independent(const std::string& group, const std::string& department_filter = "") {
    std::string jobs;
    for (const PricedJob& job : kJobs)
      jobs += std::to_string(job.id) + "\t" + job.printer + "\t" + job.user + "\t" + std::to_string(job.pages) + "\t" +
              job.cost + "\n";
    const std::string script =
        "import sys\n"
        "from decimal import Decimal\n"
        "group, wanted = sys.argv[1], sys.argv[2]\n"
        "department = {'ivanov': 'Бухгалтерия', 'petrov': 'Отдел продаж', 'Сидоров': 'Отдел продаж'}\n"
        "totals, jobs, pages, cost = {}, 0, 0, Decimal('0')\n"
        "for line in sys.stdin.read().splitlines():\n"
        "    id, printer, user, n, amount = line.split('\\t')\n"
        "    d = department.get(user, 'без отдела')\n"
        "    if wanted and d != wanted: continue\n"
        "    day = '2027-01-14' if int(id) <= 4 else '2027-01-15'\n"
        "    key = {'user': user, 'printer': printer, 'department': d, 'day': day}[group]\n"
        "    t = totals.setdefault(key, [0, 0, Decimal('0')])\n"
        "    value = Decimal(amount) if amount else Decimal('0')\n"
        "    t[0] += 1; t[1] += int(n); t[2] += value\n"
        "    jobs += 1; pages += int(n); cost += value\n"
        "rows = sorted(totals.items(), key=lambda kv: (kv[0],) if group == 'day' else (-kv[1][1], -kv[1][0], "
        "kv[0].encode()))\n"
        "for name, (j, p, c) in rows: print('%s|%d|%d|%s' % (name, j, p, c.quantize(Decimal('0.01'))))\n"
        "print('Итого|%d|%d|%s' % (jobs, pages, cost.quantize(Decimal('0.01'))))\n";
    const std::string script_path = dir.File("independent.py");
    std::ofstream(script_path) << script;
    const std::string jobs_path = dir.File("jobs.tsv");
    std::ofstream(jobs_path) << jobs;
    std::istringstream lines(pagorix::testing::CommandOutput("/usr/bin/python3 '" + script_path + "' '" + group +
                                                             "' '" + department_filter + "' < '" + jobs_path + "'"));
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);) rows.push_back(line);
    return rows;
  }
  // The CSV table's rows without the quota column.
  std::vector<std::string> Csv(const TSummary& summary, const std::string& table) {
    const std::string path = dir.File(table + ".csv");
    WriteSummaryCsv(summary, table, path);
    std::vector<std::string> rows = CsvRows(path);
    if (table == "users" || table == "departments")
      for (std::string& row : rows) row.erase(row.rfind('|'));
    return rows;
  }
  std::shared_ptr<TDepartments> departments_;
};

TEST_F(SummaryCostTest, EveryTotalsCostEqualsAnIndependentComputation) {
  const TSummary summary = Summary();
  EXPECT_EQ(summary.cost, 5220);
  const struct {
    const char* table;
    const char* group;
    const char* title;
  } tables[] = {
      {"users", "user", "Пользователь"},
      {"printers", "printer", "Принтер"},
      {"departments", "department", "Отдел"},
      {"days", "day", "Дата (местное время)"},
  };
  for (const auto& t : tables) {
    SCOPED_TRACE(t.table);
    std::vector<std::string> expected = Independent(t.group);
    ASSERT_GT(expected.size(), 2u);
    expected.insert(expected.begin(), std::string(t.title) + "|Заданий|Страниц|Стоимость, UAH");
    EXPECT_EQ(Csv(summary, t.table), expected);
  }
  // The departments, as the check has them: two by group, one by
  // name, and a user in none.
  EXPECT_EQ(Csv(summary, "departments"),
            (std::vector<std::string>{"Отдел|Заданий|Страниц|Стоимость, UAH", "Отдел продаж|4|18|29.05",
                                      "Бухгалтерия|3|15|23.00", "без отдела|1|1|0.15", "Итого|8|34|52.20"}));
  // Each job with its own stored cost; one without has none.
  const std::vector<std::string> jobs = Csv(summary, "jobs");
  ASSERT_EQ(jobs.size(), 9u);
  EXPECT_EQ(jobs[0].substr(jobs[0].rfind('|')), "|Стоимость, UAH");
  EXPECT_EQ(jobs[1].substr(jobs[1].rfind('|')), "|1.80");
  EXPECT_EQ(jobs[4].substr(jobs[4].rfind('|')), "|");
  EXPECT_EQ(jobs[5].substr(jobs[5].rfind('|')), "|20.35");
}

TEST_F(SummaryCostTest, TheDepartmentFilterKeepsItsUsersJobsOnly) {
  for (const char* department : {"Бухгалтерия", "Отдел продаж", "без отдела"}) {
    SCOPED_TRACE(department);
    const TSummary summary = Summary(department);
    std::vector<std::string> expected = Independent("user", department);
    expected.insert(expected.begin(), "Пользователь|Заданий|Страниц|Стоимость, UAH");
    EXPECT_EQ(Csv(summary, "users"), expected);
    ASSERT_EQ(summary.departments.size(), 1u);
    EXPECT_EQ(summary.departments[0].name, department);
  }
  EXPECT_EQ(Summary("Склад").jobs, 0);
  // Without a mapping, every user is in none.
  TSummaryRequest request;
  request.period = Days("2027-01-01", "2027-01-31");
  request.department = std::string(kNoDepartment);
  TProgressBar bar(progress);
  EXPECT_EQ(BuildSummary(job_log, data_path + "/jobs_detail.dbf", request, bar).jobs, 8);
}

// The workbook stores amounts as numbers (exact to the kopeck) with a
// currency format, so that a spreadsheet adds them up and shows them with
// its locale's separators; read back with python3-openpyxl.
TEST_F(SummaryCostTest, TheWorkbooksAmountsAreNumbersWithACurrencyFormat) {
  excel.opener = nullptr;
  const std::string path = WriteSummaryWorkbook(Summary(), excel, progress);
  const pagorix::testing::XlsxBook book = pagorix::testing::ReadXlsxBook(path);
  EXPECT_EQ(book.Rows("Отделы", 1, 'D'),
            (std::vector<std::string>{"Отдел|Заданий|Страниц|Стоимость, UAH", "Отдел продаж|4|18|29.05",
                                      "Бухгалтерия|3|15|23", "без отдела|1|1|0.15", "Итого|8|34|52.2"}));
  const std::string script =
      "import sys, openpyxl\n"
      "b = openpyxl.load_workbook(sys.argv[1])\n"
      "for sheet, cell in [('Пользователи', 'D2'), ('Отделы', 'D5'), ('Принтеры', 'D2'), ('Компьютеры', 'D2'),\n"
      "                    ('Дни', 'D2'), ('Сводка', 'B12'), ('Задания', 'S2')]:\n"
      "    c = b[sheet][cell]\n"
      "    print(sheet, cell, c.data_type, '%.2f' % c.value, c.number_format)\n";
  const std::string script_path = dir.File("formats.py");
  std::ofstream(script_path) << script;
  EXPECT_EQ(pagorix::testing::CommandOutput("/usr/bin/python3 '" + script_path + "' '" + path + "' 2>&1"),
            "Пользователи D2 n 23.00 #,##0.00 \"UAH\"\n"
            "Отделы D5 n 52.20 #,##0.00 \"UAH\"\n"
            "Принтеры D2 n 49.40 #,##0.00 \"UAH\"\n"
            "Компьютеры D2 n 23.00 #,##0.00 \"UAH\"\n"
            "Дни D2 n 12.70 #,##0.00 \"UAH\"\n"
            "Сводка B12 n 52.20 #,##0.00 \"UAH\"\n"
            "Задания S2 n 1.80 #,##0.00 \"UAH\"\n");
}

}  // namespace
}  // namespace pagorix::app
