// The price list: prices.ini, a settings file of its own (beside
// pagorix-install.ini for the desktop, /etc/pagorix for the print server's
// service). One currency for the whole list; sections dated from the day
// they hold, for every printer or for one:
//
//   [Prices]
//   Currency=UAH              the list's currency (its code, as amounts name it)
//   Auto=color                a job in the colour mode "auto" is priced as
//                             colour (color, the default) or as monochrome
//
//   [2027-01-01]              from this day on, every printer
//   Monochrome=0.50           a monochrome impression (a printed side)
//   Color=2.00                a colour impression
//   Sheet=0.10                a sheet of paper
//   Media iso_a3_297x420mm=2  the job's cost times this factor on that paper
//                             (the PWG keyword, or its usual name: Media A3=2)
//
//   [2027-01-15]              a change from the 15th: only what it names
//   Monochrome=0.40
//
//   [2027-01-01 Kyocera FS-1035]   from this day on, that printer only
//   Monochrome=0.30
//
// A job is priced by the list in force on the local day of its submission.
// Each value is the one of the newest section, dated on that day or
// before, that names it: the printer's own sections first (the printer's
// name exactly, or in another letter case), then those for every printer.
// A value no section names is 0 (a factor: 1). So a dated section need only
// name what changes, and a printer's section only what differs.
//
// Prices have at most four decimals, factors at most four; both are plain
// decimals (a point or a comma), never negative. Any other line of a dated
// section, a date that is no day, or a value that is no such number is an
// error that names the file, the line and the key: the list is used whole
// or not at all.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/costs/money.h"

namespace pagorix::app {

inline constexpr const char* kPriceListFileName = "prices.ini";

// The price list cannot be used; the message (English, like the engine's)
// names the file, the line and what is wrong.
class EPriceListError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What holds for one printer on one day. Prices and factors are in
// ten-thousandths (kFineUnit): 0.50 is 5000.
struct TPrices {
  int64_t monochrome = 0;
  int64_t color = 0;
  int64_t sheet = 0;
  // By media keyword or usual name, in ASCII lower case; absent: 1.
  std::map<std::string, int64_t> media_factors;
  // The factor of a media keyword (its usual name is tried too).
  int64_t MediaFactor(std::string_view media) const;
};

class TPriceList {
 public:
  // Reads the file at `path`; a missing file is an empty list (no
  // currency, nothing priced). Throws EPriceListError.
  static TPriceList Load(const std::string& path);

  // Whether the list prices anything: it names a currency.
  bool Priced() const { return !currency_.empty(); }
  const std::string& Currency() const { return currency_; }
  const std::string& Path() const { return path_; }
  bool AutoIsColor() const { return auto_is_color_; }

  // What holds for `printer` (UTF-8) on the local day `day` (days since
  // 30 December 1899).
  TPrices PricesFor(std::string_view printer, int64_t day) const;

 private:
  struct TDated {
    int64_t day;
    std::string printer;  // empty: every printer
    std::map<std::string, int64_t> values;  // "monochrome", "color", "sheet", "media NAME"
  };
  std::string path_;
  std::string currency_;
  bool auto_is_color_ = true;
  std::vector<TDated> sections_;  // oldest first
};

// The price list beside the installation settings: `install_settings_path`'s
// folder with prices.ini.
std::string PriceListPathBeside(const std::string& install_settings_path);

}  // namespace pagorix::app
