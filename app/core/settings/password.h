// The exit password: the password that guards closing the program and
// changing the password itself.
//
// Stored form: section "Main", key "Pass" of the settings file holds the
// cipher text of the password followed by the one character "X" (appended
// before encryption, the last character removed after decryption), so even
// the empty password has a non-empty cipher text. While there is no "Pass"
// value, the installation's initial exit password is in force, reached
// through the same path: the default of the lookup is its cipher text.
//
// The password has no state in memory: every check reads and decrypts the
// file anew. Texts are in the program's 8-bit code page.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/settings/crypt.h"
#include "app/core/settings/install_settings.h"
#include "platform/ini_file.h"

namespace pagorix::app {

inline constexpr const char* kPasswordSection = "Main";
inline constexpr const char* kPasswordKey = "Pass";

// The texts of the password prompts and boxes (UTF-8).
namespace password_msg {
inline constexpr const char* kPromptCaption = "Пароль";
inline constexpr const char* kExitPrompt = "Введите пароль для выхода из программы";
inline constexpr const char* kChangePrompt = "Введите пароль для доступа к смене пароля";
inline constexpr const char* kWrongCaption = "Информация";
inline constexpr const char* kWrongText = "Пароль неверный!";
inline constexpr const char* kMismatchCaption = "Ошибка";
inline constexpr const char* kMismatchText = "Пароли не совпадают.\n\rВведите еще раз. Внимательно!";
}  // namespace password_msg

// `text` as cipher text under the cipher's key.
std::string EncryptValue(TCryptLib& crypt, std::string_view text);
// The text of `cipher_text`; nullopt when it is no hexadecimal cipher text.
// No entered password equals nullopt.
std::optional<std::string> DecryptValue(TCryptLib& crypt, std::string_view cipher_text);

class TExitPassword {
 public:
  // `crypt` carries the installation's key. Both references must outlive
  // this object.
  TExitPassword(platform::TIniFile& ini, TCryptLib& crypt, std::string initial_exit_password);

  // The password now in force; nullopt when "Pass" is damaged (not
  // hexadecimal), which no entry matches.
  std::optional<std::string> LoadPassword() const;
  // Writes the cipher text of `password` + "X" to the file at once. Throws
  // platform::EIniFileException ("Unable to write to <file>") when the file
  // cannot be written; the stored password is then unchanged.
  void StorePassword(std::string_view password);
  // Whether `entered` equals the password, byte for byte (case-sensitive,
  // no trimming).
  bool CheckPassword(std::string_view entered) const;

 private:
  platform::TIniFile& ini_;
  TCryptLib& crypt_;
  std::string initial_exit_password_;
};

// What a password question needs from the user interface.
struct TPasswordPrompts {
  // The masked single-line input box with caption kPromptCaption, the given
  // prompt and an empty initial text. Returns the entered text; a cancelled
  // box returns "".
  std::function<std::string(const char* prompt)> ask;
  // The box kWrongText with caption kWrongCaption, a warning icon and OK.
  std::function<void()> show_wrong_password;
};

// Asks with kExitPrompt. True when the close may go on; otherwise the
// wrong-password box has been shown and the window must stay as it was.
bool ExitCloseQuery(const TExitPassword& password, const TPasswordPrompts& prompts);
// Asks with kChangePrompt. True when the password dialog may be opened;
// otherwise the wrong-password box has been shown.
bool PasswordChangeQuery(const TExitPassword& password, const TPasswordPrompts& prompts);

// The main window's exit protection: its cipher CryptLib1, made with the
// installation's default key and then given the installation's key, and the
// installation's initial exit password, turned from the installation file's
// UTF-8 into the program's code page like every entry it is compared with
// (a character the code page lacks becomes "?" there as in an entry).
class TExitProtection {
 public:
  explicit TExitProtection(const InstallSettings& settings);
  TExitProtection(const TExitProtection&) = delete;
  TExitProtection& operator=(const TExitProtection&) = delete;

  // The exit password stored in the settings file `ini` (which must outlive
  // the result).
  TExitPassword Password(platform::TIniFile& ini) { return TExitPassword(ini, CryptLib1, initial_exit_password_); }

  TCryptLib CryptLib1;

 private:
  std::string initial_exit_password_;
};

enum class TPasswordSave { psMismatch, psStored };
// The password dialog's save: psMismatch (nothing stored) when the two
// entries differ, otherwise stores `first` and gives psStored. Throws like
// StorePassword; the dialog then stays open.
TPasswordSave SaveNewPassword(TExitPassword& password, std::string_view first, std::string_view second);

}  // namespace pagorix::app
