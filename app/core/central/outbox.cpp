/*
 * Keeps job records in a dBase table on disk and reads them back. Each function takes the path and
 * opens a table object of its own, so nothing is shared between calls but the file. kFields ties
 * the two directions together: Create builds the columns from it, and ReadOutbox addresses them by
 * their position in it. Appending opens the table exclusively and ends with a sync, while counting
 * and reading open it read-only. Texts are UTF-8 in memory and in the program's code page in the
 * file.
 */
#include "app/core/central/outbox.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "app/core/tables/job_tables.h"
#include "app/core/tables/program_code_page.h"
#include "app/core/tables/stored_text.h"
#include "dbf/Dbf_Lang.h"
#include "dbf/Dbf_RecordScan.h"
#include "platform/codepage.h"
#include "platform/unique_fd.h"

namespace pagorix::app {
namespace {

namespace fs = std::filesystem;

// `type` is the dBase type letter, N for numbers and C for text, and `width` the size in the
// record. Width 11 fits the longest 32-bit value, -2147483648, and width 20 the longest 64-bit
// one, sign included.
struct OutboxField {
  const char* name;
  char type;
  int width;
};

// The layout documented in outbox.h, in field order.
constexpr OutboxField kFields[] = {
    {"JOB_KEY", 'N', 11},   {"JOB_ID", 'N', 11},    {"SUBMITTED", 'N', 20},  {"PRINTER", 'C', 254},
    {"COMPNAME", 'C', 254}, {"USERNAME", 'C', 254}, {"TOTALPGS", 'N', 20},   {"OUTCOME", 'C', 10},
    {"ENDED", 'N', 20},     {"COPIES", 'N', 11},    {"DOC_PAGES", 'N', 20},  {"IMPRESSED", 'N', 20},
    {"SHEETS", 'N', 20},    {"SIDES", 'C', 20},     {"COLOR_MODE", 'C', 16}, {"MEDIA", 'C', 64},
    {"NUMBER_UP", 'N', 11}, {"DOC_NAME", 'C', 254},
};

// Create and the functions that open the table all come through here, so a new file and a later
// open agree on format level and code page. `path` needs a folder part, because the folder and the
// file name are handed over separately and a slash is put after the folder.
void Prepare(dbf::TDbf& table, const std::string& path) {
  table.SetFilePath(fs::path(path).parent_path().string() + "/");
  table.SetTableName(fs::path(path).filename().string());
  table.SetFormatLevel(4);
  table.SetNewTableLanguageId(dbf::CodePageMarkOf(ProgramCodePage()));
}

void Create(const std::string& path) {
  dbf::TDbfFieldDefs defs;
  for (const OutboxField& field : kFields) {
    dbf::TDbfFieldDef& def = defs.Add();
    def.SetFieldName(field.name);
    def.SetNativeFieldType(field.type);
    def.SetSize(field.width);
    def.SetPrecision(0);
    def.SetNativeFieldType(field.type);  // the field type follows the final width
  }
  dbf::TDbf table;
  Prepare(table, path);
  table.CreateTableFile(defs);
}

// Puts what the table wrote on the disk.
void SyncFile(const std::string& path) {
  // fsync acts on the file and not on one descriptor's writes, so a fresh read-only descriptor is
  // enough to flush what the table wrote through its own.
  const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

void SetText(dbf::TDbf& table, const char* field, const std::string& utf8) {
  table.FieldByName(field).SetAsString(platform::FromUtf8(ProgramCodePage(), utf8));
}

}  // namespace

void AppendToOutbox(const std::string& path, std::span<const central::TCentralJob> jobs) {
  // Without jobs the disk stays untouched, so an empty list never creates a table.
  if (jobs.empty()) return;
  std::error_code error;
  if (!fs::exists(path, error)) Create(path);
  dbf::TDbf table;
  Prepare(table, path);
  table.SetExclusive(true);
  OpenNamingTheFile(table);
  for (const central::TCentralJob& job : jobs) {
    table.Append();
    table.FieldByName("JOB_KEY").SetAsLargeInt(job.job_key);
    table.FieldByName("JOB_ID").SetAsLargeInt(job.job_id);
    table.FieldByName("SUBMITTED").SetAsLargeInt(job.submitted);
    SetText(table, "PRINTER", job.printer);
    SetText(table, "COMPNAME", job.computer);
    SetText(table, "USERNAME", job.user);
    table.FieldByName("TOTALPGS").SetAsLargeInt(job.pages);
    SetText(table, "OUTCOME", job.outcome);
    table.FieldByName("ENDED").SetAsLargeInt(job.ended);
    table.FieldByName("COPIES").SetAsLargeInt(job.copies);
    table.FieldByName("DOC_PAGES").SetAsLargeInt(job.doc_pages);
    table.FieldByName("IMPRESSED").SetAsLargeInt(job.impressions);
    table.FieldByName("SHEETS").SetAsLargeInt(job.sheets);
    SetText(table, "SIDES", job.sides);
    SetText(table, "COLOR_MODE", job.color_mode);
    SetText(table, "MEDIA", job.media);
    table.FieldByName("NUMBER_UP").SetAsLargeInt(job.number_up);
    SetText(table, "DOC_NAME", job.document_name);
    table.Post();
  }
  // The table is closed before the sync, so that whatever closing still writes is covered by it.
  table.Close();
  // On the disk before the job log they come from is emptied.
  SyncFile(path);
}

int32_t OutboxRows(const std::string& path) {
  std::error_code error;
  if (!fs::exists(path, error)) return 0;
  dbf::TDbf table;
  Prepare(table, path);
  table.SetReadOnly(true);
  OpenNamingTheFile(table);
  // This is the file's own record count, the same numbering that ReadOutbox takes for `first` and
  // `last`.
  return table.DbfFile()->RecordCount();
}

std::vector<central::TCentralJob> ReadOutbox(const std::string& path, int32_t first, int32_t last) {
  std::vector<central::TCentralJob> jobs;
  std::error_code error;
  if (!fs::exists(path, error)) return jobs;
  dbf::TDbf table;
  Prepare(table, path);
  table.SetReadOnly(true);
  OpenNamingTheFile(table);
  dbf::TDbfFile& file = *table.DbfFile();
  std::vector<dbf::TScanField> fields;
  for (const OutboxField& field : kFields) fields.emplace_back(file, field.name);
  // `i` is the position in kFields. A field that does not hold an integer reads as 0, so one bad
  // number does not cost the whole record.
  const auto number = [&](size_t i, std::span<const uint8_t> image) {
    int64_t value = 0;
    return fields[i].Integer(image, value) ? value : 0;
  };
  const auto text = [&](size_t i, std::span<const uint8_t> image) {
    return StoredTextToUtf8(table, fields[i].Text(image));
  };
  // A column 11 wide can hold more than 32 bits, such as 99999999999; that becomes 2147483647 here
  // instead of wrapping to an unrelated number.
  const auto int32 = [](int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
  };
  dbf::TRecordScan scan(file, first, last);
  while (scan.Next()) {
    const std::span<const uint8_t> image = scan.Image();
    // The indexes 0 to 17 below are positions in kFields. A field put in the middle of that table
    // shifts the ones after it, and these numbers must move along.
    central::TCentralJob job;
    job.job_key = int32(number(0, image));
    job.job_id = int32(number(1, image));
    job.submitted = number(2, image);
    job.printer = text(3, image);
    job.computer = text(4, image);
    job.user = text(5, image);
    job.pages = number(6, image);
    job.outcome = text(7, image);
    job.ended = number(8, image);
    job.copies = int32(number(9, image));
    job.doc_pages = number(10, image);
    job.impressions = number(11, image);
    job.sheets = number(12, image);
    job.sides = text(13, image);
    job.color_mode = text(14, image);
    job.media = text(15, image);
    job.number_up = int32(number(16, image));
    job.document_name = text(17, image);
    jobs.push_back(std::move(job));
  }
  return jobs;
}

bool RemoveOutbox(const std::string& path) {
  std::error_code error;
  fs::remove(path, error);
  // The answer comes from looking again and not from what remove returned, so a table that was
  // already missing counts as gone.
  return !fs::exists(path, error);
}

}  // namespace pagorix::app
