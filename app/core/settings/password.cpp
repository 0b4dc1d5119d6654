/*
 * Keeps the exit password as cipher text in the settings file and decides whether an entered text
 * equals it. A question goes from the prompt through CheckPassword to LoadPassword, which undoes
 * exactly what StorePassword did, so the two must change together. TExitProtection owns the cipher
 * to which the TExitPassword objects it hands out refer, so it must outlive them.
 */
#include "app/core/settings/password.h"

#include "app/core/tables/program_code_page.h"
#include "platform/codepage.h"

namespace pagorix::app {
namespace {

// Appended before encryption so that every stored value, the empty
// password's included, is a non-empty cipher text.
constexpr char kSentinel = 'X';

bool AskAndCheck(const TExitPassword& password, const TPasswordPrompts& prompts, const char* prompt) {
  const std::string entered = prompts.ask(prompt);
  if (password.CheckPassword(entered)) return true;
  prompts.show_wrong_password();
  return false;
}

}  // namespace

std::string EncryptValue(TCryptLib& crypt, std::string_view text) { return crypt.EncryptString(text); }

std::optional<std::string> DecryptValue(TCryptLib& crypt, std::string_view cipher_text) {
  try {
    return crypt.DecryptString(cipher_text);
  } catch (const ECryptError&) {
    // Only ECryptError means a damaged value; other exceptions pass on to the caller.
    return std::nullopt;
  }
}

TExitPassword::TExitPassword(platform::TIniFile& ini, TCryptLib& crypt, std::string initial_exit_password)
    : ini_(ini), crypt_(crypt), initial_exit_password_(std::move(initial_exit_password)) {}

std::optional<std::string> TExitPassword::LoadPassword() const {
  // The default must have the stored form, because the same decryption and removal follow: "abc"
  // is encrypted as "abcX" and comes back as "abc".
  const std::string initial = EncryptValue(crypt_, initial_exit_password_ + kSentinel);
  std::optional<std::string> text = DecryptValue(crypt_, ini_.ReadString(kPasswordSection, kPasswordKey, initial));
  // The last character is the sentinel, whatever it reads as now.
  if (text && !text->empty()) text->pop_back();
  return text;
}

void TExitPassword::StorePassword(std::string_view password) {
  std::string text(password);
  text.push_back(kSentinel);
  ini_.WriteString(kPasswordSection, kPasswordKey, EncryptValue(crypt_, text));
}

bool TExitPassword::CheckPassword(std::string_view entered) const {
  const std::optional<std::string> current = LoadPassword();
  // The has_value() test comes first: a damaged value has no text to compare, so even an empty
  // entry is refused.
  return current.has_value() && *current == entered;
}

TExitProtection::TExitProtection(const InstallSettings& settings)
    : CryptLib1(settings.default_cipher_key),
      // The installation file is UTF-8; entries are compared in the code page.
      initial_exit_password_(platform::FromUtf8(ProgramCodePage(), settings.initial_exit_password)) {
  // Compression and key are both set before Password() can hand the cipher out, so storing and
  // loading work under the same settings.
  CryptLib1.SetCompression(true);
  CryptLib1.SetKey(settings.cipher_key);
}

bool ExitCloseQuery(const TExitPassword& password, const TPasswordPrompts& prompts) {
  return AskAndCheck(password, prompts, password_msg::kExitPrompt);
}

bool PasswordChangeQuery(const TExitPassword& password, const TPasswordPrompts& prompts) {
  return AskAndCheck(password, prompts, password_msg::kChangePrompt);
}

TPasswordSave SaveNewPassword(TExitPassword& password, std::string_view first, std::string_view second) {
  // Two empty entries are equal, so they store the empty password, encrypted as the sentinel
  // alone.
  if (first != second) return TPasswordSave::psMismatch;
  password.StorePassword(first);
  return TPasswordSave::psStored;
}

}  // namespace pagorix::app
