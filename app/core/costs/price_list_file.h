// The price list as a running program keeps it: read at the start and
// read again when the file changes (its size, time or inode), so that an
// administrator's edit applies from the next job on without a restart. A
// list that cannot be used is said once for each change of the file, and
// meanwhile nothing is priced (the jobs keep an empty cost and are priced
// at a later start, once the list is right).
#pragma once

#include <memory>
#include <string>

#include "app/core/costs/price_list.h"

namespace pagorix::app {

class TPriceListFile {
 public:
  explicit TPriceListFile(std::string path);

  // The list as the file holds it now; `problem` gets the message when the
  // file changed into one that cannot be used (empty otherwise).
  std::shared_ptr<const TPriceList> Current(std::string* problem = nullptr);
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::string seen_;  // the file's identity when it was read last
  std::shared_ptr<const TPriceList> list_;
};

// The operator's words (UTF-8) for a price list that cannot be used.
std::string PriceListProblemNotice(const std::string& problem);

}  // namespace pagorix::app
