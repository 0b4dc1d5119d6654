#include "dbf/Dbf_TableCheck.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <cstring>
#include <filesystem>
#include <map>
#include <span>

#include "dbf/Dbf_IdxCur.h"
#include "dbf/Dbf_IdxFile.h"
#include "dbf/Dbf_RecordScan.h"
#include "platform/file_stream.h"

namespace pagorix::dbf {
namespace {

// A key as text when it is printable, else as hexadecimal bytes.
std::string KeyText(std::span<const uint8_t> key) {
  const bool printable = std::all_of(key.begin(), key.end(), [](uint8_t c) { return c >= 0x20 && c != 0x7F; });
  if (printable) {
    // Appended: GCC 12 takes a literal + std::string for an overlapping copy (-Wrestrict).
    std::string text = "'";
    text.append(key.begin(), key.end());
    return text + "'";
  }
  std::string hex = "0x";
  char byte[4];
  for (uint8_t c : key) {
    std::snprintf(byte, sizeof byte, "%02X", c);
    hex += byte;
  }
  return hex;
}

std::span<const uint8_t> Bytes(const std::string& key) {
  return std::span(reinterpret_cast<const uint8_t*>(key.data()), key.size());
}

// A key as the check compares it, written into `out` (the key's length): a
// decimal key in the form written here, so that one another writer stored
// with other bytes for the same value (dBase-family programs keep a digit
// count in byte 1) compares equal; every other key as stored.
void ComparableKey(const TIndexFile& index, std::span<const uint8_t> key, uint8_t* out) {
  const char type = index.KeyType();
  if (index.IndexKind() == ikMultiple && (type == 'N' || type == 'F') && key.size() == 12) {
    std::array<uint8_t, 12> canonical{};
    CanonicalDecimalKey(key.data(), canonical);
    std::memcpy(out, canonical.data(), canonical.size());
    return;
  }
  std::memcpy(out, key.data(), key.size());
}

// Thrown from inside a walk that was asked to stop.
struct TCheckStoppedSignal : std::exception {
  const char* what() const noexcept override { return kCheckStopped.data(); }
};

// Entries or records between two looks at the stop request.
constexpr int64_t kStopLookInterval = 4096;

// Steps count from 1: the first look comes at once.
void LookAtStop(const std::stop_token& stop, int64_t step) {
  if (step % kStopLookInterval == 1 && stop.stop_requested()) throw TCheckStoppedSignal();
}

// What a tag lists for the records 1..count, kept flat: each record's first
// listed key at (record - 1) * key length of one block, and how often it is
// listed. A record's further listings and listings of records outside
// 1..count (both rare: only damage makes them) are kept apart, in the order
// the walk met them.
class TListedKeys {
 public:
  TListedKeys(int32_t count, size_t key_length)
      : count_(count), key_length_(key_length), first_(static_cast<size_t>(count) * key_length),
        times_(static_cast<size_t>(count)) {}

  void Add(int32_t rec_no, std::span<const uint8_t> key) {
    if (InRange(rec_no) && times_[Slot(rec_no)] == 0) {
      std::memcpy(&first_[Slot(rec_no) * key_length_], key.data(), key_length_);
      times_[Slot(rec_no)] = 1;
      return;
    }
    if (InRange(rec_no) && times_[Slot(rec_no)] < kManyTimes) ++times_[Slot(rec_no)];
    others_.emplace(rec_no, std::string(key.begin(), key.end()));
  }

  // How often the record is listed (its first listing not yet taken).
  int64_t Times(int32_t rec_no) const {
    if (!InRange(rec_no) || times_[Slot(rec_no)] == 0) return 0;
    if (times_[Slot(rec_no)] < kManyTimes) return times_[Slot(rec_no)];
    return 1 + static_cast<int64_t>(others_.count(rec_no));
  }
  bool FirstPresent(int32_t rec_no) const { return InRange(rec_no) && times_[Slot(rec_no)] != 0; }
  std::span<const uint8_t> First(int32_t rec_no) const {
    return std::span(&first_[Slot(rec_no) * key_length_], key_length_);
  }
  // The record's first listing is accounted for.
  void TakeFirst(int32_t rec_no) { times_[Slot(rec_no)] = 0; }

  // Takes one listing of the record with exactly `key` (its first listing
  // before the others); false when there is none.
  bool Take(int32_t rec_no, std::span<const uint8_t> key) {
    if (FirstPresent(rec_no) && std::equal(key.begin(), key.end(), First(rec_no).begin())) {
      TakeFirst(rec_no);
      return true;
    }
    const auto [from, to] = others_.equal_range(rec_no);
    for (auto it = from; it != to; ++it) {
      if (std::equal(key.begin(), key.end(), Bytes(it->second).begin(), Bytes(it->second).end())) {
        others_.erase(it);
        return true;
      }
    }
    return false;
  }

  // The lowest-numbered record with a listing not taken, and the first of
  // its listings; false when every listing was taken.
  bool FirstLeft(int32_t& rec_no, std::string& key) const {
    int32_t lowest_first = 0;
    for (int32_t r = 1; r <= count_; ++r)
      if (FirstPresent(r)) {
        lowest_first = r;
        break;
      }
    const bool other = !others_.empty();
    if (lowest_first == 0 && !other) return false;
    if (lowest_first != 0 && (!other || lowest_first <= others_.begin()->first)) {
      rec_no = lowest_first;
      key.assign(First(lowest_first).begin(), First(lowest_first).end());
      return true;
    }
    rec_no = others_.begin()->first;
    key = others_.begin()->second;
    return true;
  }

 private:
  // A count from which the listings are counted in others_.
  static constexpr uint8_t kManyTimes = 255;
  bool InRange(int32_t rec_no) const { return rec_no >= 1 && rec_no <= count_; }
  static size_t Slot(int32_t rec_no) { return static_cast<size_t>(rec_no - 1); }

  int32_t count_;
  size_t key_length_;
  std::vector<uint8_t> first_;
  std::vector<uint8_t> times_;
  std::multimap<int32_t, std::string> others_;
};

// One tag of one open index file: a name for messages and its position.
struct TagToCheck {
  std::string name;
  TIndexFile* file;
  int position;
};

std::vector<TagToCheck> TagsOf(const TDbfFile& table) {
  std::vector<TagToCheck> tags;
  for (const std::unique_ptr<TIndexFile>& file : table.IndexFiles()) {
    if (file->IndexKind() == ikMultiple) {
      for (int i = 0; i < file->TagCount(); ++i) tags.push_back({file->TagName(i), file.get(), i});
    } else {
      tags.push_back({std::filesystem::path(file->FileName()).filename().string(), file.get(), 0});
    }
  }
  return tags;
}

// The records of a first-only tag in the order of their keys (equal keys
// in ascending record-number order), from `keys`: record r's comparable key
// at (r - 1) * key length.
std::vector<int32_t> RecordsByKey(const std::vector<uint8_t>& keys, int32_t count, size_t key_length) {
  std::vector<int32_t> records(static_cast<size_t>(count));
  for (int32_t r = 1; r <= count; ++r) records[static_cast<size_t>(r - 1)] = r;
  const auto key_of = [&](int32_t r) { return &keys[static_cast<size_t>(r - 1) * key_length]; };
  std::sort(records.begin(), records.end(), [&](int32_t a, int32_t b) {
    const int c = std::memcmp(key_of(a), key_of(b), key_length);
    return c != 0 ? c < 0 : a < b;
  });
  return records;
}

// Compares the selected tag `tag` with the records of the table; the first
// difference as text, "" when there is none.
std::string CheckSelectedTag(TDbfFile& table, const TagToCheck& tag, TCheckedTag& checked,
                             const std::stop_token& stop) {
  TIndexFile& index = *tag.file;
  const std::string prefix = "tag " + tag.name + ": ";
  // The tag's key type and length are those of its expression (SelectTag
  // refuses any other), so every key built below has the stored length.
  if (const std::string problem = index.TagFitProblem(); !problem.empty()) return prefix + problem;
  const size_t key_length = static_cast<size_t>(index.KeyLength());
  const int32_t count = table.RecordCount();
  TListedKeys listed(count, key_length);
  std::vector<uint8_t> comparable(key_length);
  int64_t walked = 0;
  const TTagCheckResult tree = CheckTag(index, tag.position, [&](int32_t rec_no, std::span<const uint8_t> key) {
    LookAtStop(stop, ++walked);
    ComparableKey(index, key, comparable.data());
    listed.Add(rec_no, comparable);
  });
  if (!tree.ok) return prefix + tree.problem;
  checked = {tag.name, tree.entry_count, tree.depth};

  const TIndexUniqueness uniqueness = index.Uniqueness();
  // A first-only tag's records, by key: their comparable keys.
  std::vector<uint8_t> record_keys;
  if (uniqueness == kuFirstOnly) record_keys.resize(static_cast<size_t>(count) * key_length);
  TRecordScan scan(table, 1, count);
  // A first-only tag's records that pass its FOR filter (all, without one).
  std::vector<uint8_t> passes;
  if (uniqueness == kuFirstOnly) passes.assign(static_cast<size_t>(count), 1);
  while (scan.Next()) {
    const int32_t rec_no = scan.RecNo();
    LookAtStop(stop, rec_no);
    // A tag with a FOR filter lists no record that fails it.
    if (!index.PassesFilter(scan.Image())) {
      if (listed.Times(rec_no) > 0)
        return prefix + "record " + std::to_string(rec_no) + " is listed, but it does not pass the FOR filter " +
               index.FilterExpression();
      if (uniqueness == kuFirstOnly) passes[static_cast<size_t>(rec_no - 1)] = 0;
      continue;
    }
    const uint8_t* built = index.BuildKey(scan.Image());
    ComparableKey(index, std::span(built, key_length), comparable.data());
    const std::span<const uint8_t> key(comparable);
    if (uniqueness == kuFirstOnly) {
      std::copy(key.begin(), key.end(), record_keys.begin() + static_cast<ptrdiff_t>((rec_no - 1) * key_length));
      continue;
    }
    // A tag that refuses duplicates lets go of a record's key when the
    // record is marked deleted.
    const bool deleted = scan.Deleted();
    const int64_t times = listed.Times(rec_no);
    if (deleted && uniqueness == kuReject) {
      if (times > 0) return prefix + "record " + std::to_string(rec_no) + " is marked deleted but still listed";
      continue;
    }
    if (times == 0) return prefix + "record " + std::to_string(rec_no) + " is missing (its key is " + KeyText(key) + ")";
    if (times > 1)
      return prefix + "record " + std::to_string(rec_no) + " is listed " + std::to_string(times) + " times";
    if (!std::equal(key.begin(), key.end(), listed.First(rec_no).begin()))
      return prefix + "record " + std::to_string(rec_no) + " is listed with key " + KeyText(listed.First(rec_no)) +
             ", its key is " + KeyText(key);
    listed.TakeFirst(rec_no);
  }
  if (scan.Visited() < count) return "record " + std::to_string(scan.Visited() + 1) + " cannot be read";
  if (uniqueness == kuFirstOnly) {
    // A first-only tag lists each key once, with the lowest-numbered record
    // that has it.
    std::vector<int32_t> by_key = RecordsByKey(record_keys, count, key_length);
    std::erase_if(by_key, [&](int32_t r) { return passes[static_cast<size_t>(r - 1)] == 0; });
    const auto key_of = [&](int32_t r) {
      return std::span<const uint8_t>(&record_keys[static_cast<size_t>(r - 1) * key_length], key_length);
    };
    for (size_t first = 0; first < by_key.size();) {
      const std::span<const uint8_t> key = key_of(by_key[first]);
      size_t end = first;
      std::vector<int32_t> holders;
      for (; end < by_key.size() && std::equal(key.begin(), key.end(), key_of(by_key[end]).begin()); ++end) {
        LookAtStop(stop, static_cast<int64_t>(end) + 1);
        if (listed.Take(by_key[end], key)) holders.push_back(by_key[end]);
      }
      if (holders.empty()) return prefix + "key " + KeyText(key) + " is missing";
      if (holders.size() > 1)
        return prefix + "key " + KeyText(key) + " is listed " + std::to_string(holders.size()) + " times";
      if (holders.front() != by_key[first])
        return prefix + "key " + KeyText(key) + " is listed with record " + std::to_string(holders.front()) +
               ", but record " + std::to_string(by_key[first]) + " has it first";
      first = end;
    }
  }
  int32_t rec_no = 0;
  std::string key;
  if (listed.FirstLeft(rec_no, key)) {
    if (rec_no < 1 || rec_no > count)
      return prefix + "lists record " + std::to_string(rec_no) + ", which the table does not have";
    return prefix + "lists record " + std::to_string(rec_no) + " with key " + KeyText(Bytes(key)) +
           ", which is not its key";
  }
  return {};
}

// Selects a tag for the walk (its node geometry and key expression) and
// restores the file's former selection when the scope ends.
class SelectionKeeper {
 public:
  explicit SelectionKeeper(TIndexFile& file)
      : file_(file), selected_(file.SelectedTag()), ready_(file.TagReady()) {}
  ~SelectionKeeper() {
    try {
      if (ready_)
        file_.SelectTag(selected_);
      else
        file_.PointAtTag(selected_);
    } catch (const std::exception&) {
      // The selection was valid before the check; a failure to compile its
      // expression again leaves the tag unready, as it would be after open.
    }
  }
  SelectionKeeper(const SelectionKeeper&) = delete;
  SelectionKeeper& operator=(const SelectionKeeper&) = delete;

 private:
  TIndexFile& file_;
  int selected_;
  bool ready_;
};

}  // namespace

namespace {

// The index files a table has open besides its production index.
std::vector<std::string> OtherIndexFiles(const TDbfFile& table) {
  std::vector<std::string> index_paths;
  for (const std::unique_ptr<TIndexFile>& file : table.IndexFiles())
    if (file.get() != table.MdxFile()) index_paths.push_back(file->FileName());
  return index_paths;
}

// Other handles may have changed the files since a shared writing handle
// read its tag headers, and it may keep the page it wrote last: a handle of
// its own reads what the files hold now.
bool NeedsHandleOfItsOwn(const TDbfFile& table) { return table.IsShared() && table.Mode() != pmReadOnly; }

// Runs `check` on the table file `path` opened read-only with its
// production index and the single-index files `index_paths`; a table or
// index file that cannot be opened is a difference.
std::string WithReadOnlyHandle(const std::string& path, const std::vector<std::string>& index_paths,
                               const std::function<std::string(TDbfFile&)>& check) {
  try {
    TDbfFile table(path);
    table.SetMode(pmReadOnly);
    table.Open();
    if (table.AbortOpen() || !table.Opened()) return "the table cannot be opened";
    for (const std::string& name : index_paths) {
      if (!platform::FileStream::Exists(name)) return "index file " + name + " does not exist";
      if (!table.OpenIndex(name, "", 0, false)) return "index file " + name + " cannot be used";
    }
    return check(table);
  } catch (const std::exception& error) {
    return error.what();
  }
}

// Whether the tag lists record `rec_no` under `key` (the key as the tag
// stores it): an entry of that key and record. Equal keys stand in
// ascending record-number order, so the entries of the key are passed
// until that record's place.
bool ListsRecord(TIndexFile& index, const uint8_t* key, int32_t rec_no) {
  TIndexCursor cursor(index);
  if (!cursor.SeekKey(key, smExact)) return false;
  for (;;) {
    const int32_t listed = cursor.GetRecordNumber();
    if (listed == rec_no) return true;
    if (listed > rec_no || !cursor.MoveNext()) return false;
    const uint8_t* next = cursor.CurrentKey();
    if (!next || index.CompareKeys(next, key) != 0) return false;
  }
}

std::string CheckNewestOfSelectedTag(TDbfFile& table, const TagToCheck& tag, int32_t first) {
  TIndexFile& index = *tag.file;
  const std::string prefix = "tag " + tag.name + ": ";
  if (const std::string problem = index.TagFitProblem(); !problem.empty()) return prefix + problem;
  const size_t key_length = static_cast<size_t>(index.KeyLength());
  const TIndexUniqueness uniqueness = index.Uniqueness();
  std::vector<uint8_t> key(key_length);
  TRecordScan scan(table, first, table.RecordCount());
  while (scan.Next()) {
    const int32_t rec_no = scan.RecNo();
    if (scan.Deleted() && uniqueness == kuReject) continue;
    if (!index.PassesFilter(scan.Image())) continue;  // a FOR filter leaves it out
    const uint8_t* built = index.BuildKey(scan.Image());
    std::copy(built, built + key_length, key.begin());
    if (uniqueness == kuFirstOnly) {
      // Listed with the first record that has it, which may be older.
      TIndexCursor cursor(index);
      if (!cursor.SeekKey(key.data(), smExact) || cursor.GetRecordNumber() > rec_no)
        return prefix + "key " + KeyText(key) + " is missing";
      continue;
    }
    if (!ListsRecord(index, key.data(), rec_no))
      return prefix + "record " + std::to_string(rec_no) + " is missing (its key is " + KeyText(key) + ")";
  }
  if (scan.Visited() < scan.Count()) return "record " + std::to_string(first + scan.Visited()) + " cannot be read";
  return {};
}

// The damaged production index of `table`, opened read-only so that each
// of its tags can be checked on its own (a tag whose tree cannot be loaded
// does not keep the others from it); null when even that fails.
std::unique_ptr<TIndexFile> OpenDamagedIndex(TDbfFile& table) {
  try {
    auto file = std::make_unique<TIndexFile>(&table, table.DamagedIndexFile());
    file->SetMode(pmReadOnly);
    file->SetToleratesDamagedTags(true);
    file->Open();
    if (file->Unusable()) return nullptr;
    return file;
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

}  // namespace

std::string CheckTableIndexes(TDbfFile& table, const std::function<void(const TCheckedTag&)>& on_tag_ok,
                              std::stop_token stop) {
  if (NeedsHandleOfItsOwn(table)) return CheckTableFile(table.FileName(), OtherIndexFiles(table), on_tag_ok, stop);
  std::vector<std::string> differences;
  std::vector<TagToCheck> tags;
  // A production index the table does not use (set aside, or missing) is
  // a difference in itself; one set aside as damaged has its tags checked
  // one by one, each damaged one named.
  std::unique_ptr<TIndexFile> damaged;
  if (!table.IndexProblem().empty()) {
    differences.push_back(table.IndexProblem());
    if (!table.DamagedIndexFile().empty()) damaged = OpenDamagedIndex(table);
    if (damaged)
      for (int i = 0; i < damaged->TagCount(); ++i) tags.push_back({damaged->TagName(i), damaged.get(), i});
  }
  for (const TagToCheck& tag : TagsOf(table)) tags.push_back(tag);
  for (const TagToCheck& tag : tags) {
    TCheckedTag checked;
    std::string difference;
    {
      SelectionKeeper keeper(*tag.file);
      try {
        tag.file->SelectTag(tag.position);
        difference = CheckSelectedTag(table, tag, checked, stop);
        if (difference.empty() && tag.file == damaged.get() && !damaged->TagLoadProblem(tag.position).empty())
          difference = "tag " + tag.name + ": " + damaged->TagLoadProblem(tag.position);
      } catch (const TCheckStoppedSignal&) {
        return std::string(kCheckStopped);
      } catch (const std::exception& error) {
        // A tag that does not fit its expression, a tree that cannot be read.
        difference = "tag " + tag.name + ": " + error.what();
      }
    }
    // One line per tag.
    for (char& c : difference)
      if (c == '\n' || c == '\r') c = ' ';
    if (!difference.empty())
      differences.push_back(difference);
    else if (on_tag_ok)
      on_tag_ok(checked);
  }
  return JoinLines(differences);
}

std::string CheckTableFile(const std::string& path, const std::vector<std::string>& index_paths,
                           const std::function<void(const TCheckedTag&)>& on_tag_ok, std::stop_token stop) {
  return WithReadOnlyHandle(path, index_paths,
                            [&](TDbfFile& table) { return CheckTableIndexes(table, on_tag_ok, stop); });
}

std::string CheckNewestRecords(TDbfFile& table, int32_t records) {
  if (!table.IndexProblem().empty()) return table.IndexProblem();
  if (NeedsHandleOfItsOwn(table))
    return WithReadOnlyHandle(table.FileName(), OtherIndexFiles(table),
                              [&](TDbfFile& own) { return CheckNewestRecords(own, records); });
  const int32_t first = std::max(table.RecordCount() - std::max(records, 0), 0) + 1;
  for (const TagToCheck& tag : TagsOf(table)) {
    std::string difference;
    {
      SelectionKeeper keeper(*tag.file);
      try {
        tag.file->SelectTag(tag.position);
        difference = CheckNewestOfSelectedTag(table, tag, first);
      } catch (const std::exception& error) {
        difference = "tag " + tag.name + ": " + error.what();
      }
    }
    if (!difference.empty()) return difference;
  }
  return {};
}

}  // namespace pagorix::dbf
