// What the operator reads about the central log: the counts with their
// nouns and verbs, in the texts they go into.
#include "app/core/central/central_notices.h"

#include <gtest/gtest.h>

namespace pagorix::app {
namespace {

// Checks the operator's texts with counts that need different Russian forms. The count picks the
// noun and its verbs, and the kind of failure picks whether the log is called unreachable or
// refusing.
TEST(CentralNotices, TheCountWithItsVerb) {
  using central::TCentralFailure;
  EXPECT_EQ(CentralTroubleStatus(TCentralFailure::kUnreachable, 1),
            "Центральный журнал недоступен: 1 запись ждёт отправки");
  EXPECT_EQ(CentralTroubleStatus(TCentralFailure::kUnreachable, 3),
            "Центральный журнал недоступен: 3 записи ждут отправки");
  EXPECT_EQ(CentralTroubleStatus(TCentralFailure::kRefused, 25),
            "Центральный журнал не принимает записи: 25 записей ждут отправки");
  // 21 ends in 1 and so takes the singular in the noun and both verbs, as 1 does.
  const std::string message = CentralTroubleMessage(TCentralFailure::kUnreachable, "host=db", "timeout", 21);
  EXPECT_NE(message.find("(host=db)"), std::string::npos) << message;
  EXPECT_NE(message.find("21 запись ждёт отправки и будет отправлена"), std::string::npos) << message;
  const std::string refused = CentralTroubleMessage(TCentralFailure::kRefused, "host=db", "no password", 2);
  EXPECT_NE(refused.find("не принимает записи: no password"), std::string::npos) << refused;
  EXPECT_NE(refused.find("2 записи ждут отправки и будут отправлены"), std::string::npos) << refused;
  EXPECT_EQ(CentralBackMessage(1), "Связь с центральным журналом восстановлена: 1 запись отправлена.");
  // 12 ends in 2 yet takes "записей", not "записи" as 2 and 22 do: 11 to 14 are exceptions to the
  // last-digit rule.
  EXPECT_EQ(CentralBackMessage(12), "Связь с центральным журналом восстановлена: 12 записей отправлены.");
  EXPECT_EQ(CentralBackEventText("host=db", 1), "центральный журнал (host=db) снова получает записи; 1 запись отправлена");
  // The reason arrives as "timeout." and must lose its full stop, because a semicolon follows it
  // here.
  EXPECT_EQ(CentralTroubleEventText("host=db", "timeout.", 22),
            "центральный журнал (host=db) не получает записи: timeout; 22 записи ждут отправки, задания записываются "
            "на этом компьютере");
}

}  // namespace
}  // namespace pagorix::app
