/*
 * Carries out the "central" command: it checks the arguments, takes the connection and code page
 * from the install settings, and loads one job file into the central log. The file is read twice,
 * first to count its records and find damage, then to deliver them in batches. Results go to out
 * and errors to err; the exit code is 2 for wrong usage, 1 for a failure while working and 0 for
 * success or help.
 */
#include "app/core/central/central_command.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <map>
#include <optional>

#include "app/core/central/central_connection.h"
#include "app/core/central/central_import.h"
#include "app/core/central/central_state.h"
#include "app/core/command/command_line.h"
#include "app/core/settings/install_settings.h"
#include "app/core/tables/program_code_page.h"
#include "dbf/Dbf.h"
#include "platform/codepage.h"
#include "platform/host_name.h"

namespace pagorix::app {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: pagorix central import FILE --installation ID [--host NAME] [--code-page N]\n"
    "\n"
    "import: loads FILE into the central log that CentralLog= in pagorix-install.ini names,\n"
    "  as the records of installation ID. FILE is a job log (main.dbf, with the\n"
    "  jobs_detail.dbf beside it) or an archive file of \"Архивация и очистка\" (NAME.xls,\n"
    "  with NAME jobs_detail.dbf beside it). A second import of the same file adds nothing.\n"
    "  --host NAME: the installation's computer (default: the name the server knows, else\n"
    "  this computer's); --code-page N: the code page of the file's texts (default:\n"
    "  JobLogCodePage of pagorix-install.ini).\n"
    "\n"
    "--help or -h, in any place, prints this text.\n";

// Thrown by ReadArguments and caught in RunCentralCommand, which prints the text followed by the
// usage.
struct UsageError {
  std::string what;
};

// An empty optional means the option was not given; RunCentralCommand then works out the default.
struct ImportJob {
  std::string file;
  std::string installation;
  std::optional<std::string> host;
  std::optional<int> code_page;
};

ImportJob ReadArguments(std::span<const std::string> args) {
  if (args.empty()) throw UsageError{"what to do? (import)"};
  if (args[0] != "import") throw UsageError{"unknown command \"" + args[0] + "\""};
  ImportJob job;
  std::map<std::string, std::string> options;
  std::vector<std::string> files;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.rfind("--", 0) != 0) {
      files.push_back(arg);
      continue;
    }
    // Without an equals sign find gives npos, and substr then returns the whole argument as the
    // name.
    const size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    if (name != "--installation" && name != "--host" && name != "--code-page")
      throw UsageError{"unknown option " + name};
    // The map is keyed by the bare name, so "--host=a --host b" is caught as well.
    if (options.count(name)) throw UsageError{name + " given twice"};
    // Both "--host=pc1" and "--host pc1" store "pc1". The second form advances i, so the value is
    // not taken for a FILE; the next argument is taken as it stands, even if it begins with "--".
    if (equals != std::string::npos)
      options[name] = arg.substr(equals + 1);
    else if (i + 1 < args.size())
      options[name] = args[++i];
    else
      throw UsageError{name + " needs a value"};
  }
  if (files.size() != 1) throw UsageError{files.empty() ? "import needs a FILE" : "import takes one FILE"};
  job.file = files[0];
  if (!options.count("--installation")) throw UsageError{"import needs --installation ID"};
  job.installation = options["--installation"];
  if (!ValidInstallationId(job.installation))
    throw UsageError{"--installation wants an id of printable characters without blanks"};
  if (options.count("--host")) job.host = options["--host"];
  if (options.count("--code-page")) {
    const std::string& text = options["--code-page"];
    int code_page = 0;
    // from_chars stops at the first character that is not part of the number: "1251x" yields 1251
    // with end at the "x", and the comparison with the text's end rejects it. An empty value fails
    // with an error code.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), code_page);
    if (error != std::errc() || end != text.data() + text.size() || code_page <= 0 ||
        !platform::CodePageAvailable(code_page))
      throw UsageError{"--code-page wants a code page this system converts (1251, 866, 65001, ...), not \"" + text +
                       "\""};
    job.code_page = code_page;
  }
  return job;
}

}  // namespace

std::string_view CentralCommandUsage() { return kUsage; }

int RunCentralCommand(std::span<const std::string> args, const std::string& executable_path, std::ostream& out,
                      std::ostream& err) {
  // Comes before the parsing, so help is printed even when the other arguments are wrong.
  if (AsksForHelp(args)) {
    out << kUsage;
    return 0;
  }
  ImportJob job;
  try {
    job = ReadArguments(args);
  } catch (const UsageError& usage) {
    err << "pagorix central: " << usage.what << "\n" << kUsage;
    return 2;
  }
  const std::string settings = InstallSettingsPathFor(executable_path);
  std::string conninfo;
  int code_page = 0;
  try {
    conninfo = LoadInstallOptions(settings).central_log;
    // The settings' code page is read only when the option does not override it and the file
    // exists; otherwise code_page stays 0.
    if (!job.code_page && fs::exists(settings)) code_page = LoadJobLogCodePage(settings);
  } catch (const EInstallSettingsError& error) {
    err << "pagorix central: " << error.what() << "\n";
    return 1;
  }
  if (conninfo.empty()) {
    err << "pagorix central: no central log is set (CentralLog= in " << settings << ")\n";
    return 1;
  }
  // The command line wins over the settings. This must come before the page is read back for the
  // two passes over the file.
  UseProgramCodePage(job.code_page.value_or(code_page));
  const int texts_code_page = ProgramCodePage();

  // Both are filled by the first pass. The messages below rely on them: records as the total to
  // send, without_job as the number left out.
  int64_t records = 0, without_job = 0;
  TImportSource source;
  try {
    // An import error in this pass ends the command before any connection to the central log is
    // made.
    source = FindImportSource(job.file);
    // Read whole first: a file damaged half-way sends nothing.
    without_job = ReadImportRecords(source, texts_code_page, 5000, [&](std::vector<central::TCentralJob>& batch) {
      records += static_cast<int64_t>(batch.size());
    });
  } catch (const EImportError& error) {
    err << "pagorix central import: " << error.what() << "\n";
    return 1;
  }

  int64_t sent = 0;
  central::TDeliveryCounts rows;
  try {
    central::TCentralLog log(CentralConnectionOptions(conninfo, TCentralUse::kSummary));
    central::TInstallation installation{job.installation, job.host.value_or("")};
    // The server is asked only when --host is absent. An installation it knows keeps its host name
    // there; for an unknown one this computer's name is used.
    if (!job.host) {
      const central::TInstallationState known = log.State(job.installation);
      installation.host_name = known.known ? known.host_name : platform::HostName();
    }
    // Second pass over the same source with the same code page, this time delivering. The row
    // counts of the batches are summed for the closing message.
    ReadImportRecords(source, texts_code_page, 5000, [&](std::vector<central::TCentralJob>& batch) {
      const central::TDeliveryCounts counts = log.Deliver(installation, batch);
      rows.inserted += counts.inserted;
      rows.updated += counts.updated;
      rows.unchanged += counts.unchanged;
      // Added only after Deliver has returned, so a batch that throws is not counted. If two
      // batches of 5000 went through and the third of 12000 records failed, the message says 10000
      // of 12000.
      sent += static_cast<int64_t>(batch.size());
    });
    out << "Imported " << records << " records of " << source.path << " into the central log at " << log.Server()
        << " as installation " << installation.id << " (" << installation.host_name << "): " << rows.inserted
        << " new, " << rows.updated << " changed, " << rows.unchanged << " as the server had them";
    if (without_job > 0) out << "; " << without_job << " records that name no job were left out";
    out << "\n";
    return 0;
  } catch (const central::ECentralError& error) {
    err << "pagorix central import: " << error.what() << " (" << sent << " of " << records
        << " records were sent; an import run again sends the rest and adds nothing twice)\n";
    // Batches delivered before the error are not taken back here, which is why the message tells
    // how far the import came.
    return 1;
  } catch (const EImportError& error) {
    // The file is read anew in the second pass, so it can still fail here although the first pass
    // succeeded.
    err << "pagorix central import: " << error.what() << "\n";
    return 1;
  }
}

}  // namespace pagorix::app
