// Walking the job log through the table dataset against reading its file
// with plain pread: 100,000 records (or the count given as the first
// argument), every field of every record read with First/Next in exclusive
// mode. Prints both times, their ratio, and the read system calls the walk
// made per record (from /proc/self/io).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dbf/Dbf.h"
#include "support/job_log_table.h"

namespace pagorix::dbf {
namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Read system calls of this process so far; -1 when the kernel does not say.
long long ReadSyscalls() {
  // Each line of this file is a name with its colon and a number, so the loop reads them in pairs
  // and stops at the first pair that fails to parse; a file that did not open fails at once and
  // gives -1.
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value)
    if (key == "syscr:") return value;
  return -1;
}

// Fill and Run both set up their tables here, so the walk opens the file that was just filled. The
// file name must match the path Run builds for its removals and for pread.
void Declare(TDbf& table, const std::string& dir) {
  testing::DeclareJobLog(table);
  table.SetFilePath(dir);
  table.SetTableName("pagorix-bench-main.dbf");
  table.SetExclusive(true);
}

void Fill(const std::string& dir, int count) {
  TDbf table;
  Declare(table, dir);
  table.Open();
  const char* printers[] = {"HP LaserJet 4250 (office)", "Kyocera FS-1035", "Canon iR2520 (floor 2)"};
  const char* users[] = {"anna.petrova", "boris", "vera.k", "administrator"};
  for (int n = 1; n <= count; ++n) {
    table.Append();
    table.FieldByName("JOB_ID").SetAsString(std::to_string(n));
    // The sum is beyond the 32-bit range, hence the LL constant and the value passed as text.
    table.FieldByName("NUM_DATE").SetAsString(std::to_string(7000000000LL + n));
    // Integer division puts 500 consecutive records on one date: n = 499 still gives 46000, n =
    // 500 gives 46001.
    table.FieldByName("DDATE").SetAsDateTime(46000 + n / 500);
    table.FieldByName("TTIME").SetAsString("14:07:33");
    table.FieldByName("PRINTER").SetAsString(printers[n % 3]);
    table.FieldByName("COMPNAME").SetAsString("WS-" + std::to_string(n % 40));
    table.FieldByName("USERNAME").SetAsString(users[n % 4]);
    table.FieldByName("TOTALPGS").SetAsLargeInt(n % 17 + 1);
    table.Post();
  }
}

int Run(int count) {
  const std::string dir = std::filesystem::temp_directory_path().string();
  const std::string path = dir + "/pagorix-bench-main.dbf";
  // Records left by an interrupted run would otherwise upset the count compared at the end.
  std::filesystem::remove(path);
  Fill(dir, count);

  TDbf table;
  Declare(table, dir);
  table.Open();
  std::vector<dataset::TField*> fields;
  // Collected once, so that the timed loop does not look the fields up again for each record.
  for (int i = 0; i < table.FieldCount(); ++i) fields.push_back(&table.Fields()[i]);
  // Sampled before the clock starts, and again after it is read, to keep the cost of reading /proc
  // out of the walk's time.
  const long long syscalls_before = ReadSyscalls();
  const Clock::time_point walk_start = Clock::now();
  size_t checksum = 0;
  int walked = 0;
  for (table.First(); !table.Eof(); table.Next()) {
    for (dataset::TField* field : fields) {
      // Every value feeds the printed checksum, so the compiler cannot drop the reads: strings add
      // their length, dates their whole days, other types their integer value.
      switch (field->DataType()) {
        case dataset::ftString: checksum += field->AsString().size(); break;
        case dataset::ftDate: checksum += static_cast<size_t>(field->AsDateTime()); break;
        default: checksum += static_cast<size_t>(field->AsLargeInt()); break;
      }
    }
    ++walked;
  }
  const double walk_seconds = Seconds(walk_start);
  const long long syscalls = ReadSyscalls() - syscalls_before;
  table.Close();

  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  std::vector<char> chunk(64 * 1024);
  const Clock::time_point read_start = Clock::now();
  off_t offset = 0;
  // A short read advances offset by just the bytes received. End of file (0) or an error (-1) ends
  // the loop, leaving in offset the byte total printed below.
  for (ssize_t n; (n = ::pread(fd, chunk.data(), chunk.size(), offset)) > 0; offset += n) checksum += static_cast<unsigned char>(chunk[0]);
  const double read_seconds = Seconds(read_start);
  ::close(fd);
  std::filesystem::remove(path);

  std::printf("records walked:          %d (checksum %zu)\n", walked, checksum);
  std::printf("dataset walk:            %.3f s (%.2f us per record)\n", walk_seconds, 1e6 * walk_seconds / walked);
  std::printf("pread, 64 KiB chunks:    %.3f s (%lld bytes)\n", read_seconds, static_cast<long long>(offset));
  std::printf("ratio walk / pread:      %.1f\n", walk_seconds / read_seconds);
  if (syscalls >= 0)
    std::printf("read calls per record:   %.3f\n", static_cast<double>(syscalls) / walked);
  // The exit status is 0 when the walk met exactly as many records as were asked for.
  return walked == count ? 0 : 1;
}

}  // namespace
}  // namespace pagorix::dbf

int main(int argc, char** argv) { return pagorix::dbf::Run(argc > 1 ? std::atoi(argv[1]) : 100000); }
