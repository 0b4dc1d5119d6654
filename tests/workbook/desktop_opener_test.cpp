// The desktop opener against stand-in xdg-mime and xdg-open scripts: the
// path reaches the opener as one argument, no shell reads it, and every
// way of failing is reported with a reason.
#include "workbook/desktop_opener.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace pagorix::workbook {
namespace {

using testing::TempDir;

// Each test builds its own shell scripts in a fresh temporary directory and hands their paths to
// the opener, so no real desktop tool runs. What a script saw comes back through files it writes
// there.
class DesktopOpenerTest : public ::testing::Test {
 protected:
  std::string Script(const std::string& name, const std::string& body) {
    const std::string path = dir_.File(name);
    // The temporary stream is destroyed at the end of this statement, which closes the file. That
    // has to come before the script is run, since Linux refuses to execute a file still open for
    // writing.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
  }
  // A missing file gives an empty string, because a stream that failed to open yields no
  // characters.
  std::string Recorded() {
    std::ifstream in(dir_.File("args"));
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  TempDir dir_;
};

TEST_F(DesktopOpenerTest, PassesThePathAsOneArgument) {
  const std::string mime = Script("xdg-mime", "echo \"$*\" > '" + dir_.File("query") + "'; echo calc.desktop");
  // Brackets go around each argument on its own line, so a path split at its spaces would show up
  // as several bracketed lines instead of one.
  const std::string open = Script("xdg-open", "for a in \"$@\"; do echo \"[$a]\"; done > '" + dir_.File("args") + "'");
  XdgOpener opener(mime, open);
  const std::string path = dir_.File("Отчет 2024 $(touch pwned); `touch pwned2` 'q'.xlsx");
  std::string reason;
  EXPECT_TRUE(opener.Open(path, reason)) << reason;
  EXPECT_EQ(Recorded(), "[" + path + "]\n");
  std::ifstream query(dir_.File("query"));
  std::string asked;
  std::getline(query, asked);
  EXPECT_EQ(asked, std::string("query default ") + XdgOpener::kXlsxMimeType);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("pwned")));
  EXPECT_FALSE(std::filesystem::exists("pwned2"));
}

TEST_F(DesktopOpenerTest, NoDefaultApplicationOpensNothing) {
  // Success with no output is how this script says that no application is set. The opener script
  // would create the file "args", so its absence shows that it was never started.
  const std::string mime = Script("xdg-mime", "exit 0");
  const std::string open = Script("xdg-open", "touch '" + dir_.File("args") + "'");
  XdgOpener opener(mime, open);
  std::string reason;
  EXPECT_FALSE(opener.Open(dir_.File("r.xlsx"), reason));
  EXPECT_NE(reason.find("не назначена программа"), std::string::npos) << reason;
  EXPECT_FALSE(std::filesystem::exists(dir_.File("args")));
}

TEST_F(DesktopOpenerTest, AFailingOpenerIsReportedWithItsStatus) {
  const std::string mime = Script("xdg-mime", "echo calc.desktop");
  const std::string open = Script("xdg-open", "echo 'no method available' >&2; exit 3");
  XdgOpener opener(mime, open);
  std::string reason;
  EXPECT_FALSE(opener.Open(dir_.File("r.xlsx"), reason));
  EXPECT_NE(reason.find("с кодом 3"), std::string::npos) << reason;
}

TEST_F(DesktopOpenerTest, MissingToolsAreReported) {
  // With both tools missing the reason names xdg-mime, since it is asked first. The second opener
  // gets a working xdg-mime, so the failure has to come from xdg-open.
  XdgOpener opener(dir_.File("no-xdg-mime"), dir_.File("no-xdg-open"));
  std::string reason;
  EXPECT_FALSE(opener.Open(dir_.File("r.xlsx"), reason));
  EXPECT_NE(reason.find("no-xdg-mime"), std::string::npos) << reason;

  XdgOpener without_open(Script("xdg-mime", "echo calc.desktop"), dir_.File("no-xdg-open"));
  EXPECT_FALSE(without_open.Open(dir_.File("r.xlsx"), reason));
  EXPECT_NE(reason.find("no-xdg-open"), std::string::npos) << reason;
}

TEST_F(DesktopOpenerTest, TheApplicationGetsDefaultSignalsAndAGroupOfItsOwn) {
  const std::string mime = Script("xdg-mime", "echo calc.desktop");
  // grep reports its own masks, which it inherits from the script's shell. The shell's process
  // group follows on a line of its own, with the padding of ps removed.
  const std::string open = Script("xdg-open", "grep -E '^Sig(Blk|Ign)' /proc/self/status > '" + dir_.File("args") +
                                                  "'; ps -o pgid= -p $$ | tr -d ' ' >> '" + dir_.File("args") + "'");
  // Blocked and ignored signals both survive exec, so the test sets one of each for the child to
  // inherit unless the opener resets them.
  sigset_t blocked, saved;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &saved);
  void (*previous)(int) = std::signal(SIGPIPE, SIG_IGN);
  std::string reason;
  const bool opened = XdgOpener(mime, open).Open(dir_.File("r.xlsx"), reason);
  // Both settings are restored before the first assertion, which may leave the test early and
  // would otherwise pass them on to later tests.
  std::signal(SIGPIPE, previous);
  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  ASSERT_TRUE(opened) << reason;
  const std::string recorded = Recorded();
  // Masks in /proc are hexadecimal with signal n at bit n - 1.
  auto mask = [&recorded](const std::string& name) {
    const size_t at = recorded.find(name + ":\t");
    // The offset skips the name, the colon and the tab, then 16 hexadecimal digits are read.
    // SIGTERM is 15, so a blocked one shows as bit 14, or 4000. A missing line gives all ones,
    // which makes the checks below fail.
    return at == std::string::npos ? ~0ULL : std::stoull(recorded.substr(at + name.size() + 2, 16), nullptr, 16);
  };
  EXPECT_EQ(mask("SigBlk") & (1ULL << (SIGTERM - 1)), 0u) << recorded;
  EXPECT_EQ(mask("SigIgn") & (1ULL << (SIGPIPE - 1)), 0u) << recorded;
  // The newlines on both sides make the whole line match, so group 123 is not found inside 1234.
  EXPECT_EQ(recorded.find("\n" + std::to_string(::getpgrp()) + "\n"), std::string::npos) << recorded;
}

TEST_F(DesktopOpenerTest, AnOpenerThatKeepsRunningHasOpenedTheFile) {
  const std::string mime = Script("xdg-mime", "echo calc.desktop");
  const std::string open = Script("xdg-open", "sleep 2");
  // The script sleeps for 2 seconds, so returning within 1500 ms proves that Open stopped waiting
  // for it, with some slack for a slow machine.
  XdgOpener opener(mime, open, 100);
  std::string reason;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(opener.Open(dir_.File("r.xlsx"), reason)) << reason;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
}

}  // namespace
}  // namespace pagorix::workbook
