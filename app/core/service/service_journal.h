// What the print server's service says, for its administrator: one line a
// message on standard error, plain UTF-8 without colours, which systemd's
// journal takes as the service's log. Under systemd (its JOURNAL_STREAM
// names the stream) each line begins with the message's priority as the
// journal reads it ("<3>" an error, "<4>" a warning, "<6>" a notice), so
// `journalctl -p warning` finds the troubles; run by hand, each line begins
// with "pagorix service: " instead.
#pragma once

#include <mutex>
#include <ostream>
#include <string_view>

namespace pagorix::app {

class TServiceJournal {
 public:
  // `with_priorities`: the journal's priority prefixes instead of the name.
  TServiceJournal(std::ostream& out, bool with_priorities);

  // Whether standard error is systemd's journal (JOURNAL_STREAM names it).
  static bool StandardErrorIsTheJournal();

  void Notice(std::string_view text) { Say(kNotice, text); }
  void Warning(std::string_view text) { Say(kWarning, text); }
  void Error(std::string_view text) { Say(kError, text); }

 private:
  static constexpr int kError = 3, kWarning = 4, kNotice = 6;
  void Say(int priority, std::string_view text);

  std::mutex mutex_;
  std::ostream& out_;
  const bool with_priorities_;
};

}  // namespace pagorix::app
