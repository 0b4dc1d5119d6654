// libFuzzer target: an arbitrary table file with an arbitrary memo file is
// opened and read through, every field of every record and every memo.
// Input: two bytes giving the table's length (little-endian), the table's
// bytes, then the memo file's bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include "dbf/Dbf_DbfFile.h"
#include "fuzz_files.h"

namespace {

const std::string& Folder() { return pagorix::fuzz::InputFolder("fuzz"); }

using pagorix::fuzz::WriteFile;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pagorix::dbf;
  if (size < 2) return 0;
  const size_t table_size = std::min<size_t>(LoadLE16(data), size - 2);
  const std::string table_path = Folder() + "/t.dbf";
  WriteFile(table_path, data + 2, table_size);
  WriteFile(Folder() + "/t.dbt", data + 2 + table_size, size - 2 - table_size);
  WriteFile(Folder() + "/t.fpt", data + 2 + table_size, size - 2 - table_size);
  try {
    TDbfFile table(table_path);
    table.SetMode(pmReadOnly);
    table.Open();
    if (!table.Opened()) return 0;
    std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
    std::vector<uint8_t> value(300);
    const int32_t count = std::min(table.RecordCount(), 16);
    for (int32_t n = 1; n <= count; ++n) {
      table.ReadRecord(n, record);
      for (int i = 0; i < table.FieldDefs().Count(); ++i) {
        using namespace pagorix::dataset;
        for (TFieldType as : {ftString, ftInteger, ftLargeint, ftFloat, ftDate, ftDateTime, ftBoolean})
          table.DecodeField(i, as, record, value);
        if (table.FieldDefs()[i].IsMemoField() && table.MemoFile()) {
          std::string memo;
          table.MemoFile()->ReadMemo(table.MemoBlock(i, record), memo);
        }
      }
    }
  } catch (const std::exception&) {
    // Refusing a damaged file with an error is the expected outcome.
  }
  return 0;
}
