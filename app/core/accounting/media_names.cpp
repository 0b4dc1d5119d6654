/*
 * Turns a PWG media keyword into the paper name shown to the user by looking it up in a fixed
 * table, with the keyword itself as the fallback.
 */
#include "app/core/accounting/media_names.h"

#include <array>
#include <utility>

namespace pagorix::app {
namespace {

// The size 27 has to follow the rows: one row more does not compile, while a missing row leaves an
// empty pair at the end.
constexpr std::array<std::pair<std::string_view, std::string_view>, 27> kMediaNames = {{
    {"iso_a0_841x1189mm", "A0"},
    {"iso_a1_594x841mm", "A1"},
    {"iso_a2_420x594mm", "A2"},
    {"iso_a3_297x420mm", "A3"},
    {"iso_a4_210x297mm", "A4"},
    {"iso_a5_148x210mm", "A5"},
    {"iso_a6_105x148mm", "A6"},
    {"iso_b4_250x353mm", "B4"},
    {"iso_b5_176x250mm", "B5"},
    {"jis_b4_257x364mm", "B4 (JIS)"},
    {"jis_b5_182x257mm", "B5 (JIS)"},
    {"na_letter_8.5x11in", "Letter"},
    {"na_legal_8.5x14in", "Legal"},
    {"na_ledger_11x17in", "Tabloid"},
    {"na_executive_7.25x10.5in", "Executive"},
    {"na_invoice_5.5x8.5in", "Statement"},
    {"na_foolscap_8.5x13in", "Folio"},
    {"na_number-10_4.125x9.5in", "Конверт №10"},
    {"na_monarch_3.875x7.5in", "Конверт Monarch"},
    {"iso_dl_110x220mm", "Конверт DL"},
    {"iso_c4_229x324mm", "Конверт C4"},
    {"iso_c5_162x229mm", "Конверт C5"},
    {"iso_c6_114x162mm", "Конверт C6"},
    {"na_index-4x6_4x6in", "10×15 (4×6″)"},
    {"oe_photo-l_3.5x5in", "9×13 (3,5×5″)"},
    {"na_5x7_5x7in", "13×18 (5×7″)"},
    {"om_small-photo_100x150mm", "10×15"},
}};

}  // namespace

std::string MediaName(std::string_view keyword) {
  // The whole keyword must match, case included: "iso_a4_210x297mm" gives "A4", but "iso_a4" alone
  // finds nothing and comes back unchanged from the line below.
  for (const auto& [pwg, name] : kMediaNames)
    if (pwg == keyword) return std::string(name);
  return std::string(keyword);
}

}  // namespace pagorix::app
