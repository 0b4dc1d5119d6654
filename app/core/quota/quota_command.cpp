/*
 * Answers `pagorix quota`: status prints use against the limits, reset and release write an
 * operator's mark for one user, and release also frees that user's held jobs. The second
 * RunQuotaCommand takes the place words out of the arguments, builds a TQuotaCommandSetup from the
 * desktop program's or the service's files and hands it to the first, which parses the rest and
 * dispatches. Status gets its rows from QuotaReportNow, which reads the use from the central log
 * when one is set and from the local job log otherwise. Mark writes to the same one of the two.
 * Wrong words end in exit code 2, other failures in 1.
 */
#include "app/core/quota/quota_command.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <iomanip>
#include <memory>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>

#include "app/core/accounting/job_detail.h"
#include "app/core/central/central_connection.h"
#include "app/core/command/command_line.h"
#include "app/core/costs/price_list.h"
#include "app/core/costs/price_list_file.h"
#include "app/core/quota/quota_keeper.h"
#include "app/core/service/service_command.h"
#include "app/core/service/service_settings.h"
#include "app/core/settings/install_settings.h"
#include "app/core/settings/program_paths.h"
#include "platform/ini_file.h"
#include "central/central_log.h"
#include "spooler/cups_spooler.h"

namespace pagorix::app {
namespace {

// Goes to `out` when help is asked for and to `err` after a usage error. The place words are
// described here although only the second RunQuotaCommand takes them; the first refuses them as
// unexpected.
constexpr const char* kUsage =
    "usage: pagorix quota status [--user USER]\n"
    "       pagorix quota reset USER\n"
    "       pagorix quota release USER\n"
    "  with --service, or --settings FILE and --data DIR, in any place: the print server's\n"
    "  service's (prices.ini beside FILE, default /etc/pagorix/pagorix-service.ini; DIR\n"
    "  default /var/lib/pagorix; its CentralLog= and print server)\n"
    "\n"
    "The limits are the section [Quotas] of prices.ini (see README).\n"
    "status: each limited user's and department's use in the current period, the limit\n"
    "  and what is left; --user USER: that user's and the user's department's only.\n"
    "reset: the user's period starts again now; the jobs printed before do not count\n"
    "  for the user's own limit (a department's counts them still).\n"
    "release: the user's jobs held for a quota print now, and the user's jobs are not\n"
    "  held again until the period starts again.\n"
    "\n"
    "--help or -h, in any place, prints this text.\n";

// Not derived from std::exception, so a handler for that type lets it through. It needs a catch of
// its own, which prints the usage text and returns 2.
struct UsageError {
  std::string what;
};

// A user name as the resets file keeps it: one line, no '=' (the file's
// own marks), not empty.
bool UsableUserName(const std::string& user) {
  // In an INI file a line starting with '[' is a section header and one starting with ';' or '#' a
  // comment, so such a name would not read back as a key. The check runs before the place of the
  // marks is looked at and so binds the central log too.
  if (user.empty() || user.front() == '[' || user.front() == ';' || user.front() == '#') return false;
  return std::none_of(user.begin(), user.end(), [](char c) { return c == '=' || c == '\n' || c == '\r' || c == '\0'; });
}

std::string Padded(const std::string& text, size_t width) {
  // Columns by characters, not bytes (the names are UTF-8).
  size_t characters = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped. "Кто" is 6 bytes but counts
  // as 3, so a width of 24 adds 21 spaces.
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
  // A text that fills or overruns its column is not cut and still gets one space, so it does not
  // run into the next column.
  return text + std::string(characters < width ? width - characters : 1, ' ');
}

// Returns 0 also when no quota is set or the user has none, since both are answers; 1 means that
// the job log did not open. Errors from the rules, the departments or the central log go up to
// RunQuotaCommand as exceptions.
int Status(const TQuotaCommandSetup& setup, const std::optional<std::string>& only_user, std::ostream& out,
           std::ostream& err) {
  dbf::TDbf job_log;
  DeclareJobLogForReading(job_log, setup.data_path);
  if (!OpenJobLogForReading(job_log, err)) return 1;
  TQuotaReport report = QuotaReportNow(setup, job_log);
  job_log.Close();
  if (!report.in_force) {
    out << "Квоты не заданы (раздел [Quotas] файла " << setup.prices_path << ").\n";
    return 0;
  }
  const std::string& currency = report.currency;
  std::vector<TQuotaStanding>& standings = report.standings;
  // The report carries standings only. The rules are needed again to tell a user without a limit
  // from a limited user who merely has no row.
  const TQuotaRules rules = TQuotaRules::Load(setup.prices_path, currency);
  const TDepartments departments = TDepartments::Load(DepartmentsPathBeside(setup.prices_path), setup.groups);
  const TQuotaPeriod month = CurrentQuotaPeriod(TQuotaPeriodKind::kMonth);
  const TQuotaPeriod week = CurrentQuotaPeriod(TQuotaPeriodKind::kWeek);
  if (only_user) {
    const std::string& department = departments.Of(*only_user);
    // Keeps the user's own row and that of the user's department. The department flag is looked at
    // first because a user and a department may bear the same name.
    std::erase_if(standings, [&](const TQuotaStanding& standing) {
      return standing.department ? standing.name != department : standing.name != *only_user;
    });
    // A user with a limit of every user who printed nothing yet.
    if (rules.ForUser(*only_user) &&
        std::none_of(standings.begin(), standings.end(), [](const TQuotaStanding& s) { return !s.department; })) {
      // QuotaStandings finds the users under the every-user limit by their use, so one without use
      // in the period has no row. It is made here with nothing used and put before the
      // department's.
      TQuotaStanding standing;
      standing.name = *only_user;
      standing.limit = *rules.ForUser(*only_user);
      standing.period = standing.limit.period == TQuotaPeriodKind::kWeek ? week : month;
      standings.insert(standings.begin(), standing);
    }
    if (standings.empty()) {
      out << *only_user << ": квоты нет\n";
      return 0;
    }
  }
  const char separator = OperatorDecimalSeparator();
  out << Padded("Кто", 24) << Padded("Израсходовано", 16) << Padded("Квота", 16) << Padded("Осталось", 16)
      << "Период\n";
  for (const TQuotaStanding& standing : standings) {
    // The job that reaches a limit still prints, so use can pass it. With 520 used of 500 the
    // difference is -20 and 0 is shown.
    const int64_t left = std::max<int64_t>(0, standing.limit.amount - standing.used);
    std::string who = standing.department ? "отдел " + standing.name : standing.name;
    std::string note;
    // QuotaStandings sets since and released for users only, so a department's row can bear just
    // the first of these notes.
    if (standing.Over()) note += ", исчерпана";
    if (standing.since) note += ", сброшена";
    if (standing.released) note += ", задания отпущены";
    out << Padded(who, 24) << Padded(LimitAmountText(standing.limit, standing.used, currency, separator), 16)
        << Padded(LimitAmountText(standing.limit, standing.limit.amount, currency, separator), 16)
        << Padded(LimitAmountText(standing.limit, left, currency, separator), 16) << QuotaPeriodName(standing.period)
        << note << "\n";
  }
  return 0;
}

// Sleeps until the system clock's next whole second.
void WaitForTheNextSecond() {
  const auto now = std::chrono::system_clock::now();
  // ceil leaves a time that is already a whole second as it is. The added millisecond makes
  // exactly 10.000 round up to 11 instead of staying at 10 with no wait at all.
  std::this_thread::sleep_until(std::chrono::ceil<std::chrono::seconds>(now + std::chrono::milliseconds(1)));
}

// Where the operator's marks are kept: the central log's, else the data
// folder's file.
// Job times are whole seconds, so a reset takes effect at the end of the
// second it is asked in: the jobs of that second were submitted before it
// (a job time of the same second compares equal, not earlier). The command
// returns only once that second has passed, so that every job submitted
// after it counts again.
void Mark(const TQuotaCommandSetup& setup, const std::string& user, bool reset) {
  // The clock is read before the wait. A reset asked for at 10.4 is stamped 11 and the wait ends
  // at 11, so a job of second 10 is earlier than the mark and one of second 11 is not. A release
  // is only looked up by its period, so it takes the current second and does not wait.
  const int64_t now = reset ? NowUnixSeconds() + 1 : NowUnixSeconds();
  if (reset) WaitForTheNextSecond();
  if (setup.central) {
    central::TCentralLog log(*setup.central);
    reset ? log.MarkQuotaReset(user, now) : log.MarkQuotaRelease(user, now);
    return;
  }
  const std::string path = setup.data_path + kQuotaResetsFileName;
  reset ? MarkReset(path, user, now) : MarkRelease(path, user, now);
}

int Release(const TQuotaCommandSetup& setup, const std::string& user, std::ostream& out, std::ostream& err) {
  // The mark is written before any job is freed, so that a running keeper can find the release and
  // does not hold the same jobs again. It also stays when the print server fails below.
  Mark(setup, user, false);
  if (!setup.spooler) {
    out << "Задания пользователя " << user << " будут отпущены работающей программой.\n";
    return 0;
  }
  bool ok = false;
  // QuotaHoldReason puts this prefix before every reason, which is how the jobs are found again.
  // Unlike the keeper's own release pass, this one does not narrow them by printer.
  const std::vector<spooler::HeldJob> held = setup.spooler->ListHeldJobs(std::string(kHoldReasonPrefix), &ok);
  if (!ok) {
    err << "pagorix quota: the print server does not answer; the running program releases the jobs of " << user
        << " when it can\n";
    return 1;
  }
  int released = 0;
  int failed = 0;
  for (const spooler::HeldJob& job : held) {
    if (job.user_name != user) continue;
    std::string error;
    // One refusal does not end the loop: the remaining jobs are still tried, and the failure shows
    // in the exit code.
    if (setup.spooler->ReleaseJob(job.job_id, &error)) {
      ++released;
    } else {
      ++failed;
      err << "pagorix quota: job " << job.job_id << " not released: " << error << "\n";
    }
  }
  out << "Пользователь " << user << ": отпущено заданий: " << released << "\n";
  return failed ? 1 : 0;
}

}  // namespace

TQuotaReport QuotaReportNow(const TQuotaCommandSetup& setup, dbf::TDbf& job_log) {
  TQuotaReport report;
  try {
    report.currency = TPriceList::Load(setup.prices_path).Currency();
  } catch (const EPriceListError&) {
    // Limits in money are then refused below, by name.
  }
  const TQuotaRules rules = TQuotaRules::Load(setup.prices_path, report.currency);
  report.in_force = !rules.Empty();
  // Without limits neither the departments nor the use is read, and the caller learns it from
  // in_force.
  if (!report.in_force) return report;
  const TDepartments departments = TDepartments::Load(DepartmentsPathBeside(setup.prices_path), setup.groups);
  if (setup.central) {
    const TCentralQuotaSnapshot snapshot = TCentralQuotaUse::Ask(*setup.central);
    // The periods come from the snapshot and not from this machine's clock, because the use in it
    // was counted for exactly those.
    report.standings = QuotaStandings(rules, departments, snapshot.marks, snapshot.month, snapshot.week,
                                      [&](const TQuotaPeriod& period, bool resets) -> TUseByUser {
                                        // The "own" maps count from each user's reset and serve
                                        // the users' limits; the "all" maps ignore resets and
                                        // serve the departments'.
                                        if (period == snapshot.week) return resets ? snapshot.week_own : snapshot.week_all;
                                        return resets ? snapshot.month_own : snapshot.month_all;
                                      });
    return report;
  }
  const TQuotaMarks marks = LoadQuotaMarks(setup.data_path + kQuotaResetsFileName);
  const TQuotaPeriod month = CurrentQuotaPeriod(TQuotaPeriodKind::kMonth);
  const TQuotaPeriod week = CurrentQuotaPeriod(TQuotaPeriodKind::kWeek);
  TLocalQuotaUse use;
  // One load serves both periods, so it starts at the earlier beginning. If the week began on the
  // 29th and the month on the 1st after it, the load starts at the 29th.
  use.Load(job_log, setup.data_path + kJobDetailFileName, std::min(month.begins, week.begins));
  report.standings =
      QuotaStandings(rules, departments, marks, month, week, [&](const TQuotaPeriod& period, bool resets) {
        // Empty marks make the count ignore every reset, as the departments' rows need.
        return use.UseIn(period, resets ? marks : TQuotaMarks());
      });
  return report;
}

std::string_view QuotaCommandUsage() { return kUsage; }

int RunQuotaCommand(std::span<const std::string> args, const TQuotaCommandSetup& setup, std::ostream& out,
                    std::ostream& err) {
  // Looked for before anything is parsed, so help is given even beside wrong words.
  if (AsksForHelp(args)) {
    out << kUsage;
    return 0;
  }
  try {
    if (args.empty()) throw UsageError{"what to do? (status, reset, release)"};
    const std::string& what = args[0];
    if (what == "status") {
      std::optional<std::string> user;
      for (size_t i = 1; i < args.size(); ++i) {
        // Both --user NAME and --user=NAME are taken, once. A second one, a --user at the end
        // without a name and any other word fall through to the error. The 7 below is the length
        // of "--user=".
        if (args[i] == "--user" && i + 1 < args.size() && !user)
          user = args[++i];
        else if (args[i].starts_with("--user=") && !user)
          user = args[i].substr(7);
        else
          throw UsageError{"unexpected \"" + args[i] + "\""};
      }
      // `--user=` passes the loop with an empty name, which is refused here.
      if (user && user->empty()) throw UsageError{"--user needs a name"};
      return Status(setup, user, out, err);
    }
    if (what != "reset" && what != "release") throw UsageError{"unknown command \"" + what + "\""};
    // Exactly one name may follow. An unquoted name with a space arrives as two arguments and is
    // refused rather than cut short.
    if (args.size() != 2) throw UsageError{what + " takes one USER"};
    const std::string& user = args[1];
    if (!UsableUserName(user)) throw UsageError{"\"" + user + "\" is no user name"};
    if (what == "release") return Release(setup, user, out, err);
    // Returns only when the second of the reset is over, so the message below appears once the new
    // count has begun.
    Mark(setup, user, true);
    out << "Квота пользователя " << user << " начата заново.\n";
    return 0;
  } catch (const UsageError& error) {
    err << "pagorix quota: " << error.what << "\n" << kUsage;
    return 2;
  } catch (const std::exception& error) {
    err << "pagorix quota: " << error.what() << "\n";
    return 1;
  }
}

namespace {

// Whose quotas the command works on: the desktop program's beside the
// executable, or the print server's service's (--service, --settings FILE,
// --data DIR), those words taken out of `args`.
struct TQuotaPlace {
  // Set by --settings and --data as well: either of them alone chooses the service, and the one
  // not given keeps the service's default.
  bool service = false;
  std::optional<std::string> settings, data;
};

// Erases each place word together with its value, so that what is left starts with the command
// word wherever the place words stood. A missing, empty or repeated value throws UsageError; a
// repeated --service is accepted.
TQuotaPlace TakeQuotaPlace(std::vector<std::string>& args) {
  TQuotaPlace place;
  for (size_t i = 0; i < args.size();) {
    const std::string arg = args[i];
    std::optional<std::string>* target = nullptr;
    std::string name;
    if (arg == "--service") {
      place.service = true;
      // i is not advanced after an erase, because the next argument has moved into this position.
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    if (arg == "--settings" || arg.starts_with("--settings=")) {
      target = &place.settings;
      name = "--settings";
    } else if (arg == "--data" || arg.starts_with("--data=")) {
      target = &place.data;
      name = "--data";
    } else {
      ++i;
      continue;
    }
    size_t taken = 1;
    std::string value;
    // An argument longer than the name is the form with '=': "--data=/x" has 9 characters against
    // 6, and its value starts at 7. Otherwise the next argument is the value, whatever it looks
    // like, and both are erased.
    if (arg.size() > name.size()) {
      value = arg.substr(name.size() + 1);
    } else if (i + 1 < args.size()) {
      value = args[i + 1];
      taken = 2;
    }
    if (value.empty()) throw UsageError{name + " needs a value"};
    if (*target) throw UsageError{name + " is given twice"};
    *target = value;
    place.service = true;
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i + taken));
  }
  return place;
}

// Gives data_path the form its users need: file names are appended to it without a separator, so
// it must end with '/'. From /srv, "data/../q" becomes "/srv/q/". If no absolute path can be made,
// the given text is normalised as it is.
std::string FolderPathOf(const std::string& folder) {
  std::error_code error;
  std::filesystem::path path = std::filesystem::absolute(folder, error);
  if (error) path = folder;
  std::string text = path.lexically_normal().string();
  if (text.empty() || text.back() != '/') text += '/';
  return text;
}

}  // namespace

int RunQuotaCommand(std::span<const std::string> given, const std::string& executable_path, std::ostream& out,
                    std::ostream& err) {
  std::vector<std::string> args(given.begin(), given.end());
  TQuotaPlace place;
  try {
    // Left out when help is asked for: a place word without a value would end in a usage error, or
    // would take --help for its value.
    if (!AsksForHelp(args)) place = TakeQuotaPlace(args);
  } catch (const UsageError& error) {
    err << "pagorix quota: " << error.what << "\n" << kUsage;
    return 2;
  }
  TQuotaCommandSetup setup;
  // Keeps its defaults for the desktop program; only the service's settings replace them.
  spooler::CupsSpoolerOptions scheduler;
  try {
    std::string conninfo;
    if (place.service) {
      // The service's files: its settings name its central log and its
      // scheduler; the price list lies beside them.
      const std::string settings_path = place.settings.value_or(kServiceSettingsPath);
      const TServiceSettings settings = LoadServiceSettings(settings_path);
      setup.data_path = FolderPathOf(place.data.value_or(kServiceDataPath));
      setup.prices_path = PriceListPathBeside(settings_path);
      conninfo = settings.options.central_log;
      scheduler = CupsOptionsFor(settings.options.print_server);
    } else {
      const TProgramPaths paths = ResolveProgramPaths(executable_path);
      setup.data_path = paths.DataPath;
      setup.prices_path = PriceListPathBeside(InstallSettingsPathFor(executable_path));
      conninfo = CentralLogSetting(InstallSettingsPathFor(executable_path));
    }
    // An empty setting leaves central unset, and both the use and the marks then stay in local
    // files.
    if (!conninfo.empty()) setup.central = CentralConnectionOptions(conninfo, TCentralUse::kSummary);
  } catch (const std::exception& error) {
    err << "pagorix quota: " << error.what() << "\n";
    return 1;
  }
  std::unique_ptr<spooler::Spooler> spooler;
  // Only release needs the print server, so status and reset make no spooler. The word is looked
  // for after the place words are gone. The unique_ptr owns the spooler and must outlive the call
  // below, which works with the raw pointer in setup.
  if (!args.empty() && args[0] == "release") {
    spooler = spooler::MakeCupsSpooler(scheduler);
    setup.spooler = spooler.get();
  }
  return RunQuotaCommand(args, setup, out, err);
}

}  // namespace pagorix::app
