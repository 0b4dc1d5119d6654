#include "app/core/tables/job_log_index.h"

#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

#include "app/core/tables/job_tables.h"
#include "dbf/Dbf_Str.h"
#include "dbf/Dbf_TableCheck.h"

namespace pagorix::app {
namespace {

namespace fs = std::filesystem;

constexpr const char* kJobLogFile = "main.dbf";
constexpr const char* kNoJobLogTag = "the job log has no index NUM_DATE";

std::string UsableIndexFault(dbf::TDbf& job_log) {
  dbf::TDbfFile* file = job_log.DbfFile();
  std::string fault = job_log.IndexProblem();
  if (fault.empty() && (!file || !file->FindIndex("NUM_DATE"))) fault = kNoJobLogTag;
  return fault;
}

void OpenJobLogIn(dbf::TDbf& job_log, const std::string& data_path) {
  job_log.Close();
  job_log.SetFilePath(data_path);
  job_log.SetTableName(kJobLogFile);
  OpenNamingTheFile(job_log);
}

// Whether another program has the job log open (it cannot be opened
// exclusively now).
bool InUseElsewhere(dbf::TDbf& job_log, const std::string& data_path) {
  dbf::TDbf probe;
  probe.SetFilePath(data_path);
  probe.SetTableName(kJobLogFile);
  probe.SetExclusive(true);
  const bool was_open = job_log.Active();
  job_log.Close();
  bool in_use = false;
  try {
    probe.Open();
    probe.Close();
  } catch (...) {
    in_use = true;
  }
  if (was_open) OpenJobLogIn(job_log, data_path);
  return in_use;
}

// The index check's account of a fault, in the operator's words for the
// faults they meet (the index file gone, or made without the job log's
// tag); any other, a difference of keys and records, stays as the check
// gives it.
std::string IndexFaultInWords(std::string_view fault) {
  const std::string_view missing = dbf::str::kIndexMissing;
  const size_t name_at = missing.find("%s");
  const std::string_view before = missing.substr(0, name_at), after = missing.substr(name_at + 2);
  if (fault.size() > before.size() + after.size() && fault.starts_with(before) && fault.ends_with(after))
    return "файла индекса не было.";
  if (fault == kNoJobLogTag) return "в нём не было тега NUM_DATE.";
  return std::string(fault);
}

}  // namespace

std::string JobLogIndexFault(dbf::TDbf& job_log) {
  std::string fault = UsableIndexFault(job_log);
  if (fault.empty()) fault = dbf::CheckTableIndexes(*job_log.DbfFile());
  return fault;
}

std::string QuickJobLogIndexFault(dbf::TDbf& job_log, int32_t newest_records) {
  std::string fault = UsableIndexFault(job_log);
  if (fault.empty()) fault = dbf::CheckNewestRecords(*job_log.DbfFile(), newest_records);
  return fault;
}

std::string JobLogIndexRebuiltNotice(const std::string& index_path, std::string_view reason) {
  return "Индекс журнала заданий " + index_path + " перестроен заново по записям журнала. Причина: " +
         IndexFaultInWords(reason);
}

std::string JobLogIndexNotRebuiltNotice(const std::string& index_path, std::string_view reason,
                                        std::string_view failure) {
  std::string words = IndexFaultInWords(reason);
  if (words.ends_with('.')) words.pop_back();
  return "Индекс журнала заданий " + index_path + " не соответствует записям журнала (" + words +
         "), и перестроить его не удалось: " + std::string(failure) +
         "\nПерезапустите программу, когда журнал не открыт другими программами.";
}

std::string RepairJobLogIndex(dbf::TDbf& job_log, const std::string& data_path, const std::string& reason,
                              bool& rebuilt) {
  const std::string index = data_path + "main.mdx";
  const auto repair = [&]() -> std::string {
    job_log.Close();
    std::string failure;
    try {
      job_log.RepairIndexes();
    } catch (const std::exception& error) {
      failure = error.what();
    }
    OpenJobLogIn(job_log, data_path);
    // A rebuild that left out a tag it could not read still serves when
    // the job log's own tag is now whole.
    return failure.empty() || JobLogIndexFault(job_log).empty() ? std::string() : failure;
  };
  std::string failure = repair();
  if (!failure.empty() && job_log.IndexSetAside() && !InUseElsewhere(job_log, data_path)) {
    // Too damaged to read even its tags: kept aside under another name,
    // and made anew from the log's own definition.
    std::error_code error;
    fs::rename(index, index + ".damaged", error);
    if (!error) failure = repair();
  }
  rebuilt = failure.empty();
  return rebuilt ? JobLogIndexRebuiltNotice(index, reason) : JobLogIndexNotRebuiltNotice(index, reason, failure);
}

TBackgroundCheck::TBackgroundCheck(std::function<std::string(std::stop_token)> check,
                                   std::function<void(std::string)> done)
    : thread_([check = std::move(check), done = std::move(done)](std::stop_token stop) {
        std::string result;
        try {
          result = check(stop);
        } catch (const std::exception& error) {
          result = error.what();
        }
        if (!stop.stop_requested()) done(std::move(result));
      }) {}

TBackgroundCheck::~TBackgroundCheck() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace pagorix::app
