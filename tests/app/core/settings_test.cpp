// Start-up and shut-down of the core: folders, tables, the settings file
// and the stored printer choice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/core/core_test_support.h"
#include "app/core/main_core.h"
#include "app/core/tables/job_tables.h"
#include "platform/ini_file.h"

namespace pagorix::app {
namespace {

using testing::CoreFixture;
namespace fs = std::filesystem;

std::string ReadText(const std::string& path) {
  const auto bytes = pagorix::testing::ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

void WriteText(const std::string& path, const std::string& text) {
  pagorix::testing::WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

using StartupTest = CoreFixture;
using testing::At;
using testing::Job;

TEST_F(StartupTest, EmptyFolderGetsFoldersAndTablesAndTheWatchedPrintersName) {
  TMainCore& main = Start();
  EXPECT_TRUE(fs::is_directory(dir.File("data")));
  EXPECT_TRUE(fs::is_directory(dir.File("reports")));
  EXPECT_EQ(main.DataPath(), dir.File("data/"));
  EXPECT_EQ(main.ReportsPath(), dir.File("reports/"));
  EXPECT_TRUE(fs::is_regular_file(DataFile("main.dbf")));
  EXPECT_TRUE(fs::is_regular_file(DataFile("report.dbf")));
  EXPECT_TRUE(main.Dbf_Main().Active());
  EXPECT_TRUE(main.Dbf_Report().Active());
  EXPECT_EQ(main.Dbf_Main().IndexName(), "") << "the job log is read in physical order";
  EXPECT_EQ(main.MonitoredPrinter(), "P1");
  const std::string stored = "[Main]\nPrinter name=P1\nPrinter to monitor=0\n";
  EXPECT_EQ(ReadText(SettingsPath()), stored) << "the printer watched is stored at once";
  EXPECT_TRUE(observer.boxes.empty());

  main.FormDestroy();
  EXPECT_EQ(ReadText(SettingsPath()), stored) << "the operator chose no printer: nothing more is written";
  EXPECT_FALSE(main.Dbf_Main().Active());
  EXPECT_EQ(spooler.open_printer_count(), 0);
  EXPECT_EQ(spooler.open_change_count(), 0);
}

// The whole file of an empty table made at start: the dBase III header
// (version 0x03, the date of the last change, no records, header and record
// size, the production-index flag when main.mdx exists, language driver 0),
// one descriptor per field, the terminator and the end-of-file mark.
struct FieldLayout {
  const char* name;
  char type;
  uint8_t width;
};

std::vector<uint8_t> ExpectedEmptyTable(const std::vector<FieldLayout>& fields, bool production_index,
                                        const std::vector<uint8_t>& actual) {
  const size_t header_size = 32 + 32 * fields.size() + 1;
  size_t record_size = 1;
  for (const FieldLayout& field : fields) record_size += field.width;
  std::vector<uint8_t> bytes(header_size + 1, 0);
  bytes[0] = 0x03;
  // The date bytes are the day of creation; they must be a real date.
  for (int i = 1; i <= 3 && i < static_cast<int>(actual.size()); ++i) bytes[static_cast<size_t>(i)] = actual[static_cast<size_t>(i)];
  bytes[8] = static_cast<uint8_t>(header_size);
  bytes[9] = static_cast<uint8_t>(header_size >> 8);
  bytes[10] = static_cast<uint8_t>(record_size);
  bytes[11] = static_cast<uint8_t>(record_size >> 8);
  bytes[28] = production_index ? 1 : 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    uint8_t* descriptor = &bytes[32 + 32 * i];
    std::copy_n(fields[i].name, std::strlen(fields[i].name), descriptor);
    descriptor[11] = static_cast<uint8_t>(fields[i].type);
    descriptor[16] = fields[i].width;
  }
  bytes[header_size - 1] = 0x0D;
  bytes[header_size] = 0x1A;
  return bytes;
}

void ExpectEmptyTable(const std::string& path, const std::vector<FieldLayout>& fields, bool production_index) {
  SCOPED_TRACE(path);
  const auto actual = pagorix::testing::ReadFileBytes(path);
  ASSERT_GE(actual.size(), 4u);
  EXPECT_GE(actual[2], 1);
  EXPECT_LE(actual[2], 12);
  EXPECT_GE(actual[3], 1);
  EXPECT_LE(actual[3], 31);
  EXPECT_EQ(actual, ExpectedEmptyTable(fields, production_index, actual));
}

// The production index made with the job log: 5120 bytes. The 2048-byte
// header (version 2, the date of the reset, the file name, two blocks per
// node of 1024 bytes, the production flag, 48, tag entries of 32 bytes, one
// tag, language driver 0, next free block 10) and its tag table (head mark
// at 529; entry 0: NUM_DATE, tag header in block 4, 0x10, 2, key type C);
// the tag header in blocks 4-5 (character key of 20 bytes, 42 entries of 24
// bytes per node, expression NUM_DATE, root in block 8); an abandoned empty
// leaf in blocks 6-7 and the empty root leaf in blocks 8-9.
std::vector<uint8_t> ExpectedJobLogIndex(const std::vector<uint8_t>& actual) {
  std::vector<uint8_t> bytes(5120, 0);
  const auto put16 = [&](size_t at, uint16_t v) {
    bytes[at] = static_cast<uint8_t>(v);
    bytes[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  const auto put_text = [&](size_t at, const char* text) { std::copy_n(text, std::strlen(text), &bytes[at]); };
  const auto same_as_actual = [&](size_t at, size_t count) {
    for (size_t i = at; i < at + count && i < actual.size(); ++i) bytes[i] = actual[i];
  };
  bytes[0] = 2;
  same_as_actual(1, 3);  // the date of the reset
  put_text(4, "main");
  put16(20, 2);
  put16(22, 1024);
  bytes[24] = 1;
  bytes[25] = 48;
  bytes[26] = 32;
  put16(28, 1);
  bytes[32] = 10;
  same_as_actual(44, 3);
  bytes[529] = 1;
  const size_t entry = 544;
  bytes[entry] = 4;
  put_text(entry + 4, "NUM_DATE");
  bytes[entry + 15] = 0x10;
  bytes[entry + 19] = 2;
  bytes[entry + 20] = 'C';
  bytes[entry + 21] = 'C';
  const size_t tag = 4 * 512;
  bytes[tag] = 8;               // root block
  same_as_actual(tag + 4, 4);   // block counter
  bytes[tag + 8] = 0x10;
  bytes[tag + 9] = 'C';
  put16(tag + 12, 20);
  put16(tag + 14, 42);
  put16(tag + 18, 24);
  put16(tag + 20, 2);
  put_text(tag + 24, "NUM_DATE");
  bytes[tag + 246] = 1;
  return bytes;
}

TEST_F(StartupTest, TablesAreCreatedWithTheirLayout) {
  Start();
  core->FormDestroy();
  const bool has_index = fs::exists(DataFile("main.mdx"));
  EXPECT_TRUE(has_index) << "the job log is created with its index";
  if (has_index) {
    const auto index = pagorix::testing::ReadFileBytes(DataFile("main.mdx"));
    EXPECT_EQ(index, ExpectedJobLogIndex(index));
    EXPECT_EQ(index.at(1), pagorix::testing::ReadFileBytes(DataFile("main.dbf")).at(1)) << "reset the day the table was made";
  }
  ExpectEmptyTable(DataFile("main.dbf"), {{"JOB_ID", 'C', 20},
                                           {"NUM_DATE", 'C', 20},
                                           {"DDATE", 'D', 8},
                                           {"TTIME", 'C', 8},
                                           {"PRINTER", 'C', 254},
                                           {"COMPNAME", 'C', 254},
                                           {"USERNAME", 'C', 254},
                                           {"TOTALPGS", 'N', 18}},
                   has_index);
  ExpectEmptyTable(DataFile("report.dbf"), {{"PRINTER", 'C', 254},
                                             {"DDATE", 'D', 8},
                                             {"TTIME", 'C', 8},
                                             {"COMPNAME", 'C', 254},
                                             {"USERNAME", 'C', 254},
                                             {"TOTALPGS", 'N', 18}},
                   false);
  EXPECT_FALSE(fs::exists(DataFile("report.mdx")));
}

TEST_F(StartupTest, ExistingTablesAreOpenedAsTheyAre) {
  Start();
  spooler.AddJob("P1", testing::Job(7, testing::At(2024, 3, 5, 14, 7, 33)));
  ASSERT_TRUE(ServeUntilRecords(1));
  core->FormDestroy();
  const auto before = pagorix::testing::ReadFileBytes(DataFile("main.dbf"));

  spooler.RemoveJob("P1", 7);
  Start();
  EXPECT_EQ(core->Dbf_Main().RecordCount(), 1);
  core->FormDestroy();
  EXPECT_EQ(pagorix::testing::ReadFileBytes(DataFile("main.dbf")).size(), before.size());
}

// An older settings file names the printer by its position alone. The
// position selects it as before; once that printer is watched its name is
// written beside the position (without a file: both), and nothing else is
// written back.
TEST_F(StartupTest, StoredPrinterPositions) {
  struct Case {
    const char* stored;  // nullptr: no settings file
    int selected;
    const char* watched;
  };
  const Case cases[] = {
      {nullptr, 0, "P1"}, {"0", 0, "P1"},       {"1", 1, "P2"}, {"-3", 0, "P1"}, {"0x2", 2, "P3"},
      {"letters", 0, "P1"}, {"3", -1, ""},      {"99", -1, ""}, {"-1", 0, "P1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "(no file)");
    fs::remove(SettingsPath());
    const std::string stored = c.stored ? std::string("[Main]\nPrinter to monitor=") + c.stored + "\n" : "";
    if (c.stored) WriteText(SettingsPath(), stored);
    observer.boxes.clear();
    Start();
    EXPECT_EQ(core->PrinterIndex(), c.selected);
    EXPECT_EQ(core->MonitoredPrinter(), c.watched);
    if (c.selected < 0) {
      // Nothing selected: the watcher is asked to open an empty name, which
      // the spooler refuses.
      EXPECT_EQ(observer.BoxesWithText(kOpenPrinterError), 1);
      EXPECT_EQ(observer.boxes.at(0).caption, kErrorCaption);
      EXPECT_EQ(core->NotifyThread(), nullptr);
    } else {
      EXPECT_TRUE(observer.boxes.empty());
      EXPECT_NE(core->NotifyThread(), nullptr);
    }
    core->FormDestroy();
    if (!c.stored) {
      EXPECT_EQ(ReadText(SettingsPath()), std::string("[Main]\nPrinter name=") + c.watched + "\nPrinter to monitor=0\n");
    } else if (c.selected < 0) {
      EXPECT_EQ(ReadText(SettingsPath()), stored) << "kept as it was";
    } else {
      EXPECT_EQ(ReadText(SettingsPath()), stored + "Printer name=" + c.watched + "\n");
    }
  }
}

// The printer is found by its name, wherever the list has it now: a
// printer added before it (or one removed) changes nothing. A name the
// list lacks is still asked for by name, never replaced by the printer at
// the stored position: it is waited for, and nothing is recorded meanwhile.
TEST_F(StartupTest, TheStoredNameDecidesWhateverThePosition) {
  struct Case {
    const char* name;
    const char* position;
    int selected;
    const char* watched;
  };
  const Case cases[] = {
      {"P3", "2", 2, "P3"}, {"P3", "0", 2, "P3"}, {"P2", "7", 1, "P2"}, {"Gone", "1", -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string stored = std::string("[Main]\nPrinter to monitor=") + c.position + "\nPrinter name=" + c.name + "\n";
    WriteText(SettingsPath(), stored);
    observer.boxes.clear();
    Start();
    EXPECT_EQ(core->PrinterIndex(), c.selected);
    EXPECT_EQ(core->MonitoredPrinter(), c.watched);
    EXPECT_EQ(core->WatchedPrinterName(), c.name);
    EXPECT_EQ(core->Recording(), c.selected >= 0);
    EXPECT_TRUE(observer.boxes.empty());
    core->FormDestroy();
    EXPECT_EQ(ReadText(SettingsPath()), stored) << "nothing chosen, nothing written";
  }
}

TEST_F(StartupTest, APrinterAddedBeforeTheChosenOneDoesNotChangeWhatIsWatched) {
  Start();
  core->ChoosePrinter(1);
  ASSERT_EQ(core->MonitoredPrinter(), "P2");
  core->FormDestroy();
  // Another printer comes first in the list from now on.
  spooler::SimulatedSpooler added;
  for (const char* name : {"A-New", "P1", "P2", "P3"}) added.AddPrinter(name);
  core = std::make_unique<TMainCore>(added, observer, Executable());
  core->FormCreate();
  EXPECT_EQ(core->MonitoredPrinter(), "P2");
  EXPECT_EQ(core->PrinterIndex(), 2);
  core->FormDestroy();
}

TEST_F(StartupTest, AChoiceTakesEffectAtOnceAndIsStored) {
  Start();
  spooler.AddJob("P3", testing::Job(5, testing::At(2024, 3, 5, 14, 7, 33)));
  core->ChoosePrinter(2);
  EXPECT_EQ(core->MonitoredPrinter(), "P3") << "watched at once";
  EXPECT_EQ(core->PrinterIndex(), 2);
  EXPECT_EQ(core->Dbf_Main().RecordCount(), 1) << "its queue is scanned at once";
  EXPECT_EQ(ReadText(SettingsPath()), "[Main]\nPrinter name=P3\nPrinter to monitor=2\n") << "stored at once";
  spooler.AddJob("P3", testing::Job(6, testing::At(2024, 3, 5, 14, 8, 0)));
  EXPECT_TRUE(ServeUntilRecords(2)) << "its watcher runs";
  core->FormDestroy();
  Start();
  EXPECT_EQ(core->MonitoredPrinter(), "P3");
}

TEST_F(StartupTest, SettingsKeepOtherKeys) {
  WriteText(SettingsPath(), "[Main]\nPass=stored\nPrinter to monitor=1\n");
  Start();
  core->ChoosePrinter(0);
  core->FormDestroy();
  EXPECT_EQ(ReadText(SettingsPath()), "[Main]\nPass=stored\nPrinter to monitor=0\nPrinter name=P1\n");
}

TEST_F(StartupTest, UnwritableSettingsAtExitStillStopsAndCloses) {
  Start();
  core->ChoosePrinter(1);
  fs::remove(SettingsPath());
  fs::create_directory(SettingsPath());  // a folder where the file would go
  try {
    core->FormDestroy();
    FAIL() << "saving must fail";
  } catch (const platform::EIniFileException& error) {
    EXPECT_EQ(std::string(error.what()), "Unable to write to " + SettingsPath());
  }
  EXPECT_EQ(core->NotifyThread(), nullptr);
  EXPECT_EQ(spooler.open_printer_count(), 0);
  EXPECT_FALSE(core->Dbf_Main().Active());
  EXPECT_FALSE(core->Dbf_Report().Active());
  EXPECT_NO_THROW(core->Shutdown()) << "the stop sequence runs once";
}

TEST_F(StartupTest, ShutdownRunsOnce) {
  Start();
  core->ChoosePrinter(1);
  core->Shutdown();
  fs::remove(SettingsPath());
  core->Shutdown();
  core.reset();
  EXPECT_FALSE(fs::exists(SettingsPath()));
}

TEST_F(StartupTest, PendingEditIsPostedAtShutdown) {
  spooler.AddJob("P1", testing::Job(7, testing::At(2024, 3, 5, 14, 7, 33), 2));
  Start();
  ASSERT_EQ(core->Dbf_Main().RecordCount(), 1);
  core->Dbf_Main().Edit();
  core->Dbf_Main().FieldByName("USERNAME").SetAsString("edited");
  core->Shutdown();
  Start();
  EXPECT_EQ(core->Dbf_Main().FieldByName("USERNAME").AsString(), "edited");
}

TEST_F(StartupTest, DamagedJobLogEndsTheStartBeforeThePrinterList) {
  fs::create_directories(dir.File("data"));
  WriteText(DataFile("main.dbf"), "this is no table");
  const std::string stored = "[Main]\nPrinter to monitor=2\nPrinter name=P3\n";
  WriteText(SettingsPath(), stored);
  core = MakeCore();
  try {
    core->FormCreate();
    ADD_FAILURE() << "the start goes on";
  } catch (const std::exception& error) {
    EXPECT_EQ(std::string(error.what()), "Table file \"" + DataFile("main.dbf") + "\" cannot be opened: Invalid DBF file.");
  }
  EXPECT_FALSE(core->Created());
  EXPECT_TRUE(core->PrinterNames().empty());
  EXPECT_EQ(core->NotifyThread(), nullptr);
  EXPECT_EQ(spooler.open_printer_count(), 0);
  // The stop sequence still works; the stored choice is kept (a -1 written
  // back would have the next start watch the first printer).
  EXPECT_NO_THROW(core->FormDestroy());
  EXPECT_EQ(ReadText(SettingsPath()), stored);
}

// Every message of a table that cannot be opened names its file: an
// empty or damaged job log or report table.
TEST_F(StartupTest, ATableThatCannotBeOpenedIsNamed) {
  struct Case {
    const char* file;
    std::string contents;
  };
  const Case cases[] = {{"main.dbf", ""}, {"main.dbf", "this is no table"}, {"report.dbf", ""},
                        {"report.dbf", std::string(40, '\x03')}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " of " + std::to_string(c.contents.size()) + " bytes");
    fs::remove_all(dir.File("data"));
    fs::create_directories(dir.File("data"));
    WriteText(DataFile(c.file), c.contents);
    core = MakeCore();
    try {
      core->FormCreate();
      ADD_FAILURE() << "the start goes on";
    } catch (const std::exception& error) {
      EXPECT_NE(std::string(error.what()).find("\"" + DataFile(c.file) + "\""), std::string::npos) << error.what();
    }
    core->FormDestroy();
  }
  fs::remove_all(dir.File("data"));  // no table of it to check at the end
}

// Another program writes the job log while its index is damaged: the
// index cannot be rebuilt now (that needs the log to itself), and the
// operator is told so, naming the index; the file is left where it is.
TEST_F(StartupTest, AnIndexThatCannotBeRebuiltNowIsNamed) {
  Start();
  core->FormDestroy();
  WriteText(DataFile("main.mdx"), std::string(3000, 'x'));
  dbf::TDbf other;
  DeclareJobLog(other);
  other.SetFilePath(dir.File("data/"));
  other.SetTableName("main.dbf");
  other.Open();
  ASSERT_TRUE(other.IndexSetAside());
  observer.boxes.clear();
  Start();
  ASSERT_EQ(observer.boxes.size(), 1u);
  EXPECT_EQ(observer.boxes[0].caption, kErrorCaption);
  EXPECT_EQ(observer.boxes[0].text.rfind("Индекс журнала заданий " + DataFile("main.mdx") + " не соответствует", 0), 0u)
      << observer.boxes[0].text;
  EXPECT_EQ(ReadText(DataFile("main.mdx")), std::string(3000, 'x'));
  EXPECT_FALSE(fs::exists(DataFile("main.mdx.damaged")));
  core->FormDestroy();
  other.Close();
  dir.SkipIndexCheck("the damaged index is left as it was");
}

// A spooler with no printer yet: the first one it lists is watched once
// it lists one, and meanwhile the window says nothing is recorded.
TEST_F(StartupTest, NoPrinters) {
  spooler.RemovePrinter("P1");
  spooler.RemovePrinter("P2");
  spooler.RemovePrinter("P3");
  core = MakeCore();
  core->SetRetryOpenMs(50);
  core->FormCreate();
  EXPECT_TRUE(core->PrinterNames().empty());
  EXPECT_EQ(core->PrinterIndex(), -1);
  EXPECT_TRUE(observer.boxes.empty());
  EXPECT_FALSE(core->Recording());
  ASSERT_TRUE(ServeUntil([&] { return core->WatchStatus() == TWatchStatus::kPrinterMissing; }));
  spooler.AddPrinter("P9");
  spooler.AddJob("P9", Job(1, At(2024, 3, 5, 14, 7)));
  ASSERT_TRUE(ServeUntilRecords(1));
  EXPECT_EQ(core->MonitoredPrinter(), "P9");
  EXPECT_TRUE(core->Recording());
  EXPECT_EQ(core->PrinterNames(), std::vector<std::string>{"P9"});
  EXPECT_EQ(core->PrinterIndex(), 0);
  EXPECT_EQ(observer.watch_statuses.back(), TWatchStatus::kWatching);
}

TEST(ProgramPaths, BesideAWritableExecutable) {
  pagorix::testing::TempDir dir;
  const TProgramPaths paths = ResolveProgramPaths(dir.File("pm"));
  EXPECT_EQ(paths.DataPath, dir.File("data/"));
  EXPECT_EQ(paths.ReportsPath, dir.File("reports/"));
  EXPECT_EQ(paths.SettingsFile, dir.File("pm.ini"));
  EXPECT_FALSE(paths.InUserFolders);
  EXPECT_EQ(ResolveProgramPaths(dir.File("pm.exe")).SettingsFile, dir.File("pm.ini"));
  // A bin folder alone (a build's output folder, say) is still one's own.
  ASSERT_TRUE(std::filesystem::create_directories(dir.File("bin")));
  EXPECT_FALSE(ResolveProgramPaths(dir.File("bin/pagorix")).InUserFolders);
}

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_.empty()) ::unsetenv(name_);
    else ::setenv(name_, old_.c_str(), 1);
  }

 private:
  const char* name_;
  std::string old_;
};

TEST(ProgramPaths, UserFoldersForAnInstalledProgramEvenWhenItsFolderCanBeWritten) {
  pagorix::testing::TempDir dir;
  ScopedEnv data("XDG_DATA_HOME", dir.File("share-home"));
  ScopedEnv config("XDG_CONFIG_HOME", dir.File("config"));
  ASSERT_TRUE(std::filesystem::create_directories(dir.File("prefix/bin")));
  ASSERT_TRUE(std::filesystem::create_directories(dir.File("prefix/share/applications")));
  std::ofstream(dir.File("prefix/share/applications/pagorix.desktop")) << "[Desktop Entry]\n";
  const TProgramPaths paths = ResolveProgramPaths(dir.File("prefix/bin/pagorix"));
  EXPECT_TRUE(paths.InUserFolders);
  EXPECT_EQ(paths.DataPath, dir.File("share-home/pagorix/data/"));
  EXPECT_EQ(paths.SettingsFile, dir.File("config/pagorix/pagorix.ini"));
}

TEST(ProgramPaths, UserFoldersWhenTheExecutablesFolderCannotBeWritten) {
  pagorix::testing::TempDir dir;
  ScopedEnv data("XDG_DATA_HOME", dir.File("share"));
  ScopedEnv config("XDG_CONFIG_HOME", dir.File("config"));
  // A folder that does not exist cannot be written (root may write any
  // folder that does).
  const TProgramPaths paths = ResolveProgramPaths("/nonexistent-pagorix-folder/bin/pagorix");
  EXPECT_TRUE(paths.InUserFolders);
  EXPECT_EQ(paths.DataPath, dir.File("share/pagorix/data/"));
  EXPECT_EQ(paths.ReportsPath, dir.File("share/pagorix/reports/"));
  EXPECT_EQ(paths.SettingsFile, dir.File("config/pagorix/pagorix.ini"));

  testing::RecordingObserver observer;
  spooler::SimulatedSpooler spooler;
  spooler.AddPrinter("P1");
  testing::FixedTimeFormat format;
  TMainCore main(spooler, observer, "/nonexistent-pagorix-folder/bin/pagorix");
  main.FormCreate();
  EXPECT_TRUE(fs::is_regular_file(dir.File("share/pagorix/data/main.dbf")));
  EXPECT_TRUE(fs::is_directory(dir.File("share/pagorix/reports")));
  main.ChoosePrinter(0);
  main.FormDestroy();
  EXPECT_TRUE(fs::is_regular_file(dir.File("config/pagorix/pagorix.ini")));
}

TEST(ProgramPaths, RunningExecutable) {
  EXPECT_TRUE(fs::path(RunningExecutablePath()).is_absolute());
  EXPECT_EQ(fs::path(RunningExecutablePath()).filename(), "app_core_tests");
}

}  // namespace
}  // namespace pagorix::app
