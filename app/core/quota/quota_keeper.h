// TQuotaKeeper: the quotas of a running program (the desktop's core or the
// print server's service). After every capture step it knows each limited
// user's and department's use of the current period (quota_use.h, or the
// central log's, which the server adds up for the whole organisation), and
//
//   - tells once per period, as the use passes 80 % and 100 % of a limit
//     (a use that passes both at once is told at 100 % only), through its
//     notify callback: the events file's line, the window's tray message
//     and status, the service's journal; the levels told are kept in
//     data/quota_told.ini, so a restart tells nothing twice;
//   - with Hold=yes, holds at the scheduler each job that waits to print,
//     or has begun without a page printed yet, of a user who is over a
//     limit (the user's own or the department's) without that job and was
//     not released in this period, with a reason the scheduler shows the
//     user (kHoldReasonPrefix...);
//   - releases the jobs held (those the scheduler holds with that reason,
//     on the printer watched) of users no longer over: when the period starts again (the
//     local clock, checked by Tick), after `pagorix quota reset` or
//     `release`, when a limit is raised, and at every start.
//
// The rules, the departments and the operator's resets and releases are
// read again when their files change. Everything runs on the thread that
// calls it (the capture's). With a central log the use is the
// organisation's, added up by the server, and so are the resets and
// releases (pagorix.quota_resets); a thread of the keeper's own asks for
// them every few seconds, and until the first answer nothing is told,
// held or released.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "app/core/costs/departments.h"
#include "app/core/quota/central_quota_use.h"
#include "app/core/quota/quota_marks.h"
#include "app/core/quota/quota_period.h"
#include "app/core/quota/quota_rules.h"
#include "app/core/quota/quota_use.h"
#include "app/core/tables/job_record.h"
#include "dbf/Dbf.h"
#include "spooler/spooler.h"

namespace pagorix::app {

// The beginning of every reason a job is held for; the jobs the
// scheduler holds with another reason are never released here.
inline constexpr std::string_view kHoldReasonPrefix = "Pagorix: задание задержано";

// One limit's standing in its current period.
struct TQuotaStanding {
  std::string name;  // the user's or the department's (UTF-8)
  bool department = false;
  TLimit limit;
  TQuotaPeriod period;
  int64_t used = 0;    // pages or minor units, as the limit counts
  int64_t since = 0;   // the user's reset in the period (0: none)
  bool released = false;
  bool Over() const { return used >= limit.amount; }
  // 0, 80 or 100.
  int Level() const;
};

struct TQuotaSetup {
  std::string prices_path;       // prices.ini: [Quotas] and the currency
  std::string departments_path;  // departments.ini
  std::string data_path;         // quota_resets.ini, quota_told.ini; ends with '/'
  spooler::Spooler* spooler = nullptr;  // holds and releases jobs; null: none
  // The printer whose jobs are held and released (the one watched); an
  // empty name or none: every printer's.
  std::function<std::string()> printer;
  // Or, for a program that watches several printers (the service): whether
  // the held jobs of a printer are its own to release; none: every one.
  std::function<bool(const std::string& printer)> watches;
  TUserGroups groups = SystemUserGroups;
  // The organisation's use and marks, from the central log; none: this
  // computer's job log and data/quota_resets.ini.
  std::optional<central::TConnectionOptions> central;
  std::chrono::milliseconds central_interval{10000};
  // Hears, on the central log's thread, that an answer or a trouble came
  // (the program then runs Tick on its own thread).
  std::function<void()> central_answered;
};

class TQuotaKeeper {
 public:
  // `event` is the events file's event (quota-80, quota-100, quota-hold,
  // quota-release, quota-trouble), `text` the operator's words (UTF-8).
  using TNotify = std::function<void(const std::string& event, const std::string& text)>;

  TQuotaKeeper(TQuotaSetup setup, TNotify notify);
  ~TQuotaKeeper();
  TQuotaKeeper(const TQuotaKeeper&) = delete;
  TQuotaKeeper& operator=(const TQuotaKeeper&) = delete;

  // Reads the rules and the use (the job log open, the accounting table at
  // `detail_path`), tells what is due and releases what no longer holds.
  void Start(dbf::TDbf& job_log, const std::string& detail_path);
  // After a capture step: its jobs' records are read again (the tables
  // are moved to them; `detail` may be closed), what is due is told, and
  // the waiting jobs of users held back are held.
  void Recorded(dbf::TDbf& job_log, dbf::TDbf& detail, std::span<const TKeyedJob> jobs);
  // Now and then (every few seconds): a new period, a file changed.
  void Tick(dbf::TDbf& job_log);

  bool InForce() const { return !rules_.Empty(); }
  const TQuotaRules& Rules() const { return rules_; }
  const std::string& Currency() const { return currency_; }
  const std::vector<TQuotaStanding>& Standings() const { return standings_; }
  // Whether `user` is over a limit of their own now.
  bool UserOver(const std::string& user) const;
  // "Квота исчерпана: ivanov, Бухгалтерия"; empty while nobody is over.
  std::string StatusText() const;

 private:
  // Reads the files again when they changed (or `force`); true when they did.
  bool ReadFiles(bool force);
  // The periods of the clock now; true when one began since the last call.
  bool NewPeriods();
  void LoadUse(dbf::TDbf& job_log);
  // The central log's latest answer taken; true when it is a new one.
  bool TakeCentralAnswer();
  // Whether the use of the current periods is known.
  bool UseReady() const;
  void Evaluate(bool release_pass);
  const TQuotaStanding* Find(const std::string& name, bool department) const;
  // The reason a job of `user` is to be held for, the job's own pages and
  // cost left out of the use (the job that reaches a limit prints); none
  // while holding is off, or the user is under every limit or released.
  std::optional<std::string> HoldReasonFor(const std::string& user, int64_t own_pages, TMinorUnits own_cost) const;
  void HoldWaitingJobs(std::span<const TKeyedJob> jobs);
  void ReleaseNoLongerOver();
  void Tell(const std::string& event, const std::string& text) const {
    if (notify_) notify_(event, text);
  }
  void TellTrouble(const std::string& text);

  TQuotaSetup setup_;
  TNotify notify_;
  TQuotaRules rules_;
  std::string currency_;
  std::shared_ptr<const TDepartments> departments_;
  TQuotaMarks marks_;
  TQuotaTold told_;
  std::string files_seen_;  // the files' identity when read last
  std::string detail_path_;
  TLocalQuotaUse local_;
  bool loaded_ = false;  // local_ holds the current periods' jobs
  TQuotaPeriod month_, week_;
  std::vector<TQuotaStanding> standings_;
  std::map<int32_t, int32_t> held_;  // the jobs held in this run: job id, key
  std::unique_ptr<TCentralQuotaUse> central_;
  std::optional<TCentralQuotaSnapshot> snapshot_;
  std::string last_trouble_;
  bool release_pending_ = false;  // a release pass waits for a watched printer
};

// The standings of `rules` over `use` (a user's use in the user's limit's
// period, resets applied; a department's the sum of its users' jobs in its
// period), users with a limit of their own or of every user, departments
// with a limit; sorted users first, by name. `use_in` gives each period's
// use by user, `resets` true for the users' own limits.
std::vector<TQuotaStanding> QuotaStandings(
    const TQuotaRules& rules, const TDepartments& departments, const TQuotaMarks& marks, const TQuotaPeriod& month,
    const TQuotaPeriod& week, const std::function<TUseByUser(const TQuotaPeriod&, bool resets)>& use_in);

// The notice at a level (80 or 100) of a standing (UTF-8).
std::string QuotaNotice(const TQuotaStanding& standing, int level, const std::string& currency, bool hold);
// The reason a job of a user held back is held for, as the scheduler shows
// it to the user.
std::string QuotaHoldReason(const TQuotaStanding& standing, const std::string& currency);

}  // namespace pagorix::app
