// dbftool: inspect, create, fill and dump dBase tables with the engine.
//
//   dbftool info FILE
//   dbftool create FILE [--level 3|4|7] NAME:TYPE[:WIDTH[:DECIMALS]]...
//                  [--index TAG=EXPRESSION[:unique|:primary|:descending]]...
//   dbftool append FILE [--lossy] < rows.csv
//   dbftool dump FILE [--deleted] [--index TAG]
//   dbftool tags | check | reindex | seek ...   (index_commands.h)
//   dbftool eval [--type] FILE EXPRESSION [--record N]
//
// Every command but create also takes --code-page N (code_page_option.h).
// Options may stand before, between or after the operands; "--" ends
// them. "dbftool --help" and "dbftool COMMAND --help" print usage on
// standard output. Exit status: 0 on success, 1 with the engine's message
// on stderr for an error, 2 for a usage error.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "dbf/Dbf.h"
#include "dbf/Dbf_DbfFile.h"
#include "dbf/Dbf_Str.h"
#include "platform/file_stream.h"
#include "platform/codepage.h"
#include "tools/dbftool/code_page_option.h"
#include "tools/dbftool/command_line.h"
#include "tools/dbftool/csv.h"
#include "tools/dbftool/eval_command.h"
#include "tools/dbftool/field_text.h"
#include "tools/dbftool/index_commands.h"
#include "tools/dbftool/table_open.h"
#include "tools/dbftool/usage_error.h"
#include "platform/number.h"
#include "platform/temp_folder.h"

namespace pagorix::tools {
namespace {

using dbf::TDbfFile;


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

int Info(const std::string& file) {
  TDbfFile table(file);
  OpenTableFile(table, dbf::pmReadOnly);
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
  const int code_page = table.TableCodePage() ? table.TableCodePage() : dbf::DbfGlobals().FallbackCodePage();
  for (int i = 0; i < defs.Count(); ++i)
    std::cout << "field: " << platform::ToUtf8(code_page, defs[i].FieldName()) << ' ' << defs[i].NativeFieldType() << ' ' << defs[i].Size() << ' '
              << defs[i].Precision() << ' ' << defs[i].RecordOffset() << "\n";
  return 0;
}

// Renames every file of `staging` into `folder` (replacing files of the
// same name there): files made beside others belong there only once they
// are complete.
void MoveFilesInto(const std::filesystem::path& staging, const std::filesystem::path& folder) {
  for (const auto& entry : std::filesystem::directory_iterator(staging))
    std::filesystem::rename(entry.path(), folder / entry.path().filename());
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
    if (!platform::ParseInt64(text, value) || value < 0 || value > 255)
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

int Create(const CommandLine& line) {
  if (line.operands.empty()) throw UsageError("create needs FILE");
  dbf::TDbfLevel level = dbf::dlBase4;
  if (const auto value = line.Value("level")) {
    level = *value == "3" ? dbf::dlBase3 : *value == "4" ? dbf::dlBase4 : *value == "7" ? dbf::dlBase7 : dbf::dlUnknown;
    if (level == dbf::dlUnknown) throw UsageError("--level needs 3, 4 or 7");
  }
  dbf::TDbfFieldDefs defs;
  for (size_t i = 1; i < line.operands.size(); ++i) AddFieldSpec(defs, line.operands[i]);
  if (defs.Count() == 0) throw UsageError("create needs at least one field");
  const std::vector<IndexSpec> indexes = IndexSpecsOf(line);
  // The table and its index files are made in a folder of their own beside
  // the target and moved into place once all of them are made: a create
  // that fails on any part leaves nothing behind (and a table that was
  // there as it was).
  const std::filesystem::path target = std::filesystem::absolute(line.operands[0]);
  // Removed, with whatever is left in it, when the command ends.
  const platform::TTempFolder staging(target.parent_path(), ".dbftool-create-");
  const std::string staged = (staging.Path() / target.filename()).string();
  dbf::CreateTableFile(staged, level, defs);
  CreateIndexTags(staged, indexes);
  MoveFilesInto(staging.Path(), target.parent_path());
  return 0;
}

int Append(const std::string& file, bool lossy) {
  dbf::TDbf table;
  OpenDataset(table, file, false);
  CsvReader reader(std::cin);
  const auto header = reader.NextRow();
  if (!header) return 0;
  std::vector<dataset::TField*> columns;
  for (const std::string& name : *header) {
    // Field names are stored in the table's code page.
    dataset::TField* field = table.FindField(platform::FromUtf8(TableCodePage(table), name));
    if (!field) throw std::runtime_error("Table has no field \"" + name + "\".");
    columns.push_back(field);
  }
  const TextPolicy policy = lossy ? TextPolicy::kLossy : TextPolicy::kExact;
  int stored = 0;
  while (const auto row = reader.NextRow()) {
    if (row->size() == 1 && (*row)[0].empty()) continue;  // a blank line
    if (row->size() != columns.size())
      throw std::runtime_error("CSV row " + std::to_string(reader.RowNumber()) + " has " +
                               std::to_string(row->size()) + " fields, the header " + std::to_string(columns.size()));
    table.Append();
    try {
      for (size_t i = 0; i < columns.size(); ++i) WriteFieldText(table, *columns[i], (*row)[i], policy);
      table.Post();
      ++stored;
    } catch (const std::exception& error) {
      table.Cancel();
      // The rows before this one are kept; this one is named.
      throw std::runtime_error("CSV row " + std::to_string(reader.RowNumber()) + ": " + error.what());
    }
  }
  try {
    table.Close();
  } catch (const dbf::EDbfStoredError& error) {
    // The rows are in the table: appending them again would store them twice.
    throw std::runtime_error(std::string(error.what()) + ". Rows appended and stored: " + std::to_string(stored) +
                             "; do not append them again. \"dbftool check " + file +
                             "\" tells whether the indexes need \"dbftool reindex\".");
  }
  return 0;
}

int Dump(const std::string& file, bool with_deleted, const std::optional<std::string>& index) {
  dbf::TDbf table;
  table.SetShowDeleted(with_deleted);
  if (index) PrepareIndex(table, *index);
  OpenDataset(table, file, true);
  if (index) SelectIndex(table, *index);
  std::vector<std::string> line;
  if (with_deleted) line.push_back("_deleted");
  const int code_page = TableCodePage(table);
  for (int i = 0; i < table.FieldCount(); ++i) line.push_back(platform::ToUtf8(code_page, table.Fields()[i].FieldName()));
  std::cout << CsvLine(line);
  for (table.First(); !table.Eof(); table.Next()) {
    line.clear();
    if (with_deleted) line.push_back(table.RecordDeleted() ? "*" : "");
    for (int i = 0; i < table.FieldCount(); ++i) line.push_back(ReadFieldText(table, table.Fields()[i]));
    std::cout << CsvLine(line);
  }
  return 0;
}

// One entry per command: its usage line, the options it takes, and what
// it does with its command line.
struct Command {
  const char* name;
  const char* usage;
  std::vector<OptionSpec> options;
  std::function<int(const CommandLine&)> run;

  bool TakesCodePage() const {
    return std::any_of(options.begin(), options.end(),
                       [](const OptionSpec& option) { return option.name == kCodePageOption.name; });
  }
};

// The options of a command that opens an existing table: its own and --code-page.
std::vector<OptionSpec> WithCodePage(std::vector<OptionSpec> options) {
  options.push_back(kCodePageOption);
  return options;
}

const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {"info", "dbftool info FILE", WithCodePage({}),
       [](const CommandLine& line) {
         if (line.operands.size() != 1) throw UsageError("info needs FILE");
         return Info(line.operands[0]);
       }},
      {"create",
       "dbftool create FILE [--level 3|4|7] NAME:TYPE[:WIDTH[:DECIMALS]]... "
       "[--index TAG=EXPRESSION[:unique|:primary|:descending]]...",
       {{"level", true}, {"index", true}}, Create},
      {"append", "dbftool append FILE [--lossy] < rows.csv", WithCodePage({{"lossy", false}}),
       [](const CommandLine& line) {
         if (line.operands.size() != 1) throw UsageError("append needs FILE");
         return Append(line.operands[0], line.Has("lossy"));
       }},
      {"dump", "dbftool dump FILE [--deleted] [--index TAG]", WithCodePage({{"deleted", false}, {"index", true}}),
       [](const CommandLine& line) {
         if (line.operands.size() != 1) throw UsageError("dump needs FILE");
         return Dump(line.operands[0], line.Has("deleted"), line.Value("index"));
       }},
      {"tags", "dbftool tags FILE", WithCodePage({}), RunTags},
      {"check", "dbftool check FILE [INDEX.ndx]...", WithCodePage({}), RunCheck},
      {"reindex", "dbftool reindex FILE [INDEX.ndx]...", WithCodePage({}), RunReindex},
      {"seek", "dbftool seek FILE TAG KEY", WithCodePage({}), RunSeek},
      {"eval", "dbftool eval [--type] FILE EXPRESSION [--record N]",
       WithCodePage(std::vector<OptionSpec>(kEvalOptions.begin(), kEvalOptions.end())), RunEval},
  };
  return commands;
}

// How tags hold their keys, for "dbftool --help" and "dbftool create --help".
constexpr const char* kIndexNotes =
    "\n"
    "Index tags (--index): keys stand in key order, equal keys in ascending\n"
    "record-number order. :unique lists each key once, with the lowest-numbered\n"
    "record that has it (marked deleted or not); when that record's key changes,\n"
    "the next record with the key is listed. :primary refuses a second record\n"
    "with a key (a record marked deleted gives its key up). :descending orders\n"
    "the keys falling. An expression that gives a date (a D field) makes a date\n"
    "tag, as dBase IV makes one: the key is the day's Julian day number.\n";

std::string UsageLine(const Command& command) {
  return std::string(command.usage) + (command.TakesCodePage() ? " [--code-page N]" : "");
}

std::string Usage() {
  std::string text;
  for (const Command& command : Commands())
    text += (text.empty() ? "usage: " : "       ") + UsageLine(command) + "\n";
  return text;
}

int Run(const std::vector<std::string>& args) {
  if (args.empty()) throw UsageError("missing command");
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    std::cout << Usage() << kCodePageNotes << kIndexNotes;
    return 0;
  }
  for (const Command& command : Commands()) {
    if (args[0] != command.name) continue;
    const CommandLine line = ParseCommandLine(std::span(args).subspan(1), command.options);
    if (line.help) {
      std::cout << "usage: " << UsageLine(command) << "\n";
      if (command.TakesCodePage()) std::cout << kCodePageNotes;
      if (std::string_view(command.name) == "create") std::cout << kIndexNotes;
      return 0;
    }
    ApplyCodePageOption(line);
    return command.run(line);
  }
  throw UsageError("unknown command \"" + args[0] + "\"");
}

}  // namespace
}  // namespace pagorix::tools

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  try {
    return pagorix::tools::Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const pagorix::tools::UsageError& error) {
    std::cerr << "dbftool: " << error.what() << "\n" << pagorix::tools::Usage();
    return 2;
  } catch (const std::exception& error) {
    std::string message = error.what();
    for (char& c : message)
      if (c == '\n' || c == '\r') c = ' ';
    std::cerr << message << "\n";
    return 1;
  }
}
