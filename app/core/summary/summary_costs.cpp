#include "app/core/summary/summary_costs.h"

#include "app/core/costs/price_list.h"

namespace pagorix::app {

TSummaryCosts LoadSummaryCosts(const std::string& install_settings_path) {
  TSummaryCosts costs;
  const std::string prices_path = PriceListPathBeside(install_settings_path);
  try {
    costs.currency = TPriceList::Load(prices_path).Currency();
  } catch (const EPriceListError&) {
    // Told at the start, and again when the file changes; the summary
    // still shows the stored costs, under a title without a currency.
  }
  costs.departments = std::make_shared<const TDepartments>(TDepartments::Load(DepartmentsPathBeside(prices_path)));
  return costs;
}

void ApplySummaryCosts(const TSummaryCosts& costs, TSummaryRequest& request) {
  if (request.currency.empty()) request.currency = costs.currency;
  if (!request.departments) request.departments = costs.departments;
}

std::vector<std::string> DepartmentChoices(const TSummaryCosts& costs) {
  std::vector<std::string> names = costs.departments ? costs.departments->Names() : std::vector<std::string>{};
  names.emplace_back(kNoDepartment);
  return names;
}

}  // namespace pagorix::app
