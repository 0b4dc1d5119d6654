// The program's own words, read before any window: --version prints the
// version, and a word that is neither the program's nor the toolkit's is a
// usage error (exit status 2, the usage on standard error). Neither needs
// a display: the built program runs here with none, where a window would
// abort.
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Starts the built program once per table row and compares its exit code and both output streams
// with the row's. QtTest calls the _data slot first, then the test slot once for each row, and
// QFETCH picks the row's values by column name. The program is a separate process, so its
// environment can be stripped without touching the test's own.
class CommandLineTest : public QObject {
  Q_OBJECT

 private slots:
  void wordsBeforeAnyWindow_data();
  void wordsBeforeAnyWindow();
};

void CommandLineTest::wordsBeforeAnyWindow_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<int>("exit_code");
  QTest::addColumn<QByteArray>("on_stdout");
  QTest::addColumn<QByteArray>("on_stderr");
  const QByteArray version = QByteArray("pagorix ") + PAGORIX_VERSION + "\n";
  QTest::newRow("--version") << QStringList{"--version"} << 0 << version << QByteArray();
  // The toolkit option takes its value with it: offscreen is not judged as an unknown word.
  QTest::newRow("-platform offscreen --version")
      << QStringList{"-platform", "offscreen", "--version"} << 0 << version << QByteArray();
  QTest::newRow("--verbose") << QStringList{"--verbose"} << 2 << QByteArray()
                             << QByteArray("pagorix: unknown option \"--verbose\"\nusage: pagorix\n");
  QTest::newRow("-v") << QStringList{"-v"} << 2 << QByteArray() << QByteArray("pagorix: unknown option \"-v\"");
  QTest::newRow("a word") << QStringList{"summary"} << 2 << QByteArray()
                          << QByteArray("pagorix: unknown option \"summary\"");
  QTest::newRow("after a toolkit option") << QStringList{"-platform", "offscreen", "--bogus"} << 2 << QByteArray()
                                          << QByteArray("pagorix: unknown option \"--bogus\"");
  QTest::newRow("a toolkit option without its value")
      << QStringList{"-display"} << 2 << QByteArray() << QByteArray("pagorix: unknown option \"-display\"");
}

void CommandLineTest::wordsBeforeAnyWindow() {
  QFETCH(QStringList, arguments);
  QFETCH(int, exit_code);
  QFETCH(QByteArray, on_stdout);
  QFETCH(QByteArray, on_stderr);
  QTemporaryDir runtime;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // An empty directory, because with WAYLAND_DISPLAY unset a Wayland client still tries the
  // default socket in the user's runtime directory.
  environment.insert("XDG_RUNTIME_DIR", runtime.path());
  environment.remove("DISPLAY");
  environment.remove("WAYLAND_DISPLAY");
  environment.remove("QT_QPA_PLATFORM");
  QProcess program;
  program.setProcessEnvironment(environment);
  program.start(PAGORIX_BINARY, arguments);
  QVERIFY(program.waitForFinished(10000));
  // Checked before the exit code, which means nothing after a crash; an abort is caught here.
  QCOMPARE(program.exitStatus(), QProcess::NormalExit);
  const QByteArray out = program.readAllStandardOutput();
  const QByteArray err = program.readAllStandardError();
  QCOMPARE(program.exitCode(), exit_code);
  if (on_stdout.isEmpty())
    QVERIFY2(out.isEmpty(), out.constData());
  else
    QCOMPARE(out, on_stdout);
  // Only the start is compared, as more of the usage follows. The empty case is apart because
  // every text starts with an empty one, so startsWith would pass whatever was written.
  if (on_stderr.isEmpty())
    QVERIFY2(err.isEmpty(), err.constData());
  else
    QVERIFY2(err.startsWith(on_stderr), err.constData());
  // The row for the word summary cannot pass by its own echo, which lacks "pagorix report" before
  // the word.
  if (exit_code == 2) QVERIFY2(err.contains("pagorix report summary"), err.constData());
}

}  // namespace

QTEST_MAIN(CommandLineTest)
#include "command_line_test.moc"
