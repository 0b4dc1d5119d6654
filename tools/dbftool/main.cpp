// dbftool: inspect, create, fill and dump dBase tables with the engine.
//
//   dbftool info FILE
//   dbftool create FILE [--level 3|4|7] NAME:TYPE[:WIDTH[:DECIMALS]]...
//   dbftool append FILE < rows.csv
//   dbftool dump FILE [--deleted]
//
// Exit status: 0 on success, 1 with the engine's message on stderr for an
// error, 2 for a usage error.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "dbf/Dbf.h"
#include "dbf/Dbf_DbfFile.h"
#include "dbf/Dbf_Str.h"
#include "platform/file_stream.h"
#include "tools/dbftool/csv.h"
#include "tools/dbftool/eval_command.h"
#include "tools/dbftool/field_text.h"
#include "tools/dbftool/usage_error.h"

namespace pagorix::tools {
namespace {

using dbf::TDbfFile;

constexpr const char* kUsage =
    "usage: dbftool info FILE\n"
    "       dbftool create FILE [--level 3|4|7] NAME:TYPE[:WIDTH[:DECIMALS]]...\n"
    "       dbftool append FILE < rows.csv\n"
    "       dbftool dump FILE [--deleted]\n"
    "       dbftool eval [--type] FILE EXPRESSION [--record N]\n";

const char* LevelName(dbf::TDbfLevel level) {
  switch (level) {
    case dbf::dlBase3: return "3";
    case dbf::dlBase4: return "4";
    case dbf::dlBase7: return "7";
    case dbf::dlFoxPro: return "foxpro";
    case dbf::dlVisualFoxPro: return "vfp";
    default: return "unknown";
  }
}

std::string Hex(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

void OpenTable(TDbfFile& table, dbf::TPagedFileMode mode) {
  table.SetMode(mode);
  table.Open();
  if (table.AbortOpen() || !table.Opened()) throw std::runtime_error("Table \"" + table.FileName() + "\" cannot be used.");
}

int Info(const std::string& file) {
  TDbfFile table(file);
  OpenTable(table, dbf::pmReadOnly);
  std::cout << "level: " << LevelName(table.Level()) << "\n"
            << "version: " << Hex(table.VersionByte()) << "\n";
  if (table.Level() == dbf::dlBase7) {
    const std::string name = table.LanguageName();
    std::cout << "language-driver: " << name.substr(0, name.find('\0')) << "\n";
  } else {
    std::cout << "language-driver: " << Hex(table.LanguageId()) << "\n";
  }
  std::cout << "code-page: " << table.TableCodePage() << "\n"
            << "records: " << table.RecordCount() << "\n"
            << "header-size: " << table.HeaderSize() << "\n"
            << "record-size: " << table.RecordSize() << "\n"
            << "production-index: " << (table.HasProductionIndexFlag() ? "yes" : "no") << "\n";
  const dbf::TDbfFieldDefs& defs = table.FieldDefs();
  for (int i = 0; i < defs.Count(); ++i)
    std::cout << "field: " << defs[i].FieldName() << ' ' << defs[i].NativeFieldType() << ' ' << defs[i].Size() << ' '
              << defs[i].Precision() << ' ' << defs[i].RecordOffset() << "\n";
  return 0;
}

// NAME:TYPE[:WIDTH[:DECIMALS]] into a field definition.
void AddFieldSpec(dbf::TDbfFieldDefs& defs, const std::string& spec) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t colon; (colon = spec.find(':', start)) != std::string::npos; start = colon + 1)
    parts.push_back(spec.substr(start, colon - start));
  parts.push_back(spec.substr(start));
  if (parts.size() < 2 || parts.size() > 4 || parts[0].empty() || parts[1].size() != 1)
    throw UsageError("bad field \"" + spec + "\": expected NAME:TYPE[:WIDTH[:DECIMALS]]");
  const auto number = [&](const std::string& text) {
    int64_t value = 0;
    if (!dbf::ParseInteger(text, value) || value < 0 || value > 255)
      throw UsageError("bad width or decimals in \"" + spec + "\"");
    return static_cast<int32_t>(value);
  };
  dbf::TDbfFieldDef& def = defs.Add();
  def.SetFieldName(parts[0]);
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(parts[1][0])));
  if (std::string("CNFDLMBGIO@+").find(letter) == std::string::npos)
    throw UsageError("unknown field type '" + parts[1] + "' in \"" + spec + "\"");
  // Widths a dataset field of the type would get: text 20, integers 18,
  // floats 18 with 9 decimals; the other letters have fixed widths.
  if (letter == 'C') def.SetSize(20);
  if (letter == 'N') def.SetSize(18);
  if (letter == 'F') {
    def.SetSize(18);
    def.SetPrecision(9);
  }
  def.SetNativeFieldType(letter);
  if (parts.size() > 2) def.SetSize(number(parts[2]));
  if (parts.size() > 3) def.SetPrecision(number(parts[3]));
  def.SetNativeFieldType(letter);  // derive the field type from the final sizes
}

int Create(const std::string& file, const std::vector<std::string>& args) {
  dbf::TDbfLevel level = dbf::dlBase4;
  dbf::TDbfFieldDefs defs;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--level") {
      if (i + 1 >= args.size()) throw UsageError("--level needs 3, 4 or 7");
      const std::string& value = args[++i];
      level = value == "3" ? dbf::dlBase3 : value == "4" ? dbf::dlBase4 : value == "7" ? dbf::dlBase7 : dbf::dlUnknown;
      if (level == dbf::dlUnknown) throw UsageError("--level needs 3, 4 or 7");
    } else {
      AddFieldSpec(defs, args[i]);
    }
  }
  if (defs.Count() == 0) throw UsageError("create needs at least one field");
  dbf::CreateTableFile(file, level, defs);
  return 0;
}

// Opens `file` as a dataset whose text is UTF-8; a missing file is an
// error, not a new table.
void OpenDataset(dbf::TDbf& table, const std::string& file, bool read_only) {
  if (!platform::FileStream::Exists(file)) {
    char message[4200];
    std::snprintf(message, sizeof message, dbf::str::kFileNotFound, file.c_str());
    throw std::runtime_error(message);
  }
  table.SetTableName(std::filesystem::absolute(file).string());
  table.SetReadOnly(read_only);
  table.SetUseFloatFields(false);
  TranslateAsUtf8(table);
  try {
    table.Open();
  } catch (const dataset::EAbort&) {
    throw std::runtime_error("Table \"" + file + "\" cannot be used.");
  }
}

int Append(const std::string& file) {
  dbf::TDbf table;
  OpenDataset(table, file, false);
  CsvReader reader(std::cin);
  const auto header = reader.NextRow();
  if (!header) return 0;
  std::vector<dataset::TField*> columns;
  for (const std::string& name : *header) {
    dataset::TField* field = table.FindField(name);
    if (!field) throw std::runtime_error("Table has no field \"" + name + "\".");
    columns.push_back(field);
  }
  while (const auto row = reader.NextRow()) {
    if (row->size() == 1 && (*row)[0].empty()) continue;  // a blank line
    if (row->size() != columns.size())
      throw std::runtime_error("CSV row " + std::to_string(reader.RowNumber()) + " has " +
                               std::to_string(row->size()) + " fields, the header " + std::to_string(columns.size()));
    table.Append();
    try {
      for (size_t i = 0; i < columns.size(); ++i) WriteFieldText(*columns[i], (*row)[i]);
      table.Post();
    } catch (...) {
      table.Cancel();
      throw;
    }
  }
  table.Close();
  return 0;
}

int Dump(const std::string& file, bool with_deleted) {
  dbf::TDbf table;
  table.SetShowDeleted(with_deleted);
  OpenDataset(table, file, true);
  std::vector<std::string> line;
  if (with_deleted) line.push_back("_deleted");
  for (int i = 0; i < table.FieldCount(); ++i) line.push_back(table.Fields()[i].FieldName());
  std::cout << CsvLine(line);
  for (table.First(); !table.Eof(); table.Next()) {
    line.clear();
    if (with_deleted) line.push_back(table.RecordDeleted() ? "*" : "");
    for (int i = 0; i < table.FieldCount(); ++i) line.push_back(ReadFieldText(table, table.Fields()[i]));
    std::cout << CsvLine(line);
  }
  return 0;
}

int Run(const std::vector<std::string>& args) {
  if (!args.empty() && args[0] == "eval") return RunEval(std::vector<std::string>(args.begin() + 1, args.end()));
  if (args.size() < 2) throw UsageError("missing command or file");
  const std::string& command = args[0];
  const std::string& file = args[1];
  const std::vector<std::string> rest(args.begin() + 2, args.end());
  if (command == "info" && rest.empty()) return Info(file);
  if (command == "create") return Create(file, rest);
  if (command == "append" && rest.empty()) return Append(file);
  if (command == "dump" && (rest.empty() || (rest.size() == 1 && rest[0] == "--deleted")))
    return Dump(file, !rest.empty());
  throw UsageError("unknown command or arguments");
}

}  // namespace
}  // namespace pagorix::tools

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  try {
    return pagorix::tools::Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const pagorix::tools::UsageError& error) {
    std::cerr << "dbftool: " << error.what() << "\n" << pagorix::tools::kUsage;
    return 2;
  } catch (const std::exception& error) {
    std::string message = error.what();
    for (char& c : message)
      if (c == '\n' || c == '\r') c = ' ';
    std::cerr << message << "\n";
    return 1;
  }
}
