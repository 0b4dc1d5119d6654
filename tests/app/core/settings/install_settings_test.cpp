// Installation settings: the shipped file, and every way a file can be unfit
// to start with (each must name the file and the key, and never a value).
#include "app/core/settings/install_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/temp_dir.h"

namespace pagorix::app {
namespace {

using testing::TempDir;

// Points at the copy in the source tree, so the tests that load it check the very file that is
// shipped.
const std::string kShippedFile = std::string(PAGORIX_SOURCE_DIR) + "/app/core/settings/install_settings.ini";

// JobLogCodePage is left out on purpose, as it may be missing. [Install] is the only section, so a
// line appended at the end still falls inside it. One number is hexadecimal and one negative,
// which makes the plain load cover both spellings.
const char* const kGoodContents =
    "[Install]\n"
    "InitialExitPassword=111222\n"
    "CipherPassword=3334445\n"
    "CipherAddKey=1234\n"
    "CipherMultKey=0x10\n"
    "DefaultCipherPassword=666777\n"
    "DefaultCipherAddKey=-5\n"
    "DefaultCipherMultKey=9876\n";

void WriteText(const std::string& path, const std::string& text) {
  testing::WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// The good contents with the line of `key` replaced by `line` (removed when
// `line` is empty).
std::string WithLine(const std::string& key, const std::string& line) {
  std::string text = kGoodContents;
  // Takes the first match, so the order of the lines in kGoodContents matters: "CipherPassword="
  // is also the tail of "DefaultCipherPassword=", and the plain key is found only because it
  // stands first. The key must be present; without a match, replace() would throw
  // std::out_of_range.
  const size_t begin = text.find(key + "=");
  // One past the line break, so the break goes with its line. For CipherAddKey that is 12 + 1 + 4
  // + 1 = 18 characters, and removing them leaves no blank line.
  const size_t end = text.find('\n', begin) + 1;
  text.replace(begin, end - begin, line.empty() ? "" : line + "\n");
  return text;
}

// The message of the error that loading `path` raises, or "" when none.
std::string LoadError(const std::string& path) {
  // Only EInstallSettingsError is turned into text. Another exception type passes through and
  // fails the calling test, so callers also prove the type of the error.
  try {
    LoadInstallSettings(path);
  } catch (const EInstallSettingsError& e) {
    return e.what();
  }
  return "";
}

TEST(InstallSettings, ReadsEveryKey) {
  TempDir dir;
  const std::string path = dir.File("pagorix-install.ini");
  WriteText(path, kGoodContents);
  const InstallSettings settings = LoadInstallSettings(path);
  EXPECT_EQ(settings.initial_exit_password, "111222");
  // 0x10 has to arrive as 16. The values of the two keys all differ, so a field filled from the
  // wrong line shows up here or in the next check.
  EXPECT_EQ(settings.cipher_key, (CipherKey{"3334445", 1234, 16}));
  EXPECT_EQ(settings.default_cipher_key, (CipherKey{"666777", -5, 9876}));
}

TEST(InstallSettings, ShippedFileHasTheShapeOfAnInstallationKey) {
  const InstallSettings settings = LoadInstallSettings(kShippedFile);
  // An empty text also counts as all digits, because nothing is found in it. The size checks are
  // what rule out an empty password.
  auto all_digits = [](const std::string& text) { return text.find_first_not_of("0123456789") == std::string::npos; };
  EXPECT_EQ(settings.initial_exit_password.size(), 6u);
  EXPECT_TRUE(all_digits(settings.initial_exit_password));
  EXPECT_EQ(settings.cipher_key.password.size(), 7u);
  EXPECT_TRUE(all_digits(settings.cipher_key.password));
  EXPECT_EQ(settings.default_cipher_key.password.size(), 6u);
  EXPECT_TRUE(all_digits(settings.default_cipher_key.password));
  for (const int32_t value : {settings.cipher_key.add_key, settings.cipher_key.mult_key,
                              settings.default_cipher_key.add_key, settings.default_cipher_key.mult_key}) {
    EXPECT_GE(value, 1000);
    EXPECT_LE(value, 9999);
  }
}

TEST(InstallSettings, ShippedKeyStillReadsPasswordsStoredUnderIt) {
  // The cipher text of the shipped initial password under the shipped key.
  // Changing the shipped key makes every stored exit password unreadable, so
  // it must not change unnoticed.
  const InstallSettings settings = LoadInstallSettings(kShippedFile);
  // The constructor needs a valid key of its own, and SetKey then replaces it. The expected cipher
  // text therefore depends on the installation key alone.
  TCryptLib crypt(settings.default_cipher_key);
  crypt.SetKey(settings.cipher_key);
  // A stored password carries an "X" at its end, so the six digits become seven characters and
  // fourteen hex digits.
  EXPECT_EQ(crypt.EncryptString(settings.initial_exit_password + "X"), "6CFE61DDAA42CE");
}

TEST(InstallSettings, MissingOrUnreadableFileNamesTheFile) {
  TempDir dir;
  const std::string missing = dir.File("pagorix-install.ini");
  std::string message = LoadError(missing);
  EXPECT_NE(message.find(missing), std::string::npos) << message;
  EXPECT_NE(message.find("No such file"), std::string::npos) << message;

  // On Linux a folder can be opened for reading and fails only when it is read, so this covers an
  // error that comes after a successful open.
  const std::string folder = dir.File("folder.ini");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  message = LoadError(folder);
  EXPECT_NE(message.find(folder), std::string::npos) << message;

  if (::geteuid() != 0) {  // root reads any file
    const std::string locked = dir.File("locked.ini");
    WriteText(locked, kGoodContents);
    // Mode 0 takes read access from the owner too.
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    message = LoadError(locked);
    EXPECT_NE(message.find(locked), std::string::npos) << message;
  }
}

TEST(InstallSettings, EachBrokenKeyIsNamedWithoutItsValue) {
  struct Case {
    const char* key;
    std::string line;  // empty: the key is missing
    const char* problem;
  };
  // Each case breaks one key and leaves the others good, so the error can only be about that key.
  // The passwords that are too long have 13 characters, one above the limit. 99999999999 is a
  // clean number beyond the 32-bit range, while 12ab starts as a number and ends as none.
  const Case cases[] = {
      {"InitialExitPassword", "", "is missing"},
      {"CipherPassword", "", "is missing"},
      {"CipherPassword", "CipherPassword=secret1234567", "longer than 12"},
      {"CipherAddKey", "", "is missing"},
      {"CipherAddKey", "CipherAddKey=0", "must not be 0"},
      {"CipherAddKey", "CipherAddKey=12ab", "not a 32-bit integer"},
      {"CipherAddKey", "CipherAddKey=", "not a 32-bit integer"},
      {"CipherMultKey", "CipherMultKey=0x0", "must not be 0"},
      {"CipherMultKey", "CipherMultKey=99999999999", "not a 32-bit integer"},
      {"DefaultCipherPassword", "DefaultCipherPassword=abcdefghijklm", "longer than 12"},
      {"DefaultCipherAddKey", "", "is missing"},
      {"DefaultCipherMultKey", "DefaultCipherMultKey=zero", "not a 32-bit integer"},
  };
  TempDir dir;
  const std::string path = dir.File("pagorix-install.ini");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " / " + c.line);
    WriteText(path, WithLine(c.key, c.line));
    const std::string message = LoadError(path);
    EXPECT_NE(message.find(path), std::string::npos) << message;
    // The spaces around the name matter: "key CipherPassword " is not found in a message about
    // DefaultCipherPassword.
    EXPECT_NE(message.find(std::string("key ") + c.key + " "), std::string::npos) << message;
    EXPECT_NE(message.find(c.problem), std::string::npos) << message;
    const size_t equals = c.line.find('=');
    // The difference counts the equals sign as well, so more than 3 means a value of at least
    // three characters. "0x0" gives 4 and is checked; "0" gives 2 and is skipped.
    if (equals != std::string::npos && c.line.size() - equals > 3) {  // a value of one or two characters may turn up in any message
      EXPECT_EQ(message.find(c.line.substr(equals + 1)), std::string::npos) << "the value is shown: " << message;
    }
  }
}

TEST(InstallSettings, KeysOutsideTheSectionDoNotCount) {
  TempDir dir;
  const std::string path = dir.File("pagorix-install.ini");
  // The key is there but in [Main]; a reader that ignored sections would accept it and complain
  // about another key.
  WriteText(path, "[Main]\nInitialExitPassword=1\n");
  EXPECT_NE(LoadError(path).find("key InitialExitPassword in section [Install] is missing"), std::string::npos);
  WriteText(path, "");
  EXPECT_NE(LoadError(path).find("InitialExitPassword"), std::string::npos);
}

// The accepted side of two limits: 12 characters pass where 13 are refused, and an initial
// password that is present but empty passes where a missing key is an error. The loader has to
// tell empty from missing.
TEST(InstallSettings, TwelveCharactersAndAnEmptyInitialPasswordAreAccepted) {
  TempDir dir;
  const std::string path = dir.File("pagorix-install.ini");
  std::string text = WithLine("CipherPassword", "CipherPassword=abcdefghijkl");
  WriteText(path, text);
  EXPECT_EQ(LoadInstallSettings(path).cipher_key.password, "abcdefghijkl");
  WriteText(path, WithLine("InitialExitPassword", "InitialExitPassword="));
  EXPECT_EQ(LoadInstallSettings(path).initial_exit_password, "");
}

// The job log's code page: shipped as 1251; empty or missing (the file of
// an older installation) is the locale's; anything this system cannot
// convert is refused with the file and the key named, by the full load and
// by the one the report command makes.
TEST(InstallSettings, JobLogCodePage) {
  EXPECT_EQ(LoadInstallSettings(kShippedFile).job_log_code_page, 1251);
  EXPECT_EQ(LoadJobLogCodePage(kShippedFile), 1251);
  struct Case {
    std::string line;
    int code_page;  // -1: refused
  };
  // 0x4E3 is 4 × 256 + 14 × 16 + 3 = 1251. A written 0 is refused although an empty value yields
  // 0, so 0 in the result can only mean that no code page was given.
  const Case cases[] = {
      {"", 0}, {"JobLogCodePage=", 0}, {"JobLogCodePage=1251", 1251}, {"JobLogCodePage=866", 866},
      {"JobLogCodePage=65001", 65001}, {"JobLogCodePage=0x4E3", 1251}, {"JobLogCodePage=cp1251", -1},
      {"JobLogCodePage=0", -1}, {"JobLogCodePage=-1251", -1}, {"JobLogCodePage=1234", -1},
  };
  TempDir dir;
  const std::string path = dir.File("pagorix-install.ini");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.empty() ? "(no key)" : c.line);
    WriteText(path, std::string(kGoodContents) + (c.line.empty() ? "" : c.line + "\n"));
    if (c.code_page >= 0) {
      EXPECT_EQ(LoadInstallSettings(path).job_log_code_page, c.code_page);
      EXPECT_EQ(LoadJobLogCodePage(path), c.code_page);
      continue;
    }
    const std::string message = LoadError(path);
    EXPECT_NE(message.find(path), std::string::npos) << message;
    EXPECT_NE(message.find("key JobLogCodePage in section [Install] is not a code page"), std::string::npos)
        << message;
    EXPECT_THROW(LoadJobLogCodePage(path), EInstallSettingsError);
  }
  // A missing file is an error here, unlike a missing key, which gives 0.
  EXPECT_THROW(LoadJobLogCodePage(dir.File("missing.ini")), EInstallSettingsError);
}

TEST(InstallSettings, PathIsBesideTheExecutable) {
  const std::string path = InstallSettingsPath();
  // Keeps the subtraction of 20 below from wrapping around on a path that is too short.
  ASSERT_GE(path.size(), std::string("/pagorix-install.ini").size());
  EXPECT_EQ(path.substr(path.size() - 20), "/pagorix-install.ini");
  char self[4096] = {};
  // readlink adds no terminating zero. The zeroed buffer and the size less one leave room for it.
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const std::string exe = self;
  // The name has 19 characters and 20 with its slash. Cutting 19 keeps the slash, to match the
  // executable's folder, which is also taken up to and including its last slash.
  EXPECT_EQ(path.substr(0, path.size() - 19), exe.substr(0, exe.rfind('/') + 1));
}

}  // namespace
}  // namespace pagorix::app
