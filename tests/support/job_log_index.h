// The job log's production index as creating the job log leaves it, byte
// for byte, for tests that compare the file with what the engine writes.
#pragma once

#include <cstdint>
#include <vector>

namespace pagorix::testing {

// main.mdx of a job log created today and given its NUM_DATE tag: the
// 2048-byte header with one tag table entry, the tag header in blocks 4-5,
// the abandoned first root in 6-7 and the empty root leaf in 8-9.
std::vector<uint8_t> ExpectedJobLogIndex();

}  // namespace pagorix::testing
