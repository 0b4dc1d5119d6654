// File writes of the test process, counted and failed on request: every
// file write of the engine is a pwrite, and this file (linked into a test
// binary) stands in front of the system's. An armed fault fails one write
// (with EFBIG unless it says otherwise) and writes nothing, as a file-size
// limit or a full disk fails it; the writes after it go through again.
#pragma once

#include <functional>
#include <string>

namespace pagorix::testing {

// The process's pwrite calls so far.
long FileWritesSoFar();

// Fails the `nth` file write from now on (1: the next one) and no other,
// with `error_number` (EFBIG, as a file-size limit; ENOSPC, as a full
// disk); 0 disarms. Destruction disarms.
class WriteFault {
 public:
  explicit WriteFault(long nth, int error_number = 27 /* EFBIG */);
  ~WriteFault();
  WriteFault(const WriteFault&) = delete;
  WriteFault& operator=(const WriteFault&) = delete;

  // Whether the write it was to fail has come.
  bool Struck() const;
  // The length the file of the failed write had when it failed (-1
  // before).
  long long FileSizeAtStrike() const;

 private:
  long target_;
};

// Runs `action` once, just before the next file write to a file whose path
// ends with `path_end` is made (the write itself follows it), so that a test
// can act at a chosen moment inside an engine call. Writes that `action`
// makes are counted and go through. Destruction disarms.
class BeforeWriteTo {
 public:
  BeforeWriteTo(std::string path_end, std::function<void()> action);
  ~BeforeWriteTo();
  BeforeWriteTo(const BeforeWriteTo&) = delete;
  BeforeWriteTo& operator=(const BeforeWriteTo&) = delete;

  // Whether the action has run.
  bool Ran() const;
};

}  // namespace pagorix::testing
