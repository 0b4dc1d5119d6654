// An append whose write fails part-way (a file-size limit, a full disk),
// at any write of the record, the header or the index nodes, leaves the
// table and its production index as they were, in memory and on disk: no
// key of the failed record is listed, then or after the table closes, and
// the next append gives the files an append without the failure gives.
// A write that fails once the records are stored (the writes that close
// the table) says that they are stored.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dbf/Dbf.h"
#include "dbf/Dbf_TableCheck.h"
#include "dbf/job_log_support.h"
#include "support/index_support.h"
#include "support/temp_dir.h"
#include "support/write_faults.h"

namespace pagorix::dbf {
namespace {

using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;
using Bytes = std::vector<uint8_t>;

// The two layouts: the job log (one tag on NUM_DATE), and a table with two
// tags of different key types, so that a failure in the second tag finds
// the first one already holding the key.
enum class Layout { kJobLog, kTwoTags };

void Declare(TDbf& table, Layout layout, const TempDir& dir) {
  if (layout == Layout::kJobLog) {
    testing::PrepareJobLog(table, dir);
    return;
  }
  table.SetUseFloatFields(false);
  table.AddField<dataset::TStringField>("NAME", 20);
  table.AddField<dataset::TIntegerField>("NUM");
  table.Indexes().Add("NAME", "NAME");
  table.Indexes().Add("NUM", "NUM");
  table.SetFilePath(dir.path());
  table.SetTableName("main.dbf");
}

std::string KeyOf(int i) {
  char key[24];
  std::snprintf(key, sizeof key, "%02d_2024%08d", i % 100, i);
  return key;
}

void AddRecord(TDbf& table, Layout layout, int i) {
  if (layout == Layout::kJobLog) {
    testing::AddJob(table, KeyOf(i), i % 7);
    return;
  }
  table.Append();
  table.FieldByName("NAME").SetAsString(KeyOf(i));
  table.FieldByName("NUM").SetAsInteger(i * 7 % 1000);
  table.Post();
}

struct Files {
  Bytes dbf, mdx;
};

Files Read(const TempDir& dir) { return {ReadFileBytes(dir.File("main.dbf")), ReadFileBytes(dir.File("main.mdx"))}; }
void Write(const TempDir& dir, const Files& files) {
  WriteFileBytes(dir.File("main.dbf"), files.dbf);
  WriteFileBytes(dir.File("main.mdx"), files.mdx);
}

// Every tag's entries in tree order, tag by tag, read from the files.
std::vector<std::vector<testing::IndexEntry>> Listing(const TempDir& dir) {
  TDbfFile table(dir.File("main.dbf"));
  table.SetMode(pmReadOnly);
  table.Open();
  TIndexFile index(&table, dir.File("main.mdx"));
  index.SetMode(pmReadOnly);
  index.Open();
  std::vector<std::vector<testing::IndexEntry>> tags;
  for (int i = 0; i < index.TagCount(); ++i) {
    index.SelectTag(i);
    tags.push_back(testing::TagEntries(index));
  }
  return tags;
}

// Opens the table in `dir` shared or exclusively.
void OpenTable(TDbf& table, Layout layout, const TempDir& dir, bool exclusive) {
  Declare(table, layout, dir);
  table.SetExclusive(exclusive);
  table.Open();
}

// The tables before the append: an empty one (the first key of an empty
// root), 42 records (the append splits a full leaf and grows the root),
// 63 (the numeric tag's leaf splits as well) and 1,417 (the split of a
// leaf fills its parent, which splits in turn).
constexpr int kTableSizes[] = {0, 42, 63, 1417};

TEST(FailedIndexedAppends, LeaveTableAndIndexAsTheyWereAtEveryWrite) {
  for (const Layout layout : {Layout::kJobLog, Layout::kTwoTags}) {
    for (const int size : kTableSizes) {
      TempDir pristine_dir;
      {
        TDbf table;
        OpenTable(table, layout, pristine_dir, false);
        for (int i = 1; i <= size; ++i) AddRecord(table, layout, i);
      }
      const Files pristine = Read(pristine_dir);
      for (const bool exclusive : {false, true}) {
        // The files one append without a failure leaves.
        TempDir reference_dir;
        Write(reference_dir, pristine);
        {
          TDbf table;
          OpenTable(table, layout, reference_dir, exclusive);
          AddRecord(table, layout, size + 1);
        }
        const Files reference = Read(reference_dir);
        for (long nth = 1;; ++nth) {
          SCOPED_TRACE((layout == Layout::kJobLog ? std::string("job log, ") : std::string("two tags, ")) +
                       std::to_string(size) + " records, " + (exclusive ? "exclusive" : "shared") + ", write " +
                       std::to_string(nth) + " fails");
          TempDir dir;
          Write(dir, pristine);
          TDbf table;
          OpenTable(table, layout, dir, exclusive);
          bool failed = false;
          {
            testing::WriteFault fault(nth);
            try {
              AddRecord(table, layout, size + 1);
            } catch (const std::exception&) {
              failed = true;
            }
            if (!fault.Struck()) {
              // The append made fewer writes: every one of them has failed once.
              ASSERT_FALSE(failed);
              ASSERT_GT(nth, 2);
              break;
            }
          }
          ASSERT_TRUE(failed) << "a failed write fails the append";
          table.Cancel();
          EXPECT_EQ(table.RecordCount(), size);
          // Byte for byte as they were, but where an earlier tag of a
          // shared table had taken the key: it gives it back as a deletion
          // does (other handles may have changed that tag since), which
          // can leave the node's unused bytes, or a split, behind.
          const bool exact = exclusive || layout == Layout::kJobLog;
          if (!exclusive) {
            // A shared table keeps nothing back from the files.
            const Files now = Read(dir);
            EXPECT_TRUE(now.dbf == pristine.dbf);
            if (exact) {
              EXPECT_TRUE(now.mdx == pristine.mdx);
            }
            EXPECT_EQ(Listing(dir), Listing(pristine_dir));
            EXPECT_EQ(CheckTableFile(dir.File("main.dbf")), "");
          }
          // Tried again, the append gives what it gives without the failure,
          // once the table is closed.
          AddRecord(table, layout, size + 1);
          table.Close();
          const Files after = Read(dir);
          EXPECT_TRUE(after.dbf == reference.dbf);
          if (exact) {
            EXPECT_TRUE(after.mdx == reference.mdx);
          }
          EXPECT_EQ(Listing(dir), Listing(reference_dir));
        }
      }
    }
  }
}

TEST(FailedIndexedAppends, AFailedWriteOfTheCloseSaysTheRecordsAreStored) {
  constexpr int kSize = 1417;
  TempDir pristine_dir;
  {
    TDbf table;
    OpenTable(table, Layout::kTwoTags, pristine_dir, false);
    for (int i = 1; i <= kSize; ++i) AddRecord(table, Layout::kTwoTags, i);
  }
  const Files pristine = Read(pristine_dir);
  for (const bool exclusive : {false, true}) {
    for (long nth = 1;; ++nth) {
      SCOPED_TRACE(std::string(exclusive ? "exclusive" : "shared") + ", write " + std::to_string(nth) +
                   " of the close fails");
      TempDir dir;
      Write(dir, pristine);
      TDbf table;
      OpenTable(table, Layout::kTwoTags, dir, exclusive);
      for (int i = kSize + 1; i <= kSize + 50; ++i) AddRecord(table, Layout::kTwoTags, i);
      std::string failure;
      {
        testing::WriteFault fault(nth);
        try {
          table.Close();
        } catch (const EDbfStoredError& error) {
          failure = error.what();
        } catch (const std::exception& error) {
          ADD_FAILURE() << "a failed close after appends says the records are stored: " << error.what();
          break;
        }
        if (!fault.Struck()) {
          ASSERT_GT(nth, 1);
          break;
        }
      }
      EXPECT_NE(failure.find("are stored"), std::string::npos) << failure;
      EXPECT_FALSE(table.Active());
      // The records are there; what the failed write left undone, the
      // check names and a rebuild mends.
      if (const std::string difference = CheckTableFile(dir.File("main.dbf")); !difference.empty()) {
        EXPECT_TRUE(exclusive) << "a shared table has written every key before it closes: " << difference;
        TDbf repair;
        Declare(repair, Layout::kTwoTags, dir);
        repair.RepairIndexes();
      }
      EXPECT_EQ(CheckTableFile(dir.File("main.dbf")), "");
      TDbf reopened;
      OpenTable(reopened, Layout::kTwoTags, dir, true);
      EXPECT_EQ(reopened.RecordCount(), kSize + 50);
    }
  }
}

}  // namespace
}  // namespace pagorix::dbf
