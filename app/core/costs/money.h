// Amounts of money, kept exact: a count of minor units (kopecks for UAH
// and RUB: hundredths of the list's currency), never a binary fraction.
// Prices and media factors may have finer steps (ten-thousandths), so that
// a page of 0.0125 is a price; a job's cost is rounded once, to whole
// minor units, halves away from zero (0.125 → 0.13, -0.125 → -0.13).
//
// Written in files and CSV with a point (12.50); shown to the operator with
// the locale's decimal separator (12,50 under ru_RU and uk_UA).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pagorix::app {

// Minor units of the currency: 1250 is 12.50.
using TMinorUnits = int64_t;
// Products of prices, counts and factors before their one rounding.
__extension__ typedef __int128 TWideAmount;

// A decimal value with exactly four decimals: 1250 is 0.1250.
inline constexpr int kFineDecimals = 4;
inline constexpr int64_t kFineUnit = 10000;

// "12", "12.5", "0.0125", "12,50" (a point or a comma, at most `decimals`
// decimals, no sign, no blanks inside, no grouping) as a count of
// 10^-decimals; nothing for anything else or a value past 10^15 units.
std::optional<int64_t> ParseDecimal(std::string_view text, int decimals);

// `value` of 10^-(exponent) units rounded to whole units of
// 10^-(exponent - drop), halves away from zero: RoundHalfAway(125, 1) is 13.
int64_t RoundHalfAway(TWideAmount value, int drop);

// "12.50" (two decimals, a point, "-" before a negative amount).
std::string MoneyText(TMinorUnits amount);
// The same with `decimal_separator` and the thousands grouped by a narrow
// no-break space where `grouped`: "1 234,50".
std::string MoneyText(TMinorUnits amount, char decimal_separator, bool grouped);

}  // namespace pagorix::app
