// The summary as a workbook, in the look of the other reports (a header
// row in blue bold over a continuous line, dotted lines under the rows,
// fitted columns, landscape pages one page wide with the header repeated):
//
//   Сводка        the period, the filters, the jobs and pages in all, when
//                 the report was made, and the clock its days and times
//                 are of (the local one, with its zone)
//   Пользователи  user | jobs | pages | cost | quota, most pages first, a
//                 total row; the quota column says, where quotas are set,
//                 the user's use of the current period against the limit,
//                 and whether it is over
//   Отделы        the same per department (departments.ini)
//   Принтеры      name | jobs | pages | cost per printer
//   Компьютеры    the same per computer
//   Установки     (the organisation's summary, from the central log) the
//                 same per installation of Pagorix: its computer, jobs,
//                 pages, cost and its id
//   Дни           date | jobs | pages | cost, in calendar order, a total
//                 row; in a hidden column E each date as text, the day
//                 chart's labels
//   Задания       the jobs: the local date and time of their submission,
//                 printer, computer, user, pages, the accounting columns
//                 and the cost, streamed from the summary's source as the file
//                 is written (further sheets "Задания 2", ... when they
//                 pass a sheet's rows)
//   Диаграммы     pages per user (bars) and pages per day (a line with
//                 its points marked), whose series are the totals of
//                 Пользователи and Дни
//
// Sheets the request leaves out are not made. The workbook is written and
// opened as the other reports are: a new file in the reports folder named
// from its first sheet and the time ("Сводка 2024-03-05 14-07-33.xlsx"),
// never over an existing one, or exactly the output file a command names.
#pragma once

#include <string>
#include <string_view>

#include "app/core/reports/report_progress.h"
#include "app/core/summary/summary.h"
#include "workbook/application.h"

namespace pagorix::app {

inline constexpr std::string_view kSummarySheet = "Сводка";
inline constexpr std::string_view kUsersSheet = "Пользователи";
inline constexpr std::string_view kDepartmentsSheet = "Отделы";
inline constexpr std::string_view kPrintersSheet = "Принтеры";
inline constexpr std::string_view kComputersSheet = "Компьютеры";
inline constexpr std::string_view kInstallationsSheet = "Установки";
inline constexpr std::string_view kDaysSheet = "Дни";
inline constexpr std::string_view kJobsSheet = "Задания";
inline constexpr std::string_view kChartsSheet = "Диаграммы";
// The first column's text of the total rows.
inline constexpr std::string_view kTotalRowTitle = "Итого";
inline constexpr std::string_view kQuotaTitle = "Квота";

// "Стоимость, UAH" ("Стоимость" without a currency).
std::string CostTitle(const std::string& currency);

// Writes the workbook through an application made from `excel` (its date
// formats replaced by the user's) and returns its file. Errors are
// workbook::EWorkbookError, as for the other reports; a workbook that no
// application can open is workbook::ESpreadsheetUnreachable, naming the
// written file.
std::string WriteSummaryWorkbook(const TSummary& summary, const workbook::ApplicationOptions& excel,
                                 TProgressObserver& observer);

}  // namespace pagorix::app
