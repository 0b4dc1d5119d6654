// data/central_outbox.dbf: the records that the central log did not have
// yet when the job log was archived and emptied. They are kept here, as
// the central log takes them, and delivered before anything else; once all
// are in, the table goes. data/central.ini's "Outbox delivered" says how
// many are in.
//
// A dBase IV table (version byte 0x03, language driver byte 29 the mark of
// the job log's code page, as jobs_detail.dbf), no index. Texts are stored
// in the job log's code page, as the job log held them. Fields:
//
//   #  field       type width  content
//   1  JOB_KEY     N    11,0   the job key (NUM_DATE's number)
//   2  JOB_ID      N    11,0   the scheduler's job id
//   3  SUBMITTED   N    20,0   the submission time, UTC seconds since 1970
//                              (as submission_time.h made it)
//   4  PRINTER     C    254    as the job log holds them
//   5  COMPNAME    C    254
//   6  USERNAME    C    254
//   7  TOTALPGS    N    20,0
//   8  OUTCOME     C    10     the accounting record's fields, as
//   9  ENDED       N    20,0   jobs_detail.dbf holds them (ENDED in UTC
//  10  COPIES      N    11,0   seconds, 0 while the job has not ended)
//  11  DOC_PAGES   N    20,0
//  12  IMPRESSED   N    20,0
//  13  SHEETS      N    20,0
//  14  SIDES       C    20
//  15  COLOR_MODE  C    16
//  16  MEDIA       C    64
//  17  NUMBER_UP   N    11,0
//  18  DOC_NAME    C    254
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "central/central_log.h"

namespace pagorix::app {

inline constexpr const char* kCentralOutboxFileName = "central_outbox.dbf";

// Adds `jobs` at the end of the outbox at `path`, creating it when it is
// missing; written to the disk before it returns. Throws what the table
// throws (a full disk: nothing of the job log is emptied then).
void AppendToOutbox(const std::string& path, std::span<const central::TCentralJob> jobs);
// Rows of the outbox (0 when there is none).
int32_t OutboxRows(const std::string& path);
// Rows first..last (1-based, clipped), in order.
std::vector<central::TCentralJob> ReadOutbox(const std::string& path, int32_t first, int32_t last);
// Removes the outbox; true when it is gone.
bool RemoveOutbox(const std::string& path);

}  // namespace pagorix::app
