// Watching a printer of another CUPS server: a second private cupsd that
// listens on a loopback TCP port chosen now, named in pagorix-install.ini
// as the print server (plainly, and with TLS required). Jobs sent to it
// with lp are recorded; the local scheduler is not asked.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include "app/core/core_test_support.h"
#include "app/core/main_core.h"
#include "app/core/settings/install_settings.h"
#include "platform/ini_file.h"
#include "spooler/cups_spooler.h"
#include "support/command_output.h"

namespace pagorix::app {
namespace {

using Clock = std::chrono::steady_clock;

using pagorix::testing::CommandResult;
using pagorix::testing::Shell;

// A loopback port nobody listens on now.
int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

class PrintServerTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (Shell("command -v cupsd").status != 0) GTEST_SKIP() << "cupsd is not installed (scripts/setup installs CUPS)";
    port_ = FreeLoopbackPort();
    ASSERT_GT(port_, 0);
    const CommandResult started = Shell(script_ + " start " + server_dir_.path() + " --port " + std::to_string(port_));
    ASSERT_EQ(started.status, 0) << started.output;
    started_ = true;
    // The local scheduler is somewhere else entirely: nothing is there.
    ::setenv("CUPS_SERVER", (server_dir_.path() + "/no-such.sock").c_str(), 1);
  }
  void TearDown() override {
    if (core_) core_->Shutdown();
    core_.reset();
    spooler_.reset();
    if (started_) Shell(script_ + " stop " + server_dir_.path());
    ::unsetenv("CUPS_SERVER");
  }

  std::string Server() const { return "127.0.0.1:" + std::to_string(port_); }

  const std::string script_ = std::string(PAGORIX_SOURCE_DIR) + "/scripts/cupsd";
  pagorix::testing::TempDir server_dir_;
  pagorix::testing::TempDir program_dir_;
  testing::FixedTimeFormat time_format_;
  testing::RecordingObserver observer_;
  std::unique_ptr<spooler::Spooler> spooler_;
  std::unique_ptr<TMainCore> core_;
  int port_ = 0;
  bool started_ = false;
};

TEST_P(PrintServerTest, PrinterOfTheServerInTheSettingsIsWatched) {
  const bool tls = GetParam();
  std::ofstream(program_dir_.File("pagorix-install.ini"))
      << "[Install]\nPrintServer=127.0.0.1\nPrintServerPort=" << port_
      << "\nPrintServerRequireTLS=" << (tls ? "yes" : "no") << "\n";
  const InstallOptions options = LoadInstallOptions(program_dir_.File("pagorix-install.ini"));
  EXPECT_EQ(options.print_server.host, "127.0.0.1");
  EXPECT_EQ(options.print_server.require_tls, tls);
  spooler_ = spooler::MakeCupsSpooler(CupsOptionsFor(options.print_server));

  const auto printers = spooler_->ListPrinters();
  int position = -1;
  for (size_t i = 0; i < printers.size(); ++i)
    if (printers[i].name == "Pagorix-Virtual") position = static_cast<int>(i);
  ASSERT_GE(position, 0) << "the server's printers are listed";
  platform::TIniFile(program_dir_.File("pagorix.ini")).WriteInteger("Main", "Printer to monitor", position);
  core_ = std::make_unique<TMainCore>(*spooler_, observer_, program_dir_.File("pagorix"));
  core_->FormCreate();
  ASSERT_EQ(core_->MonitoredPrinter(), "Pagorix-Virtual");
  ASSERT_TRUE(observer_.boxes.empty()) << observer_.boxes.front().text;

  std::ofstream(server_dir_.File("page.ps"))
      << "%!PS-Adobe-3.0\n%%Pages: 1\n%%EndComments\n%%Page: 1 1\n"
         "/Helvetica findfont 24 scalefont setfont 72 720 moveto (Page 1) show showpage\n%%EOF\n";
  const CommandResult printed =
      Shell("lp -h " + Server() + " -d Pagorix-Virtual -U remote-user " + server_dir_.File("page.ps"));
  ASSERT_EQ(printed.status, 0) << printed.output;
  ASSERT_TRUE(core_->HandOvers().ServeUntil(
      [&] {
        dbf::TDbf& log = core_->Dbf_Main();
        log.First();
        return !log.Eof() && log.FieldByName("TOTALPGS").AsLargeInt() == 1;
      },
      Clock::now() + std::chrono::seconds(30)))
      << "records: " << core_->Dbf_Main().RecordCount() << " errors: " << observer_.errors.size()
      << (observer_.errors.empty() ? "" : observer_.errors.front());
  EXPECT_EQ(core_->Dbf_Main().RecordCount(), 1);
  EXPECT_EQ(core_->Dbf_Main().FieldByName("USERNAME").AsString(), "remote-user");
  EXPECT_EQ(core_->Dbf_Main().FieldByName("PRINTER").AsString(), "Pagorix-Virtual");
  EXPECT_EQ(core_->Dbf_Detail().RecordCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, PrintServerTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param_info) {
                           return param_info.param ? "Tls" : "Plain";
                         });

TEST(InstallOptions, PrintServerKeysAndTheirFaults) {
  pagorix::testing::TempDir dir;
  const std::string path = dir.File("pagorix-install.ini");
  EXPECT_EQ(LoadInstallOptions(path).print_server.host, "") << "no file: the local scheduler";
  struct Case {
    const char* lines;
    const char* fault;  // null: accepted
  };
  const Case cases[] = {
      {"PrintServer=print.example.org\n", nullptr},
      {"PrintServerPort=0\n", "PrintServerPort"},
      {"PrintServerPort=70000\n", "PrintServerPort"},
      {"PrintServerPort=ipp\n", "PrintServerPort"},
      {"PrintServerRequireTLS=perhaps\n", "PrintServerRequireTLS"},
      {"RecordDocumentNames=1\n", nullptr},
  };
  for (const Case& c : cases) {
    std::ofstream(path) << "[Install]\n" << c.lines;
    if (!c.fault) {
      EXPECT_NO_THROW(LoadInstallOptions(path)) << c.lines;
      continue;
    }
    try {
      LoadInstallOptions(path);
      ADD_FAILURE() << c.lines << " was taken";
    } catch (const EInstallSettingsError& error) {
      EXPECT_NE(std::string(error.what()).find(c.fault), std::string::npos) << error.what();
      EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
    }
  }
  std::ofstream(path) << "[Install]\n";
  const InstallOptions defaults = LoadInstallOptions(path);
  EXPECT_FALSE(defaults.record_document_names);
  EXPECT_EQ(defaults.print_server.port, 631);
  EXPECT_FALSE(defaults.print_server.require_tls);
}

}  // namespace
}  // namespace pagorix::app
