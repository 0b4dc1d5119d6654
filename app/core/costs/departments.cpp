/*
 * Reads the user and group mappings once and answers from them. Of tries the user's own entry,
 * then an answer it has remembered, and only then asks the group function, so the system's group
 * database is not touched while no group is mapped. Remembering changes the object inside a const
 * method, so threads sharing one need a lock.
 */
#include "app/core/costs/departments.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "app/core/costs/ascii_lower.h"
#include "platform/ini_file.h"

namespace pagorix::app {

std::vector<std::string> SystemUserGroups(const std::string& user) {
  std::vector<std::string> names;
  if (user.empty()) return names;
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  // A failed lookup and an unknown user both end as no groups.
  if (::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return names;
  int count = 64;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  // getgrouplist returns -1 when the array is too small and normally puts the needed number in
  // `count`. Where `count` did not grow, the size is doubled, 64 to 128, so the loop always moves
  // on.
  while (::getgrouplist(user.c_str(), found->pw_gid, groups.data(), &count) < 0) {
    if (count <= static_cast<int>(groups.size())) count = static_cast<int>(groups.size()) * 2;
    groups.resize(static_cast<size_t>(count));
  }
  groups.resize(static_cast<size_t>(count));
  std::vector<char> group_buffer(65536);
  for (const gid_t gid : groups) {
    struct group group_entry {};
    struct group* group_found = nullptr;
    // A group id without a name is skipped, since the mapping knows groups by name only.
    if (::getgrgid_r(gid, &group_entry, group_buffer.data(), group_buffer.size(), &group_found) == 0 && group_found)
      names.emplace_back(group_found->gr_name);
  }
  return names;
}

TDepartments TDepartments::Load(const std::string& path, TUserGroups groups) {
  TDepartments departments;
  departments.user_groups_ = std::move(groups);
  std::optional<std::vector<platform::TIniFile::TSection>> sections;
  try {
    sections = platform::TIniFile(path).ReadSections();
  } catch (const platform::EIniFileException& error) {
    throw EDepartmentsError(std::string("Departments: ") + error.what());
  }
  if (!sections) return departments;
  for (const auto& section : *sections) {
    // Section names match in any ASCII case, so [USERS] works; other sections are ignored.
    const std::string name = AsciiLower(section.name);
    for (const auto& entry : section.entries) {
      // An entry without a value maps nobody, so the user falls through to the groups.
      if (entry.value.empty()) continue;
      if (name == "users")
        departments.users_.emplace(entry.key, entry.value);
      else if (name == "groups")
        departments.groups_.emplace_back(entry.key, entry.value);
    }
  }
  return departments;
}

const std::string& TDepartments::Of(const std::string& user) const {
  static const std::string kNone(kNoDepartment);
  if (const auto own = users_.find(user); own != users_.end()) return own->second;
  if (groups_.empty()) return kNone;
  if (const auto seen = looked_up_.find(user); seen != looked_up_.end()) return seen->second;
  const std::vector<std::string> member_of = user_groups_ ? user_groups_(user) : std::vector<std::string>{};
  std::string department(kNoDepartment);
  for (const auto& [group, name] : groups_)
    if (std::find(member_of.begin(), member_of.end(), group) != member_of.end()) {
      department = name;
      break;
    }
  // The reference stays valid while the object lives, as later insertions do not move a map's
  // elements. "No department" is remembered too.
  return looked_up_.emplace(user, std::move(department)).first->second;
}

std::vector<std::string> TDepartments::Names() const {
  std::vector<std::string> names;
  const auto add = [&](const std::string& name) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  };
  for (const auto& [user, name] : users_) add(name);
  for (const auto& [group, name] : groups_) add(name);
  return names;
}

// "conf/prices.ini" gives "conf/departments.ini"; a bare "prices.ini" gives "departments.ini".
std::string DepartmentsPathBeside(const std::string& prices_path) {
  return (std::filesystem::path(prices_path).parent_path() / kDepartmentsFileName).string();
}

}  // namespace pagorix::app
