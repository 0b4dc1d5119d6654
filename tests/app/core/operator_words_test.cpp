// What the operator reads is Russian: counts with their nouns in the form
// the number asks for, the failures an operator can act on (a full disk, a
// file that may not be written, a locked record) in words naming the file,
// and the events file's account of the jobs a start recorded.
#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/core/core_test_support.h"
#include "app/core/error_text.h"
#include "app/core/plural.h"
#include "dbf/Dbf_Common.h"
#include "dbf/Dbf_Str.h"
#include "platform/ini_file.h"
#include "platform/stream.h"
#include "platform/temp_folder.h"
#include "support/write_faults.h"

namespace pagorix::app {
namespace {

using testing::CoreFixture;
using testing::Job;

TEST(OperatorWords, ACountTakesTheNounFormOfItsNumber) {
  const struct {
    int64_t count;
    const char* text;
  } cases[] = {
      {0, "0 заданий"},   {1, "1 задание"},   {2, "2 задания"},     {4, "4 задания"},     {5, "5 заданий"},
      {11, "11 заданий"}, {12, "12 заданий"}, {14, "14 заданий"},   {21, "21 задание"},   {22, "22 задания"},
      {25, "25 заданий"}, {101, "101 задание"}, {111, "111 заданий"}, {1002, "1002 задания"}, {-1, "-1 задание"},
  };
  for (const auto& c : cases) EXPECT_EQ(CountOf(c.count, kJobNoun), c.text) << c.count;
  EXPECT_EQ(CountOf(3, kRecordNoun), "3 записи");
  EXPECT_EQ(GroupedNumber(2565690), "2 565 690");
  EXPECT_EQ(GroupedNumber(999), "999");
  EXPECT_EQ(GroupedNumber(1000), "1 000");
  EXPECT_EQ(GroupedNumber(-1234567), "-1 234 567");
}

TEST(OperatorWords, FailuresAnOperatorCanActOnAreSaidInRussian) {
  const std::string file = "/home/op/.local/share/pagorix/data/main.dbf";
  const struct {
    std::string message;
    int error_number;
    std::string text;
  } cases[] = {
      {"Write failure in file \"" + file + "\": No space left on device", ENOSPC,
       "На диске не хватает места: файл «" + file + "» не записан. Освободите место на диске."},
      {"Write failure in file \"" + file + "\": Disk quota exceeded", EDQUOT,
       "На диске не хватает места: файл «" + file + "» не записан. Освободите место на диске."},
      {"Cannot create file \"" + file + "\". Permission denied", EACCES,
       "Нет права записи в файл «" + file + "»."},
      {"Write failure in file \"" + file + "\": Read-only file system", EROFS,
       "Нет права записи в файл «" + file + "»."},
      {"Write failure in file \"" + file + "\": File too large", EFBIG,
       "Файл «" + file + "» достиг наибольшего допустимого размера и не может быть дописан."},
      {"Write failure in file \"" + file + "\": Input/output error", EIO,
       "Ошибка ввода-вывода при работе с файлом «" + file + "»."},
      // Others keep their words.
      {"Cannot open file \"" + file + "\": Too many open files", EMFILE,
       "Cannot open file \"" + file + "\": Too many open files"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OperatorErrorText(platform::EFileError(c.message, c.error_number)), c.text) << c.message;
  }
  EXPECT_EQ(OperatorErrorText(dbf::EDbfError(dbf::str::kRecordLocked)), "Запись заблокирована другой программой.");
  EXPECT_EQ(OperatorErrorText(dbf::EDbfError("Invalid DBF file.")), "Invalid DBF file.");
  EXPECT_EQ(OperatorErrorText(platform::EFileError("No space", ENOSPC)),
            "На диске не хватает места: файл не записан. Освободите место на диске.");
}

// A settings file (pagorix.ini, data/capture.ini) that cannot be written is
// told in the same words, naming the file, also when the reason is none of
// those: the box of a full disk at the mark of the newest job is Russian.
TEST(OperatorWords, ASettingsFileThatCannotBeWrittenIsToldInRussian) {
  const std::string ini = "/home/op/.local/share/pagorix/data/capture.ini";
  const struct {
    int error_number;
    std::string text;
  } cases[] = {
      {ENOSPC, "На диске не хватает места: файл «" + ini + "» не записан. Освободите место на диске."},
      {EACCES, "Нет права записи в файл «" + ini + "»."},
      {EIO, "Ошибка ввода-вывода при работе с файлом «" + ini + "»."},
      {ENOTDIR, "Файл «" + ini + "» не записан."},
      {0, "Файл «" + ini + "» не записан."},
  };
  for (const auto& c : cases) {
    const platform::EIniFileException error(ini, c.error_number);
    EXPECT_EQ(std::string(error.what()), "Unable to write to " + ini) << "the engine's words stay";
    EXPECT_EQ(OperatorErrorText(error), c.text) << c.error_number;
  }

  // The reason reaches the box from a real failed write: a file below a
  // "folder" that is a plain file cannot be created.
  const platform::TTempFolder dir(std::filesystem::temp_directory_path(), "operator-words-");
  std::ofstream(dir.Path() / "plain").put('x');
  const std::string below = (dir.Path() / "plain" / "capture.ini").string();
  platform::TIniFile settings(below);
  try {
    settings.WriteInteger("Capture", "Newest job id", 7);
    ADD_FAILURE() << "the write went through";
  } catch (const platform::EIniFileException& error) {
    EXPECT_EQ(error.error_number(), ENOTDIR);
    EXPECT_EQ(OperatorErrorText(error), "Файл «" + below + "» не записан.");
  }
}

using OperatorWordsTest = CoreFixture;

// A job arrives while the disk is full: the operator is told in Russian
// which file could not be written, and the job is recorded once it can be.
TEST_F(OperatorWordsTest, AFullDiskDuringCaptureIsToldInRussian) {
  Start();
  {
    pagorix::testing::WriteFault fault(1, ENOSPC);
    spooler.AddJob("P1", Job(1, std::time(nullptr) + 2));
    ASSERT_TRUE(ServeUntil([&] { return !observer.errors.empty(); }));
    ASSERT_TRUE(fault.Struck());
  }
  EXPECT_EQ(observer.errors[0].rfind("На диске не хватает места: файл «" + dir.File("data/"), 0), 0u)
      << observer.errors[0];
  EXPECT_TRUE(ServeUntilRecords(1)) << "recorded once it can be";
}

std::string EventTexts(const std::string& path) {
  std::ifstream in(path);
  std::string all, line;
  while (std::getline(in, line)) all += line.substr(line.rfind('\t') + 1) + "\n";
  return all;
}

// The jobs a start records of those that ended while the program was not
// running are counted in the events file with their noun's form.
TEST_F(OperatorWordsTest, TheEventsFileCountsTheJobsCaughtUpInRussian) {
  Start();
  core->Shutdown();
  core.reset();
  const int64_t now = std::time(nullptr);
  spooler.AddJob("P1", Job(1, now + 2));
  ASSERT_TRUE(spooler.EndJob("P1", 1));
  Start();
  ASSERT_EQ(core->Dbf_Main().RecordCount(), 1);
  core->Shutdown();
  core.reset();
  for (int id = 2; id <= 4; ++id) {
    spooler.AddJob("P1", Job(id, now + 2 + id));
    ASSERT_TRUE(spooler.EndJob("P1", id));
  }
  Start();
  ASSERT_EQ(core->Dbf_Main().RecordCount(), 4);
  core->Shutdown();
  const std::string texts = EventTexts(DataFile("events.log"));
  EXPECT_NE(texts.find("в журнал записано 1 задание из тех, что завершились, пока Pagorix не работал\n"),
            std::string::npos)
      << texts;
  EXPECT_NE(texts.find("в журнал записано 3 задания из тех, что завершились, пока Pagorix не работал\n"),
            std::string::npos)
      << texts;
  EXPECT_EQ(texts.find("jobs"), std::string::npos) << texts;
}

}  // namespace
}  // namespace pagorix::app
