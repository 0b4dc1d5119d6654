// The accounting values as the operator reads them: keywords in words,
// times without the ISO "T", paper by its usual name, anything else as
// stored.
#include "app/core/accounting/job_detail_words.h"

#include <gtest/gtest.h>

namespace pagorix::app {
namespace {

TEST(JobDetailWords, KeywordsReadInWordsAndEverythingElseAsStored) {
  const struct {
    const char* field;
    const char* value;
    const char* shown;
  } cases[] = {
      {"OUTCOME", "completed", "выполнено"},
      {"OUTCOME", "pending", "в очереди"},
      {"OUTCOME", "no-such-state", "no-such-state"},
      {"SIDES", "two-sided-short-edge", "двусторонняя (короткий край)"},
      {"COLOR_MODE", "monochrome", "чёрно-белая"},
      {"SUBMITTED", "2026-12-19T09:13:05+03:00", "2026-12-19 09:13:05 +03:00"},
      {"ENDED", "2026-12-19T09:13:05", "2026-12-19 09:13:05"},
      {"ENDED", "", ""},
      {"MEDIA", "iso_a4_210x297mm", "A4"},
      {"MEDIA", "iso_a3_297x420mm", "A3"},
      {"MEDIA", "na_letter_8.5x11in", "Letter"},
      {"MEDIA", "na_legal_8.5x14in", "Legal"},
      {"MEDIA", "jis_b5_182x257mm", "B5 (JIS)"},
      {"MEDIA", "iso_dl_110x220mm", "Конверт DL"},
      {"MEDIA", "custom_200x300mm_200x300mm", "custom_200x300mm_200x300mm"},
      {"MEDIA", "", ""},
      {"DOC_NAME", "iso_a4_210x297mm", "iso_a4_210x297mm"},
      {"DOC_NAME", "completed", "completed"},  // a keyword only in its own field
  };
  for (const auto& c : cases) EXPECT_EQ(DetailDisplayText(c.field, c.value), c.shown) << c.field << " " << c.value;
}

}  // namespace
}  // namespace pagorix::app
