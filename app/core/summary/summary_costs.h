// What a summary takes from the costs' settings beside the installation
// settings (pagorix-install.ini): the currency of the price list
// (prices.ini), for the cost columns' titles and formats, and who belongs
// to which department (departments.ini), for the totals per department and
// the department filter. The costs themselves are the accounting table's.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/core/costs/departments.h"
#include "app/core/summary/summary.h"

namespace pagorix::app {

struct TSummaryCosts {
  // Empty when no price list prices anything (or it cannot be used: the
  // start says why).
  std::string currency;
  std::shared_ptr<const TDepartments> departments;
};

// Reads both files beside `install_settings_path`. A price list that
// cannot be used gives no currency; departments.ini that cannot be read
// throws EDepartmentsError naming it.
TSummaryCosts LoadSummaryCosts(const std::string& install_settings_path);

// The request's currency and departments, where it has none yet.
void ApplySummaryCosts(const TSummaryCosts& costs, TSummaryRequest& request);

// The department filter's choices: the departments the file names, then
// "без отдела".
std::vector<std::string> DepartmentChoices(const TSummaryCosts& costs);

}  // namespace pagorix::app
