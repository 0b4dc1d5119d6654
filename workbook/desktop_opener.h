// Handing a written file to the desktop's application for its type.
#pragma once

#include <string>

namespace pagorix::workbook {

class DesktopOpener {
 public:
  virtual ~DesktopOpener() = default;
  // Opens `path` (absolute). False, with `reason` saying why (a UTF-8
  // text for the operator), when no application could be started for it.
  virtual bool Open(const std::string& path, std::string& reason) = 0;
};

// The desktop's default handler: asks `xdg-mime query default` for the
// spreadsheet type and, when the desktop names an application, runs
// `xdg-open PATH` (no shell: the path is one argument) and reads its exit
// status. An opener still running after `wait_ms` has started the
// application in the foreground; it counts as opened and is reaped later.
class XdgOpener final : public DesktopOpener {
 public:
  static constexpr const char* kXlsxMimeType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

  explicit XdgOpener(std::string xdg_mime = "xdg-mime", std::string xdg_open = "xdg-open", int wait_ms = 3000)
      : xdg_mime_(std::move(xdg_mime)), xdg_open_(std::move(xdg_open)), wait_ms_(wait_ms) {}
  bool Open(const std::string& path, std::string& reason) override;

 private:
  std::string xdg_mime_;
  std::string xdg_open_;
  int wait_ms_;
};

}  // namespace pagorix::workbook
