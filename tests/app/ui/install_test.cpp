// Installing: `cmake --install` puts pagorix and dbftool in bin/, a
// launcher with the program's icon in the applications folder, an
// autostart entry (below a staging prefix, or in the user's autostart
// folder for a prefix in the home folder) and the monthly summary's
// systemd user timer, which systemd-analyze accepts; the installed program
// starts and ends in order, and the timer's command writes last month's
// summary into the program's reports folder. The print server's service
// comes as a systemd system unit, installed disabled, with the sysusers.d
// file of its user and its settings file (kept when there is one); the
// unit passes systemd-analyze, and the installed program runs as it says.
#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

class InstallTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void installsIntoAPrefix();
  void perUserInstallStartsWithTheSession();
  void theInstalledProgramStartsAndEndsInOrder();
  void aPrefixWithABlankAndAPerCentSignGivesValidEntries();
  void installsTheServiceUnitDisabled();

 private:
  bool Install(const QString& prefix, const QProcessEnvironment& environment);
  QString Read(const QString& file);
  QProcessEnvironment Environment();
  // The summary's service and timer in `folder`, for the program in
  // `prefix`; both pass systemd-analyze verify without a word.
  void CheckSummaryTimer(const QString& folder, const QString& prefix);
  // desktop-file-validate accepts the entry without a word.
  void CheckDesktopEntry(const QString& file);

  std::unique_ptr<QTemporaryDir> dir_;
  QString home_;
};

void InstallTest::init() {
  dir_ = std::make_unique<QTemporaryDir>();
  home_ = dir_->filePath("home");
  QDir().mkpath(home_);
}

QProcessEnvironment InstallTest::Environment() {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("HOME", home_);
  environment.remove("XDG_CONFIG_HOME");
  environment.remove("XDG_DATA_HOME");
  environment.remove("DESTDIR");
  return environment;
}

bool InstallTest::Install(const QString& prefix, const QProcessEnvironment& environment) {
  QProcess cmake;
  cmake.setProcessEnvironment(environment);
  cmake.start(PAGORIX_CMAKE, {"--install", PAGORIX_BUILD_DIR, "--prefix", prefix});
  if (!cmake.waitForFinished(60000)) return false;
  if (cmake.exitCode() != 0) qWarning() << cmake.readAllStandardError();
  return cmake.exitStatus() == QProcess::NormalExit && cmake.exitCode() == 0;
}

QString InstallTest::Read(const QString& file) {
  QFile in(file);
  if (!in.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(in.readAll());
}

void InstallTest::CheckSummaryTimer(const QString& folder, const QString& prefix) {
  const QString service = folder + "/pagorix-summary.service";
  const QString timer = folder + "/pagorix-summary.timer";
  // A unit file doubles the per cent signs of the quoted path.
  QString binary = prefix + "/bin/pagorix";
  binary.replace("%", "%%");
  QVERIFY2(Read(service).contains("\nExecStart=\"" + binary + "\" report summary --period last-month\n"),
           qPrintable(Read(service)));
  QVERIFY(Read(service).contains("\nType=oneshot\n"));
  QVERIFY(Read(timer).contains("\nOnCalendar=*-*-01 00:15:00\n"));
  QVERIFY(Read(timer).contains("\nPersistent=true\n"));
  QVERIFY(Read(timer).contains("\nWantedBy=timers.target\n"));
  // Installed disabled: nothing links it into timers.target.
  QVERIFY(!QDir(home_ + "/.config/systemd/user/timers.target.wants").exists());

  const QString runtime = dir_->filePath("systemd-runtime");
  QDir().mkpath(runtime);
  QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  QProcessEnvironment environment = Environment();
  environment.insert("XDG_RUNTIME_DIR", runtime);
  QProcess verify;
  verify.setProcessEnvironment(environment);
  verify.start("systemd-analyze", {"verify", "--user", timer, service});
  QVERIFY2(verify.waitForStarted(), "systemd-analyze is missing (scripts/setup installs systemd)");
  QVERIFY(verify.waitForFinished(30000));
  const QString complaints = QString::fromUtf8(verify.readAllStandardError() + verify.readAllStandardOutput());
  QVERIFY2(verify.exitCode() == 0 && complaints.isEmpty(), qPrintable(complaints));
}

void InstallTest::CheckDesktopEntry(const QString& file) {
  QProcess validate;
  validate.start("desktop-file-validate", {file});
  QVERIFY2(validate.waitForStarted(), "desktop-file-validate is missing (scripts/setup installs desktop-file-utils)");
  QVERIFY(validate.waitForFinished(30000));
  const QString complaints = QString::fromUtf8(validate.readAllStandardError() + validate.readAllStandardOutput());
  QVERIFY2(validate.exitCode() == 0 && complaints.isEmpty(), qPrintable(file + ": " + complaints));
}

void InstallTest::installsIntoAPrefix() {
  const QString prefix = dir_->filePath("prefix");
  QVERIFY(Install(prefix, Environment()));
  for (const QString& tool : {u"bin/pagorix"_s, u"bin/dbftool"_s}) {
    const QFileInfo info(prefix + "/" + tool);
    QVERIFY2(info.isFile() && info.isExecutable(), qPrintable(tool));
  }
  // The installation's settings lie beside the program; a second install
  // keeps the ones there, whose key the stored passwords depend on.
  const QString install_settings = prefix + "/bin/pagorix-install.ini";
  QVERIFY(Read(install_settings).contains("\nInitialExitPassword="));
  {
    QFile out(install_settings);
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write("[Install]\nInitialExitPassword=kept\n");
  }
  QVERIFY(Install(prefix, Environment()));
  QCOMPARE(Read(install_settings), u"[Install]\nInitialExitPassword=kept\n"_s);
  QVERIFY(QFile::exists(prefix + "/share/icons/hicolor/scalable/apps/pagorix.svg"));
  const QString launcher = Read(prefix + "/share/applications/pagorix.desktop");
  QVERIFY(launcher.startsWith("[Desktop Entry]\n"));
  QVERIFY(launcher.contains("\nType=Application\n"));
  QVERIFY(launcher.contains("\nName=Pagorix\n"));
  QVERIFY(launcher.contains("\nExec=\"" + prefix + "/bin/pagorix\"\n"));
  QVERIFY(launcher.contains("\nTryExec=" + prefix + "/bin/pagorix\n"));
  QVERIFY(launcher.contains("\nIcon=pagorix\n"));
  CheckDesktopEntry(prefix + "/share/applications/pagorix.desktop");
  // A staging prefix keeps the autostart entry below itself; nothing is
  // written outside it.
  QCOMPARE(Read(prefix + "/etc/xdg/autostart/pagorix.desktop"), launcher);
  QVERIFY(!QDir(home_ + "/.config/autostart").exists());
  CheckSummaryTimer(prefix + "/lib/systemd/user", prefix);
  QVERIFY(!QDir(home_ + "/.local/share/systemd").exists());
}

void InstallTest::perUserInstallStartsWithTheSession() {
  const QString prefix = home_ + "/.local";
  QVERIFY(Install(prefix, Environment()));
  QVERIFY(QFileInfo(prefix + "/bin/pagorix").isExecutable());
  const QString launcher = Read(prefix + "/share/applications/pagorix.desktop");
  QVERIFY(launcher.contains("\nExec=\"" + prefix + "/bin/pagorix\"\n"));
  QCOMPARE(Read(home_ + "/.config/autostart/pagorix.desktop"), launcher);
  // The user's own unit folder, where `systemctl --user` finds the timer.
  CheckSummaryTimer(home_ + "/.local/share/systemd/user", prefix);

  QProcessEnvironment environment = Environment();
  environment.insert("XDG_CONFIG_HOME", dir_->filePath("config"));
  environment.insert("XDG_DATA_HOME", dir_->filePath("data"));
  QVERIFY(Install(dir_->filePath("home/apps"), environment));
  QVERIFY(QFile::exists(dir_->filePath("config/autostart/pagorix.desktop")));
  QVERIFY(QFile::exists(dir_->filePath("data/systemd/user/pagorix-summary.timer")));
}

void InstallTest::theInstalledProgramStartsAndEndsInOrder() {
  const QString prefix = dir_->filePath("prefix");
  QVERIFY(Install(prefix, Environment()));
  const QString runtime = dir_->filePath("runtime");
  QDir().mkpath(runtime);
  QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

  // A choice stored by an earlier run. This start finds no scheduler, so
  // it watches nothing and must leave the choice as it is.
  const QString settings = home_ + "/.config/pagorix/pagorix.ini";
  const QByteArray stored = "[Main]\nPrinter to monitor=2\nPrinter name=Office\n";
  QDir().mkpath(home_ + "/.config/pagorix");
  {
    QFile out(settings);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(stored);
  }

  QProcess program;
  QProcessEnvironment environment = Environment();
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  environment.insert("XDG_RUNTIME_DIR", runtime);
  environment.insert("CUPS_SERVER", dir_->filePath("no-cupsd.sock"));
  program.setProcessEnvironment(environment);
  program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  program.start(prefix + "/bin/pagorix", {});
  QVERIFY(program.waitForStarted());

  // An installed program keeps its data in the user's XDG folders, also
  // when its own folder can be written.
  const QString data = home_ + "/.local/share/pagorix/data";
  // The start creates the job log, then the report table: wait for both.
  QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(data + "/main.dbf") && QFile::exists(data + "/report.dbf"), 10000);
  QVERIFY(program.state() == QProcess::Running);

  ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
  QVERIFY(program.waitForFinished(10000));
  QCOMPARE(program.exitStatus(), QProcess::NormalExit);
  QCOMPARE(program.exitCode(), 0);
  QCOMPARE(Read(settings).toUtf8(), stored);
  QVERIFY(!QFile::exists(prefix + "/bin/data"));

  // What the timer runs: last month's summary, into the reports folder.
  QProcess summary;
  summary.setProcessEnvironment(Environment());
  summary.start(prefix + "/bin/pagorix", {"report", "summary", "--period", "last-month"});
  QVERIFY(summary.waitForFinished(30000));
  const QString said = QString::fromUtf8(summary.readAllStandardOutput());
  QVERIFY2(summary.exitCode() == 0, qPrintable(said + summary.readAllStandardError()));
  const QString reports = home_ + "/.local/share/pagorix/reports/";
  QVERIFY2(said.startsWith("Report written to " + reports + "Сводка ") && said.endsWith(".xlsx\n"), qPrintable(said));
  QCOMPARE(QDir(reports).entryList({"Сводка *.xlsx"}, QDir::Files).size(), 1);
}

// The program's path is one quoted argument of Exec, its per cent sign
// doubled (a lone one begins a field code), so the entries of a prefix
// with a blank and a per cent sign are valid and name the program; the
// summary's units quote it too.
void InstallTest::aPrefixWithABlankAndAPerCentSignGivesValidEntries() {
  const QString prefix = dir_->filePath("my apps 100%");
  QVERIFY(Install(prefix, Environment()));
  QVERIFY(QFileInfo(prefix + "/bin/pagorix").isExecutable());
  for (const QString& entry :
       {prefix + "/share/applications/pagorix.desktop", prefix + "/etc/xdg/autostart/pagorix.desktop"}) {
    const QString text = Read(entry);
    QVERIFY2(text.contains("\nExec=\"" + dir_->path() + "/my apps 100%%/bin/pagorix\"\n"), qPrintable(text));
    QVERIFY2(text.contains("\nTryExec=" + prefix + "/bin/pagorix\n"), qPrintable(text));
    CheckDesktopEntry(entry);
  }
  CheckSummaryTimer(prefix + "/lib/systemd/user", prefix);
}

void InstallTest::installsTheServiceUnitDisabled() {
  // A blank and a per cent sign in the prefix: the unit quotes the paths
  // and doubles the sign.
  const QString prefix = dir_->filePath("pre fix%1");
  QVERIFY(Install(prefix, Environment()));
  const QString unit_file = prefix + "/lib/systemd/system/pagorix.service";
  const QString unit = Read(unit_file);
  QString escaped = prefix;
  escaped.replace("%", "%%");
  QVERIFY2(unit.contains("\nExecStart=\"" + escaped + "/bin/pagorix\" service --settings \"" + escaped +
                         "/etc/pagorix/pagorix-service.ini\" --data %S/pagorix\n"),
           qPrintable(unit));
  for (const QString& line : {u"User=pagorix"_s, u"SupplementaryGroups=lpadmin"_s, u"StateDirectory=pagorix"_s,
                              u"ConfigurationDirectory=pagorix"_s, u"Restart=on-failure"_s,
                              u"ProtectSystem=strict"_s, u"ProtectHome=yes"_s, u"PrivateTmp=yes"_s,
                              u"NoNewPrivileges=yes"_s, u"WantedBy=multi-user.target"_s})
    QVERIFY2(unit.contains("\n" + line + "\n"), qPrintable(line));
  // Installed disabled: nothing links it into a target.
  QVERIFY(!QDir(prefix + "/etc/systemd").exists());
  QVERIFY(!QDir(prefix + "/lib/systemd/system/multi-user.target.wants").exists());

  QProcess verify;
  verify.start("systemd-analyze", {"verify", unit_file});
  QVERIFY2(verify.waitForStarted(), "systemd-analyze is missing (scripts/setup installs systemd)");
  QVERIFY(verify.waitForFinished(30000));
  const QString complaints = QString::fromUtf8(verify.readAllStandardError() + verify.readAllStandardOutput());
  QVERIFY2(verify.exitCode() == 0 && complaints.isEmpty(), qPrintable(complaints));

  // The sysusers.d file makes the user, a member of lpadmin.
  const QString root = dir_->filePath("root");
  QDir().mkpath(root + "/etc");
  {
    QFile group(root + "/etc/group");
    QVERIFY(group.open(QIODevice::WriteOnly));
    group.write("lpadmin:x:105:\n");
    QFile passwd(root + "/etc/passwd");
    QVERIFY(passwd.open(QIODevice::WriteOnly));
  }
  QProcess sysusers;
  sysusers.start("systemd-sysusers", {"--root=" + root, prefix + "/lib/sysusers.d/pagorix.conf"});
  QVERIFY(sysusers.waitForFinished(30000));
  QVERIFY2(sysusers.exitCode() == 0, sysusers.readAllStandardError().constData());
  QVERIFY(Read(root + "/etc/passwd").contains(QRegularExpression("^pagorix:x:\\d+:\\d+:[^:]*:/var/lib/pagorix:",
                                                                   QRegularExpression::MultilineOption)));
  QVERIFY(Read(root + "/etc/group").contains("\nlpadmin:x:105:pagorix\n") ||
          Read(root + "/etc/group").startsWith("lpadmin:x:105:pagorix\n"));

  // The settings file: installed once, then kept.
  const QString settings = prefix + "/etc/pagorix/pagorix-service.ini";
  QVERIFY(Read(settings).contains("\n[Service]\n"));
  QVERIFY(Read(settings).contains("\nJobLogCodePage=1251\n"));
  {
    QFile out(settings);
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write("[Service]\nQueues=Office\n");
  }
  QVERIFY(Install(prefix, Environment()));
  QCOMPARE(Read(settings), u"[Service]\nQueues=Office\n"_s);

  // The installed program, as the unit runs it, without a display and with
  // no scheduler to answer: it starts, says so, and ends in order.
  QProcess service;
  QProcessEnvironment environment = Environment();
  environment.remove("DISPLAY");
  environment.remove("WAYLAND_DISPLAY");
  environment.insert("CUPS_SERVER", dir_->filePath("no-cupsd.sock"));
  service.setProcessEnvironment(environment);
  const QString state = dir_->filePath("state");
  service.start(prefix + "/bin/pagorix", {"service", "--settings", settings, "--data", state});
  QVERIFY(service.waitForStarted());
  QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(state + "/main.dbf") && QFile::exists(state + "/events.log"), 10000);
  ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
  QVERIFY(service.waitForFinished(10000));
  QCOMPARE(service.exitStatus(), QProcess::NormalExit);
  const QString said = QString::fromUtf8(service.readAllStandardError());
  QVERIFY2(service.exitCode() == 0, qPrintable(said));
  QVERIFY2(said.contains("Нет связи с сервером печати"), qPrintable(said));

  // A system prefix, staged under DESTDIR as a package build does: the unit
  // where systemd looks, the settings under /etc, where the unit names them.
  const QString stage = dir_->filePath("stage");
  environment = Environment();
  environment.insert("DESTDIR", stage);
  QVERIFY(Install("/usr", environment));
  const QString staged = Read(stage + "/usr/lib/systemd/system/pagorix.service");
  QVERIFY2(staged.contains("\nExecStart=\"/usr/bin/pagorix\" service --settings "
                           "\"/etc/pagorix/pagorix-service.ini\" --data %S/pagorix\n"),
           qPrintable(staged));
  QVERIFY(QFile::exists(stage + "/usr/lib/sysusers.d/pagorix.conf"));
  QVERIFY(QFile::exists(stage + "/etc/pagorix/pagorix-service.ini"));
}

}  // namespace

QTEST_MAIN(InstallTest)
#include "install_test.moc"
