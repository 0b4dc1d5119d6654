// TSummaryForm: the dialog of "Сервис" → "Сводный отчет". It asks for the
// period (two dates, or one of the buttons Сегодня, Эта неделя, Этот
// месяц, Прошлый месяц), optional printer, user and computer filters (the
// names the job log holds, or a name typed; "(все)" for none), a
// department filter (the departments of departments.ini and "без отдела"),
// says what the costs are counted in (the price list's currency) and what to
// produce (totals, the jobs, charts); "Сформировать" accepts it. Where a
// central log is in use, it asks first whose jobs: "этот компьютер" (the
// job log here) or "вся организация" (the central log, with the totals per
// installation besides). The summary itself is made by the core
// (app/core/summary/summary.h).
#pragma once

#include <QDialog>
#include <optional>

#include "app/core/summary/summary.h"
#include "platform/clock.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QPushButton;

namespace pagorix::ui {

class TSummaryForm : public QDialog {
  Q_OBJECT

 public:
  // The period starts as this month (of `today`); the filter lists offer
  // `choices`; the choice of the journal is shown when `central_log`.
  TSummaryForm(const app::TSummaryChoices& choices, const platform::LocalTime& today, QWidget* parent = nullptr,
               bool central_log = false);

  // What the dialog asks for now.
  app::TSummaryRequest Request() const;
  void ApplyPreset(app::TPeriodPreset preset);

  // The text of a filter list that stands for no filter.
  static QString EveryoneText();

  // "этот компьютер" / "вся организация"; null without a central log.
  QComboBox* SourceCB = nullptr;
  QDateEdit* FromEdit = nullptr;
  QDateEdit* ToEdit = nullptr;
  QPushButton* TodayBtn = nullptr;
  QPushButton* ThisWeekBtn = nullptr;
  QPushButton* ThisMonthBtn = nullptr;
  QPushButton* LastMonthBtn = nullptr;
  QComboBox* PrinterCB = nullptr;
  QComboBox* UserCB = nullptr;
  QComboBox* ComputerCB = nullptr;
  QComboBox* DepartmentCB = nullptr;
  // "Стоимость: по прайс-листу, UAH", or that no price list prices jobs.
  QLabel* CostLabel = nullptr;
  QCheckBox* TotalsCheck = nullptr;
  QCheckBox* JobsCheck = nullptr;
  QCheckBox* ChartsCheck = nullptr;
  // Says why "Сформировать" cannot be pressed, while it cannot.
  QLabel* ProblemLabel = nullptr;
  QPushButton* MakeBtn = nullptr;
  QPushButton* CancelBtn = nullptr;

 private:
  void UpdateButtons();

  platform::LocalTime today_;
};

// Shows the dialog over `parent`; the request, or nothing when cancelled.
std::optional<app::TSummaryRequest> AskSummaryRequest(QWidget* parent, const app::TSummaryChoices& choices,
                                                      const platform::LocalTime& today, bool central_log = false);

}  // namespace pagorix::ui
