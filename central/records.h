// What an installation sends to the central log: plain values, texts in
// UTF-8, times in UTC seconds since 1970.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace pagorix::central {

// The copy of Pagorix (a desktop or a print server's service) that sends.
struct TInstallation {
  // Chosen once by the installation and kept; the rows' key. Not empty.
  std::string id;
  // The computer's name, kept beside the id (it may change).
  std::string host_name;
};

// One job: the job log's fields (main.dbf) and the accounting fields
// (jobs_detail.dbf). Unknown numbers are 0, unknown texts empty.
struct TCentralJob {
  // The job log's key: the 32-bit number main.dbf's NUM_DATE holds as text.
  int32_t job_key = 0;
  int32_t job_id = 0;
  // Submission time; with the key, it names the row (years 1 to 9999).
  int64_t submitted = 0;
  std::string printer, computer, user;
  int64_t pages = 0;

  // pending, held, processing, stopped, canceled, aborted, completed
  std::string outcome;
  // When the job was canceled, aborted or completed; 0 while it has not.
  int64_t ended = 0;
  int32_t copies = 0;
  int64_t doc_pages = 0;
  int64_t impressions = 0;
  int64_t sheets = 0;
  std::string sides, color_mode, media;
  int32_t number_up = 0;
  std::string document_name;
  // What it cost, in hundredths of the price list's currency; none while
  // it is not priced.
  std::optional<int64_t> cost;

  bool operator==(const TCentralJob&) const = default;
};

}  // namespace pagorix::central
