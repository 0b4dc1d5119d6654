// Model-based test of the B-tree: thousands of random inserts and
// deletions on tags of every kind, checked after every step against a
// plain model of the entries and by the tree checker. Reproducible from the
// seed (PAGORIX_INDEX_SEED overrides it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>

#include "dbf/Dbf_IdxFile.h"
#include "support/index_support.h"

namespace pagorix::testing {
namespace {

using namespace dbf;

// kShortCharacter: 4-byte keys, whose full leaves end exactly at the node's
// end (127 entries of 8 bytes), so no slot follows the last entry.
enum KeyKind { kCharacter, kShortCharacter, kDecimal, kDouble };

// One parameter set of the model test. The key kind has to suit the index file and the key length
// of its tag: make_key writes 12 bytes for kDecimal and 8 for kDouble into a buffer of KeyLength()
// bytes.
struct ModelCase {
  const char* name;
  const char* index_file;
  KeyKind keys;
  TIndexOptions options;
  int steps;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case by name instead
// of dumping the bytes of the struct.
void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.name; }

// The variable is read as decimal. Text that does not begin with a number, an empty value
// included, gives seed 0, not the default.
uint32_t Seed() {
  const char* text = std::getenv("PAGORIX_INDEX_SEED");
  return text ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : 20261219u;
}

class IndexModelTest : public ::testing::TestWithParam<ModelCase> {};

TEST_P(IndexModelTest, RandomInsertsAndDeletionsMatchTheModel) {
  const ModelCase& c = GetParam();
  const uint32_t seed = Seed();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (set PAGORIX_INDEX_SEED to repeat)");
  std::mt19937 random(seed);
  // The table has a column for each key kind, so all cases share it and only the tag's expression
  // differs.
  IndexedTable t({{"NAME", dataset::ftString, 20, 0}, {"AMOUNT", dataset::ftFloat, 12, 3}, {"CODE", dataset::ftString, 4, 0}},
                 c.index_file);
  TIndexFile& index = t.index();
  index.AddTag(c.keys == kCharacter ? "NAME" : c.keys == kShortCharacter ? "CODE" : "AMOUNT", "MODEL", c.options);
  const size_t key_length = static_cast<size_t>(index.KeyLength());
  const TIndexUniqueness uniqueness = index.Uniqueness();

  // Draws from only 400 values, so thousands of steps meet duplicates often. For the numeric
  // kinds, n from 0 to 399 gives -100.0 to 99.5 in halves: 199 gives -0.5 and 201 gives 0.5.
  auto make_key = [&]() {
    std::string key(key_length, '\0');
    const int n = std::uniform_int_distribution<int>(0, 399)(random);
    if (c.keys == kCharacter || c.keys == kShortCharacter) {
      char text[21];
      std::snprintf(text, sizeof text, c.keys == kCharacter ? "K%04d" : "%04d", n);
      key = PaddedKey(text, key_length);
    } else {
      // Halves around zero make keys that differ in bytes but compare
      // equal (0.5 and -0.5 in a decimal key).
      const double value = (n - 200) / 2.0;
      if (c.keys == kDecimal)
        MakeDecimalKey(value, std::span<uint8_t, 12>(reinterpret_cast<uint8_t*>(key.data()), 12));
      else
        std::memcpy(key.data(), &value, 8);
    }
    return key;
  };
  // Equality has to be the tag's own, not that of the bytes, or the model would miss duplicates
  // that the index sees.
  auto compare = [&](const std::string& a, const std::string& b) {
    return index.CompareTagKeys(0, reinterpret_cast<const uint8_t*>(a.data()), reinterpret_cast<const uint8_t*>(b.data()));
  };
  // Record numbers break ties between equal keys, and no two entries share one, so the sorted
  // order is unique. Both sides of each comparison are sorted this way, so it tests which entries
  // exist, not the order in which the tree returns them.
  auto in_order = [&](std::vector<IndexEntry> entries) {
    std::sort(entries.begin(), entries.end(), [&](const IndexEntry& a, const IndexEntry& b) {
      const int r = compare(a.key, b.key);
      return r < 0 || (r == 0 && a.rec_no < b.rec_no);
    });
    return entries;
  };
  auto set_user_key = [&](const std::string& key, int32_t rec_no) {
    index.SetUserKey(reinterpret_cast<const uint8_t*>(key.data()));
    index.SetUserRecNo(rec_no);
  };

  std::vector<IndexEntry> model;
  // Goes up on every attempted insert, even one that is refused or not listed, so a record number
  // is never used twice.
  int32_t next_rec_no = 1;
  for (int step = 0; step < c.steps; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    // An empty model forces an insert, because the choice of a victim below needs at least one
    // entry. Otherwise about 60% of steps insert, 28% delete a listed entry and 12% try an absent
    // one, so a tag that keeps duplicates ends 3000 steps with roughly 960 entries.
    const bool insert = model.empty() || std::uniform_int_distribution<int>(0, 99)(random) < 60;
    if (insert) {
      const std::string key = make_key();
      const int32_t rec_no = next_rec_no++;
      const bool present = std::any_of(model.begin(), model.end(), [&](const IndexEntry& e) { return compare(e.key, key) == 0; });
      set_user_key(key, rec_no);
      // A duplicate has three outcomes: kuReject throws, kuNone lists it, and any other rule
      // accepts the call without listing it. The model grows only when the tag does.
      if (present && uniqueness == kuReject) {
        ASSERT_THROW(index.InsertUserKey(), EDbfError);
      } else {
        index.InsertUserKey();
        if (!present || uniqueness == kuNone) model.push_back({rec_no, key});
      }
    } else if (std::uniform_int_distribution<int>(0, 9)(random) < 7) {
      const size_t at = std::uniform_int_distribution<size_t>(0, model.size() - 1)(random);
      const IndexEntry victim = model[at];
      set_user_key(victim.key, victim.rec_no);
      ASSERT_TRUE(index.DeleteUserKey());
      model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
    } else {
      // A key with a record number the tag does not list: nothing goes.
      const std::string absent = make_key();
      // Above every record number given out so far, so no entry matches even when the key itself
      // is listed.
      set_user_key(absent, next_rec_no + 1000);
      ASSERT_FALSE(index.DeleteUserKey());
    }
    // The structure is checked before the entries are read, so a broken tree is reported by its
    // own problem text rather than as a difference in entries.
    const TTagCheckResult check = CheckTag(index, 0);
    ASSERT_TRUE(check.ok) << check.problem;
    ASSERT_EQ(in_order(TagEntries(index)), in_order(model));
  }
  // Sorted before the reopen because in_order compares through the reference taken at the start;
  // the comparison after the reopen asks t.index() again.
  std::vector<IndexEntry> expected = in_order(model);
  t.ReopenIndex();
  t.index().SelectTag(0);
  std::vector<IndexEntry> reread = TagEntries(t.index());
  std::sort(reread.begin(), reread.end(), [&](const IndexEntry& a, const IndexEntry& b) {
    const int r = t.index().CompareTagKeys(0, reinterpret_cast<const uint8_t*>(a.key.data()),
                                           reinterpret_cast<const uint8_t*>(b.key.data()));
    return r < 0 || (r == 0 && a.rec_no < b.rec_no);
  });
  EXPECT_EQ(reread, expected);
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Tags, IndexModelTest,
                         ::testing::Values(ModelCase{"Character", "t.mdx", kCharacter, 0, 3000},
                                           ModelCase{"Descending", "t.mdx", kCharacter, ixDescending, 3000},
                                           ModelCase{"Unique", "t.mdx", kCharacter, ixUnique, 2000},
                                           ModelCase{"Primary", "t.mdx", kCharacter, ixPrimary, 2000},
                                           ModelCase{"Decimal", "t.mdx", kDecimal, 0, 3000},
                                           ModelCase{"DecimalDescending", "t.mdx", kDecimal, ixDescending, 2000},
                                           ModelCase{"Double", "t.ndx", kDouble, 0, 3000},
                                           ModelCase{"CharacterSingleIndex", "t.ndx", kCharacter, 0, 3000},
                                           ModelCase{"ShortCharacter", "t.mdx", kShortCharacter, 0, 3000}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace pagorix::testing

namespace pagorix::testing {
namespace {

// A range set on unique keys keeps holding exactly the keys between its
// bounds while random inserts and deletions split and empty its nodes.
TEST(IndexModelRange, ARangeFollowsInsertsAndDeletions) {
  const uint32_t seed = Seed();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (set PAGORIX_INDEX_SEED to repeat)");
  std::mt19937 random(seed);
  IndexedTable t({{"NAME", dataset::ftString, 20, 0}});
  TIndexFile& index = t.index();
  index.AddTag("NAME", "RANGED", ixUnique);
  // Zero padding makes byte order agree with numeric order, so a std::set of ints can stand for
  // the tag: 42 becomes R00042.
  auto key_of = [](int n) {
    char text[21];
    std::snprintf(text, sizeof text, "R%05d", n);
    return PaddedKey(text, 20);
  };
  std::set<int> model;
  // Starts with 1000 keys, 0 to 2997, leaving gaps for later inserts. Key n always carries record
  // n + 1, so the number alone is enough to delete it.
  for (int n = 0; n < 3000; n += 3) {
    InsertKey(index, key_of(n), n + 1);
    model.insert(n);
  }
  auto range_keys = [&] {
    std::vector<int> keys;
    for (const std::string& key : RangeKeys(index)) keys.push_back(std::atoi(key.c_str() + 1));
    return keys;
  };
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Bounds on keys present.
    std::vector<int> present(model.begin(), model.end());
    // The two draws share only the middle index, so low never exceeds high, though they may be
    // equal. With 1000 keys, low comes from positions 0 to 500 and high from 500 to 999.
    int low = present[std::uniform_int_distribution<size_t>(0, present.size() / 2)(random)];
    int high = present[std::uniform_int_distribution<size_t>(present.size() / 2, present.size() - 1)(random)];
    // The old range goes first, since the new bounds may lie outside it.
    index.ClearRange();
    for (auto [bound, set_low] : {std::pair{low, true}, std::pair{high, false}}) {
      const std::string key = key_of(bound);
      index.SetUserKey(reinterpret_cast<const uint8_t*>(key.data()));
      // No record has this number, yet the search must return 0, found: it goes by the key alone.
      // SetRangeLow and SetRangeHigh take no key, so each must directly follow the search for its
      // bound.
      index.SetUserRecNo(-2);
      ASSERT_EQ(index.LocateKey(false), 0);
      if (set_low)
        index.SetRangeLow();
      else
        index.SetRangeHigh();
    }
    for (int step = 0; step < 300; ++step) {
      // Each draw toggles a key, removing it if present and inserting it if not, so the count
      // drifts from 1000 towards half of the 3000 possible keys.
      const int n = std::uniform_int_distribution<int>(0, 2999)(random);
      if (model.count(n)) {
        // Removing a bound's entry moves the bound to its neighbour inside.
        if (n == low || n == high) {
          // Nine in ten draws that hit a bound are skipped, so most bounds last for a while but
          // some are removed in the middle of a round.
          if (std::uniform_int_distribution<int>(0, 9)(random) != 0) continue;
        }
        ASSERT_TRUE(DeleteKey(index, key_of(n), n + 1));
        model.erase(n);
      } else {
        // A key equal to a removed bound would stand outside the range.
        if (n == low || n == high) continue;
        InsertKey(index, key_of(n), n + 1);
        model.insert(n);
      }
    }
    ASSERT_EQ(CheckSelectedTag(index), "");
    // low and high may no longer be in the model. The expected keys then start at the next one
    // above low and end at the last one below high.
    std::vector<int> expected(model.lower_bound(low), model.upper_bound(high));
    ASSERT_EQ(range_keys(), expected);
    if (round % 2 == 1) {
      for (int bound : {low, high}) {
        // Skips a bound that the steps above removed, and the second pass when low equals high.
        if (!model.count(bound)) continue;
        ASSERT_TRUE(DeleteKey(index, key_of(bound), bound + 1));
        model.erase(bound);
      }
      std::vector<int> inside(model.lower_bound(low), model.upper_bound(high));
      ASSERT_EQ(range_keys(), inside);
    }
  }
}

}  // namespace
}  // namespace pagorix::testing
