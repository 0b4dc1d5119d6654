#include "dbf/Dbf_TableCheck.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <span>

#include "dbf/Dbf_IdxFile.h"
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

// A key as the check compares it: a decimal key in the form written here,
// so that one another writer stored with other bytes for the same value
// (dBase-family programs keep a digit count in byte 1) compares equal;
// every other key as stored.
std::string ComparableKey(const TIndexFile& index, std::span<const uint8_t> key) {
  const char type = index.KeyType();
  if (index.IndexKind() == ikMultiple && (type == 'N' || type == 'F') && key.size() == 12) {
    std::array<uint8_t, 12> canonical{};
    CanonicalDecimalKey(key.data(), canonical);
    return std::string(canonical.begin(), canonical.end());
  }
  return std::string(key.begin(), key.end());
}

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

// Compares the selected tag `tag` with the records of the table; the first
// difference as text, "" when there is none.
std::string CheckSelectedTag(TDbfFile& table, const TagToCheck& tag, TCheckedTag& checked) {
  TIndexFile& index = *tag.file;
  const std::string prefix = "tag " + tag.name + ": ";
  std::map<int32_t, std::vector<std::string>> listed;  // record -> keys the tag lists for it
  // The tag's key type and length are those of its expression (SelectTag
  // refuses any other), so every key built below has the stored length.
  if (const std::string problem = index.TagFitProblem(); !problem.empty()) return prefix + problem;
  const TTagCheckResult tree = CheckTag(index, tag.position, [&](int32_t rec_no, std::span<const uint8_t> key) {
    listed[rec_no].push_back(ComparableKey(index, key));
  });
  if (!tree.ok) return prefix + tree.problem;
  checked = {tag.name, tree.entry_count, tree.depth};

  const size_t key_length = static_cast<size_t>(index.KeyLength());
  const TIndexUniqueness uniqueness = index.Uniqueness();
  std::vector<uint8_t> image(static_cast<size_t>(table.RecordSize()));
  std::map<std::string, std::vector<int32_t>> first_only;  // key -> records that have it
  const int32_t count = table.RecordCount();
  for (int32_t rec_no = 1; rec_no <= count; ++rec_no) {
    if (table.ReadRecord(rec_no, image) != table.RecordSize())
      return "record " + std::to_string(rec_no) + " cannot be read";
    // A tag with a FOR filter lists no record that fails it.
    if (!index.PassesFilter(image)) {
      if (listed.count(rec_no))
        return prefix + "record " + std::to_string(rec_no) + " is listed, but it does not pass the FOR filter " +
               index.FilterExpression();
      continue;
    }
    const uint8_t* built = index.BuildKey(image);
    const std::string key = ComparableKey(index, std::span(built, key_length));
    if (uniqueness == kuFirstOnly) {
      first_only[key].push_back(rec_no);
      continue;
    }
    // A tag that refuses duplicates lets go of a record's key when the
    // record is marked deleted.
    const bool deleted = image[0] == '*';
    auto it = listed.find(rec_no);
    if (deleted && uniqueness == kuReject) {
      if (it != listed.end())
        return prefix + "record " + std::to_string(rec_no) + " is marked deleted but still listed";
      continue;
    }
    if (it == listed.end())
      return prefix + "record " + std::to_string(rec_no) + " is missing (its key is " + KeyText(Bytes(key)) + ")";
    if (it->second.size() > 1)
      return prefix + "record " + std::to_string(rec_no) + " is listed " + std::to_string(it->second.size()) +
             " times";
    if (it->second.front() != key)
      return prefix + "record " + std::to_string(rec_no) + " is listed with key " + KeyText(Bytes(it->second.front())) +
             ", its key is " + KeyText(Bytes(key));
    listed.erase(it);
  }
  // A first-only tag lists each key once, with the lowest-numbered record
  // that has it (records are collected in ascending order).
  for (const auto& [key, records] : first_only) {
    std::vector<int32_t> holders;
    for (int32_t rec_no : records) {
      auto it = listed.find(rec_no);
      if (it == listed.end()) continue;
      auto match = std::find(it->second.begin(), it->second.end(), key);
      if (match == it->second.end()) continue;
      holders.push_back(rec_no);
      it->second.erase(match);
      if (it->second.empty()) listed.erase(it);
    }
    if (holders.empty()) return prefix + "key " + KeyText(Bytes(key)) + " is missing";
    if (holders.size() > 1)
      return prefix + "key " + KeyText(Bytes(key)) + " is listed " + std::to_string(holders.size()) + " times";
    if (holders.front() != records.front())
      return prefix + "key " + KeyText(Bytes(key)) + " is listed with record " + std::to_string(holders.front()) +
             ", but record " + std::to_string(records.front()) + " has it first";
  }
  if (!listed.empty()) {
    const auto& [rec_no, keys] = *listed.begin();
    if (rec_no < 1 || rec_no > count)
      return prefix + "lists record " + std::to_string(rec_no) + ", which the table does not have";
    return prefix + "lists record " + std::to_string(rec_no) + " with key " + KeyText(Bytes(keys.front())) +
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

std::string CheckTableIndexes(TDbfFile& table, const std::function<void(const TCheckedTag&)>& on_tag_ok) {
  if (table.IsShared() && table.Mode() != pmReadOnly) {
    // Other handles may have changed the files since this handle read its
    // tag headers, and it may keep the page it wrote last: a handle of its
    // own reads what the files hold now.
    std::vector<std::string> index_paths;
    for (const std::unique_ptr<TIndexFile>& file : table.IndexFiles())
      if (file.get() != table.MdxFile()) index_paths.push_back(file->FileName());
    return CheckTableFile(table.FileName(), index_paths, on_tag_ok);
  }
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
        difference = CheckSelectedTag(table, tag, checked);
        if (difference.empty() && tag.file == damaged.get() && !damaged->TagLoadProblem(tag.position).empty())
          difference = "tag " + tag.name + ": " + damaged->TagLoadProblem(tag.position);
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
                           const std::function<void(const TCheckedTag&)>& on_tag_ok) {
  try {
    TDbfFile table(path);
    table.SetMode(pmReadOnly);
    table.Open();
    if (table.AbortOpen() || !table.Opened()) return "the table cannot be opened";
    for (const std::string& name : index_paths) {
      if (!platform::FileStream::Exists(name)) return "index file " + name + " does not exist";
      if (!table.OpenIndex(name, "", 0, false)) return "index file " + name + " cannot be used";
    }
    return CheckTableIndexes(table, on_tag_ok);
  } catch (const std::exception& error) {
    return error.what();
  }
}

}  // namespace pagorix::dbf
