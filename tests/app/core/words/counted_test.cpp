// Counted nouns in the program's Russian messages.
#include "app/core/words/counted.h"

#include <gtest/gtest.h>

namespace pagorix::app {
namespace {

// The last two digits decide the form: 11, 12, 14, 111 and 112 go with 5, while 21, 22 and 101
// follow their last digit. A minus sign leaves the form alone, so -3 reads like 3.
TEST(Counted, TheNounTakesTheFormItsNumberAsksFor) {
  const struct {
    int64_t count;
    const char* text;
  } cases[] = {
      {0, "0 заданий"},          {1, "1 задание"},       {2, "2 задания"},      {4, "4 задания"},
      {5, "5 заданий"},          {11, "11 заданий"},     {12, "12 заданий"},    {14, "14 заданий"},
      {21, "21 задание"},        {22, "22 задания"},     {25, "25 заданий"},    {100, "100 заданий"},
      {101, "101 задание"},      {111, "111 заданий"},   {112, "112 заданий"},  {1001, "1 001 задание"},
      {2565690, "2 565 690 заданий"}, {-3, "-3 задания"},
  };
  for (const auto& c : cases) EXPECT_EQ(Counted(c.count, kJobs), c.text) << c.count;
  EXPECT_EQ(Counted(3, kRecords), "3 записи");
  EXPECT_EQ(Counted(1, kRecords), "1 запись");
  // The number ends in 52, not 12, so its last digit 2 picks the same form as 3 above.
  EXPECT_EQ(Counted(2052552, kRecords), "2 052 552 записи");
}

}  // namespace
}  // namespace pagorix::app
