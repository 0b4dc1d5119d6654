/*
 * Turns a summary query into SQL and its result into totals by user, printer, computer, day and
 * installation. RangeCondition writes the shared WHERE clause and collects its values as
 * parameters, SummaryStatement wraps it in one grouped query, and Summarize sorts the returned
 * rows into lists. UsersInRange uses the same condition to list names. Parameter numbers come from
 * the order in which values are added, so that order is part of the contract between these
 * functions.
 */
#include "central/summary.h"

#include <algorithm>
#include <cstdio>

#include "central/central_error.h"
#include "central/copy_text.h"

namespace pagorix::central {
namespace {

std::string IsoDay(const TLocalDay& day) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", day.year, day.month, day.day);
  return text;
}

// sscanf needs a terminated string, which a view does not promise, hence the copy.
TLocalDay ParseDay(std::string_view text) {
  TLocalDay day;
  const std::string copy(text);
  if (std::sscanf(copy.c_str(), "%d-%d-%d", &day.year, &day.month, &day.day) != 3)
    throw ECentralError(TCentralFailure::kServer, "Central log: the server answered \"" + copy + "\" for a day");
  return day;
}

// Adds the value and returns the marker for its position: the third value added becomes "$3".
// Values reach the server apart from the SQL text, so they need no quoting.
std::string Placeholder(TParams& params, std::string value) {
  params.push_back(std::move(value));
  return "$" + std::to_string(params.size());
}

// Which grouping a row of the totals belongs to.
enum TGrouping { kAll = 0, kUser = 1, kPrinter = 2, kComputer = 3, kDay = 4, kInstallation = 5 };

// Most pages first, then most jobs, then by name, so that ties come out in the same order each
// time.
template <typename Total>
void SortByPages(std::vector<Total>& totals, std::string Total::*name) {
  std::sort(totals.begin(), totals.end(), [name](const Total& a, const Total& b) {
    if (a.pages != b.pages) return a.pages > b.pages;
    if (a.jobs != b.jobs) return a.jobs > b.jobs;
    return a.*name < b.*name;
  });
}

}  // namespace

// Pass `params` empty when the caller's SQL relies on $1 being the zone, as SummaryStatement does.
std::string RangeCondition(const TSummaryQuery& query, TParams& params) {
  // Local midnights of the first day and of the day after the last one,
  // as moments. $zone is the caller's IANA name, sent as data.
  const std::string zone = Placeholder(params, query.time_zone);
  const std::string from = Placeholder(params, IsoDay(query.from));
  const std::string to = Placeholder(params, IsoDay(query.to));
  // The day is added to the date before the conversion to a moment, so days of 23 or 25 hours come
  // out whole: 2024-03-31 in Europe/Berlin runs from 23:00 UTC the evening before to 22:00 UTC.
  std::string condition = "j.submitted >= (" + from + "::date::timestamp AT TIME ZONE " + zone +
                          ") AND j.submitted < ((" + to + "::date + 1)::timestamp AT TIME ZONE " + zone + ")";
  // An absent filter adds nothing, while a present but empty one matches rows whose column is
  // empty.
  const auto filter = [&](const std::optional<std::string>& value, const char* column) {
    if (value) condition += std::string(" AND j.") + column + " = " + Placeholder(params, ValidUtf8(*value));
  };
  filter(query.printer, "printer");
  filter(query.user, "user_name");
  filter(query.computer, "computer");
  filter(query.installation_id, "installation_id");
  // A list that is present but empty becomes {} and matches no job, unlike an absent list, which
  // matches every user.
  if (query.users_in) {
    // A text array literal of the names, sent as data: {"a","b\\"c"}.
    std::string array = "{";
    for (const std::string& user : *query.users_in) {
      if (array.size() > 1) array += ',';
      array += '"';
      // Inside quotes, commas, braces and the word NULL are plain text; only quotes and
      // backslashes need escaping. Going byte by byte is sound because neither occurs inside a
      // multibyte UTF-8 character.
      for (const char c : ValidUtf8(user)) {
        if (c == '"' || c == '\\') array += '\\';
        array += c;
      }
      array += '"';
    }
    array += '}';
    condition += " AND j.user_name = ANY(" + Placeholder(params, array) + "::text[])";
  }
  return condition;
}

// GROUPING(x) is 0 in the rows grouped by x, and the CASE turns that into the numbers of
// TGrouping, so the two must change together. The other grouped columns are null in such a row,
// which lets coalesce pick the name. The empty set () gives the grand total, and a row even when
// no job matches. The host name is joined for installations only, so a user named like an
// installation's id gets none.
TStatement SummaryStatement(const TSummaryQuery& query) {
  TStatement statement;
  const std::string condition = RangeCondition(query, statement.params);
  // $1 is the zone (RangeCondition's first parameter).
  const std::string local_day = "(j.submitted AT TIME ZONE $1)::date";
  statement.sql =
      "WITH totals AS (\n"
      "  SELECT CASE WHEN GROUPING(j.user_name) = 0 THEN 1 WHEN GROUPING(j.printer) = 0 THEN 2\n"
      "              WHEN GROUPING(j.computer) = 0 THEN 3 WHEN GROUPING(" + local_day + ") = 0 THEN 4\n"
      "              WHEN GROUPING(j.installation_id) = 0 THEN 5 ELSE 0 END AS grouping,\n"
      "         coalesce(j.user_name, j.printer, j.computer, j.installation_id) AS name,\n"
      "         to_char(" + local_day + ", 'YYYY-MM-DD') AS day, count(*) AS jobs, sum(j.pages) AS pages,\n"
      "         (coalesce(sum(j.cost), 0) * 100)::bigint AS cost\n"
      "  FROM pagorix.jobs j\n"
      "  WHERE " + condition + "\n"
      "  GROUP BY GROUPING SETS ((j.user_name), (j.printer), (j.computer), (" + local_day + "),\n"
      "                          (j.installation_id), ())\n"
      ")\n"
      "SELECT t.grouping, t.name, t.day, t.jobs, t.pages, i.host_name, t.cost\n"
      "FROM totals t LEFT JOIN pagorix.installations i ON t.grouping = 5 AND i.installation_id = t.name";
  return statement;
}

TSummaryTotals Summarize(TPgConnection& connection, const TSummaryQuery& query) {
  const TStatement statement = SummaryStatement(query);
  TPgResult rows = connection.Exec(statement.sql, statement.params, "summing up the central log");
  TSummaryTotals totals;
  for (int row = 0; row < rows.Rows(); ++row) {
    const int64_t jobs = rows.Int(row, 3), pages = rows.Int(row, 4), cost = rows.Int(row, 6);
    const std::string name(rows.Text(row, 1));
    // The query sets no order, so rows of different groupings may come mixed; each goes to its own
    // list, and the lists are sorted afterwards.
    switch (rows.Int(row, 0)) {
      case kAll:
        totals.jobs = jobs;
        totals.pages = pages;
        totals.cost = cost;
        break;
      case kUser: totals.users.push_back({name, jobs, pages, cost}); break;
      case kPrinter: totals.printers.push_back({name, jobs, pages, cost}); break;
      case kComputer: totals.computers.push_back({name, jobs, pages, cost}); break;
      case kDay: totals.days.push_back({ParseDay(rows.Text(row, 2)), jobs, pages, cost}); break;
      case kInstallation:
        totals.installations.push_back({name, std::string(rows.Text(row, 5)), jobs, pages, cost});
        break;
    }
  }
  SortByPages(totals.users, &TTotal::name);
  SortByPages(totals.printers, &TTotal::name);
  SortByPages(totals.computers, &TTotal::name);
  SortByPages(totals.installations, &TInstallationTotal::installation_id);
  std::sort(totals.days.begin(), totals.days.end(),
            [](const TDayTotal& a, const TDayTotal& b) { return a.day < b.day; });
  return totals;
}

// Drops the user list from a copy of the query, so the result includes users outside that list;
// the other filters still apply. The names come in no particular order.
std::vector<std::string> UsersInRange(TPgConnection& connection, const TSummaryQuery& query) {
  TSummaryQuery every_user = query;
  every_user.users_in.reset();
  TParams params;
  const std::string condition = RangeCondition(every_user, params);
  TPgResult rows = connection.Exec("SELECT DISTINCT j.user_name FROM pagorix.jobs j WHERE " + condition, params,
                                   "listing the central log's users");
  std::vector<std::string> users;
  for (int row = 0; row < rows.Rows(); ++row) users.emplace_back(rows.Text(row, 0));
  return users;
}

}  // namespace pagorix::central
