/*
 * Lays the expected file out in memory from 5120 zero bytes and sets only the nonzero ones, so a
 * comparison also demands zeros everywhere else. The date is today's local date, so the compared
 * index must be created the same day.
 */
#include "support/job_log_index.h"

#include <cstring>
#include <ctime>

#include "dbf/Dbf_Common.h"

namespace pagorix::testing {

using dbf::StoreLE16;
using dbf::StoreLE32;

std::vector<uint8_t> ExpectedJobLogIndex() {
  std::vector<uint8_t> expected(5120, 0);
  const std::time_t now = std::time(nullptr);
  std::tm today{};
  localtime_r(&now, &today);
  // Years count from 1900 and months from 0: 5 March 2025 gives 125, 3, 5.
  const uint8_t date[3] = {static_cast<uint8_t>(today.tm_year), static_cast<uint8_t>(today.tm_mon + 1),
                           static_cast<uint8_t>(today.tm_mday)};
  expected[0] = 2;
  std::memcpy(&expected[1], date, 3);
  std::memcpy(&expected[4], "main", 4);
  StoreLE16(&expected[20], 2);
  StoreLE16(&expected[22], 1024);
  expected[24] = 1;
  expected[25] = 48;
  expected[26] = 32;
  StoreLE16(&expected[28], 1);
  // The file's length in 512-byte blocks: 5120 / 512.
  StoreLE32(&expected[32], 10);
  std::memcpy(&expected[44], date, 3);
  expected[529] = 1;
  uint8_t* entry = &expected[544];
  StoreLE32(entry, 4);
  std::memcpy(entry + 4, "NUM_DATE", 8);
  entry[15] = 0x10;
  // 2 and the key type where dBase IV reads them, the type again after.
  entry[19] = 2;
  entry[20] = 'C';
  entry[21] = 'C';
  uint8_t* tag = &expected[4 * 512];
  // Block 8 starts at byte 4096; the empty root there stays all zeros.
  StoreLE32(tag + 0, 8);
  StoreLE32(tag + 4, 6);
  tag[8] = 0x10;
  tag[9] = 'C';
  StoreLE16(tag + 12, 20);
  // (1024 - 8) / 24, rounded down.
  StoreLE16(tag + 14, 42);
  StoreLE16(tag + 18, 24);
  StoreLE16(tag + 20, 2);
  std::memcpy(tag + 24, "NUM_DATE", 8);
  tag[246] = 1;
  return expected;
}

}  // namespace pagorix::testing
