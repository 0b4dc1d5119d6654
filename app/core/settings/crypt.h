// TCryptLib: turns a text into hexadecimal cipher text and back under a key
// of a password (at most 12 characters) and two non-zero 32-bit integers.
//
// The program stores its exit password with it, so the cipher text is a
// stored format: it must come out the same on every machine and every build.
//
// Cipher text: two upper-case hexadecimal digits per byte of the text, no
// separators (lower-case digits are accepted when decrypting). A text of L
// bytes gives 2 × L digits. Texts are 8-bit text in the program's code page;
// one character is one byte.
//
// The cipher works block by block (32768 text bytes, 65536 cipher digits per
// block). Each block is first run through a byte-wise stream cipher whose
// state is stepped by the key and by a linear congruential generator, then
// its bytes are shuffled by a table drawn from the same generator. Generator
// and cipher state run on from one block into the next; everything is
// derived afresh from the key at the start of every string operation.
//
// Not re-entrant: an operation keeps its state in the object.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pagorix::app {

// Errors of TCryptLib; the message is one of the texts in crypt_msg.
class ECryptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace crypt_msg {
inline constexpr const char* kPasswordTooLong = "TCryptLib.Password is too long";
inline constexpr const char* kMultKeyZero = "TCryptLib.MultKey is too big";
inline constexpr const char* kAddKeyZero = "TCryptLib.AddKey is too big";
inline constexpr const char* kNotHex = "TCryptLib: decrypting error - not hexlook string";
}  // namespace crypt_msg

// The key of a TCryptLib.
struct CipherKey {
  std::string password;
  int32_t add_key = 1;
  int32_t mult_key = 1;
  friend bool operator==(const CipherKey&, const CipherKey&) = default;
};

// The run-time library's pseudo-random generator: one 32-bit seed, stepped
// as seed := seed × 134775813 + 1 (mod 2^32) before every draw. A draw with
// range n yields the upper 32 bits of the 64-bit product seed × n, so a
// number from 0 to n − 1 (0 when n is 0). The cipher depends on this exact
// sequence.
class TLinearRandom {
 public:
  explicit TLinearRandom(uint32_t seed = 0) : seed_(seed) {}
  uint32_t Seed() const { return seed_; }
  void SetSeed(uint32_t seed) { seed_ = seed; }
  uint32_t Draw(uint32_t range) {
    seed_ = seed_ * 134775813u + 1u;
    return static_cast<uint32_t>((static_cast<uint64_t>(seed_) * range) >> 32);
  }

 private:
  uint32_t seed_;
};

class TCryptLib {
 public:
  static constexpr size_t kMaxPasswordLength = 12;
  // Bytes of text per block, and cipher digits per block.
  static constexpr size_t kBlockBytes = 32768;
  static constexpr size_t kBlockDigits = 2 * kBlockBytes;

  // `default_key` is the component's default key, a setting of the
  // installation. Throws ECryptError when it breaks a property's rule (the
  // property then holds the value the setter leaves, as for any assignment).
  explicit TCryptLib(const CipherKey& default_key);

  // Stored only; no operation reads them.
  const std::string& Infile() const { return infile_; }
  void SetInfile(std::string value) { infile_ = std::move(value); }
  const std::string& Outfile() const { return outfile_; }
  void SetOutfile(std::string value) { outfile_ = std::move(value); }
  // Stored only; the string operations ignore it.
  bool Compression() const { return compression_; }
  void SetCompression(bool value) { compression_ = value; }

  const std::string& Password() const { return password_; }
  // More than 12 characters: Password becomes empty, then ECryptError.
  void SetPassword(std::string value);
  int32_t AddKey() const { return add_key_; }
  // 0: AddKey becomes 1, then ECryptError. Every other value is accepted.
  void SetAddKey(int32_t value);
  int32_t MultKey() const { return mult_key_; }
  // 0: MultKey becomes 1, then ECryptError. Every other value is accepted.
  void SetMultKey(int32_t value);
  // Sets the three key properties in turn with their checks.
  void SetKey(const CipherKey& key);

  // Kept for owners that bind it; never raised.
  std::function<void()> OnBadPassword;

  // Hexadecimal cipher text of `text`.
  std::string EncryptString(std::string_view text);
  // The text of `cipher_text`. A last odd digit is ignored. Throws
  // ECryptError(kNotHex) when a pair is not two hexadecimal digits.
  // Well-formed cipher text under a wrong key gives other characters.
  std::string DecryptString(std::string_view cipher_text);

  // The working state, derived from the key at the start of each operation.
  // Public so that the derivation can be checked on its own.
  void InitKey();
  uint32_t SeedKey() const { return seed_key_; }
  uint32_t CipherState() const { return cipher_state_; }
  uint32_t MixKey() const { return mix_key_; }

  // One block in place, continuing the current state and generator.
  // REQUIRES: block.size() <= kBlockBytes.
  void EncryptBlock(std::span<uint8_t> block);
  void DecryptBlock(std::span<uint8_t> block);

 private:
  // Characters [first, first + 4) of the password (those that exist, the
  // rest zero bytes) read as a little-endian 32-bit number.
  uint32_t PasswordWord(size_t first) const;
  void FillSwapTable(size_t n);
  // The state step, fed with the cipher byte in both directions.
  void StepState(uint8_t cipher_byte);
  uint8_t StateMask() const;

  std::string infile_;
  std::string outfile_;
  std::string password_;
  bool compression_ = true;
  int32_t add_key_ = 1;
  int32_t mult_key_ = 1;

  uint32_t seed_key_ = 0;
  uint32_t cipher_state_ = 0;
  uint32_t mix_key_ = 0;
  TLinearRandom random_;
  std::vector<uint16_t> swap_table_;
};

}  // namespace pagorix::app
