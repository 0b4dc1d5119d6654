/*
 * Loads the installation's settings from an INI file and throws EInstallSettingsError for the
 * first thing that is wrong with it. Both loaders run CheckReadable on the path, then read through
 * an InstallReader, which checks each value and names the file, key and section in its errors. The
 * passwords and cipher numbers are required; the job log's code page is optional, and
 * LoadJobLogCodePage reads it without asking for the others.
 */
#include "app/core/install_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/codepage.h"
#include "platform/executable.h"
#include "platform/ini_file.h"

namespace pagorix::app {
namespace {

constexpr const char* kJobLogCodePageKey = "JobLogCodePage";

// Refuses a file that is missing, is no regular file or cannot be read; the
// INI layer would read such a file as empty.
void CheckReadable(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    throw EInstallSettingsError("Cannot read the installation settings file " + path + ": " + std::strerror(errno));
  }
  struct stat status{};
  // A directory can be opened read-only as well, so a successful open does not yet prove a regular
  // file.
  const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  char probe = 0;
  // An empty file reads 0 bytes and passes here; LoadInstallSettings then stops at its first
  // required key.
  const bool readable = regular && ::read(fd, &probe, 1) >= 0;
  // Saved now because close may overwrite errno.
  const int read_errno = errno;
  ::close(fd);
  if (!regular) throw EInstallSettingsError("The installation settings file " + path + " is not a regular file");
  if (!readable) {
    throw EInstallSettingsError("Cannot read the installation settings file " + path + ": " +
                                std::strerror(read_errno));
  }
}

class InstallReader {
 public:
  explicit InstallReader(const std::string& path) : ini_(path) {}

  std::string Text(const char* key) const {
    // ReadString would return the same empty text for a missing key as for an empty one.
    if (!ini_.ValueExists(kInstallSection, key)) Fail(key, "is missing");
    return ini_.ReadString(kInstallSection, key, "");
  }

  std::string CipherPassword(const char* key) const {
    std::string value = Text(key);
    // Counts bytes. The message spells out the limit itself, so it has to change together with
    // kMaxPasswordLength.
    if (value.size() > TCryptLib::kMaxPasswordLength) Fail(key, "is longer than 12 characters");
    return value;
  }

  int32_t CipherInteger(const char* key) const {
    const std::optional<int32_t> value = platform::ParseIniInteger(Text(key));
    if (!value) Fail(key, "is not a 32-bit integer");
    if (*value == 0) Fail(key, "must not be 0");
    return *value;
  }

  // 0 when the key is missing or empty.
  int CodePage(const char* key) const {
    if (!ini_.ValueExists(kInstallSection, key)) return 0;
    const std::string text = ini_.ReadString(kInstallSection, key, "");
    if (text.empty()) return 0;
    const std::optional<int32_t> value = platform::ParseIniInteger(text);
    // 0 already means "not set" to the callers, so a 0 written in the file is refused, as is a
    // negative number.
    if (!value || *value <= 0 || !platform::CodePageAvailable(*value))
      Fail(key, "is not a code page this system can convert (a number such as 1251, or empty for the locale's)");
    return *value;
  }

 private:
  // Being noreturn, it lets callers dereference their optional right after the check.
  [[noreturn]] void Fail(const char* key, const char* problem) const {
    throw EInstallSettingsError("Installation settings file " + ini_.FileName() + ": key " + key + " in section [" +
                                kInstallSection + "] " + problem);
  }

  platform::TIniFile ini_;
};

}  // namespace

// No separator is added, so the directory has to end with one.
std::string InstallSettingsPath() { return platform::ExecutableDirectory() + kInstallSettingsFileName; }

InstallSettings LoadInstallSettings(const std::string& path) {
  CheckReadable(path);
  const InstallReader reader(path);
  InstallSettings settings;
  settings.initial_exit_password = reader.Text("InitialExitPassword");
  settings.cipher_key.password = reader.CipherPassword("CipherPassword");
  settings.cipher_key.add_key = reader.CipherInteger("CipherAddKey");
  settings.cipher_key.mult_key = reader.CipherInteger("CipherMultKey");
  settings.default_cipher_key.password = reader.CipherPassword("DefaultCipherPassword");
  settings.default_cipher_key.add_key = reader.CipherInteger("DefaultCipherAddKey");
  settings.default_cipher_key.mult_key = reader.CipherInteger("DefaultCipherMultKey");
  settings.job_log_code_page = reader.CodePage(kJobLogCodePageKey);
  return settings;
}

int LoadJobLogCodePage(const std::string& path) {
  CheckReadable(path);
  return InstallReader(path).CodePage(kJobLogCodePageKey);
}

}  // namespace pagorix::app
