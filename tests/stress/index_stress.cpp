// index_stress: the index engine under load, for tests/stress/run_stress.sh.
//
//   index_stress create DIR
//       t.dbf in DIR with five tags in t.mdx (NAME, NUM, DAYS = DTOS(DAY),
//       CODE unique, DOWN = NAME descending) and two single-index files
//       a.ndx (UPPER(NAME)) and b.ndx (NUM).
//   index_stress write DIR WRITER COUNT
//       Opens the table shared, as the program does, with both single-index
//       files, and appends COUNT records (every seventh step edits one of
//       its own records instead); keys repeat across writers.
//   index_stress verify DIR
//       The whole-table check of every tag and file, then a search of every
//       record's key in every tag: each finds that record. Exit 1 naming
//       the first difference.
//   index_stress deep DIR KEYS
//       A tag of 100-byte keys (nine to a node) filled with KEYS keys in
//       random order, exclusively: its depth, the tree check, and every key
//       found.
//   index_stress walk DIR rw|ro STOP_FILE [--errors-allowed]
//       Opens the table shared, read-write or read-only, with both
//       single-index files, and walks every tag in its order, again and
//       again until STOP_FILE exists: each step must go on in the tag's
//       order (keys in the tag's direction, equal keys by rising record
//       number), whatever other processes change meanwhile. Exit 1 on a
//       step that goes back, or on any error unless errors are allowed
//       (the table is then opened again and the walks go on).
//   index_stress cut DIR SECONDS
//       For SECONDS, over and over: cuts t.mdx or a.ndx to half its length
//       and, a moment later, writes the bytes back (the same file all
//       along), as a program that ignores the locks would.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <algorithm>
#include <random>
#include <tuple>
#include <string>
#include <thread>
#include <vector>

#include "dbf/Dbf_DbfFile.h"
#include "dbf/Dbf_IdxCur.h"
#include "dbf/Dbf_IdxFile.h"
#include "dbf/Dbf_TableCheck.h"

namespace {

using namespace pagorix::dbf;

std::string Table(const std::string& dir) { return dir + "/t.dbf"; }
// The order matters: Create takes the first path for UPPER(NAME) and the second for NUM.
std::vector<std::string> SingleFiles(const std::string& dir) { return {dir + "/a.ndx", dir + "/b.ndx"}; }

// The value is passed as a string with its terminating zero, which the span's length includes. The
// field must exist in the table; a value that EncodeField refuses ends the run by exception.
void Put(TDbfFile& table, std::vector<uint8_t>& record, const char* field, const std::string& text) {
  std::string value = text + '\0';
  if (!table.EncodeField(table.FindField(field)->Index(), pagorix::dataset::ftString, record,
                         std::span(reinterpret_cast<const uint8_t*>(value.data()), value.size())))
    throw std::runtime_error(std::string("value does not fit ") + field);
}

// Blanks the record first, so an edit leaves nothing of the old values. NAME repeats every 500
// steps within a writer (steps 3 and 503 of writer 1 both give "w1-3"), while NUM and CODE are
// drawn from ranges shared by all writers and so collide between them.
void Fill(TDbfFile& table, std::vector<uint8_t>& record, int writer, int i, std::mt19937& random) {
  table.BlankRecord(record);
  char day[16];
  // Days stop at 28, so that every month and year drawn gives a real date.
  std::snprintf(day, sizeof day, "%04d%02d%02d", 1990 + static_cast<int>(random() % 30),
                1 + static_cast<int>(random() % 12), 1 + static_cast<int>(random() % 28));
  Put(table, record, "NAME", "w" + std::to_string(writer) + "-" + std::to_string(i % 500));
  // From -1000 to 1000, so negative keys occur too. The cast comes before the subtraction because
  // the generator's numbers are unsigned and would wrap below zero.
  Put(table, record, "NUM", std::to_string(static_cast<int>(random() % 2001) - 1000));
  Put(table, record, "DAY", day);
  Put(table, record, "CODE", "c" + std::to_string(random() % 5000));
}

int Create(const std::string& dir) {
  TDbfFieldDefs defs;
  for (const auto& [name, letter, width] : {std::tuple{"NAME", 'C', 20}, std::tuple{"NUM", 'N', 10},
                                             std::tuple{"DAY", 'D', 8}, std::tuple{"CODE", 'C', 8}}) {
    TDbfFieldDef& def = defs.Add();
    def.SetFieldName(name);
    def.SetNativeFieldType(letter);
    def.SetSize(width);
    def.SetNativeFieldType(letter);
  }
  CreateTableFile(Table(dir), dlBase4, defs);
  TDbfFile table(Table(dir));
  table.SetMode(pmExclusiveOpen);
  table.Open();
  // The last argument asks for the index to be created; Write and Verify pass false and an empty
  // expression to open what is made here. A bare name becomes a tag, a path a file of its own.
  table.OpenIndex("NAME", "NAME", 0, true);
  table.OpenIndex("NUM", "NUM", 0, true);
  table.OpenIndex("DAYS", "DTOS(DAY)", 0, true);
  table.OpenIndex("CODE", "CODE", ixUnique, true);
  table.OpenIndex("DOWN", "NAME", ixDescending, true);
  table.OpenIndex(SingleFiles(dir)[0], "UPPER(NAME)", 0, true);
  table.OpenIndex(SingleFiles(dir)[1], "NUM", 0, true);
  table.Close();
  return 0;
}

int Write(const std::string& dir, int writer, int count) {
  TDbfFile table(Table(dir));
  table.SetMode(pmReadWriteOpen);
  table.Open();
  // These files have to be open before the first append, so that the records written here enter
  // them as well.
  for (const std::string& name : SingleFiles(dir))
    if (!table.OpenIndex(name, "", 0, false)) throw std::runtime_error(name + " cannot be used");
  // The seed depends on the writer number alone (1 for writer 0, 7920 for writer 1): writers draw
  // different sequences, and a repeated run draws the same ones.
  std::mt19937 random(static_cast<uint32_t>(writer * 7919 + 1));
  std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
  // The numbers of the records this writer appended. Edits choose from these only, so no writer
  // changes another's record.
  std::vector<int32_t> mine;
  for (int i = 0; i < count; ++i) {
    // Steps 6, 13, 20 and so on edit, so COUNT 14 appends 12 records and edits 2. The empty check
    // keeps the modulo below from dividing by zero.
    if (i % 7 == 6 && !mine.empty()) {
      const int32_t rec_no = mine[random() % mine.size()];
      // The lock comes before the new values are filled in, and PostEdit writes them to the same
      // record number.
      table.LockRecordForEdit(rec_no, record);
      Fill(table, record, writer, i, random);
      table.PostEdit(rec_no, record);
      continue;
    }
    Fill(table, record, writer, i, random);
    table.AppendRecord(record);
    // Asked of the table, because other processes append in between and the number cannot be
    // worked out from i.
    mine.push_back(table.LastAppendedRecord());
  }
  table.Close();
  return 0;
}

int Verify(const std::string& dir) {
  // The structure is checked first; the searches below run only on files that passed.
  const std::string difference = CheckTableFile(Table(dir), SingleFiles(dir));
  if (!difference.empty()) {
    std::fprintf(stderr, "check: %s\n", difference.c_str());
    return 1;
  }
  TDbfFile table(Table(dir));
  table.SetMode(pmReadOnly);
  table.Open();
  for (const std::string& name : SingleFiles(dir)) table.OpenIndex(name, "", 0, false);
  std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
  int64_t searches = 0;
  for (const std::unique_ptr<TIndexFile>& file : table.IndexFiles()) {
    // A single-index file counts as one tag, so the loop below serves both kinds.
    const int tags = file->IndexKind() == ikMultiple ? file->TagCount() : 1;
    for (int tag = 0; tag < tags; ++tag) {
      file->SelectTag(tag);
      for (int32_t rec_no = 1; rec_no <= table.RecordCount(); ++rec_no) {
        table.ReadRecord(rec_no, record);
        const uint8_t* built = file->BuildKey(record);
        // Copied, so that the search key does not depend on the memory BuildKey returned.
        const std::vector<uint8_t> key(built, built + file->KeyLength());
        file->SetUserKey(key.data());
        // A first-only tag lists one record of each key: the search is
        // for the key there.
        file->SetUserRecNo(file->Uniqueness() == kuNone ? rec_no : -2);
        // Zero means found. If records 3 and 90 share a CODE, the unique tag lists one of them,
        // yet both searches must succeed, since they ask for the key alone.
        if (file->LocateKey(false) != 0) {
          std::fprintf(stderr, "%s tag %d: the key of record %d is not found\n", file->FileName().c_str(), tag, rec_no);
          return 1;
        }
        ++searches;
      }
    }
  }
  std::printf("verified %d records, %lld searches\n", table.RecordCount(), static_cast<long long>(searches));
  return 0;
}

// Works on the index directly: the table stays empty and only supplies the LONGKEY field for the
// tag's expression. Long keys make a deep tree from few entries: 100 bytes and a 4-byte record
// number take 104, and 1016 / 104 leaves nine to a node.
int Deep(const std::string& dir, int keys) {
  TDbfFieldDefs defs;
  TDbfFieldDef& def = defs.Add();
  def.SetFieldName("LONGKEY");
  def.SetNativeFieldType('C');
  def.SetSize(100);
  def.SetNativeFieldType('C');
  const std::string path = dir + "/deep.dbf";
  CreateTableFile(path, dlBase4, defs);
  TDbfFile table(path);
  table.SetMode(pmExclusiveOpen);
  table.Open();
  TIndexFile index(&table, dir + "/deep.mdx");
  index.SetMode(pmExclusiveCreate);
  index.Open();
  index.AddTag("LONGKEY", "LONGKEY", 0);
  // Nine digits with leading zeros, then dots up to 100 bytes, so byte order equals number order.
  // Only the digits are copied: the terminating zero of head would otherwise end up inside the
  // key.
  auto key_of = [](int n) {
    char head[16];
    std::snprintf(head, sizeof head, "%09d", n);
    std::string key(100, '.');
    std::memcpy(key.data(), head, 9);
    return key;
  };
  std::vector<int> order(static_cast<size_t>(keys));
  for (int i = 0; i < keys; ++i) order[static_cast<size_t>(i)] = i;
  // Shuffled keys land all over the tree, where rising ones would keep to its right edge. The
  // fixed seed repeats the order from run to run.
  std::shuffle(order.begin(), order.end(), std::mt19937(2026));
  const auto start = std::chrono::steady_clock::now();
  for (int n : order) {
    const std::string key = key_of(n);
    index.SetUserKey(reinterpret_cast<const uint8_t*>(key.data()));
    // Record numbers start at 1, so key n belongs to record n + 1; the search below relies on the
    // same pairing.
    index.SetUserRecNo(n + 1);
    index.InsertUserKey();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const TTagCheckResult check = CheckTag(index, 0);
  if (!check.ok) {
    std::fprintf(stderr, "deep: %s\n", check.problem.c_str());
    return 1;
  }
  for (int n = 0; n < keys; ++n) {
    const std::string key = key_of(n);
    index.SetUserKey(reinterpret_cast<const uint8_t*>(key.data()));
    index.SetUserRecNo(n + 1);
    // Finding the key is not enough: the leaf must also stand on the record that was inserted with
    // it.
    if (index.LocateKey(false) != 0 || index.LeafPage()->CurrentRecNo() != n + 1) {
      std::fprintf(stderr, "deep: key %d not found\n", n);
      return 1;
    }
  }
  std::printf("deep: %lld keys, depth %d, inserted in %.1f s, every key found\n",
              static_cast<long long>(check.entry_count), check.depth, seconds);
  // Every key can be found and the tag still hold surplus entries, so the count decides the exit
  // code too.
  return check.entry_count == keys ? 0 : 1;
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

struct WalkCounts {
  int64_t walks = 0, entries = 0, errors = 0, inversions = 0;
};

// One walk of the selected tag of `index` from its first entry to its last.
void WalkTag(TIndexFile& index, WalkCounts& counts) {
  TIndexCursor cursor(index);
  const int32_t length = index.KeyLength();
  std::vector<uint8_t> previous(static_cast<size_t>(length));
  int32_t previous_rec_no = 0;
  bool first = true;
  cursor.MoveFirst();
  while (cursor.MoveNext()) {
    const uint8_t* key = cursor.CurrentKey();
    const int32_t rec_no = cursor.GetRecordNumber();
    if (!key || rec_no <= 0) throw std::runtime_error("a step stands on no entry");
    if (!first) {
      int order = index.CompareKeys(previous.data(), key);
      if (index.Descending()) order = -order;
      if (order > 0 || (order == 0 && previous_rec_no >= rec_no)) {
        ++counts.inversions;
        std::fprintf(stderr, "walk: %s tag %s: record %d after record %d goes back\n", index.FileName().c_str(),
                     index.TagDisplayName().c_str(), rec_no, previous_rec_no);
      }
    }
    std::copy(key, key + length, previous.begin());
    previous_rec_no = rec_no;
    first = false;
    ++counts.entries;
  }
  ++counts.walks;
}

int Walk(const std::string& dir, bool read_write, const std::string& stop_file, bool errors_allowed) {
  WalkCounts counts;
  while (!Exists(stop_file)) {
    try {
      TDbfFile table(Table(dir));
      table.SetMode(read_write ? pmReadWriteOpen : pmReadOnly);
      table.Open();
      for (const std::string& name : SingleFiles(dir))
        if (!table.OpenIndex(name, "", 0, false)) throw std::runtime_error(name + " cannot be used");
      while (!Exists(stop_file)) {
        for (const std::unique_ptr<TIndexFile>& file : table.IndexFiles()) {
          const int tags = file->IndexKind() == ikMultiple ? file->TagCount() : 1;
          for (int tag = 0; tag < tags; ++tag) {
            file->SelectTag(tag);
            WalkTag(*file, counts);
          }
        }
      }
      table.Close();
    } catch (const std::exception& error) {
      ++counts.errors;
      if (!errors_allowed) std::fprintf(stderr, "walk: %s\n", error.what());
    }
  }
  std::printf("walk (%s): %lld walks, %lld entries, %lld errors, %lld steps back\n", read_write ? "rw" : "ro",
              static_cast<long long>(counts.walks), static_cast<long long>(counts.entries),
              static_cast<long long>(counts.errors), static_cast<long long>(counts.inversions));
  return counts.inversions > 0 || (counts.errors > 0 && !errors_allowed) ? 1 : 0;
}

int Cut(const std::string& dir, double seconds) {
  const std::string files[] = {dir + "/t.mdx", SingleFiles(dir)[0]};
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int64_t cuts = 0;
  for (size_t i = 0; std::chrono::steady_clock::now() < end; ++i) {
    const std::string& path = files[i % 2];
    const int fd = ::open(path.c_str(), O_RDWR);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    std::vector<uint8_t> bytes(static_cast<size_t>(::lseek(fd, 0, SEEK_END)));
    const bool read_whole = ::pread(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
    if (read_whole && ::ftruncate(fd, static_cast<off_t>(bytes.size() / 2)) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (::pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
        ::close(fd);
        throw std::runtime_error("cannot write back " + path);
      }
      ++cuts;
    }
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::printf("cut: %lld cuts\n", static_cast<long long>(cuts));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "create") return Create(args[1]);
    if (args.size() == 4 && args[0] == "write") return Write(args[1], std::atoi(args[2].c_str()), std::atoi(args[3].c_str()));
    if (args.size() == 2 && args[0] == "verify") return Verify(args[1]);
    if (args.size() == 3 && args[0] == "deep") return Deep(args[1], std::atoi(args[2].c_str()));
    if ((args.size() == 4 || (args.size() == 5 && args[4] == "--errors-allowed")) && args[0] == "walk" &&
        (args[2] == "rw" || args[2] == "ro"))
      return Walk(args[1], args[2] == "rw", args[3], args.size() == 5);
    if (args.size() == 3 && args[0] == "cut") return Cut(args[1], std::atof(args[2].c_str()));
    std::fprintf(stderr, "usage: index_stress create|write|verify|deep|walk|cut DIR ...\n");
    return 2;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "index_stress: %s\n", error.what());
    return 1;
  }
}
