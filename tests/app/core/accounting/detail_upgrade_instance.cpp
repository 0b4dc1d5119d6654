// The start's upgrade of the accounting table, alone in a process of its
// own, so that a test can kill it at any point (tests/stress/
// kill_after_writes.cpp) and run it again as the next start would:
//
//   detail_upgrade_instance DATA_DIR PRICES_INI
//
// upgrades DATA_DIR/jobs_detail.dbf with the job log DATA_DIR/main.dbf and
// the price list PRICES_INI, prints "records N priced M" (or "unchanged")
// and exits 0; 1 with the error on standard error.
#include <cstdio>
#include <exception>
#include <string>

#include "app/core/accounting/detail_upgrade.h"
#include "app/core/costs/price_list.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: detail_upgrade_instance DATA_DIR PRICES_INI\n");
    return 2;
  }
  try {
    const std::string data = std::string(argv[1]) + "/";
    const pagorix::app::TDetailUpgrade upgrade =
        pagorix::app::UpgradeJobDetail(data, data + "main.dbf", pagorix::app::TPriceList::Load(argv[2]));
    if (upgrade.gained_cost)
      std::printf("records %lld priced %lld\n", static_cast<long long>(upgrade.records),
                  static_cast<long long>(upgrade.priced));
    else
      std::printf("unchanged\n");
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "detail_upgrade_instance: %s\n", error.what());
    return 1;
  }
}
