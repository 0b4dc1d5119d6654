// Import of what came before: an existing job log (main.dbf, with the
// jobs_detail.dbf beside it when there is one) or an archive file of
// "Архивация и очистка" (the tab-separated NAME.xls of reports/archive.h,
// with the NAME jobs_detail.dbf moved beside it when there is one), read
// as the central log takes records (job_log_reader.h), so that a job comes
// out with the same key and submission time as the forwarder sent it: an
// import of records already delivered, or a second import of the same
// file, adds no row.
//
// An archive's texts are in the code page the job log kept them in, with
// the apostrophe that kept a text from being run as a formula taken off
// again; its dates are read for their year only (the key holds the day).
// Records that name no job (a row added in the grid) are left out and
// counted.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "central/central_log.h"

namespace pagorix::app {

// The file cannot be read as a job log or an archive; the message names
// the file and, for an archive, the line.
class EImportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TImportSource {
  std::string path;         // absolute
  bool archive = false;     // a tab-separated archive file, else a main.dbf
  std::string detail_path;  // the accounting table beside it ("" when none)
};

// FILE as an import: a .dbf (any letter case) is a job log, anything else
// an archive. Throws EImportError when there is no such file.
TImportSource FindImportSource(const std::string& path);

using TImportSink = std::function<void(std::vector<central::TCentralJob>& batch)>;

// Reads the records, handing them to `sink` up to `batch_size` at a time
// (an archive's texts are in `code_page`); returns how many records were
// left out because they name no job. Throws EImportError for a file that
// cannot be read (naming the file, and for an archive the line), and what
// `sink` throws.
int64_t ReadImportRecords(const TImportSource& source, int code_page, size_t batch_size, const TImportSink& sink);

}  // namespace pagorix::app
