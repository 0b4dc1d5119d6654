// The accounting table jobs_detail.dbf: its layout as other dBase readers
// see it, one record per job kept in step by the capture step, the
// document-name setting, an older installation gaining the table, and the
// local submission time with its offset.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "app/core/accounting/job_detail.h"
#include "app/core/capture/job_capture.h"
#include "app/core/core_test_support.h"
#include "app/core/report_menu.h"
#include "app/core/tables/job_record.h"
#include "app/core/tables/job_tables.h"
#include "dbf/Dbf_DbfFile.h"
#include "support/command_output.h"
#include "support/process_locale.h"

namespace pagorix::app {
namespace {

using testing::At;
using testing::CoreFixture;
using testing::Job;

std::string Bytes(const std::string& path, size_t offset, size_t count) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(count, '\0');
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(bytes.data(), static_cast<std::streamsize>(count));
  return bytes;
}

// The header's length and a record's (bytes 8-9 and 10-11, little-endian).
size_t HeaderLength(const std::string& path) {
  const std::string bytes = Bytes(path, 8, 2);
  return static_cast<uint8_t>(bytes[0]) | static_cast<size_t>(static_cast<uint8_t>(bytes[1])) << 8;
}
size_t RecordLength(const std::string& path) {
  const std::string bytes = Bytes(path, 10, 2);
  return static_cast<uint8_t>(bytes[0]) | static_cast<size_t>(static_cast<uint8_t>(bytes[1])) << 8;
}

// A time zone for one test.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old, had_ = true;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~TimeZone() {
    if (had_)
      ::setenv("TZ", saved_.c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::string saved_;
  bool had_ = false;
};

TEST(LocalIsoTime, CarriesTheZonesOffset) {
  struct Case {
    const char* zone;
    int64_t unix_seconds;
    const char* text;
  };
  const Case cases[] = {
      {"Europe/Moscow", 1797661822, "2026-12-19T09:30:22+03:00"},
      {"UTC", 1797661822, "2026-12-19T06:30:22+00:00"},
      {"America/New_York", 1797661822, "2026-12-19T01:30:22-05:00"},
      {"Asia/Kolkata", 1797661822, "2026-12-19T12:00:22+05:30"},
      {"Europe/Kyiv", 1782000000, "2026-06-21T03:00:00+03:00"},  // summer time
      {"UTC", 0, ""},
  };
  for (const Case& c : cases) {
    const TimeZone zone(c.zone);
    EXPECT_EQ(LocalIsoTime(c.unix_seconds), c.text) << c.zone;
  }
}

class JobDetailTest : public CoreFixture {
 protected:

  void EnableDocumentNames(const char* value = "yes") {
    std::ofstream(dir.File("pagorix-install.ini")) << "[Install]\nRecordDocumentNames=" << value << "\n";
  }

  spooler::JobEntry PrintedJob(int32_t id) {
    spooler::JobEntry job = Job(id, At(2026, 12, 19, 6, 13, 5), 0, 6, "Коваленко");
    job.state = spooler::JobState::kCompleted;
    job.ended_at = At(2026, 12, 19, 6, 14, 0);
    job.copies = 2;
    job.document_pages = 3;
    job.impressions_completed = 6;
    job.sheets_completed = 3;
    job.sides = "two-sided-long-edge";
    job.color_mode = "monochrome";
    job.media = "iso_a4_210x297mm";
    job.number_up = 1;
    job.document_name = "Отчёт за квартал.pdf";
    return job;
  }

  std::map<std::string, std::string> Detail(int32_t id) {
    std::map<std::string, std::string> fields;
    dbf::TDbf& detail = core->Dbf_Detail();
    for (detail.First(); !detail.Eof(); detail.Next()) {
      if (detail.FieldByName("JOB_ID").AsInteger() != id) continue;
      for (int i = 0; i < detail.FieldCount(); ++i)
        fields[detail.Fields()[i].FieldName()] = detail.Fields()[i].AsString();
    }
    return fields;
  }

  // The program's code page for each test (the installation's setting is 1251).
  testing::ProgramCodePageScope code_page_{1251, 866, 0};
  TimeZone zone_{"Europe/Moscow"};
};

TEST_F(JobDetailTest, TableHasTheFixedLayoutAndOtherReadersReadIt) {
  EnableDocumentNames();
  // 6 monochrome sides at 0.50 and 3 sheets at 0.10: 3.30.
  std::ofstream(dir.File("prices.ini")) << "[Prices]\nCurrency=UAH\n[2026-12-01]\nMonochrome=0.50\nSheet=0.10\n";
  spooler.AddJob("P1", PrintedJob(7));
  Start();
  ASSERT_EQ(core->Dbf_Detail().RecordCount(), 1);
  core->Shutdown();

  const std::string table = DataFile("jobs_detail.dbf");
  EXPECT_EQ(Bytes(table, 0, 1), "\x03") << "dBase IV table without memo fields";
  EXPECT_EQ(Bytes(table, 28, 1), "\x01") << "production index flag";
  EXPECT_EQ(Bytes(table, 29, 1), "\xC9") << "language driver of code page 1251";
  EXPECT_TRUE(std::filesystem::exists(DataFile("jobs_detail.mdx")));

  // python3-dbfread takes the code page from the header.
  const std::string dbfread = pagorix::testing::CommandOutput(
      "/usr/bin/python3 -c \"import sys; from dbfread import DBF; t = DBF(sys.argv[1], char_decode_errors='strict'); "
      "print(';'.join('%s %s %d %d' % (f.name, f.type, f.length, f.decimal_count) for f in t.fields)); "
      "[print(';'.join(str(r[f]).strip() for f in t.field_names)) for r in t]\" " + table);
  EXPECT_EQ(dbfread,
            "NUM_DATE C 20 0;JOB_ID C 20 0;OUTCOME C 10 0;SUBMITTED C 25 0;ENDED C 25 0;COPIES N 6 0;"
            "DOC_PAGES N 9 0;IMPRESSED N 9 0;SHEETS N 9 0;SIDES C 20 0;COLOR_MODE C 16 0;MEDIA C 64 0;"
            "NUMBER_UP N 3 0;DOC_NAME C 254 0;COST N 12 2\n" +
                std::to_string(JobKey(At(2026, 12, 19, 6, 13, 5), 7)) +
                ";7;completed;2026-12-19T09:13:05+03:00;2026-12-19T09:14:00+03:00;2;3;6;3;two-sided-long-edge;"
                "monochrome;iso_a4_210x297mm;1;Отчёт за квартал.pdf;3.3\n");
  // The amount as its decimal text, right-aligned in the field's 12 places.
  EXPECT_EQ(Bytes(table, HeaderLength(table) + RecordLength(table) - 12, 12), "        3.30");

  // python3-dbf reads it too, with the same texts.
  const std::string pydbf =
      pagorix::testing::CommandOutput("/usr/bin/python3 " + std::string(PAGORIX_SOURCE_DIR) + "/tests/tools/oracles/pydbf.py read " + table);
  EXPECT_NE(pydbf.find("Отчёт за квартал.pdf"), std::string::npos) << pydbf;
  EXPECT_NE(pydbf.find("two-sided-long-edge"), std::string::npos) << pydbf;
}

// The table's header names the code page its texts are in, in the one
// byte every reader takes it from: the engine (dbftool, in any locale and
// without being told the code page) reads what python3-dbfread and
// python3-dbf read.
TEST_F(JobDetailTest, EngineAndOtherReadersReadTheTableInTheCodePageItWasWrittenIn) {
  EnableDocumentNames();
  spooler::JobEntry job = PrintedJob(15);
  job.document_name = "Коваленко: отчёт";
  spooler.AddJob("P1", job);
  Start();
  core->Shutdown();
  const std::string table = DataFile("jobs_detail.dbf");
  const std::string dbftool = std::string("LC_ALL=C ") + DBFTOOL_PATH;
  const std::string info = pagorix::testing::CommandOutput(dbftool + " info " + table);
  EXPECT_NE(info.find("language-driver: 0xC9\ncode-page: 1251\n"), std::string::npos) << info;
  const std::string dump = pagorix::testing::CommandOutput(dbftool + " dump " + table);
  // COST last, empty: no price list prices the job.
  EXPECT_NE(dump.find(",Коваленко: отчёт,\n"), std::string::npos) << dump;
  const std::string dbfread = pagorix::testing::CommandOutput(
      "/usr/bin/python3 -c \"import sys; from dbfread import DBF; "
      "print(list(DBF(sys.argv[1], char_decode_errors='strict'))[0]['DOC_NAME'])\" " + table);
  EXPECT_EQ(dbfread, "Коваленко: отчёт\n");
  const std::string pydbf =
      pagorix::testing::CommandOutput("/usr/bin/python3 " + std::string(PAGORIX_SOURCE_DIR) + "/tests/tools/oracles/pydbf.py read " + table);
  EXPECT_NE(pydbf.find(",Коваленко: отчёт"), std::string::npos) << pydbf;
}

TEST_F(JobDetailTest, DocumentNameIsKeptOnlyWhenTheInstallationSaysSo) {
  for (const char* setting : {"", "no", "yes"}) {
    SCOPED_TRACE(setting);
    std::filesystem::remove_all(dir.File("data"));
    if (*setting)
      EnableDocumentNames(setting);
    else
      std::filesystem::remove(dir.File("pagorix-install.ini"));
    spooler.AddJob("P1", PrintedJob(8));
    Start();
    EXPECT_EQ(Detail(8)["DOC_NAME"], std::string(setting) == "yes" ? ProgramText("Отчёт за квартал.pdf") : "");
    core->Shutdown();
    spooler.RemoveJob("P1", 8);
  }
}

TEST_F(JobDetailTest, RecordFollowsTheJobUntilItEnds) {
  spooler::JobEntry job = PrintedJob(9);
  job.state = spooler::JobState::kHeld;
  job.ended_at = 0;
  job.impressions_completed = job.sheets_completed = 0;
  job.pages_printed = 0;
  spooler.AddJob("P1", job);
  Start();
  EXPECT_EQ(Detail(9)["OUTCOME"], "held");
  EXPECT_EQ(Detail(9)["ENDED"], "");
  EXPECT_EQ(Detail(9)["IMPRESSED"], "0");

  spooler.UpdateJob("P1", 9, [](spooler::JobEntry& entry) {
    entry.state = spooler::JobState::kProcessing;
    entry.impressions_completed = entry.pages_printed = 4;
    entry.sheets_completed = 2;
  });
  ASSERT_TRUE(ServeUntil([&] { return Detail(9)["OUTCOME"] == "processing"; }));
  spooler.UpdateJob("P1", 9, [](spooler::JobEntry& entry) {
    entry.state = spooler::JobState::kCompleted;
    entry.ended_at = At(2026, 12, 19, 6, 14, 0);
    entry.impressions_completed = entry.pages_printed = 6;
    entry.sheets_completed = 3;
    entry.media.clear();  // a later listing that does not say it keeps what was said
  });
  ASSERT_TRUE(ServeUntil([&] { return Detail(9)["OUTCOME"] == "completed"; }));
  const auto detail = Detail(9);
  EXPECT_EQ(detail.at("ENDED"), "2026-12-19T09:14:00+03:00");
  EXPECT_EQ(detail.at("IMPRESSED"), "6");
  EXPECT_EQ(detail.at("SHEETS"), "3");
  EXPECT_EQ(detail.at("MEDIA"), "iso_a4_210x297mm");
  EXPECT_EQ(core->Dbf_Detail().RecordCount(), 1);
  EXPECT_EQ(core->Dbf_Main().RecordCount(), 1);
}

TEST_F(JobDetailTest, OlderInstallationGainsTheTableAndItsJobsTheirRecords) {
  std::filesystem::create_directories(dir.File("data"));
  CreateJobLogTable(DataFile("main.dbf"));
  spooler.AddJob("P1", PrintedJob(10));
  {
    // A job recorded by a program that had no accounting table.
    dbf::TDbf log;
    DeclareJobLog(log);
    log.SetTableName(DataFile("main.dbf"));
    log.Open();
    spooler::JobListing listing;
    listing.ok = true;
    listing.jobs.push_back(PrintedJob(10));
    listing.jobs.back().printer_name = "P1";
    RecordJobs(log, WithKeys(listing.jobs));
    log.Close();
  }
  ASSERT_FALSE(std::filesystem::exists(DataFile("jobs_detail.dbf")));
  Start();
  EXPECT_TRUE(std::filesystem::exists(DataFile("jobs_detail.dbf")));
  EXPECT_EQ(core->Dbf_Main().RecordCount(), 1);
  EXPECT_EQ(Detail(10)["COPIES"], "2") << "the job still queued gets its record at the first scan";
}

TEST_F(JobDetailTest, NumbersTooWideForTheirFieldAreCut) {
  spooler::JobEntry job = PrintedJob(11);
  job.copies = 2000000;  // COPIES holds 6 digits
  job.number_up = 5000;   // NUMBER_UP holds 3
  spooler.AddJob("P1", job);
  Start();
  EXPECT_EQ(Detail(11)["COPIES"], "999999");
  EXPECT_EQ(Detail(11)["NUMBER_UP"], "999");
  EXPECT_TRUE(observer.errors.empty()) << observer.errors.front();
}

// The window's process runs under the desktop's locale (Qt sets it from the
// environment), whose decimal separator is a comma under ru_RU and uk_UA:
// every count is stored as its digits, and the engine and another reader
// read the same numbers back.
TEST_F(JobDetailTest, CountsAreStoredAsTheirDigitsUnderADecimalCommaLocale) {
  for (const char* locale : {"ru_RU.UTF-8", "uk_UA.UTF-8"}) {
    SCOPED_TRACE(locale);
    std::filesystem::remove_all(dir.File("data"));
    const pagorix::testing::ProcessLocale numeric(LC_ALL, locale);
    ASSERT_TRUE(numeric.Installed()) << locale << " is not installed (scripts/setup generates it)";
    spooler::JobEntry job = PrintedJob(14);
    job.copies = 10;
    job.document_pages = 12;
    job.impressions_completed = 99;
    job.sheets_completed = 1000;
    job.number_up = 16;
    spooler.AddJob("P1", job);
    Start();
    const auto detail = Detail(14);
    EXPECT_EQ(detail.at("COPIES"), "10");
    EXPECT_EQ(detail.at("DOC_PAGES"), "12");
    EXPECT_EQ(detail.at("IMPRESSED"), "99");
    EXPECT_EQ(detail.at("SHEETS"), "1000");
    EXPECT_EQ(detail.at("NUMBER_UP"), "16");
    core->Shutdown();
    const std::string dbfread = pagorix::testing::CommandOutput(
        "LC_ALL=C /usr/bin/python3 -c \"import sys; from dbfread import DBF; r = list(DBF(sys.argv[1]))[0]; "
        "print(r['COPIES'], r['DOC_PAGES'], r['IMPRESSED'], r['SHEETS'], r['NUMBER_UP'])\" " +
        DataFile("jobs_detail.dbf"));
    EXPECT_EQ(dbfread, "10 12 99 1000 16\n");
    spooler.RemoveJob("P1", 14);
  }
}

TEST_F(JobDetailTest, ArchiveTakesTheAccountingRecordsAlongAndEmptiesTheTable) {
  spooler.AddJob("P1", PrintedJob(12));
  Start();
  ASSERT_EQ(core->Dbf_Detail().RecordCount(), 1);
  const std::string archive = RunArchiveAndClear(*core);
  EXPECT_EQ(core->Dbf_Main().RecordCount(), 0);
  EXPECT_EQ(core->Dbf_Detail().RecordCount(), 0);
  EXPECT_TRUE(core->Dbf_Detail().Active());
  std::filesystem::path archived = archive;
  archived.replace_extension();
  archived += " jobs_detail.dbf";
  ASSERT_TRUE(std::filesystem::exists(archived)) << archived;
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(archived).replace_extension(".mdx")));
  dbf::TDbf kept;
  kept.SetTableName(archived.string());
  kept.Open();
  ASSERT_EQ(kept.RecordCount(), 1);
  EXPECT_EQ(kept.FieldByName("JOB_ID").AsString(), "12");
  kept.Close();
  EXPECT_EQ(Bytes(DataFile("jobs_detail.dbf"), 29, 1), "\xC9") << "the new table keeps the code page mark";
}

// An archive-and-clear of a log with nothing to archive writes nothing:
// no archive file, no accounting table beside it, and both tables stay.
TEST_F(JobDetailTest, AnArchiveOfAnEmptyLogWritesNothingAndSaysSo) {
  Start();
  EXPECT_EQ(RunArchiveAndClear(*core), "");
  EXPECT_TRUE(std::filesystem::is_empty(dir.File("reports")));
  EXPECT_TRUE(core->Dbf_Detail().Active());
  EXPECT_EQ(ArchiveNotice(""), "Журнал заданий пуст: архивировать нечего. Архив не создан, журнал не изменён.");
  EXPECT_EQ(ArchiveNotice("/r/a.xls"), "Журнал заданий перенесен в архив и очищен.\nФайл архива:\n/r/a.xls");
}

// The mark that keeps archived jobs from coming back cannot be written
// (capture.ini is a folder here, since before the job was recorded): the
// error is told, and the accounting records still go with the archive.
TEST_F(JobDetailTest, AnArchiveWhoseMarkCannotBeWrittenStillTakesTheAccountingRecords) {
  Start();
  std::filesystem::remove(DataFile("capture.ini"));
  std::filesystem::create_directory(DataFile("capture.ini"));
  spooler.AddJob("P1", PrintedJob(13));
  EXPECT_ANY_THROW(core->ScanJobs(*core->PrinterHandle()));
  ASSERT_EQ(core->Dbf_Detail().RecordCount(), 1);
  EXPECT_ANY_THROW(RunArchiveAndClear(*core));
  EXPECT_EQ(core->Dbf_Main().RecordCount(), 0);
  EXPECT_EQ(core->Dbf_Detail().RecordCount(), 0) << "archived with the log";
}

}  // namespace
}  // namespace pagorix::app
