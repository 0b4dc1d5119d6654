/*
 * Composes the Russian texts about the central log for the status bar, the one-time messages and
 * the events file. Each text is built from the same few pieces: the count of waiting records with
 * a verb that agrees with it, the promise that they will be sent, and the reason without its
 * closing full stop. The functions keep no state; choosing when to show a text is left to the
 * caller.
 */
#include "app/core/central/central_notices.h"

#include "app/core/plural.h"

namespace pagorix::app {
namespace {

// The verbs that follow a count of records.
constexpr TNounForms kWaits = {"ждёт", "ждут", "ждут"};
// Russian has three forms after a count, as for 1, 3 and 5. These verbs differ only between
// singular and plural, so the last two are equal.
constexpr TNounForms kWillBeSent = {"будет отправлена", "будут отправлены", "будут отправлены"};
constexpr TNounForms kWereSent = {"отправлена", "отправлены", "отправлены"};

// Every other kind of failure is worded as a refusal by the server.
bool Unreachable(central::TCentralFailure failure) { return failure == central::TCentralFailure::kUnreachable; }

// A reason as the end of a sentence: without its own full stop.
std::string Reason(std::string_view why) {
  while (!why.empty() && (why.back() == '.' || why.back() == ' ')) why.remove_suffix(1);
  // "no access. " becomes "no access", so callers can add their own punctuation without doubling
  // it.
  return std::string(why);
}

// Zero or less gives a whole phrase instead of a count, so the text still reads well after a colon
// or comma.
std::string WaitingText(int64_t waiting) {
  if (waiting <= 0) return "записей, ожидающих отправки, нет";
  return CountOf(waiting, kRecordNoun) + " " + std::string(NounAfter(waiting, kWaits)) + " отправки";
}

// "…; 3 записи ждут отправки и будут отправлены, WHEN."
std::string WillBeSent(int64_t waiting, std::string_view when) {
  // Without a count the promise speaks of records in general, since jobs printed from now on will
  // wait too.
  std::string text = waiting > 0 ? WaitingText(waiting) + " и " + std::string(NounAfter(waiting, kWillBeSent))
                                 : std::string("записи будут отправлены");
  return text + ", " + std::string(when) + ".";
}

}  // namespace

std::string CentralTroubleStatus(central::TCentralFailure failure, int64_t waiting) {
  return std::string(Unreachable(failure) ? "Центральный журнал недоступен" : "Центральный журнал не принимает записи") +
         ": " + WaitingText(waiting);
}

std::string CentralTroubleMessage(central::TCentralFailure failure, std::string_view server, std::string_view why,
                                  int64_t waiting) {
  std::string text = Unreachable(failure) ? "Нет связи с центральным журналом (" : "Центральный журнал (";
  text += server;
  text += Unreachable(failure) ? "). " : ") не принимает записи: ";
  // The reason is given only for a refusal, where an administrator has to act on it; a lost
  // connection just asks for patience.
  if (!Unreachable(failure)) text += Reason(why) + ". Нужна помощь администратора. ";
  return text + "Задания по-прежнему записываются на этом компьютере; " +
         WillBeSent(waiting, "когда связь восстановится");
}

std::string CentralUnreadableStatus(int64_t waiting) {
  return "Центральный журнал: записи не подготовлены, " + WaitingText(waiting);
}

std::string CentralUnreadableMessage(std::string_view why, int64_t waiting) {
  return "Не удалось подготовить записи для центрального журнала: " + Reason(why) +
         ". Задания по-прежнему записываются на этом компьютере; " + WillBeSent(waiting, "как только это удастся");
}

std::string CentralSendingStatus(int64_t waiting) { return "Центральный журнал: " + WaitingText(waiting); }

std::string CentralBackMessage(int64_t delivered) {
  // Nothing may have been waiting during the trouble; the message then leaves the count out.
  if (delivered <= 0) return "Связь с центральным журналом восстановлена.";
  return "Связь с центральным журналом восстановлена: " + CountOf(delivered, kRecordNoun) + " " +
         std::string(NounAfter(delivered, kWereSent)) + ".";
}

std::string CentralTroubleEvent(central::TCentralFailure failure) {
  return Unreachable(failure) ? "central-unreachable" : "central-refused";
}

// Unlike the message, the event line gives the reason for a lost connection too.
std::string CentralTroubleEventText(std::string_view server, std::string_view why, int64_t waiting) {
  return "центральный журнал (" + std::string(server) + ") не получает записи: " + Reason(why) + "; " +
         WaitingText(waiting) + ", задания записываются на этом компьютере";
}

// The count is written even when it is zero, unlike in CentralBackMessage.
std::string CentralBackEventText(std::string_view server, int64_t delivered) {
  return "центральный журнал (" + std::string(server) + ") снова получает записи; " +
         CountOf(delivered, kRecordNoun) + " " + std::string(NounAfter(delivered, kWereSent));
}

std::string CentralOffEventText(std::string_view why) {
  return "центральный журнал не используется: " + Reason(why);
}

}  // namespace pagorix::app
