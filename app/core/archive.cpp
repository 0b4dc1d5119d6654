#include "app/core/archive.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "dataset/FormatSettings.h"
#include "platform/clock.h"
#include "platform/datetime.h"

namespace pagorix::app {
namespace {

[[noreturn]] void ThrowInOutError(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:  // a folder of that name, which cannot be replaced
      throw EInOutError("File access denied", error);
    case ENOSPC:
    case EDQUOT:
      throw EInOutError("Disk full", error);
    default:
      throw EInOutError("I/O error " + std::to_string(error), error);
  }
}

// The archive file, written through a buffer; the descriptor is closed
// when the object goes, whatever happened.
class ArchiveFile {
 public:
  explicit ArchiveFile(const std::string& path) {
    do {
      fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) ThrowInOutError(errno);
  }
  ~ArchiveFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  void Write(std::string_view bytes) {
    buffer_ += bytes;
    if (buffer_.size() >= kBufferSize) Flush();
  }

  // Writes what is buffered, puts it on the disk and closes the file, so
  // that every failure is known before the job log is emptied.
  void Finish() {
    Flush();
    if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) ThrowInOutError(errno);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) ThrowInOutError(errno);
  }

 private:
  static constexpr size_t kBufferSize = 64 * 1024;

  void Flush() {
    size_t done = 0;
    while (done < buffer_.size()) {
      const ssize_t wrote = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote < 0) ThrowInOutError(errno);
      if (wrote == 0) ThrowInOutError(ENOSPC);
      done += static_cast<size_t>(wrote);
    }
    buffer_.clear();
  }

  int fd_ = -1;
  std::string buffer_;
};

class ControlsDisabled {
 public:
  explicit ControlsDisabled(dbf::TDbf& table) : table_(table) { table_.DisableControls(); }
  ~ControlsDisabled() { table_.EnableControls(); }
  ControlsDisabled(const ControlsDisabled&) = delete;
  ControlsDisabled& operator=(const ControlsDisabled&) = delete;

 private:
  dbf::TDbf& table_;
};

// Empties the job log. When it cannot be re-created, the log is opened
// again as it was, so the grid and the next scan still have it.
void RecreateJobLog(dbf::TDbf& job_log) {
  job_log.Close();
  try {
    job_log.CreateTableFile();
  } catch (...) {
    try {
      job_log.Open();
    } catch (...) {
      // The table's own error says more than this one.
    }
    throw;
  }
  job_log.Open();
}

}  // namespace

std::string ArchiveFileName() {
  const platform::LocalTime now = platform::Now();
  platform::TDateTime date = 0, time = 0;
  platform::TryEncodeDate(now.year, now.month, now.day, date);
  platform::TryEncodeTime(now.hour, now.minute, now.second, now.millisecond, time);
  const dataset::TFormatSettings& settings = dataset::FormatSettings();
  std::string name = dataset::DateTimeToStr(date + time, settings);
  std::replace(name.begin(), name.end(), settings.date_separator, '_');
  std::replace(name.begin(), name.end(), settings.time_separator, '-');
  // A format's literal text may hold a slash even where the separators do
  // not; the name must stay one file in the reports folder.
  std::replace(name.begin(), name.end(), '/', '_');
  return name + ".xls";
}

std::string ArchiveAndClear(dbf::TDbf& job_log, const std::string& reports_path, TProgressObserver& observer) {
  const ControlsDisabled disabled(job_log);
  const std::string path = (std::filesystem::path(reports_path) / ArchiveFileName()).string();
  observer.SetStatusText(kStatusWritingFile);
  {
    ArchiveFile file(path);
    const int field_count = job_log.FieldCount();
    std::string line;
    job_log.First();
    while (!job_log.Eof()) {
      line.clear();
      for (int i = 0; i < field_count; ++i) {
        if (i > 0) line += '\t';
        line += job_log.Fields()[i].DisplayText();
      }
      line += "\r\n";
      file.Write(line);
      job_log.Next();
    }
    file.Finish();
  }
  RecreateJobLog(job_log);
  observer.SetStatusText(kStatusDone);
  return path;
}

}  // namespace pagorix::app
