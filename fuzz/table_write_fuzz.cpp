// libFuzzer target over the write paths: an arbitrary table file with an
// arbitrary memo file is opened read-write through the table dataset, and a
// script of appends, edits, deletions, memo writes and walks runs on it.
//
// Input:
//   0      1    flags: bit 0 exclusive, bit 1 memo file in FoxPro form too
//   1      2    table length T, little-endian
//   3      2    memo length M, little-endian
//   5      T    the table file
//   5+T    M    the memo file (written as t.dbt and t.fpt)
//   5+T+M  ...  the script, one operation per byte with its operands in the
//               bytes that follow (see RunScript)
//
// Besides the sanitizers, the target checks what must hold whatever the
// input: an open that fails leaves both files as they were, and after the
// session the header's record count is the count the file's size gives.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "dbf/Dbf.h"
#include "dbf/Dbf_DbfFile.h"
#include "fuzz_files.h"

namespace {

using namespace pagorix;
using Bytes = std::vector<uint8_t>;

const std::string& Folder() { return pagorix::fuzz::InputFolder("write-fuzz"); }

using pagorix::fuzz::WriteFile;

Bytes ReadFile(const std::string& path) {
  Bytes bytes;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return bytes;
  uint8_t buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(file);
  return bytes;
}

class Script {
 public:
  Script(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Done() const { return at_ >= size_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::string Text() {
    const size_t length = Byte() % 40;
    std::string text;
    for (size_t i = 0; i < length; ++i) text += static_cast<char>(Byte());
    return text;
  }
  // A memo: a few bytes repeated, up to some blocks long.
  std::string Memo() {
    const size_t length = static_cast<size_t>(Byte()) * 8;
    const std::string pattern = Text();
    std::string memo;
    while (!pattern.empty() && memo.size() < length) memo += pattern;
    return memo.substr(0, length);
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

void SetField(dataset::TField& field, Script& script) {
  switch (script.Byte() % 6) {
    case 0: field.SetAsString(script.Text()); break;
    case 1: field.SetAsInteger(static_cast<int32_t>(script.Byte() * 977 - 100000)); break;
    case 2: field.SetAsFloat(static_cast<double>(script.Byte()) / 7.0 - 10.0); break;
    case 3: field.SetAsDateTime(40000.0 + script.Byte()); break;
    case 4: field.Clear(); break;
    default:
      if (field.DataType() == dataset::ftMemo || field.DataType() == dataset::ftBlob)
        field.SetAsString(script.Memo());
      else
        field.SetAsBoolean(script.Byte() & 1);
  }
}

void ReadAll(dbf::TDbf& table) {
  for (int i = 0; i < table.FieldCount(); ++i) {
    try {
      (void)table.Fields()[i].AsString();
    } catch (const std::exception&) {
    }
  }
}

// Operations: 0 append, 1 edit, 2 delete, 3 cancelled edit, 4 move and read,
// 5 go to a record number. Returns whether an append succeeded.
bool RunScript(dbf::TDbf& table, Script& script) {
  bool appended = false;
  for (int step = 0; step < 24 && !script.Done(); ++step) {
    const uint8_t op = script.Byte() % 6;
    try {
      const int fields = table.FieldCount();
      switch (op) {
        case 0:
        case 1:
        case 3: {
          if (op == 0)
            table.Append();
          else
            table.Edit();
          const int changes = script.Byte() % 4;
          for (int c = 0; c < changes && fields > 0; ++c) SetField(table.Fields()[script.Byte() % fields], script);
          if (op == 3) {
            table.Cancel();
          } else {
            table.Post();
            appended = appended || op == 0;
          }
          break;
        }
        case 2: table.Delete(); break;
        case 4:
          switch (script.Byte() % 4) {
            case 0: table.First(); break;
            case 1: table.Next(); break;
            case 2: table.Last(); break;
            default: table.Prior(); break;
          }
          ReadAll(table);
          break;
        default:
          table.SetRecNo(script.Byte() % 8 + 1);
          ReadAll(table);
          break;
      }
    } catch (const std::exception&) {
      // Refusing a write with an error is an expected outcome; the dataset
      // goes back to browsing for the next step.
      try {
        table.Cancel();
      } catch (const std::exception&) {
      }
    }
  }
  return appended;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const uint8_t flags = data[0];
  const size_t table_size = std::min<size_t>(dbf::LoadLE16(data + 1), size - 5);
  const size_t memo_size = std::min<size_t>(dbf::LoadLE16(data + 3), size - 5 - table_size);
  const uint8_t* table_bytes = data + 5;
  const uint8_t* memo_bytes = table_bytes + table_size;
  const std::string table_path = Folder() + "/t.dbf";
  const std::string dbt_path = Folder() + "/t.dbt", fpt_path = Folder() + "/t.fpt";
  WriteFile(table_path, table_bytes, table_size);
  WriteFile(dbt_path, memo_bytes, memo_size);
  if (flags & 2)
    WriteFile(fpt_path, memo_bytes, memo_size);
  else
    std::remove(fpt_path.c_str());
  Script script(memo_bytes + memo_size, size - 5 - table_size - memo_size);

  bool opened = false, appended = false;
  {
    dbf::TDbf table;
    table.SetTableName(table_path);
    table.SetExclusive(flags & 1);
    table.OnLanguageWarning = [](dbf::TDbf&, dbf::TDbfLanguageAction& action) { action = dbf::laUseAnsi; };
    try {
      table.Open();
      opened = true;
      appended = RunScript(table, script);
      table.Close();
    } catch (const std::exception&) {
    }
  }
  if (!opened) {
    // A refused open changes nothing.
    if (ReadFile(table_path) != Bytes(table_bytes, table_bytes + table_size)) __builtin_trap();
    if (ReadFile(dbt_path) != Bytes(memo_bytes, memo_bytes + memo_size)) __builtin_trap();
    return 0;
  }
  // Every record appended is counted in the header, as readers that trust it need.
  if (!appended) return 0;
  try {
    dbf::TDbfFile file(table_path);
    file.SetMode(dbf::pmReadOnly);
    file.Open();
    if (file.Opened()) {
      const Bytes bytes = ReadFile(table_path);
      if (bytes.size() < 8 || dbf::LoadLE32(bytes.data() + 4) != static_cast<uint32_t>(file.RecordCount()))
        __builtin_trap();
    }
  } catch (const std::exception&) {
  }
  return 0;
}
