// Which clock a summary's days and times are of, as its sheets and CSV
// files say: the local one, that of the process's time zone (the job log
// keeps UTC; the summary counts by the local day of each submission).
#pragma once

#include <string>
#include <string_view>

namespace pagorix::app {

// Column titles of the local date and time.
inline constexpr std::string_view kLocalDateTitle = "Дата (местное время)";
inline constexpr std::string_view kLocalTimeTitle = "Время (местное)";
// The overview's row that names the clock.
inline constexpr std::string_view kClockRowTitle = "Даты и время";

// "местное время, пояс Europe/Kyiv (UTC+02:00)": the zone and its offset
// from UTC now (without a zone name, the offset alone).
std::string LocalClockText();

}  // namespace pagorix::app
