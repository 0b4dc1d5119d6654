// The process's C locale for one test, as the window's process has it
// (Qt's application object calls setlocale(LC_ALL, "")): set in the
// constructor, the previous one put back in the destructor.
#pragma once

#include <clocale>
#include <string>

namespace pagorix::testing {

class ProcessLocale {
 public:
  // `category` is LC_ALL, LC_NUMERIC, LC_TIME, ...; Installed() tells
  // whether the system has the locale (scripts/setup generates ru_RU,
  // uk_UA and en_US).
  ProcessLocale(int category, const char* name) : category_(category) {
    const char* current = std::setlocale(category, nullptr);
    saved_ = current ? current : "C";
    installed_ = std::setlocale(category, name) != nullptr;
  }
  ~ProcessLocale() { std::setlocale(category_, saved_.c_str()); }
  ProcessLocale(const ProcessLocale&) = delete;
  ProcessLocale& operator=(const ProcessLocale&) = delete;

  bool Installed() const { return installed_; }

 private:
  int category_;
  std::string saved_;
  bool installed_ = false;
};

}  // namespace pagorix::testing
