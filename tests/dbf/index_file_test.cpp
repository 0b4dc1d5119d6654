// Index files: kinds, file headers, tags (adding, removing, listing,
// describing, selecting), the production index of the job log byte for
// byte, tag header repair and the collation decided at open.
#include <gtest/gtest.h>

#include <cstring>

#include "dbf/Dbf_IdxFile.h"
#include "dbf/Dbf_Lang.h"
#include "dbf/Dbf_Parser.h"
#include "support/index_support.h"
#include "support/job_log_index.h"

namespace pagorix::testing {
namespace {

using namespace dbf;
using dataset::ftBoolean;
using dataset::ftFloat;
using dataset::ftInteger;
using dataset::ftString;

// LONGTEXT and FLAG are here to be refused as keys: 150 bytes exceed the limit of 100, and a
// logical value is neither string nor number. The other three fields make valid keys.
const std::vector<FieldSpec> kFields = {
    {"NAME", ftString, 20, 0}, {"AMOUNT", ftFloat, 12, 3}, {"COUNT", ftInteger, 0, 0},
    {"LONGTEXT", ftString, 150, 0}, {"FLAG", ftBoolean, 0, 0}};

// The last extension decides, in any letter case, and whatever is not .mdx counts as single:
// "a.mdx.bak" and a name with no extension both do.
TEST(IndexFileKind, FollowsTheExtensionAlone) {
  const struct {
    const char* name;
    TIndexKind kind;
  } cases[] = {{"a.mdx", ikMultiple}, {"a.MDX", ikMultiple}, {"a.MdX", ikMultiple}, {"a.ndx", ikSingle},
               {"a.idx", ikSingle},   {"a", ikSingle},       {"a.mdx.bak", ikSingle}};
  // No table is needed because the file is never opened; the kind is known from construction on.
  for (const auto& c : cases) EXPECT_EQ(TIndexFile(nullptr, c.name).IndexKind(), c.kind) << c.name;
}

TEST(IndexFileHeader, NewMultipleIndexFileIs2048Bytes) {
  IndexedTable t(kFields);
  // Closing comes first so that the bytes read next are the finished file and not one with writes
  // still pending.
  t.CloseIndex();
  const std::vector<uint8_t> bytes = ReadFileBytes(t.index_path());
  ASSERT_EQ(bytes.size(), 2048u);
  EXPECT_EQ(bytes[0], 2);
  EXPECT_EQ(LoadLE16(&bytes[22]), 1024);
  EXPECT_EQ(bytes[26], 32);
  EXPECT_EQ(LoadLE16(&bytes[28]), 0);
  // The next free block counts in units of 512 bytes: 2048 / 512 = 4. The first tag header
  // therefore lands at byte 4 * 512, where later tests patch it.
  EXPECT_EQ(LoadLE32(&bytes[32]), 4u);
  EXPECT_EQ(bytes[529], 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[4])), "t");
}

// The job log's production index after the table is created with its one
// index definition: the tag is added, then refilled from the (no) records.
TEST(IndexFileHeader, JobLogProductionIndexByteForByte) {
  IndexedTable t({{"JOB_ID", ftInteger, 0, 0}, {"NUM_DATE", ftString, 20, 0}, {"PRINTER", ftString, 60, 0}},
                 "main.mdx", dlBase3, "main.dbf");
  t.index().AddTag("NUM_DATE", "NUM_DATE", 0);
  t.index().RebuildSelectedTag();
  t.CloseIndex();
  const std::vector<uint8_t> bytes = ReadFileBytes(t.index_path());

  const std::vector<uint8_t> expected = ExpectedJobLogIndex();

  ASSERT_EQ(bytes.size(), expected.size());
  // Comparing byte by byte stops at the first difference and names its offset. The size check
  // before it keeps the subscript within both vectors.
  for (size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], expected[i]) << "byte " << i;
}

// An entry is the key plus a 4-byte record number, and a node has 1024 bytes. NAME: 20 + 4 = 24,
// and 42 * 24 = 1008 fits while 43 * 24 = 1032 does not. Numeric keys take 12 bytes whatever the
// field, so 64 entries of 16 would fill the node completely and leave no room for its own fields;
// hence 63.
TEST(IndexFileTags, AddTagDerivesTheKeyLayout) {
  IndexedTable t(kFields);
  const struct {
    const char* expression;
    char type;
    int key_length, entry_length, max_entries;
  } cases[] = {{"NAME", 'C', 20, 24, 42}, {"AMOUNT", 'N', 12, 16, 63}, {"COUNT", 'N', 12, 16, 63},
               {"NAME+NAME", 'C', 40, 44, 23}};
  int position = 0;
  for (const auto& c : cases) {
    t.index().AddTag(c.expression, "TAG" + std::to_string(position), 0);
    // AddTag also selects the tag it adds, and the getters below describe the selected tag, so no
    // SelectTag call is needed between them.
    EXPECT_EQ(t.index().SelectedTag(), position);
    EXPECT_EQ(t.index().KeyType(), c.type) << c.expression;
    EXPECT_EQ(t.index().KeyLength(), c.key_length) << c.expression;
    EXPECT_EQ(t.index().EntryLength(), c.entry_length) << c.expression;
    EXPECT_EQ(t.index().MaxEntries(), c.max_entries) << c.expression;
    EXPECT_TRUE(t.index().TagReady());
    ++position;
  }
  EXPECT_EQ(t.index().TagCount(), 4);
}

TEST(IndexFileTags, RefusedTagsChangeNothingAndKeepTheSelectedExpression) {
  IndexedTable t(kFields);
  t.index().AddTag("NAME", "BYNAME", 0);
  t.index().Flush();
  const std::vector<uint8_t> before = ReadFileBytes(t.index_path());

  try {
    t.index().AddTag("LONGTEXT", "LONG", 0);
    FAIL() << "a key of 150 bytes was accepted";
  } catch (const EDbfError& e) {
    EXPECT_NE(std::string(e.what()).find("at most 100 bytes"), std::string::npos) << e.what();
  }
  EXPECT_EQ(t.index().KeyExpressionText(), "NAME");
  try {
    t.index().AddTag("FLAG", "BYFLAG", 0);
    FAIL() << "a logical key was accepted";
  } catch (const EDbfError& e) {
    EXPECT_STREQ(e.what(), "Invalid index type: can only be string or float");
  }
  EXPECT_EQ(t.index().KeyExpressionText(), "NAME");
  EXPECT_THROW(t.index().AddTag("NOSUCHFIELD", "X", 0), EDbfFile);
  EXPECT_EQ(t.index().KeyExpressionText(), "NAME");
  try {
    t.index().AddTag("''", "EMPTY", 0);
    FAIL() << "a key of no bytes was accepted";
  } catch (const EDbfError& e) {
    EXPECT_NE(std::string(e.what()).find("key of no bytes"), std::string::npos) << e.what();
  }
  EXPECT_EQ(t.index().KeyExpressionText(), "NAME");
  EXPECT_EQ(t.index().TagCount(), 1);
  t.index().Flush();
  EXPECT_EQ(ReadFileBytes(t.index_path()), before);

  // Keys are still maintained with the selected tag's expression.
  const std::vector<uint8_t> record = t.Record({{"NAME", "Alpha"}});
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.index().BuildKey(record)), 20), PaddedKey("Alpha", 20));
}

TEST(IndexFileTags, The48thTagIsRefused) {
  IndexedTable t(kFields);
  // Tags may share an expression; only their names differ here, so it is the count that stops the
  // next one.
  for (int i = 0; i < 47; ++i) t.index().AddTag("NAME", "T" + std::to_string(i), 0);
  try {
    t.index().AddTag("NAME", "ONEMORE", 0);
    FAIL();
  } catch (const EDbfError& e) {
    EXPECT_STREQ(e.what(), "Can not create index: too many indexes in file.");
  }
  EXPECT_EQ(t.index().TagCount(), 47);
  // Reopening takes the count and the tags from the file, so the loop below checks 47 trees as
  // stored, not as held in memory.
  t.ReopenIndex();
  EXPECT_EQ(t.index().TagCount(), 47);
  for (int i = 0; i < 47; ++i) EXPECT_EQ(CheckTag(t.index(), i).problem, "") << i;
}

TEST(IndexFileTags, NamesAreCutAndMatchedIgnoringCase) {
  IndexedTable t(kFields);
  t.index().AddTag("NAME", "VeryLongTagName", 0);
  EXPECT_EQ(t.index().TagName(0), "VERYLONGTA");
  EXPECT_EQ(t.index().TagPosition("verylongta"), 0);
  // Only the stored name is cut, to 10 characters; the name searched for is not. A caller holding
  // the long name must cut it before looking it up.
  EXPECT_EQ(t.index().TagPosition("VeryLongTagName"), -1);
  // The old element shows that the list is replaced, not appended to. For a single-index file the
  // same call leaves the list alone.
  std::vector<std::string> names{"stale"};
  t.index().ListTagNames(names);
  EXPECT_EQ(names, std::vector<std::string>{"VERYLONGTA"});
}

TEST(IndexFileTags, RemoveTagMovesTheFollowingEntries) {
  IndexedTable t(kFields);
  for (const char* name : {"A", "B", "C"}) t.index().AddTag("NAME", name, 0);
  InsertKey(t.index(), "in C", 7);
  t.index().RemoveTag("b");
  std::vector<std::string> names;
  t.index().ListTagNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "C"}));
  t.ReopenIndex();
  t.index().SelectTagByName("C");
  const std::vector<IndexEntry> entries = TagEntries(t.index());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].rec_no, 7);
  // Removing the last tag clears its entry too: a named entry past the
  // count would be a tag the count lost.
  t.index().RemoveTag("C");
  EXPECT_EQ(t.index().TagCount(), 1);
  EXPECT_EQ(t.index().TagName(1), "");
  t.ReopenIndex();
  EXPECT_EQ(t.index().TagCount(), 1);
}

TEST(IndexFileTags, DescribeTagGivesTheOptions) {
  IndexedTable t(kFields);
  t.index().AddTag("NAME", "PLAIN", 0);
  t.index().AddTag("NAME", "PRIM", ixPrimary);
  t.index().AddTag("NAME", "DESCUNIQ", ixDescending | ixUnique);
  // Reopening drops the selection and makes the options come from the tag headers in the file.
  t.ReopenIndex();
  const struct {
    const char* tag;
    TIndexOptions options;
  } cases[] = {{"PLAIN", ixExpression}, {"PRIM", ixPrimary | ixExpression},
               {"DESCUNIQ", ixUnique | ixDescending | ixExpression}};
  // ixExpression comes back for each tag although AddTag was not given it, and ixPrimary comes
  // back without ixUnique, so the options are not simply an echo of the call.
  for (const auto& c : cases) {
    TDbfIndexDef def;
    t.index().DescribeTag(c.tag, def);
    EXPECT_EQ(def.IndexFile(), c.tag);
    EXPECT_EQ(def.SortField(), "NAME");
    EXPECT_EQ(def.Options(), c.options) << c.tag;
  }
  // Nothing was selected before: the first tag described stays selected.
  EXPECT_EQ(t.index().SelectedTagName(), "PLAIN");
  EXPECT_TRUE(t.index().TagReady());
}

TEST(IndexFileTags, KeysSurviveClosingAndOpening) {
  IndexedTable t(kFields);
  t.index().AddTag("NAME", "BYNAME", 0);
  // 7919 shares no factor with 1000, so the 200 keys are distinct and arrive out of order: key919,
  // key838, key757. At 42 entries a node they need several leaves, so a tree with splits is what
  // gets reopened.
  for (int i = 1; i <= 200; ++i) InsertKey(t.index(), "key" + std::to_string(i * 7919 % 1000), i);
  const std::vector<IndexEntry> before = TagEntries(t.index());
  t.ReopenIndex(pmReadOnly);
  // Opening selects nothing. A tag has to be selected before its entries can be read.
  EXPECT_EQ(t.index().SelectedTag(), -1);
  EXPECT_FALSE(t.index().TagReady());
  t.index().SelectTag(0);
  EXPECT_EQ(TagEntries(t.index()), before);
}

TEST(IndexFileTags, TagHeaderThatDoesNotFitANodeIsRepaired) {
  IndexedTable t(kFields);
  t.index().AddTag("NAME", "BYNAME", 0);
  t.CloseIndex();
  std::vector<uint8_t> bytes = ReadFileBytes(t.index_path());
  // Within the tag header, offset 12 holds the key length, 14 the entries per node and 18 the
  // entry length. Ten entries of 304 bytes would need 3040 bytes of a 1024-byte node.
  uint8_t* tag = &bytes[4 * 512];
  StoreLE16(tag + 12, 300);
  StoreLE16(tag + 14, 10);
  StoreLE16(tag + 18, 304);
  WriteFileBytes(t.index_path(), bytes);
  t.ReopenIndex(pmReadOnly);
  t.index().PointAtTag(0);
  // The key length falls to the limit of 100 and the rest follows from it: 100 + 4 = 104, and 9 *
  // 104 = 936 fits where 10 * 104 = 1040 would not.
  EXPECT_EQ(t.index().KeyLength(), 100);
  EXPECT_EQ(t.index().EntryLength(), 104);
  EXPECT_EQ(t.index().MaxEntries(), 9);
}

TEST(IndexFileTags, TagTableOutsideTheHeaderIsRefused) {
  IndexedTable t(kFields);
  t.CloseIndex();
  std::vector<uint8_t> bytes = ReadFileBytes(t.index_path());
  // Offset 28 is the tag count. Sixty is more than the 47 tags a file can hold, so walking the
  // table would run out of the header; opening has to fail instead.
  StoreLE16(&bytes[28], 60);
  WriteFileBytes(t.index_path(), bytes);
  EXPECT_THROW(t.ReopenIndex(pmReadOnly), EDbfError);
}

TEST(SingleIndexFile, OneTagInTheFileHeader) {
  IndexedTable t(kFields, "t.ndx");
  EXPECT_EQ(t.index().IndexKind(), ikSingle);
  t.index().AddTag("AMOUNT", "ignored", 0);
  EXPECT_EQ(t.index().KeyType(), 'N');
  // The same field gives a 12-byte key in a multiple-index file; here the key is a plain 8-byte
  // double. An entry adds two 4-byte numbers, making 16, and 31 of them take 496 of the node's 512
  // bytes.
  EXPECT_EQ(t.index().KeyLength(), 8);
  EXPECT_EQ(t.index().EntryLength(), 16);
  EXPECT_EQ(t.index().MaxEntries(), 31);
  std::vector<std::string> names{"kept"};
  t.index().ListTagNames(names);
  EXPECT_EQ(names, std::vector<std::string>{"kept"});
  for (int i = 0; i < 100; ++i) {
    // The values run from -50.5 to 48.5, each once and out of order. Negative ones matter because
    // doubles compared as raw bytes would sort them wrongly.
    const double value = (i * 37 % 100) - 50.5;
    t.index().SetUserKey(reinterpret_cast<const uint8_t*>(&value));
    t.index().SetUserRecNo(i + 1);
    t.index().InsertUserKey();
  }
  t.ReopenIndex();
  t.index().SelectTag(0);
  EXPECT_EQ(t.index().KeyExpressionText(), "AMOUNT");
  const std::vector<IndexEntry> entries = TagEntries(t.index());
  ASSERT_EQ(entries.size(), 100u);
  double previous = -1e9;
  for (const IndexEntry& e : entries) {
    double value;
    // The key is a run of bytes with no promised alignment for a double, so it is copied out and
    // not read through a cast pointer.
    std::memcpy(&value, e.key.data(), 8);
    EXPECT_LE(previous, value);
    previous = value;
  }
  const std::vector<uint8_t> bytes = ReadFileBytes(t.index_path());
  EXPECT_EQ(LoadLE16(&bytes[10]), 0x5800);
  EXPECT_EQ(LoadLE16(&bytes[16]), 1);
}

TEST(IndexFileCollation, DriverZeroTableTakesTheStoredDriversLocale) {
  IndexedTable t(kFields);
  t.CloseIndex();
  std::vector<uint8_t> bytes = ReadFileBytes(t.index_path());
  bytes[31] = 0x26;  // Russian, code page 866
  WriteFileBytes(t.index_path(), bytes);
  // A dBase III table of driver 0 reads the stored driver's locale: no error.
  bool asked = false;
  TIndexFile index(&t.table(), t.index_path());
  index.SetMode(pmReadOnly);
  // The handler must be set before Open, which is where the collation is decided; hence a separate
  // index object and not the fixture's own.
  index.SetOnLocaleError([&](TLocaleError&, TLocaleSolution&) { asked = true; });
  index.Open();
  EXPECT_FALSE(index.Unusable());
  EXPECT_FALSE(asked);
  EXPECT_EQ(index.CollationLocale(), 0x0419u);
}

TEST(IndexFileCollation, DriverZeroComparesBytes) {
  IndexedTable t(kFields);
  t.CloseIndex();
  bool asked = false;
  TIndexFile index(&t.table(), t.index_path());
  index.SetMode(pmReadOnly);
  index.SetOnLocaleError([&](TLocaleError&, TLocaleSolution&) { asked = true; });
  index.Open();
  // Byte 31 keeps its original value here, unlike in the test above, so neither table nor index
  // names a language and keys compare as bytes.
  EXPECT_EQ(index.CollationLocale(), kByteOrderCollation);
  EXPECT_FALSE(asked);
}

TEST(IndexFileCollation, HandlerDecidesForAMismatchedLanguage) {
  IndexedTable t({{"NAME", ftString, 20, 0}}, "t.mdx", dlBase7);
  t.CloseIndex();
  std::vector<uint8_t> bytes = ReadFileBytes(t.index_path());
  const uint8_t table_id = LanguageDriverFromName(t.table().LanguageName());
  bytes[31] = static_cast<uint8_t>(table_id == 0x57 ? 0x58 : 0x57);
  WriteFileBytes(t.index_path(), bytes);

  const struct {
    bool handler;
    TLocaleSolution answer;
    bool unusable, frozen;
    uint32_t locale;
  } cases[] = {{false, 0, true, false, 0},
               {true, lsDropIndex, true, false, 0},
               {true, lsFreezeKeys, false, true, 0},
               {true, 0x0419, false, false, 0x0419}};
  for (const auto& c : cases) {
    TIndexFile index(&t.table(), t.index_path());
    index.SetMode(pmReadOnly);
    TLocaleError seen = lcNone;
    if (c.handler)
      index.SetOnLocaleError([&](TLocaleError& error, TLocaleSolution& solution) {
        seen = error;
        solution = c.answer;
      });
    index.Open();
    EXPECT_EQ(index.Unusable(), c.unusable);
    EXPECT_EQ(index.KeysFrozen(), c.frozen);
    // A mismatch leaves no locale to compare with, which ICU does not have.
    if (c.handler) {
      EXPECT_EQ(seen, lcLocaleMissing);
    }
    if (c.locale) {
      EXPECT_EQ(index.CollationLocale(), c.locale);
    }
  }
}

TEST(IndexFileCollation, SystemLocalesComeFromIcu) {
  EXPECT_TRUE(SystemLocales().Contains(0x0419));
  EXPECT_TRUE(SystemLocales().Contains(0x0409));
  EXPECT_EQ(IcuLocaleOfLcid(0x0419), "ru_RU");
}

}  // namespace
}  // namespace pagorix::testing

namespace pagorix::testing {
namespace {

// The checker reads a tag that is not selected with that tag's own geometry.
TEST(IndexFileCheck, ChecksTagsThatAreNotSelected) {
  IndexedTable t({{"NAME", dataset::ftString, 6, 0}, {"AMOUNT", dataset::ftFloat, 10, 2}});
  t.index().AddTag("NAME", "BYNAME", 0);
  t.index().AddTag("AMOUNT", "BYAMOUNT", 0);
  std::vector<uint8_t> record;
  // With this off, InsertKeys writes the record's key to both tags and not just to the selected
  // one.
  t.index().SetSelectedTagOnly(false);
  for (int i = 1; i <= 200; ++i) {
    // The names are all different, while each amount occurs four times (200 / 50). The entry count
    // of 200 for both tags shows that equal keys are kept.
    record = t.Record({{"NAME", "n" + std::to_string(i * 37 % 200)}, {"AMOUNT", std::to_string(i % 50)}});
    t.index().InsertKeys(i, record);
  }
  // Tag 1 is selected, so position 0 is the case of interest: its 6-byte keys must not be read
  // with the 12-byte layout of tag 1.
  t.index().SelectTag(1);
  for (int position : {0, 1}) {
    const TTagCheckResult check = CheckTag(t.index(), position);
    EXPECT_TRUE(check.ok) << position << ": " << check.problem;
    EXPECT_EQ(check.entry_count, 200) << position;
  }
}

}  // namespace
}  // namespace pagorix::testing

namespace pagorix::testing {
namespace {

// Resetting a file keeps its tags, empties them and cuts the file; the tag
// headers written name the new roots.
TEST(IndexFileReset, KeepsTheTagsEmptyAndUsable) {
  IndexedTable t({{"NAME", dataset::ftString, 20, 0}});
  t.index().AddTag("NAME", "FIRST", 0);
  t.index().AddTag("NAME", "SECOND", ixDescending);
  for (int tag : {0, 1}) {
    t.index().SelectTag(tag);
    // 300 keys are far more than the 42 a node holds, so each tag has several nodes to give up at
    // the reset.
    for (int i = 0; i < 300; ++i) InsertKey(t.index(), "k" + std::to_string(i), i + 1);
  }
  t.index().ResetFile();
  // The reset leaves no tag ready; one must be selected again before keys are read or inserted.
  EXPECT_FALSE(t.index().TagReady());
  t.ReopenIndex();
  ASSERT_EQ(t.index().TagCount(), 2);
  for (int tag : {0, 1}) {
    t.index().SelectTag(tag);
    EXPECT_TRUE(TagEntries(t.index()).empty()) << tag;
    for (int i = 0; i < 100; ++i) InsertKey(t.index(), "n" + std::to_string(i), i + 1);
  }
  t.ReopenIndex();
  for (int tag : {0, 1}) {
    t.index().SelectTag(tag);
    EXPECT_EQ(TagEntries(t.index()).size(), 100u) << tag;
  }
  // Header, two tag headers and two roots: 2048 + 4 * 1024 bytes before the new keys.
  EXPECT_GE(ReadFileBytes(t.index_path()).size(), 6144u);
}

}  // namespace
}  // namespace pagorix::testing

namespace pagorix::testing {
namespace {

TEST(IndexFileTags, SharedTablesCannotChangeTags) {
  IndexedTable t(kFields);
  t.index().AddTag("NAME", "BYNAME", 0);
  t.CloseIndex();
  TDbfFile shared(t.table_path());
  shared.SetMode(pmReadOnly);
  shared.Open();
  TIndexFile index(&shared, t.index_path());
  index.SetMode(pmReadOnly);
  index.Open();
  // The unary plus turns each lambda into a plain function pointer. Without it the two would have
  // different types and the braced list could not be deduced.
  for (auto change : {+[](TIndexFile& f) { f.AddTag("NAME", "OTHER", 0); },
                      +[](TIndexFile& f) { f.RemoveTag("BYNAME"); }}) {
    try {
      change(index);
      FAIL() << "a shared table changed its tags";
    } catch (const EDbfError& e) {
      EXPECT_STREQ(e.what(), "Exclusive access is required for this operation.");
    }
  }
  EXPECT_EQ(index.TagCount(), 1);
}

// A shared table refuses to create an index before it touches a file: an
// index file of the name asked for keeps every byte, and the table keeps
// the index files it had.
TEST(IndexFileTags, ASharedTableEmptiesNoIndexFileItCannotCreate) {
  TempDir dir;
  const std::string table_path = dir.File("t.dbf");
  CreateTable(table_path, dlBase4, kFields);
  {
    TDbfFile table(table_path);
    table.SetMode(pmExclusiveOpen);
    table.Open();
    std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
    table.BlankRecord(record);
    // The record gives the index a key, so emptying the file would change its bytes.
    table.AppendRecord(record);
    ASSERT_NE(table.OpenIndex(dir.File("names.ndx"), "NAME", 0, true), nullptr);
  }
  const std::vector<uint8_t> before = ReadFileBytes(dir.File("names.ndx"));
  TDbfFile shared(table_path);
  shared.SetMode(pmReadWriteOpen);
  shared.Open();
  try {
    // The last argument asks for creation, which needs exclusive access; the refusal has to come
    // before the existing file is opened for writing.
    shared.OpenIndex(dir.File("names.ndx"), "NAME", 0, true);
    FAIL() << "a shared table created an index";
  } catch (const EDbfError& e) {
    EXPECT_STREQ(e.what(), "Exclusive access is required for this operation.");
  }
  EXPECT_EQ(ReadFileBytes(dir.File("names.ndx")), before);
  // The failed call must not leave a half-opened index in the table's list, where later record
  // changes would reach it.
  EXPECT_TRUE(shared.IndexFiles().empty());
}

// A root block beyond the end of the file is damage: the file is refused
// with an error that says so (a tag that read as empty, or as the bytes a
// page object held before, hid the damage and could make a walk go round).
TEST(IndexFileTags, ANodeBeyondTheFileIsRefused) {
  IndexedTable t(kFields);
  t.index().AddTag("NAME", "BYNAME", 0);
  t.CloseIndex();
  std::vector<uint8_t> bytes = ReadFileBytes(t.index_path());
  StoreLE32(&bytes[4 * 512], 5000);
  WriteFileBytes(t.index_path(), bytes);
  try {
    t.ReopenIndex(pmReadOnly);
    FAIL() << "a root outside the file was read";
  } catch (const EIndexAssertion& error) {
    EXPECT_EQ(error.Condition(), "a node lies inside the file");
  }
}

}  // namespace
}  // namespace pagorix::testing
