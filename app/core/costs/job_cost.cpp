#include "app/core/costs/job_cost.h"

#include <algorithm>
#include <limits>

namespace pagorix::app {

bool PricedAsColor(const TPriceList& list, const std::string& color_mode) {
  if (color_mode == "color" || color_mode == "highlight") return true;
  return color_mode == "auto" && list.AutoIsColor();
}

TMinorUnits JobCost(const TPriceList& list, const TPricedJob& job) {
  const TPrices prices = list.PricesFor(job.printer, job.day);
  const int64_t impressions = std::max<int64_t>(job.impressions, 0);
  int64_t sheets = std::max<int64_t>(job.sheets, 0);
  if (sheets == 0 && impressions > 0) sheets = job.sides.starts_with("two-sided") ? (impressions + 1) / 2 : impressions;
  const int64_t impression_price = PricedAsColor(list, job.color_mode) ? prices.color : prices.monochrome;
  // Prices and the factor in ten-thousandths: the product in 10^-8 of the
  // currency, rounded once to its hundredths.
  const TWideAmount before_factor =
      static_cast<TWideAmount>(impression_price) * impressions + static_cast<TWideAmount>(prices.sheet) * sheets;
  // A cost past what an amount holds (a list of absurd prices and factors)
  // is the largest amount, not a product that overflows.
  const int64_t factor = prices.MediaFactor(job.media);
  constexpr int kDropped = 2 * kFineDecimals - 2;
  TWideAmount ceiling = std::numeric_limits<TMinorUnits>::max();
  for (int d = 0; d < kDropped; ++d) ceiling *= 10;
  if (factor > 0 && before_factor > ceiling / factor) return std::numeric_limits<TMinorUnits>::max();
  return RoundHalfAway(before_factor * factor, kDropped);
}

}  // namespace pagorix::app
