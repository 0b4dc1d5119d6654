/*
 * Encrypts a text to hexadecimal digits and back. A string operation calls InitKey, then passes
 * its blocks in order to EncryptBlock or DecryptBlock, which carry the generator and the cipher
 * state on in the object. Both directions must make the same draws in the same order, first the
 * swap table, then one noise byte per text byte; a draw added, dropped or moved makes stored
 * cipher text unreadable.
 */
#include "app/core/settings/crypt.h"

#include <algorithm>
#include <cassert>

namespace pagorix::app {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// The value of one hexadecimal digit, or -1.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

TCryptLib::TCryptLib(const CipherKey& default_key) {
  swap_table_.reserve(kBlockBytes);
  SetKey(default_key);
}

void TCryptLib::SetPassword(std::string value) {
  if (value.size() > kMaxPasswordLength) {
    password_.clear();
    throw ECryptError(crypt_msg::kPasswordTooLong);
  }
  password_ = std::move(value);
}

void TCryptLib::SetAddKey(int32_t value) {
  if (value == 0) {
    add_key_ = 1;
    throw ECryptError(crypt_msg::kAddKeyZero);
  }
  add_key_ = value;
}

void TCryptLib::SetMultKey(int32_t value) {
  if (value == 0) {
    mult_key_ = 1;
    throw ECryptError(crypt_msg::kMultKeyZero);
  }
  mult_key_ = value;
}

// A throw part way keeps what was set before it: with an add key of 0 the password is already the
// new one, AddKey is 1 and MultKey keeps its old value.
void TCryptLib::SetKey(const CipherKey& key) {
  SetPassword(key.password);
  SetAddKey(key.add_key);
  SetMultKey(key.mult_key);
}

// For "ABCDEF", first = 4 reads 'E' (0x45) and 'F' (0x46) and gives 0x4645. The cast through
// uint8_t keeps a character above 127 from spreading its sign into the upper bytes.
uint32_t TCryptLib::PasswordWord(size_t first) const {
  uint32_t word = 0;
  for (size_t k = 0; k < 4 && first + k < password_.size(); ++k) {
    word |= static_cast<uint32_t>(static_cast<uint8_t>(password_[first + k])) << (8 * k);
  }
  return word;
}

// A password of 8 characters or fewer leaves the mix key 0, since PasswordWord(8) finds nothing to
// read; one of 4 or fewer leaves the cipher state 0 as well.
void TCryptLib::InitKey() {
  const size_t length = password_.size();
  mix_key_ = length >= 8 ? PasswordWord(8) : 0;
  cipher_state_ = length >= 4 ? PasswordWord(4) : 0;
  seed_key_ = length > 0 ? PasswordWord(0) : 0;
  random_.SetSeed(seed_key_);
}

void TCryptLib::FillSwapTable(size_t n) {
  // Entry i (counted from 1) names a position from 1 to n − 1 (1 when n is
  // 1); draws are taken for every entry, in order.
  swap_table_.resize(n);
  // With n = 5 a draw gives 0 to 3, so entries run from 1 to 4. The largest entry of a full block
  // is 32767, which fits the table's 16 bits.
  const uint32_t range = n > 0 ? static_cast<uint32_t>(n - 1) : 0;
  for (size_t i = 0; i < n; ++i) {
    swap_table_[i] = static_cast<uint16_t>(random_.Draw(range) + 1);
  }
}

// Folds the four bytes of the state into one by XOR: 0x01020304 gives 1 ^ 2 ^ 3 ^ 4 = 4.
uint8_t TCryptLib::StateMask() const {
  const uint32_t s = cipher_state_;
  return static_cast<uint8_t>(s ^ (s >> 8) ^ (s >> 16) ^ (s >> 24));
}

// Unsigned arithmetic wraps modulo 2^32, and the casts bring negative keys into it. State 10, mix
// key 0, byte 5, multiplier 3 and add key 1 give (5 + 10 + 0) × 3 + 1 = 46.
void TCryptLib::StepState(uint8_t cipher_byte) {
  cipher_state_ = (cipher_byte + cipher_state_ + mix_key_) * static_cast<uint32_t>(mult_key_) +
                  static_cast<uint32_t>(add_key_);
}

void TCryptLib::EncryptBlock(std::span<uint8_t> block) {
  assert(block.size() <= kBlockBytes && "a block holds at most kBlockBytes bytes");
  const size_t n = block.size();
  FillSwapTable(n);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t mask = StateMask();
    const auto noise = static_cast<uint8_t>(random_.Draw(255));
    block[i] = static_cast<uint8_t>(block[i] ^ mask ^ noise);
    // block[i] already holds the cipher byte here, the value DecryptBlock also steps with.
    StepState(block[i]);
  }
  for (size_t i = 0; i < n; ++i) {
    const size_t j = swap_table_[i] - 1u;
    if (block[j] != block[i]) std::swap(block[i], block[j]);
  }
}

void TCryptLib::DecryptBlock(std::span<uint8_t> block) {
  assert(block.size() <= kBlockBytes && "a block holds at most kBlockBytes bytes");
  const size_t n = block.size();
  FillSwapTable(n);
  // The swaps overlap, so they are undone from last to first, before the stream cipher, whose
  // bytes must be in their original order.
  for (size_t i = n; i-- > 0;) {
    const size_t j = swap_table_[i] - 1u;
    if (block[j] != block[i]) std::swap(block[i], block[j]);
  }
  for (size_t i = 0; i < n; ++i) {
    // Kept aside because block[i] is overwritten with the text byte before the state is stepped.
    const uint8_t cipher_byte = block[i];
    const uint8_t mask = StateMask();
    const auto noise = static_cast<uint8_t>(random_.Draw(255));
    block[i] = static_cast<uint8_t>(cipher_byte ^ mask ^ noise);
    StepState(cipher_byte);
  }
}

std::string TCryptLib::EncryptString(std::string_view text) {
  InitKey();
  std::string result;
  result.reserve(2 * text.size());
  std::vector<uint8_t> buffer;
  buffer.reserve(std::min(text.size(), kBlockBytes));
  // Full blocks, then the rest; a rest of zero bytes draws nothing.
  for (size_t first = 0; first <= text.size(); first += kBlockBytes) {
    const std::string_view chunk = text.substr(first, kBlockBytes);
    buffer.assign(chunk.begin(), chunk.end());
    EncryptBlock(buffer);
    for (const uint8_t byte : buffer) {
      result.push_back(kHexDigits[byte >> 4]);
      result.push_back(kHexDigits[byte & 0x0F]);
    }
    // A text of exactly 32768 bytes takes a second pass with an empty chunk and ends here; substr
    // accepts a start equal to the size but throws beyond it.
    if (chunk.size() < kBlockBytes) break;
  }
  return result;
}

std::string TCryptLib::DecryptString(std::string_view cipher_text) {
  InitKey();
  std::string result;
  result.reserve(cipher_text.size() / 2);
  std::vector<uint8_t> buffer;
  buffer.reserve(std::min(cipher_text.size() / 2, kBlockBytes));
  // The steps must match EncryptString's blocks, 65536 digits for 32768 bytes, because each block
  // has its own swap table.
  for (size_t first = 0; first <= cipher_text.size(); first += kBlockDigits) {
    const std::string_view chunk = cipher_text.substr(first, kBlockDigits);
    // A last odd digit of a block is ignored.
    const size_t n = chunk.size() / 2;
    buffer.resize(n);
    for (size_t i = 0; i < n; ++i) {
      const int high = HexValue(chunk[2 * i]);
      const int low = HexValue(chunk[2 * i + 1]);
      if (high < 0 || low < 0) throw ECryptError(crypt_msg::kNotHex);
      buffer[i] = static_cast<uint8_t>(high * 16 + low);
    }
    DecryptBlock(buffer);
    result.append(buffer.begin(), buffer.end());
    if (chunk.size() < kBlockDigits) break;
  }
  return result;
}

}  // namespace pagorix::app
