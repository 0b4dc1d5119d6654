// `pagorix central import`: its command line and what it refuses before
// any server is asked.
#include "app/core/central/central_command.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

namespace pagorix::app {
namespace {

struct CommandRun {
  int status;
  std::string out, err;
};

// Runs the command within the test and catches both streams. The program path lies in the folder,
// so a pagorix-install.ini written there is the one the command reads.
CommandRun Central(const std::string& folder, std::vector<std::string> args) {
  std::ostringstream out, err;
  const int status = RunCentralCommand(args, folder + "/pagorix", out, err);
  return {status, out.str(), err.str()};
}

TEST(CentralCommand, UsageErrorsExit2) {
  pagorix::testing::TempDir dir;
  // The file exists, so no refusal below can come from a missing one. No central log is set
  // either, yet the status is 2 and not 1: the command line is judged first.
  std::ofstream(dir.File("log.xls")) << "";
  const std::string file = dir.File("log.xls");
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"export", file},
      {"import"},
      {"import", file},
      {"import", file, file, "--installation", "a"},
      {"import", file, "--installation"},
      {"import", file, "--installation", ""},
      {"import", file, "--installation", "two words"},
      {"import", file, "--installation=a", "--installation=b"},
      {"import", file, "--installation", "a", "--colour", "red"},
      {"import", file, "--installation", "a", "--code-page", "12x"},
      {"import", file, "--installation", "a", "--code-page", "99999"},
  };
  for (const std::vector<std::string>& args : cases) {
    // The joined arguments name the failing case in the test's output.
    std::string line;
    for (const std::string& arg : args) line += arg + " ";
    const CommandRun run = Central(dir.path(), args);
    EXPECT_EQ(run.status, 2) << line;
    EXPECT_NE(run.err.find("usage: pagorix central import"), std::string::npos) << line << run.err;
  }
  // Help that was asked for goes to the output stream with status 0, while the same usage text
  // after an error goes to the error stream.
  const CommandRun help = Central(dir.path(), {"import", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: pagorix central import"), std::string::npos);
}

TEST(CentralCommand, WhatCannotBeDoneExits1WithAMessage) {
  pagorix::testing::TempDir dir;
  // A good line has eight fields, so here only the absent setting can stop the import.
  std::ofstream(dir.File("log.xls")) << "1\t573750005\t02.01.2003\t10:30:00\tP1\tpc\tuser\t3\r\n";
  const CommandRun unset = Central(dir.path(), {"import", dir.File("log.xls"), "--installation", "office-1"});
  EXPECT_EQ(unset.status, 1);
  EXPECT_NE(unset.err.find("no central log is set"), std::string::npos) << unset.err;

  // From here on a central log is set, but its host does not exist; the complaints about the file
  // must therefore come before any connection is tried.
  std::ofstream(dir.File("pagorix-install.ini")) << "[Install]\nCentralLog=host=/nonexistent dbname=x\n";
  const CommandRun missing = Central(dir.path(), {"import", dir.File("none.xls"), "--installation", "office-1"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("there is no file"), std::string::npos) << missing.err;

  std::ofstream(dir.File("damaged.xls")) << "1\t573750005\t02.01.2003\t10:30:00\tP1\tpc\tuser\t3\r\n"
                                            "2\t573750006\t02.01.2003\r\n";
  const CommandRun damaged = Central(dir.path(), {"import", dir.File("damaged.xls"), "--installation", "office-1"});
  EXPECT_EQ(damaged.status, 1);
  EXPECT_NE(damaged.err.find("line 2"), std::string::npos) << damaged.err;

  // Opening the stream empties the settings file first, so this entry replaces the earlier one.
  // The log file is the good one again, which leaves the password as the only reason to refuse.
  std::ofstream(dir.File("pagorix-install.ini")) << "[Install]\nCentralLog=host=db password=secret\n";
  const CommandRun password = Central(dir.path(), {"import", dir.File("log.xls"), "--installation", "office-1"});
  EXPECT_EQ(password.status, 1);
  EXPECT_NE(password.err.find("holds a password"), std::string::npos) << password.err;
  EXPECT_EQ(password.err.find("secret"), std::string::npos) << "the password is never shown";
}

}  // namespace
}  // namespace pagorix::app
