#include "app/core/error_text.h"

#include <cerrno>
#include <string_view>

#include "dbf/Dbf_Str.h"
#include "platform/ini_file.h"
#include "platform/stream.h"

namespace pagorix::app {
namespace {

// The first text the message holds in double quotes ("" when none).
std::string QuotedName(std::string_view message) {
  const size_t open = message.find('"');
  if (open == std::string_view::npos) return {};
  const size_t close = message.find('"', open + 1);
  if (close == std::string_view::npos) return {};
  return std::string(message.substr(open + 1, close - open - 1));
}

// " «NAME»" or nothing.
std::string NamedFile(std::string_view message) {
  const std::string name = QuotedName(message);
  return name.empty() ? std::string() : " «" + name + "»";
}

// The words for a write the system refused for a reason the operator can
// act on ("" for any other reason); `file` is " «NAME»" or nothing.
std::string ActionableWriteFailure(int error_number, const std::string& file) {
  switch (error_number) {
    case ENOSPC:
    case EDQUOT: return "На диске не хватает места: файл" + file + " не записан. Освободите место на диске.";
    case EFBIG: return "Файл" + file + " достиг наибольшего допустимого размера и не может быть дописан.";
    case EACCES:
    case EPERM:
    case EROFS: return "Нет права записи в файл" + file + ".";
    case EIO: return "Ошибка ввода-вывода при работе с файлом" + file + ".";
    default: return {};
  }
}

}  // namespace

std::string OperatorErrorText(const std::exception& error) {
  const std::string_view message = error.what();
  if (const auto* file_error = dynamic_cast<const platform::EFileError*>(&error)) {
    std::string text = ActionableWriteFailure(file_error->error_number(), NamedFile(message));
    if (!text.empty()) return text;
  }
  // A settings file is written whole, so whatever the reason, the operator
  // is told which one was not written.
  if (const auto* ini_error = dynamic_cast<const platform::EIniFileException*>(&error)) {
    const std::string file = " «" + ini_error->file_name() + "»";
    std::string text = ActionableWriteFailure(ini_error->error_number(), file);
    return text.empty() ? "Файл" + file + " не записан." : text;
  }
  if (message == dbf::str::kRecordLocked) return "Запись заблокирована другой программой.";
  return std::string(message);
}

}  // namespace pagorix::app
