/*
 * Adds the COST field to an accounting table that lacks it, by building a priced copy in a staging
 * folder and moving that copy in, and prices ended jobs still without a cost in a table that has
 * the field. UpgradeJobDetail first settles whatever the staging folder holds, then copies the
 * records, syncs the files, writes the mark and calls the same FinishInterrupted to install the
 * result. The mark is written only after the copy is synced, which is how a whole copy is told
 * from a partial one. Both pricing paths take the printer from JobPrinters and the amount from
 * CostOfDetail.
 */
#include "app/core/accounting/detail_upgrade.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <stdexcept>
#include <utility>
#include <vector>

#include "app/core/accounting/job_detail.h"
#include "app/core/plural.h"
#include "app/core/tables/stored_text.h"
#include "dbf/Dbf_DbfFile.h"
#include "dbf/Dbf_RecordScan.h"
#include "platform/replace_file.h"
#include "platform/text_map.h"
#include "platform/unique_fd.h"

namespace pagorix::app {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCompleteMark = "complete";

void SyncPath(const fs::path& path, int flags) {
  // fsync needs only an open descriptor, so read-only access is enough both for a file and for a
  // directory, whose sync makes its entries durable.
  const platform::UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC));
  if (fd.get() < 0 || ::fsync(fd.get()) != 0)
    throw std::runtime_error("Cannot sync " + path.string() + ": " + std::strerror(errno));
}

// A job key's text (blanks around it allowed) as its number; nothing for
// a text that is no 32-bit number.
std::optional<int32_t> KeyNumber(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  int32_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // from_chars stops at the first character it cannot use, so the end is compared too: " 17 "
  // gives 17, while "17a" and the too large "4294967296" give nothing.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

// The printer of each job of the job log, by key (UTF-8 names).
class JobPrinters {
 public:
  explicit JobPrinters(dbf::TDbf& job_log) {
    dbf::TDbfFile& file = *job_log.DbfFile();
    dbf::TScanField key(file, "NUM_DATE"), printer(file, "PRINTER");
    // Without both fields the list stays empty, and Of answers every key with the empty name.
    if (!key.Present() || !printer.Present()) return;
    platform::TextMap<uint32_t> names;
    dbf::TRecordScan scan(file);
    while (scan.Next()) {
      if (scan.Deleted()) continue;
      // The key is the job log's text field NUM_DATE: its digits, as the
      // accounting record keeps them.
      const std::optional<int32_t> number = KeyNumber(key.Text(scan.Image()));
      if (!number) continue;
      const std::string_view stored = printer.Text(scan.Image());
      // Each distinct name is converted and kept once, and the jobs hold its index: printers A, B,
      // A give two names and the indexes 0, 1, 0.
      auto found = names.find(stored);
      if (found == names.end()) {
        found = names.emplace(std::string(stored), static_cast<uint32_t>(names_.size())).first;
        names_.push_back(StoredTextToUtf8(job_log, stored));
      }
      printers_.emplace_back(*number, found->second);
    }
    // The binary search in Of needs the keys sorted. The stable sort keeps records with the same
    // key in log order, so the first of them in the log gives the printer.
    std::stable_sort(printers_.begin(), printers_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  }

  // The printer of the job with the key's text; empty when the log has none.
  const std::string& Of(const std::string& key_text) const {
    // Static because Of returns a reference, which must outlive the call.
    static const std::string kNone;
    const std::optional<int32_t> number = KeyNumber(key_text);
    if (!number) return kNone;
    const auto found = std::lower_bound(printers_.begin(), printers_.end(), *number,
                                        [](const auto& entry, int32_t key) { return entry.first < key; });
    if (found == printers_.end() || found->first != *number) return kNone;
    return names_[found->second];
  }

 private:
  std::vector<std::pair<int32_t, uint32_t>> printers_;
  std::vector<std::string> names_;
};

bool Ended(const std::string& outcome) {
  return outcome == "canceled" || outcome == "aborted" || outcome == "completed";
}

// Copies the current record's fields of `from` into the record `to` edits
// (those both have, by name).
void CopyFields(dbf::TDbf& from, dbf::TDbf& to) {
  for (int i = 0; i < from.FieldCount(); ++i) {
    const dataset::TField& source = from.Fields()[i];
    dataset::TField* target = to.FindField(source.FieldName());
    // A null source is skipped so that the new field stays empty rather than being written as a
    // value.
    if (!target || source.IsNull()) continue;
    if (source.DataType() == dataset::ftString)
      target->SetAsString(source.AsString());
    else if (source.DataType() == dataset::ftFloat)
      target->SetAsFloat(source.AsFloat());
    else
      target->SetAsLargeInt(source.AsLargeInt());
  }
}

void FinishInterrupted(const fs::path& data, const fs::path& staging) {
  std::error_code error;
  if (!fs::exists(staging, error)) return;
  if (fs::exists(staging / kCompleteMark, error)) {
    // The table goes before its index. A failed move throws before the folder is removed, so the
    // mark and the copies not yet moved stay for the next run.
    for (const char* name : {kJobDetailFileName, "jobs_detail.mdx"}) {
      const fs::path copy = staging / name;
      if (!fs::exists(copy, error)) continue;  // moved in before the kill
      if (!platform::MoveIntoPlace(copy.string(), (data / name).string()))
        throw std::runtime_error("Cannot move " + copy.string() + " into place: " + std::strerror(errno));
    }
  }
  fs::remove_all(staging);
}

bool HasCost(const fs::path& table) {
  dbf::TDbfFile file(table.string());
  file.SetMode(dbf::pmReadOnly);
  file.Open();
  return file.FindField(kCostField) != nullptr;
}

}  // namespace

TDetailUpgrade UpgradeJobDetail(const std::string& data_path, const std::string& job_log_path,
                                const TPriceList& prices) {
  TDetailUpgrade upgrade;
  const fs::path data(data_path);
  const fs::path staging = data / kDetailUpgradeFolder;
  FinishInterrupted(data, staging);
  const fs::path table = data / kJobDetailFileName;
  std::error_code error;
  // Checked after FinishInterrupted, so a finished copy that was just moved in already has COST
  // and is not copied again.
  if (!fs::exists(table, error) || HasCost(table)) return upgrade;

  fs::create_directories(staging);
  {
    dbf::TDbf old_table;
    old_table.SetTableName(table.string());
    old_table.SetReadOnly(true);
    old_table.SetShowDeleted(true);
    old_table.Open();
    const fs::path copy = staging / kJobDetailFileName;
    CreateJobDetailTable(copy.string());
    dbf::TDbf new_table;
    new_table.SetTableName(copy.string());
    new_table.SetExclusive(true);
    new_table.SetShowDeleted(true);
    new_table.Open();
    std::optional<JobPrinters> printers;
    if (prices.Priced() && fs::exists(job_log_path, error)) {
      dbf::TDbf job_log;
      job_log.SetTableName(job_log_path);
      job_log.SetReadOnly(true);
      job_log.Open();
      // JobPrinters keeps its own copy of the keys and names, so the log is not needed after this
      // block.
      printers.emplace(job_log);
    }
    for (old_table.First(); !old_table.Eof(); old_table.Next()) {
      new_table.Append();
      // Copied before pricing, because CostOfDetail reads the submission day, the counts and the
      // media from the new record.
      CopyFields(old_table, new_table);
      const bool deleted = old_table.RecordDeleted();
      // Records marked deleted are carried over but get no cost, and neither do jobs still in the
      // queue.
      if (!deleted && printers && Ended(old_table.FieldByName("OUTCOME").AsString())) {
        const std::string& printer = printers->Of(old_table.FieldByName("NUM_DATE").AsString());
        if (const std::optional<TMinorUnits> cost = CostOfDetail(new_table, printer, prices)) {
          SetCost(new_table.FieldByName(kCostField), *cost);
          ++upgrade.priced;
        }
      }
      new_table.Post();
      if (deleted) new_table.Delete();
      ++upgrade.records;
    }
    new_table.Close();
    old_table.Close();
  }
  // The files reach the disk before the mark does; otherwise a power loss could leave a mark
  // beside an incomplete copy, which the next start would move in.
  SyncPath(staging / kJobDetailFileName, O_RDONLY);
  SyncPath(staging / "jobs_detail.mdx", O_RDONLY);
  {
    const platform::UniqueFd mark(::open((staging / kCompleteMark).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (mark.get() < 0 || ::fsync(mark.get()) != 0)
      throw std::runtime_error("Cannot write " + (staging / kCompleteMark).string() + ": " + std::strerror(errno));
  }
  SyncPath(staging, O_RDONLY | O_DIRECTORY);
  FinishInterrupted(data, staging);
  upgrade.gained_cost = true;
  return upgrade;
}

int64_t PriceUnpricedJobs(dbf::TDbf& detail, dbf::TDbf& job_log, const TPriceList& prices) {
  if (!prices.Priced() || !detail.Active() || !detail.FindField(kCostField)) return 0;
  std::optional<JobPrinters> printers;
  int64_t priced = 0;
  dataset::TField& cost = detail.FieldByName(kCostField);
  dataset::TField& outcome = detail.FieldByName("OUTCOME");
  dataset::TField& key = detail.FieldByName("NUM_DATE");
  for (detail.First(); !detail.Eof(); detail.Next()) {
    if (!cost.IsNull() || !Ended(outcome.AsString())) continue;
    // The log is read at the first job that needs a price, and once at most, so a run that finds
    // no such job skips the scan.
    if (!printers) printers.emplace(job_log);
    const std::optional<TMinorUnits> amount = CostOfDetail(detail, printers->Of(key.AsString()), prices);
    // Without an amount COST stays empty, so the job is tried again at the next call.
    if (!amount) continue;
    detail.Edit();
    SetCost(cost, *amount);
    detail.Post();
    ++priced;
  }
  return priced;
}

// Both counts are always stated, so an upgrade that priced nothing still reports 0 jobs.
std::string DetailUpgradeNotice(int64_t records, int64_t priced) {
  return "таблица учёта jobs_detail.dbf получила поле стоимости COST (" + CountOf(records, kRecordNoun) +
         " перенесено); по прайс-листу оценено " + CountOf(priced, kJobNoun);
}

}  // namespace pagorix::app
