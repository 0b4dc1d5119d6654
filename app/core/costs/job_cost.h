// A job's cost under the price list:
//
//   cost = media factor × (price of an impression × impressions
//                          + price of a sheet × sheets)
//
// rounded once to whole minor units (kopecks), halves away from zero. The
// impressions are those printed (IMPRESSED: sides, every copy counted),
// priced as colour when the job's colour mode is color or highlight (auto
// as the list says), else as monochrome; the sheets those printed
// (SHEETS), or, when the scheduler counted none although sides were
// printed, the sheets those sides take (half of them, rounded up, for a
// two-sided job). The price is that of the job's printer on the local day
// of its submission. A cost past what TMinorUnits holds is its largest
// value (the accounting field keeps its own largest, kMostCost).
#pragma once

#include <cstdint>
#include <string>

#include "app/core/costs/money.h"
#include "app/core/costs/price_list.h"

namespace pagorix::app {

// What a job's cost is computed from (UTF-8 texts, as the accounting
// record keeps them).
struct TPricedJob {
  std::string printer;
  int64_t day = 0;  // the local day of its submission
  int64_t impressions = 0;
  int64_t sheets = 0;
  std::string sides;       // one-sided, two-sided-long-edge, ...
  std::string color_mode;  // color, monochrome, auto, ...
  std::string media;       // the PWG keyword
};

// Whether the job's impressions are priced as colour.
bool PricedAsColor(const TPriceList& list, const std::string& color_mode);

TMinorUnits JobCost(const TPriceList& list, const TPricedJob& job);

}  // namespace pagorix::app
