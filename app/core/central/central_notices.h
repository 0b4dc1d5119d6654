// What the operator is told about the central log (Russian, UTF-8), and
// the lines of the events file (English, as the file's other lines).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "central/central_error.h"

namespace pagorix::app {

// The Russian word for a count: `one` for 1, 21, 31, ... (not 11), `few`
// for 2-4, 22-24, ... (not 12-14), `many` otherwise.
std::string_view RussianPlural(int64_t count, std::string_view one, std::string_view few, std::string_view many);
// "1 запись", "3 записи", "12 записей".
std::string RecordsText(int64_t count);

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

// The events file's lines (event name and text).
std::string CentralTroubleEvent(central::TCentralFailure failure);
std::string CentralTroubleEventText(std::string_view server, std::string_view why, int64_t waiting);
std::string CentralBackEventText(std::string_view server, int64_t delivered);

}  // namespace pagorix::app
