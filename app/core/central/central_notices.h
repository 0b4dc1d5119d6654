// What the operator is told about the central log, and the lines of the
// events file (Russian, UTF-8).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "central/central_error.h"

namespace pagorix::app {

// The status bar's text while the server cannot be reached or refuses.
std::string CentralTroubleStatus(central::TCentralFailure failure, int64_t waiting);
// The one message of the trouble (the tray), naming the server and why.
std::string CentralTroubleMessage(central::TCentralFailure failure, std::string_view server, std::string_view why,
                                  int64_t waiting);
// The same when this computer's tables or mark could not be read or
// written for the server.
std::string CentralUnreadableStatus(int64_t waiting);
std::string CentralUnreadableMessage(std::string_view why, int64_t waiting);
// The one message when everything is in again.
std::string CentralBackMessage(int64_t delivered);

// The status while the records waiting go in after a trouble.
std::string CentralSendingStatus(int64_t waiting);

// The events file's lines (event name and text).
std::string CentralTroubleEvent(central::TCentralFailure failure);
std::string CentralTroubleEventText(std::string_view server, std::string_view why, int64_t waiting);
std::string CentralBackEventText(std::string_view server, int64_t delivered);
std::string CentralOffEventText(std::string_view why);

}  // namespace pagorix::app
