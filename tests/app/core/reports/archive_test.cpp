// Archive and clear: the file's exact bytes, its name in several locales,
// a log with nothing to archive, a second archive within one second beside the first (never
// over it or over anything else of that name), field texts that could
// break the lines or run as formulas, and every failure leaving the job
// log complete (or, when only the log cannot be re-created, open as it
// was).
#include "app/core/reports/archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "app/core/report_test_support.h"
#include "support/file_size_limit.h"

namespace pagorix::app {
namespace {

using pagorix::testing::ReadFileBytes;

class ArchiveTest : public testing::ReportFixture {
 protected:
  std::string Archive() { return ArchiveAndClear(job_log, reports_path, progress); }
  std::string Bytes(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
  }
  std::string ExpectedPath() const { return reports_path + "/05_03_2024 14-07-33.xls"; }
};

TEST_F(ArchiveTest, WritesEveryRecordAsTabSeparatedAnsiLines) {
  Add({"HP LaserJet", "2024-03-05", "WS-01", "Иванов", 3, "14:07:33"}, 12);
  Add({"Принтер", "2024-03-06", "", "u2", 12345678901LL, "09:00:00"}, 13);
  job_log.Last();  // the grid on its last record: still all from the first
  const std::string written = Archive();
  EXPECT_EQ(written, ExpectedPath());
  const std::string expected = "12\t1000012\t05.03.2024\t14:07:33\tHP LaserJet\tWS-01\t" + Ansi("Иванов") +
                               "\t3\r\n"
                               "13\t1000013\t06.03.2024\t09:00:00\t" +
                               Ansi("Принтер") + "\t\tu2\t12345678901\r\n";
  EXPECT_EQ(Bytes(written), expected);
  EXPECT_EQ(progress.statuses, (std::vector<std::string>{"Запись в файл", "Готово"}));
  ASSERT_TRUE(job_log.Active());
  EXPECT_EQ(job_log.RecordCount(), 0);
  EXPECT_FALSE(job_log.ControlsDisabled());
  EXPECT_TRUE(std::filesystem::exists(data_path + "/main.mdx"));  // re-created with its index
  // The emptied log takes new jobs again.
  Add({"P1", "2024-03-07", "A", "u1", 1});
  EXPECT_EQ(job_log.RecordCount(), 1);
}

// Nothing to archive (an empty log, or one holding only deleted records):
// no file, and the log stays as it was.
TEST_F(ArchiveTest, ALogWithNothingToArchiveWritesNoFile) {
  EXPECT_EQ(Archive(), "");
  Add({"P1", "2024-03-07", "A", "u1", 1});
  job_log.First();
  job_log.Delete();
  EXPECT_EQ(Archive(), "");
  EXPECT_TRUE(std::filesystem::is_empty(reports_path)) << "no archive file";
  EXPECT_TRUE(progress.statuses.empty());
  EXPECT_TRUE(job_log.Active());
  EXPECT_EQ(job_log.RecordCount(), 1) << "the deleted record stays";
}

TEST_F(ArchiveTest, ASecondArchiveInTheSameSecondGoesBesideTheFirst) {
  Add({"P1", "2024-03-05", "A", "first", 1}, 11);
  Add({"P1", "2024-03-05", "A", "first", 1}, 12);
  EXPECT_EQ(Archive(), ExpectedPath());
  Add({"P2", "2024-03-05", "B", "second", 2}, 99);
  const std::string second = Archive();
  EXPECT_EQ(second, reports_path + "/05_03_2024 14-07-33 (2).xls");
  EXPECT_EQ(Bytes(second), "99\t1000099\t05.03.2024\t14:07:33\tP2\tB\tsecond\t2\r\n");
  // The first archive keeps both of its records.
  EXPECT_EQ(Bytes(ExpectedPath()),
            "11\t1000011\t05.03.2024\t14:07:33\tP1\tA\tfirst\t1\r\n"
            "12\t1000012\t05.03.2024\t14:07:33\tP1\tA\tfirst\t1\r\n");
  Add({"P3", "2024-03-05", "C", "third", 3}, 7);
  EXPECT_EQ(Archive(), reports_path + "/05_03_2024 14-07-33 (3).xls");
}

TEST_F(ArchiveTest, ANameTakenByAFolderOrALinkIsSteppedAround) {
  // Whatever holds the name stays as it is: a link is not followed into
  // the file it names.
  std::filesystem::create_directory(ExpectedPath());
  const std::string elsewhere = dir.File("elsewhere.txt");
  pagorix::testing::WriteFileBytes(elsewhere, {'k', 'e', 'e', 'p'});
  std::filesystem::create_symlink(elsewhere, reports_path + "/05_03_2024 14-07-33 (2).xls");
  Add({"P1", "2024-03-05", "A", "u1", 3}, 5);
  EXPECT_EQ(Archive(), reports_path + "/05_03_2024 14-07-33 (3).xls");
  EXPECT_EQ(Bytes(elsewhere), "keep");
  EXPECT_TRUE(std::filesystem::is_directory(ExpectedPath()));
}

TEST_F(ArchiveTest, FieldTextsStayOnTheirLineAndNeverRunAsFormulas) {
  Add({"HP\tLaserJet", "2024-03-05", "=HYPERLINK(\"http://evil.example\",\"click\")", "=cmd|' /C calc'!A0", 3}, 7);
  Add({"P1", "2024-03-05", "host\r\nname", "+7 999", 1}, -2000000);  // NUM_DATE -1000000
  Archive();
  EXPECT_EQ(Bytes(ExpectedPath()),
            "7\t1000007\t05.03.2024\t14:07:33\tHP LaserJet\t'=HYPERLINK(\"http://evil.example\",\"click\")\t'=cmd|' "
            "/C calc'!A0\t3\r\n"
            "-2000000\t-1000000\t05.03.2024\t14:07:33\tP1\thost  name\t'+7 999\t1\r\n");
}

TEST(ArchiveFieldText, NeutralisesFormulasAndKeepsNumbers) {
  const struct Case {
    const char* display;
    const char* archived;
  } cases[] = {
      {"", ""},
      {"ivanov", "ivanov"},
      {"=1+1", "'=1+1"},
      {"+1+1", "'+1+1"},
      {"-1+1", "'-1+1"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"-", "'-"},
      {"-1234567", "-1234567"},  // a job key
      {"+15", "+15"},
      {"12345678901", "12345678901"},
      {"-1,5", "-1,5"},
      {"-1.5", "-1.5"},
      {"-1.", "'-1."},
      {"a=b", "a=b"},
      {" =1+1", " =1+1"},
      {"\t=1+1", " =1+1"},  // a leading tab becomes a blank, which keeps it text
      {"a\tb\rc\nd", "a b c d"},
      {"'quoted", "'quoted"},
  };
  for (const Case& c : cases) EXPECT_EQ(ArchiveFieldText(c.display), c.archived) << c.display;
}

TEST(ArchiveInOutError, NamesTheSystemsError) {
  const struct Case {
    int error;
    const char* message;
  } cases[] = {
      {EACCES, "File access denied"}, {EPERM, "File access denied"}, {EROFS, "File access denied"},
      {ENOSPC, "Disk full"},          {EDQUOT, "Disk full"},         {ENOENT, "I/O error 2"},
      {EIO, "I/O error 5"},
  };
  for (const Case& c : cases) {
    const EInOutError error = InOutErrorFor(c.error);
    EXPECT_STREQ(error.what(), c.message);
    EXPECT_EQ(error.ErrorCode(), c.error);
  }
}

TEST(ArchiveFileName, ReplacesTheSeparatorsOfTheUsersFormats) {
  struct Case {
    const char* short_date;
    char date_separator;
    const char* long_time;
    char time_separator;
    platform::LocalTime now;
    const char* expected;
  };
  const Case cases[] = {
      {"dd/mm/yyyy", '.', "hh:nn:ss", ':', {2024, 3, 5, 14, 7, 33, 0}, "05_03_2024 14-07-33.xls"},
      {"M/d/yyyy", '/', "h:nn:ss", ':', {2024, 3, 5, 14, 7, 33, 0}, "3_5_2024 14-07-33.xls"},
      {"M/d/yyyy", '/', "h:nn:ss ampm", ':', {2024, 3, 5, 14, 7, 33, 0}, "3_5_2024 2-07-33 PM.xls"},
      {"yyyy/mm/dd", '-', "hh:nn:ss", '.', {2024, 12, 31, 9, 0, 1, 0}, "2024_12_31 09-00-01.xls"},
      {"dd/mm/yyyy", '.', "hh:nn:ss", ':', {2024, 3, 5, 0, 0, 0, 0}, "05_03_2024.xls"},  // midnight: no time
      {"dd'/'mm/yyyy", '.', "hh:nn:ss", ':', {2024, 3, 5, 14, 7, 33, 0}, "05_03_2024 14-07-33.xls"},
  };
  const dataset::TFormatSettings saved = dataset::FormatSettings();
  for (const Case& c : cases) {
    dataset::TFormatSettings settings;
    settings.short_date_format = c.short_date;
    settings.date_separator = c.date_separator;
    settings.long_time_format = c.long_time;
    settings.time_separator = c.time_separator;
    dataset::SetFormatSettings(settings);
    platform::SetClockForTesting([&c] { return c.now; });
    EXPECT_EQ(ArchiveFileName(), c.expected) << c.short_date << " " << c.long_time;
  }
  platform::SetClockForTesting({});
  dataset::SetFormatSettings(saved);
}

class ArchiveFailureTest : public ArchiveTest {
 protected:
  void SetUp() override {
    Add({"P1", "2024-03-05", "A", "u1", 3});
    Add({"P1", "2024-03-05", "A", "u2", 4});
  }
  // The log still holds both records, open and usable.
  void ExpectLogComplete() {
    ASSERT_TRUE(job_log.Active());
    EXPECT_EQ(job_log.RecordCount(), 2);
    job_log.First();
    EXPECT_EQ(job_log.FieldByName("USERNAME").AsString(), "u1");
    EXPECT_FALSE(job_log.ControlsDisabled());
  }
  void ExpectInOutError(const char* message) {
    try {
      Archive();
      FAIL() << "the archive should fail";
    } catch (const EInOutError& error) {
      EXPECT_STREQ(error.what(), message);
    }
    EXPECT_EQ(progress.statuses, std::vector<std::string>{"Запись в файл"});
    ExpectLogComplete();
  }
};

TEST_F(ArchiveFailureTest, AMissingFolderLeavesTheLogComplete) {
  std::filesystem::remove_all(reports_path);
  ExpectInOutError("I/O error 2");
}

TEST_F(ArchiveFailureTest, AccessDeniedLeavesTheLogComplete) {
  if (::geteuid() == 0) GTEST_SKIP() << "the superuser may write anywhere";
  ::chmod(reports_path.c_str(), 0500);
  ExpectInOutError("File access denied");
  ::chmod(reports_path.c_str(), 0700);
}

TEST_F(ArchiveFailureTest, AWriteThatFailsLeavesTheLogComplete) {
  // The file may grow by 10 bytes only: the write of the buffered lines
  // fails part-way, as on a full disk.
  {
    pagorix::testing::FileSizeLimit limit(10);
    const std::string message = "I/O error " + std::to_string(EFBIG);
    ExpectInOutError(message.c_str());
  }
  // What was written stays; the log still holds every record.
  EXPECT_EQ(std::filesystem::file_size(ExpectedPath()), 10u);
}

TEST_F(ArchiveFailureTest, ALogHeldElsewhereIsReopenedAsItWas) {
  dbf::TDbf other;
  DeclareJobLog(other);
  other.SetFilePath(data_path);
  other.SetTableName("main.dbf");
  other.Open();
  EXPECT_ANY_THROW(Archive());
  EXPECT_EQ(progress.statuses, std::vector<std::string>{"Запись в файл"});
  // The archive is complete; the log still has every record.
  const std::string archived = Bytes(ExpectedPath());
  EXPECT_EQ(std::count(archived.begin(), archived.end(), '\n'), 2);
  ExpectLogComplete();
}

}  // namespace
}  // namespace pagorix::app
