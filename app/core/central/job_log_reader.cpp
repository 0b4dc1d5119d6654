#include "app/core/central/job_log_reader.h"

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

std::optional<int32_t> Int32Of(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

int32_t ClampedInt32(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

void OpenShared(dbf::TDbf& table, const std::string& path) {
  table.SetFilePath(fs::path(path).parent_path().string() + "/");
  table.SetTableName(fs::path(path).filename().string());
  table.SetReadOnly(true);
  table.SetIndexName("");
  try {
    OpenNamingTheFile(table);
  } catch (const dataset::EAbort&) {
  }
  if (!table.Active()) throw dbf::EDbfError("Table file \"" + path + "\" cannot be read");
}

bool Ended(std::string_view outcome) {
  return outcome == "canceled" || outcome == "aborted" || outcome == "completed";
}

}  // namespace

// The open tables and their fields, by name.
struct TJobLogReader::TTables {
  dbf::TDbf log;
  std::optional<dbf::TScanField> job_id, key, date, time, printer, computer, user, pages;

  dbf::TDbf detail;
  bool detail_open = false;
  std::optional<dbf::TScanField> d_key, outcome, submitted, ended, copies, doc_pages, impressions, sheets, sides,
      color_mode, media, number_up, doc_name;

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

  void OpenDetail(const std::string& path) {
    std::error_code error;
    if (detail_open || path.empty() || !fs::exists(path, error)) return;
    OpenShared(detail, path);
    dbf::TDbfFile& file = *detail.DbfFile();
    d_key.emplace(file, "NUM_DATE");
    outcome.emplace(file, "OUTCOME");
    submitted.emplace(file, "SUBMITTED");
    ended.emplace(file, "ENDED");
    copies.emplace(file, "COPIES");
    doc_pages.emplace(file, "DOC_PAGES");
    impressions.emplace(file, "IMPRESSED");
    sheets.emplace(file, "SHEETS");
    sides.emplace(file, "SIDES");
    color_mode.emplace(file, "COLOR_MODE");
    media.emplace(file, "MEDIA");
    number_up.emplace(file, "NUMBER_UP");
    doc_name.emplace(file, "DOC_NAME");
    detail_open = true;
  }

  std::string LogText(dbf::TScanField& field, std::span<const uint8_t> image) {
    return StoredTextToUtf8(log, field.Text(image));
  }
  std::string DetailText(dbf::TScanField& field, std::span<const uint8_t> image) {
    return StoredTextToUtf8(detail, field.Text(image));
  }
  static int64_t Integer(const dbf::TScanField& field, std::span<const uint8_t> image) {
    int64_t value = 0;
    return field.Integer(image, value) ? value : 0;
  }

  // The job's accounting fields from an accounting record.
  void FillDetail(TLoggedJob& logged, std::span<const uint8_t> image, std::string& submitted_text) {
    central::TCentralJob& job = *logged.job;
    logged.has_detail = true;
    job.outcome = DetailText(*outcome, image);
    logged.ended = Ended(job.outcome);
    submitted_text = DetailText(*submitted, image);
    job.ended = ParseIsoTime(DetailText(*ended, image)).value_or(0);
    job.copies = ClampedInt32(Integer(*copies, image));
    job.doc_pages = Integer(*doc_pages, image);
    job.impressions = Integer(*impressions, image);
    job.sheets = Integer(*sheets, image);
    job.sides = DetailText(*sides, image);
    job.color_mode = DetailText(*color_mode, image);
    job.media = DetailText(*media, image);
    job.number_up = ClampedInt32(Integer(*number_up, image));
    job.document_name = DetailText(*doc_name, image);
  }

  // `detail_image`: the accounting record of the same number, if any.
  TLoggedJob Read(int32_t rec_no, std::span<const uint8_t> image, std::span<const uint8_t> detail_image) {
    TLoggedJob logged;
    logged.rec_no = rec_no;
    logged.key_text = std::string(key->Text(image));
    const std::optional<int32_t> job_key = Int32Of(logged.key_text);
    const std::optional<int32_t> scheduler_id = Int32Of(job_id->Text(image));
    if (!job_key || !scheduler_id) return logged;
    logged.job.emplace();
    central::TCentralJob& job = *logged.job;
    job.job_key = *job_key;
    job.job_id = *scheduler_id;
    job.printer = LogText(*printer, image);
    job.computer = LogText(*computer, image);
    job.user = LogText(*user, image);
    job.pages = Integer(*pages, image);

    std::string submitted_text;
    if (detail_open && d_key->Present()) {
      if (!detail_image.empty() && detail_image[0] != '*' && d_key->Text(detail_image) == logged.key_text) {
        FillDetail(logged, detail_image, submitted_text);
      } else if (detail.FindFirstByKey("NUM_DATE", dataset::Variant(logged.key_text))) {
        const std::vector<uint8_t> found(detail.ActiveRecordImage().begin(), detail.ActiveRecordImage().end());
        FillDetail(logged, found, submitted_text);
      }
    }
    double day = 0;
    int year = 0;
    if (date->Date(image, day)) year = platform::DecodeDateTime(day).year;
    const std::string time_text(time->Text(image));
    const std::optional<int64_t> submission = SubmissionTime(job.job_key, job.job_id, year, time_text, submitted_text);
    if (!submission) {
      logged.job.reset();
      return logged;
    }
    job.submitted = *submission;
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

void TJobLogReader::ReadRange(int32_t first, int32_t last, std::vector<TLoggedJob>& out) {
  if (!Open() || last < first) return;
  dbf::TRecordScan scan(*tables_->log.DbfFile(), first, last);
  std::optional<dbf::TRecordScan> detail_scan;
  if (tables_->detail_open) detail_scan.emplace(*tables_->detail.DbfFile(), first, last);
  bool detail_left = detail_scan.has_value();
  while (scan.Next()) {
    std::span<const uint8_t> detail_image;
    if (detail_left) {
      detail_left = detail_scan->Next();
      if (detail_left) detail_image = detail_scan->Image();
    }
    out.push_back(tables_->Read(scan.RecNo(), scan.Image(), detail_image));
  }
}

std::string TJobLogReader::KeyText(int32_t rec_no) {
  if (!Open() || rec_no < 1) return {};
  dbf::TRecordScan scan(*tables_->log.DbfFile(), rec_no, rec_no);
  return scan.Next() ? std::string(tables_->key->Text(scan.Image())) : std::string();
}

std::optional<int32_t> TJobLogReader::FindJob(int32_t key) {
  if (!Open()) return std::nullopt;
  if (!tables_->log.FindFirstByKey("NUM_DATE", dataset::Variant(std::to_string(key)))) return std::nullopt;
  return tables_->log.PhysicalRecNo();
}

}  // namespace pagorix::app
