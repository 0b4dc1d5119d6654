// Text translation between a table's code page and the program's, and memo
// fields through their streams.
#include <gtest/gtest.h>

#include "dataset/FormatSettings.h"
#include "dbf/Dbf.h"
#include "dbf/Dbf_Lang.h"
#include "platform/codepage.h"
#include "support/temp_dir.h"

namespace pagorix::dbf {
namespace {

using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

// Sets the process's code pages for one test and puts them back.
class ProcessCodePagesScope {
 public:
  // The initializers save the current pages before the body replaces them. Declare the scope ahead
  // of any table in a test: locals are destroyed in reverse order, so the old pages come back only
  // once the tables are gone.
  ProcessCodePagesScope(int ansi, int oem)
      : ansi_(DbfGlobals().AnsiCodePage()), oem_(DbfGlobals().OemCodePage()) {
    DbfGlobals().SetCodePagesForTesting(ansi, oem);
  }
  ~ProcessCodePagesScope() { DbfGlobals().SetCodePagesForTesting(ansi_, oem_); }

 private:
  int ansi_, oem_;
};

// Tries the ids upward and returns the lowest one that maps to the code page. 0 means that none
// does, which callers rule out with an assertion. The counter is an int because a uint8_t would
// wrap from 255 to 0 and never reach 256.
uint8_t LanguageIdOfCodePage(int code_page) {
  for (int id = 1; id < 256; ++id)
    if (CodePageOfLanguageId(static_cast<uint8_t>(id)) == code_page) return static_cast<uint8_t>(id);
  return 0;
}

// A dBase IV table NAME C(20) + NOTES memo whose language byte is `language`.
void CreateNotesTable(const std::string& path, uint8_t language) {
  {
    // The inner block destroys the table before the file is read back as bytes, so the patch below
    // is made to a finished file that no open table writes to afterwards.
    TDbf table;
    table.SetFormatLevel(4);
    table.AddField<dataset::TStringField>("NAME");
    table.AddField<dataset::TMemoField>("NOTES");
    table.SetTableName(path);
    table.CreateTableFile();
  }
  std::vector<uint8_t> bytes = ReadFileBytes(path);
  // Offset 29 of a DBF header is the language driver byte. Patching it directly lets a test choose
  // any id, whatever code pages the process has.
  bytes[29] = language;
  WriteFileBytes(path, bytes);
}

// Eleven characters, which take 11 bytes in either 1251 or 866 and so fit NAME's 20; as UTF-8 they
// take 20 bytes.
const std::string kCyrillicUtf8 = "Привет, мир";

struct TranslationCase {
  const char* name;
  int oem;  // the process's OEM code page; ANSI is 1251
  TDbfTranslationMode mode;
};

class TranslationTest : public ::testing::TestWithParam<TranslationCase> {};

TEST_P(TranslationTest, TextIsStoredInTheTableCodePageAndReadInAnsi) {
  const TranslationCase& c = GetParam();
  // The table is in 866 in both cases and ANSI is 1251, so text has to be converted each time.
  // Only the OEM page varies: 866 equals the table's page and gives tmOem, 437 does not and gives
  // tmCodePage.
  ProcessCodePagesScope pages(1251, c.oem);
  TempDir dir;
  const std::string path = dir.File("ru.dbf");
  const uint8_t id866 = LanguageIdOfCodePage(866);
  ASSERT_NE(id866, 0);
  CreateNotesTable(path, id866);

  const std::string ansi = platform::FromUtf8(1251, kCyrillicUtf8);
  // The memo is 300 + 11 + 3 + 700 = 1014 characters. Both code pages use one byte per character,
  // so its length is the same before and after translation.
  const std::string long_memo = platform::FromUtf8(1251, std::string(300, 'x') + kCyrillicUtf8 + "ЖЖЖ") +
                                std::string(700, 'y');  // spans several translation chunks
  {
    TDbf table;
    table.SetTableName(path);
    table.Open();
    EXPECT_EQ(table.TranslationMode(), c.mode);
    table.Append();
    table.FieldByName("NAME").SetAsString(ansi);
    table.FieldByName("NOTES").SetAsString(long_memo);
    table.Post();
    EXPECT_EQ(table.FieldByName("NAME").AsString(), ansi);
    EXPECT_EQ(table.FieldByName("NOTES").AsString(), long_memo);
  }
  // The record holds CP866 bytes.
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  // TDbfFile is read here beneath the dataset, so the memo and the record come out in the table's
  // own bytes, untranslated.
  TDbfFile raw(path);
  raw.SetMode(pmReadOnly);
  raw.Open();
  // NAME is the first field, so it starts one byte into the record, after the deletion flag. Only
  // the 11 bytes of the text are compared, which leaves out the field's padding.
  const std::string stored(bytes.begin() + raw.HeaderSize() + 1, bytes.begin() + raw.HeaderSize() + 1 + ansi.size());
  EXPECT_EQ(stored, platform::FromUtf8(866, kCyrillicUtf8));
  std::string memo;
  raw.MemoFile()->ReadMemo(raw.MemoBlock(1, std::span(bytes).subspan(static_cast<size_t>(raw.HeaderSize()))), memo);
  // The two strings differ byte by byte (Ж is 0x86 in 866 and 0xC6 in 1251), so they are compared
  // as UTF-8.
  EXPECT_EQ(platform::ToUtf8(866, memo), platform::ToUtf8(1251, long_memo));
}

// The case name becomes the last part of the test's name, so it must be unique and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(Modes, TranslationTest,
                         ::testing::Values(TranslationCase{"OemCodePage", 866, tmOem},
                                           TranslationCase{"OtherInstalledCodePage", 437, tmCodePage}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(TranslationTest, UnsupportedCodePageMakesTheTableReadOnly) {
  ProcessCodePagesScope pages(1251, 866);
  TempDir dir;
  const std::string path = dir.File("odd.dbf");
  const uint8_t id = LanguageIdOfCodePage(620);  // Mazovia: no converter
  ASSERT_NE(id, 0);
  CreateNotesTable(path, id);

  TDbf table;
  table.SetTableName(path);
  table.Open();
  EXPECT_EQ(table.TranslationMode(), tmReadOnly);
  EXPECT_FALSE(table.CanModify());
  EXPECT_THROW(table.Append(), dataset::EDatabaseError);
  // The mode is decided anew at each opening, so the table has to be closed before a handler can
  // change the outcome.
  table.Close();

  TDbfLanguageAction asked = laOpenReadOnly;
  // The action is passed by reference: it arrives holding the preset, and what the handler leaves
  // in it decides the mode. Here laUseAnsi turns a table that was read-only a moment ago into one
  // that can be modified.
  table.OnLanguageWarning = [&](TDbf&, TDbfLanguageAction& action) {
    asked = action;
    action = laUseAnsi;
  };
  table.Open();
  EXPECT_EQ(asked, laOpenReadOnly);  // the preset the handler sees
  EXPECT_EQ(table.TranslationMode(), tmAnsi);
  EXPECT_TRUE(table.CanModify());
}

TEST(TranslationTest, TranslateHandlesAbsentBuffersAndHandlers) {
  TempDir dir;
  CreateNotesTable(dir.File("t.dbf"), 0);
  TDbf table;
  table.SetTableName(dir.File("t.dbf"));
  table.Open();
  char out[8];
  EXPECT_EQ(table.Translate(std::string_view(), out, false), 0);
  // With no room in the destination the result is 0, not the 3 characters that the source holds.
  EXPECT_EQ(table.Translate("abc", std::span<char>(), false), 0);
  // A handler that returns -1 leaves the length to be found from the terminating zero, so it must
  // write one. Subtracting 32 turns lower-case ASCII into capitals: 'a' is 97 and becomes 65, 'A'.
  table.OnTranslate = [](TDbf&, std::string_view src, std::span<char> dest, bool) {
    for (size_t i = 0; i < src.size(); ++i) dest[i] = static_cast<char>(src[i] - 32);
    dest[src.size()] = 0;
    return -1;  // "the length of what dest holds"
  };
  EXPECT_EQ(table.Translate("abc", out, true), 3);
  EXPECT_STREQ(out, "ABC");
}

// Each test starts with table_ open on a single posted record whose NOTES was never set.
class MemoTest : public ::testing::Test {
 protected:
  MemoTest() {
    CreateNotesTable(dir_.File("notes.dbf"), 0);
    table_.SetTableName(dir_.File("notes.dbf"));
    table_.Open();
    table_.Append();
    table_.FieldByName("NAME").SetAsString("row");
    table_.Post();
  }

  void SetNotes(const std::string& text) {
    table_.Edit();
    table_.FieldByName("NOTES").SetAsString(text);
    table_.Post();
  }

  // The notes as a fresh dataset reads them from the files.
  std::string NotesFromDisk() {
    // This second dataset opens while table_ still has the same files open. It shares none of
    // table_'s buffers, so it sees a memo only if Post has brought it to the files.
    TDbf reader;
    reader.SetTableName(dir_.File("notes.dbf"));
    reader.SetReadOnly(true);
    reader.Open();
    return reader.FieldByName("NOTES").AsString();
  }

  int64_t MemoFileSize() { return static_cast<int64_t>(ReadFileBytes(dir_.File("notes.dbt")).size()); }

  // Declared before table_, so the table is destroyed first and the directory outlives its files'
  // use.
  TempDir dir_;
  TDbf table_;
};

TEST_F(MemoTest, WriteReadRewriteAndEmpty) {
  EXPECT_TRUE(table_.FieldByName("NOTES").IsNull());
  // Only the case of the letters tells the two apart: "(Memo)" stands for an empty field, "(MEMO)"
  // for one with text.
  EXPECT_EQ(table_.FieldByName("NOTES").DisplayText(), "(Memo)");

  const std::string first(1000, 'a');
  SetNotes(first);
  EXPECT_EQ(NotesFromDisk(), first);
  EXPECT_EQ(table_.FieldByName("NOTES").DisplayText(), "(MEMO)");
  const int64_t size_after_first = MemoFileSize();

  // A shorter text is rewritten in place: the memo file does not grow.
  SetNotes("short");
  EXPECT_EQ(NotesFromDisk(), "short");
  EXPECT_EQ(MemoFileSize(), size_after_first);

  // A longer text moves to the end.
  const std::string longer(3000, 'b');
  SetNotes(longer);
  EXPECT_EQ(NotesFromDisk(), longer);

  SetNotes("");
  EXPECT_EQ(NotesFromDisk(), "");
  // Storing an empty text makes the field null again, as it was before the first write.
  EXPECT_TRUE(table_.FieldByName("NOTES").IsNull());
}

TEST_F(MemoTest, StreamsInReadWriteModeAreNotWrittenBack) {
  SetNotes("kept");
  table_.Edit();
  {
    // The stream is destroyed at the end of this block, before Post, so a write-back on
    // destruction would reach the file and show up below as "changed".
    std::unique_ptr<platform::Stream> stream =
        table_.CreateBlobStream(table_.FieldByName("NOTES"), dataset::bmReadWrite);
    EXPECT_EQ(stream->Size(), 4);
    const std::string other = "changed";
    stream->WriteAt(std::span(reinterpret_cast<const uint8_t*>(other.data()), other.size()), 0);
  }
  table_.Post();
  EXPECT_EQ(NotesFromDisk(), "kept");

  // A read stream refuses writes.
  std::unique_ptr<platform::Stream> reader = table_.CreateBlobStream(table_.FieldByName("NOTES"), dataset::bmRead);
  const uint8_t byte = 'x';
  EXPECT_THROW(reader->WriteAt(std::span(&byte, 1), 0), platform::EFileError);

  // Only blob fields have streams.
  EXPECT_THROW(table_.CreateBlobStream(table_.FieldByName("NAME"), dataset::bmRead), dataset::EDatabaseError);
}

TEST_F(MemoTest, CancelLeavesTheStoredMemo) {
  SetNotes("before");
  table_.Edit();
  // The new text is pending until Post: the field already returns it, while Cancel drops it and
  // the stored memo is read again.
  table_.FieldByName("NOTES").SetAsString("during");
  EXPECT_EQ(table_.FieldByName("NOTES").AsString(), "during");
  table_.Cancel();
  EXPECT_EQ(table_.FieldByName("NOTES").AsString(), "before");
}

}  // namespace
}  // namespace pagorix::dbf
