#include "app/core/service/service_journal.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace pagorix::app {

TServiceJournal::TServiceJournal(std::ostream& out, bool with_priorities)
    : out_(out), with_priorities_(with_priorities) {}

bool TServiceJournal::StandardErrorIsTheJournal() {
  // JOURNAL_STREAM is "DEVICE:INODE" of the stream systemd connected; it
  // counts only while standard error is still that stream.
  const char* stream = std::getenv("JOURNAL_STREAM");
  unsigned long long device = 0, inode = 0;
  if (!stream || std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
  struct stat status {};
  return ::fstat(2, &status) == 0 && status.st_dev == device && status.st_ino == inode;
}

void TServiceJournal::Say(int priority, std::string_view text) {
  std::string line = with_priorities_ ? "<" + std::to_string(priority) + ">" : std::string("pagorix service: ");
  // One message, one line: a line break inside would start a message of its own.
  for (char c : text) line += c == '\n' || c == '\r' ? ' ' : c;
  line += '\n';
  std::lock_guard lock(mutex_);
  out_ << line << std::flush;
}

}  // namespace pagorix::app
