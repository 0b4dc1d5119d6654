// The accounting values as the operator reads them: keywords in words,
// times without the ISO "T", anything else as stored.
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
      {"MEDIA", "iso_a4_210x297mm", "iso_a4_210x297mm"},
      {"DOC_NAME", "completed", "completed"},  // a keyword only in its own field
  };
  for (const auto& c : cases) EXPECT_EQ(DetailDisplayText(c.field, c.value), c.shown) << c.field << " " << c.value;
}

}  // namespace
}  // namespace pagorix::app
