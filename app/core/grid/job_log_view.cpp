/*
 * Searches the job log for a text and sorts it by a field. FindNextJob picks one of three walks by
 * how the log is ordered at the moment: a record order, an active index, or plain file order. The
 * index walk has to move the dataset's cursor and puts it back; the other two read record images
 * from the file. Each walk passes its images to SearchFields, which asks the one TextMatcher made
 * for that search, and FindNextJob alone moves the log to the hit.
 */
#include "app/core/grid/job_log_view.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <optional>
#include <vector>

#include "app/core/tables/stored_text.h"
#include "dbf/Dbf_RecordScan.h"
#include "platform/text_map.h"

namespace pagorix::app {
namespace {

// Both the text looked for and the stored texts pass through here, so a plain indexOf on the
// results ignores letter case.
icu::UnicodeString Folded(std::string_view utf8) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  text.foldCase(U_FOLD_CASE_DEFAULT);
  return text;
}

// Whether stored texts contain the text looked for; a log names few
// printers, computers and users, so each is looked at once.
class TextMatcher {
 public:
  TextMatcher(dbf::TDbf& table, std::string_view utf8) : table_(table), needle_(Folded(utf8)) {}
  bool Contains(std::string_view stored) {
    auto found = known_.find(stored);
    if (found == known_.end())
      found = known_.emplace(std::string(stored), Folded(StoredTextToUtf8(table_, stored)).indexOf(needle_) >= 0).first;
    return found->second;
  }

 private:
  dbf::TDbf& table_;
  icu::UnicodeString needle_;
  // Keyed by the stored bytes, before conversion. The answers hold for this needle only, so a new
  // search needs a new matcher.
  platform::TextMap<bool> known_;
};

struct SearchFields {
  explicit SearchFields(dbf::TDbfFile& file) : printer(file, "PRINTER"), computer(file, "COMPNAME"), user(file, "USERNAME") {}
  bool Match(TextMatcher& matcher, std::span<const uint8_t> image) {
    // A leading '*' is the dBASE mark of a deleted record, which is never a hit. The test for an
    // empty image must come first, as image[0] needs a byte to read.
    if (image.empty() || image[0] == '*') return false;
    return matcher.Contains(printer.Text(image)) || matcher.Contains(computer.Text(image)) ||
           matcher.Contains(user.Text(image));
  }
  dbf::TScanField printer, computer, user;
};

// Physical order: the records after `current`, then from the first.
std::optional<int32_t> FindInPhysicalOrder(dbf::TDbfFile& file, int32_t current, SearchFields& fields,
                                           TextMatcher& matcher) {
  const int32_t count = file.RecordCount();
  // With 10 records and current 4 the ranges are 5 to 10, then 1 to 4, so the current record comes
  // last. With current 10 the first range is 11 to 10 and holds nothing.
  for (const auto& [first, last] : {std::pair{current + 1, count}, std::pair{1, current}}) {
    dbf::TRecordScan scan(file, first, last);
    while (scan.Next())
      if (fields.Match(matcher, scan.Image())) return scan.RecNo();
  }
  return std::nullopt;
}

// A record order: its sequence after the current record, then from the
// start; records appended after the order follow it.
std::optional<int32_t> FindInRecordOrder(dbf::TDbfFile& file, const dbf::TRecordOrder& order, int32_t current,
                                         SearchFields& fields, TextMatcher& matcher) {
  const int32_t covered = order.Covered();
  const int32_t total = std::max(covered, file.RecordCount());
  const auto record_at = [&](int32_t sequence) {
    return sequence <= covered ? order.record_numbers[static_cast<size_t>(sequence - 1)] : sequence;
  };
  // Sequences and record numbers count from 1, the vectors from 0. Past the covered part a
  // record's sequence is its own number.
  const int32_t start = current <= covered ? order.sequence_of[static_cast<size_t>(current - 1)] : current;
  std::vector<uint8_t> image(static_cast<size_t>(file.RecordSize()));
  for (int32_t step = 1; step <= total; ++step) {
    // With total 5 and start 4, step 1 gives 4 % 5 + 1 = 5, step 2 gives 1, and step 5 gives 4
    // again, the current record.
    const int32_t rec_no = record_at((start - 1 + step) % total + 1);
    if (file.ReadRecord(rec_no, image) != file.RecordSize()) continue;
    if (fields.Match(matcher, image)) return rec_no;
  }
  return std::nullopt;
}

// An index order: through the dataset itself, then back where it was.
std::optional<int32_t> FindInDatasetOrder(dbf::TDbf& job_log, int32_t current, SearchFields& fields,
                                          TextMatcher& matcher) {
  const dataset::TBookmark start = job_log.GetBookmark();
  std::optional<int32_t> found;
  job_log.DisableControls();
  try {
    bool wrapped = false;
    job_log.Next();
    while (!found) {
      // The first end of the log sends the walk back to the start; a second one ends it, even if
      // `current` was never met again.
      if (job_log.Eof()) {
        if (wrapped) break;
        wrapped = true;
        job_log.First();
        continue;
      }
      const int32_t rec_no = job_log.PhysicalRecNo();
      if (fields.Match(matcher, job_log.ActiveRecordImage()))
        found = rec_no;
      else if (wrapped && rec_no == current)
        break;
      else
        job_log.Next();
    }
    // Done after a hit too: the caller moves to the record by its number.
    job_log.GotoBookmark(start);
  } catch (...) {
    job_log.EnableControls();
    throw;
  }
  job_log.EnableControls();
  return found;
}

}  // namespace

bool FindNextJob(dbf::TDbf& job_log, std::string_view utf8_text) {
  if (utf8_text.empty() || !job_log.Active() || job_log.IsEmpty()) return false;
  job_log.CheckBrowseMode();
  dbf::TDbfFile& file = *job_log.DbfFile();
  SearchFields fields(file);
  TextMatcher matcher(job_log, utf8_text);
  const int32_t current = job_log.PhysicalRecNo();
  std::optional<int32_t> found;
  if (const dbf::TRecordOrder* order = job_log.RecordOrder())
    found = FindInRecordOrder(file, *order, current, fields, matcher);
  else if (job_log.IndexActive())
    found = FindInDatasetOrder(job_log, current, fields, matcher);
  else
    found = FindInPhysicalOrder(file, current, fields, matcher);
  if (!found) return false;
  // When the current record is the only match, the result is true and the log does not move.
  if (*found != current) job_log.GotoRecordNumber(*found);
  return true;
}

void SortJobLog(dbf::TDbf& job_log, std::string_view field_name, TJobLogOrder order, TProgressObserver& observer) {
  if (order == TJobLogOrder::kPhysical) {
    job_log.ClearRecordOrder();
    return;
  }
  TProgressBar progress(observer);
  // An empty log still gets a range of 1, not 0.
  progress.Start(std::max(job_log.RecordCount(), 1));
  try {
    job_log.SortByField(field_name, order == TJobLogOrder::kDescending,
                        [&](int32_t done, int32_t) { progress.MoveTo(done); });
  } catch (...) {
    progress.Hide();
    throw;
  }
  progress.Hide();
}

}  // namespace pagorix::app
