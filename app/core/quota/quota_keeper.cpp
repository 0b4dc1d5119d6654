/*
 * Decides who is over a limit, tells each level once, holds the waiting jobs of those who are over
 * and frees held jobs when the reason is gone. Start comes first, as it sets the detail path and
 * reads everything; after it Tick and Recorded take in changed files, new periods and a central
 * answer, bring the use up to date and evaluate. Evaluate rebuilds standings_, which the holding,
 * the releasing and the status text read until the next one. The use comes from snapshot_ while
 * central_ exists and from local_ otherwise. While the use is unknown standings_ is empty, so
 * nobody is held.
 */
#include "app/core/quota/quota_keeper.h"

#include <sys/stat.h>

#include <algorithm>

#include "app/core/costs/price_list.h"
#include "dataset/DataSet.h"
#include "platform/ini_file.h"

namespace pagorix::app {
namespace {

// The identity of a file as far as a change goes: its time and size.
std::string FileIdentity(const std::string& path) {
  struct stat info {};
  // A missing file gets a fixed mark, so that its creation or removal counts as a change just as
  // an edit does.
  if (::stat(path.c_str(), &info) != 0) return "-";
  return std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec) + ":" +
         std::to_string(info.st_size);
}

// Both forms are in the genitive, because the notices and hold reasons put them after the word for
// quota.
std::string Who(const TQuotaStanding& standing) {
  return standing.department ? "отдела «" + standing.name + "»" : "пользователя " + standing.name;
}

std::string Amounts(const TQuotaStanding& standing, const std::string& currency) {
  const char separator = OperatorDecimalSeparator();
  return LimitAmountText(standing.limit, standing.used, currency, separator) + " из " +
         LimitAmountText(standing.limit, standing.limit.amount, currency, separator) + ", " +
         QuotaPeriodName(standing.period);
}

const TQuotaPeriod& PeriodOf(const TLimit& limit, const TQuotaPeriod& month, const TQuotaPeriod& week) {
  return limit.period == TQuotaPeriodKind::kWeek ? week : month;
}

int64_t Counted(const TLimit& limit, const TQuotaUse& use) { return limit.money ? use.cost : use.pages; }

}  // namespace

// Gives the notice step reached: 0, 80 or 100. A limit of 0 stands at 100 before anything is
// printed.
int TQuotaStanding::Level() const {
  if (used >= limit.amount) return 100;
  // Amounts stay below 10^15, so the products fit.
  return used * 100 >= limit.amount * 80 ? 80 : 0;
}

// Users come first, in name order, then the departments. use_in is not called at all without
// rules, and not for use without resets when no department has a limit. Its answers are kept in
// locals because own() returns references into them.
std::vector<TQuotaStanding> QuotaStandings(
    const TQuotaRules& rules, const TDepartments& departments, const TQuotaMarks& marks, const TQuotaPeriod& month,
    const TQuotaPeriod& week, const std::function<TUseByUser(const TQuotaPeriod&, bool resets)>& use_in) {
  std::vector<TQuotaStanding> standings;
  if (rules.Empty()) return standings;
  const TUseByUser month_own = use_in(month, true), week_own = use_in(week, true);
  const auto own = [&](const TLimit& limit) -> const TUseByUser& {
    return limit.period == TQuotaPeriodKind::kWeek ? week_own : month_own;
  };
  std::set<std::string, std::less<>> users;
  // Users named in the rules get a row even without use; under the every-user limit only those
  // with use in its period do. The set merges a user found both ways.
  for (const auto& [user, limit] : rules.users) users.insert(user);
  if (rules.every_user)
    for (const auto& [user, use] : own(*rules.every_user)) users.insert(user);
  for (const std::string& user : users) {
    const TLimit* limit = rules.ForUser(user);
    if (!limit) continue;
    TQuotaStanding standing;
    standing.name = user;
    standing.limit = *limit;
    standing.period = PeriodOf(*limit, month, week);
    const TUseByUser& use = own(*limit);
    if (const auto found = use.find(user); found != use.end()) standing.used = Counted(*limit, found->second);
    // Marks are looked up within the period's bounds, so a reset or release from an earlier period
    // lapses by itself.
    standing.since = marks.ResetIn(user, standing.period.begins, standing.period.ends);
    standing.released = marks.ReleaseIn(user, standing.period.begins, standing.period.ends) != 0;
    standings.push_back(std::move(standing));
  }
  if (rules.departments.empty()) return standings;
  // A department counts every job of its users, whatever their resets.
  const TUseByUser month_all = use_in(month, false), week_all = use_in(week, false);
  for (const auto& [department, limit] : rules.departments) {
    TQuotaStanding standing;
    standing.name = department;
    standing.department = true;
    standing.limit = limit;
    standing.period = PeriodOf(limit, month, week);
    // Adds up all users whose department this is, including those who also have a limit of their
    // own.
    for (const auto& [user, use] : limit.period == TQuotaPeriodKind::kWeek ? week_all : month_all)
      if (departments.Of(user) == department) standing.used += Counted(limit, use);
    standings.push_back(std::move(standing));
  }
  return standings;
}

std::string QuotaNotice(const TQuotaStanding& standing, int level, const std::string& currency, bool hold) {
  if (level >= 100)
    return "Квота " + Who(standing) + " исчерпана: " + Amounts(standing, currency) +
           (hold ? "; новые задания задерживаются на сервере печати" : "");
  // Integer division drops the fraction: 419 of 500 is shown as 83 %. A limit of 0 is kept away
  // from the division.
  const int64_t percent = standing.limit.amount > 0 ? standing.used * 100 / standing.limit.amount : 100;
  return "Квота " + Who(standing) + " израсходована на " + std::to_string(percent) + " %: " +
         Amounts(standing, currency);
}

// The text begins with the prefix and ": ". ListHeldJobs is asked for jobs by that prefix, and
// HoldWaitingJobs cuts off the prefix and two characters more for its notice, so a change of this
// form must be made there too.
std::string QuotaHoldReason(const TQuotaStanding& standing, const std::string& currency) {
  return std::string(kHoldReasonPrefix) + ": квота " + Who(standing) + " исчерпана (" + Amounts(standing, currency) +
         ")";
}

// told_ takes its path from setup_, since the parameter has been moved from, so setup_ must be
// initialised before it. departments_ starts as an empty table, not null, because Evaluate
// dereferences it without a test.
TQuotaKeeper::TQuotaKeeper(TQuotaSetup setup, TNotify notify)
    : setup_(std::move(setup)),
      notify_(std::move(notify)),
      departments_(std::make_shared<TDepartments>()),
      told_(setup_.data_path + kQuotaToldFileName) {}

TQuotaKeeper::~TQuotaKeeper() = default;

// Returns true only for a snapshot with a generation not taken before. When the central log is in
// trouble the last snapshot is kept and goes on serving while its periods are the current ones.
bool TQuotaKeeper::TakeCentralAnswer() {
  if (!central_) return false;
  const std::string trouble = central_->Trouble();
  if (!trouble.empty())
    TellTrouble("Квоты: центральный журнал не ответил: " + trouble);
  else if (last_trouble_.starts_with("Квоты: центральный журнал"))
    last_trouble_.clear();  // answered again: a later trouble is told
  std::optional<TCentralQuotaSnapshot> latest = central_->Latest();
  if (!latest || (snapshot_ && snapshot_->generation == latest->generation)) return false;
  snapshot_ = std::move(latest);
  // Marks and use are taken from one snapshot, so the two always belong together.
  marks_ = snapshot_->marks;
  return true;
}

bool TQuotaKeeper::UseReady() const {
  if (!InForce()) return true;  // no limit: nobody is over
  if (!central_) return loaded_;
  // When the month or the week turns, the old snapshot stops matching, and the use is unknown
  // until an answer for the new periods comes.
  return snapshot_ && snapshot_->month == month_ && snapshot_->week == week_;
}

// Returns true when the files were read again. The resets file is part of the comparison, which is
// how a mark written by `pagorix quota` reaches a running keeper that has no central log.
bool TQuotaKeeper::ReadFiles(bool force) {
  const std::string resets_path = setup_.data_path + kQuotaResetsFileName;
  const std::string seen = FileIdentity(setup_.prices_path) + "|" + FileIdentity(setup_.departments_path) + "|" +
                           FileIdentity(resets_path);
  if (!force && seen == files_seen_) return false;
  // Stored before the reading, so a faulty file is read and reported once and then left until it
  // changes again.
  files_seen_ = seen;
  last_trouble_.clear();  // the files' trouble is told anew for each change
  currency_.clear();
  try {
    currency_ = TPriceList::Load(setup_.prices_path).Currency();
  } catch (const EPriceListError&) {
    // The price list's own trouble is told where it prices; a limit in
    // money then has no currency and is told below.
  }
  try {
    rules_ = TQuotaRules::Load(setup_.prices_path, currency_);
  } catch (const EQuotaRulesError& error) {
    // Faulty rules are replaced by none instead of keeping the former ones. Nobody is over then,
    // and the release pass that follows frees the held jobs.
    rules_ = TQuotaRules();
    TellTrouble("Квоты не действуют: " + std::string(error.what()));
  }
  try {
    departments_ = std::make_shared<TDepartments>(TDepartments::Load(setup_.departments_path, setup_.groups));
  } catch (const EDepartmentsError& error) {
    // Only the departments' limits lose their effect; the users' own limits go on.
    departments_ = std::make_shared<TDepartments>();
    TellTrouble("Квоты отделов не действуют: " + std::string(error.what()));
  }
  // The central log is asked only while a limit is in force.
  if (setup_.central && InForce() && !central_) {
    // The callback holds a copy of `answered` and not `this`, so it touches none of the keeper's
    // state. The answer itself is picked up later by TakeCentralAnswer.
    central_ = std::make_unique<TCentralQuotaUse>(*setup_.central, setup_.central_interval,
                                                  [answered = setup_.central_answered](const std::string&) {
                                                    if (answered) answered();
                                                  });
  } else if (central_ && !InForce()) {
    // The snapshot goes with the connection, so that an old one cannot pass for current when a
    // limit comes back.
    central_.reset();
    snapshot_.reset();
  }
  // While the central log is in use the marks come from its snapshots alone, and the local file is
  // not read.
  if (!central_) marks_ = LoadQuotaMarks(resets_path);
  return true;
}

// The only place where month_ and week_ change, so one pass works with the same periods from start
// to end even if midnight falls within it.
bool TQuotaKeeper::NewPeriods() {
  const TQuotaPeriod month = CurrentQuotaPeriod(TQuotaPeriodKind::kMonth);
  const TQuotaPeriod week = CurrentQuotaPeriod(TQuotaPeriodKind::kWeek);
  if (month == month_ && week == week_) return false;
  month_ = month;
  week_ = week;
  return true;
}

void TQuotaKeeper::LoadUse(dbf::TDbf& job_log) {
  // Cleared first, so a failed read leaves the use unknown: UseReady says no, and the next Tick or
  // Recorded tries again.
  loaded_ = false;
  if (central_ || !InForce() || !job_log.Active()) return;
  try {
    local_.Load(job_log, detail_path_, std::min(month_.begins, week_.begins));
    loaded_ = true;
  } catch (const std::exception& error) {
    TellTrouble("Квоты: журнал заданий не прочитан: " + std::string(error.what()));
  }
}

void TQuotaKeeper::Start(dbf::TDbf& job_log, const std::string& detail_path) {
  detail_path_ = detail_path;
  // ReadFiles settles whether a limit is in force and whether the central log is used, and
  // NewPeriods sets the range; LoadUse needs both. The evaluation comes last and may also free
  // jobs that an earlier run held.
  ReadFiles(true);
  NewPeriods();
  LoadUse(job_log);
  Evaluate(true);
}

void TQuotaKeeper::Tick(dbf::TDbf& job_log) {
  // Each result is stored on its own, because a chain of || would skip the later calls as soon as
  // one returned true.
  const bool files = ReadFiles(false);
  const bool periods = NewPeriods();
  const bool answer = TakeCentralAnswer();
  if (periods || (InForce() && !loaded_)) LoadUse(job_log);
  // With nothing changed the standings still hold, so the print server is not asked at every tick.
  if (files || periods || answer || release_pending_) Evaluate(true);
}

void TQuotaKeeper::Recorded(dbf::TDbf& job_log, dbf::TDbf& detail, std::span<const TKeyedJob> jobs) {
  const bool files = ReadFiles(false);
  const bool periods = NewPeriods();
  const bool answer = TakeCentralAnswer();
  // A whole load takes the place of updating job by job. With a central log loaded_ stays false
  // and LoadUse returns at once, so nothing is counted locally.
  if (periods || (InForce() && !loaded_)) {
    LoadUse(job_log);
  } else if (loaded_) {
    try {
      for (const TKeyedJob& job : jobs) local_.Update(job_log, detail, job.key);
    } catch (const std::exception&) {
      LoadUse(job_log);  // read whole again rather than count wrong
    }
  }
  // Evaluated each time, as the jobs may have changed the use. The release pass asks the print
  // server, so it is kept for changed files, a new period, a central answer or a pass still owed.
  Evaluate(files || periods || answer || release_pending_);
  // Follows Evaluate, because HoldReasonFor reads standings_ and would otherwise judge by those of
  // the step before.
  HoldWaitingJobs(jobs);
}

// The pointer leads into standings_ and is good only until the next Evaluate. The flag keeps a
// user and a department of the same name apart.
const TQuotaStanding* TQuotaKeeper::Find(const std::string& name, bool department) const {
  for (const TQuotaStanding& standing : standings_)
    if (standing.department == department && standing.name == name) return &standing;
  return nullptr;
}

bool TQuotaKeeper::UserOver(const std::string& user) const {
  const TQuotaStanding* own = Find(user, false);
  // Null stands for a user without a limit as well as for use not known yet; neither counts as
  // over.
  return own && own->Over();
}

// The user's own limit is tried first, then the department's, and the first that applies gives the
// reason. No value means the job may print, as it does when the rules do not hold jobs or the user
// is unnamed.
std::optional<std::string> TQuotaKeeper::HoldReasonFor(const std::string& user, int64_t own_pages,
                                                       TMinorUnits own_cost) const {
  if (!rules_.hold || user.empty()) return std::nullopt;
  // Over without the job itself: the job that reaches the limit prints.
  const auto over_without = [&](const TQuotaStanding& standing) {
    // With a limit of 100 pages, a 10-page job that brings the use to 105 leaves 95 without it and
    // prints. A 3-page job after it makes 108, leaves 105 and is held.
    const int64_t without = standing.used - (standing.limit.money ? own_cost : own_pages);
    return without >= standing.limit.amount;
  };
  const auto released = [&](const TQuotaStanding& standing) {
    // The mark looked up is the user's even when the standing is a department's, so a release
    // lifts both limits for this user and for no colleague.
    return marks_.ReleaseIn(user, standing.period.begins, standing.period.ends) != 0;
  };
  // The reason says the use without the job held.
  const auto reason = [&](TQuotaStanding standing) {
    // The standing is passed by value, so the subtraction changes a copy and standings_ keeps the
    // full use.
    standing.used -= standing.limit.money ? own_cost : own_pages;
    return QuotaHoldReason(standing, currency_);
  };
  if (const TQuotaStanding* own = Find(user, false); own && over_without(*own) && !released(*own))
    return reason(*own);
  if (const TQuotaStanding* department = Find(departments_->Of(user), true);
      department && over_without(*department) && !released(*department))
    return reason(*department);
  return std::nullopt;
}

void TQuotaKeeper::Evaluate(bool release_pass) {
  if (!UseReady()) {
    // Nothing is known of the use yet: nobody is taken for over, and
    // nothing is released on that account.
    standings_.clear();
    return;
  }
  standings_ = QuotaStandings(rules_, *departments_, marks_, month_, week_,
                              [&](const TQuotaPeriod& period, bool resets) -> TUseByUser {
                                if (!central_) return local_.UseIn(period, resets ? marks_ : TQuotaMarks());
                                if (period == snapshot_->week)
                                  return resets ? snapshot_->week_own : snapshot_->week_all;
                                return resets ? snapshot_->month_own : snapshot_->month_all;
                              });
  for (const TQuotaStanding& standing : standings_) {
    const int level = standing.Level();
    if (level == 0) continue;
    const std::string who = (standing.department ? "Department " : "User ") + standing.name;
    // What was told is remembered under the period and the last reset, so a new period or a reset
    // makes the levels be told again.
    const std::string since = QuotaPeriodKey(standing.period) + "@" + std::to_string(standing.since);
    try {
      // A use that jumps from 70 % past the limit brings only the notice for 100, and falling back
      // from 100 to 80 brings none.
      if (told_.Level(who, since) >= level) continue;
      // Kept first: a notice that cannot be kept would come at every step.
      told_.SetLevel(who, since, level);
    } catch (const platform::EIniFileException& error) {
      TellTrouble(std::string("Квоты: ") + error.what());
      continue;
    }
    Tell(level >= 100 ? "quota-100" : "quota-80", QuotaNotice(standing, level, currency_, rules_.hold));
  }
  // Comes last because it judges by the standings just built; the early return above skips it
  // while the use is unknown.
  if (release_pass) ReleaseNoLongerOver();
}

void TQuotaKeeper::HoldWaitingJobs(std::span<const TKeyedJob> jobs) {
  if (!rules_.hold || !setup_.spooler) return;
  for (const TKeyedJob& job : jobs) {
    const spooler::JobEntry& entry = job.entry;
    // A job that waits, or has begun with nothing printed yet (the
    // scheduler starts a job on an idle printer at once): one that has
    // printed a page goes on, as holding would print it again from its start.
    const bool begun_blank = entry.state == spooler::JobState::kProcessing && entry.pages_printed == 0 &&
                             entry.impressions_completed == 0 && entry.sheets_completed == 0;
    // A hidden user name cannot be matched to a limit. A job already in held_ is passed over, so
    // it is neither held nor told twice.
    if ((entry.state != spooler::JobState::kPending && !begun_blank) || entry.user_name_hidden ||
        held_.contains(entry.job_id))
      continue;
    // A job without a local count has a share of 0, and the full use is then compared with the
    // limit.
    const TLocalQuotaUse::TJob* counted = loaded_ ? local_.Job(job.key) : nullptr;
    const std::optional<std::string> reason =
        HoldReasonFor(entry.user_name, counted ? counted->pages : 0, counted ? counted->cost : 0);
    if (!reason) continue;
    std::string error;
    // A job whose hold failed is not entered in held_, so it is tried again if it is recorded once
    // more while still waiting.
    if (!setup_.spooler->HoldJob(entry.job_id, *reason, &error)) {
      TellTrouble("Задание " + std::to_string(entry.job_id) + " пользователя " + entry.user_name +
                  " не задержано на сервере печати: " + error);
      continue;
    }
    // The key lets the release pass find the job's own pages and cost again.
    held_[entry.job_id] = job.key;
    Tell("quota-hold", "Задание " + std::to_string(entry.job_id) + " пользователя " + entry.user_name +
                           " задержано на сервере печати: " + reason->substr(kHoldReasonPrefix.size() + 2));
  }
}

// Goes through the jobs the print server reports as held for a quota, not just those in held_, and
// frees each one that HoldReasonFor would not hold now. Without limits in force that is every job
// the printer filters let through.
void TQuotaKeeper::ReleaseNoLongerOver() {
  if (!setup_.spooler) return;
  // Asked before the scheduler is: a watched printer known.
  if (setup_.printer && setup_.printer().empty()) {
    // Tick and Recorded see this flag and ask for the pass again until the printer's name is
    // known.
    release_pending_ = true;
    return;
  }
  bool ok = false;
  const std::vector<spooler::HeldJob> held = setup_.spooler->ListHeldJobs(std::string(kHoldReasonPrefix), &ok);
  if (!ok) {
    // Asked again at the next change; the scheduler's silence is told by
    // the watch.
    return;
  }
  // Another program may hold the jobs of another printer by its own count.
  release_pending_ = false;
  const std::string printer = setup_.printer ? setup_.printer() : std::string();
  for (const spooler::HeldJob& job : held) {
    if (!printer.empty() && job.printer_name != printer) continue;
    if (setup_.watches && !setup_.watches(job.printer_name)) continue;
    int64_t own_pages = 0;
    TMinorUnits own_cost = 0;
    // A job this keeper did not hold itself has no entry in held_, and nothing is taken off the
    // use for it.
    if (const auto key = held_.find(job.job_id); key != held_.end() && loaded_)
      if (const TLocalQuotaUse::TJob* counted = local_.Job(key->second)) {
        own_pages = counted->pages;
        own_cost = counted->cost;
      }
    // The test that holds a job also decides its release, so both follow one rule.
    if (HoldReasonFor(job.user_name, own_pages, own_cost)) continue;
    std::string error;
    if (!setup_.spooler->ReleaseJob(job.job_id, &error)) {
      TellTrouble("Задание " + std::to_string(job.job_id) + " не отпущено на сервере печати: " + error);
      continue;
    }
    // Erased only after a successful release; a failed one keeps its entry, and with it the job's
    // share, for the next pass.
    held_.erase(job.job_id);
    Tell("quota-release", "Задание " + std::to_string(job.job_id) + " пользователя " + job.user_name +
                              " отпущено на печать");
  }
}

// Compares with the last text only. ReadFiles and TakeCentralAnswer clear it, so that a trouble
// which returns after a change or a recovery is told again.
void TQuotaKeeper::TellTrouble(const std::string& text) {
  if (text == last_trouble_) return;  // once while it lasts
  last_trouble_ = text;
  Tell("quota-trouble", text);
}

// Names users and departments alike, in the order of standings_. The text is empty when nobody is
// over and also while the use is unknown.
std::string TQuotaKeeper::StatusText() const {
  std::string names;
  for (const TQuotaStanding& standing : standings_)
    if (standing.Over()) names += (names.empty() ? "" : ", ") + standing.name;
  return names.empty() ? std::string() : "Квота исчерпана: " + names;
}

}  // namespace pagorix::app
