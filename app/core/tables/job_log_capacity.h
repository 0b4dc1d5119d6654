// How full the job log is. Positions in table files are 32-bit, so
// main.dbf ends below 2 GiB: its header, the records and the end-of-file
// mark fit in 2^31 - 1 bytes, which gives
//
//   capacity = (2^31 - 1 - header size - 1) / record size
//
// records: 2 565 690 for the job log's 289-byte header and 837-byte
// records. The operator is warned as the log passes 80 % and 95 % of it,
// and at the wall capture stops appending and says so; the remedy is
// "Сервис" → "Архивация и очистка".
#pragma once

#include <cstdint>
#include <string>

#include "dbf/Dbf.h"

namespace pagorix::app {

// The records the open table can hold.
int32_t TableCapacity(dbf::TDbf& table);

enum class TJobLogFill {
  kRoomy,   // below 80 %
  kPast80,  // 80 % or more
  kPast95,  // 95 % or more
  kFull,    // the wall: no record more fits
};

TJobLogFill JobLogFillOf(int64_t records, int64_t capacity);

// The status bar's words ("" for kRoomy), and the words of the warning the
// tray, the events file and, at the wall, a box give (UTF-8).
std::string JobLogFillStatus(TJobLogFill fill);
std::string JobLogFillNotice(TJobLogFill fill, int64_t records, int64_t capacity);

}  // namespace pagorix::app
