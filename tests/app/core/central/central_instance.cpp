// A copy of the program's core on a data folder of its own, with a
// simulated spooler, for the central log's tests that need several
// programs at once or one killed:
//
//   central_instance DIR capture JOBS FIRST_SECOND   records JOBS jobs of
//       printer P1 (job ids 1..JOBS, submitted a second apart from
//       FIRST_SECOND), each first queued, then printing, then completed,
//       and waits until the central log has them;
//   central_instance DIR drain                       waits until the central
//       log has everything the folder holds;
//   central_instance DIR service JOBS FIRST_SECOND   the same as capture,
//       by the print server's service (TServiceCore) watching the queues
//       Q1, Q2 and Q3, job N going to queue Q(N % 3 + 1).
//
// DIR/pagorix-install.ini names the central log. It prints "delivered" and
// exits 0 once everything is in, 1 when that takes longer than two minutes.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/core/central/central_connection.h"
#include "app/core/central/central_link.h"
#include "app/core/central/job_log_reader.h"
#include "app/core/main_core.h"
#include "app/core/service/service_core.h"
#include "app/core/settings/install_settings.h"
#include "app/core/tables/program_code_page.h"
#include "spooler/simulated_spooler.h"

using namespace pagorix;

namespace {

struct QuietObserver : app::TMainCoreObserver {
  void ShowMessageBox(std::string_view caption, std::string_view text, app::TMessageIcon) override {
    std::fprintf(stderr, "central_instance: %.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
                 static_cast<int>(text.size()), text.data());
  }
  void ShowErrorBox(std::string_view message) override {
    std::fprintf(stderr, "central_instance: %.*s\n", static_cast<int>(message.size()), message.data());
  }
};

bool Serve(app::TMainThreadQueue& hand_overs, const std::function<bool()>& done, std::chrono::seconds timeout) {
  return hand_overs.ServeUntil(done, std::chrono::steady_clock::now() + timeout);
}

void QuickRetries(app::TForwarderSetup& setup) {
  setup.first_retry = std::chrono::milliseconds(50);
  setup.last_retry = std::chrono::milliseconds(300);
  setup.gather = std::chrono::milliseconds(5);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: central_instance DIR capture|service JOBS FIRST_SECOND | DIR drain\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::string mode = argv[2];
  app::UseProgramCodePage(1251);
  spooler::SimulatedSpooler spooler;
  const bool service = mode == "service";
  std::vector<std::string> queues = {"P1"};
  if (service) queues = {"Q1", "Q2", "Q3"};
  for (const std::string& queue : queues) spooler.AddPrinter(queue);

  // The desktop's core, or the print server's service, on DIR.
  QuietObserver observer;
  std::unique_ptr<app::TMainCore> desktop;
  std::unique_ptr<app::TServiceJournal> journal;
  std::unique_ptr<app::TServiceCore> server;
  app::TCentralLink* central = nullptr;
  std::function<size_t()> waiting;
  std::function<void()> stop;
  app::TMainThreadQueue* hand_overs = nullptr;
  if (service) {
    app::TServiceOptions options;
    options.data_path = dir + "/data/";
    options.scheduler = "simulated";
    options.central_log = app::CentralLogSetting(dir + "/" + app::kInstallSettingsFileName);
    options.central_tuning = QuickRetries;
    options.central_notice_after = std::chrono::milliseconds(1000);
    journal = std::make_unique<app::TServiceJournal>(std::cerr, false);
    server = std::make_unique<app::TServiceCore>(spooler, options, *journal);
    server->Start();
    central = server->CentralLog();
    waiting = [&] { return server->WaitingJobs(); };
    stop = [&] { server->Stop(); };
    hand_overs = &server->HandOvers();
  } else {
    desktop = std::make_unique<app::TMainCore>(spooler, observer, dir + "/pagorix");
    desktop->SetCentralTuningForTesting(QuickRetries, 1000);
    desktop->FormCreate();
    central = desktop->CentralLog();
    waiting = [&] { return desktop->UnrecordedJobs(); };
    stop = [&] { desktop->Shutdown(); };
    hand_overs = &desktop->HandOvers();
  }
  if (!central) return 1;
  app::TCentralForwarder& forwarder = central->Forwarder();

  if ((mode == "capture" || service) && argc >= 5) {
    const int32_t jobs = std::atoi(argv[3]);
    const int64_t first_second = std::atoll(argv[4]);
    const auto queue_of = [&](int32_t id) { return queues[static_cast<size_t>(id) % queues.size()]; };
    for (int32_t id = 1; id <= jobs; ++id) {
      spooler::JobEntry job;
      job.job_id = id;
      job.user_name = "user" + std::to_string(id % 17);
      job.machine_name = "pc" + std::to_string(id % 5);
      job.total_pages = 1 + id % 9;
      job.submitted_at = first_second + id;
      job.state = spooler::JobState::kPending;
      spooler.AddJob(queue_of(id), job);
    }
    for (int32_t id = 1; id <= jobs; ++id) {
      spooler.UpdateJob(queue_of(id), id, [&](spooler::JobEntry& job) {
        job.state = spooler::JobState::kProcessing;
        job.pages_printed = 1;
      });
    }
    for (int32_t id = 1; id <= jobs; ++id) {
      spooler.UpdateJob(queue_of(id), id, [&](spooler::JobEntry& job) {
        job.state = spooler::JobState::kCompleted;
        job.ended = true;
        job.ended_at = job.submitted_at + 30;
        job.pages_printed = 1 + id % 7;
        job.impressions_completed = job.pages_printed;
      });
    }
    // Recorded once every job has its final count.
    int64_t final_pages = 0;
    for (int32_t id = 1; id <= jobs; ++id) final_pages += 1 + id % 7;
    app::TJobLogReader reader(dir + "/data/main.dbf", dir + "/data/jobs_detail.dbf");
    const auto recorded_pages = [&] {
      std::vector<app::TLoggedJob> logged;
      reader.ReadRange(1, reader.RecordCount(), logged);
      int64_t pages = 0;
      for (const app::TLoggedJob& record : logged)
        if (record.job) pages += record.job->pages;
      return pages;
    };
    if (!Serve(
            *hand_overs, [&] { return recorded_pages() == final_pages; }, std::chrono::seconds(120)))
      return 1;
    std::printf("recorded\n");
    std::fflush(stdout);
  } else if (mode != "drain") {
    std::fprintf(stderr, "central_instance: unknown mode %s\n", mode.c_str());
    return 2;
  }
  // Served until the forwarder has sent everything (and a last scan after
  // the last change has run).
  const bool delivered = Serve(
      *hand_overs, [&] { return forwarder.AllDelivered() && waiting() == 0; }, std::chrono::seconds(120));
  stop();
  if (!delivered) return 1;
  std::printf("delivered\n");
  return 0;
}
