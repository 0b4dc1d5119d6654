// The job log as a user would keep it in SQLite instead: one table of the
// job log's eight columns and an index on num_date, in WAL mode with
// synchronous=OFF (no fsync, as the table engine does none). Each Append
// is a transaction of its own (an INSERT in autocommit mode); Seek finds
// the rowid of the first row with a num_date, through the index.
//
// Used by index_bench only, to measure the engine against it on the same
// records and the same keys.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace pagorix::bench {

// One job log row, column by column.
struct TSqliteJobRow {
  std::string_view id;
  std::string_view key;  // num_date, 20 characters
  std::string_view date;
  std::string_view time;
  std::string_view printer;
  std::string_view machine;
  std::string_view user;
  int64_t pages = 0;
};

class TSqliteJobLog {
 public:
  // Opens (and with `create`, first removes and creates) the database at
  // `path`. Any failure ends the benchmark with SQLite's message.
  TSqliteJobLog(const std::string& path, bool create) {
    if (create) {
      for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
    }
    Check(sqlite3_open(path.c_str(), &db_), "open");
    Exec("PRAGMA journal_mode=WAL");
    Exec("PRAGMA synchronous=OFF");
    if (create) {
      Exec("CREATE TABLE jobs(job_id TEXT, num_date TEXT, ddate TEXT, ttime TEXT, printer TEXT, compname TEXT, "
           "username TEXT, totalpgs INTEGER)");
      Exec("CREATE INDEX jobs_num_date ON jobs(num_date)");
    }
    Check(sqlite3_prepare_v2(db_, "INSERT INTO jobs VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)", -1, &insert_, nullptr),
          "prepare insert");
    Check(sqlite3_prepare_v2(db_, "SELECT rowid FROM jobs WHERE num_date = ?1", -1, &seek_, nullptr),
          "prepare seek");
  }
  ~TSqliteJobLog() {
    sqlite3_finalize(insert_);
    sqlite3_finalize(seek_);
    sqlite3_close(db_);
  }
  TSqliteJobLog(const TSqliteJobLog&) = delete;
  TSqliteJobLog& operator=(const TSqliteJobLog&) = delete;

  void Exec(const char* sql) { Check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), sql); }

  void Append(const TSqliteJobRow& row) {
    BindText(insert_, 1, row.id);
    BindText(insert_, 2, row.key);
    BindText(insert_, 3, row.date);
    BindText(insert_, 4, row.time);
    BindText(insert_, 5, row.printer);
    BindText(insert_, 6, row.machine);
    BindText(insert_, 7, row.user);
    sqlite3_bind_int64(insert_, 8, row.pages);
    if (sqlite3_step(insert_) != SQLITE_DONE) Fail("insert");
    sqlite3_reset(insert_);
  }

  // The rowid of a row with `key`, 0 when there is none.
  int64_t Seek(std::string_view key) {
    BindText(seek_, 1, key);
    const int64_t rowid = sqlite3_step(seek_) == SQLITE_ROW ? sqlite3_column_int64(seek_, 0) : 0;
    sqlite3_reset(seek_);
    return rowid;
  }

 private:
  static void BindText(sqlite3_stmt* statement, int column, std::string_view text) {
    sqlite3_bind_text(statement, column, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
  }
  void Check(int code, const char* what) {
    if (code != SQLITE_OK) Fail(what);
  }
  [[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "sqlite: %s: %s\n", what, db_ ? sqlite3_errmsg(db_) : "out of memory");
    std::exit(1);
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* seek_ = nullptr;
};

}  // namespace pagorix::bench
