// Reports made from the window's menu inside the program's own process,
// whose locale is the user's (the application object takes it from the
// environment, decimal comma and all): the workbook reads back with an
// independent reader, and every part of it holds the same bytes as one
// written under the C locale or another comma locale.
#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <clocale>
#include <cstdlib>

#include "app/ui/error_box.h"
#include "app/ui/main_form.h"
#include "platform/clock.h"
#include "platform/datetime.h"
#include "spooler/simulated_spooler.h"
#include "support/recording_opener.h"
#include "workbook/xlsx_book.h"
#include "workbook/xlsx_dump.h"

using namespace pagorix;

namespace {

// The locale the process starts in, as an operator's desktop sets it.
constexpr const char* kProcessLocale = "ru_RU.UTF-8";

using testing::RecordingOpener;

class ReportLocaleTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void aFullReportFromTheMenuIsTheSameWorkbookInEveryLocale();
  void aSummaryFromTheMenuIsTheSameWorkbookInEveryLocale();

 private:
  // Runs the menu item `action` with the C library in `locale` and returns
  // the workbook's file.
  std::string ReportUnder(const char* action, const char* locale);
  std::string FullReportUnder(const char* locale) { return ReportUnder("FullReportMnu", locale); }
  // The workbook `action` writes under each other locale holds, part for
  // part, the bytes `written` (the parts written in the process's locale).
  void ExpectTheSameWorkbookInEveryLocale(const char* action, const std::map<std::string, std::string>& written);

  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<spooler::SimulatedSpooler> spooler_;
  std::unique_ptr<ui::TMainForm> form_;
  RecordingOpener opener_;
};

void ReportLocaleTest::init() {
  platform::SetClockForTesting([] { return platform::LocalTime{2024, 3, 5, 14, 7, 33, 0}; });
  dir_ = std::make_unique<QTemporaryDir>();
  spooler_ = std::make_unique<spooler::SimulatedSpooler>();
  spooler_->AddPrinter("Office-Laser");
  form_ = std::make_unique<ui::TMainForm>(*spooler_, dir_->filePath("pagorix").toStdString());
  form_->OnCloseQuery = [](ui::TMainForm&, bool& can_close) { can_close = true; };
  form_->SetSpreadsheetOpener(opener_);
  const char* users[] = {"Коваленко", "ivanov", "Коваленко"};
  for (int id = 1; id <= 3; ++id) {
    spooler::JobEntry job;
    job.job_id = id;
    job.user_name = users[id - 1];
    job.machine_name = "WS-01";
    job.total_pages = 2 * id;
    job.submitted_at = platform::UnixSecondsFromUtc({2024, 3, 5, 9, 10 + id, 0});
    spooler_->AddJob("Office-Laser", job);
  }
  QTRY_COMPARE(form_->Core().Dbf_Main().RecordCount(), 3);
}

void ReportLocaleTest::cleanup() {
  form_.reset();
  spooler_.reset();
  dir_.reset();
  platform::SetClockForTesting({});
}

std::string ReportLocaleTest::ReportUnder(const char* action, const char* locale) {
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  if (!std::setlocale(LC_ALL, locale)) {
    QTest::qFail(qPrintable(QString("%1 is not installed (scripts/setup generates it)").arg(locale)), __FILE__,
                 __LINE__);
    return {};
  }
  const size_t before = opener_.paths.size();
  QStringList errors;
  ui::SetErrorBoxPresenter([&](const QString&, const QString& text) { errors << text; });
  form_->findChild<QAction*>(action)->trigger();
  ui::SetErrorBoxPresenter({});
  std::setlocale(LC_ALL, saved.c_str());
  if (!errors.isEmpty() || opener_.paths.size() != before + 1) {
    QTest::qFail(qPrintable("the report failed: " + errors.join("; ")), __FILE__, __LINE__);
    return {};
  }
  return opener_.paths.back();
}

void ReportLocaleTest::ExpectTheSameWorkbookInEveryLocale(const char* action,
                                                          const std::map<std::string, std::string>& written) {
  for (const char* locale : {"C", "C.UTF-8", "uk_UA.UTF-8", "en_US.UTF-8"}) {
    const std::string path = ReportUnder(action, locale);
    if (path.empty()) return;  // the test has failed, saying why
    const std::map<std::string, std::string> other = testing::XlsxParts(path);
    QCOMPARE(other.size(), written.size());
    for (const auto& [name, bytes] : written)
      QVERIFY2(other.at(name) == bytes, qPrintable(QString("%1: %2 differs").arg(locale, name.c_str())));
  }
}

void ReportLocaleTest::aFullReportFromTheMenuIsTheSameWorkbookInEveryLocale() {
  // The process really formats numbers with a comma: what the window's
  // process does on an operator's Russian desktop.
  QCOMPARE(QString(std::localeconv()->decimal_point), QString(","));

  const std::string in_process_locale = FullReportUnder(kProcessLocale);
  QVERIFY(!in_process_locale.empty());
  const testing::XlsxDump dump = testing::ReadXlsx(in_process_locale);
  QCOMPARE(dump.sheets, std::vector<std::string>{"Отчет"});
  QCOMPARE(QString::fromStdString(dump.cells.at("A1").value), QString("Принтер"));
  QCOMPARE(QString::fromStdString(dump.cells.at("E2").value), QString("Коваленко"));
  QCOMPARE(dump.cells.at("F2").value, std::string("8"));  // 2 + 6 pages
  QCOMPARE(dump.cells.at("F3").value, std::string("4"));
  QVERIFY(dump.cells.at("B2").is_date);
  QVERIFY(dump.widths.at("A") > 10);
  QCOMPARE(dump.props.at("orientation"), std::string("landscape"));

  const std::map<std::string, std::string> written = testing::XlsxParts(in_process_locale);
  QVERIFY(written.count("xl/worksheets/sheet1.xml"));
  ExpectTheSameWorkbookInEveryLocale("FullReportMnu", written);
}

void ReportLocaleTest::aSummaryFromTheMenuIsTheSameWorkbookInEveryLocale() {
  QCOMPARE(QString(std::localeconv()->decimal_point), QString(","));
  form_->OnSummaryQuery = [](ui::TMainForm&, const app::TSummaryChoices&) {
    app::TSummaryRequest request;
    request.period = app::PresetPeriod(app::TPeriodPreset::kThisMonth, platform::Now());
    return std::optional<app::TSummaryRequest>(request);
  };
  const std::string in_process_locale = ReportUnder("SummaryReportMnu", kProcessLocale);
  QVERIFY(!in_process_locale.empty());
  const testing::XlsxBook book = testing::ReadXlsxBook(in_process_locale);
  QCOMPARE(book.sheets.size(), size_t{8});
  QCOMPARE(book.Rows("Пользователи", 1, 'D'),
           (std::vector<std::string>{"Пользователь|Заданий|Страниц|Стоимость", "Коваленко|2|8|0", "ivanov|1|4|0",
                                     "Итого|3|12|0"}));
  QCOMPARE(book.charts.at("Диаграммы").size(), size_t{2});
  QCOMPARE(QString::fromStdString(book.charts.at("Диаграммы")[1].series.at(0).values), QString("'Дни'!$C$2"));

  const std::map<std::string, std::string> written = testing::XlsxParts(in_process_locale);
  QVERIFY(written.count("xl/charts/chart1.xml"));
  ExpectTheSameWorkbookInEveryLocale("SummaryReportMnu", written);
}

}  // namespace

int main(int argc, char** argv) {
  // As on the operator's desktop: the application object sets the process's
  // locale from the environment.
  ::setenv("LC_ALL", kProcessLocale, 1);
  QApplication application(argc, argv);
  ReportLocaleTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "report_locale_test.moc"
