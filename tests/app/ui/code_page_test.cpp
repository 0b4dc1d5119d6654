// The job log's code page is the installation's (JobLogCodePage, 1251 as
// shipped), not the locale's: under en_US.UTF-8, whose code page (1252) has
// no Cyrillic, a Russian user name is captured, shown in the window's grid
// and read back by `pagorix report` run later in another process under
// another locale (cron's C.UTF-8), letter for letter.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "app/core/settings/install_settings.h"
#include "app/core/tables/program_code_page.h"
#include "app/ui/main_form.h"
#include "platform/codepage.h"
#include "platform/datetime.h"
#include "spooler/simulated_spooler.h"
#include "workbook/xlsx_dump.h"

using namespace pagorix;

namespace {

constexpr const char* kUser = "Коваленко";

class CodePageTest : public QObject {
  Q_OBJECT

 private slots:
  // The session's locale: its code page cannot hold the name.
  void initTestCase();
  void theGridShowsTheCapturedNameAndTheReportCommandReadsIt();

 private:
  QTemporaryDir dir_;
};

void CodePageTest::initTestCase() {
  qputenv("LC_ALL", "en_US.UTF-8");
  // As the program's start applies it, before any table is opened.
  QFile::copy(QFileInfo(QString(PAGORIX_BINARY)).absolutePath() + "/pagorix-install.ini",
              dir_.filePath("pagorix-install.ini"));
  app::UseProgramCodePage(app::LoadInstallSettings(dir_.filePath("pagorix-install.ini").toStdString()).job_log_code_page);
  QCOMPARE(app::ProgramCodePage(), 1251);
}

void CodePageTest::theGridShowsTheCapturedNameAndTheReportCommandReadsIt() {
  QVERIFY(QFile::copy(PAGORIX_BINARY, dir_.filePath("pagorix")));
  spooler::SimulatedSpooler spooler;
  spooler.AddPrinter("Office-Laser");
  spooler::JobEntry job;
  job.job_id = 7;
  job.user_name = kUser;
  job.machine_name = "бухгалтерия";
  job.total_pages = 2;
  job.submitted_at = platform::UnixSecondsFromUtc({2024, 3, 5, 14, 7, 33});
  spooler.AddJob("Office-Laser", job);
  {
    ui::TMainForm form(spooler, dir_.filePath("pagorix").toStdString());
    form.OnCloseQuery = [](ui::TMainForm&, bool& can_close) { can_close = true; };
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.Core().Dbf_Main().RecordCount(), 1);
    QCOMPARE(form.Core().Dbf_Main().FieldByName("USERNAME").AsString(), platform::FromUtf8(1251, kUser));
    const auto& grid = form.DBGrid1->Model();
    QCOMPARE(grid.headerData(4, Qt::Horizontal, Qt::DisplayRole).toString(), QString("Пользователь"));
    QCOMPARE(grid.index(0, 4).data().toString(), QString(kUser));
    QCOMPARE(grid.index(0, 3).data().toString(), QString("бухгалтерия"));
    form.FormDestroy();
  }

  QProcess report;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.remove("LC_ALL");
  environment.remove("LC_CTYPE");
  environment.insert("LANG", "C.UTF-8");
  report.setProcessEnvironment(environment);
  const QString output = dir_.filePath("full.xlsx");
  report.start(dir_.filePath("pagorix"), {"report", "full", "--output", output});
  QVERIFY(report.waitForFinished(30000));
  QVERIFY2(report.exitCode() == 0, report.readAllStandardError().constData());
  const testing::XlsxDump sheet = testing::ReadXlsx(output.toStdString());
  bool found = false;
  for (const auto& [coordinate, cell] : sheet.cells) found = found || cell.value == kUser;
  QVERIFY2(found, "the report names the user");
}

}  // namespace

QTEST_MAIN(CodePageTest)
#include "code_page_test.moc"
