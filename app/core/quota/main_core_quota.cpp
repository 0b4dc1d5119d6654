// TMainCore's quotas: the keeper over the data folder and the price list
// beside the installation's settings, its notices turned into the events
// file and the observer's status and tray messages.
#include "app/core/accounting/job_detail.h"
#include "app/core/central/central_connection.h"
#include "app/core/costs/departments.h"
#include "app/core/costs/price_list_file.h"
#include "app/core/main_core.h"
#include "app/core/quota/quota_keeper.h"
#include "app/core/quota/quota_ticker.h"
#include "app/core/settings/install_settings.h"

namespace pagorix::app {

void TMainCore::StartQuotas(const std::string& central_log) {
  TQuotaSetup setup;
  setup.prices_path = PriceListPathBeside(InstallSettingsPathFor(executable_path_));
  setup.departments_path = DepartmentsPathBeside(setup.prices_path);
  setup.data_path = data_path_;
  setup.spooler = &spooler_;
  setup.printer = [this] { return watched_name_; };
  if (quota_groups_) setup.groups = quota_groups_;
  // With a central log the use is the organisation's; its answers come on
  // a thread of their own and are taken on this one.
  if (!central_log.empty()) {
    setup.central = CentralConnectionOptions(central_log, TCentralUse::kSummary);
    if (quota_central_interval_.count() > 0) setup.central_interval = quota_central_interval_;
    setup.central_answered = [this] { hand_overs_.Post([this] { QuotaTick(); }); };
  }
  quota_ = std::make_unique<TQuotaKeeper>(std::move(setup), [this](const std::string& event, const std::string& text) {
    watch_events_.Add(event, watched_name_, text);
    quota_messages_.push_back(text);
  });
  GuardQuota([&] { quota_->Start(dbf_main_, data_path_ + kJobDetailFileName); });
  const std::chrono::milliseconds interval =
      quota_tick_interval_.count() > 0 ? quota_tick_interval_ : TQuotaTicker::kInterval;
  quota_ticker_ = std::make_unique<TQuotaTicker>(interval, [this] { hand_overs_.Post([this] { QuotaTick(); }); });
}

void TMainCore::StopQuotas() {
  quota_ticker_.reset();
  quota_.reset();
}

void TMainCore::QuotaTick() {
  if (!quota_ || !dbf_main_.Active()) return;
  GuardQuota([&] { quota_->Tick(dbf_main_); });
}

void TMainCore::QuotaRecorded(std::span<const TKeyedJob> jobs) {
  if (!quota_ || !dbf_main_.Active()) return;
  GuardQuota([&] { quota_->Recorded(dbf_main_, dbf_detail_, jobs); });
}

void TMainCore::GuardQuota(const std::function<void()>& step) {
  quota_messages_.clear();
  try {
    step();
  } catch (const std::exception& error) {
    // A quota's trouble never stops the capture.
    const std::string text = std::string("Квоты: ") + error.what();
    watch_events_.Add("quota-trouble", watched_name_, text);
    quota_messages_.push_back(text);
  }
  // The window hears what changed: the status, and each notice once.
  const std::string status = quota_ ? quota_->StatusText() : std::string();
  std::vector<std::string> messages = std::move(quota_messages_);
  quota_messages_.clear();
  if (status != observed_quota_status_ && messages.empty()) messages.emplace_back();
  observed_quota_status_ = status;
  for (const std::string& message : messages) observer_.SetQuotaStatus(status, message);
}

}  // namespace pagorix::app
