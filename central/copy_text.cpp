#include "central/copy_text.h"

namespace pagorix::central {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The length of the valid UTF-8 sequence at text[at], or 0 when none
// begins there (a stray continuation byte, an overlong form, a surrogate,
// a code point past U+10FFFF, a sequence cut short, or a NUL).
size_t SequenceLength(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  if (lead == 0) return 0;
  if (lead < 0x80) return 1;
  size_t length;
  unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (size_t i = 2; i < length; ++i)
    if ((byte(i) & 0xC0) != 0x80) return 0;
  return length;
}

}  // namespace

std::string ValidUtf8(std::string_view text) {
  std::string valid;
  valid.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const size_t length = SequenceLength(text, at);
    if (length == 0) {
      valid += kReplacement;
      ++at;
    } else {
      valid.append(text.substr(at, length));
      at += length;
    }
  }
  return valid;
}

void TCopyRow::Separate() {
  if (!first_) out_ += '\t';
  first_ = false;
}

TCopyRow& TCopyRow::Text(std::string_view value) {
  Separate();
  for (size_t at = 0; at < value.size();) {
    const char c = value[at];
    const size_t length = SequenceLength(value, at);
    if (length == 0) {
      out_ += kReplacement;
      ++at;
      continue;
    }
    switch (c) {
      case '\\': out_ += "\\\\"; break;
      case '\t': out_ += "\\t"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      default: out_.append(value.substr(at, length));
    }
    at += length;
  }
  return *this;
}

TCopyRow& TCopyRow::Int(int64_t value) {
  Separate();
  out_ += std::to_string(value);
  return *this;
}

TCopyRow& TCopyRow::Null() {
  Separate();
  out_ += "\\N";
  return *this;
}

}  // namespace pagorix::central
