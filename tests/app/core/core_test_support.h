// Shared pieces of the core tests: an observer that records what the
// window would show, a program folder with a simulated spooler, and job
// entries.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/core/main_core.h"
#include "app/core/tables/program_code_page.h"
#include "dataset/FormatSettings.h"
#include "platform/datetime.h"
#include "spooler/simulated_spooler.h"
#include "support/temp_dir.h"

namespace pagorix::app::testing {

struct RecordingObserver : TMainCoreObserver {
  struct Box {
    std::string caption, text;
    TMessageIcon icon;
  };
  std::vector<Box> boxes;
  std::vector<std::string> errors;
  std::vector<std::string> statuses;
  std::vector<TWatchStatus> watch_statuses;
  void ShowMessageBox(std::string_view caption, std::string_view text, TMessageIcon icon) override {
    boxes.push_back({std::string(caption), std::string(text), icon});
  }
  void ShowErrorBox(std::string_view message) override { errors.emplace_back(message); }
  void SetStatusText(std::string_view text) override { statuses.emplace_back(text); }
  void SetWatchStatus(TWatchStatus status, std::string_view) override { watch_statuses.push_back(status); }
  int BoxesWithText(std::string_view text) const {
    int count = 0;
    for (const Box& box : boxes) count += box.text == text;
    return count;
  }
};

// A 24-hour long time format with two-digit hours for the whole test.
class FixedTimeFormat {
 public:
  explicit FixedTimeFormat(std::string long_time_format = "hh:nn:ss") : saved_(dataset::FormatSettings()) {
    dataset::TFormatSettings settings = saved_;
    settings.time_separator = ':';
    settings.long_time_format = std::move(long_time_format);
    dataset::SetFormatSettings(settings);
  }
  ~FixedTimeFormat() { dataset::SetFormatSettings(saved_); }

 private:
  dataset::TFormatSettings saved_;
};

// The engine's code pages as a locale gives them (`locale_ansi`, e.g. 1252
// under en_US.UTF-8), then the installation's choice of the program's code
// page applied as the program applies it at start (0: none); restored at
// the end.
class ProgramCodePageScope {
 public:
  ProgramCodePageScope(int locale_ansi, int locale_oem, int installation_choice)
      : saved_ansi_(dbf::DbfGlobals().AnsiCodePage()), saved_oem_(dbf::DbfGlobals().OemCodePage()) {
    dbf::DbfGlobals().SetCodePagesForTesting(locale_ansi, locale_oem);
    UseProgramCodePage(installation_choice);
  }
  ~ProgramCodePageScope() { dbf::DbfGlobals().SetCodePagesForTesting(saved_ansi_, saved_oem_); }
  ProgramCodePageScope(const ProgramCodePageScope&) = delete;
  ProgramCodePageScope& operator=(const ProgramCodePageScope&) = delete;

 private:
  int saved_ansi_, saved_oem_;
};

inline spooler::JobEntry Job(int32_t id, int64_t submitted, int32_t total_pages = 1,
                             int32_t pages_printed = 0, std::string user = "alice",
                             std::string machine = "localhost") {
  spooler::JobEntry job;
  job.job_id = id;
  job.user_name = std::move(user);
  job.machine_name = std::move(machine);
  job.total_pages = total_pages;
  job.pages_printed = pages_printed;
  job.submitted_at = submitted;
  return job;
}

// A moment given in UTC, as Unix seconds.
inline int64_t At(int year, int month, int day, int hour, int minute, int second = 0) {
  return platform::UnixSecondsFromUtc({year, month, day, hour, minute, second});
}

// A program folder (the executable would be <dir>/pagorix) with a
// simulated spooler that lists printers P1, P2 and P3.
class CoreFixture : public ::testing::Test {
 protected:
  CoreFixture() {
    spooler.AddPrinter("P1");
    spooler.AddPrinter("P2");
    spooler.AddPrinter("P3");
  }
  std::string Executable() const { return dir.File("pagorix"); }
  std::string SettingsPath() const { return dir.File("pagorix.ini"); }
  std::string DataFile(const std::string& name) const { return dir.File("data/" + name); }

  std::unique_ptr<TMainCore> MakeCore() { return std::make_unique<TMainCore>(spooler, observer, Executable()); }
  TMainCore& Start() {
    core = MakeCore();
    core->FormCreate();
    return *core;
  }

  // Serves the core's hand-over until the job log holds `records` records
  // (or 5 s pass).
  bool ServeUntilRecords(int records) {
    return core->HandOvers().ServeUntil([&] { return core->Dbf_Main().RecordCount() >= records; },
                                        std::chrono::steady_clock::now() + std::chrono::seconds(5));
  }
  bool ServeUntil(const std::function<bool()>& done, int timeout_ms = 5000) {
    return core->HandOvers().ServeUntil(done,
                                        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms));
  }

  pagorix::testing::TempDir dir;
  FixedTimeFormat time_format;
  spooler::SimulatedSpooler spooler;
  RecordingObserver observer;
  std::unique_ptr<TMainCore> core;
};

}  // namespace pagorix::app::testing
