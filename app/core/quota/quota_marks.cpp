/*
 * Keeps the quota marks in small INI files: when each user was reset or released, and the last
 * level told. The marks are loaded whole into maps and then asked about one period at a time,
 * while the told levels are read from or written to their file at each call. Nothing here deletes
 * an old mark; it stops counting once the period asked about does not contain it.
 */
#include "app/core/quota/quota_marks.h"

#include "platform/ini_file.h"
#include "platform/number.h"

namespace pagorix::app {
namespace {

constexpr std::string_view kResetSection = "Reset";
constexpr std::string_view kReleasedSection = "Released";
constexpr std::string_view kToldSection = "Told";

int64_t In(const std::map<std::string, int64_t, std::less<>>& marks, const std::string& user, int64_t begins,
           int64_t ends) {
  const auto found = marks.find(user);
  // The interval is half-open: a mark at exactly `ends` belongs to the next period, so it cannot
  // count in two adjoining ones.
  return found != marks.end() && found->second >= begins && found->second < ends ? found->second : 0;
}

}  // namespace

int64_t TQuotaMarks::ResetIn(const std::string& user, int64_t begins, int64_t ends) const {
  return In(resets, user, begins, ends);
}

int64_t TQuotaMarks::ReleaseIn(const std::string& user, int64_t begins, int64_t ends) const {
  return In(releases, user, begins, ends);
}

TQuotaMarks LoadQuotaMarks(const std::string& path) {
  TQuotaMarks marks;
  std::optional<std::vector<platform::TIniFile::TSection>> sections;
  try {
    sections = platform::TIniFile(path).ReadSections();
  } catch (const platform::EIniFileException&) {
    return marks;  // unreadable: as if nothing was asked
  }
  if (!sections) return marks;
  for (const auto& section : *sections) {
    auto* target = section.name == kResetSection      ? &marks.resets
                   : section.name == kReleasedSection ? &marks.releases
                                                      : nullptr;
    if (!target) continue;
    for (const auto& entry : section.entries) {
      int64_t at = 0;
      // A value that does not parse is skipped alone; the other entries still load.
      if (platform::ParseInt64(entry.value, at)) (*target)[entry.key] = at;
    }
  }
  return marks;
}

void MarkReset(const std::string& path, const std::string& user, int64_t at) {
  platform::TIniFile(path).WriteString(kResetSection, user, std::to_string(at));
}

void MarkRelease(const std::string& path, const std::string& user, int64_t at) {
  platform::TIniFile(path).WriteString(kReleasedSection, user, std::to_string(at));
}

int TQuotaTold::Level(const std::string& who, const std::string& since) const {
  const std::string value = platform::TIniFile(path_).ReadString(kToldSection, who, "");
  // In "2027-01-01@0 80" the part before the first blank must equal `since`. A reset changes
  // `since`, so the entry stops matching and the 0 returned lets the notices come again.
  const size_t blank = value.find(' ');
  if (blank == std::string::npos || value.substr(0, blank) != since) return 0;
  int64_t level = 0;
  return platform::ParseInt64(value.substr(blank + 1), level) ? static_cast<int>(level) : 0;
}

void TQuotaTold::SetLevel(const std::string& who, const std::string& since, int level) {
  platform::TIniFile(path_).WriteString(kToldSection, who, since + " " + std::to_string(level));
}

}  // namespace pagorix::app
