// What the operator reads about the central log: Russian plurals and the
// texts they go into.
#include "app/core/central/central_notices.h"

#include <gtest/gtest.h>

namespace pagorix::app {
namespace {

TEST(RussianPlural, EveryEnding) {
  struct Case {
    int64_t count;
    const char* text;
  };
  const Case cases[] = {
      {0, "0 записей"},      {1, "1 запись"},       {2, "2 записи"},      {4, "4 записи"},      {5, "5 записей"},
      {11, "11 записей"},    {12, "12 записей"},    {14, "14 записей"},   {21, "21 запись"},    {22, "22 записи"},
      {25, "25 записей"},    {101, "101 запись"},   {111, "111 записей"}, {112, "112 записей"}, {1000, "1000 записей"},
      {1001, "1001 запись"}, {3002, "3002 записи"},
  };
  for (const Case& c : cases) EXPECT_EQ(RecordsText(c.count), c.text);
}

TEST(CentralNotices, TheCountWithItsVerb) {
  using central::TCentralFailure;
  EXPECT_EQ(CentralTroubleStatus(TCentralFailure::kUnreachable, 1),
            "Центральный журнал недоступен: 1 запись ждёт отправки");
  EXPECT_EQ(CentralTroubleStatus(TCentralFailure::kUnreachable, 3),
            "Центральный журнал недоступен: 3 записи ждут отправки");
  EXPECT_EQ(CentralTroubleStatus(TCentralFailure::kRefused, 25),
            "Центральный журнал не принимает записи: 25 записей ждут отправки");
  const std::string message = CentralTroubleMessage(TCentralFailure::kUnreachable, "host=db", "timeout", 21);
  EXPECT_NE(message.find("(host=db)"), std::string::npos) << message;
  EXPECT_NE(message.find("21 запись ждёт отправки и будет отправлена"), std::string::npos) << message;
  const std::string refused = CentralTroubleMessage(TCentralFailure::kRefused, "host=db", "no password", 2);
  EXPECT_NE(refused.find("не принимает записи: no password"), std::string::npos) << refused;
  EXPECT_NE(refused.find("2 записи ждут отправки и будут отправлены"), std::string::npos) << refused;
  EXPECT_EQ(CentralBackMessage(1), "Связь с центральным журналом восстановлена: 1 запись отправлена.");
  EXPECT_EQ(CentralBackMessage(12), "Связь с центральным журналом восстановлена: 12 записей отправлены.");
  EXPECT_EQ(CentralBackEventText("host=db", 1), "the central log at host=db has every record again; 1 record was sent");
}

}  // namespace
}  // namespace pagorix::app
