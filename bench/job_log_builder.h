// What the benchmarks over the program's job log share: a temporary folder
// removed at the end, and a job log made as the program makes it, then
// filled through the table file (far faster than through the data set, so
// that a log of a million records is ready in seconds).
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "dbf/Dbf.h"
#include "dbf/Dbf_DbfFile.h"
#include "platform/datetime.h"
#include "platform/temp_folder.h"
#include "support/job_log_table.h"

namespace pagorix::bench {

// A new folder below the temporary folder, named NAME-XXXXXX, removed with
// all it holds when the object goes.
class TTempFolder : public platform::TTempFolder {
 public:
  explicit TTempFolder(const std::string& name)
      : platform::TTempFolder(std::filesystem::temp_directory_path(), name + "-") {}
};

// One record of the job log, field by field.
struct TJobRow {
  std::string id;
  std::string key;
  platform::TDateTime date = 0;
  std::string time;
  std::string printer;
  std::string machine;
  std::string user;
  int64_t pages = 0;
};

// Creates FOLDER/main.dbf (and its index) as the program does and appends
// records to it through the table file, opened exclusively until the
// writer goes.
class TJobLogWriter {
 public:
  explicit TJobLogWriter(const std::filesystem::path& folder) : table_((folder / "main.dbf").string()) {
    std::filesystem::create_directories(folder);
    {
      dbf::TDbf log;
      testing::DeclareJobLog(log);
      log.SetFilePath(folder.string() + "/");
      log.SetTableName("main.dbf");
      log.Open();
      log.Close();
    }
    table_.SetMode(dbf::pmExclusiveOpen);
    table_.Open();
    record_.resize(static_cast<size_t>(table_.RecordSize()));
  }
  ~TJobLogWriter() { table_.Close(); }
  TJobLogWriter(const TJobLogWriter&) = delete;
  TJobLogWriter& operator=(const TJobLogWriter&) = delete;

  void Append(const TJobRow& row) {
    table_.BlankRecord(record_);
    PutText(0, row.id);
    PutText(1, row.key);
    Put(2, dataset::ftDate, row.date);
    PutText(3, row.time);
    PutText(4, row.printer);
    PutText(5, row.machine);
    PutText(6, row.user);
    Put(7, dataset::ftLargeint, row.pages);
    table_.AppendRecord(record_);
  }

 private:
  void PutText(int field, const std::string& text) {
    const std::string terminated = text + '\0';
    table_.EncodeField(field, dataset::ftString, record_,
                       std::span(reinterpret_cast<const uint8_t*>(terminated.data()), terminated.size()));
  }
  template <typename T>
  void Put(int field, dataset::TFieldType type, const T& value) {
    table_.EncodeField(field, type, record_, std::span(reinterpret_cast<const uint8_t*>(&value), sizeof value));
  }

  dbf::TDbfFile table_;
  std::vector<uint8_t> record_;
};

}  // namespace pagorix::bench
