/*
 * Turns the words after "service" into options for one TServiceCore, runs it in the foreground and
 * maps the outcome to an exit status. Control passes one way: arguments, then settings, then the
 * program's code page, then the core's options, and only then the spooler and the core. Wrong
 * arguments or unusable settings therefore end the command before the data folder is touched.
 * Usage errors go to the error stream as plain text, and later messages go through the journal.
 */
#include "app/core/service/service_command.h"

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "app/core/command/command_line.h"
#include "app/core/costs/price_list.h"
#include "app/core/service/service_core.h"
#include "app/core/service/service_journal.h"
#include "app/core/service/service_settings.h"
#include "app/core/settings/install_settings.h"
#include "app/core/tables/program_code_page.h"
#include "app/core/termination_signals.h"
#include "spooler/cups_spooler.h"

namespace pagorix::app {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: pagorix service [--settings FILE] [--data DIR]\n"
    "  the print server's service: records the jobs of every queue of the scheduler (or of\n"
    "  those the settings name in Queues=) in DIR/main.dbf and DIR/jobs_detail.dbf, until\n"
    "  SIGTERM or SIGINT; messages go to standard error (systemd's journal). The price list\n"
    "  and the quotas are prices.ini beside FILE (see README)\n"
    "  --settings FILE  default /etc/pagorix/pagorix-service.ini (every default when it is absent)\n"
    "  --data DIR       default /var/lib/pagorix\n";

// Not derived from std::exception, so only the handler around ReadArguments in RunServiceCommand
// catches it and turns it into status 2.
struct TUsageError {
  std::string message;
};

// An empty optional means the option was not given. RunServiceCommand relies on this: a settings
// file that was named must exist, while the default one may be absent.
struct TServiceArguments {
  std::optional<std::string> settings;
  std::optional<std::string> data;
};

TServiceArguments ReadArguments(std::span<const std::string> args) {
  TServiceArguments read;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::optional<std::string>* target = nullptr;
    std::string name;
    if (arg == "--settings" || arg.starts_with("--settings=")) {
      target = &read.settings;
      name = "--settings";
    } else if (arg == "--data" || arg.starts_with("--data=")) {
      target = &read.data;
      name = "--data";
    } else {
      throw TUsageError{"unknown option \"" + arg + "\""};
    }
    std::string value;
    // A longer word can only be the "=" form here: "--data=/srv" has 11 characters against 6 in
    // the name, so the value starts at index 7. "--data=" yields an empty value, which is refused
    // below.
    if (arg.size() > name.size()) {
      value = arg.substr(name.size() + 1);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      throw TUsageError{name + " needs a value"};
    }
    if (value.empty()) throw TUsageError{name + " needs a value"};
    if (*target) throw TUsageError{name + " is given twice"};
    *target = value;
  }
  return read;
}

// Used in the core's messages only; the connection itself is made from CupsOptionsFor. A host
// "print1" with port 631 gives "print1:631", while one starting with "/" is a path and gets no
// port. Without a host, a non-empty CUPS_SERVER is shown.
std::string SchedulerName(const TPrintServer& server) {
  if (!server.host.empty())
    return server.host.front() == '/' ? server.host : server.host + ":" + std::to_string(server.port);
  const char* variable = std::getenv("CUPS_SERVER");
  return variable && *variable ? std::string(variable) : std::string("локальный");
}

// The trailing slash is required, since the core appends file names directly, as in data_path +
// "main.dbf". From the working directory /srv, "a/../jobs" becomes "/srv/jobs/". The folder need
// not exist yet, because normalising works on the text alone; OpenTables creates it.
std::string FolderPath(const std::string& folder) {
  std::error_code error;
  fs::path path = fs::absolute(folder, error);
  if (error) path = folder;
  std::string text = path.lexically_normal().string();
  if (text.empty() || text.back() != '/') text += '/';
  return text;
}

}  // namespace

std::string_view ServiceCommandUsage() { return kUsage; }

int RunServiceCommand(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  if (AsksForHelp(args)) {
    out << kUsage;
    return 0;
  }
  TServiceArguments arguments;
  try {
    arguments = ReadArguments(args);
  } catch (const TUsageError& error) {
    err << "pagorix service: " << error.message << "\n" << kUsage;
    return 2;
  }
  TServiceJournal journal(err, TServiceJournal::StandardErrorIsTheJournal());
  const std::string settings_path = arguments.settings.value_or(kServiceSettingsPath);
  TServiceSettings settings;
  try {
    std::error_code error;
    // The error_code overload does not throw: a path that cannot be examined counts as absent.
    if (!fs::exists(settings_path, error)) {
      // The default file may be left out; one that is named must be there.
      if (arguments.settings) throw EInstallSettingsError("There is no settings file " + settings_path);
      journal.Warning("Файла настроек " + settings_path + " нет: действуют настройки по умолчанию");
    }
    settings = LoadServiceSettings(settings_path);
  } catch (const EInstallSettingsError& error) {
    journal.Error(error.what());
    return 1;
  }
  // Before any table opens: the job log's texts are in the code page the
  // settings name, whatever the locale the service runs under.
  UseProgramCodePage(settings.job_log_code_page);

  TServiceOptions options;
  options.data_path = FolderPath(arguments.data.value_or(kServiceDataPath));
  options.queues = settings.queues;
  options.detail.record_document_names = settings.options.record_document_names;
  options.scheduler = SchedulerName(settings.options.print_server);
  options.central_log = settings.options.central_log;
  // The price list and the quotas' limits lie beside the settings file.
  options.prices_path = PriceListPathBeside(settings_path);

  try {
    // From here on a termination signal ends the service in order, also
    // one that comes while it starts.
    TTerminationSignals termination_signals;
    // Declared before the core, which keeps a reference to it, so it is destroyed after the core's
    // destructor has run Stop.
    std::unique_ptr<spooler::Spooler> spooler =
        spooler::MakeCupsSpooler(CupsOptionsFor(settings.options.print_server));
    TServiceCore core(*spooler, options, journal);
    try {
      core.Start();
    } catch (const std::exception& error) {
      // Reported before Stop, whose own failure is swallowed so that the cause of the failed start
      // is what the operator reads. Stop acts only once, so the destructor's later call does
      // nothing.
      journal.Error(std::string("Служба не запущена: ") + error.what());
      try {
        core.Stop();
      } catch (...) {
      }
      return 1;
    }
    core.Serve(termination_signals.Descriptor());
    // Called here rather than left to the destructor, which discards exceptions: a table that
    // fails to close must reach the handler below and give status 1.
    core.Stop();
  } catch (const std::exception& error) {
    journal.Error(error.what());
    return 1;
  }
  return 0;
}

}  // namespace pagorix::app
