// Which department a user belongs to: departments.ini, beside prices.ini
//
//   [Users]
//   ivanov=Бухгалтерия       a user's own entry (the user name exactly as
//                            the job log holds it)
//   [Groups]
//   accounting=Бухгалтерия   members of the Unix group accounting
//   sales=Отдел продаж
//
// A user's own entry wins; else the first group of [Groups], in the file's
// order, that the user is a member of on this computer (getgrouplist: the
// user's primary group and the groups that list the user; a user this
// computer does not know has no groups); else none, "без отдела". The
// department is looked up when a summary or a quota asks, so a change of
// the file or of the groups applies to the jobs printed before it too.
// Names are UTF-8; user and group names compare exactly.
#pragma once

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pagorix::app {

inline constexpr const char* kDepartmentsFileName = "departments.ini";
// What a user without a department is counted under.
inline constexpr std::string_view kNoDepartment = "без отдела";

class EDepartmentsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The Unix groups of a user by name (the system's: getgrouplist; tests
// give their own).
using TUserGroups = std::function<std::vector<std::string>(const std::string& user)>;
std::vector<std::string> SystemUserGroups(const std::string& user);

class TDepartments {
 public:
  // Reads the file at `path`; a missing file maps nobody. Throws
  // EDepartmentsError naming the file when it cannot be read.
  static TDepartments Load(const std::string& path, TUserGroups groups = SystemUserGroups);

  // The user's department, or kNoDepartment. Each user's groups are asked
  // once.
  const std::string& Of(const std::string& user) const;
  // Whether any mapping is set.
  bool Empty() const { return users_.empty() && groups_.empty(); }
  // Every department the file names, in its order, each once.
  std::vector<std::string> Names() const;

 private:
  std::map<std::string, std::string, std::less<>> users_;
  std::vector<std::pair<std::string, std::string>> groups_;  // group, department, in the file's order
  TUserGroups user_groups_;
  mutable std::map<std::string, std::string, std::less<>> looked_up_;
};

// departments.ini beside the price list at `prices_path`.
std::string DepartmentsPathBeside(const std::string& prices_path);

}  // namespace pagorix::app
