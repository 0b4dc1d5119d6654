// Format settings: how dates, times and numbers are written and read as
// text, taken from the user's locale (LC_ALL, LC_TIME / LC_NUMERIC, LANG,
// through ICU's locale data) and settable for tests.
//
// Date and time formats use the framework's specifiers:
//   d dd       day without / with leading zero       m mm   month (1 / 01)
//   yy yyyy    two- / four-digit year                h hh   hour (0-23)
//   n nn       minute                                s ss   second
//   z zzz      millisecond                           ampm / am/pm  12-hour clock
//   /          the date separator                    :      the time separator
//   "x" 'x'    literal text
// Specifiers are case-insensitive. "m"/"mm" directly after an "h"/"hh"
// (separators and literal text in between do not count) is the minute, as
// "n"/"nn" always is. "ampm" writes AM / PM; "am/pm" and "a/p" write the
// half of the specifier's own text that applies ("AM/PM" gives "PM",
// "a/p" gives "p"). Any of them switches "h"/"hh" to the 12-hour clock.
// Day and month names ("ddd", "dddd", "mmm", "mmmm") are not supported:
// runs of three or more letters write the two-digit number. "yyy" and
// longer write the four-digit year, "zz" and longer three-digit
// milliseconds. Other characters are written as they are.
#pragma once

#include <string>
#include <string_view>

#include "platform/datetime.h"

namespace pagorix::dataset {

struct TFormatSettings {
  char date_separator = '/';
  char time_separator = ':';
  char decimal_separator = '.';
  std::string short_date_format = "M/d/yyyy";
  std::string long_time_format = "h:mm:ss";
};

// The settings of a POSIX locale name ("ru_RU.UTF-8", "de_DE", "C"); the
// C/POSIX locale gives ISO-like "yyyy-mm-dd", "hh:nn:ss" and '.'. The
// codeset and modifier are ignored. The short date always has a four-digit
// year, so that dates written with it read back. Languages that ICU has no
// data for give the C settings (not ICU's default locale).
TFormatSettings FormatSettingsForLocale(std::string_view posix_locale);

// The settings of the environment: dates and times from the first
// non-empty of LC_ALL, LC_TIME and LANG, the decimal separator from the
// first non-empty of LC_ALL, LC_NUMERIC and LANG.
TFormatSettings FormatSettingsFromEnvironment();

// The process's settings, from the environment on first use. Replacing
// them is meant for tests and start-up; it is not synchronised with
// readers on other threads.
const TFormatSettings& FormatSettings();
void SetFormatSettings(const TFormatSettings& settings);

// An empty format gives DateTimeToStr.
std::string FormatDateTime(std::string_view format, platform::TDateTime value,
                           const TFormatSettings& settings = FormatSettings());
std::string DateToStr(platform::TDateTime value, const TFormatSettings& settings = FormatSettings());
std::string TimeToStr(platform::TDateTime value, const TFormatSettings& settings = FormatSettings());
// Date and long time; the time is left out when it is midnight.
std::string DateTimeToStr(platform::TDateTime value, const TFormatSettings& settings = FormatSettings());
// Shortest text of at most 15 significant digits, with the decimal
// separator; exponent form ("1.5E20", "1E-6") beyond 15 integer digits and
// below 0.00001. Negative zero is "0"; NaN and infinities are "NAN", "INF"
// and "-INF".
std::string FloatToStr(double value, const TFormatSettings& settings = FormatSettings());

// Reading text back. Dates follow the order of the short date format's
// day, month and year, separated by the date separator; times are
// h[:n[:s[.z]]] with the time separator; a date-time is a date, a blank and
// a time (either part may stand alone). Leading and trailing blanks are
// ignored. False on anything else, including impossible dates.
// Details: blanks may follow a separator ("2024. 3. 5"); all three date
// parts are needed; a year of one or two digits lies in the hundred years
// from fifty years before the current year (platform::Now); milliseconds
// are a count ("12:00:00.5" is 5 ms, as the "z" specifier writes it) after
// '.' or the decimal separator; an "AM"/"PM" before or after the time
// (any case) takes hours 1-12.
bool TryStrToDate(std::string_view text, platform::TDateTime& value, const TFormatSettings& settings = FormatSettings());
bool TryStrToTime(std::string_view text, platform::TDateTime& value, const TFormatSettings& settings = FormatSettings());
bool TryStrToDateTime(std::string_view text, platform::TDateTime& value,
                      const TFormatSettings& settings = FormatSettings());
// A decimal number with the decimal separator (or '.'), optional sign and
// exponent, between optional blanks. Numbers outside the range of a double
// (overflowing, or so small they would become zero), "INF", "NAN" and
// thousands separators are refused.
bool TryStrToFloat(std::string_view text, double& value, const TFormatSettings& settings = FormatSettings());

}  // namespace pagorix::dataset
