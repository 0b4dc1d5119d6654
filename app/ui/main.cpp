// The program's entry point.
//
//   pagorix           the job logger: one copy per user session and one per
//                     data folder, its window hidden behind the tray icon
//                     one second after start
//   pagorix report …  the headless report command (no window)
//   pagorix central … the central log from the command line (no window)
//   pagorix service … the print server's service: every queue of the
//                     scheduler, no display and no window (for systemd)
//   pagorix --help    the usage of them all, on standard output (also -h)
//   pagorix --version the program's version, on standard output
// Any other word (but the toolkit's own options) is a usage error: the
// usage on standard error, exit status 2, and no window.
//
// SIGTERM, SIGINT and SIGHUP end the program in order: settings saved,
// watcher stopped, tables closed. A log-off asks the close query first.
#include <QGuiApplication>
#include <QMessageBox>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <span>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/core/central/central_command.h"
#include "app/core/command/command_line.h"
#include "app/core/command/program_command_line.h"
#include "app/core/command/report_command.h"
#include "app/core/main_core.h"
#include "app/core/quota/quota_command.h"
#include "app/core/service/service_command.h"
#include "app/core/settings/install_settings.h"
#include "app/core/tables/program_code_page.h"
#include "app/core/termination_signals.h"
#include "app/ui/ansi_text.h"
#include "app/ui/application.h"
#include "app/ui/error_box.h"
#include "app/ui/main_form.h"
#include "app/ui/message_box.h"
#include "app/ui/program_icon.h"
#include "app/ui/single_instance.h"
#include "spooler/cups_spooler.h"

using namespace pagorix;

namespace {

// A second copy: the notice, then the first copy's window is asked to
// come forward. Nothing of this copy's settings or tables is touched. A
// termination signal while the notice is up just ends this copy.
int RunAsSecondCopy(ui::TSingleInstance& instance) {
  app::TTerminationSignals termination_signals;
  QString text = QString::fromUtf8(ui::kAlreadyRunningText);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  QMessageBox box(QMessageBox::Information, QString::fromUtf8(ui::kAlreadyRunningCaption), text, QMessageBox::Ok);
  ui::FitToCaption(box);
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  box.setWindowModality(Qt::ApplicationModal);
  bool terminated = false;
  QSocketNotifier signal_notifier(termination_signals.Descriptor(), QSocketNotifier::Read);
  QObject::connect(&signal_notifier, &QSocketNotifier::activated, &box, [&] {
    if (termination_signals.TakeSignal() == 0) return;
    terminated = true;
    box.reject();
  });
  box.exec();
  if (!terminated) instance.AskFirstToComeForward();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Read before a display is needed: the report command needs no window,
  // no display and no first copy, and neither do the usage and the version.
  const std::vector<std::string> words(argv + 1, argv + argc);
  const app::TProgramCommand command = app::ReadProgramCommandLine(words);
  switch (command.action) {
    case app::TProgramAction::kReport:
      return app::RunReportCommand(std::span(words).subspan(1), std::cout, std::cerr);
    case app::TProgramAction::kCentral:
      return app::RunCentralCommand(std::span(words).subspan(1), app::RunningExecutablePath(), std::cout, std::cerr);
    case app::TProgramAction::kQuota:
      return app::RunQuotaCommand(std::span(words).subspan(1), app::RunningExecutablePath(), std::cout, std::cerr);
    case app::TProgramAction::kService:
      // The print server's service makes none of the toolkit either.
      return app::RunServiceCommand(std::span(words).subspan(1), std::cout, std::cerr);
    case app::TProgramAction::kHelp:
      std::cout << app::ProgramUsage() << app::ReportCommandUsage() << "\n" << app::CentralCommandUsage() << "\n"
                << app::QuotaCommandUsage() << "\n" << app::ServiceCommandUsage();
      return 0;
    case app::TProgramAction::kVersion:
      std::cout << "pagorix " << app::ProgramVersion() << "\n";
      return 0;
    case app::TProgramAction::kUsageError:
      std::cerr << "pagorix: unknown option \"" << command.unknown << "\"\n"
                << app::ProgramUsage() << app::ReportCommandUsage() << "\n" << app::CentralCommandUsage() << "\n"
                << app::ServiceCommandUsage();
      return 2;
    case app::TProgramAction::kWindow:
      break;
  }

  ui::TApplication application(argc, argv);
  application.LoadTranslations();
  application.setWindowIcon(ui::ProgramIcon());

  ui::TSingleInstance instance;
  // Under a debugger a second copy may run beside the first.
  if (!ui::RunningUnderDebugger() && !instance.TryBecomeFirst()) return RunAsSecondCopy(instance);

  // The installation's settings guard the exit; without them the program
  // does not start.
  app::InstallSettings install_settings;
  try {
    install_settings = app::LoadInstallSettings(app::InstallSettingsPath());
  } catch (const app::EInstallSettingsError& error) {
    std::fprintf(stderr, "pagorix: %s\n", error.what());
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Pagorix"), ui::MessageToQString(error.what()),
                    QMessageBox::Ok);
    ui::FitToCaption(box);
    box.exec();
    return 1;
  }
  // Before any table opens: the job log's texts are in the installation's
  // code page, whatever the locale of this session.
  app::UseProgramCodePage(install_settings.job_log_code_page);

  // From here on a termination signal ends the program in order, also
  // while the start still runs (a message box of the start is closed).
  app::TTerminationSignals termination_signals;
  ui::TMainForm* running_form = nullptr;
  QTimer start_unwind;
  bool terminating = false;
  QSocketNotifier signal_notifier(termination_signals.Descriptor(), QSocketNotifier::Read);
  QObject::connect(&signal_notifier, &QSocketNotifier::activated, &application, [&] {
    if (termination_signals.TakeSignal() == 0) return;
    terminating = true;
    if (running_form) {
      running_form->Terminate();
      return;
    }
    // Still starting: every box of the start is closed as it opens.
    ui::SetErrorBoxesSuppressed(true);
    start_unwind.start(20);
    QCoreApplication::exit(0);
  });
  QObject::connect(&start_unwind, &QTimer::timeout, &ui::EndEventLoops);

  // The local scheduler, or the print server the installation names.
  std::unique_ptr<spooler::Spooler> spooler =
      spooler::MakeCupsSpooler(app::CupsOptionsFor(install_settings.options.print_server));
  ui::TMainForm form(*spooler, app::RunningExecutablePath());
  if (!form.DataFolderInUse().empty()) {
    // Another program records into this data folder (another log-in on the
    // same home folder): this one says so and ends, its window unshown.
    std::fprintf(stderr, "pagorix: %s\n", form.DataFolderInUse().c_str());
    if (!terminating) {
      QMessageBox box(QMessageBox::Information, ui::MessageToQString(app::kInformationCaption),
                      QString::fromStdString(form.DataFolderInUse()), QMessageBox::Ok);
      ui::FitToCaption(box);
      box.exec();
    }
    start_unwind.stop();
    return 0;
  }
  form.UseInstallSettings(install_settings);
  running_form = &form;
  // A stop asked for inside a box of the start was put off, and a quit
  // asked for there ended only the box's loop: then the program ends
  // without entering its own.
  if (terminating) {
    start_unwind.stop();
    form.Terminate();
  } else if (!form.Core().ShutdownDeferred()) {
    instance.OnComeForward = [&form] { form.BringToFront(); };
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &form,
                     [&form](QSessionManager& manager) { form.SessionCommitDataRequest(manager); });
    form.show();
    application.exec();
  }
  // The window's destruction: settings saved, watcher stopped, tables
  // closed; a settings file that cannot be written is shown.
  form.FinishAfterEventLoop();
  return 0;
}
