/*
 * Reads a price list into dated sections and answers which prices hold for a printer on a day.
 * Load checks names and values as it goes and throws at the first fault, so a caller never gets a
 * half-read list. It leaves the sections sorted by day with their keys in lower case, and
 * PricesFor relies on both when it lays one section's values over another's. The resulting TPrices
 * then looks up paper factors by the same lower-case names.
 */
#include "app/core/costs/price_list.h"

#include <algorithm>
#include <filesystem>

#include "app/core/accounting/media_names.h"
#include "app/core/costs/ascii_lower.h"
#include "platform/datetime.h"
#include "platform/ini_file.h"

namespace pagorix::app {
namespace {

constexpr std::string_view kPricesSection = "prices";
constexpr std::string_view kQuotasSection = "quotas";
constexpr std::string_view kMediaPrefix = "media ";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "2027-01-01" → its day; nothing for a text of another form or no day.
std::optional<int64_t> DayOf(std::string_view text) {
  // The length is settled first, which keeps the fixed positions below inside the text.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  for (const size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!IsDigit(text[i])) return std::nullopt;
  const auto number = [&](size_t from, size_t count) {
    int value = 0;
    for (size_t i = from; i < from + count; ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
  // The digits alone would let 2027-02-30 through; the calendar check turns it down.
  if (!platform::IsValidDate(year, month, day)) return std::nullopt;
  return platform::DaysFromCivil(year, month, day);
}

[[noreturn]] void Fail(const std::string& path, int line, const std::string& what) {
  throw EPriceListError("Price list " + path + ", line " + std::to_string(line) + ": " + what);
}

}  // namespace

// The keyword as given wins over its usual name, so a list holding both uses the more exact entry.
// With no paper, or no match, the factor is kFineUnit, which multiplies by one.
int64_t TPrices::MediaFactor(std::string_view media) const {
  if (media.empty() || media_factors.empty()) return kFineUnit;
  if (const auto found = media_factors.find(AsciiLower(media)); found != media_factors.end()) return found->second;
  if (const auto found = media_factors.find(AsciiLower(MediaName(media))); found != media_factors.end())
    return found->second;
  return kFineUnit;
}

TPriceList TPriceList::Load(const std::string& path) {
  TPriceList list;
  list.path_ = path;
  std::optional<std::vector<platform::TIniFile::TSection>> sections;
  try {
    sections = platform::TIniFile(path).ReadSections();
  } catch (const platform::EIniFileException& error) {
    throw EPriceListError(std::string("Price list: ") + error.what());
  }
  // The list returned here keeps its path but has no currency, so Priced() is false.
  if (!sections) return list;
  int first_dated_line = 0;  // of the first section with prices; 0: none
  for (const platform::TIniFile::TSection& section : *sections) {
    const std::string name = AsciiLower(section.name);
    if (name == kQuotasSection) continue;  // the quotas' own (quota_rules.h)
    if (name == kPricesSection) {
      for (const auto& entry : section.entries) {
        const std::string key = AsciiLower(entry.key);
        if (key == "currency") {
          list.currency_ = entry.value;
          // Letters are tested by range, independent of the locale, and one to eight of them are
          // accepted. The value is already stored by now, but Fail throws and the list is dropped
          // with it.
          const bool letters = !entry.value.empty() && entry.value.size() <= 8 &&
                               std::all_of(entry.value.begin(), entry.value.end(), [](char c) {
                                 return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
                               });
          if (!letters) Fail(path, entry.line, "Currency wants a currency code such as UAH, not \"" + entry.value + "\"");
        } else if (key == "auto") {
          const std::string value = AsciiLower(entry.value);
          if (value != "color" && value != "monochrome")
            Fail(path, entry.line, "Auto is color or monochrome, not \"" + entry.value + "\"");
          list.auto_is_color_ = value == "color";
        } else {
          Fail(path, entry.line, "unknown key \"" + entry.key + "\" in [Prices]");
        }
      }
      continue;
    }
    // A leading digit marks a section as dated. From here on a malformed date is an error, while a
    // section named otherwise is passed over, so other settings can share the file.
    if (section.name.empty() || !IsDigit(section.name.front())) continue;  // not the list's
    const std::string_view title = section.name;
    const size_t blank = title.find(' ');
    // Without a blank, substr takes the whole title, so "2027-01-15" and "2027-01-15 Kyocera
    // FS-1035" give the same day.
    const std::optional<int64_t> day = DayOf(title.substr(0, blank));
    if (!day) Fail(path, section.line, "[" + section.name + "] does not begin with a day YYYY-MM-DD");
    if (first_dated_line == 0) first_dated_line = section.line;
    // The printer's name keeps its letter case here; PricesFor compares it both exactly and in
    // lower case.
    TDated dated{*day, blank == std::string_view::npos ? std::string() : std::string(title.substr(blank + 1)), {}};
    while (!dated.printer.empty() && dated.printer.front() == ' ') dated.printer.erase(0, 1);
    for (const auto& entry : section.entries) {
      std::string key = AsciiLower(entry.key);
      const bool media = key.starts_with(kMediaPrefix);
      if (media) {
        std::string paper = key.substr(kMediaPrefix.size());
        while (!paper.empty() && paper.front() == ' ') paper.erase(0, 1);
        if (paper.empty()) Fail(path, entry.line, "\"" + entry.key + "\" names no paper");
        // Put together again with a single blank, so "Media   A3" and "media a3" are one key and
        // PricesFor can cut the name off at the prefix's length.
        key = std::string(kMediaPrefix) + paper;
      } else if (key != "monochrome" && key != "color" && key != "sheet") {
        Fail(path, entry.line, "unknown key \"" + entry.key + "\" (Monochrome, Color, Sheet, Media NAME)");
      }
      const std::optional<int64_t> value = ParseDecimal(entry.value, kFineDecimals);
      if (!value)
        Fail(path, entry.line,
             entry.key + " wants a number with at most four decimals (0.50), not \"" + entry.value + "\"");
      // A key repeated within a section keeps its last value.
      dated.values[key] = *value;
    }
    list.sections_.push_back(std::move(dated));
  }
  // Stable, so sections of the same day stay in file order and the later one prevails in
  // PricesFor.
  std::stable_sort(list.sections_.begin(), list.sections_.end(),
                   [](const TDated& a, const TDated& b) { return a.day < b.day; });
  // Prices need their currency; a file with other sections only (the
  // quotas' in pages) prices nothing and is no error.
  if (list.currency_.empty() && first_dated_line != 0)
    Fail(path, first_dated_line, "the list names no currency ([Prices] Currency=UAH)");
  return list;
}

// Later assignments overwrite earlier ones, key by key. Say Monochrome is 0.50 from 1 January and
// 0.40 from the 15th for every printer, and 0.30 from 1 January for one: on the 20th that printer
// gets 3000 and the others 4000. Its own section prevails although it is older, because the second
// pass runs after the first.
TPrices TPriceList::PricesFor(std::string_view printer, int64_t day) const {
  // The newest value of each key, among the sections in force on the day:
  // of every printer first, then the printer's own over them.
  std::map<std::string, int64_t> values;
  const std::string wanted = AsciiLower(printer);
  for (const bool own : {false, true}) {
    for (const TDated& dated : sections_) {
      // The sections are sorted by day, so none after this one is in force yet. A section dated on
      // the day itself still counts.
      if (dated.day > day) break;
      // The test for an empty name keeps the sections for every printer out of the second pass,
      // even when the printer asked for has no name.
      const bool applies = own ? !dated.printer.empty() && (dated.printer == printer || AsciiLower(dated.printer) == wanted)
                               : dated.printer.empty();
      if (!applies) continue;
      for (const auto& [key, value] : dated.values) values[key] = value;
    }
  }
  TPrices prices;
  for (const auto& [key, value] : values) {
    // Load admits no other keys than these three and the media ones, so whatever is left carries
    // the prefix and can be cut by its length.
    if (key == "monochrome") prices.monochrome = value;
    else if (key == "color") prices.color = value;
    else if (key == "sheet") prices.sheet = value;
    else prices.media_factors[key.substr(kMediaPrefix.size())] = value;
  }
  return prices;
}

// A path without a folder gives plain prices.ini, relative to the working directory.
std::string PriceListPathBeside(const std::string& install_settings_path) {
  return (std::filesystem::path(install_settings_path).parent_path() / kPriceListFileName).string();
}

}  // namespace pagorix::app
