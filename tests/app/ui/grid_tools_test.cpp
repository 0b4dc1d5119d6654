// The window's tools over the job log: the search box finds the next job
// of a user, computer or printer; a click on a column title sorts by it,
// a second the other way, a third back to the log's order (also after a
// restart); the status panel counts the records shown and their pages as
// jobs arrive; the summary dialog's buttons, filters and contents, and the
// menu item that makes the summary from it.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QHeaderView>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleOptionHeader>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <map>

#include "app/core/report_menu.h"
#include "app/ui/error_box.h"
#include "app/ui/job_log_columns.h"
#include "app/ui/main_form.h"
#include "app/ui/summary_form.h"
#include "platform/clock.h"
#include "platform/datetime.h"
#include "spooler/simulated_spooler.h"
#include "support/recording_opener.h"
#include "workbook/xlsx_book.h"

using namespace pagorix;

namespace {

using testing::RecordingOpener;

// The application's style, remembering the sort arrow the header last
// drew (its direction as the style is asked to draw it, and where) and
// where it put each title.
class ArrowRecordingStyle : public QProxyStyle {
 public:
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    if (element == PE_IndicatorHeaderArrow)
      if (const auto* header = qstyleoption_cast<const QStyleOptionHeader*>(option)) {
        arrow = header->sortIndicator;
        arrow_rect = header->rect;
      }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
  }
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    if (const auto* header = qstyleoption_cast<const QStyleOptionHeader*>(option)) {
      if (element == CE_HeaderLabel) label_rects[header->text] = header->rect;
      // A title drawn whole with its arrow would leave the arrow to the style.
      if (element == CE_Header && header->sortIndicator != QStyleOptionHeader::None) {
        arrow = header->sortIndicator;
        arrow_rect = subElementRect(SE_HeaderArrow, option, widget);
        label_rects[header->text] = subElementRect(SE_HeaderLabel, option, widget);
      }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
  }
  mutable QStyleOptionHeader::SortIndicator arrow = QStyleOptionHeader::None;
  mutable QRect arrow_rect;
  mutable std::map<QString, QRect> label_rects;
};

class GridToolsTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void theSearchBoxFindsTheNextJobOfAUserComputerOrPrinter();
  void columnTitlesSortAndAThirdClickOrARestartRestoresTheLogsOrder();
  void theSortArrowLeavesEveryTitleWhole();
  void theStatusPanelCountsTheRecordsShownAndTheirPages();
  void theSummaryDialogOffersPeriodsFiltersAndContents();
  void theSummaryMenuItemMakesAndOpensTheWorkbook();
  void theDialogOffersDepartmentsAndCostAndTheGridShowsEachJobsCost();

 private:
  void StartWindow();
  void AddJob(int id, const char* user, const char* machine, int pages);
  int CurrentJob() { return std::stoi(form_->Core().Dbf_Main().FieldByName("JOB_ID").AsString()); }
  std::vector<int> ShownJobs();
  void ClickTitle(const char* field);
  // The sort arrow the header draws now (None: no arrow).
  QStyleOptionHeader::SortIndicator DrawnArrow();

  std::unique_ptr<ArrowRecordingStyle> arrow_style_ = std::make_unique<ArrowRecordingStyle>();
  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<spooler::SimulatedSpooler> spooler_;
  std::unique_ptr<ui::TMainForm> form_;
  RecordingOpener opener_;
};

QStyleOptionHeader::SortIndicator GridToolsTest::DrawnArrow() {
  QHeaderView* header = form_->DBGrid1->horizontalHeader();
  if (header->style() != arrow_style_.get()) header->setStyle(arrow_style_.get());
  arrow_style_->arrow = QStyleOptionHeader::None;
  header->viewport()->repaint();
  return arrow_style_->arrow;
}

void GridToolsTest::init() {
  platform::SetClockForTesting([] { return platform::LocalTime{2024, 3, 5, 14, 7, 33, 0}; });
  dir_ = std::make_unique<QTemporaryDir>();
  spooler_ = std::make_unique<spooler::SimulatedSpooler>();
  spooler_->AddPrinter("Office-Laser");
  StartWindow();
  AddJob(1, "Коваленко", "BUH-01", 3);
  AddJob(2, "ivanov", "SEC-PC", 5);
  AddJob(3, "Андреев", "BUH-02", 2);
  AddJob(4, "коваленко", "DIR-NB", 7);
  QTRY_COMPARE(form_->Core().Dbf_Main().RecordCount(), 4);
}

void GridToolsTest::StartWindow() {
  form_ = std::make_unique<ui::TMainForm>(*spooler_, dir_->filePath("pagorix").toStdString());
  form_->OnCloseQuery = [](ui::TMainForm&, bool& can_close) { can_close = true; };
  form_->SetSpreadsheetOpener(opener_);
  form_->show();
  QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
}

void GridToolsTest::cleanup() {
  form_.reset();  // before the style its header may use
  spooler_.reset();
  dir_.reset();
  platform::SetClockForTesting({});
}

void GridToolsTest::AddJob(int id, const char* user, const char* machine, int pages) {
  spooler::JobEntry job;
  job.job_id = id;
  job.user_name = user;
  job.machine_name = machine;
  job.total_pages = pages;
  job.submitted_at = platform::UnixSecondsFromUtc({2024, 3, 5, 9, 10 + id, 0});
  spooler_->AddJob("Office-Laser", job);
}

std::vector<int> GridToolsTest::ShownJobs() {
  dbf::TDbf& log = form_->Core().Dbf_Main();
  const dataset::TBookmark saved = log.GetBookmark();
  std::vector<int> jobs;
  for (log.First(); !log.Eof(); log.Next()) jobs.push_back(std::stoi(log.FieldByName("JOB_ID").AsString()));
  log.GotoBookmark(saved);
  return jobs;
}

void GridToolsTest::ClickTitle(const char* field) {
  const std::vector<ui::TGridColumn>& columns = form_->DBGrid1->Model().Columns();
  int column = -1;
  for (size_t i = 0; i < columns.size(); ++i)
    if (columns[i].field_name == field) column = static_cast<int>(i);
  QVERIFY(column >= 0);
  QHeaderView* header = form_->DBGrid1->horizontalHeader();
  const QPoint centre(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2);
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, centre);
}

void GridToolsTest::theSearchBoxFindsTheNextJobOfAUserComputerOrPrinter() {
  dbf::TDbf& log = form_->Core().Dbf_Main();
  log.First();
  QCOMPARE(CurrentJob(), 1);
  QLineEdit* search = form_->SearchEdit;
  QVERIFY(search->isVisible());
  search->setFocus();
  search->setText("КОВАЛ");
  QTest::keyClick(search, Qt::Key_Return);
  QCOMPARE(CurrentJob(), 4);  // "коваленко": letter case ignored
  QTest::keyClick(search, Qt::Key_Return);
  QCOMPARE(CurrentJob(), 1);  // round to the first
  // The grid shows the record found as its current row.
  QCOMPARE(form_->DBGrid1->currentIndex().row(), form_->DBGrid1->Model().CurrentRow());
  search->setText("sec-pc");  // a computer
  QTest::keyClick(search, Qt::Key_Return);
  QCOMPARE(CurrentJob(), 2);
  search->setText("office");  // the printer: every job has it
  QTest::keyClick(search, Qt::Key_F3);
  QCOMPARE(CurrentJob(), 3);
  search->setText("xerox");
  QTest::keyClick(search, Qt::Key_Return);
  QCOMPARE(CurrentJob(), 3);
  QCOMPARE(form_->StatusPanel1->text(), QString("Не найдено: xerox"));
}

void GridToolsTest::columnTitlesSortAndAThirdClickOrARestartRestoresTheLogsOrder() {
  dbf::TDbf& log = form_->Core().Dbf_Main();
  log.First();
  log.Next();  // job 2, the operator's record
  ClickTitle("USERNAME");
  // Russian order puts Cyrillic first, small letters before capitals:
  // Андреев, коваленко, Коваленко, ivanov.
  QCOMPARE(ShownJobs(), (std::vector<int>{3, 4, 1, 2}));
  QCOMPARE(CurrentJob(), 2);  // the chosen record stays chosen
  QHeaderView* header = form_->DBGrid1->horizontalHeader();
  QVERIFY(header->isSortIndicatorShown());
  QCOMPARE(header->sortIndicatorSection(), 4);
  // Ascending shows the arrow pointing up (▲), descending down (▼).
  QCOMPARE(DrawnArrow(), QStyleOptionHeader::SortUp);
  QCOMPARE(form_->SortOrder(), app::TJobLogOrder::kAscending);
  QCOMPARE(form_->DBGrid1->Model().data(form_->DBGrid1->Model().index(form_->DBGrid1->Model().CurrentRow(), 4),
                                        Qt::DisplayRole)
               .toString(),
           QString("ivanov"));

  ClickTitle("USERNAME");
  QCOMPARE(ShownJobs(), (std::vector<int>{2, 1, 4, 3}));
  QCOMPARE(DrawnArrow(), QStyleOptionHeader::SortDown);
  QCOMPARE(form_->SortOrder(), app::TJobLogOrder::kDescending);

  ClickTitle("TOTALPGS");  // another column starts ascending
  QCOMPARE(ShownJobs(), (std::vector<int>{3, 1, 2, 4}));
  // A job arriving now follows the sorted rows.
  AddJob(5, "Борисов", "BUH-01", 1);
  QTRY_COMPARE(log.RecordCount(), 5);
  QCOMPARE(ShownJobs(), (std::vector<int>{3, 1, 2, 4, 5}));

  ClickTitle("TOTALPGS");
  ClickTitle("TOTALPGS");  // third click: the log's own order
  QCOMPARE(ShownJobs(), (std::vector<int>{1, 2, 3, 4, 5}));
  QVERIFY(!header->isSortIndicatorShown());
  QCOMPARE(DrawnArrow(), QStyleOptionHeader::None);

  ClickTitle("USERNAME");
  QVERIFY(log.RecordOrder() != nullptr);
  form_.reset();
  StartWindow();
  QCOMPARE(ShownJobs(), (std::vector<int>{1, 2, 3, 4, 5}));
  QVERIFY(!form_->DBGrid1->horizontalHeader()->isSortIndicatorShown());
}

// Whichever column the rows are sorted by, its arrow never covers its title
// and the title is drawn whole ("Страниц" is the narrowest), while all six
// columns still fit the smallest window.
void GridToolsTest::theSortArrowLeavesEveryTitleWhole() {
  QHeaderView* header = form_->DBGrid1->horizontalHeader();
  const QFontMetrics metrics(header->font());
  const std::vector<ui::TGridColumn>& columns = form_->DBGrid1->Model().Columns();
  for (int column = 0; column < static_cast<int>(columns.size()); ++column) {
    ClickTitle(columns[static_cast<size_t>(column)].field_name.c_str());
    QCOMPARE(header->sortIndicatorSection(), column);
    QVERIFY(DrawnArrow() != QStyleOptionHeader::None);
    const QString title = columns[static_cast<size_t>(column)].title;
    QVERIFY(arrow_style_->label_rects.count(title));
    const QRect label = arrow_style_->label_rects[title];
    const QRect text(label.left(), label.center().y() - metrics.height() / 2, metrics.horizontalAdvance(title),
                     metrics.height());
    QVERIFY2(text.right() <= label.right(), qPrintable(title + " is cut"));
    QVERIFY2(!text.intersects(arrow_style_->arrow_rect), qPrintable(title + " lies under the arrow"));
    const QRect section(header->sectionViewportPosition(column), 0, header->sectionSize(column), header->height());
    QVERIFY2(section.contains(arrow_style_->arrow_rect), qPrintable(title + ": the arrow is outside its column"));
    ClickTitle(columns[static_cast<size_t>(column)].field_name.c_str());
    ClickTitle(columns[static_cast<size_t>(column)].field_name.c_str());  // back to the log's order
  }
}

void GridToolsTest::theStatusPanelCountsTheRecordsShownAndTheirPages() {
  QLabel* counts = form_->StatusPanelCounts;
  QVERIFY(counts->isVisible());
  // Counted once the grid has painted.
  QTRY_COMPARE(counts->text(), QString("Записей: 4   Страниц: 17"));
  AddJob(5, "Борисов", "BUH-01", 1000);
  QTRY_COMPARE(counts->text(), QString("Записей: 5   Страниц: 1\u00A0017"));
  dbf::TDbf& log = form_->Core().Dbf_Main();
  log.First();
  log.Delete();
  QCOMPARE(counts->text(), QString("Записей: 4   Страниц: 1\u00A0014"));
  // The archive empties the log.
  form_->Core().Dbf_Main().Close();
  QCOMPARE(counts->text(), QString("Записей: 0   Страниц: 0"));
  form_->Core().Dbf_Main().Open();
  QCOMPARE(counts->text(), QString("Записей: …"));
  QTRY_COMPARE(counts->text(), QString("Записей: 4   Страниц: 1\u00A0014"));
}

void GridToolsTest::theSummaryDialogOffersPeriodsFiltersAndContents() {
  const app::TSummaryChoices choices = app::ListSummaryChoices(form_->Core().Dbf_Main());
  ui::TSummaryForm dialog(choices, platform::Now(), form_.get());
  // This month first.
  QCOMPARE(dialog.FromEdit->date(), QDate(2024, 3, 1));
  QCOMPARE(dialog.ToEdit->date(), QDate(2024, 3, 31));
  dialog.LastMonthBtn->click();
  QCOMPARE(dialog.FromEdit->date(), QDate(2024, 2, 1));
  QCOMPARE(dialog.ToEdit->date(), QDate(2024, 2, 29));
  dialog.ThisWeekBtn->click();  // 5 March 2024 is a Tuesday
  QCOMPARE(dialog.FromEdit->date(), QDate(2024, 3, 4));
  QCOMPARE(dialog.ToEdit->date(), QDate(2024, 3, 10));
  dialog.TodayBtn->click();
  QCOMPARE(dialog.FromEdit->date(), QDate(2024, 3, 5));
  QCOMPARE(dialog.ToEdit->date(), QDate(2024, 3, 5));

  // The filter lists: "(все)", then the log's names in the user's order.
  QCOMPARE(dialog.UserCB->itemText(0), QString("(все)"));
  QStringList users;
  for (int i = 1; i < dialog.UserCB->count(); ++i) users << dialog.UserCB->itemText(i);
  QCOMPARE(users, (QStringList{"Андреев", "Коваленко", "коваленко", "ivanov"}));
  QCOMPARE(dialog.PrinterCB->count(), 2);
  app::TSummaryRequest request = dialog.Request();
  QVERIFY(!request.printer && !request.user && !request.computer);
  QVERIFY(request.totals && request.jobs && request.charts);
  QCOMPARE(request.period.from, request.period.to);

  // Without a central log there is no choice of the journal.
  QVERIFY(!dialog.SourceCB);
  QVERIFY(!request.organisation);
  {
    ui::TSummaryForm with_central(choices, platform::Now(), form_.get(), true);
    QVERIFY(with_central.SourceCB);
    QCOMPARE(with_central.SourceCB->currentText(), QString("этот компьютер"));
    QVERIFY(!with_central.Request().organisation);
    with_central.SourceCB->setCurrentIndex(1);
    QCOMPARE(with_central.SourceCB->currentText(), QString("вся организация"));
    QVERIFY(with_central.Request().organisation);
  }

  dialog.UserCB->setCurrentIndex(2);
  dialog.ComputerCB->setEditText("BUH-02");
  request = dialog.Request();
  QCOMPARE(QString::fromStdString(request.user.value_or("")), QString("Коваленко"));
  QCOMPARE(QString::fromStdString(request.computer.value_or("")), QString("BUH-02"));

  // Charts need the totals; something must be made; the period runs forward.
  dialog.TotalsCheck->setChecked(false);
  QVERIFY(!dialog.ChartsCheck->isEnabled());
  QVERIFY(!dialog.Request().charts);
  // A grey "Сформировать" says why it is grey.
  dialog.show();
  auto* problem = dialog.findChild<QLabel*>("ProblemLabel");
  QVERIFY(problem);
  QVERIFY(!problem->isVisible());
  dialog.JobsCheck->setChecked(false);
  QVERIFY(!dialog.MakeBtn->isEnabled());
  QVERIFY(problem->isVisible());
  QVERIFY2(problem->text().contains("итоги или задания"), qPrintable(problem->text()));
  dialog.TotalsCheck->setChecked(true);
  QVERIFY(dialog.MakeBtn->isEnabled());
  QVERIFY(!problem->isVisible());
  dialog.FromEdit->setDate(QDate(2024, 3, 6));
  QVERIFY(!dialog.MakeBtn->isEnabled());
  QVERIFY(problem->isVisible());
  QVERIFY2(problem->text().contains("«С» позже даты «по»"), qPrintable(problem->text()));
  QCOMPARE(dialog.MakeBtn->toolTip(), problem->text());
  dialog.ToEdit->setDate(QDate(2024, 3, 6));
  QVERIFY(dialog.MakeBtn->isEnabled());
  QVERIFY(!problem->isVisible());
}

void GridToolsTest::theSummaryMenuItemMakesAndOpensTheWorkbook() {
  std::vector<std::string> offered;
  form_->OnSummaryQuery = [&](ui::TMainForm&, const app::TSummaryChoices& choices) {
    offered = choices.users;
    app::TSummaryRequest request;
    request.period = app::PresetPeriod(app::TPeriodPreset::kToday, platform::Now());
    request.user = "Коваленко";
    return std::optional<app::TSummaryRequest>(request);
  };
  form_->findChild<QAction*>("SummaryReportMnu")->trigger();
  QCOMPARE(offered.size(), size_t{4});
  QCOMPARE(opener_.paths.size(), size_t{1});
  QVERIFY(QString::fromStdString(opener_.paths[0]).startsWith(dir_->filePath("reports/Сводка 2024-03-05 14-07-33")));
  const testing::XlsxBook book = testing::ReadXlsxBook(opener_.paths[0]);
  QCOMPARE(book.Rows("Пользователи", 2, 'C'), (std::vector<std::string>{"Коваленко|1|3", "Итого|1|3"}));
  QCOMPARE(form_->StatusPanel0->text(), QString("Готово"));

  // Written, but no spreadsheet application opens it: the box names the
  // file, and the status says the work is done, not that it goes on.
  opener_.succeed = false;
  QStringList boxes;
  ui::SetErrorBoxPresenter([&](const QString&, const QString& text) { boxes << text; });
  form_->findChild<QAction*>("SummaryReportMnu")->trigger();
  ui::SetErrorBoxPresenter({});
  QCOMPARE(opener_.paths.size(), size_t{2});
  QCOMPARE(boxes.size(), 1);
  QVERIFY2(boxes[0].contains(QString::fromStdString(opener_.paths[1])), qPrintable(boxes[0]));
  QCOMPARE(form_->StatusPanel0->text(), QString("Готово"));
  opener_.succeed = true;
  // After a summary that fails the status says what the watcher does again.
  form_->StatusPanel0->setText("Мониторинг...");
  form_->OnSummaryQuery = [](ui::TMainForm&, const app::TSummaryChoices&) {
    app::TSummaryRequest request;
    request.period = app::PresetPeriod(app::TPeriodPreset::kToday, platform::Now());
    return std::optional<app::TSummaryRequest>(request);
  };
  QVERIFY(QDir(dir_->filePath("reports")).removeRecursively());
  QVERIFY(QFile(dir_->filePath("reports")).open(QIODevice::WriteOnly));  // no folder to write into
  boxes.clear();
  ui::SetErrorBoxPresenter([&](const QString&, const QString& text) { boxes << text; });
  form_->findChild<QAction*>("SummaryReportMnu")->trigger();
  ui::SetErrorBoxPresenter({});
  QCOMPARE(boxes.size(), 1);
  QCOMPARE(form_->StatusPanel0->text(), QString("Мониторинг..."));
  QFile::remove(dir_->filePath("reports"));

  // Cancelled: nothing is made.
  form_->OnSummaryQuery = [](ui::TMainForm&, const app::TSummaryChoices&) { return std::optional<app::TSummaryRequest>(); };
  form_->findChild<QAction*>("SummaryReportMnu")->trigger();
  QCOMPARE(opener_.paths.size(), size_t{2});
}

// Beside the program: a price list and departments.ini. A job that ends
// is priced; the grid's cost column shows it with the locale's decimal
// comma and grouped thousands; the dialog offers the departments and says
// what the costs are counted in; the summary of one department carries its
// cost.
void GridToolsTest::theDialogOffersDepartmentsAndCostAndTheGridShowsEachJobsCost() {
  std::ofstream(dir_->filePath("prices.ini").toStdString())
      << "[Prices]\nCurrency=UAH\n[2024-01-01]\nMonochrome=0.25\nSheet=600.05\n";
  std::ofstream(dir_->filePath("departments.ini").toStdString())
      << "[Users]\nКоваленко=Бухгалтерия\nivanov=Секретариат\n";
  spooler::JobEntry job;
  job.job_id = 5;
  job.user_name = "Коваленко";
  job.machine_name = "BUH-01";
  job.total_pages = job.pages_printed = 4;
  job.submitted_at = platform::UnixSecondsFromUtc({2024, 3, 5, 9, 30, 0});
  job.state = spooler::JobState::kCompleted;
  job.ended_at = job.submitted_at + 20;
  job.impressions_completed = 4;
  job.sheets_completed = 2;
  job.color_mode = "monochrome";
  spooler_->AddJob("Office-Laser", job);
  QTRY_COMPARE(form_->Core().Dbf_Main().RecordCount(), 5);
  const std::string key = [&] {
    dbf::TDbf& log = form_->Core().Dbf_Main();
    log.Last();
    return log.FieldByName("NUM_DATE").AsString();
  }();
  // 4 × 0.25 + 2 × 600.05
  QTRY_VERIFY(!form_->Core().DetailTexts(key, {"COST"}).at(0).empty());
  QCOMPARE(ui::CostText(QString::fromStdString(form_->Core().DetailTexts(key, {"COST"}).at(0))),
           QString::fromUtf8("1\u202F201,10"));

  // The grid's accounting column, right-aligned.
  form_->DBGrid1->SetColumns(ui::GridColumns({"COST"}));
  const ui::TGridModel& model = form_->DBGrid1->Model();
  QCOMPARE(model.headerData(6, Qt::Horizontal, Qt::DisplayRole).toString(), QString("Стоимость"));
  QTRY_COMPARE(model.index(4, 6).data().toString(), QString::fromUtf8("1\u202F201,10"));
  QCOMPARE(model.index(0, 6).data().toString(), QString());  // not priced: it had not ended
  QCOMPARE(model.index(4, 6).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight | Qt::AlignVCenter));

  const app::TSummaryChoices choices = app::SummaryChoices(form_->Core());
  QCOMPARE(QString::fromStdString(choices.currency), QString("UAH"));
  ui::TSummaryForm dialog(choices, platform::Now(), form_.get());
  QStringList departments;
  for (int i = 0; i < dialog.DepartmentCB->count(); ++i) departments << dialog.DepartmentCB->itemText(i);
  QCOMPARE(departments, (QStringList{"(все)", "без отдела", "Бухгалтерия", "Секретариат"}));
  QVERIFY(!dialog.Request().department);
  QVERIFY2(dialog.CostLabel->text().contains("UAH"), qPrintable(dialog.CostLabel->text()));
  dialog.DepartmentCB->setCurrentText("Бухгалтерия");
  QCOMPARE(QString::fromStdString(dialog.Request().department.value_or("")), QString("Бухгалтерия"));
  app::TSummaryChoices unpriced = choices;
  unpriced.currency.clear();
  ui::TSummaryForm without_prices(unpriced, platform::Now(), form_.get());
  QVERIFY2(without_prices.CostLabel->text().contains("не задан"), qPrintable(without_prices.CostLabel->text()));

  form_->OnSummaryQuery = [&](ui::TMainForm&, const app::TSummaryChoices&) {
    return std::optional<app::TSummaryRequest>(dialog.Request());
  };
  const size_t opened = opener_.paths.size();
  form_->findChild<QAction*>("SummaryReportMnu")->trigger();
  QCOMPARE(opener_.paths.size(), opened + 1);
  const testing::XlsxBook book = testing::ReadXlsxBook(opener_.paths.back());
  QCOMPARE(book.Rows("Отделы", 1, 'D'), (std::vector<std::string>{"Отдел|Заданий|Страниц|Стоимость, UAH",
                                                                  "Бухгалтерия|2|7|1201.1", "Итого|2|7|1201.1"}));
  QCOMPARE(book.Rows("Пользователи", 2, 'D'), (std::vector<std::string>{"Коваленко|2|7|1201.1", "Итого|2|7|1201.1"}));
}

}  // namespace

int main(int argc, char** argv) {
  // As on the operator's desktop: a Russian locale from the start (the
  // collation, number grouping and the application object follow it).
  ::setenv("LC_ALL", "ru_RU.UTF-8", 1);
  QApplication application(argc, argv);
  GridToolsTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "grid_tools_test.moc"
