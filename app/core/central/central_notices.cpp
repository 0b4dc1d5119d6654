#include "app/core/central/central_notices.h"

namespace pagorix::app {
namespace {

bool Unreachable(central::TCentralFailure failure) { return failure == central::TCentralFailure::kUnreachable; }

std::string EnglishRecords(int64_t count) { return std::to_string(count) + (count == 1 ? " record" : " records"); }

}  // namespace

std::string_view RussianPlural(int64_t count, std::string_view one, std::string_view few, std::string_view many) {
  const int64_t n = count < 0 ? -count : count;
  const int64_t last_two = n % 100;
  const int64_t last = n % 10;
  if (last_two >= 11 && last_two <= 14) return many;
  if (last == 1) return one;
  if (last >= 2 && last <= 4) return few;
  return many;
}

std::string RecordsText(int64_t count) {
  return std::to_string(count) + " " + std::string(RussianPlural(count, "запись", "записи", "записей"));
}

namespace {

// A reason as the end of a sentence: without its own full stop.
std::string Reason(std::string_view why) {
  while (!why.empty() && (why.back() == '.' || why.back() == ' ')) why.remove_suffix(1);
  return std::string(why);
}

std::string WaitingText(int64_t waiting) {
  if (waiting <= 0) return "записей, ожидающих отправки, нет";
  return RecordsText(waiting) + " " + std::string(RussianPlural(waiting, "ждёт", "ждут", "ждут")) + " отправки";
}

}  // namespace

std::string CentralTroubleStatus(central::TCentralFailure failure, int64_t waiting) {
  return std::string(Unreachable(failure) ? "Центральный журнал недоступен"
                                          : "Центральный журнал не принимает записи") +
         ": " + WaitingText(waiting);
}

std::string CentralTroubleMessage(central::TCentralFailure failure, std::string_view server, std::string_view why,
                                  int64_t waiting) {
  std::string text = Unreachable(failure) ? "Нет связи с центральным журналом (" : "Центральный журнал (";
  text += server;
  text += Unreachable(failure) ? "). " : ") не принимает записи: ";
  if (!Unreachable(failure)) text += Reason(why) + ". Нужна помощь администратора. ";
  text += "Задания по-прежнему записываются на этом компьютере; ";
  if (waiting > 0) {
    text += WaitingText(waiting) + " и " +
            std::string(RussianPlural(waiting, "будет отправлена", "будут отправлены", "будут отправлены"));
  } else {
    text += "записи будут отправлены";
  }
  text += ", когда связь восстановится.";
  return text;
}

std::string CentralUnreadableStatus(int64_t waiting) {
  return "Центральный журнал: записи не подготовлены, " + WaitingText(waiting);
}

std::string CentralUnreadableMessage(std::string_view why, int64_t waiting) {
  std::string text = "Не удалось подготовить записи для центрального журнала: " + Reason(why) +
                     ". Задания по-прежнему записываются на этом компьютере; ";
  if (waiting > 0) {
    text += WaitingText(waiting) + " и " +
            std::string(RussianPlural(waiting, "будет отправлена", "будут отправлены", "будут отправлены"));
  } else {
    text += "записи будут отправлены";
  }
  return text + ", как только это удастся.";
}

std::string CentralBackMessage(int64_t delivered) {
  if (delivered <= 0) return "Связь с центральным журналом восстановлена.";
  return "Связь с центральным журналом восстановлена: " + RecordsText(delivered) + " " +
         std::string(RussianPlural(delivered, "отправлена", "отправлены", "отправлены")) + ".";
}

std::string CentralTroubleEvent(central::TCentralFailure failure) {
  return Unreachable(failure) ? "central-unreachable" : "central-refused";
}

std::string CentralTroubleEventText(std::string_view server, std::string_view why, int64_t waiting) {
  return "the central log at " + std::string(server) + " takes no records (" + std::string(why) + "); " +
         EnglishRecords(waiting) + (waiting == 1 ? " waits" : " wait") + " to be sent, capture goes on";
}

std::string CentralBackEventText(std::string_view server, int64_t delivered) {
  return "the central log at " + std::string(server) + " has every record again; " + EnglishRecords(delivered) +
         (delivered == 1 ? " was sent" : " were sent");
}

}  // namespace pagorix::app
