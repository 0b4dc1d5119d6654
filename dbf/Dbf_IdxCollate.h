// TIndexCollator: character key comparison through an ICU collator for a
// Windows locale identifier, the keys converted from the table's code page.
// Private to the index unit.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct UCollator;

namespace pagorix::dbf {

class TIndexCollator {
 public:
  // `code_page`: the code page of the keys (0: the process's ANSI code page).
  TIndexCollator(uint32_t lcid, int code_page);
  ~TIndexCollator();
  TIndexCollator(const TIndexCollator&) = delete;
  TIndexCollator& operator=(const TIndexCollator&) = delete;

  // Both keys at their full length; -1, 0 or 1. A failing comparison
  // counts as equal.
  int Compare(const uint8_t* a, const uint8_t* b, int32_t length);
  const std::string& LocaleName() const { return locale_name_; }

 private:
  UCollator* collator_ = nullptr;
  int code_page_;
  std::string locale_name_;
  std::u16string a_text_, b_text_;
};

}  // namespace pagorix::dbf
