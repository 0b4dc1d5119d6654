/*
 * Runs one PostgreSQL server for the whole test binary by passing scripts/postgres and psql
 * commands through a shell. A global gtest environment calls StartOnce before the tests and
 * StopAtEnd after them. StartOnce leaves its result in the singleton's folder, connection string,
 * skip reason and error, which tests check before asking NewDatabase for a connection string.
 */
#include "private_server.h"

#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <memory>

namespace pagorix::central::testing {

int Shell(const std::string& command, std::string* output) {
  FILE* pipe = ::popen(("export LC_ALL=C; " + command + " 2>&1").c_str(), "r");
  if (!pipe) return -1;
  std::string text;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
  // The output has been read to its end by now, so the child can't be stuck on a full pipe while
  // pclose waits for it.
  const int status = ::pclose(pipe);
  if (output) *output = text;
  // A shell ended by a signal gives -1, as a failed popen does, so comparing with 0 covers every
  // failure.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// Inside single quotes the shell takes everything literally except the quote itself, which is
// written by closing, escaping and reopening: it's becomes 'it'\''s'.
std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

std::string FirstLine(std::string text) {
  const size_t end = text.find('\n');
  return end == std::string::npos ? text : text.substr(0, end);
}

bool ServerInstalled() {
  return Shell("ls /usr/lib/postgresql/*/bin/initdb || command -v initdb") == 0 ||
         (getenv("PAGORIX_PG_BINDIR") && Shell(std::string("test -x ") + getenv("PAGORIX_PG_BINDIR") + "/initdb") == 0);
}

class TServerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { TPrivateServer::Get().StartOnce(); }
  void TearDown() override { TPrivateServer::Get().StopAtEnd(); }
};

// gtest owns the environments it is given.
const ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(std::make_unique<TServerEnvironment>().release());

}  // namespace

TPrivateServer& TPrivateServer::Get() {
  static TPrivateServer server;
  return server;
}

std::string TPrivateServer::Script(const std::string& command) const {
  return std::string(PAGORIX_SOURCE_DIR) + "/scripts/postgres " + command + " " + folder_;
}

void TPrivateServer::StartOnce() {
  if (!folder_.empty() || !skip_reason_.empty()) return;
  if (!ServerInstalled()) {
    skip_reason_ = "the PostgreSQL server is not installed (scripts/setup installs it)";
    return;
  }
  char pattern[] = "/tmp/pagorix-pg-XXXXXX";
  if (!::mkdtemp(pattern)) {
    error_ = "cannot make a temporary folder";
    return;
  }
  // Set before the start is tried, so that StopAtEnd removes the folder even when the start fails.
  folder_ = pattern;
  std::string output;
  if (Shell(Script("start") + " --no-fsync", &output) != 0) {
    error_ = "scripts/postgres start failed: " + output;
    return;
  }
  admin_conninfo_ = FirstLine(output);
}

void TPrivateServer::StopAtEnd() {
  if (folder_.empty()) return;
  Shell(Script("stop"));
  Shell("rm -rf " + folder_);
  folder_.clear();
}

void TPrivateServer::Kill() { Shell(Script("kill")); }
void TPrivateServer::Stop() { Shell(Script("stop")); }
// Starts on the same folder again, so databases and connection strings handed out earlier keep
// working.
void TPrivateServer::Start() {
  std::string output;
  if (Shell(Script("start") + " --no-fsync", &output) != 0) ADD_FAILURE() << "scripts/postgres start: " << output;
}

std::string TPrivateServer::NewDatabase() {
  const std::string name = "test_" + std::to_string(++databases_);
  std::string output;
  if (Psql(admin_conninfo_, "CREATE DATABASE " + name, &output) != 0)
    ADD_FAILURE() << "CREATE DATABASE " << name << ": " << output;
  // Tests cut this string at " user=", " dbname=" and the last "=", so the order of the parts
  // matters and dbname has to stay last.
  return "host=" + folder_ + " port=5432 user=pagorix dbname=" + name;
}

TConnectionOptions TPrivateServer::Options(const std::string& conninfo) {
  TConnectionOptions options;
  options.conninfo = conninfo;
  options.connect_timeout_seconds = 2;
  options.statement_timeout_ms = 20000;
  return options;
}

int TPrivateServer::Psql(const std::string& conninfo, const std::string& sql, std::string* output) const {
  // Without psqlrc, headers or alignment the output is bare values, one row to a line, which tests
  // compare literally.
  return Shell("psql -X -v ON_ERROR_STOP=1 -Atq " + ShellQuoted(conninfo) + " -c " + ShellQuoted(sql), output);
}

long long TPrivateServer::PsqlNumber(const std::string& conninfo, const std::string& sql) const {
  std::string output;
  if (Psql(conninfo, sql, &output) != 0) {
    ADD_FAILURE() << sql << ": " << output;
    return -1;
  }
  // A NULL prints as an empty line and so reads as 0, not as the -1 of a failure.
  return std::atoll(output.c_str());
}

}  // namespace pagorix::central::testing
