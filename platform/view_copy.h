// Copying bytes out of a file's view (Stream::View) when another process
// may cut the file at any moment. A view read past the file's end is a
// fault (SIGBUS); a size checked just before the read cannot rule that out,
// since a process that ignores the locks (or a copy of the program that
// takes back blocks at the end) may shorten the file between the check and
// the read. CopyFromView catches the fault of its own copy and reports it
// as a copy that failed: a file shortened underneath gives an error, never
// a signal.
//
// The first call installs a handler for SIGBUS for the process. A fault
// that is not one of these copies goes on to the handler that was there
// before (or ends the process as it would have), so sanitizers, fuzzers
// and crash reporters see the faults they saw. A handler that the program
// installs later replaces this one, and a shortened file faults again.
#pragma once

#include <cstdint>
#include <span>

namespace pagorix::platform {

// Copies to.size() bytes from `from` (inside a view) into `to`; false when
// the file does not reach them any more (`to` then holds what was copied
// before the fault, the rest unspecified).
bool CopyFromView(const uint8_t* from, std::span<uint8_t> to);

}  // namespace pagorix::platform
