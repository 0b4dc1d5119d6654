// New files for dated outputs: the name is taken when free, otherwise
// " (2)", " (3)" ... follow; nothing that exists is opened, not even
// through a link.
#include "platform/new_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "support/temp_dir.h"

namespace pagorix::platform {
namespace {

using pagorix::testing::TempDir;

TEST(NewFile, StepsPastEveryNameThatIsTaken) {
  TempDir dir;
  const std::string target = dir.File("elsewhere");
  testing::WriteFileBytes(target, {'k', 'e', 'e', 'p'});
  std::filesystem::create_directory(dir.File("05_03_2024 14-07-33 (2).xls"));
  std::filesystem::create_symlink(target, dir.File("05_03_2024 14-07-33 (3).xls"));
  const char* expected[] = {"05_03_2024 14-07-33.xls", "05_03_2024 14-07-33 (4).xls", "05_03_2024 14-07-33 (5).xls"};
  for (const char* name : expected) {
    const NewFile file = CreateNewFile(dir.path(), "05_03_2024 14-07-33", ".xls");
    ASSERT_GE(file.fd, 0) << name;
    EXPECT_EQ(file.path, dir.File(name));
    EXPECT_EQ(::write(file.fd, "x", 1), 1);
    ::close(file.fd);
  }
  // The link's target and the folder are untouched.
  EXPECT_EQ(testing::ReadFileBytes(target), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("05_03_2024 14-07-33 (2).xls")));
}

TEST(NewFile, AFolderThatCannotTakeFilesIsReportedWithItsError) {
  TempDir dir;
  const NewFile file = CreateNewFile(dir.File("missing"), "report", ".xlsx");
  EXPECT_EQ(file.fd, -1);
  EXPECT_EQ(file.error, ENOENT);
  EXPECT_EQ(file.path, dir.File("missing/report.xlsx"));
}

}  // namespace
}  // namespace pagorix::platform
