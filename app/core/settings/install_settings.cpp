/*
 * Reads installation settings from an INI file and refuses values the program cannot use. The
 * loaders let CheckReadable test the file, then fetch key by key through InstallReader, which
 * turns a bad value into an EInstallSettingsError naming file, section and key. The exit password
 * and the cipher keys are required, while the options and the code page have fallbacks. The
 * section is a parameter of two loaders, so that the service's settings file can be read by the
 * same rules.
 */
#include "app/core/settings/install_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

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
  const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  char probe = 0;
  // One byte is tried because opening alone does not prove that reading works. An empty file reads
  // 0 bytes and passes.
  const bool readable = regular && ::read(fd, &probe, 1) >= 0;
  // Saved before close, which may change errno; it is used only when the read itself failed.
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
  // Only the pointer to the section's name is kept, so the name must outlive the reader.
  explicit InstallReader(const std::string& path, const char* section = kInstallSection)
      : ini_(path), section_(section) {}

  // Refuses only a missing key; limits on the value are checked by the callers.
  std::string Text(const char* key) const {
    if (!ini_.ValueExists(section_, key)) Fail(key, "is missing");
    return ini_.ReadString(section_, key, "");
  }

  std::string CipherPassword(const char* key) const {
    std::string value = Text(key);
    // The limit is the one TCryptLib::SetPassword enforces; checking it here lets the error name
    // the file and the key. It counts bytes, not letters.
    if (value.size() > TCryptLib::kMaxPasswordLength) Fail(key, "is longer than 12 characters");
    return value;
  }

  // yes/no (also true/false, 1/0, on/off), `fallback` when absent or empty.
  bool Flag(const char* key, bool fallback) const {
    std::string value = ini_.ReadString(section_, key, "");
    // std::tolower is undefined for negative values, which a non-ASCII char can have, hence the
    // cast to unsigned char.
    for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (value.empty()) return fallback;
    if (value == "yes" || value == "true" || value == "1" || value == "on") return true;
    if (value == "no" || value == "false" || value == "0" || value == "off") return false;
    Fail(key, "must be yes or no");
  }

  std::string Optional(const char* key) const { return ini_.ReadString(section_, key, ""); }

  int Port(const char* key, int fallback) const {
    const std::string text = Optional(key);
    if (text.empty()) return fallback;
    const std::optional<int32_t> value = platform::ParseIniInteger(text);
    // Text that is no integer, 0 and 70000 all fail here; only an empty or absent value gives the
    // fallback.
    if (!value || *value < 1 || *value > 65535) Fail(key, "is not a port number (1-65535)");
    return *value;
  }

  int32_t CipherInteger(const char* key) const {
    const std::optional<int32_t> value = platform::ParseIniInteger(Text(key));
    if (!value) Fail(key, "is not a 32-bit integer");
    // TCryptLib's setters throw on 0 as well, but without saying which key of the file is wrong.
    if (*value == 0) Fail(key, "must not be 0");
    return *value;
  }

  // 0 when the key is missing or empty.
  int CodePage(const char* key) const {
    if (!ini_.ValueExists(section_, key)) return 0;
    const std::string text = ini_.ReadString(section_, key, "");
    if (text.empty()) return 0;
    const std::optional<int32_t> value = platform::ParseIniInteger(text);
    // A written 0 is refused although 0 is this method's result for an absent key: the locale's
    // code page is chosen by leaving the value empty.
    if (!value || *value <= 0 || !platform::CodePageAvailable(*value))
      Fail(key, "is not a code page this system can convert (a number such as 1251, or empty for the locale's)");
    return *value;
  }

 private:
  // [[noreturn]] lets Flag end in a call of Fail without a return, and lets the checks above use
  // the value right after a failed test would have thrown.
  [[noreturn]] void Fail(const char* key, const char* problem) const {
    throw EInstallSettingsError("Installation settings file " + ini_.FileName() + ": key " + key + " in section [" +
                                section_ + "] " + problem);
  }

  platform::TIniFile ini_;
  const char* section_;
};

}  // namespace

// The name is appended without a separator, so the directory must already end with a slash.
std::string InstallSettingsPath() { return platform::ExecutableDirectory() + kInstallSettingsFileName; }

// Here the path operator adds the separator: for /opt/a/run the file is looked for in /opt/a.
std::string InstallSettingsPathFor(const std::string& executable) {
  return (std::filesystem::path(executable).parent_path() / kInstallSettingsFileName).string();
}

namespace {

// No key is required here, but a flag or port that is present and malformed still throws.
InstallOptions ReadOptions(const InstallReader& reader) {
  InstallOptions options;
  options.record_document_names = reader.Flag("RecordDocumentNames", false);
  options.print_server.host = reader.Optional("PrintServer");
  options.print_server.port = reader.Port("PrintServerPort", 631);
  options.print_server.require_tls = reader.Flag("PrintServerRequireTLS", false);
  options.print_server.user = reader.Optional("PrintServerUser");
  options.central_log = reader.Optional("CentralLog");
  return options;
}

}  // namespace

spooler::CupsSpoolerOptions CupsOptionsFor(const TPrintServer& server) {
  spooler::CupsSpoolerOptions options;
  options.server = server.host;
  options.port = server.port;
  options.require_tls = server.require_tls;
  options.requesting_user = server.user;
  return options;
}

InstallOptions LoadInstallOptions(const std::string& path, const char* section) {
  std::error_code error;
  // A missing file gives a default-constructed InstallOptions; the fallbacks in ReadOptions play
  // no part then. A file that exists must pass CheckReadable.
  if (!std::filesystem::exists(path, error)) return {};
  CheckReadable(path);
  return ReadOptions(InstallReader(path, section));
}

// Unlike LoadInstallOptions, this throws for a missing file. Keys are read in the order below and
// the first bad one ends the load, so an error names one key at a time and no partly filled
// settings are returned.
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
  settings.options = ReadOptions(reader);
  settings.job_log_code_page = reader.CodePage(kJobLogCodePageKey);
  return settings;
}

// Throws for a missing file, so a caller for whom the file is optional must test for it first, as
// LoadServiceSettings does.
int LoadJobLogCodePage(const std::string& path, const char* section) {
  CheckReadable(path);
  return InstallReader(path, section).CodePage(kJobLogCodePageKey);
}

}  // namespace pagorix::app
