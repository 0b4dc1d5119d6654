/*
 * Reads a job log table or a tab-separated archive into central log records and passes them to a
 * sink in batches. The source is settled first: the extension picks the reader, and the accounting
 * table is looked for beside the file. Both readers then feed one batcher and count the records
 * that name no job. The last, partly filled batch goes out after the reader has returned, and
 * table errors come out as import errors that callers can show.
 */
#include "app/core/central/central_import.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <span>

#include "app/core/central/job_log_reader.h"
#include "app/core/central/submission_time.h"
#include "app/core/reports/spreadsheet_text.h"
#include "dbf/Dbf.h"
#include "platform/codepage.h"

namespace pagorix::app {
namespace {

namespace fs = std::filesystem;

// The archive's fields, in the job log's field order.
enum ArchiveField { kJobId, kKey, kDate, kTime, kPrinter, kComputer, kUser, kPages, kArchiveFields };

std::string LowerExtension(const fs::path& path) {
  std::string extension = path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

// Spaces around the number are allowed, but the rest must be used up: " 12 " gives 12, while
// "12a", an empty text or a number too large for the type gives false. Do not use `value` after
// false; "12a" has already stored 12.
template <typename Number>
bool ParseNumber(std::string_view text, Number& value) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// A field as the spooler gave it: the apostrophe that kept it from being
// taken for a formula goes again.
std::string ArchivedText(std::string_view field, int code_page) {
  // The apostrophe goes only when what follows looks like a formula, so a name that begins with
  // its own apostrophe keeps it.
  if (field.size() > 1 && field.front() == '\'' && LooksLikeFormula(field.substr(1))) field.remove_prefix(1);
  return platform::ToUtf8(code_page, field);
}

// The views point into `line` and hold only until it changes. Empty fields count, so "a\t\tb"
// gives three and a trailing tab gives an empty last one; the check of the field count relies on
// this.
std::vector<std::string_view> SplitTabs(std::string_view line) {
  std::vector<std::string_view> fields;
  for (size_t at = 0;;) {
    const size_t tab = line.find('\t', at);
    fields.push_back(line.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at));
    if (tab == std::string_view::npos) break;
    at = tab + 1;
  }
  return fields;
}

// Hands the records over in batches.
class TBatcher {
 public:
  // The sink is held by reference and must outlive the batcher. Whoever adds records must call
  // Flush at the end, or the last incomplete batch is lost.
  TBatcher(size_t size, const TImportSink& sink) : size_(size), sink_(sink) {}
  void Add(central::TCentralJob job) {
    batch_.push_back(std::move(job));
    if (batch_.size() >= size_) Flush();
  }
  void Flush() {
    if (batch_.empty()) return;
    sink_(batch_);
    batch_.clear();
  }

 private:
  size_t size_;
  const TImportSink& sink_;
  std::vector<central::TCentralJob> batch_;
};

int64_t ReadArchive(const TImportSource& source, int code_page, TBatcher& batcher) {
  int64_t without_job = 0;
  std::ifstream in(source.path, std::ios::binary);
  if (!in) throw EImportError("cannot read " + source.path);
  std::optional<TAccountingLookup> accounting;
  if (!source.detail_path.empty()) accounting.emplace(source.detail_path);
  std::string line;
  // Blank lines and lines left out still advance `number`, because it finds the accounting record
  // as well as naming the line in messages.
  for (int64_t number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const std::vector<std::string_view> fields = SplitTabs(line);
    if (fields.size() != kArchiveFields)
      throw EImportError(source.path + ", line " + std::to_string(number) + ": " + std::to_string(fields.size()) +
                         " fields where an archive line has " + std::to_string(kArchiveFields));
    central::TCentralJob job;
    if (!ParseNumber(fields[kJobId], job.job_id) || !ParseNumber(fields[kKey], job.job_key)) {
      ++without_job;
      continue;
    }
    job.printer = ArchivedText(fields[kPrinter], code_page);
    job.computer = ArchivedText(fields[kComputer], code_page);
    job.user = ArchivedText(fields[kUser], code_page);
    // An empty page count is accepted and leaves the job's initial value; a text that is no number
    // stops the import.
    if (!fields[kPages].empty() && !ParseNumber(fields[kPages], job.pages))
      throw EImportError(source.path + ", line " + std::to_string(number) + ": the page count \"" +
                         std::string(fields[kPages]) + "\" is no number");
    // Line n of the archive is record n of the job log it was made of.
    std::string_view key_text = fields[kKey];
    while (!key_text.empty() && key_text.front() == ' ') key_text.remove_prefix(1);
    const std::optional<TAccountingRecord> record =
        accounting ? accounting->Find(static_cast<int32_t>(std::min<int64_t>(number, INT32_MAX)), key_text)
                   : std::nullopt;
    if (!CompleteJob(job, YearOfDateText(fields[kDate]), fields[kTime], record ? &*record : nullptr)) {
      ++without_job;
      continue;
    }
    batcher.Add(std::move(job));
  }
  // The loop ends alike at the end of the file and on a read error; without this check a half-read
  // archive would pass as complete.
  if (in.bad()) throw EImportError("cannot read " + source.path);
  return without_job;
}

int64_t ReadJobLog(const TImportSource& source, size_t batch_size, TBatcher& batcher) {
  TJobLogReader reader(source.path, source.detail_path);
  const int32_t count = reader.RecordCount();
  int64_t without_job = 0;
  // With 12,000 records and batches of 5,000 the ranges are 1-5000, 5001-10000 and 10001-12000.
  // `first` has 64 bits so that stepping past the last record of a very large table cannot
  // overflow.
  for (int64_t first = 1; first <= count; first += static_cast<int64_t>(batch_size)) {
    std::vector<TLoggedJob> read;
    reader.ReadRange(static_cast<int32_t>(first),
                     static_cast<int32_t>(std::min<int64_t>(count, first + static_cast<int64_t>(batch_size) - 1)),
                     read);
    for (TLoggedJob& logged : read) {
      if (logged.job)
        batcher.Add(std::move(*logged.job));
      else
        ++without_job;
    }
  }
  return without_job;
}

}  // namespace

TImportSource FindImportSource(const std::string& path) {
  TImportSource source;
  source.path = fs::absolute(path).string();
  std::error_code error;
  if (!fs::is_regular_file(source.path, error)) throw EImportError("there is no file " + source.path);
  source.archive = LowerExtension(source.path) != ".dbf";
  fs::path detail = source.path;
  if (source.archive) {
    // Only the last extension is dropped: "2023.xls" leads to "2023 jobs_detail.dbf" in the same
    // folder.
    detail.replace_extension();
    detail += " jobs_detail.dbf";
  } else {
    detail.replace_filename("jobs_detail.dbf");
  }
  if (fs::exists(detail, error)) source.detail_path = detail.string();
  return source;
}

int64_t ReadImportRecords(const TImportSource& source, int code_page, size_t batch_size, const TImportSink& sink) {
  TBatcher batcher(std::max<size_t>(batch_size, 1), sink);
  int64_t without_job = 0;
  try {
    without_job = source.archive ? ReadArchive(source, code_page, batcher) : ReadJobLog(source, batch_size, batcher);
  } catch (const EImportError&) {
    // Import errors already name the file and line, and central log errors thrown by the sink are
    // not about the file, so both pass unchanged.
    throw;
  } catch (const central::ECentralError&) {
    throw;
  } catch (const dataset::EAbort&) {
    throw EImportError(source.path + " cannot be read as a dBase table");
  } catch (const dbf::EDbfError& failure) {
    throw EImportError(failure.what());
  }
  batcher.Flush();
  return without_job;
}

}  // namespace pagorix::app
