// Opening the main window on a job log of 1,000,000 records: the time from
// creating the window (which opens the tables) until the grid has painted
// its first rows, and the time of one page of scrolling at the end of the
// log. The grid reads only the rows it shows, so both stay far below the
// time it takes to read the table once.
//
// Output:
//   target window-open-1m-ms MILLISECONDS
//
// Arguments: [records (1000000)]. The log is built in a temporary folder
// and removed afterwards. Runs on the offscreen platform unless a display
// is set.
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/core/job_tables.h"
#include "app/ui/main_form.h"
#include "dbf/Dbf_DbfFile.h"
#include "spooler/simulated_spooler.h"

namespace {

namespace fs = std::filesystem;
using namespace pagorix;

void PutText(const dbf::TDbfFile& table, int field, std::vector<uint8_t>& record, const std::string& text) {
  const std::string terminated = text + '\0';
  table.EncodeField(field, dataset::ftString, record,
                    std::span(reinterpret_cast<const uint8_t*>(terminated.data()), terminated.size()));
}

// folder/data/main.dbf with `records` jobs, created as the program creates
// it and filled through the table file.
void BuildLog(const fs::path& folder, int records) {
  fs::create_directories(folder / "data");
  {
    dbf::TDbf table;
    app::DeclareJobLog(table);
    table.SetFilePath((folder / "data").string() + "/");
    table.SetTableName("main.dbf");
    table.Open();
    table.Close();
  }
  dbf::TDbfFile table((folder / "data" / "main.dbf").string());
  table.SetMode(dbf::pmExclusiveOpen);
  table.Open();
  std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
  platform::TDateTime date = 0;
  platform::TryEncodeDate(2024, 3, 5, date);
  for (int n = 1; n <= records; ++n) {
    table.BlankRecord(record);
    PutText(table, 0, record, std::to_string(n));
    PutText(table, 1, record, std::to_string(n));
    table.EncodeField(2, dataset::ftDate, record, std::span(reinterpret_cast<const uint8_t*>(&date), sizeof date));
    PutText(table, 3, record, "14:07:33");
    PutText(table, 4, record, "Office-Laser");
    PutText(table, 5, record, "workstation-" + std::to_string(n % 7));
    PutText(table, 6, record, "user" + std::to_string(n % 5));
    const int64_t pages = n % 9;
    table.EncodeField(7, dataset::ftLargeint, record,
                      std::span(reinterpret_cast<const uint8_t*>(&pages), sizeof pages));
    table.AppendRecord(record);
  }
  table.Close();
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
  std::string pattern = (fs::temp_directory_path() / "pagorix-window-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path root = pattern;
  struct Cleanup {
    fs::path root;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(root, ignored);
    }
  } cleanup{root};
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
  if (form.Core().Dbf_Main.RecordCount() != records) {
    std::fprintf(stderr, "the log holds %d records, not %d\n", form.Core().Dbf_Main.RecordCount(), records);
    return 1;
  }

  form.DBGrid1->RecordScrollBar().triggerAction(QAbstractSlider::SliderToMaximum);
  QCoreApplication::processEvents();
  timer.restart();
  const int paints = counter.paints;
  form.DBGrid1->RecordScrollBar().triggerAction(QAbstractSlider::SliderPageStepSub);
  while (counter.paints == paints) QCoreApplication::processEvents();
  const double page_ms = Milliseconds(timer);

  std::printf("window on %d records: first rows painted after %.1f ms\n", records, open_ms);
  std::printf("one page up at the end of the log, painted after %.2f ms\n", page_ms);
  std::printf("target window-open-1m-ms %.1f\n", open_ms);
  form.FormDestroy();
  return 0;
}
