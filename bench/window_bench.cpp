// Opening the main window on a job log of 2,000,000 records: the time from
// creating the window (which opens the tables and checks the log's index)
// until the grid has painted its first rows and the event loop answers
// again, so the operator can use the window; and the time of one page of
// scrolling at the end of the log. The grid reads only the rows it shows,
// and what needs every record (the index check, the count of the status
// panel) runs while the window is in use, so both stay far below the time
// it takes to read the table once. The longest the event loop went without
// answering from then until that work is done is shown too. Then the
// resident memory of the idle window, once that work is done: it must not
// grow with the log. Last, a click on the user column's title: the time
// until the grid has painted the log sorted by user (one record scan and a
// sort of the record numbers), and the search for a user from there.
//
// Output:
//   target start-2m-ms MILLISECONDS
//   target idle-rss-2m-mb MEGABYTES
//   target sort-2m-ms MILLISECONDS
//
// Arguments: [records (2000000)]. The log is built in a temporary folder
// and removed afterwards. Runs on the offscreen platform unless a display
// is set.

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// What the start leaves for later is done: the check of the whole log
// against its index, and the count of the status panel.
bool StartWorkDone(ui::TMainForm& form) {
  return !form.Core().IndexCheckRunning() && !form.StatusPanelCounts->text().contains(QChar(0x2026));
}

// The process's resident memory in megabytes (VmRSS of /proc/self/status).
double ResidentMegabytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  return -1;
}

// Runs the event loop until `done` holds, with a timer ticking every
// millisecond; returns the longest gap between two ticks in milliseconds:
// the longest the window did not answer.
template <typename Done>
double LongestStallUntil(Done done) {
  QElapsedTimer since_tick;
  since_tick.start();
  double longest = 0;
  QTimer tick;
  tick.setInterval(1);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    longest = std::max(longest, Milliseconds(since_tick));
    since_tick.restart();
  });
  tick.start();
  while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  return std::max(longest, Milliseconds(since_tick));
}

}  // namespace

int main(int argc, char** argv) {
  const int records = argc > 1 ? std::atoi(argv[1]) : 2000000;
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
  // The event loop answers: a call queued now runs at its next turn.
  bool answered = false;
  QMetaObject::invokeMethod(&form, [&] { answered = true; }, Qt::QueuedConnection);
  while (!answered) QCoreApplication::processEvents();
  const double open_ms = Milliseconds(timer);
  const double stall_ms = LongestStallUntil([&] { return StartWorkDone(form); });
  const double work_ms = Milliseconds(timer);
  // Idle: what a moment of waiting gives back is not counted.
  for (int i = 0; i < 50; ++i) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
  const double idle_mb = ResidentMegabytes();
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

  std::printf("window on %d records: first rows painted and the window answering after %.1f ms\n", records,
              open_ms);
  std::printf("the start's work on every record done after %.1f ms; the window answered within %.1f ms throughout\n",
              work_ms, stall_ms);
  std::printf("idle: %.1f MB resident\n", idle_mb);
  std::printf("one page up at the end of the log, painted after %.2f ms\n", page_ms);
  std::printf("sorted by user and painted after %.1f ms; the next user3 found after %.1f ms\n", sort_ms, search_ms);
  std::printf("target start-2m-ms %.1f\n", open_ms);
  std::printf("target idle-rss-2m-mb %.1f\n", idle_mb);
  std::printf("target sort-2m-ms %.1f\n", sort_ms);
  form.FormDestroy();
  return 0;
}
