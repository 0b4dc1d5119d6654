/*
 * Writes each standing into the summary as a line of use, limit and period, filed by name under
 * users or departments, where a later standing of the same name replaces the earlier.
 */
#include "app/core/quota/quota_summary.h"

namespace pagorix::app {

void MarkQuotasInSummary(const std::vector<TQuotaStanding>& standings, const std::string& currency,
                         TSummary& summary) {
  for (const TQuotaStanding& standing : standings) {
    std::string text = LimitAmountText(standing.limit, standing.used, currency, '.') + " из " +
                       LimitAmountText(standing.limit, standing.limit.amount, currency, '.') + ", " +
                       QuotaPeriodName(standing.period);
    // Reaching the limit is enough: 10 pages of 10 are already marked.
    if (standing.Over()) text += ", исчерпана";
    (standing.department ? summary.department_quotas : summary.user_quotas)[standing.name] = std::move(text);
  }
}

}  // namespace pagorix::app
