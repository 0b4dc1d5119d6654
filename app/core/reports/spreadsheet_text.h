// Text that goes into a file a spreadsheet opens as cells (the archive's
// tab-separated lines, the summary's CSV): a text the spreadsheet would
// run as a formula gets an apostrophe in front, so it opens as the text it
// is.
#pragma once

#include <string>
#include <string_view>

namespace pagorix::app {

// Whether a spreadsheet would take `text` for a formula: it begins with
// "=", "+", "-" or "@" and is no number (=HYPERLINK(...), -2+3, @SUM(...);
// not -5).
bool LooksLikeFormula(std::string_view text);

// `text`, with an apostrophe in front when it looks like a formula.
std::string FormulaSafeText(std::string_view text);

}  // namespace pagorix::app
