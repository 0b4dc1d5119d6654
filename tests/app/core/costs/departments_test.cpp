// Departments: a user's own entry, the first of the user's Unix groups
// that departments.ini maps, or none ("без отдела"); the groups through a
// seam (the tests' own lookup), and the system's lookup for this process's
// own user and for a user this computer does not know, whoever runs the
// tests.
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/core/costs/departments.h"
#include "support/temp_dir.h"

namespace pagorix::app {
namespace {

// ivanov and petrov are in accounting by group, sidorov in sales by his
// own entry although his group says accounting; kuznetsov is in a group
// the file does not name; the names are those the job log holds.
constexpr const char* kDepartments =
    "[Users]\n"
    "sidorov=Отдел продаж\n"
    "Сидоренко=Отдел продаж\n"
    "\n"
    "[Groups]\n"
    "accounting=Бухгалтерия\n"
    "staff=Все сотрудники\n";

const std::map<std::string, std::vector<std::string>> kGroups = {
    {"ivanov", {"ivanov", "accounting"}},
    {"petrov", {"staff", "accounting"}},
    {"sidorov", {"accounting"}},
    {"kuznetsov", {"kuznetsov", "printers"}},
    {"smirnov", {"staff"}},
};

class DepartmentsTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& text) {
    const std::string path = dir_.File("departments.ini");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
  }
  TDepartments Load(const std::string& text) {
    return TDepartments::Load(Write(text), [this](const std::string& user) {
      ++lookups_[user];
      const auto found = kGroups.find(user);
      return found == kGroups.end() ? std::vector<std::string>{} : found->second;
    });
  }

  pagorix::testing::TempDir dir_;
  std::map<std::string, int> lookups_;
};

TEST_F(DepartmentsTest, AUsersOwnEntryWinsThenTheFirstMappedGroupThenNone) {
  const TDepartments departments = Load(kDepartments);
  const struct {
    const char* user;
    const char* department;
  } cases[] = {
      {"ivanov", "Бухгалтерия"},
      // Both groups are mapped: the file's order decides, not the user's.
      {"petrov", "Бухгалтерия"},
      {"sidorov", "Отдел продаж"},
      {"Сидоренко", "Отдел продаж"},
      {"smirnov", "Все сотрудники"},
      {"kuznetsov", "без отдела"},
      // Unknown here: no groups.
      {"nobody-here", "без отдела"},
      // Names compare exactly.
      {"Ivanov", "без отдела"},
      {"", "без отдела"},
  };
  for (const auto& c : cases) EXPECT_EQ(departments.Of(c.user), c.department) << c.user;
  // Each user's groups are asked once, and never for a user with an entry.
  for (const auto& c : cases) departments.Of(c.user);
  EXPECT_EQ(lookups_.count("sidorov"), 0u);
  EXPECT_EQ(lookups_.at("ivanov"), 1);
  EXPECT_EQ(departments.Names(), (std::vector<std::string>{"Отдел продаж", "Бухгалтерия", "Все сотрудники"}));
  EXPECT_FALSE(departments.Empty());
}

TEST_F(DepartmentsTest, NoFileOrNoGroupsSectionMapsByNameOnly) {
  const TDepartments none = TDepartments::Load(dir_.File("missing.ini"));
  EXPECT_TRUE(none.Empty());
  EXPECT_EQ(none.Of("ivanov"), kNoDepartment);
  const TDepartments by_name = Load("[Users]\nivanov=Бухгалтерия\n");
  EXPECT_EQ(by_name.Of("ivanov"), "Бухгалтерия");
  EXPECT_EQ(by_name.Of("petrov"), kNoDepartment);
  EXPECT_TRUE(lookups_.empty()) << "no [Groups]: no user's groups are asked for";
}

// The system's lookup: this process's user is in its primary group
// (getgrouplist counts it), and a user the computer does not know has no
// groups; so a file that maps that primary group puts the user there.
TEST_F(DepartmentsTest, TheSystemsGroupsOfAUserCount) {
  const passwd* me = ::getpwuid(::getuid());
  ASSERT_NE(me, nullptr);
  const std::string user = me->pw_name;
  const group* primary = ::getgrgid(me->pw_gid);
  ASSERT_NE(primary, nullptr);
  const std::string primary_name = primary->gr_name;
  const std::vector<std::string> groups = SystemUserGroups(user);
  EXPECT_NE(std::find(groups.begin(), groups.end(), primary_name), groups.end()) << user;
  EXPECT_TRUE(SystemUserGroups("pagorix-no-such-user-42").empty());
  EXPECT_TRUE(SystemUserGroups("").empty());

  const TDepartments departments =
      TDepartments::Load(Write("[Groups]\n" + primary_name + "=Отдел " + primary_name + "\n"));
  EXPECT_EQ(departments.Of(user), "Отдел " + primary_name);
  EXPECT_EQ(departments.Of("pagorix-no-such-user-42"), kNoDepartment);
}

}  // namespace
}  // namespace pagorix::app
