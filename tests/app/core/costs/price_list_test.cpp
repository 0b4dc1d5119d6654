// The price list and a job's cost: exact money (parsing, the one rounding
// of a job, halves away from zero, the texts), dated sections for every
// printer or one, media factors by keyword or usual name, a change of
// price in the middle of a month, and lists that cannot be used, each
// refused with the file, the line and the key.
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "app/core/costs/job_cost.h"
#include "app/core/costs/money.h"
#include "app/core/costs/price_list.h"
#include "app/core/costs/price_list_file.h"
#include "platform/datetime.h"
#include "support/temp_dir.h"

namespace pagorix::app {
namespace {

int64_t Day(int year, int month, int day) { return platform::DaysFromCivil(year, month, day); }

class PriceListTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& text) {
    const std::string path = dir_.File("prices.ini");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
  }
  TPriceList Load(const std::string& text) { return TPriceList::Load(Write(text)); }
  // The message the list is refused with.
  std::string Refusal(const std::string& text) {
    try {
      Load(text);
    } catch (const EPriceListError& error) {
      return error.what();
    }
    return "accepted";
  }

  pagorix::testing::TempDir dir_;
};

// The list of the README's example: a default from the 1st, a cheaper
// monochrome page from the 15th, a printer of its own, and A3 as two A4.
constexpr const char* kJanuaryList =
    "[Prices]\n"
    "Currency=UAH\n"
    "\n"
    "[2027-01-01]\n"
    "Monochrome=0.50\n"
    "Color=2.00\n"
    "Sheet=0.10\n"
    "Media iso_a3_297x420mm=2\n"
    "\n"
    "[2027-01-15]\n"
    "Monochrome=0.40\n"
    "\n"
    "[2027-01-01 Kyocera FS-1035]\n"
    "Monochrome=0.30\n"
    "Media A5=0.5\n";

TEST(Money, ParsesDecimalsExactlyAndRefusesTheRest) {
  const struct {
    const char* text;
    std::optional<int64_t> fine;  // in ten-thousandths
  } cases[] = {
      {"12", 120000},  {"12.5", 125000}, {"0.0125", 125}, {"12,50", 125000}, {".5", 5000},   {"0", 0},
      {"0.00001", {}}, {"-1", {}},       {"1.", {}},      {"1 000", {}},     {"1e3", {}},    {"", {}},
      {"abc", {}},     {"1.2.3", {}},    {"+1", {}},      {"99999999999999999999", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDecimal(c.text, kFineDecimals), c.fine) << c.text;
}

TEST(Money, RoundsOnceHalvesAwayFromZero) {
  const struct {
    int64_t value;
    int drop;
    int64_t rounded;
  } cases[] = {
      {125, 1, 13},       {-125, 1, -13},   {124, 1, 12},         {135, 1, 14},         {5, 1, 1},
      {4, 1, 0},          {-5, 1, -1},      {1234500, 6, 1},      {1500000, 6, 2},      {1499999, 6, 1},
      {0, 6, 0},          {7, 0, 7},
  };
  for (const auto& c : cases) EXPECT_EQ(RoundHalfAway(c.value, c.drop), c.rounded) << c.value << "/" << c.drop;
}

TEST(Money, TextsHaveTwoDecimalsWithThePointOrTheLocalesSeparator) {
  EXPECT_EQ(MoneyText(1250), "12.50");
  EXPECT_EQ(MoneyText(5), "0.05");
  EXPECT_EQ(MoneyText(0), "0.00");
  EXPECT_EQ(MoneyText(-1250), "-12.50");
  EXPECT_EQ(MoneyText(123456789, ',', true), "1\u202F234\u202F567,89");
  EXPECT_EQ(MoneyText(99999, ',', true), "999,99");
  EXPECT_EQ(MoneyText(100000, ',', false), "1000,00");
}

TEST_F(PriceListTest, EachValueIsTheNewestOfItsPrintersSectionsThenOfEveryPrinters) {
  const TPriceList list = Load(kJanuaryList);
  ASSERT_TRUE(list.Priced());
  EXPECT_EQ(list.Currency(), "UAH");
  const struct {
    const char* printer;
    int64_t day;
    int64_t monochrome, color, sheet;
  } cases[] = {
      // Before the list: nothing costs anything.
      {"HP", Day(2026, 12, 31), 0, 0, 0},
      {"HP", Day(2027, 1, 1), 5000, 20000, 1000},
      {"HP", Day(2027, 1, 14), 5000, 20000, 1000},
      // The change of the 15th names only the monochrome page.
      {"HP", Day(2027, 1, 15), 4000, 20000, 1000},
      {"HP", Day(2027, 2, 1), 4000, 20000, 1000},
      // The printer's own value wins over every printer's, also over a
      // newer one; what it does not name comes from every printer's.
      {"Kyocera FS-1035", Day(2027, 1, 1), 3000, 20000, 1000},
      {"Kyocera FS-1035", Day(2027, 1, 20), 3000, 20000, 1000},
      {"KYOCERA fs-1035", Day(2027, 1, 20), 3000, 20000, 1000},
      {"Kyocera", Day(2027, 1, 20), 4000, 20000, 1000},
  };
  for (const auto& c : cases) {
    const TPrices prices = list.PricesFor(c.printer, c.day);
    EXPECT_EQ(prices.monochrome, c.monochrome) << c.printer << " " << c.day;
    EXPECT_EQ(prices.color, c.color) << c.printer << " " << c.day;
    EXPECT_EQ(prices.sheet, c.sheet) << c.printer << " " << c.day;
  }
  // Factors by keyword or by the paper's usual name, any letter case;
  // a paper the list does not name counts once.
  const TPrices hp = list.PricesFor("HP", Day(2027, 1, 20));
  EXPECT_EQ(hp.MediaFactor("iso_a3_297x420mm"), 20000);
  EXPECT_EQ(hp.MediaFactor("iso_a4_210x297mm"), kFineUnit);
  EXPECT_EQ(hp.MediaFactor(""), kFineUnit);
  const TPrices kyocera = list.PricesFor("Kyocera FS-1035", Day(2027, 1, 20));
  EXPECT_EQ(kyocera.MediaFactor("iso_a5_148x210mm"), 5000);
  EXPECT_EQ(kyocera.MediaFactor("iso_a3_297x420mm"), 20000);
}

TEST_F(PriceListTest, AJobsCostIsPricedByTheListOfItsDayAndRoundedOnce) {
  const TPriceList list = Load(std::string(kJanuaryList) +
                               "[2027-02-01]\n"
                               "Monochrome=0.0125\n"
                               "Sheet=0\n");
  const struct {
    const char* what;
    TPricedJob job;
    TMinorUnits cost;
  } cases[] = {
      // 3 × 0.50 + 3 × 0.10
      {"monochrome on the 14th", {"HP", Day(2027, 1, 14), 3, 3, "one-sided", "monochrome", "iso_a4_210x297mm"}, 180},
      // 3 × 0.40 + 3 × 0.10: the change of the 15th
      {"monochrome on the 15th", {"HP", Day(2027, 1, 15), 3, 3, "one-sided", "monochrome", "iso_a4_210x297mm"}, 150},
      // 4 × 2.00 + 2 × 0.10
      {"colour two-sided", {"HP", Day(2027, 1, 20), 4, 2, "two-sided-long-edge", "color", ""}, 820},
      {"auto is colour by default", {"HP", Day(2027, 1, 20), 1, 1, "one-sided", "auto", ""}, 210},
      // (2 × 0.40 + 2 × 0.10) × 2
      {"A3 counts twice", {"HP", Day(2027, 1, 20), 2, 2, "one-sided", "monochrome", "iso_a3_297x420mm"}, 200},
      // (1 × 0.30 + 1 × 0.10) × 0.5
      {"the printer's own", {"Kyocera FS-1035", Day(2027, 1, 20), 1, 1, "", "monochrome", "iso_a5_148x210mm"}, 20},
      // No sheets counted although 5 sides were printed, two-sided: 3 sheets.
      {"sheets from sides", {"HP", Day(2027, 1, 20), 5, 0, "two-sided-short-edge", "monochrome", ""}, 230},
      {"sheets from sides, one-sided", {"HP", Day(2027, 1, 20), 5, 0, "one-sided", "monochrome", ""}, 250},
      // 1 × 0.0125 = 0.0125 → 0.01; 2 × 0.0125 = 0.025 → 0.03 (half away);
      // 3 × 0.0125 = 0.0375 → 0.04: rounded once per job, not per page.
      {"one small page", {"HP", Day(2027, 2, 1), 1, 1, "", "monochrome", ""}, 1},
      {"two small pages", {"HP", Day(2027, 2, 1), 2, 2, "", "monochrome", ""}, 3},
      {"three small pages", {"HP", Day(2027, 2, 1), 3, 3, "", "monochrome", ""}, 4},
      {"nothing printed", {"HP", Day(2027, 1, 20), 0, 0, "", "color", ""}, 0},
      {"before the list", {"HP", Day(2026, 12, 1), 9, 9, "", "color", ""}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(JobCost(list, c.job), c.cost) << c.what;

  // The largest prices and factor the list takes, on the most sides a
  // record counts: the largest amount, not an overflow.
  const TPriceList absurd = Load("[Prices]\nCurrency=UAH\n[2027-01-01]\nMonochrome=99999999999.9999\n"
                                 "Sheet=99999999999.9999\nMedia A3=99999999999.9999\n");
  EXPECT_EQ(JobCost(absurd, {"HP", Day(2027, 1, 2), 999999999, 999999999, "", "monochrome", "iso_a3_297x420mm"}),
            std::numeric_limits<TMinorUnits>::max());
  EXPECT_EQ(JobCost(absurd, {"HP", Day(2027, 1, 2), 1, 0, "", "monochrome", ""}), 20000000000000);  // 199 999 999 999.9998

  const TPriceList monochrome_auto = Load("[Prices]\nCurrency=UAH\nAuto=monochrome\n[2027-01-01]\nColor=2\nMonochrome=0.5\n");
  EXPECT_EQ(JobCost(monochrome_auto, {"HP", Day(2027, 1, 2), 1, 0, "", "auto", ""}), 50);
}

TEST_F(PriceListTest, AMissingFilePricesNothing) {
  const TPriceList list = TPriceList::Load(dir_.File("none.ini"));
  EXPECT_FALSE(list.Priced());
  EXPECT_EQ(list.PricesFor("HP", Day(2027, 1, 1)).monochrome, 0);
}

TEST_F(PriceListTest, AListThatCannotBeUsedIsRefusedWithItsLineAndKey) {
  const struct {
    const char* text;
    const char* refusal;
  } cases[] = {
      {"[Prices]\nCurrency=UAH\n[2027-13-01]\nMonochrome=1\n", "line 3: [2027-13-01] does not begin with a day"},
      {"[Prices]\nCurrency=UAH\n[2027-01-01]\nMonochrome=-1\n", "line 4: Monochrome wants a number"},
      {"[Prices]\nCurrency=UAH\n[2027-01-01]\nColor=0.00001\n", "line 4: Color wants a number with at most four"},
      {"[Prices]\nCurrency=UAH\n[2027-01-01]\nMono=1\n", "line 4: unknown key \"Mono\""},
      {"[Prices]\nCurrency=UAH\n[2027-01-01]\nMedia =2\n", "line 4: unknown key \"Media\""},
      {"[Prices]\nCurrency=грн\n", "line 2: Currency wants a currency code"},
      {"[Prices]\nCurrency=UAH\nAuto=grey\n", "line 3: Auto is color or monochrome"},
      {"[2027-01-01]\nMonochrome=1\n", "names no currency"},
  };
  for (const auto& c : cases) {
    const std::string refusal = Refusal(c.text);
    EXPECT_NE(refusal.find(c.refusal), std::string::npos) << c.text << "\n" << refusal;
    EXPECT_NE(refusal.find(dir_.File("prices.ini")), std::string::npos) << refusal;
  }
}

// A file with other sections only (the quotas', in pages) prices nothing
// and is no error: only a list with prices needs its currency.
TEST_F(PriceListTest, AFileWithoutDatedSectionsNeedsNoCurrency) {
  EXPECT_EQ(Refusal("[Quotas]\nUser ivanov=500 pages per month\n"), "accepted");
  EXPECT_FALSE(Load("[Quotas]\nUser ivanov=500 pages per month\n").Priced());
  EXPECT_FALSE(Load("; nothing yet\n").Priced());
}

// The running program reads the list again once its file changes, and a
// list that became unusable is said once and prices nothing meanwhile.
TEST_F(PriceListTest, TheFileIsReadAgainWhenItChangesAndAnUnusableOneIsToldOnce) {
  TPriceListFile file(Write(kJanuaryList));
  std::string problem;
  EXPECT_EQ(file.Current(&problem)->PricesFor("HP", Day(2027, 1, 1)).monochrome, 5000);
  EXPECT_TRUE(problem.empty());
  Write(std::string(kJanuaryList) + "[2027-01-01]\nMonochrome=x\n");
  EXPECT_FALSE(file.Current(&problem)->Priced());
  EXPECT_NE(problem.find("Monochrome wants a number"), std::string::npos) << problem;
  EXPECT_FALSE(file.Current(&problem)->Priced());
  EXPECT_TRUE(problem.empty()) << "told once for one change";
  Write("[Prices]\nCurrency=EUR\n[2027-01-01]\nMonochrome=0.07\n");
  EXPECT_EQ(file.Current(&problem)->Currency(), "EUR");
  EXPECT_TRUE(problem.empty());
}

}  // namespace
}  // namespace pagorix::app
