// data/central.ini: the installation id made once and kept, the mark read
// back as written, and what a damaged file gives.
#include "app/core/central/central_state.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

#include "app/core/central/record_numbers.h"
#include "support/temp_dir.h"

namespace pagorix::app {
namespace {

// Covers the saved state from its parts up to the file: the text form of record number lists, the
// random installation id, then loading and saving them with the mark. LoadCentralState is more
// than a read, as it makes and stores an id when there is no file yet.
TEST(RecordNumbers, TextAndBack) {
  struct Case {
    TRecordNumbers numbers;
    const char* text;
  };
  // Neighbours fold into a range, so 17, 18, 19 becomes 17-19 while 5 and 40 stand alone.
  // 2147483647 is the largest signed 32-bit value, where stepping to a next neighbour could
  // overflow.
  const Case cases[] = {
      {{}, ""}, {{5}, "5"}, {{5, 17, 18, 19, 40}, "5,17-19,40"}, {{1, 2, 3, 4}, "1-4"}, {{2147483647}, "2147483647"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RecordNumbersText(c.numbers), c.text);
    EXPECT_EQ(ParseRecordNumbers(c.text), c.numbers) << c.text;
  }
  // 1-20000000 is well formed and ascending, so it is refused for its size alone; 0 fails because
  // record numbers start at 1.
  for (const char* bad : {"x", "5,", ",5", "0", "-3", "7-5", "1-20000000", "5;6", "1 2"})
    EXPECT_FALSE(ParseRecordNumbers(bad)) << bad;
}

TEST(InstallationId, ARandomVersion4Uuid) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string id = NewInstallationId();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(CentralState, TheIdIsMadeAtTheFirstUseAndKept) {
  pagorix::testing::TempDir dir;
  const std::string path = dir.File("central.ini");
  const TCentralState first = LoadCentralState(path);
  EXPECT_FALSE(first.installation_id.empty());
  EXPECT_EQ(first.mark, TCentralMark());
  EXPECT_EQ(LoadCentralState(path).installation_id, first.installation_id);

  TCentralState changed = first;
  changed.mark.delivered_before = 1201;
  changed.mark.last_key = "-1179734876";
  changed.mark.again = {3, 4, 5, 900};
  // Job keys can be negative, and the sign has to survive the file.
  changed.mark.again_keys = {-1179734876, 573750005};
  changed.mark.outbox_delivered = 5001;
  SaveCentralState(path, changed);
  const TCentralState read = LoadCentralState(path);
  EXPECT_EQ(read.installation_id, first.installation_id);
  EXPECT_EQ(read.mark, changed.mark);
}

// A list that cannot be read sends everything again (the server keeps one
// row a job); the id stays.
TEST(CentralState, ADamagedListStartsTheMarkAgain) {
  pagorix::testing::TempDir dir;
  const std::string path = dir.File("central.ini");
  // Delivered before and Last key are readable by themselves, yet the bad Again list resets them
  // too: 500 becomes 1 and 12 becomes empty.
  std::ofstream(path) << "[Central]\nInstallation=office-7\nDelivered before=500\nLast key=12\nAgain=1-x\n"
                         "Outbox delivered=-4\n";
  const TCentralState read = LoadCentralState(path);
  EXPECT_EQ(read.installation_id, "office-7");
  EXPECT_EQ(read.mark.delivered_before, 1);
  EXPECT_EQ(read.mark.last_key, "");
  EXPECT_EQ(read.mark.outbox_delivered, 1);
}

TEST(CentralState, AFileThatCannotBeWrittenIsNamed) {
  pagorix::testing::TempDir dir;
  // The parent folder does not exist, so storing the newly made id fails.
  const std::string path = dir.File("missing-folder/central.ini");
  try {
    LoadCentralState(path);
    FAIL() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace pagorix::app
