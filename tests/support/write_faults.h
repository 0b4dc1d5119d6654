// File writes of the test process, counted and failed on request: every
// file write of the engine is a pwrite, and this file (linked into a test
// binary) stands in front of the system's. An armed fault fails one write
// (with EFBIG unless it says otherwise) and writes nothing, as a file-size
// limit or a full disk fails it; the writes after it go through again.
#pragma once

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

}  // namespace pagorix::testing
