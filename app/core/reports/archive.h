// Archive and clear: the whole job log goes into a dated text file in the
// reports folder, then the log is emptied so that logging starts afresh.
//
// The archive file, "<date> <time>.xls" (the current local date and time
// in the user's short date and long time formats, every date separator
// replaced by "_" and then every time separator by "-"; the time is left
// out at midnight), is tab-separated text that spreadsheets open as a
// table:
//   - one line per job log record, in physical order, no header line;
//   - the display text of every field in field order (JOB_ID, NUM_DATE,
//     DDATE, TTIME, PRINTER, COMPNAME, USERNAME, TOTALPGS), character
//     fields without trailing blanks, separated by one tab (9), as
//     ArchiveFieldText makes it safe for the line and for a spreadsheet;
//   - each line ends with CR LF (13 10);
//   - characters are the single bytes of the process's ANSI code page.
// An existing file is never replaced: when the name is taken, the archive
// is "<date> <time> (2).xls", " (3)" and so on.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "app/core/reports/report_progress.h"
#include "dbf/Dbf.h"

namespace pagorix::app {

// An input/output error of the archive file: "File access denied", "Disk
// full", or "I/O error N" with the system's error number.
class EInOutError : public std::runtime_error {
 public:
  EInOutError(const std::string& message, int error_code) : std::runtime_error(message), error_code_(error_code) {}
  int ErrorCode() const { return error_code_; }

 private:
  int error_code_;
};

// The error for a failed call on the archive file with `error` (errno).
EInOutError InOutErrorFor(int error);

// The archive file's name for the current local time (platform::Now) in
// the current format settings.
std::string ArchiveFileName();

// A field's display text as the archive holds it. Tabs, carriage returns
// and line feeds (spooler texts may carry them) become blanks, so every
// record stays one line of the same columns. A text that a spreadsheet
// would take for a formula (one that begins with "=", "+", "-" or "@" and
// is no number, such as =HYPERLINK(...)) gets an apostrophe in front and
// is opened as text; numbers, negative ones included, stay as they are.
std::string ArchiveFieldText(std::string_view display_text);

// Writes every record of `job_log` to a new archive file in `reports_path`
// and then re-creates the job log empty (table and index), opened again.
// Shows "Запись в файл" and, at the end, "Готово". The job log's controls
// are disabled meanwhile. The log is emptied only after the archive file
// is complete, flushed to disk and closed: any error before that
// (EInOutError) leaves the log as it was. When the log cannot be
// re-created (another program holds it), it is opened again as it was and
// the table's error is thrown. Returns the archive file's path (with its
// " (2)" when the plain name was taken). A log without a record to archive
// (empty, or holding only deleted records) is left as it is, no file is
// written, and the path returned is empty.
std::string ArchiveAndClear(dbf::TDbf& job_log, const std::string& reports_path, TProgressObserver& observer);

// Whether the job log holds a record the archive would write (one not
// marked deleted); a pending edit of the grid is posted first.
bool HasRecordsToArchive(dbf::TDbf& job_log);

}  // namespace pagorix::app
