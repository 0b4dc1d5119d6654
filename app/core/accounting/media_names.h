// The usual names of the common paper sizes, for the PWG media keywords the
// scheduler reports (PWG 5101.1, "class_name_WIDTHxHEIGHTunit"):
//
//   iso_a3_297x420mm → A3        na_letter_8.5x11in      → Letter
//   iso_a4_210x297mm → A4        na_legal_8.5x14in       → Legal
//   iso_a5_148x210mm → A5        na_ledger_11x17in       → Tabloid
//   iso_a6_105x148mm → A6        na_executive_7.25x10.5in → Executive
//   iso_b4_250x353mm → B4        na_invoice_5.5x8.5in    → Statement
//   iso_b5_176x250mm → B5        na_foolscap_8.5x13in    → Folio
//   jis_b4_257x364mm → B4 (JIS)  na_number-10_4.125x9.5in → Конверт №10
//   jis_b5_182x257mm → B5 (JIS)  na_monarch_3.875x7.5in  → Конверт Monarch
//   iso_dl_110x220mm → Конверт DL, iso_c4/c5/c6 → Конверт C4/C5/C6,
//   na_index-4x6_4x6in → 10×15 (4×6″), oe_photo-l_3.5x5in → 9×13 (3,5×5″)
//
// with the A-sizes iso_a0 … iso_a2 too. A keyword that is none of these
// (a custom size, a roll) reads as it is stored.
#pragma once

#include <string>
#include <string_view>

namespace pagorix::app {

std::string MediaName(std::string_view keyword);

}  // namespace pagorix::app
