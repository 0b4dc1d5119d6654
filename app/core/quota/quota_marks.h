// What the operator asked of the quotas, and what the program told:
//
// data/quota_resets.ini, written by `pagorix quota reset|release` while
// the program runs (it reads the file again whenever it changed):
//
//   [Reset]
//   ivanov=1799999999      when the user's period was started again (Unix
//                          seconds): the jobs submitted before do not count
//                          for the period that moment lies in
//   [Released]
//   ivanov=1799999999      when the user's held jobs were released: the
//                          user's jobs are not held again in that period
//
// data/quota_told.ini, written by the program: the highest level told in a
// period, so that each notice comes once also across starts:
//
//   [Told]
//   User ivanov=2027-01-01@0 80      the period's first day, the reset it
//                                    counts from (0: none), the level
//   Department Бухгалтерия=2027-01-01@0 100
//
// With a central log the resets and releases are the organisation's, in
// its table pagorix.quota_resets (central/quota.h), and the first file is
// not used.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace pagorix::app {

inline constexpr const char* kQuotaResetsFileName = "quota_resets.ini";
inline constexpr const char* kQuotaToldFileName = "quota_told.ini";

struct TQuotaMarks {
  std::map<std::string, int64_t, std::less<>> resets, releases;  // by user
  bool operator==(const TQuotaMarks&) const = default;
  // The user's reset or release when it lies in [begins, ends); 0: none.
  int64_t ResetIn(const std::string& user, int64_t begins, int64_t ends) const;
  int64_t ReleaseIn(const std::string& user, int64_t begins, int64_t ends) const;
};

TQuotaMarks LoadQuotaMarks(const std::string& path);
// Throws platform::EIniFileException when the file cannot be written.
void MarkReset(const std::string& path, const std::string& user, int64_t at);
void MarkRelease(const std::string& path, const std::string& user, int64_t at);

class TQuotaTold {
 public:
  explicit TQuotaTold(std::string path) : path_(std::move(path)) {}
  // The level told for `who` ("User ivanov") in the period counted from
  // `since` ("2027-01-01@0"); 0 when none.
  int Level(const std::string& who, const std::string& since) const;
  // Throws platform::EIniFileException when the file cannot be written.
  void SetLevel(const std::string& who, const std::string& since, int level);

 private:
  std::string path_;
};

}  // namespace pagorix::app
