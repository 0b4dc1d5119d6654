/*
 * Appends one tab-separated line to the event log for each call. The file is opened and closed
 * within the call, so no descriptor is kept between events.
 */
#include "app/core/capture/watch_events.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "app/core/tables/job_record.h"
#include "platform/clock.h"
#include "platform/datetime.h"

namespace pagorix::app {
namespace {

// Replaces byte for byte, so "a\tb" becomes "a b". UTF-8 text stays intact, since these three
// bytes do not occur inside a multi-byte character.
void AppendField(std::string& line, std::string_view text) {
  for (char c : text) line += c == '\t' || c == '\n' || c == '\r' ? ' ' : c;
}

}  // namespace

bool TWatchEvents::Add(std::string_view event, std::string_view printer, std::string_view text) {
  if (path_.empty()) return false;
  std::string line = LocalIsoTime(platform::UnixSecondsFromLocal(platform::Now()));
  line += '\t';
  AppendField(line, event);
  line += '\t';
  AppendField(line, printer);
  line += '\t';
  AppendField(line, text);
  line += '\n';
  int fd;
  do {
    fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  // One write of the whole line: with O_APPEND it lands after every other.
  size_t done = 0;
  bool ok = true;
  // Usually one pass; the loop continues after a short write or a signal.
  while (done < line.size()) {
    const ssize_t wrote = ::write(fd, line.data() + done, line.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(wrote);
  }
  // Close can report a write error that came late, so it counts as a failure too.
  if (::close(fd) != 0) ok = false;
  return ok;
}

}  // namespace pagorix::app
