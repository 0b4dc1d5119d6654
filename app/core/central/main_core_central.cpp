// TMainCore's start of the central log: the forwarder over the data folder,
// its notices turned into the observer's status and the events file.
#include <chrono>

#include "app/core/central/central_connection.h"
#include "app/core/central/central_link.h"
#include "app/core/central/central_notices.h"
#include "app/core/main_core.h"

namespace pagorix::app {

// Starts delivery to the central log when a connection text is given; with an empty one it does
// nothing. The setup gets the data folder and the connection options, may be altered by
// central_tuning_, and moves into a TCentralLink, whose notices come back through the callback. A
// std::exception while the link is being made becomes an event and an error message, so the
// program goes on with its local log.
void TMainCore::StartCentralLog(const std::string& conninfo) {
  if (conninfo.empty()) return;
  TForwarderSetup setup;
  setup.data_path = data_path_;
  setup.connection = CentralConnectionOptions(conninfo, TCentralUse::kDelivery);
  if (central_tuning_) central_tuning_(setup);
  try {
    central_ = std::make_unique<TCentralLink>(
        std::move(setup), dbf_main_, dbf_detail_, hand_overs_,
        [this](const TCentralNotice& notice) {
          // A notice without an event changes only the observer's status and adds nothing to the
          // events file.
          if (!notice.event.empty()) watch_events_.Add(notice.event, "", notice.event_text);
          observer_.SetCentralLogStatus(notice.status, notice.message, notice.trouble);
        },
        std::chrono::milliseconds(central_notice_after_ms_));
  } catch (const std::exception& error) {
    watch_events_.Add("central-off", "", CentralOffEventText(error.what()));
    Tell({std::string(kErrorCaption),
          std::string("Центральный журнал не используется: ") + error.what() +
              "\nЗадания записываются только на этом компьютере. Проверьте ключ CentralLog в файле "
              "pagorix-install.ini.",
          TMessageIcon::kError, false});
  }
}

}  // namespace pagorix::app
