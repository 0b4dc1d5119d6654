// What a summary's totals say of each user's and department's quota (its
// column "Квота"): the use of the current period, the limit and the
// period, and "исчерпана" for one over it ("11 стр. из 10 стр., январь
// 2027, исчерпана"). Amounts of money keep a point there, as the
// summary's files do.
#pragma once

#include <string>
#include <vector>

#include "app/core/quota/quota_keeper.h"
#include "app/core/summary/summary.h"

namespace pagorix::app {

void MarkQuotasInSummary(const std::vector<TQuotaStanding>& standings, const std::string& currency,
                         TSummary& summary);

}  // namespace pagorix::app
