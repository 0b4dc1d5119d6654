// One copy per session: the lock and the socket in the runtime folder, the
// come-forward request, and two real processes of the built program (the
// second one ends without touching its settings or tables; a copy killed
// outright leaves nothing that stops the next start); one copy per data
// folder across sessions; the help needs no window.
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "app/ui/single_instance.h"

using namespace pagorix;

namespace {

class SingleInstanceTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void theSecondAsksTheFirstToComeForward();
  void theLockComesBeforeTheSocket();
  void underADebuggerTheTestIsSkipped();
  void twoProcessesOfTheProgram();
  void aKilledCopyDoesNotBlockTheNextStart();
  void twoLogInsOnOneDataFolder();
  void theReportCommandNeedsNoWindowAndNoFirstCopy();
  void helpNeedsNoWindow_data();
  void helpNeedsNoWindow();

 private:
  // A copy of the program in a folder of its own, so that each copy has
  // its own settings file and tables beside it.
  QString Install(const QString& name);
  // `runtime`: the session's runtime folder (this test's by default).
  std::unique_ptr<QProcess> Start(const QString& program, const QString& runtime = {},
                                  QProcess::ProcessChannelMode channels = QProcess::ForwardedErrorChannel);
  bool Terminate(QProcess& process);
  // The test's environment without any display, with this test's runtime folder.
  QProcessEnvironment WithoutDisplay() const;

  std::unique_ptr<QTemporaryDir> dir_;
  QString runtime_;
};

void SingleInstanceTest::init() {
  dir_ = std::make_unique<QTemporaryDir>();
  runtime_ = dir_->filePath("runtime");
  QVERIFY(QDir().mkpath(runtime_));
  QFile::setPermissions(runtime_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void SingleInstanceTest::theSecondAsksTheFirstToComeForward() {
  ui::TSingleInstance first(runtime_);
  int asked = 0;
  first.OnComeForward = [&] { ++asked; };
  QVERIFY(first.TryBecomeFirst());
  QVERIFY(QFile::exists(first.LockFileName()));
  ui::TSingleInstance second(runtime_);
  QVERIFY(!second.TryBecomeFirst());
  QVERIFY(second.AskFirstToComeForward());
  QTRY_COMPARE(asked, 1);
}

void SingleInstanceTest::theLockComesBeforeTheSocket() {
  // A socket file left by a copy that died does not make a start a second
  // copy: only the lock counts, and the new first copy listens anew.
  QFile stale(runtime_ + "/pagorix.socket");
  QVERIFY(stale.open(QIODevice::WriteOnly));
  stale.close();
  ui::TSingleInstance first(runtime_);
  QVERIFY(first.TryBecomeFirst());
  int asked = 0;
  first.OnComeForward = [&] { ++asked; };
  ui::TSingleInstance second(runtime_);
  QVERIFY(!second.TryBecomeFirst());
  QVERIFY(second.AskFirstToComeForward());
  QTRY_COMPARE(asked, 1);
  // Without a first copy there is nobody to ask.
  ui::TSingleInstance lonely(dir_->filePath("elsewhere"));
  QVERIFY(!lonely.AskFirstToComeForward(200));
}

void SingleInstanceTest::underADebuggerTheTestIsSkipped() {
  QVERIFY(!ui::RunningUnderDebugger());  // ctest runs no debugger
}

QString SingleInstanceTest::Install(const QString& name) {
  const QString folder = dir_->filePath(name);
  QDir().mkpath(folder);
  const QString program = folder + "/pagorix";
  QFile::copy(PAGORIX_BINARY, program);
  // The program refuses to start without its installation settings.
  const QString settings = QFileInfo(QString(PAGORIX_BINARY)).absolutePath() + "/pagorix-install.ini";
  QFile::copy(settings, folder + "/pagorix-install.ini");
  return program;
}

std::unique_ptr<QProcess> SingleInstanceTest::Start(const QString& program, const QString& runtime,
                                                    QProcess::ProcessChannelMode channels) {
  auto process = std::make_unique<QProcess>();
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("XDG_RUNTIME_DIR", runtime.isEmpty() ? runtime_ : runtime);
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  // No scheduler: the printer list is empty (the program waits for one).
  environment.insert("CUPS_SERVER", dir_->filePath("no-cupsd.sock"));
  process->setProcessEnvironment(environment);
  process->setProcessChannelMode(channels);
  process->start(program, {});
  process->waitForStarted();
  return process;
}

bool SingleInstanceTest::Terminate(QProcess& process) {
  ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
  return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

void SingleInstanceTest::twoProcessesOfTheProgram() {
  const QString first_program = Install("first");
  const QString second_program = Install("second");
  // A choice stored by an earlier run; without a scheduler nothing is
  // watched, and an orderly end leaves the choice as it is.
  const QByteArray stored = "[Main]\nPrinter name=Office\nPrinter to monitor=1\n";
  {
    QFile out(dir_->filePath("first/pagorix.ini"));
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(stored);
  }
  auto first = Start(first_program);
  QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(runtime_ + "/pagorix.socket"), 10000);
  QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir_->filePath("first/data/main.dbf")), 10000);

  auto second = Start(second_program);
  // The second copy shows its notice and waits for the operator.
  QVERIFY(!second->waitForFinished(1000));
  QVERIFY(!QDir(dir_->filePath("second/data")).exists());
  QVERIFY(!QFile::exists(dir_->filePath("second/pagorix.ini")));
  QVERIFY(Terminate(*second));
  QVERIFY(!QDir(dir_->filePath("second/data")).exists());
  QVERIFY(!QFile::exists(dir_->filePath("second/pagorix.ini")));

  // The first copy answers a second start's request to come forward.
  ui::TSingleInstance probe(runtime_);
  QVERIFY(!probe.TryBecomeFirst());
  QVERIFY(probe.AskFirstToComeForward());

  QVERIFY(first->state() == QProcess::Running);
  QVERIFY(Terminate(*first));
  // Ended in order, the stored choice kept.
  QFile settings(dir_->filePath("first/pagorix.ini"));
  QVERIFY(settings.open(QIODevice::ReadOnly));
  QCOMPARE(settings.readAll(), stored);
  QVERIFY(!QFile::exists(runtime_ + "/pagorix.lock"));
}

void SingleInstanceTest::aKilledCopyDoesNotBlockTheNextStart() {
  const QString program = Install("only");
  auto killed = Start(program);
  QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(runtime_ + "/pagorix.socket"), 10000);
  killed->kill();
  killed->waitForFinished();
  QVERIFY(QFile::exists(runtime_ + "/pagorix.lock"));  // left behind
  QVERIFY(QDir(dir_->filePath("only/data")).removeRecursively());
  auto next = Start(program);
  // It becomes the first copy: it starts (its tables are made), runs on
  // and ends in order.
  QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir_->filePath("only/data/main.dbf")), 10000);
  QVERIFY(!next->waitForFinished(1500));
  QVERIFY(Terminate(*next));
  QVERIFY(!QFile::exists(runtime_ + "/pagorix.lock"));
}

// Two log-ins sharing a home folder: two sessions (two runtime folders),
// one data folder. The second program says so (on standard error and in a
// box), writes nothing there and ends; the first records on.
void SingleInstanceTest::twoLogInsOnOneDataFolder() {
  const QString program = Install("shared");
  auto first = Start(program);
  const QString events = dir_->filePath("shared/data/events.log");
  const auto started = [&] {
    QFile file(events);
    return file.open(QIODevice::ReadOnly) ? file.readAll().count("\tstarted\t") : 0;
  };
  QTRY_VERIFY_WITH_TIMEOUT(started() == 1, 10000);
  const QString other_session = dir_->filePath("runtime-2");
  QVERIFY(QDir().mkpath(other_session));
  QFile::setPermissions(other_session, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  auto second = Start(program, other_session, QProcess::SeparateChannels);
  QByteArray said;
  QTRY_VERIFY_WITH_TIMEOUT((said += second->readAllStandardError()).contains("Программа уже работает с папкой данных"),
                           10000);
  QVERIFY(!second->waitForFinished(500));  // its box waits for the operator
  QCOMPARE(started(), 1);
  QVERIFY(Terminate(*second));
  QCOMPARE(started(), 1);
  QVERIFY(first->state() == QProcess::Running);
  QVERIFY(Terminate(*first));
}

QProcessEnvironment SingleInstanceTest::WithoutDisplay() const {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("XDG_RUNTIME_DIR", runtime_);
  environment.remove("DISPLAY");
  environment.remove("WAYLAND_DISPLAY");
  environment.remove("QT_QPA_PLATFORM");
  return environment;
}

void SingleInstanceTest::theReportCommandNeedsNoWindowAndNoFirstCopy() {
  ui::TSingleInstance first(runtime_);
  QVERIFY(first.TryBecomeFirst());  // a copy runs: the command still works
  QProcess report;
  report.setProcessEnvironment(WithoutDisplay());
  report.start(PAGORIX_BINARY, {"report"});
  QVERIFY(report.waitForFinished(10000));
  QCOMPARE(report.exitCode(), 2);  // a usage error, told on standard error
  QVERIFY(report.readAllStandardError().contains("usage: pagorix report"));
}

void SingleInstanceTest::helpNeedsNoWindow_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<int>("exit_code");
  QTest::addColumn<QByteArray>("on_stdout");
  QTest::addColumn<QByteArray>("on_stderr");
  QTest::newRow("--help") << QStringList{"--help"} << 0 << QByteArray("usage: pagorix\n") << QByteArray();
  QTest::newRow("-h") << QStringList{"-h"} << 0 << QByteArray("pagorix report summary (") << QByteArray();
  QTest::newRow("report --help") << QStringList{"report", "--help"} << 0 << QByteArray("usage: pagorix report")
                                 << QByteArray();
  QTest::newRow("report summary --help")
      << QStringList{"report", "summary", "--help"} << 0 << QByteArray("usage: pagorix report") << QByteArray();
  QTest::newRow("report full --output x.xlsx -h")
      << QStringList{"report", "full", "--output", "x.xlsx", "-h"} << 0 << QByteArray("usage: pagorix report")
      << QByteArray();
  QTest::newRow("report summary --helpme")
      << QStringList{"report", "summary", "--helpme"} << 2 << QByteArray()
      << QByteArray("pagorix report summary: unknown option --helpme");
}

// The help of the program and of its report command, asked anywhere, goes
// to standard output with no display, and while a first copy runs; an
// unknown option is still a usage error.
void SingleInstanceTest::helpNeedsNoWindow() {
  QFETCH(QStringList, arguments);
  QFETCH(int, exit_code);
  QFETCH(QByteArray, on_stdout);
  QFETCH(QByteArray, on_stderr);
  ui::TSingleInstance first(runtime_);
  QVERIFY(first.TryBecomeFirst());
  QProcess program;
  program.setProcessEnvironment(WithoutDisplay());
  program.setWorkingDirectory(dir_->path());
  program.start(PAGORIX_BINARY, arguments);
  QVERIFY(program.waitForFinished(10000));
  QCOMPARE(program.exitStatus(), QProcess::NormalExit);
  QCOMPARE(program.exitCode(), exit_code);
  const QByteArray out = program.readAllStandardOutput();
  const QByteArray err = program.readAllStandardError();
  if (on_stdout.isEmpty()) QVERIFY2(out.isEmpty(), out.constData());
  else QVERIFY2(out.contains(on_stdout), out.constData());
  if (on_stderr.isEmpty()) QVERIFY2(err.isEmpty(), err.constData());
  else QVERIFY2(err.contains(on_stderr), err.constData());
  QVERIFY(!QFile::exists(dir_->filePath("x.xlsx")));
}

}  // namespace

QTEST_MAIN(SingleInstanceTest)
#include "single_instance_test.moc"
