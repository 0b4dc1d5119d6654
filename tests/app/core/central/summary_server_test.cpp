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
};

// Kyiv is two hours east of UTC in these days of March 2026 (before its
// summer time).
constexpr int64_t kKyivOffset = 2 * 3600;

std::vector<OrgJob> OrganisationJobs() {
  return {
      {"office-1", "бухгалтерия-1", "ivanov", "P1", "pc1", At(2026, 2, 28, 22, 30), 2},  // Kyiv 1 March 00:30
      {"office-1", "бухгалтерия-1", "ivanov", "P1", "pc1", At(2026, 3, 1, 8, 0), 3},
      {"office-1", "бухгалтерия-1", "petrov", "P1", "pc2", At(2026, 3, 1, 21, 59, 59), 5},
      {"office-1", "бухгалтерия-1", "ivanov", "P2", "pc1", At(2026, 3, 1, 22, 0, 0), 7},  // Kyiv 2 March 00:00
      {"office-1", "бухгалтерия-1", "Сидоров", "P2", "pc3", At(2026, 3, 3, 10, 0), 11},
      {"office-1", "бухгалтерия-1", "ivanov", "P1", "pc1", At(2026, 3, 3, 22, 30), 100},        // Kyiv 4 March
      {"office-1", "бухгалтерия-1", "ivanov", "P1", "pc1", At(2026, 2, 28, 21, 59, 59), 1000},  // Kyiv 28 Feb
      {"office-2", "склад", "ivanov", "P3", "pc9", At(2026, 3, 2, 12, 0), 13},
      {"office-2", "склад", "Коваленко", "P3", "pc9", At(2026, 3, 2, 12, 1), 17},
  };
}

std::string KyivDay(int64_t submitted) {
  const platform::UtcDateTime day = platform::UtcFromUnixSeconds(submitted + kKyivOffset);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", day.year, day.month, day.day);
  return text;
}

bool InRange(const OrgJob& job) {
  const std::string day = KyivDay(job.submitted);
  return day >= "2026-03-01" && day <= "2026-03-03";
}

// The totals of a grouping as the summary's CSV lists them: most pages
// first, then most jobs, then by name; then the total row.
std::vector<std::string> ExpectedTotals(const std::string& title,
                                        const std::function<std::string(const OrgJob&)>& name) {
  std::map<std::string, std::pair<int64_t, int64_t>> groups;
  int64_t jobs = 0, pages = 0;
  for (const OrgJob& job : OrganisationJobs()) {
    if (!InRange(job)) continue;
    auto& group = groups[name(job)];
    ++group.first;
    group.second += job.pages;
    ++jobs;
    pages += job.pages;
  }
  std::vector<std::tuple<int64_t, int64_t, std::string>> order;
  for (const auto& [key, counts] : groups) order.emplace_back(-counts.second, -counts.first, key);
  std::sort(order.begin(), order.end());
  std::vector<std::string> rows = {title + "|Заданий|Страниц"};
  for (const auto& [minus_pages, minus_jobs, key] : order)
    rows.push_back(key + "|" + std::to_string(-minus_jobs) + "|" + std::to_string(-minus_pages));
  rows.push_back("Итого|" + std::to_string(jobs) + "|" + std::to_string(pages));
  return rows;
}

// The days from the first to the last with jobs, in calendar order.
std::vector<std::string> ExpectedDays() {
  std::map<std::string, std::pair<int64_t, int64_t>> days;
  int64_t jobs = 0, pages = 0;
  for (const OrgJob& job : OrganisationJobs()) {
    if (!InRange(job)) continue;
    auto& day = days[KyivDay(job.submitted)];
    ++day.first;
    day.second += job.pages;
    ++jobs;
    pages += job.pages;
  }
  std::vector<std::string> rows = {"Дата (местное время)|Заданий|Страниц"};
  for (const auto& [day, counts] : days)
    rows.push_back(day + "|" + std::to_string(counts.first) + "|" + std::to_string(counts.second));
  rows.push_back("Итого|" + std::to_string(jobs) + "|" + std::to_string(pages));
  return rows;
}

// Per installation: its computer, jobs, pages and its id.
std::vector<std::string> ExpectedInstallations() {
  std::map<std::string, std::string> ids;
  for (const OrgJob& job : OrganisationJobs()) ids[job.host] = job.installation;
  std::vector<std::string> rows = {"Установка|Заданий|Страниц|Код установки"};
  for (const std::string& row : ExpectedTotals("Установка", [](const OrgJob& job) { return job.host; })) {
    const std::string host = row.substr(0, row.find('|'));
    if (host == "Итого")
      rows.push_back(row);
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
  EXPECT_EQ(rows("users"), ExpectedTotals("Пользователь", [](const OrgJob& job) { return job.user; }));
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
    std::map<std::string, std::pair<int64_t, int64_t>> hosts;
    int64_t jobs_total = 0, pages_total = 0;
    for (const OrgJob& job : OrganisationJobs()) {
      if (!InRange(job) || job.user != "ivanov") continue;
      auto& host = hosts[job.host + "|" + job.installation];
      ++host.first;
      host.second += job.pages;
      ++jobs_total;
      pages_total += job.pages;
    }
    std::vector<std::tuple<int64_t, int64_t, std::string>> order;
    for (const auto& [key, counts] : hosts) order.emplace_back(-counts.second, -counts.first, key);
    std::sort(order.begin(), order.end());
    ivanov.push_back("Установка|Заданий|Страниц|Код установки");
    for (const auto& [minus_pages, minus_jobs, key] : order) {
      const std::string host = key.substr(0, key.find('|')), id = key.substr(key.find('|') + 1);
      ivanov.push_back(host + "|" + std::to_string(-minus_jobs) + "|" + std::to_string(-minus_pages) + "|" + id);
    }
    ivanov.push_back("Итого|" + std::to_string(jobs_total) + "|" + std::to_string(pages_total));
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
  std::string expected = "Сводка,Пользователи,Принтеры,Компьютеры,Установки,Дни,Задания,Диаграммы\n";
  // openpyxl reads the counts as numbers; the id of the total row is empty.
  for (std::string row : ExpectedInstallations()) {
    if (row.rfind("Итого|", 0) == 0) row += "|None";
    expected += row + "\n";
  }
  EXPECT_EQ(sheet, expected);
}

}  // namespace
}  // namespace pagorix::app
