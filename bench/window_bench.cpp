// Opening the main window on a job log of 1,000,000 records: the time from
// creating the window (which opens the tables) until the grid has painted
// its first rows, and the time of one page of scrolling at the end of the
// log. The grid reads only the rows it shows, so both stay far below the
// time it takes to read the table once. Then a click on the user column's
// title: the time until the grid has painted the log sorted by user (one
// record scan and a sort of a million record numbers), and the search for
// a user from there.
//
// Output:
//   target window-open-1m-ms MILLISECONDS
//   target sort-1m-ms MILLISECONDS
//
// Arguments: [records (1000000)]. The log is built in a temporary folder
// and removed afterwards. Runs on the offscreen platform unless a display
// is set.

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/ui/main_form.h"
#include "job_log_builder.h"
#include "spooler/simulated_spooler.h"

namespace {

namespace fs = std::filesystem;
using namespace pagorix;

// folder/data/main.dbf with `records` jobs.
void BuildLog(const fs::path& folder, int records) {
  bench::TJobLogWriter log(folder / "data");
  bench::TJobRow row;
  platform::TryEncodeDate(2024, 3, 5, row.date);
  row.time = "14:07:33";
  row.printer = "Office-Laser";
  for (int n = 1; n <= records; ++n) {
    row.id = std::to_string(n);
    row.key = row.id;
    row.machine = "workstation-" + std::to_string(n % 7);
    row.user = "user" + std::to_string(n % 5);
    row.pages = n % 9;
    log.Append(row);
  }
}

// Counts the paints of a widget.
class PaintCounter : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

double Milliseconds(const QElapsedTimer& timer) { return static_cast<double>(timer.nsecsElapsed()) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
  const int records = argc > 1 ? std::atoi(argv[1]) : 1000000;
  if (records < 1) {
    std::fprintf(stderr, "usage: window_bench [records]\n");
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const bench::TTempFolder temp("pagorix-window-bench");
  const fs::path& root = temp.Path();
  qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(root.string()));

  const auto build_start = std::chrono::steady_clock::now();
  BuildLog(root, records);
  std::printf("built a log of %d records in %.1f s\n", records,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - build_start).count());

  QApplication application(argc, argv);
  spooler::SimulatedSpooler spooler;
  spooler.AddPrinter("Office-Laser");

  QElapsedTimer timer;
  timer.start();
  ui::TMainForm form(spooler, (root / "pagorix").string());
  PaintCounter counter;
  form.DBGrid1->viewport()->installEventFilter(&counter);
  form.show();
  while (counter.paints == 0 || form.DBGrid1->Model().rowCount() == 0) QCoreApplication::processEvents();
  const double open_ms = Milliseconds(timer);
  if (form.Core().Dbf_Main().RecordCount() != records) {
    std::fprintf(stderr, "the log holds %d records, not %d\n", form.Core().Dbf_Main().RecordCount(), records);
    return 1;
  }

  form.DBGrid1->RecordScrollBar().triggerAction(QAbstractSlider::SliderToMaximum);
  QCoreApplication::processEvents();
  timer.restart();
  const int paints = counter.paints;
  form.DBGrid1->RecordScrollBar().triggerAction(QAbstractSlider::SliderPageStepSub);
  while (counter.paints == paints) QCoreApplication::processEvents();
  const double page_ms = Milliseconds(timer);

  int user_column = -1;
  for (size_t i = 0; i < form.DBGrid1->Model().Columns().size(); ++i)
    if (form.DBGrid1->Model().Columns()[i].field_name == "USERNAME") user_column = static_cast<int>(i);
  const int before_sort = counter.paints;
  timer.restart();
  form.DBGrid1TitleClick(user_column);
  while (counter.paints == before_sort) QCoreApplication::processEvents();
  const double sort_ms = Milliseconds(timer);
  if (!form.Core().Dbf_Main().RecordOrder()) {
    std::fprintf(stderr, "the log was not sorted\n");
    return 1;
  }
  form.SearchEdit->setText(QStringLiteral("user3"));
  timer.restart();
  form.SearchEditReturnPressed();
  const double search_ms = Milliseconds(timer);

  std::printf("window on %d records: first rows painted after %.1f ms\n", records, open_ms);
  std::printf("one page up at the end of the log, painted after %.2f ms\n", page_ms);
  std::printf("sorted by user and painted after %.1f ms; the next user3 found after %.1f ms\n", sort_ms, search_ms);
  std::printf("target window-open-1m-ms %.1f\n", open_ms);
  std::printf("target sort-1m-ms %.1f\n", sort_ms);
  form.FormDestroy();
  return 0;
}
