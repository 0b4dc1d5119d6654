/*
 * Parses the quota section into a set of limits, answers which limit applies to a name, and
 * formats amounts for people. Loading fills a local object and throws at the first bad line, so a
 * caller gets either the complete rules or none of them. Keywords are compared in lower case,
 * while user and department names keep their spelling and must match exactly when looked up.
 */
#include "app/core/quota/quota_rules.h"

#include <langinfo.h>
#include <locale.h>

#include "app/core/costs/ascii_lower.h"
#include "platform/ini_file.h"

namespace pagorix::app {
namespace {

std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    size_t end = i;
    while (end < text.size() && text[end] != ' ' && text[end] != '\t') ++end;
    // Blanks at the end of the text leave `end` equal to `i`, so no empty word is added and the
    // word count can be checked.
    if (end > i) words.emplace_back(text.substr(i, end - i));
    i = end;
  }
  return words;
}

[[noreturn]] void Fail(const std::string& path, int line, const std::string& what) {
  throw EQuotaRulesError("Quotas in " + path + ", line " + std::to_string(line) + ": " + what);
}

}  // namespace

const TLimit* TQuotaRules::ForUser(std::string_view user) const {
  // A user's own limit replaces the one for every user even when it is the larger; the two are
  // never combined. The pointer refers into these rules and must not outlive them.
  if (const auto found = users.find(user); found != users.end()) return &found->second;
  return every_user ? &*every_user : nullptr;
}

const TLimit* TQuotaRules::ForDepartment(std::string_view department) const {
  const auto found = departments.find(department);
  return found == departments.end() ? nullptr : &found->second;
}

TQuotaRules TQuotaRules::Load(const std::string& path, const std::string& currency) {
  TQuotaRules rules;
  std::optional<std::vector<platform::TIniFile::TSection>> sections;
  try {
    sections = platform::TIniFile(path).ReadSections();
  } catch (const platform::EIniFileException& error) {
    throw EQuotaRulesError(std::string("Quotas: ") + error.what());
  }
  if (!sections) return rules;
  for (const auto& section : *sections) {
    if (AsciiLower(section.name) != "quotas") continue;
    // Set afresh for each matching section, so a Period line affects only the limits of its own
    // section.
    TQuotaPeriodKind period = TQuotaPeriodKind::kMonth;
    // The period first: a limit that names none takes it, wherever it stands.
    for (const auto& entry : section.entries) {
      if (AsciiLower(entry.key) != "period") continue;
      const std::string value = AsciiLower(entry.value);
      if (value != "month" && value != "week") Fail(path, entry.line, "Period is month or week, not \"" + entry.value + "\"");
      period = value == "week" ? TQuotaPeriodKind::kWeek : TQuotaPeriodKind::kMonth;
    }
    for (const auto& entry : section.entries) {
      const std::string key = AsciiLower(entry.key);
      if (key == "period") continue;
      if (key == "hold") {
        const std::string value = AsciiLower(entry.value);
        if (value != "yes" && value != "no") Fail(path, entry.line, "Hold is yes or no, not \"" + entry.value + "\"");
        rules.hold = value == "yes";
        continue;
      }
      const bool user = key.starts_with("user ");
      const bool department = key.starts_with("department ");
      if (!user && !department)
        Fail(path, entry.line, "unknown key \"" + entry.key + "\" (Period, Hold, User NAME, Department NAME)");
      // 5 and 11 are the lengths of "user " and "department ". The name is cut from the key as
      // written, not from its lower-case copy, to keep its case.
      std::string name = entry.key.substr(user ? 5 : 11);
      while (!name.empty() && name.front() == ' ') name.erase(0, 1);
      if (name.empty()) Fail(path, entry.line, "\"" + entry.key + "\" names nobody");

      const std::vector<std::string> words = Words(entry.value);
      const auto bad = [&] {
        Fail(path, entry.line,
             entry.key + " wants AMOUNT pages or AMOUNT " + (currency.empty() ? std::string("CURRENCY") : currency) +
                 " [per month|per week], not \"" + entry.value + "\"");
      };
      // Two words are an amount and a unit, as in "500 pages"; four add the period, as in "300
      // pages per week". Three would be an unfinished period and are refused.
      if (words.size() != 2 && words.size() != 4) bad();
      TLimit limit;
      limit.period = period;
      const std::string unit = AsciiLower(words[1]);
      if (unit == "pages" || unit == "page" || unit == "стр." || unit == "стр") {
        int64_t pages = 0;
        const std::optional<int64_t> parsed = ParseDecimal(words[0], 0);
        if (!parsed) bad();
        pages = *parsed;
        limit.amount = pages;
      } else if (!currency.empty() && words[1] == currency) {
        // The currency was compared as written, so with UAH in the price list "150.00 uah" does
        // not get here.
        const std::optional<int64_t> parsed = ParseDecimal(words[0], 2);
        if (!parsed) bad();
        limit.money = true;
        limit.amount = *parsed;
      } else {
        if (currency.empty() && unit != "pages")
          Fail(path, entry.line, entry.key + ": a limit in money needs the list's currency ([Prices] Currency=)");
        bad();
      }
      if (words.size() == 4) {
        const std::string per = AsciiLower(words[2]), what = AsciiLower(words[3]);
        if (per != "per" || (what != "month" && what != "week")) bad();
        // Overrides the section's period for this limit alone.
        limit.period = what == "week" ? TQuotaPeriodKind::kWeek : TQuotaPeriodKind::kMonth;
      }
      // Departments are tested first, so "*" has its special meaning only for users. A name given
      // twice keeps the later limit.
      if (department)
        rules.departments[name] = limit;
      else if (name == "*")
        rules.every_user = limit;
      else
        rules.users[name] = limit;
    }
  }
  return rules;
}

char OperatorDecimalSeparator() {
  // A separate locale object reads the environment without changing the process's own locale,
  // which other number formatting may rely on.
  const locale_t numeric = ::newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr));
  if (numeric == static_cast<locale_t>(nullptr)) return '.';
  const char* point = ::nl_langinfo_l(RADIXCHAR, numeric);
  // Copied out before the locale is freed, because `point` refers to its data. Any separator other
  // than a comma becomes a point.
  const char separator = point && point[0] == ',' ? ',' : '.';
  ::freelocale(numeric);
  return separator;
}

std::string LimitAmountText(const TLimit& limit, int64_t amount, const std::string& currency, char decimal_separator) {
  if (!limit.money) return std::to_string(amount) + " стр.";
  return MoneyText(amount, decimal_separator, false) + (currency.empty() ? "" : " " + currency);
}

}  // namespace pagorix::app
