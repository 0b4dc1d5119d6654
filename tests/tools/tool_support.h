// Helpers for the tool tests: running dbftool and the independent dBase
// readers and writers as child processes, and CSV in the form dbftool reads
// and writes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace pagorix::testing {

// Debian's interpreter: the one that sees python3-dbfread and python3-dbf.
inline constexpr const char* kPython = "/usr/bin/python3";

inline std::string OracleScript(const std::string& name) {
  return std::string(PAGORIX_SOURCE_DIR) + "/tests/tools/oracles/" + name;
}

inline std::string NodeModulesDir() { return std::string(PAGORIX_SOURCE_DIR) + "/tests/oracles/node/node_modules"; }

struct ProcessResult {
  int exit_code = -1;  // the exit status, or 128 + signal number
  std::string out;
  std::string err;
};

// Runs argv[0] (looked up on PATH when it has no slash) with `input` on its
// standard input and the given locale in LC_ALL and LANG; nothing else of the
// test's environment but PATH and HOME reaches the child.
inline ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& input = {},
                                const std::string& locale = "C") {
  static const bool sigpipe_ignored = [] {
    signal(SIGPIPE, SIG_IGN);  // a child that stops reading must not end the test
    return true;
  }();
  (void)sigpipe_ignored;

  std::vector<std::string> env_text = {"LC_ALL=" + locale, "LANG=" + locale, "PYTHONDONTWRITEBYTECODE=1",
                                       "PYTHONIOENCODING=utf-8"};
  for (const char* name : {"PATH", "HOME"})
    if (const char* value = std::getenv(name)) env_text.push_back(std::string(name) + "=" + value);
  std::vector<char*> envp;
  for (std::string& text : env_text) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_text(argv);
  std::vector<char*> args;
  for (std::string& text : arg_text) args.push_back(text.data());
  args.push_back(nullptr);

  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC))
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  pid_t pid = 0;
  const int spawn_error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (spawn_error) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(spawn_error));
  }

  ProcessResult result;
  size_t written = 0;
  int in_fd = in_pipe[1];
  if (input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  int out_fd = out_pipe[0], err_fd = err_pipe[0];
  while (in_fd >= 0 || out_fd >= 0 || err_fd >= 0) {
    pollfd fds[3] = {{in_fd, POLLOUT, 0}, {out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
    }
    if (in_fd >= 0 && fds[0].revents) {
      const ssize_t n = write(in_fd, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      if (n < 0 || written == input.size()) {
        close(in_fd);
        in_fd = -1;
      }
    }
    for (auto [fd, text, index] : {std::tuple{&out_fd, &result.out, 1}, std::tuple{&err_fd, &result.err, 2}}) {
      if (*fd < 0 || !fds[index].revents) continue;
      char buffer[65536];
      const ssize_t n = read(*fd, buffer, sizeof buffer);
      if (n > 0) {
        text->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(*fd);
        *fd = -1;
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// Creates `table` with dbftool create's fields and options `spec`, then
// appends the CSV `rows` (a header line of field names first); a failure
// fails the test.
inline void CreateFilledTable(const std::string& table, std::vector<std::string> spec, const std::string& rows);

// The independent MDX reader (oracles/mdx_oracle.py) with `args`.
inline ProcessResult RunMdxOracle(const std::vector<std::string>& args);

inline ProcessResult RunDbftool(std::vector<std::string> args, const std::string& input = {},
                                const std::string& locale = "C") {
  args.insert(args.begin(), DBFTOOL_PATH);
  return RunProcess(args, input, locale);
}

inline void CreateFilledTable(const std::string& table, std::vector<std::string> spec, const std::string& rows) {
  spec.insert(spec.begin(), {"create", table});
  const ProcessResult created = RunDbftool(spec);
  ASSERT_EQ(created.exit_code, 0) << created.err;
  const ProcessResult appended = RunDbftool({"append", table}, rows);
  ASSERT_EQ(appended.exit_code, 0) << appended.err;
}

inline ProcessResult RunMdxOracle(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {kPython, OracleScript("mdx_oracle.py")};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProcess(argv);
}

// One row of CSV values, and a whole CSV text as rows (the header included).
using CsvRow = std::vector<std::string>;
using CsvRows = std::vector<CsvRow>;

// RFC 4180: fields separated by commas, quoted fields may hold commas, quotes
// (doubled) and line breaks; rows end with LF or CRLF.
inline CsvRows ParseCsv(const std::string& text) {
  CsvRows rows;
  size_t i = 0;
  while (i < text.size()) {
    CsvRow row(1);
    for (;;) {
      if (i < text.size() && text[i] == '"' && row.back().empty()) {
        for (++i;; ++i) {
          if (i >= text.size()) throw std::runtime_error("CSV: a quoted field does not end");
          if (text[i] == '"') {
            if (i + 1 < text.size() && text[i + 1] == '"') {
              row.back() += '"';
              ++i;
            } else {
              ++i;
              break;
            }
          } else {
            row.back() += text[i];
          }
        }
      }
      if (i >= text.size() || text[i] == '\n' || text[i] == '\r') {
        if (i < text.size() && text[i] == '\r') ++i;
        if (i < text.size() && text[i] == '\n') ++i;
        break;
      }
      if (text[i] == ',')
        row.emplace_back();
      else
        row.back() += text[i];
      ++i;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

inline std::string CsvQuote(const std::string& value) {
  if (value.find_first_of(",\"\r\n") == std::string::npos && (value.empty() || (value.front() != ' ' && value.back() != ' ')))
    return value;
  std::string quoted = "\"";
  for (char c : value) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

inline std::string MakeCsv(const CsvRows& rows, const char* line_end = "\n") {
  std::string text;
  for (const CsvRow& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) text += (i ? "," : "") + CsvQuote(row[i]);
    text += line_end;
  }
  return text;
}

// Describes a value for a failure message: control bytes escaped, long
// values by their length and ends.
inline std::string Shown(const std::string& value) {
  const auto escaped = [](const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
      if (c == '\n') {
        out += "\\n";
      } else if (c == '\r') {
        out += "\\r";
      } else if (c < 0x20 || c == 0x7F) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", c);
        out += hex;
      } else {
        out += static_cast<char>(c);
      }
    }
    return out;
  };
  if (value.size() <= 60) return "\"" + escaped(value) + "\"";
  return "\"" + escaped(value.substr(0, 20)) + "...\" (" + std::to_string(value.size()) + " bytes, ends \"" +
         escaped(value.substr(value.size() - 20)) + "\")";
}

// Compares a table read as CSV rows (header line first) with the rows it
// should hold, naming the reader, the record and the field of each mismatch.
inline void ExpectRows(const CsvRows& actual, const CsvRows& expected, const std::string& reader) {
  ASSERT_FALSE(actual.empty()) << reader << " gave no header line";
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(actual[0], expected[0]) << reader << ": field names";
  EXPECT_EQ(actual.size(), expected.size()) << reader << ": number of lines (header included)";
  const CsvRow& names = expected[0];
  for (size_t r = 1; r < std::min(actual.size(), expected.size()); ++r) {
    if (actual[r].size() != expected[r].size()) {
      ADD_FAILURE() << reader << ": record " << r << " has " << actual[r].size() << " values, expected "
                    << expected[r].size();
      continue;
    }
    for (size_t f = 0; f < expected[r].size(); ++f)
      EXPECT_TRUE(actual[r][f] == expected[r][f])
          << reader << ": record " << r << ", field " << (f < names.size() ? names[f] : "?") << ": read "
          << Shown(actual[r][f]) << ", expected " << Shown(expected[r][f]);
  }
}

}  // namespace pagorix::testing
