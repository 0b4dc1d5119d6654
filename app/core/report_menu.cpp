#include "app/core/report_menu.h"

#include <exception>
#include <optional>
#include <stdexcept>

#include "app/core/accounting/job_detail.h"
#include "app/core/central/central_link.h"
#include "app/core/quota/quota_summary.h"
#include "app/core/reports/archive.h"
#include "app/core/reports/report.h"
#include "app/core/settings/install_settings.h"
#include "app/core/summary/summary_costs.h"
#include "app/core/summary/summary_workbook.h"
#include "workbook/workbook_error.h"

namespace pagorix::app {
namespace {

workbook::ApplicationOptions ReportWorkbooks(TMainCore& core, workbook::DesktopOpener& opener) {
  workbook::ApplicationOptions options;
  options.reports_folder = core.ReportsPath();
  options.opener = &opener;
  return options;
}

}  // namespace

// Created on the first call and kept until the program ends, so the reference can serve as a
// default argument.
workbook::DesktopOpener& DesktopSpreadsheetOpener() {
  static workbook::XdgOpener opener;
  return opener;
}

std::string RunCustomReport(TMainCore& core, const dataset::TField& field, workbook::DesktopOpener& opener) {
  // The value is read now: the report re-reads the job log.
  const TReportSelection selection{&field, field.AsString()};
  return BuildReport(core.Dbf_Main(), core.Dbf_Report(), selection, ReportWorkbooks(core, opener), core.Observer());
}

std::string RunFullReport(TMainCore& core, workbook::DesktopOpener& opener) {
  return BuildReport(core.Dbf_Main(), core.Dbf_Report(), std::nullopt, ReportWorkbooks(core, opener), core.Observer());
}

TSummaryChoices SummaryChoices(TMainCore& core) {
  TSummaryChoices choices = ListSummaryChoices(core.Dbf_Main());
  const TSummaryCosts costs = LoadSummaryCosts(InstallSettingsPathFor(core.ExecutablePath()));
  choices.departments = DepartmentChoices(costs);
  choices.currency = costs.currency;
  return choices;
}

std::string RunSummaryReport(TMainCore& core, const TSummaryRequest& asked, workbook::DesktopOpener& opener) {
  TSummaryRequest request = asked;
  ApplySummaryCosts(LoadSummaryCosts(InstallSettingsPathFor(core.ExecutablePath())), request);
  TMainCoreObserver& observer = core.Observer();
  TProgressBar progress(observer);
  progress.Start(core.Dbf_Main().Active() ? core.Dbf_Main().RecordCount() + 1 : 1);
  observer.SetStatusText(kStatusBuildingReport);
  TSummary summary;
  try {
    if (request.organisation) {
      // The whole organisation's, from the central log.
      if (!core.CentralLog()) throw std::runtime_error("No central log is in use (CentralLog= in pagorix-install.ini)");
      summary = BuildSummary(core.CentralLog()->SummarySource(core.HandOvers()), request, progress);
    } else {
      summary = BuildSummary(core.Dbf_Main(), core.DataPath() + std::string(kJobDetailsTable), request, progress);
      // Who is over a quota now.
      if (const TQuotaKeeper* quotas = core.Quotas(); quotas && quotas->InForce())
        MarkQuotasInSummary(quotas->Standings(), quotas->Currency(), summary);
    }
  } catch (...) {
    progress.Hide();
    throw;
  }
  observer.SetStatusText(kStatusWritingExcel);
  std::string written;
  try {
    written = WriteSummaryWorkbook(summary, ReportWorkbooks(core, opener), observer);
  } catch (const workbook::ESpreadsheetUnreachable&) {
    // The workbook is written; only its hand-over failed, and the error
    // names the file. The writing is not still going on.
    observer.SetStatusText(kStatusDone);
    throw;
  }
  observer.SetStatusText(kStatusDone);
  return written;
}

std::string ArchiveNotice(const std::string& archive) {
  if (archive.empty()) return "Журнал заданий пуст: архивировать нечего. Архив не создан, журнал не изменён.";
  return "Журнал заданий перенесен в архив и очищен.\nФайл архива:\n" + archive;
}

std::string RunArchiveAndClear(TMainCore& core) {
  // Nothing to archive: nothing is written, nothing cleared, the central
  // log not asked.
  if (!HasRecordsToArchive(core.Dbf_Main())) return {};
  // The central log keeps everything: what its server does not have yet is
  // kept aside first (it throws when it cannot, and the log stays as it is).
  std::optional<TCentralForwarder::TLogClear> central_clear;
  if (TCentralLink* central = core.CentralLog()) central_clear.emplace(central->BeginLogClear());
  const std::string archive = ArchiveAndClear(core.Dbf_Main(), core.ReportsPath(), core.Observer());
  // These steps run whatever the others do; the first error is thrown.
  std::exception_ptr failure;
  try {
    if (central_clear) central_clear->Cleared();
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    core.NoteLogCleared();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  // The accounting records of the archived jobs go with them.
  if (core.Dbf_Detail().Active()) ArchiveJobDetail(core.Dbf_Detail(), archive);
  if (failure) std::rethrow_exception(failure);
  return archive;
}

}  // namespace pagorix::app
