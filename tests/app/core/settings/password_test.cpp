// The exit password over a real settings file: the initial password of a
// fresh installation, changes, the close and change questions with prompts
// answered by the test, damaged values and a file that cannot be written.
#include "app/core/settings/password.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/core/core_test_support.h"
#include "dbf/Dbf_DbfFile.h"
#include "platform/codepage.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace pagorix::app {
namespace {

using platform::EIniFileException;
using platform::TIniFile;

const CipherKey kInstallKey{"7305186", 2749, 6131};
const char* const kInitial = "482915";

// The installation's settings with the initial exit password `initial`.
InstallSettings SettingsWith(std::string initial) {
  // job_log_code_page keeps its default, since the exit password does not depend on it. The
  // default cipher key differs from the installation key, so a value encrypted under the wrong one
  // would not match.
  InstallSettings settings;
  settings.initial_exit_password = std::move(initial);
  settings.cipher_key = kInstallKey;
  settings.default_cipher_key = CipherKey{"593017", 3761, 8423};
  return settings;
}


// Holds a settings file in a folder of its own, the cipher under the installation key, and the
// exit password built on both. Nothing is written at the start, so each test begins as a fresh
// installation. Prompts made by Answering() record into the fixture, which lets a test check what
// was asked and how often the box for a wrong password appeared.
class ExitPasswordTest : public ::testing::Test {
 protected:
  ExitPasswordTest()
      : ini_(dir_.File("pagorix.ini")), crypt_(CipherKey{"593017", 3761, 8423}), password_(ini_, crypt_, kInitial) {
    // The key changes after password_ has been built, and stored values are still expected to
    // match crypt_ under the new key. password_ therefore has to work on crypt_ itself and not on
    // a copy taken earlier.
    crypt_.SetKey(kInstallKey);
  }

  // The default tells a missing value from an empty one, which would read as "".
  std::string StoredValue() const { return ini_.ReadString("Main", "Pass", "<none>"); }
  std::string FileText() const {
    try {
      const std::vector<uint8_t> bytes = pagorix::testing::ReadFileBytes(ini_.FileName());
      return std::string(bytes.begin(), bytes.end());
    } catch (const std::runtime_error&) {
      // Gives a missing file a text of its own, so a test can show that nothing was created, as
      // distinct from an empty file.
      return "<no file>";
    }
  }

  // Prompts that answer with `answer` and record what was asked and shown.
  TPasswordPrompts Answering(std::string answer) {
    // The answer is copied into the prompt, but asked_ and wrong_boxes_ are reached through the
    // fixture, so the prompts must not outlive it.
    return TPasswordPrompts{[this, answer](const char* prompt) {
                              asked_.push_back(prompt);
                              return answer;
                            },
                            [this] { ++wrong_boxes_; }};
  }

  // The order of these members is needed: the folder must exist before the file named in it, and
  // password_ takes both ini_ and crypt_. Destruction runs the other way, so the folder goes after
  // its users.
  pagorix::testing::TempDir dir_;
  TIniFile ini_;
  TCryptLib crypt_;
  TExitPassword password_;
  std::vector<std::string> asked_;
  int wrong_boxes_ = 0;
};

TEST_F(ExitPasswordTest, FreshInstallationAcceptsTheInitialPasswordOnly) {
  EXPECT_EQ(password_.LoadPassword(), kInitial);
  EXPECT_TRUE(password_.CheckPassword(kInitial));
  // Near misses: cut short, too long, padded with a space on either side, and with the "X" that
  // belongs to the stored form only.
  for (const char* other : {"", "48291", "4829150", " 482915", "482915 ", "482915X", "X"}) {
    EXPECT_FALSE(password_.CheckPassword(other)) << other;
  }
  EXPECT_EQ(FileText(), "<no file>");  // checking writes nothing

  EXPECT_TRUE(ExitCloseQuery(password_, Answering(kInitial)));
  EXPECT_EQ(wrong_boxes_, 0);
  EXPECT_FALSE(ExitCloseQuery(password_, Answering("000000")));
  EXPECT_EQ(wrong_boxes_, 1);
}

TEST_F(ExitPasswordTest, ChangedPasswordIsStoredAndIsTheOnlyOneAccepted) {
  ASSERT_EQ(SaveNewPassword(password_, "n3w Secret", "n3w Secret"), TPasswordSave::psStored);
  const std::string stored = StoredValue();
  // Ten characters and the closing "X", two hex digits each: 22.
  EXPECT_EQ(stored.size(), 2 * (10 + 1));
  EXPECT_EQ(stored.find_first_not_of("0123456789ABCDEF"), std::string::npos) << stored;
  EXPECT_EQ(stored, crypt_.EncryptString("n3w SecretX"));

  EXPECT_TRUE(password_.CheckPassword("n3w Secret"));
  EXPECT_FALSE(password_.CheckPassword(kInitial));
  EXPECT_FALSE(password_.CheckPassword("n3w secret"));  // case counts
  EXPECT_TRUE(ExitCloseQuery(password_, Answering("n3w Secret")));
  EXPECT_FALSE(ExitCloseQuery(password_, Answering(kInitial)));
}

TEST_F(ExitPasswordTest, PasswordsOfEveryKind) {
  // Passwords that end in "X" show that loading takes off one closing "X" and no more: "abcX" is
  // stored as "abcXX" and must come back as "abcX". The empty password is stored as "X" alone, in
  // 2 digits, and the one of 300 characters takes 602.
  const std::string cases[] = {"", "X", "abcX", "XX", "\xCF\xE0\xF0\xEE\xEB\xFC" /* 1251 */, std::string(300, 'p')};
  for (const std::string& p : cases) {
    SCOPED_TRACE(p);
    password_.StorePassword(p);
    EXPECT_EQ(StoredValue().size(), 2 * (p.size() + 1));
    EXPECT_EQ(password_.LoadPassword(), p);
    EXPECT_TRUE(password_.CheckPassword(p));
    EXPECT_FALSE(password_.CheckPassword(p + "X"));
    // An empty password has no shorter form, and size() - 1 would wrap around.
    if (!p.empty()) {
      EXPECT_FALSE(password_.CheckPassword(p.substr(0, p.size() - 1)));
    }
  }
}

TEST_F(ExitPasswordTest, WrongPasswordShowsTheBoxAndRefuses) {
  EXPECT_FALSE(ExitCloseQuery(password_, Answering("wrong")));
  // Stops the test before asked_[0] is read from an empty list.
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(asked_[0], "Введите пароль для выхода из программы");
  EXPECT_EQ(wrong_boxes_, 1);

  EXPECT_FALSE(PasswordChangeQuery(password_, Answering("wrong")));
  ASSERT_EQ(asked_.size(), 2u);
  EXPECT_EQ(asked_[1], "Введите пароль для доступа к смене пароля");
  EXPECT_EQ(wrong_boxes_, 2);

  EXPECT_TRUE(PasswordChangeQuery(password_, Answering(kInitial)));
  // Still 2: a right answer shows no box.
  EXPECT_EQ(wrong_boxes_, 2);
}

TEST_F(ExitPasswordTest, MismatchStoresNothing) {
  EXPECT_EQ(SaveNewPassword(password_, "first", "First"), TPasswordSave::psMismatch);
  EXPECT_EQ(SaveNewPassword(password_, "first", ""), TPasswordSave::psMismatch);
  EXPECT_EQ(FileText(), "<no file>");
  password_.StorePassword("kept");
  const std::string before = FileText();
  // The two entries differ only by a space at the end, which counts as a mismatch and is not
  // trimmed.
  EXPECT_EQ(SaveNewPassword(password_, "new", "new "), TPasswordSave::psMismatch);
  EXPECT_EQ(FileText(), before);
  EXPECT_TRUE(password_.CheckPassword("kept"));
}

TEST_F(ExitPasswordTest, EmptyPasswordIsMatchedByACancelledPrompt) {
  // A cancelled prompt answers "".
  ini_.WriteString("Main", "Pass", "");
  // An empty value is a password in its own right; only a missing one falls back to the initial
  // password.
  EXPECT_EQ(password_.LoadPassword(), "");
  EXPECT_TRUE(ExitCloseQuery(password_, Answering("")));
  EXPECT_FALSE(ExitCloseQuery(password_, Answering(kInitial)));

  password_.StorePassword("");
  // Storing the empty password writes the encrypted "X", so the value differs from the empty one
  // written directly above, yet both accept the same entry.
  EXPECT_EQ(StoredValue().size(), 2u);
  EXPECT_TRUE(ExitCloseQuery(password_, Answering("")));
  EXPECT_EQ(wrong_boxes_, 1);
}

TEST_F(ExitPasswordTest, DamagedValueRefusesEveryEntry) {
  // Each value has a character that is no hex digit within a complete pair. In the last one it is
  // the 14th character, so thirteen good digits before it do not help.
  for (const char* damaged : {"G1", "hello", "12 34", "6CFE61DDAA42C\xC9"}) {
    SCOPED_TRACE(damaged);
    ini_.WriteString("Main", "Pass", damaged);
    // nullopt and not "", because an empty result would be matched by a cancelled prompt.
    EXPECT_EQ(password_.LoadPassword(), std::nullopt);
    for (const char* entry : {"", kInitial, "G", "hell", damaged}) EXPECT_FALSE(password_.CheckPassword(entry)) << entry;
    // Counted anew for each value, so the 2 below stands for the two questions just asked.
    wrong_boxes_ = 0;
    EXPECT_FALSE(ExitCloseQuery(password_, Answering("")));
    EXPECT_FALSE(PasswordChangeQuery(password_, Answering(kInitial)));
    EXPECT_EQ(wrong_boxes_, 2);
  }
  // Removing the value brings the initial password back.
  ini_.DeleteKey("Main", "Pass");
  EXPECT_TRUE(password_.CheckPassword(kInitial));
}

TEST_F(ExitPasswordTest, ValueWrittenUnderAnotherKeyMatchesNothingUsual) {
  password_.StorePassword("secret");
  // Only the password part of the key differs. Decrypting under it need not raise an error, so the
  // refusal rests on the text coming out different. The initial password is refused as well,
  // because a value is present.
  TCryptLib other(CipherKey{"1111111", 2749, 6131});
  TExitPassword under_other_key(ini_, other, kInitial);
  EXPECT_FALSE(under_other_key.CheckPassword("secret"));
  EXPECT_FALSE(under_other_key.CheckPassword(kInitial));
  EXPECT_TRUE(password_.CheckPassword("secret"));
}

TEST_F(ExitPasswordTest, EveryCheckReadsTheFileAnew) {
  password_.StorePassword("one");
  // A second object on the same file stands for another writer. password_ has to see its changes
  // through ini_, which fails if either of them keeps an earlier value.
  TIniFile same_file(ini_.FileName());
  TExitPassword elsewhere(same_file, crypt_, kInitial);
  elsewhere.StorePassword("two");
  EXPECT_TRUE(password_.CheckPassword("two"));
  same_file.EraseSection("Main");
  EXPECT_TRUE(password_.CheckPassword(kInitial));
}

TEST_F(ExitPasswordTest, OtherSettingsSurviveAChange) {
  // Placed in the same section as the password, where a careless rewrite would lose it first.
  ini_.WriteInteger("Main", "Printer to monitor", 2);
  password_.StorePassword("abc");
  EXPECT_EQ(ini_.ReadInteger("Main", "Printer to monitor", 0), 2);
}

TEST_F(ExitPasswordTest, UnwritableFileLeavesThePasswordUnchanged) {
  password_.StorePassword("before");
  const std::string before = FileText();
  {
    pagorix::testing::FileSizeLimit guard(1);  // every settings file write fails
    try {
      // A failed write has to come out as an exception; a returned psStored would tell the user
      // that the new password is in force.
      SaveNewPassword(password_, "after", "after");
      FAIL() << "the save reported success";
    } catch (const EIniFileException& e) {
      EXPECT_EQ(std::string(e.what()), "Unable to write to " + ini_.FileName());
    }
  }
  // Compares the whole file, so a write that failed halfway and left it cut short or empty would
  // show.
  EXPECT_EQ(FileText(), before);
  EXPECT_TRUE(password_.CheckPassword("before"));
  EXPECT_FALSE(password_.CheckPassword("after"));
}

TEST(ExitPasswordValues, DecryptValueFailsSoftly) {
  TCryptLib crypt(kInstallKey);
  EXPECT_EQ(DecryptValue(crypt, "zz"), std::nullopt);
  EXPECT_EQ(DecryptValue(crypt, EncryptValue(crypt, "abc")), "abc");
  // An empty value is a valid cipher text of no length. nullopt is kept for text that cannot be
  // decrypted.
  EXPECT_EQ(DecryptValue(crypt, ""), "");
}

TEST(ExitProtection, UsesTheInstallationsKeyAndInitialPassword) {
  pagorix::testing::TempDir dir;
  TIniFile ini(dir.File("pagorix.ini"));
  // Differs from kInitial, so the password accepted below can only have come from these settings.
  const InstallSettings settings = SettingsWith("135790");
  TExitProtection protection(settings);
  EXPECT_EQ(protection.CryptLib1.Password(), "7305186");
  EXPECT_EQ(protection.CryptLib1.AddKey(), 2749);
  EXPECT_EQ(protection.CryptLib1.MultKey(), 6131);
  EXPECT_TRUE(protection.CryptLib1.Compression());
  TExitPassword password = protection.Password(ini);
  EXPECT_TRUE(password.CheckPassword("135790"));
  password.StorePassword("x");
  // Encrypts with a separate cipher under the installation key, so the match shows both the key in
  // use and the closing "X" of the stored form.
  EXPECT_EQ(ini.ReadString("Main", "Pass", ""), TCryptLib(kInstallKey).EncryptString("xX"));
}

TEST(ExitProtection, AnInitialPasswordBeyondAsciiIsComparedInTheProgramsCodePage) {
  // The installation file is UTF-8; the entry reaches the check in the
  // program's code page, as every text of the program does.
  const struct Case {
    int code_page;
    const char* initial;  // UTF-8
  } cases[] = {{1251, "пароль1"}, {1251, "Їжак-є"}, {1252, "pässwörd"}};
  for (const Case& c : cases) {
    // Set before the protection and the password are made, so the code page is already in force
    // whenever the initial password is converted.
    const testing::ProgramCodePageScope code_page(c.code_page, 866, 0);
    pagorix::testing::TempDir dir;
    TIniFile ini(dir.File("pagorix.ini"));
    TExitProtection protection(SettingsWith(c.initial));
    TExitPassword password = protection.Password(ini);
    // What a user's entry looks like inside the program. "пароль1" is 13 bytes in UTF-8 but 7 in
    // code page 1251, so comparing without conversion could never match.
    const std::string entered = platform::FromUtf8(c.code_page, c.initial);
    EXPECT_TRUE(password.CheckPassword(entered)) << c.initial;
    EXPECT_EQ(password.LoadPassword(), entered) << c.initial;
    EXPECT_FALSE(password.CheckPassword(c.initial)) << c.initial << ": the UTF-8 bytes are not the entry";
  }
}

}  // namespace
}  // namespace pagorix::app
