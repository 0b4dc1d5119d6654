// The limits, in the section [Quotas] of the price list prices.ini:
//
//   [Quotas]
//   Period=month                   the period of a limit that names none:
//                                  month (the calendar month) or week
//                                  (Monday to Sunday), of the local clock
//   Hold=no                        yes: a job of a user already over a
//                                  limit (the user's or the department's)
//                                  is held at the scheduler until the
//                                  period starts again or an operator
//                                  releases it
//   User ivanov=500 pages          a user's limit: pages (as the job log
//                                  counts them) ...
//   User petrenko=150.00 UAH       ... or money, in the list's currency
//   User *=300 pages per week      every user without a limit of their own
//   Department Бухгалтерия=2000 pages
//                                  a department's (departments.ini): its
//                                  users' jobs together
//
// A value is AMOUNT UNIT [per month|per week]; the unit is "pages" (or
// "стр.") or the price list's currency code. Anything else is an error
// naming the file, the line and the key, and then no quota is in force.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/core/costs/money.h"

namespace pagorix::app {

class EQuotaRulesError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class TQuotaPeriodKind { kMonth, kWeek };

struct TLimit {
  bool money = false;      // else pages
  int64_t amount = 0;      // pages, or minor units of the currency
  TQuotaPeriodKind period = TQuotaPeriodKind::kMonth;
  bool operator==(const TLimit&) const = default;
};

struct TQuotaRules {
  bool hold = false;
  std::map<std::string, TLimit, std::less<>> users;        // by user name
  std::optional<TLimit> every_user;                        // "User *"
  std::map<std::string, TLimit, std::less<>> departments;  // by department

  bool Empty() const { return users.empty() && !every_user && departments.empty(); }
  // The user's own limit, or that of every user; none.
  const TLimit* ForUser(std::string_view user) const;
  const TLimit* ForDepartment(std::string_view department) const;

  // Reads [Quotas] of the price list at `path`, whose currency is
  // `currency` (empty: money limits are errors). A missing file or section:
  // no quota. Throws EQuotaRulesError.
  static TQuotaRules Load(const std::string& path, const std::string& currency);
};

// The decimal separator of the user's locale (LC_NUMERIC of the
// environment, whatever the process set): ',' under ru_RU and uk_UA.
char OperatorDecimalSeparator();
// "500 стр." or "150,00 UAH" with the decimal separator given.
std::string LimitAmountText(const TLimit& limit, int64_t amount, const std::string& currency, char decimal_separator);

}  // namespace pagorix::app
