#include "app/core/reports/archive.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "app/core/reports/spreadsheet_text.h"
#include "dataset/FormatSettings.h"
#include "platform/clock.h"
#include "platform/datetime.h"
#include "platform/new_file.h"

namespace pagorix::app {
namespace {

constexpr const char* kArchiveExtension = ".xls";

// The name of the archive for the current time, without its extension.
std::string ArchiveFileStem() {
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
  return name;
}

[[noreturn]] void ThrowInOutError(int error) { throw InOutErrorFor(error); }

// The archive file, written through a buffer; the descriptor is closed
// when the object goes, whatever happened.
class ArchiveFile {
 public:
  // A new file "STEM.xls" in `folder`, or "STEM (2).xls" ... when taken.
  ArchiveFile(const std::string& folder, const std::string& stem) {
    platform::NewFile file = platform::CreateNewFile(folder, stem, kArchiveExtension);
    if (file.fd < 0) ThrowInOutError(file.error);
    fd_ = file.fd;
    path_ = std::move(file.path);
  }
  ~ArchiveFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;
  const std::string& Path() const { return path_; }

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
  std::string path_;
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

EInOutError InOutErrorFor(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return EInOutError("File access denied", error);
    case ENOSPC:
    case EDQUOT:
      return EInOutError("Disk full", error);
    default:
      return EInOutError("I/O error " + std::to_string(error), error);
  }
}

std::string ArchiveFileName() { return ArchiveFileStem() + kArchiveExtension; }

std::string ArchiveFieldText(std::string_view display_text) {
  std::string text(display_text);
  std::replace_if(text.begin(), text.end(), [](char c) { return c == '\t' || c == '\r' || c == '\n'; }, ' ');
  return FormulaSafeText(text);
}

bool HasRecordsToArchive(dbf::TDbf& job_log) {
  // An edit in progress (in the grid) is part of the log.
  job_log.CheckBrowseMode();
  job_log.First();
  return !job_log.Eof();
}

std::string ArchiveAndClear(dbf::TDbf& job_log, const std::string& reports_path, TProgressObserver& observer) {
  const ControlsDisabled disabled(job_log);
  if (!HasRecordsToArchive(job_log)) return {};
  const std::string stem = ArchiveFileStem();
  observer.SetStatusText(kStatusWritingFile);
  std::string path;
  {
    ArchiveFile file(reports_path, stem);
    path = file.Path();
    const int field_count = job_log.FieldCount();
    std::string line;
    job_log.First();
    while (!job_log.Eof()) {
      line.clear();
      for (int i = 0; i < field_count; ++i) {
        if (i > 0) line += '\t';
        line += ArchiveFieldText(job_log.Fields()[i].DisplayText());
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
