#include "dbf/Dbf_Memo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dbf/Dbf_Common.h"
#include "support/temp_dir.h"

namespace pagorix::dbf {
namespace {

using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;
using Bytes = std::vector<uint8_t>;

// A memo text that differs from byte to byte and holds no 0x1A.
std::string MemoText(size_t size, char first = 'a') {
  std::string text(size, ' ');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>(first + static_cast<char>(i % 23));
  return text;
}

uint32_t Le32(const Bytes& bytes, size_t at) { return LoadLE32(bytes.data() + at); }
uint16_t Le16(const Bytes& bytes, size_t at) { return LoadLE16(bytes.data() + at); }

// A header block as a memo file keeps it.
Bytes Header(uint32_t next_free, uint16_t block_size, size_t length = 512) {
  Bytes header(length, 0);
  StoreLE32(header.data(), next_free);
  StoreLE16(header.data() + 20, block_size);
  return header;
}

void Append(Bytes& file, std::string_view bytes) { file.insert(file.end(), bytes.begin(), bytes.end()); }

class MemoFile : public ::testing::Test {
 protected:
  std::string Path() const { return dir_.File("memo.dbt"); }

  std::unique_ptr<TDbtFile> Open(TDbfLevel level, TPagedFileMode mode, int32_t block_size = 512) {
    auto memo = std::make_unique<TDbtFile>(Path(), level, block_size);
    memo->SetMode(mode);
    memo->Open();
    return memo;
  }

  std::string Read(TDbtFile& memo, int32_t block) {
    std::string text = "left over";
    memo.ReadMemo(block, text);
    return text;
  }

  Bytes FileBytes() const { return ReadFileBytes(Path()); }

  TempDir dir_;
};

TEST_F(MemoFile, NewFileIsOneHeaderBlock) {
  struct Case {
    const char* name;
    TDbfLevel level;
    TPagedFileMode mode;
    uint8_t byte16;
  };
  const std::vector<Case> cases = {
      {"dBase III exclusive", dlBase3, pmExclusiveCreate, 3},
      {"dBase III shared", dlBase3, pmReadWriteCreate, 3},
      {"dBase IV exclusive", dlBase4, pmExclusiveCreate, 0},
      {"new table, level unknown", dlUnknown, pmReadWriteCreate, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto memo = Open(c.level, c.mode);
      EXPECT_EQ(memo->BlockSize(), 512);
      memo->Close();
    }
    const Bytes file = FileBytes();
    ASSERT_EQ(file.size(), 512u);
    EXPECT_EQ(Le32(file, 0), 1u) << "next free block";
    EXPECT_EQ(file[16], c.byte16);
    EXPECT_EQ(Le16(file, 20), 512u) << "block size";
  }
}

// A create mode empties a file that is already there.
TEST_F(MemoFile, CreateEmptiesAnExistingFile) {
  Bytes old = Header(9, 512);
  old.resize(512 * 9, 'x');
  WriteFileBytes(Path(), old);
  auto memo = Open(dlBase4, pmReadWriteCreate);
  int32_t block = 0;
  memo->WriteMemo(block, 0, "abc");
  EXPECT_EQ(block, 1);
  memo->Close();
  EXPECT_EQ(FileBytes().size(), 1024u);
}

TEST_F(MemoFile, LengthFormTakesTheBlocksItNeeds) {
  struct Case {
    const char* name;
    int32_t block_size;
    size_t size;
    uint32_t blocks;
  };
  const std::vector<Case> cases = {
      {"600 bytes in 512-byte blocks", 512, 600, 2},
      {"504 bytes fill one block", 512, 504, 1},
      {"505 bytes spill over", 512, 505, 2},
      {"600 bytes in 1024-byte blocks", 1024, 600, 1},
      {"3000 bytes", 512, 3000, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = MemoText(c.size);
    const size_t block_size = static_cast<size_t>(c.block_size);
    {
      auto memo = Open(dlBase4, pmExclusiveCreate, c.block_size);
      int32_t block = 0;
      memo->WriteMemo(block, 0, text);
      EXPECT_EQ(block, 1);
      EXPECT_EQ(Read(*memo, block), text);
      // The next memo starts after this one.
      int32_t next = 0;
      memo->WriteMemo(next, 0, "second");
      EXPECT_EQ(next, static_cast<int32_t>(1 + c.blocks));
      EXPECT_EQ(Read(*memo, block), text);
      EXPECT_EQ(Read(*memo, next), "second");
      memo->Close();
    }
    const Bytes file = FileBytes();
    ASSERT_EQ(file.size(), block_size * (2 + c.blocks));
    EXPECT_EQ(Le32(file, 0), 2 + c.blocks) << "next free block";
    const size_t at = block_size;
    EXPECT_EQ(file[at], 0xFF);
    EXPECT_EQ(file[at + 1], 0xFF);
    EXPECT_EQ(file[at + 2], 0x08);
    EXPECT_EQ(file[at + 3], 0x00);
    EXPECT_EQ(Le32(file, at + 4), 8 + c.size) << "length";
    EXPECT_EQ(std::string(file.begin() + static_cast<ptrdiff_t>(at + 8),
                          file.begin() + static_cast<ptrdiff_t>(at + 8 + c.size)),
              text);
    for (size_t i = at + 8 + c.size; i < block_size * (1 + c.blocks); ++i)
      ASSERT_EQ(file[i], ' ') << "padding at " << i;
  }
}

// Text form: the bytes, then 1A 1A, right after the text while more than
// two bytes of the block are left, else at the start of the next block (so
// a 510-byte memo takes two blocks). Every size reads back as written.
TEST_F(MemoFile, TextFormPlacesItsTerminator) {
  struct Case {
    size_t size;
    size_t terminator_at;  // from the memo's first byte
    uint32_t blocks;
  };
  const std::vector<Case> cases = {
      {10, 10, 1}, {509, 509, 1}, {510, 512, 2}, {511, 512, 2}, {512, 512, 2}, {1100, 1100, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string text = MemoText(c.size);
    std::string read_back;
    int32_t block = 0;
    {
      auto memo = Open(dlBase3, pmExclusiveCreate);
      memo->WriteMemo(block, 0, text);
      EXPECT_EQ(block, 1);
      read_back = Read(*memo, block);
      memo->Close();
    }
    const Bytes file = FileBytes();
    ASSERT_EQ(file.size(), 512 * (1 + c.blocks));
    EXPECT_EQ(Le32(file, 0), 1 + c.blocks) << "next free block";
    const Bytes stored(file.begin() + 512, file.end());
    EXPECT_EQ(std::string(stored.begin(), stored.begin() + static_cast<ptrdiff_t>(c.size)), text);
    // What fills the one or two bytes before a terminator moved to the next
    // block is the writer's choice; after the terminator come blanks.
    EXPECT_EQ(stored[c.terminator_at], 0x1A);
    EXPECT_EQ(stored[c.terminator_at + 1], 0x1A);
    for (size_t i = c.terminator_at + 2; i < stored.size(); ++i) ASSERT_EQ(stored[i], ' ') << "byte " << i;
    // Padding before a terminator moved to the next block is not memo text.
    EXPECT_EQ(read_back.size(), text.size()) << "read back ends in \"" << read_back.substr(text.size() - 3) << "\"";
    if (read_back.size() == text.size()) {
      EXPECT_TRUE(read_back == text);
    }
  }
}

TEST_F(MemoFile, ShorterMemoIsRewrittenInPlaceLongerOneAppended) {
  struct Case {
    const char* name;
    TDbfLevel level;
  };
  for (const Case& c : std::vector<Case>{{"length form", dlBase4}, {"text form", dlBase3}}) {
    SCOPED_TRACE(c.name);
    auto memo = Open(c.level, pmExclusiveCreate);
    const std::string first = MemoText(1000, 'a');
    const std::string neighbour = MemoText(300, 'A');
    int32_t block = 0;
    memo->WriteMemo(block, 0, first);
    ASSERT_EQ(block, 1);
    int32_t neighbour_block = 0;
    memo->WriteMemo(neighbour_block, 0, neighbour);
    ASSERT_EQ(neighbour_block, 3);

    // Shorter: same first block, nothing appended, the neighbour intact.
    const std::string shorter = MemoText(400, 'b');
    memo->WriteMemo(block, static_cast<int32_t>(first.size()), shorter);
    EXPECT_EQ(block, 1);
    EXPECT_EQ(Read(*memo, block), shorter);
    EXPECT_EQ(Read(*memo, neighbour_block), neighbour);

    // Longer than its blocks: appended after the neighbour.
    const std::string longer = MemoText(1500, 'c');
    memo->WriteMemo(block, static_cast<int32_t>(shorter.size()), longer);
    EXPECT_EQ(block, 4);
    EXPECT_EQ(Read(*memo, block), longer);
    EXPECT_EQ(Read(*memo, neighbour_block), neighbour);

    // Empty: block 0, nothing written.
    int32_t next = 0;
    memo->WriteMemo(block, static_cast<int32_t>(longer.size()), "");
    EXPECT_EQ(block, 0);
    memo->WriteMemo(next, 0, "x");
    EXPECT_EQ(next, 7);
    memo->Close();
    EXPECT_EQ(FileBytes().size(), 8u * 512);
  }
}

// A 510-byte dBase III memo takes two blocks: rewriting it in place must not
// reach the block of the memo after it.
TEST_F(MemoFile, InPlaceRewriteStaysInsideItsBlocks) {
  auto memo = Open(dlBase3, pmExclusiveCreate);
  int32_t block = 0;
  memo->WriteMemo(block, 0, MemoText(510));
  int32_t neighbour = 0;
  memo->WriteMemo(neighbour, 0, "neighbour");
  EXPECT_EQ(neighbour, 3);
  const std::string again = MemoText(510, 'k');
  memo->WriteMemo(block, 510, again);
  EXPECT_EQ(Read(*memo, neighbour), "neighbour");
  EXPECT_EQ(Read(*memo, block).substr(0, 510), again);
}

TEST_F(MemoFile, ReopenedFileReadsBackItsMemos) {
  const std::string first = MemoText(2000, 'a');
  const std::string second = MemoText(30, 'B');
  int32_t first_block = 0, second_block = 0;
  {
    auto memo = Open(dlBase4, pmExclusiveCreate, 1024);
    memo->WriteMemo(first_block, 0, first);
    memo->WriteMemo(second_block, 0, second);
    memo->Close();
  }
  // The block size of an existing file comes from its header.
  auto memo = Open(dlBase4, pmReadWriteOpen, 0);
  EXPECT_EQ(memo->BlockSize(), 1024);
  EXPECT_EQ(Read(*memo, first_block), first);
  EXPECT_EQ(Read(*memo, second_block), second);
  int32_t third_block = 0;
  memo->WriteMemo(third_block, 0, "third");
  EXPECT_EQ(third_block, second_block + 1);
  memo->Close();

  auto read_only = Open(dlBase4, pmReadOnly, 0);
  EXPECT_EQ(Read(*read_only, third_block), "third");
  EXPECT_EQ(Read(*read_only, first_block), first);
}

TEST_F(MemoFile, MissingFileIsCreatedOnlyWhenAsked) {
  TDbtFile memo(Path(), dlBase4, 512);
  memo.SetMode(pmReadWriteOpen);
  EXPECT_THROW(memo.Open(), EFileError);
  memo.SetAutoCreate(true);
  memo.Open();
  int32_t block = 0;
  memo.WriteMemo(block, 0, "made");
  EXPECT_EQ(block, 1);
  EXPECT_EQ(Read(memo, block), "made");
}

// Two handles on one file append through the header in the file, so the
// second never gets the first one's blocks.
TEST_F(MemoFile, SharedHandlesAppendAfterEachOther) {
  Open(dlBase4, pmReadWriteCreate)->Close();
  auto one = Open(dlBase4, pmReadWriteOpen, 0);
  auto two = Open(dlBase4, pmReadWriteOpen, 0);
  const std::string long_text = MemoText(700);
  int32_t a = 0, b = 0, c = 0;
  one->WriteMemo(a, 0, long_text);
  two->WriteMemo(b, 0, "from two");
  one->WriteMemo(c, 0, "from one");
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 3);
  EXPECT_EQ(c, 4);
  EXPECT_EQ(Read(*two, a), long_text);
  EXPECT_EQ(Read(*one, b), "from two");
  EXPECT_EQ(Read(*two, c), "from one");
}

TEST_F(MemoFile, BadBlockSizeIsReplacedBy512) {
  struct Case {
    const char* name;
    uint16_t stored;
    TPagedFileMode mode;
    uint16_t on_disk_after;  // the header's block size in the file afterwards
  };
  const std::vector<Case> cases = {
      {"zero, read-write", 0, pmReadWriteOpen, 512},
      {"100, read-write", 100, pmReadWriteOpen, 512},
      {"300, exclusive", 300, pmExclusiveOpen, 512},
      {"300, read-only: the file stays as it is", 300, pmReadOnly, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One length-form memo in block 1 of 512-byte blocks.
    Bytes file = Header(2, c.stored);
    Bytes block(512, ' ');
    StoreLE32(block.data(), kLengthFormMark);
    StoreLE32(block.data() + 4, 8 + 5);
    std::memcpy(block.data() + 8, "hello", 5);
    file.insert(file.end(), block.begin(), block.end());
    WriteFileBytes(Path(), file);
    {
      auto memo = Open(dlBase4, c.mode, 0);
      EXPECT_EQ(memo->BlockSize(), 512);
      EXPECT_EQ(Read(*memo, 1), "hello");
      memo->Close();
    }
    const Bytes after = FileBytes();
    EXPECT_EQ(after.size(), 1024u);
    EXPECT_EQ(Le16(after, 20), c.on_disk_after);
  }
  // A new file asked for an unusable block size gets 512 as well.
  auto memo = Open(dlBase4, pmExclusiveCreate, 200);
  EXPECT_EQ(memo->BlockSize(), 512);
  memo->Close();
  EXPECT_EQ(Le16(FileBytes(), 20), 512u);
}

// A memo file cut short (copied in part, or damaged) reads what is there.
TEST_F(MemoFile, TruncatedFileReadsWhatIsThere) {
  const std::string text = MemoText(1500);
  struct Case {
    const char* name;
    Bytes file;
    int32_t block;
    std::string expected;
  };
  std::vector<Case> cases;
  {
    Bytes file = Header(5, 512);
    Bytes image(1536, ' ');
    StoreLE32(image.data(), kLengthFormMark);
    StoreLE32(image.data() + 4, static_cast<uint32_t>(8 + text.size()));
    std::memcpy(image.data() + 8, text.data(), text.size());
    file.insert(file.end(), image.begin(), image.begin() + 700);  // cut in the second block
    cases.push_back({"length form cut in its second block", file, 1, text.substr(0, 692)});
  }
  {
    Bytes file = Header(3, 512);
    Bytes image(512, ' ');
    StoreLE32(image.data(), kLengthFormMark);
    StoreLE32(image.data() + 4, 0xFFFFFFF0u);
    std::memcpy(image.data() + 8, text.data(), 504);
    file.insert(file.end(), image.begin(), image.end());
    cases.push_back({"length runs past the end", file, 1, text.substr(0, 504)});
  }
  {
    Bytes file = Header(2, 512);
    Append(file, std::string(512, 'z'));
    cases.push_back({"block beyond the end", file, 7, ""});
  }
  {
    Bytes file = Header(2, 512);
    Append(file, text.substr(0, 600));  // no terminator, ends inside block 2
    cases.push_back({"text form without its terminator", file, 1, text.substr(0, 600)});
  }
  {
    Bytes file = Header(2, 512);
    Append(file, text.substr(0, 5));  // a header and a few bytes
    cases.push_back({"a few bytes of a block", file, 1, text.substr(0, 5)});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(Path(), c.file);
    auto memo = Open(dlBase4, pmReadOnly, 0);
    EXPECT_EQ(Read(*memo, c.block), c.expected);
  }
}

// Text-form memos written elsewhere may put the terminator's first 0x1A as
// the last byte of a block and the second at the start of the next one.
TEST_F(MemoFile, TextFormTerminatorAcrossBlocks) {
  const std::string body = MemoText(511);
  struct Case {
    const char* name;
    std::string blocks;  // block 1 onward
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"split terminator", body + "\x1A" + "\x1A" + std::string(511, ' '), body},
      {"a lone 0x1A at the block end is text", body + "\x1A" + "yz\x1A\x1A" + std::string(508, ' '),
       body + "\x1A" + "yz"},
      {"a lone 0x1A inside is text", "a\x1A" "b\x1A\x1A" + std::string(507, ' '), "a\x1A" "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = Header(3, 512);
    file[16] = 3;
    Append(file, c.blocks);
    WriteFileBytes(Path(), file);
    auto memo = Open(dlBase3, pmReadOnly, 0);
    EXPECT_EQ(Read(*memo, 1), c.expected);
  }
}

}  // namespace
}  // namespace pagorix::dbf
