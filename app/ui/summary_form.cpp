/*
 * Asks the operator what a summary report should cover and hands the answer back as a plain
 * request. The constructor builds every control from the choices it is given, connects the signals
 * and fills in the current month. From then on each change of a date, or of the totals or jobs
 * box, runs one check that enables or greys the button that makes the report and says why. That
 * button is the only way to accept the dialog, so the request, which is read from the controls
 * without further checks, relies on it. The free functions at the top convert dates and filter
 * entries between the program's form and the controls'.
 */
#include "app/ui/summary_form.h"

#include <QCheckBox>
#include <QCollator>
#include <QComboBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/ui/job_log_columns.h"

namespace pagorix::ui {
namespace {

// Day 0 of the program's dates.
const QDate kDayZero(1899, 12, 30);

// Counts whole days from day 0, dropping any fraction: 2 gives 1 January 1900, the earliest date
// the edits accept.
QDate ToQDate(platform::TDateTime day) { return kDayZero.addDays(static_cast<qint64>(day)); }
// The inverse of ToQDate; the result is a whole day number, with no time of day.
platform::TDateTime FromQDate(const QDate& date) { return static_cast<platform::TDateTime>(kDayZero.daysTo(date)); }

QDateEdit* DateEdit(QWidget* parent) {
  auto* edit = new QDateEdit(parent);
  edit->setCalendarPopup(true);
  edit->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
  // Keeps entries at day number 2 or later, so no negative day numbers leave the form.
  edit->setMinimumDate(QDate(1900, 1, 1));
  return edit;
}

// An editable list: "(все)" first, then the names in the user's order.
QComboBox* FilterList(QWidget* parent, const std::vector<std::string>& names) {
  auto* list = new QComboBox(parent);
  list->setEditable(true);
  // A typed name stays in the edit line and is not added to the list; FilterOf reads the line, so
  // it still counts.
  list->setInsertPolicy(QComboBox::NoInsert);
  list->setMaxVisibleItems(15);
  list->setMinimumContentsLength(24);
  QStringList items;
  for (const std::string& name : names) items.append(QString::fromStdString(name));
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  // Names that compare equal, such as those differing only in case, keep the order in which they
  // came.
  std::stable_sort(items.begin(), items.end(),
                   [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
  // Added after the sort, so that it stays first whatever the names are, and index 0 below means
  // no filter.
  list->addItem(TSummaryForm::EveryoneText());
  list->addItems(items);
  list->setCurrentIndex(0);
  return list;
}

// No value means no restriction: both the "(все)" entry and a cleared line give it. Other text is
// passed on as it stands, picked or typed, even if the list lacks it.
std::optional<std::string> FilterOf(const QComboBox* list) {
  const QString text = list->currentText();
  if (text.isEmpty() || text == TSummaryForm::EveryoneText()) return std::nullopt;
  return text.toStdString();
}

}  // namespace

// FilterList shows this text and FilterOf compares with it, so both must take it from here.
QString TSummaryForm::EveryoneText() { return QStringLiteral("(все)"); }

TSummaryForm::TSummaryForm(const app::TSummaryChoices& choices, const platform::LocalTime& today, QWidget* parent,
                           bool central_log)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      today_(today) {
  setObjectName(QStringLiteral("SummaryForm"));
  setWindowTitle(QStringLiteral("Сводный отчет"));
  setFont(WindowFont());

  // Stays null without a central log; the layout below then leaves the group out.
  QGroupBox* source = nullptr;
  if (central_log) {
    source = new QGroupBox(QStringLiteral("Журнал"), this);
    SourceCB = new QComboBox(source);
    SourceCB->setObjectName(QStringLiteral("SourceCB"));
    // The order matters: Request takes index 1 as the whole organisation.
    SourceCB->addItem(QStringLiteral("этот компьютер"));
    SourceCB->addItem(QStringLiteral("вся организация"));
    auto* source_layout = new QFormLayout(source);
    source_layout->addRow(QStringLiteral("Задания:"), SourceCB);
  }

  auto* period = new QGroupBox(QStringLiteral("Период"), this);
  FromEdit = DateEdit(period);
  ToEdit = DateEdit(period);
  TodayBtn = new QPushButton(QStringLiteral("Сегодня"), period);
  ThisWeekBtn = new QPushButton(QStringLiteral("Эта неделя"), period);
  ThisMonthBtn = new QPushButton(QStringLiteral("Этот месяц"), period);
  LastMonthBtn = new QPushButton(QStringLiteral("Прошлый месяц"), period);
  // Push buttons in a dialog are auto-default, so Enter on a focused preset would press it;
  // without that, Enter goes to the dialog's default button.
  for (QPushButton* button : {TodayBtn, ThisWeekBtn, ThisMonthBtn, LastMonthBtn}) button->setAutoDefault(false);
  auto* period_layout = new QGridLayout(period);
  period_layout->addWidget(new QLabel(QStringLiteral("С:"), period), 0, 0);
  period_layout->addWidget(FromEdit, 0, 1);
  period_layout->addWidget(new QLabel(QStringLiteral("по:"), period), 0, 2);
  period_layout->addWidget(ToEdit, 0, 3);
  auto* presets = new QHBoxLayout;
  for (QPushButton* button : {TodayBtn, ThisWeekBtn, ThisMonthBtn, LastMonthBtn}) presets->addWidget(button);
  period_layout->addLayout(presets, 1, 0, 1, 4);
  period_layout->setColumnStretch(1, 1);
  period_layout->setColumnStretch(3, 1);

  auto* filters = new QGroupBox(QStringLiteral("Отбор"), this);
  PrinterCB = FilterList(filters, choices.printers);
  UserCB = FilterList(filters, choices.users);
  ComputerCB = FilterList(filters, choices.computers);
  DepartmentCB = FilterList(filters, choices.departments);
  DepartmentCB->setObjectName(QStringLiteral("DepartmentCB"));
  auto* filter_layout = new QFormLayout(filters);
  filter_layout->addRow(QStringLiteral("Принтер:"), PrinterCB);
  filter_layout->addRow(QStringLiteral("Пользователь:"), UserCB);
  filter_layout->addRow(QStringLiteral("Компьютер:"), ComputerCB);
  filter_layout->addRow(QStringLiteral("Отдел:"), DepartmentCB);

  auto* contents = new QGroupBox(QStringLiteral("Состав отчета"), this);
  TotalsCheck = new QCheckBox(QStringLiteral("Итоги по пользователям, отделам, принтерам, компьютерам и дням"), contents);
  // An empty currency is the sign that no price list is set.
  CostLabel = new QLabel(choices.currency.empty()
                             ? QStringLiteral("Стоимость: прайс-лист (prices.ini) не задан, стоимость не считается")
                             : QStringLiteral("Стоимость: по прайс-листу, в %1").arg(QString::fromStdString(choices.currency)),
                         contents);
  CostLabel->setObjectName(QStringLiteral("CostLabel"));
  JobsCheck = new QCheckBox(QStringLiteral("Задания"), contents);
  ChartsCheck = new QCheckBox(QStringLiteral("Диаграммы: страниц по пользователям и по дням"), contents);
  auto* contents_layout = new QVBoxLayout(contents);
  for (QCheckBox* check : {TotalsCheck, JobsCheck, ChartsCheck}) {
    // No signal is connected yet, so checking the boxes does not run UpdateButtons before the
    // button and label it uses exist.
    check->setChecked(true);
    contents_layout->addWidget(check);
  }
  contents_layout->addWidget(CostLabel);

  // Why "Сформировать" is grey, while it is.
  ProblemLabel = new QLabel(this);
  ProblemLabel->setObjectName(QStringLiteral("ProblemLabel"));
  QPalette problem_palette = ProblemLabel->palette();
  problem_palette.setColor(QPalette::WindowText, QColor(160, 0, 0));
  ProblemLabel->setPalette(problem_palette);
  ProblemLabel->setWordWrap(true);
  ProblemLabel->hide();

  MakeBtn = new QPushButton(QStringLiteral("Сформировать"), this);
  MakeBtn->setDefault(true);
  CancelBtn = new QPushButton(QStringLiteral("Отмена"), this);
  CancelBtn->setAutoDefault(false);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(MakeBtn);
  buttons->addWidget(CancelBtn);

  auto* layout = new QVBoxLayout(this);
  if (source) layout->addWidget(source);
  layout->addWidget(period);
  layout->addWidget(filters);
  layout->addWidget(contents);
  layout->addWidget(ProblemLabel);
  layout->addLayout(buttons);
  // The dialog follows its layout's size hint: it grows when ProblemLabel appears and shrinks when
  // it goes, and the operator cannot resize it.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  connect(TodayBtn, &QPushButton::clicked, this, [this] { ApplyPreset(app::TPeriodPreset::kToday); });
  connect(ThisWeekBtn, &QPushButton::clicked, this, [this] { ApplyPreset(app::TPeriodPreset::kThisWeek); });
  connect(ThisMonthBtn, &QPushButton::clicked, this, [this] { ApplyPreset(app::TPeriodPreset::kThisMonth); });
  connect(LastMonthBtn, &QPushButton::clicked, this, [this] { ApplyPreset(app::TPeriodPreset::kLastMonth); });
  // UpdateButtons touches MakeBtn, ProblemLabel and the check boxes, so these connections must
  // come after all of them are created.
  connect(FromEdit, &QDateEdit::dateChanged, this, &TSummaryForm::UpdateButtons);
  connect(ToEdit, &QDateEdit::dateChanged, this, &TSummaryForm::UpdateButtons);
  connect(TotalsCheck, &QCheckBox::toggled, this, &TSummaryForm::UpdateButtons);
  connect(JobsCheck, &QCheckBox::toggled, this, &TSummaryForm::UpdateButtons);
  connect(MakeBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);

  // Moving the edits off their initial dates also runs UpdateButtons for the first time, through
  // dateChanged.
  ApplyPreset(app::TPeriodPreset::kThisMonth);
}

void TSummaryForm::ApplyPreset(app::TPeriodPreset preset) {
  const app::TSummaryPeriod period = app::PresetPeriod(preset, today_);
  // Each setDate that changes a date runs UpdateButtons, so it can see a half-set period: with
  // both edits in May, a June period puts 1 June before 31 May until the second call corrects it.
  FromEdit->setDate(ToQDate(period.from));
  ToEdit->setDate(ToQDate(period.to));
}

void TSummaryForm::UpdateButtons() {
  // Charts show the totals; a period runs forward; something is made.
  ChartsCheck->setEnabled(TotalsCheck->isChecked());
  QString problem;
  // Equal dates pass, giving a one-day period. Only one problem is shown at a time, the dates
  // before the contents.
  if (FromEdit->date() > ToEdit->date())
    problem = QStringLiteral("Дата «С» позже даты «по»: период должен начинаться не позже, чем кончается.");
  else if (!TotalsCheck->isChecked() && !JobsCheck->isChecked())
    problem = QStringLiteral("Отметьте итоги или задания: иначе формировать нечего.");
  MakeBtn->setEnabled(problem.isEmpty());
  MakeBtn->setToolTip(problem);
  ProblemLabel->setText(problem);
  ProblemLabel->setVisible(!problem.isEmpty());
}

// Meant for after the dialog is accepted; it does not check the period or the contents itself.
app::TSummaryRequest TSummaryForm::Request() const {
  app::TSummaryRequest request;
  request.period = {FromQDate(FromEdit->date()), FromQDate(ToEdit->date())};
  request.printer = FilterOf(PrinterCB);
  request.user = FilterOf(UserCB);
  request.computer = FilterOf(ComputerCB);
  request.department = FilterOf(DepartmentCB);
  request.totals = TotalsCheck->isChecked();
  request.jobs = JobsCheck->isChecked();
  // ChartsCheck keeps its tick while greyed, so the totals box has to be asked too.
  request.charts = request.totals && ChartsCheck->isChecked();
  // Without a central log there is no SourceCB, and the request is for this computer.
  request.organisation = SourceCB && SourceCB->currentIndex() == 1;
  return request;
}

// Blocks in a modal loop until the dialog closes. Cancel, Esc and the title bar's close button all
// give no value; on acceptance the controls are read while the form still exists.
std::optional<app::TSummaryRequest> AskSummaryRequest(QWidget* parent, const app::TSummaryChoices& choices,
                                                      const platform::LocalTime& today, bool central_log) {
  TSummaryForm form(choices, today, parent, central_log);
  if (form.exec() != QDialog::Accepted) return std::nullopt;
  return form.Request();
}

}  // namespace pagorix::ui
