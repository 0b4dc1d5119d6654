#include "central/central_error.h"

namespace pagorix::central {

TCentralFailure FailureOfSqlState(const std::string& sqlstate) {
  if (sqlstate.size() != 5) return TCentralFailure::kUnreachable;  // no code: the connection went
  const std::string error_class = sqlstate.substr(0, 2);
  // 08 connection exception, 53 insufficient resources (too many
  // connections, disk full), 57 operator intervention (statement timeout,
  // shutdown, not yet accepting connections), 40 transaction rollback
  // (serialization failure, deadlock), 55P03 lock not available.
  if (error_class == "08" || error_class == "53" || error_class == "57" || error_class == "40" ||
      sqlstate == "55P03")
    return TCentralFailure::kUnreachable;
  // 28 invalid authorization, 42501 insufficient privilege, 3D000 no such
  // database.
  if (error_class == "28" || sqlstate == "42501" || sqlstate == "3D000") return TCentralFailure::kRefused;
  return TCentralFailure::kServer;
}

}  // namespace pagorix::central
