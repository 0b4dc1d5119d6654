// Damaged input: tables and memo files with bytes flipped at random must
// give an error or a readable table, never a read or write outside a buffer
// (the sanitized run of this test is what checks that).
#include <gtest/gtest.h>

#include <random>

#include "dbf/Dbf_DbfFile.h"
#include "support/table_support.h"
#include "support/temp_dir.h"
#include "platform/number.h"

namespace pagorix::dbf {
namespace {

using namespace dataset;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

// Opens the table and reads every field of every record, memos included.
void ReadEverything(const std::string& path) {
  TDbfFile table(path);
  table.SetMode(pmReadOnly);
  table.Open();
  if (!table.Opened()) return;
  std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
  std::vector<uint8_t> value(300);
  const int32_t count = std::min(table.RecordCount(), 64);
  for (int32_t n = 1; n <= count; ++n) {
    table.ReadRecord(n, record);
    for (int i = 0; i < table.FieldDefs().Count(); ++i) {
      const TDbfFieldDef& def = table.FieldDefs()[i];
      for (TFieldType as : {ftString, ftInteger, ftLargeint, ftFloat, ftDate, ftDateTime, ftBoolean, def.FieldType()})
        table.DecodeField(i, as, record, value);
      if (def.IsMemoField() && table.MemoFile() && table.DecodeField(i, ftString, record, value)) {
        int64_t block = 0;
        if (platform::ParseInt64(std::string_view(reinterpret_cast<const char*>(value.data())), block) && block > 0 &&
            block < INT32_MAX) {
          std::string memo;
          table.MemoFile()->ReadMemo(static_cast<int32_t>(block), memo);
        }
      }
    }
  }
}

TEST(DamagedInput, RandomlyDamagedTablesNeverReadOutOfBounds) {
  TempDir dir;
  const std::string path = dir.File("victim.dbf");
  for (TDbfLevel level : {dlBase3, dlBase4, dlBase7}) {
    testing::CreateTable(path, level,
                         {{"NAME", ftString, 12, 0}, {"QTY", ftFloat, 9, 2}, {"BORN", ftDate, 0, 0},
                          {"OK", ftBoolean, 0, 0}, {"NOTE", ftMemo, 0, 0}});
    {
      TDbfFile table(path);
      table.SetMode(pmReadWriteOpen);
      table.Open();
      std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
      for (int i = 0; i < 5; ++i) {
        table.BlankRecord(record);
        int32_t block = 0;
        table.MemoFile()->WriteMemo(block, 0, std::string(static_cast<size_t>(100 + 300 * i), 'm'));
        table.EncodeField(4, ftInteger, record, std::span(reinterpret_cast<const uint8_t*>(&block), 4));
        table.AppendRecord(record);
      }
      table.WriteHeader();
    }
    const std::vector<uint8_t> table_bytes = ReadFileBytes(path);
    const std::vector<uint8_t> memo_bytes = ReadFileBytes(ChangeFileExt(path, ".dbt"));

    std::mt19937 random(1234 + level);
    for (int round = 0; round < 300; ++round) {
      std::vector<uint8_t> damaged_table = table_bytes, damaged_memo = memo_bytes;
      const int flips = 1 + static_cast<int>(random() % 8);
      for (int f = 0; f < flips; ++f) {
        // Mostly the header and descriptors, where the structure lives.
        std::vector<uint8_t>& target = random() % 4 == 0 ? damaged_memo : damaged_table;
        const size_t span = &target == &damaged_table ? std::min<size_t>(target.size(), 400) : target.size();
        target[random() % span] = static_cast<uint8_t>(random());
      }
      if (random() % 5 == 0) damaged_table.resize(random() % damaged_table.size());
      if (random() % 5 == 0) damaged_memo.resize(random() % damaged_memo.size());
      WriteFileBytes(path, damaged_table);
      WriteFileBytes(ChangeFileExt(path, ".dbt"), damaged_memo);
      try {
        ReadEverything(path);
      } catch (const std::exception&) {
        // A clear error is a fine answer to a damaged file.
      }
    }
  }
}

}  // namespace
}  // namespace pagorix::dbf
