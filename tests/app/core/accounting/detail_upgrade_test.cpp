// An older jobs_detail.dbf (without COST) gains the field at the start:
// every record in its place (those marked deleted too), every value as it
// was, its ended jobs priced by the list in force on their day, the index
// in step; and a process killed before any write, sync or rename of the
// upgrade leaves a table that holds every record, which the next start
// finishes upgrading.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/core/accounting/detail_upgrade.h"
#include "app/core/accounting/job_detail.h"
#include "app/core/summary_test_support.h"
#include "dbf/Dbf_DbfFile.h"
#include "support/command_output.h"

namespace pagorix::app {
namespace {

using testing::DetailRecord;

// The price list of the upgrade: 0.50 a monochrome side and 2.00 a colour
// one until the 14th, 0.40 from the 15th, sheets 0.10, A3 counting twice;
// printer P2 prints monochrome at 0.30.
constexpr const char* kPrices =
    "[Prices]\nCurrency=UAH\n"
    "[2027-01-01]\nMonochrome=0.50\nColor=2.00\nSheet=0.10\nMedia A3=2\n"
    "[2027-01-15]\nMonochrome=0.40\n"
    "[2027-01-01 P2]\nMonochrome=0.30\n";

class DetailUpgradeTest : public testing::SummaryFixture {
 protected:
  void SetUp() override {
    // The job log: jobs 1-6 on P1 but job 5 on P2 (NUM_DATE 1000000 + id).
    for (int id = 1; id <= 6; ++id) Add({id == 5 ? "P2" : "P1", "2027-01-14", "A", "ivanov", 1}, id);
    std::ofstream(PricesPath()) << kPrices;
  }
  std::string PricesPath() const { return dir.File("prices.ini"); }
  std::string TablePath() const { return data_path + "/jobs_detail.dbf"; }

  // An older table: the accounting layout without COST.
  void CreateOlderTable() { testing::CreateJobDetails(data_path, OlderRecords(), kCostField); }
  static std::vector<DetailRecord> OlderRecords() {
    std::vector<DetailRecord> records(7);
    // key, outcome, copies, sheets, media, document; submitted, sides printed, sides, colour
    records[0] = {"1000001", "completed", 1, 3, "iso_a4_210x297mm", "", "2027-01-14T23:30:00+02:00", 3, "one-sided",
                  "monochrome"};
    records[1] = {"1000002", "completed", 1, 3, "iso_a4_210x297mm", "", "2027-01-15T00:10:00+02:00", 3, "one-sided",
                  "monochrome"};
    records[2] = {"1000003", "canceled", 1, 1, "iso_a3_297x420mm", "", "2027-01-15T09:00:00+02:00", 2, "two-sided",
                  "color"};
    records[3] = {"1000004", "processing", 1, 1, "", "", "2027-01-15T09:05:00+02:00", 1, "one-sided", "monochrome"};
    records[4] = {"1000005", "completed", 2, 2, "", "", "2027-01-14T10:00:00+02:00", 4, "two-sided-long-edge",
                  "monochrome"};
    records[5] = {"1000006", "completed", 1, 9, "", "Удалённый", "2027-01-14T10:00:00+02:00", 9, "", "monochrome"};
    records[5].deleted = true;
    records[6] = {"1000099", "aborted", 1, 0, "", "", "", 5, "", "color"};  // no day: not priced
    return records;
  }
  // What the upgraded table holds, by hand:
  //   1000001  the 14th: 3 × 0.50 + 3 × 0.10                        1.80
  //   1000002  the 15th (00:10 local, the 14th in UTC): 3 × 0.40 + 3 × 0.10  1.50
  //   1000003  colour on A3: (2 × 2.00 + 1 × 0.10) × 2               8.20
  //   1000004  not ended: empty
  //   1000005  P2's own price: 4 × 0.30 + 2 × 0.10                   1.40
  //   1000006  marked deleted: kept, not priced
  //   1000099  no submission day: empty
  static std::vector<std::string> UpgradedRows() {
    return {"1000001|completed|3|3|1.80|", "1000002|completed|3|3|1.50|",  "1000003|canceled|2|1|8.20|",
            "1000004|processing|1|1||",    "1000005|completed|4|2|1.40|", "1000006|completed|9|9||deleted",
            "1000099|aborted|5|0||"};
  }
  static std::vector<std::string> OlderRows() {
    std::vector<std::string> rows;
    for (const std::string& row : UpgradedRows()) {
      // The same without the cost.
      const size_t last = row.rfind('|'), cost = row.rfind('|', last - 1);
      rows.push_back(row.substr(0, cost + 1) + row.substr(last));
    }
    return rows;
  }

  // KEY|OUTCOME|IMPRESSED|SHEETS|COST|deleted of every record in the
  // table's order, COST empty when the table has none: the values read
  // with python3-dbfread, an independent reader, and each record's place
  // from the deletion flags of the file's records.
  std::vector<std::string> Rows() {
    const std::string command =
        "/usr/bin/python3 -c 'import struct, sys, dbfread\n"
        "path = sys.argv[1]\n"
        "t = dbfread.DBF(path, load=True, encoding=\"cp1251\", ignore_missing_memofile=True)\n"
        "data = open(path, \"rb\").read()\n"
        "count, header, size = struct.unpack(\"<IHH\", data[4:12])\n"
        "flags = [data[header + i * size] for i in range(count)]\n"
        "live, gone = iter(t.records), iter(t.deleted)\n"
        "for flag in flags:\n"
        "    deleted = flag == 0x2A\n"
        "    r = next(gone) if deleted else next(live)\n"
        "    cost = r.get(\"COST\")\n"
        "    print(\"|\".join([r[\"NUM_DATE\"], r[\"OUTCOME\"], str(r[\"IMPRESSED\"]), str(r[\"SHEETS\"]),\n"
        "                    \"\" if cost is None else \"%.2f\" % cost, \"deleted\" if deleted else \"\"]))' '" +
        TablePath() + "' 2>&1";
    std::vector<std::string> rows;
    std::istringstream lines(pagorix::testing::CommandOutput(command));
    for (std::string line; std::getline(lines, line);) rows.push_back(line);
    return rows;
  }
  bool HasCost() {
    dbf::TDbfFile file(TablePath());
    file.SetMode(dbf::pmReadOnly);
    file.Open();
    return file.FindField(kCostField) != nullptr;
  }
  pagorix::testing::CommandResult RunUpgrade(const std::string& kill = "") {
    std::string command = "/usr/bin/env ";
    if (!kill.empty()) command += std::string("LD_PRELOAD='") + KILL_AFTER_WRITES_LIB + "' " + kill + " ";
    command += std::string("'") + DETAIL_UPGRADE_INSTANCE + "' '" + data_path + "' '" + PricesPath() + "'";
    return pagorix::testing::RunCommand(command, true);
  }
};

TEST_F(DetailUpgradeTest, EveryRecordStaysInItsPlaceAndEndedJobsArePricedByTheListOfTheirDay) {
  CreateOlderTable();
  job_log.Close();
  ASSERT_EQ(Rows(), OlderRows());
  const TDetailUpgrade upgrade = UpgradeJobDetail(data_path + "/", data_path + "/main.dbf",
                                                  TPriceList::Load(PricesPath()));
  EXPECT_TRUE(upgrade.gained_cost);
  EXPECT_EQ(upgrade.records, 7);
  EXPECT_EQ(upgrade.priced, 4);
  EXPECT_TRUE(HasCost());
  EXPECT_EQ(Rows(), UpgradedRows());
  EXPECT_FALSE(std::filesystem::exists(data_path + "/" + kDetailUpgradeFolder));

  // Done once: a table that has COST is left as it is, also when the list
  // changes later (the stored cost is the truth).
  std::ofstream(PricesPath()) << "[Prices]\nCurrency=UAH\n[2027-01-01]\nMonochrome=9\n";
  EXPECT_FALSE(UpgradeJobDetail(data_path + "/", data_path + "/main.dbf", TPriceList::Load(PricesPath())).gained_cost);
  EXPECT_EQ(Rows(), UpgradedRows());
}

TEST_F(DetailUpgradeTest, WithoutAPriceListTheTableGainsAnEmptyCost) {
  CreateOlderTable();
  job_log.Close();
  const TDetailUpgrade upgrade =
      UpgradeJobDetail(data_path + "/", data_path + "/main.dbf", TPriceList::Load(dir.File("none.ini")));
  EXPECT_TRUE(upgrade.gained_cost);
  EXPECT_EQ(upgrade.priced, 0);
  EXPECT_EQ(Rows(), OlderRows());
  EXPECT_TRUE(HasCost());
}

// Ended jobs whose cost is empty (recorded while no list priced them) are
// priced once a list does; a stored cost stays.
TEST_F(DetailUpgradeTest, JobsWithoutACostArePricedOnceAListPricesThem) {
  std::vector<DetailRecord> records = OlderRecords();
  records[0].cost = 777;  // priced before, by an older list
  testing::CreateJobDetails(data_path, records);
  dbf::TDbf detail;
  detail.SetTableName(TablePath());
  detail.Open();
  EXPECT_EQ(PriceUnpricedJobs(detail, job_log, TPriceList::Load(PricesPath())), 3);
  EXPECT_EQ(PriceUnpricedJobs(detail, job_log, TPriceList::Load(PricesPath())), 0);
  detail.Close();
  std::vector<std::string> expected = UpgradedRows();
  expected[0] = "1000001|completed|3|3|7.77|";
  EXPECT_EQ(Rows(), expected);
}

TEST_F(DetailUpgradeTest, AKillAtAnyPointLosesNoRecordAndTheNextStartFinishes) {
  CreateOlderTable();
  job_log.Close();
  const std::vector<uint8_t> dbf = pagorix::testing::ReadFileBytes(TablePath());
  const std::vector<uint8_t> mdx = pagorix::testing::ReadFileBytes(data_path + "/jobs_detail.mdx");
  const std::vector<std::string> older = OlderRows(), upgraded = UpgradedRows();
  int points = 0;
  bool renamed_before_the_end = false;
  for (int step = 1;; ++step) {
    SCOPED_TRACE("killed before step " + std::to_string(step));
    std::filesystem::remove_all(data_path + "/" + kDetailUpgradeFolder);
    pagorix::testing::WriteFileBytes(TablePath(), dbf);
    pagorix::testing::WriteFileBytes(data_path + "/jobs_detail.mdx", mdx);
    const pagorix::testing::CommandResult killed = RunUpgrade("PAGORIX_KILL_BEFORE_STEP=" + std::to_string(step));
    if (killed.status == 0) {
      EXPECT_EQ(killed.output, "records 7 priced 4\n");
      break;  // it ran to its end: every point before is covered
    }
    ASSERT_TRUE(killed.status == -1 || killed.status == 128 + 9) << killed.status << " " << killed.output;
    ++points;
    // What the kill left is the old table or the new one, whole.
    const std::vector<std::string> left = Rows();
    const bool is_new = HasCost();
    renamed_before_the_end |= is_new;
    ASSERT_EQ(left, is_new ? upgraded : older);
    // The next start finishes or redoes it.
    const pagorix::testing::CommandResult next = RunUpgrade();
    ASSERT_EQ(next.status, 0) << next.output;
    ASSERT_EQ(Rows(), upgraded);
    ASSERT_TRUE(HasCost());
    ASSERT_FALSE(std::filesystem::exists(data_path + "/" + kDetailUpgradeFolder));
    // The index holds the new table's records.
    const std::string check = pagorix::testing::CommandOutput(std::string("'") + DBFTOOL_PATH + "' check '" +
                                                              TablePath() + "' 2>&1; echo exit $?");
    ASSERT_NE(check.find("exit 0"), std::string::npos) << check;
  }
  EXPECT_GT(points, 20);
  EXPECT_TRUE(renamed_before_the_end) << "some kill fell between the table's rename and the end";
}

}  // namespace
}  // namespace pagorix::app
