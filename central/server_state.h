// What the server holds of one installation, and whether it answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "central/connection.h"

namespace pagorix::central {

struct TInstallationState {
  bool known = false;  // the installation has delivered at least once
  std::string host_name;
  int64_t first_seen = 0, last_seen = 0;  // server time, UTC seconds
  int64_t rows = 0;
  // The row submitted last (the highest job key among those of that
  // moment), when there is one.
  std::optional<int64_t> newest_submitted;
  int32_t newest_job_key = 0;
  int64_t newest_pages = 0;
};

TInstallationState ReadInstallationState(TPgConnection& connection, const std::string& installation_id);

// One round trip; throws ECentralError when the server does not answer.
void Ping(TPgConnection& connection);

}  // namespace pagorix::central
