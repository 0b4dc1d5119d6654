/*
 * Turns rows of the job log table, joined with their accounting rows, into the job structures the
 * central log takes. A range read scans the log forward. For each row it parses the key and
 * scheduler number, looks up the accounting row, copies that row's fields into the job and derives
 * the submission time last. The public calls that read go through Open, which opens the job log on
 * first use and looks for the accounting table again while it has none. The accounting lookup
 * keeps a forward scan between calls, so it must be restarted before each new range.
 */
#include "app/core/central/job_log_reader.h"

#include "app/core/accounting/job_detail.h"

#include <algorithm>
#include <charconv>
#include <filesystem>

#include "app/core/central/submission_time.h"
#include "app/core/tables/job_tables.h"
#include "app/core/tables/stored_text.h"
#include "dbf/Dbf_RecordScan.h"
#include "platform/datetime.h"

namespace pagorix::app {
namespace {

namespace fs = std::filesystem;

// Leading blanks are skipped because from_chars accepts none. The whole remainder must be digits
// with an optional minus: "  42" gives 42, while "42 ", "4x", blank text and a number beyond 32
// bits give none.
std::optional<int32_t> Int32Of(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Saturates instead of wrapping: 3000000000 becomes 2147483647.
int32_t ClampedInt32(int64_t value) { return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX)); }

void OpenShared(dbf::TDbf& table, const std::string& path) {
  table.SetFilePath(fs::path(path).parent_path().string() + "/");
  table.SetTableName(fs::path(path).filename().string());
  table.SetReadOnly(true);
  table.SetIndexName("");
  // An EAbort ends here without a message of its own; the Active test below turns it into an error
  // naming the file. Other exceptions pass through to the caller.
  try {
    OpenNamingTheFile(table);
  } catch (const dataset::EAbort&) {
  }
  if (!table.Active()) throw dbf::EDbfError("Table file \"" + path + "\" cannot be read");
}

// The comparison is exact, so an empty outcome, as when no end was recorded, counts as not ended.
bool Ended(std::string_view outcome) { return outcome == "canceled" || outcome == "aborted" || outcome == "completed"; }

// The accounting table's fields, by name.
class TDetailFields {
 public:
  explicit TDetailFields(dbf::TDbf& table)
      : table_(table),
        key_(*table.DbfFile(), "NUM_DATE"),
        outcome_(*table.DbfFile(), "OUTCOME"),
        submitted_(*table.DbfFile(), "SUBMITTED"),
        ended_(*table.DbfFile(), "ENDED"),
        copies_(*table.DbfFile(), "COPIES"),
        doc_pages_(*table.DbfFile(), "DOC_PAGES"),
        impressions_(*table.DbfFile(), "IMPRESSED"),
        sheets_(*table.DbfFile(), "SHEETS"),
        sides_(*table.DbfFile(), "SIDES"),
        color_mode_(*table.DbfFile(), "COLOR_MODE"),
        media_(*table.DbfFile(), "MEDIA"),
        number_up_(*table.DbfFile(), "NUMBER_UP"),
        doc_name_(*table.DbfFile(), "DOC_NAME"),
        cost_(*table.DbfFile(), kCostField) {}

  // Without this field no accounting row can be matched to a job, so the lookup is refused as a
  // whole.
  bool HasKey() const { return key_.Present(); }
  // The key stays as stored, not converted to UTF-8, because Find compares it with the job log's
  // equally raw key text.
  std::string_view Key(std::span<const uint8_t> image) { return key_.Text(image); }

  // Fills only the accounting side of the job; key, scheduler number, printer, user and pages keep
  // their defaults for CompleteJob's caller to supply. Numbers that cannot be read and an end time
  // that does not parse become 0.
  TAccountingRecord Read(std::span<const uint8_t> image) {
    TAccountingRecord record;
    central::TCentralJob& job = record.job;
    job.outcome = Text(outcome_, image);
    record.ended = Ended(job.outcome);
    record.submitted = Text(submitted_, image);
    job.ended = ParseIsoTime(Text(ended_, image)).value_or(0);
    job.copies = ClampedInt32(Integer(copies_, image));
    job.doc_pages = Integer(doc_pages_, image);
    job.impressions = Integer(impressions_, image);
    job.sheets = Integer(sheets_, image);
    job.sides = Text(sides_, image);
    job.color_mode = Text(color_mode_, image);
    job.media = Text(media_, image);
    job.number_up = ClampedInt32(Integer(number_up_, image));
    job.document_name = Text(doc_name_, image);
    job.cost = ScannedCost(cost_, image);
    return record;
  }

 private:
  std::string Text(dbf::TScanField& field, std::span<const uint8_t> image) {
    return StoredTextToUtf8(table_, field.Text(image));
  }
  static int64_t Integer(const dbf::TScanField& field, std::span<const uint8_t> image) {
    int64_t value = 0;
    return field.Integer(image, value) ? value : 0;
  }

  dbf::TDbf& table_;
  dbf::TScanField key_, outcome_, submitted_, ended_, copies_, doc_pages_, impressions_, sheets_, sides_, color_mode_,
      media_, number_up_, doc_name_, cost_;
};

// Gives 0 when the date cannot be read; the submission time is then sought with 0 as its year
// hint.
int YearOf(const dbf::TScanField& date, std::span<const uint8_t> image) {
  double day = 0;
  return date.Date(image, day) ? platform::DecodeDateTime(day).year : 0;
}

}  // namespace

// The key and scheduler number must be set in `job` beforehand, as the submission time is derived
// from them. On false, the accounting fields have already been copied and `submitted` is
// unchanged.
bool CompleteJob(central::TCentralJob& job, int year_hint, std::string_view time_text,
                 const TAccountingRecord* accounting) {
  if (accounting) {
    // Copied field by field, since assigning the whole structure would wipe the key, printer, user
    // and pages taken from the job log.
    const central::TCentralJob& from = accounting->job;
    job.outcome = from.outcome;
    job.ended = from.ended;
    job.copies = from.copies;
    job.doc_pages = from.doc_pages;
    job.impressions = from.impressions;
    job.sheets = from.sheets;
    job.sides = from.sides;
    job.color_mode = from.color_mode;
    job.media = from.media;
    job.number_up = from.number_up;
    job.document_name = from.document_name;
    job.cost = from.cost;
  }
  const std::optional<int64_t> submission =
      SubmissionTime(job.job_key, job.job_id, year_hint, time_text, accounting ? accounting->submitted : "");
  if (!submission) return false;
  job.submitted = *submission;
  return true;
}

// The table is declared first so that it is destroyed last: the fields and the scan are built on
// its open file.
struct TAccountingLookup::TState {
  dbf::TDbf table;
  std::optional<TDetailFields> fields;
  // Reads forward through the table as the job log is read.
  std::optional<dbf::TRecordScan> scan;
  bool scan_ended = false;

  // The accounting record of number `rec_no`, if the table has one.
  std::optional<std::span<const uint8_t>> Record(int32_t rec_no) {
    // A short step forward reuses the scan; going back, a long jump or a finished scan starts a
    // new one. With the scan at 100, record 164 is reached by stepping, while 165 or 99 opens a
    // scan there. Asking for the current number again returns the image already read, without a
    // new read.
    if (!scan || scan_ended || scan->RecNo() > rec_no || rec_no - scan->RecNo() > 64) {
      scan.emplace(*table.DbfFile(), rec_no);
      scan_ended = false;
    }
    while (!scan_ended && scan->RecNo() < rec_no) scan_ended = !scan->Next();
    if (scan_ended || scan->RecNo() != rec_no) return std::nullopt;
    return scan->Image();
  }
};

TAccountingLookup::TAccountingLookup(const std::string& path) : state_(std::make_unique<TState>()) {
  OpenShared(state_->table, path);
  state_->fields.emplace(state_->table);
}

// Defined here, where TState is complete, because unique_ptr needs the full type to delete it.
TAccountingLookup::~TAccountingLookup() = default;

bool TAccountingLookup::Usable() const { return state_->fields->HasKey(); }

// Dropping the scan is enough: the next Record call makes a new one and clears `scan_ended`
// itself.
void TAccountingLookup::Restart() { state_->scan.reset(); }

std::optional<TAccountingRecord> TAccountingLookup::Find(int32_t rec_no, std::string_view key_text) {
  if (!Usable()) return std::nullopt;
  TDetailFields& fields = *state_->fields;
  // The row of the same number is taken only if its first byte is not the deletion mark '*' and
  // its key matches; otherwise the slower key search decides.
  if (const std::optional<std::span<const uint8_t>> same = state_->Record(rec_no);
      same && (*same)[0] != '*' && fields.Key(*same) == key_text)
    return fields.Read(*same);
  if (!state_->table.FindFirstByKey("NUM_DATE", dataset::Variant(std::string(key_text)))) return std::nullopt;
  const std::vector<uint8_t> found(state_->table.ActiveRecordImage().begin(), state_->table.ActiveRecordImage().end());
  return fields.Read(found);
}

// The open tables and their fields, by name.
struct TJobLogReader::TTables {
  dbf::TDbf log;
  // Optional because a field can be bound only once the log's file is open.
  std::optional<dbf::TScanField> job_id, key, date, time, printer, computer, user, pages;
  std::optional<TAccountingLookup> accounting;

  void OpenLog(const std::string& path) {
    OpenShared(log, path);
    dbf::TDbfFile& file = *log.DbfFile();
    job_id.emplace(file, "JOB_ID");
    key.emplace(file, "NUM_DATE");
    date.emplace(file, "DDATE");
    time.emplace(file, "TTIME");
    printer.emplace(file, "PRINTER");
    computer.emplace(file, "COMPNAME");
    user.emplace(file, "USERNAME");
    pages.emplace(file, "TOTALPGS");
  }

  // Runs at every Open, so it returns at once when the table is already held. A table without the
  // key field is let go again, and jobs are then read without accounting data.
  void OpenDetail(const std::string& path) {
    std::error_code error;
    if (accounting || path.empty() || !fs::exists(path, error)) return;
    accounting.emplace(path);
    if (!accounting->Usable()) accounting.reset();
  }

  std::string LogText(dbf::TScanField& field, std::span<const uint8_t> image) {
    return StoredTextToUtf8(log, field.Text(image));
  }

  TLoggedJob Read(int32_t rec_no, std::span<const uint8_t> image) {
    TLoggedJob logged;
    logged.rec_no = rec_no;
    logged.key_text = std::string(key->Text(image));
    const std::optional<int32_t> job_key = Int32Of(logged.key_text);
    const std::optional<int32_t> scheduler_id = Int32Of(job_id->Text(image));
    // The row is still returned, with its number and key text but no job, so the caller's count of
    // rows stays in step with the log.
    if (!job_key || !scheduler_id) return logged;
    logged.job.emplace();
    central::TCentralJob& job = *logged.job;
    job.job_key = *job_key;
    job.job_id = *scheduler_id;
    job.printer = LogText(*printer, image);
    job.computer = LogText(*computer, image);
    job.user = LogText(*user, image);
    int64_t total = 0;
    job.pages = pages->Integer(image, total) ? total : 0;

    const std::optional<TAccountingRecord> record =
        accounting ? accounting->Find(rec_no, logged.key_text) : std::nullopt;
    logged.has_detail = record.has_value();
    logged.ended = record && record->ended;
    // `has_detail` and `ended` are set before this, so they survive when no submission time fits
    // and the job is dropped.
    if (!CompleteJob(job, YearOf(*date, image), time->Text(image), record ? &*record : nullptr)) logged.job.reset();
    return logged;
  }
};

TJobLogReader::TJobLogReader(std::string job_log_path, std::string detail_path)
    : job_log_path_(std::move(job_log_path)), detail_path_(std::move(detail_path)) {}

TJobLogReader::~TJobLogReader() = default;

void TJobLogReader::Close() { tables_.reset(); }

bool TJobLogReader::Open() {
  if (!tables_) {
    std::error_code error;
    if (!fs::exists(job_log_path_, error)) return false;
    // Built aside and stored only after the log has opened: if OpenLog throws, `tables_` stays
    // empty and the next call starts afresh.
    auto tables = std::make_unique<TTables>();
    tables->OpenLog(job_log_path_);
    tables_ = std::move(tables);
  }
  // An accounting table made after the job log (an older installation's
  // first start) is taken up when it appears.
  tables_->OpenDetail(detail_path_);
  return true;
}

int32_t TJobLogReader::RecordCount() {
  if (!Open()) return 0;
  return tables_->log.DbfFile()->RecordCount();
}

// Appends without clearing `out`; a missing log or an empty range adds nothing. If a read throws
// midway, the rows before it remain in `out`.
void TJobLogReader::ReadRange(int32_t first, int32_t last, std::vector<TLoggedJob>& out) {
  if (!Open() || last < first) return;
  // What was read before may have changed since.
  if (tables_->accounting) tables_->accounting->Restart();
  dbf::TRecordScan scan(*tables_->log.DbfFile(), first, last);
  while (scan.Next()) out.push_back(tables_->Read(scan.RecNo(), scan.Image()));
}

// The text is copied out because the scan holding the image ends with this call.
std::string TJobLogReader::KeyText(int32_t rec_no) {
  if (!Open() || rec_no < 1) return {};
  dbf::TRecordScan scan(*tables_->log.DbfFile(), rec_no, rec_no);
  return scan.Next() ? std::string(tables_->key->Text(scan.Image())) : std::string();
}

// The search leaves the table on the row it found, whose physical number is the answer.
std::optional<int32_t> TJobLogReader::FindJob(int32_t key) {
  if (!Open()) return std::nullopt;
  if (!tables_->log.FindFirstByKey("NUM_DATE", dataset::Variant(std::to_string(key)))) return std::nullopt;
  return tables_->log.PhysicalRecNo();
}

}  // namespace pagorix::app
