// The organisation's summary from the central log: the command's --central
// and the dialog's "вся организация" make the summary's workbook and CSV
// with the totals per installation besides, and what they hold equals a
// computation of this test's own over the delivered jobs (local days of
// Europe/Kyiv, jobs either side of its midnight and of the range's ends).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "app/core/central/central_server_support.h"
#include "app/core/report_menu.h"
#include "app/core/summary/summary_csv.h"
#include "app/core/summary_test_support.h"
#include "platform/datetime.h"
#include "support/command_output.h"
#include "support/recording_opener.h"

namespace pagorix::app {
namespace {

using testing::At;
using testing::CentralCoreFixture;

struct OrgJob {
  std::string installation, host, user, printer, computer;
  int64_t submitted;
  int64_t pages;
  std::optional<int64_t> cost;  // in kopecks; none: not priced
};

// Kyiv is two hours east of UTC in these days of March 2026 (before its
// summer time).
constexpr int64_t kKyivOffset = 2 * 3600;

std::vector<OrgJob> OrganisationJobs() {
  return {
      {"office-1", "бухгалтерия-1", "ivanov", "P1", "pc1", At(2026, 2, 28, 22, 30), 2, 125},  // Kyiv 1 March 00:30
      {"office-1", "бухгалтерия-1", "ivanov", "P1", "pc1", At(2026, 3, 1, 8, 0), 3, 250},
      {"office-1", "бухгалтерия-1", "petrov", "P1", "pc2", At(2026, 3, 1, 21, 59, 59), 5, {}},
      {"office-1", "бухгалтерия-1", "ivanov", "P2", "pc1", At(2026, 3, 1, 22, 0, 0), 7, 1000},  // Kyiv 2 March 00:00
      {"office-1", "бухгалтерия-1", "Сидоров", "P2", "pc3", At(2026, 3, 3, 10, 0), 11, 5},
      {"office-1", "бухгалтерия-1", "ivanov", "P1", "pc1", At(2026, 3, 3, 22, 30), 100, 99999},      // Kyiv 4 March
      {"office-1", "бухгалтерия-1", "ivanov", "P1", "pc1", At(2026, 2, 28, 21, 59, 59), 1000, 7},    // Kyiv 28 Feb
      {"office-2", "склад", "ivanov", "P3", "pc9", At(2026, 3, 2, 12, 0), 13, 333},
      {"office-2", "склад", "Коваленко", "P3", "pc9", At(2026, 3, 2, 12, 1), 17, {}},
  };
}

std::string KyivDay(int64_t submitted) {
  const platform::UtcDateTime day = platform::UtcFromUnixSeconds(submitted + kKyivOffset);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", day.year, day.month, day.day);
  return text;
}

// Kopecks as the CSV writes them: 12.50.
std::string Money(int64_t kopecks) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%02lld", static_cast<long long>(kopecks / 100),
                static_cast<long long>(kopecks % 100));
  return text;
}

bool InRange(const OrgJob& job) {
  const std::string day = KyivDay(job.submitted);
  return day >= "2026-03-01" && day <= "2026-03-03";
}

// The totals of a grouping as the summary's CSV lists them: most pages
// first, then most jobs, then by name; then the total row.
// The jobs' costs and the departments' users count too: `user_filter`
// keeps only the jobs of those users; `quota` adds the users' empty quota
// column.
std::vector<std::string> ExpectedTotals(const std::string& title,
                                        const std::function<std::string(const OrgJob&)>& name, bool quota = false,
                                        const std::set<std::string>& user_filter = {}) {
  struct Group {
    int64_t jobs = 0, pages = 0, cost = 0;
  };
  std::map<std::string, Group> groups;
  Group all;
  for (const OrgJob& job : OrganisationJobs()) {
    if (!InRange(job) || (!user_filter.empty() && !user_filter.count(job.user))) continue;
    for (Group* group : {&groups[name(job)], &all}) {
      ++group->jobs;
      group->pages += job.pages;
      group->cost += job.cost.value_or(0);
    }
  }
  std::vector<std::tuple<int64_t, int64_t, std::string>> order;
  for (const auto& [key, group] : groups) order.emplace_back(-group.pages, -group.jobs, key);
  std::sort(order.begin(), order.end());
  const std::string end = quota ? "|" : "";
  std::vector<std::string> rows = {title + "|Заданий|Страниц|Стоимость" + (quota ? "|Квота" : "")};
  for (const auto& [minus_pages, minus_jobs, key] : order)
    rows.push_back(key + "|" + std::to_string(-minus_jobs) + "|" + std::to_string(-minus_pages) + "|" +
                   Money(groups[key].cost) + end);
  rows.push_back("Итого|" + std::to_string(all.jobs) + "|" + std::to_string(all.pages) + "|" + Money(all.cost) + end);
  return rows;
}

// The days from the first to the last with jobs, in calendar order.
std::vector<std::string> ExpectedDays() {
  std::map<std::string, std::tuple<int64_t, int64_t, int64_t>> days;
  int64_t jobs = 0, pages = 0, cost = 0;
  for (const OrgJob& job : OrganisationJobs()) {
    if (!InRange(job)) continue;
    auto& [day_jobs, day_pages, day_cost] = days[KyivDay(job.submitted)];
    ++day_jobs;
    day_pages += job.pages;
    day_cost += job.cost.value_or(0);
    ++jobs;
    pages += job.pages;
    cost += job.cost.value_or(0);
  }
  std::vector<std::string> rows = {"Дата (местное время)|Заданий|Страниц|Стоимость"};
  for (const auto& [day, counts] : days)
    rows.push_back(day + "|" + std::to_string(std::get<0>(counts)) + "|" + std::to_string(std::get<1>(counts)) + "|" +
                   Money(std::get<2>(counts)));
  rows.push_back("Итого|" + std::to_string(jobs) + "|" + std::to_string(pages) + "|" + Money(cost));
  return rows;
}

// Per installation: its computer, jobs, pages and its id.
std::vector<std::string> ExpectedInstallations() {
  std::map<std::string, std::string> ids;
  for (const OrgJob& job : OrganisationJobs()) ids[job.host] = job.installation;
  std::vector<std::string> rows = {"Установка|Заданий|Страниц|Стоимость|Код установки"};
  for (const std::string& row : ExpectedTotals("Установка", [](const OrgJob& job) { return job.host; })) {
    const std::string host = row.substr(0, row.find('|'));
    if (host == "Итого")
      rows.push_back(row + "|");
    else if (ids.count(host))
      rows.push_back(row + "|" + ids[host]);
  }
  return rows;
}

// The jobs' local dates and times, in order of submission.
std::vector<std::string> ExpectedJobTimes() {
  std::vector<int64_t> moments;
  for (const OrgJob& job : OrganisationJobs())
    if (InRange(job)) moments.push_back(job.submitted);
  std::sort(moments.begin(), moments.end());
  std::vector<std::string> rows;
  for (const int64_t moment : moments) {
    const platform::UtcDateTime local = platform::UtcFromUnixSeconds(moment + kKyivOffset);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d|%02d:%02d:%02d", local.year, local.month, local.day, local.hour,
                  local.minute, local.second);
    rows.push_back(text);
  }
  return rows;
}

class OrganisationSummaryTest : public CentralCoreFixture {
 protected:
  void SetUp() override {
    CentralCoreFixture::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    central::TCentralLog log(central::testing::TPrivateServer::Options(conninfo));
    std::map<std::string, std::vector<central::TCentralJob>> batches;
    std::map<std::string, std::string> hosts;
    int32_t id = 0;
    for (const OrgJob& job : OrganisationJobs()) {
      central::TCentralJob row;
      row.job_id = ++id;
      row.job_key = 1000 + id;
      row.submitted = job.submitted;
      row.user = job.user;
      row.printer = job.printer;
      row.computer = job.computer;
      row.pages = job.pages;
      row.outcome = "completed";
      row.copies = 1;
      row.cost = job.cost;
      batches[job.installation].push_back(row);
      hosts[job.installation] = job.host;
    }
    for (const auto& [installation, jobs] : batches) log.Deliver({installation, hosts[installation]}, jobs);
  }

  pagorix::testing::ScopedTimeZone kyiv_{"Europe/Kyiv"};
};

// The command, as an installation runs it: the program beside its own
// pagorix-install.ini.
TEST_F(OrganisationSummaryTest, TheCommandsCentralSummaryEqualsAnIndependentCount) {
  const std::string program = dir.File("pagorix");
  std::filesystem::copy_file(PAGORIX_BINARY, program);
  const std::string output = pagorix::testing::CommandOutput(
      "TZ=Europe/Kyiv '" + program + "' report summary --central --from 2026-03-01 --to 2026-03-03 --output '" +
      dir.File("org.csv") + "' 2>&1; echo \"exit $?\"");
  ASSERT_NE(output.find("exit 0"), std::string::npos) << output;
  const auto rows = [&](const char* table) { return testing::CsvRows(dir.File(std::string("org-") + table + ".csv")); };
  EXPECT_EQ(rows("users"), ExpectedTotals("Пользователь", [](const OrgJob& job) { return job.user; }, true));
  EXPECT_EQ(rows("departments"), ExpectedTotals("Отдел", [](const OrgJob&) { return "без отдела"; }, true));
  EXPECT_EQ(rows("printers"), ExpectedTotals("Принтер", [](const OrgJob& job) { return job.printer; }));
  EXPECT_EQ(rows("computers"), ExpectedTotals("Компьютер", [](const OrgJob& job) { return job.computer; }));
  EXPECT_EQ(rows("installations"), ExpectedInstallations());
  EXPECT_EQ(rows("days"), ExpectedDays());
  // The jobs in order of submission, on the local clock, with the
  // accounting columns.
  const std::vector<std::string> jobs = rows("jobs");
  const std::vector<std::string> times = ExpectedJobTimes();
  ASSERT_EQ(jobs.size(), times.size() + 1);
  for (size_t i = 0; i < times.size(); ++i) EXPECT_EQ(jobs[i + 1].substr(0, times[i].size()), times[i]) << jobs[i + 1];
  EXPECT_NE(jobs[1].find("|completed|"), std::string::npos) << jobs[1];

  // A filter, and the one table asked for.
  const std::string filtered = pagorix::testing::CommandOutput(
      "TZ=Europe/Kyiv '" + program + "' report summary --central --from 2026-03-01 --to 2026-03-03 --user ivanov " +
      "--table installations --output '" + dir.File("ivanov.csv") + "' 2>&1; echo \"exit $?\"");
  ASSERT_NE(filtered.find("exit 0"), std::string::npos) << filtered;
  std::vector<std::string> ivanov;
  {
    std::map<std::string, std::tuple<int64_t, int64_t, int64_t>> hosts;
    int64_t jobs_total = 0, pages_total = 0, cost_total = 0;
    for (const OrgJob& job : OrganisationJobs()) {
      if (!InRange(job) || job.user != "ivanov") continue;
      auto& [host_jobs, host_pages, host_cost] = hosts[job.host + "|" + job.installation];
      ++host_jobs;
      host_pages += job.pages;
      host_cost += job.cost.value_or(0);
      ++jobs_total;
      pages_total += job.pages;
      cost_total += job.cost.value_or(0);
    }
    std::vector<std::tuple<int64_t, int64_t, std::string>> order;
    for (const auto& [key, counts] : hosts) order.emplace_back(-std::get<1>(counts), -std::get<0>(counts), key);
    std::sort(order.begin(), order.end());
    ivanov.push_back("Установка|Заданий|Страниц|Стоимость|Код установки");
    for (const auto& [minus_pages, minus_jobs, key] : order) {
      const std::string host = key.substr(0, key.find('|')), id = key.substr(key.find('|') + 1);
      ivanov.push_back(host + "|" + std::to_string(-minus_jobs) + "|" + std::to_string(-minus_pages) + "|" +
                       Money(std::get<2>(hosts[key])) + "|" + id);
    }
    ivanov.push_back("Итого|" + std::to_string(jobs_total) + "|" + std::to_string(pages_total) + "|" +
                     Money(cost_total) + "|");
  }
  EXPECT_EQ(testing::CsvRows(dir.File("ivanov.csv")), ivanov);
}

TEST_F(OrganisationSummaryTest, TheCommandSaysWhenNoCentralLogIsSetOrTheServerIsAway) {
  const std::string program = dir.File("pagorix");
  std::filesystem::copy_file(PAGORIX_BINARY, program);
  std::ofstream(dir.File("pagorix-install.ini")) << "[Install]\nJobLogCodePage=1251\n";
  const std::string unset =
      pagorix::testing::CommandOutput("'" + program + "' report summary --central --period today --output '" +
                                      dir.File("x.csv") + "' 2>&1; echo \"exit $?\"");
  EXPECT_NE(unset.find("--central needs a central log"), std::string::npos) << unset;
  EXPECT_NE(unset.find("exit 1"), std::string::npos) << unset;
  testing::WriteInstallSettings(dir.path(), conninfo);
  StopServer();
  const std::string away =
      pagorix::testing::CommandOutput("'" + program + "' report summary --central --period today --output '" +
                                      dir.File("x.csv") + "' 2>&1; echo \"exit $?\"");
  EXPECT_NE(away.find("Central log at"), std::string::npos) << away;
  EXPECT_NE(away.find("exit 1"), std::string::npos) << away;
  EXPECT_FALSE(std::filesystem::exists(dir.File("x-users.csv"))) << "no file of a summary that failed";
}

// The window's "вся организация": the same summary as a workbook, with the
// sheet Установки, while the core goes on serving its watcher.
TEST_F(OrganisationSummaryTest, TheDialogsOrganisationSummaryHasTheInstallationsSheet) {
  StartCentral();
  ASSERT_NE(core->CentralLog(), nullptr);
  TSummaryRequest request;
  request.period = {*ParseIsoDate("2026-03-01"), *ParseIsoDate("2026-03-03")};
  request.organisation = true;
  pagorix::testing::RecordingOpener opener;
  const std::string written = RunSummaryReport(*core, request, opener);
  ASSERT_TRUE(std::filesystem::exists(written));
  const std::string sheet = pagorix::testing::CommandOutput(
      "/usr/bin/python3 -c 'import openpyxl,sys\n"
      "book = openpyxl.load_workbook(sys.argv[1])\n"
      "print(\",\".join(book.sheetnames))\n"
      "for row in book[\"Установки\"].iter_rows(values_only=True): print(\"|\".join(str(v) for v in row))' '" +
      written + "' 2>&1");
  std::string expected = "Сводка,Пользователи,Отделы,Принтеры,Компьютеры,Установки,Дни,Задания,Диаграммы\n";
  // openpyxl reads the counts and amounts as numbers (12.5); the id of the
  // total row is empty.
  for (std::string row : ExpectedInstallations()) {
    if (row.rfind("Итого|", 0) == 0) row += "None";
    // The amount, fourth, as Python's float prints it.
    size_t start = 0;
    for (int field = 0; field < 3; ++field) start = row.find('|', start) + 1;
    const size_t end = row.find('|', start);
    if (row.compare(start, end - start, "Стоимость") != 0) {
      std::string amount = row.substr(start, end - start);
      while (amount.back() == '0' && amount[amount.size() - 2] != '.') amount.pop_back();
      row.replace(start, end - start, amount);
    }
    expected += row + "\n";
  }
  EXPECT_EQ(sheet, expected);

  // One department of departments.ini beside the program: the server
  // gives its users' jobs and their costs.
  std::ofstream(dir.File("departments.ini")) << "[Users]\nivanov=Бухгалтерия\nСидоров=Бухгалтерия\n";
  request.department = "Бухгалтерия";
  request.jobs = false;
  const std::string department = RunSummaryReport(*core, request, opener);
  const std::string users = pagorix::testing::CommandOutput(
      "/usr/bin/python3 -c 'import openpyxl,sys\n"
      "book = openpyxl.load_workbook(sys.argv[1])\n"
      "for name in (\"Пользователи\", \"Отделы\"):\n"
      "    for row in book[name].iter_rows(values_only=True): print(\"|\".join(\"\" if v is None else \"%.2f\" % v "
      "if isinstance(v, float) else str(v) for v in row))' '" +
      department + "' 2>&1");
  std::string wanted;
  for (const std::string& row :
       ExpectedTotals("Пользователь", [](const OrgJob& job) { return job.user; }, true, {"ivanov", "Сидоров"}))
    wanted += row + "\n";
  for (const std::string& row : ExpectedTotals("Отдел", [](const OrgJob&) { return "Бухгалтерия"; }, true,
                                               {"ivanov", "Сидоров"}))
    wanted += row + "\n";
  // The workbook's titles name no currency (no prices.ini) and the counts
  // read as integers.
  EXPECT_EQ(users, wanted);
}

}  // namespace
}  // namespace pagorix::app
