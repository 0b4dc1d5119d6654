/*
 * Backs dbftool's index commands and the index steps that create and dump need. Listing and
 * checking open a TDbfFile read-only, adding tags and rebuilding open it exclusively, and seek
 * orders a TDbf dataset, as dump does. Throughout, an extension in a TAG marks an index file of
 * its own, and a name without one is a tag of the production index. Operand counts are tested
 * before a table is opened. Bad input and engine errors leave as exceptions that main turns into
 * an exit status, while a failed check or an unfound key returns 1 directly.
 */
#include "tools/dbftool/index_commands.h"

#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "dbf/Dbf.h"
#include "dbf/Dbf_DbfFile.h"
#include "dbf/Dbf_Str.h"
#include "dbf/Dbf_TableCheck.h"
#include "platform/file_stream.h"
#include "tools/dbftool/csv.h"
#include "tools/dbftool/expression_text.h"
#include "tools/dbftool/field_text.h"
#include "tools/dbftool/table_open.h"
#include "tools/dbftool/usage_error.h"

namespace pagorix::tools {
namespace {

using dbf::TDbfFile;
using dbf::TIndexFile;

// An index file operand: relative to the current folder, as given.
std::string IndexFileOperand(const std::string& name) { return std::filesystem::absolute(name).string(); }

// The words come in this fixed order whatever made the mask: ixUnique with ixDescending gives
// "unique descending", and an empty mask gives an empty string.
std::string OptionWords(dbf::TIndexOptions options) {
  std::string words;
  const auto add = [&](dbf::TIndexOption option, const char* word) {
    if (!(options & option)) return;
    if (!words.empty()) words += ' ';
    words += word;
  };
  add(dbf::ixPrimary, "primary");
  add(dbf::ixUnique, "unique");
  add(dbf::ixDescending, "descending");
  return words;
}

// The index files named after the table operand, opened with the table.
std::vector<TIndexFile*> OpenNamedIndexes(TDbfFile& table, const std::vector<std::string>& args) {
  std::vector<TIndexFile*> files;
  // Starts at 1 because args[0] is the table itself.
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string name = IndexFileOperand(args[i]);
    if (!platform::FileStream::Exists(name)) throw std::runtime_error("Index file \"" + args[i] + "\" does not exist.");
    // An empty expression with false opens an existing file; CreateIndexTags passes an expression
    // and true to make one.
    TIndexFile* file = table.OpenIndex(name, "", 0, false);
    if (!file) throw std::runtime_error("Index file \"" + args[i] + "\" cannot be used.");
    files.push_back(file);
  }
  return files;
}

}  // namespace

IndexSpec ParseIndexSpec(const std::string& text) {
  // The first '=' splits the text, so the expression may hold further ones: T=A=B gives tag T and
  // expression A=B.
  const size_t equals = text.find('=');
  if (equals == std::string::npos || equals == 0 || equals + 1 == text.size())
    throw UsageError("bad index \"" + text + "\": expected TAG=EXPRESSION[:unique|:primary|:descending]");
  IndexSpec spec;
  spec.tag = text.substr(0, equals);
  std::string expression = text.substr(equals + 1);
  // Options are peeled off from the right until no colon is left.
  // CODE=UPPER(NAME):unique:descending first gives up "descending", then "unique", and leaves
  // UPPER(NAME). Each colon therefore counts as the start of an option, even one inside a string
  // literal.
  for (size_t colon; (colon = expression.rfind(':')) != std::string::npos;) {
    const std::string word = expression.substr(colon + 1);
    if (word == "unique")
      spec.options |= dbf::ixUnique;
    else if (word == "primary")
      spec.options |= dbf::ixPrimary;
    else if (word == "descending")
      spec.options |= dbf::ixDescending;
    else
      throw UsageError("bad index option \"" + word + "\" in \"" + text + "\"");
    expression.erase(colon);
  }
  // T=:unique passes the first test, since text follows the '=', and is caught only here, once its
  // option is gone.
  if (expression.empty()) throw UsageError("bad index \"" + text + "\": the expression is empty");
  if (std::filesystem::path(spec.tag).has_parent_path())
    throw UsageError("bad index \"" + text + "\": an index file goes beside its table (a name without a folder)");
  spec.expression = expression;
  return spec;
}

void CreateIndexTags(const std::string& table_file, const std::vector<IndexSpec>& specs) {
  // Without specs the table is not opened at all, so a plain create skips the exclusive open.
  if (specs.empty()) return;
  TDbfFile table(table_file);
  OpenTableFile(table, dbf::pmExclusiveOpen);
  const std::string folder = std::filesystem::path(table.FileName()).parent_path().string();
  // A table code page of 0 means that the table names none.
  const int code_page = table.TableCodePage() ? table.TableCodePage() : dbf::DbfGlobals().FallbackCodePage();
  for (const IndexSpec& spec : specs) {
    // The tag codes.ndx becomes a path in the table's folder, which during create is the staging
    // folder; the tag CODE is passed on as it stands.
    const bool own_file = std::filesystem::path(spec.tag).has_extension();
    const std::string name = own_file ? (std::filesystem::path(folder) / spec.tag).string() : spec.tag;
    if (!table.OpenIndex(name, ExpressionInCodePage(spec.expression, code_page), spec.options, true))
      throw std::runtime_error("Index \"" + spec.tag + "\" cannot be created.");
  }
  // Create renames the table and its index files as soon as this returns, so they are closed
  // first.
  table.Close();
}

// Create calls this before it makes its staging folder, so a malformed --index throws while the
// disk is still untouched.
std::vector<IndexSpec> IndexSpecsOf(const CommandLine& line) {
  std::vector<IndexSpec> specs;
  for (const auto& [name, value] : line.options)
    if (name == "index") specs.push_back(ParseIndexSpec(value));
  return specs;
}

// A plain tag needs no preparation, because it comes with the production index.
void PrepareIndex(dbf::TDbf& table, const std::string& tag) {
  if (std::filesystem::path(tag).has_extension()) table.Indexes().Add(IndexFileOperand(tag), "");
}

void SelectIndex(dbf::TDbf& table, const std::string& tag) {
  // Must give the same absolute name that PrepareIndex added, or the index file would not be found
  // among the definitions.
  const std::string name = std::filesystem::path(tag).has_extension() ? IndexFileOperand(tag) : tag;
  table.SetIndexName(name);
  if (!table.IndexActive()) throw std::runtime_error("The table has no index \"" + tag + "\".");
  // A walk of a tree that is no tree (nodes reached twice, keys out of
  // order) would show records twice or go round: the tree is checked, each
  // node visited once, before anything is shown in its order.
  const std::string found = std::filesystem::path(tag).has_extension() ? name : name.substr(0, dbf::kMaxTagNameLength);
  // Tag names are looked up cut to kMaxTagNameLength, while a file is looked up by its full path.
  TIndexFile* file = table.DbfFile()->FindIndex(found);
  if (!file) return;
  // Only a file of several tags has positions to look up; a file with a single index uses 0.
  const int position = file->IndexKind() == dbf::ikMultiple ? file->TagPosition(found) : 0;
  const dbf::TTagCheckResult tree = dbf::CheckTag(*file, position);
  if (!tree.ok)
    throw std::runtime_error("Index \"" + tag + "\" is damaged (" + tree.problem + "); reindex rebuilds it.");
}

int RunTags(const CommandLine& line) {
  const std::vector<std::string>& args = line.operands;
  if (args.size() != 1) throw UsageError("tags needs FILE");
  TDbfFile table(args[0]);
  OpenTableFile(table, dbf::pmReadOnly);
  TIndexFile* mdx = table.MdxFile();
  // A table without a production index has no tags to list, which counts as success with no
  // output.
  if (!mdx) return 0;
  std::vector<std::string> names;
  mdx->ListTagNames(names);
  for (const std::string& name : names) {
    dbf::TDbfIndexDef def;
    mdx->DescribeTag(name, def);
    mdx->SelectTagByName(name);  // its key type and length
    std::string options = OptionWords(def.Options());
    // The filter follows the option words: "unique" with the filter X>0 prints as "unique for
    // X>0", and without options as "for X>0".
    if (const std::string filter = mdx->FilterExpression(); !filter.empty())
      options += (options.empty() ? "for " : " for ") + filter;
    std::cout << CsvLine({name, def.SortField(), std::string(1, mdx->KeyType()), std::to_string(mdx->KeyLength()),
                          options});
  }
  return 0;
}

int RunCheck(const CommandLine& line) {
  const std::vector<std::string>& args = line.operands;
  if (args.empty()) throw UsageError("check needs FILE");
  TDbfFile table(args[0]);
  OpenTableFile(table, dbf::pmReadOnly);
  // Opened files stay attached to the table, so the check below covers them as well; the returned
  // list is not needed.
  OpenNamedIndexes(table, args);
  // The callback reports tags that hold while the check runs; those that do not are gathered in
  // the returned string, which is empty when all is well.
  const std::string differences = dbf::CheckTableIndexes(table, [](const dbf::TCheckedTag& tag) {
    std::cout << tag.name << ": " << tag.entries << " entries, depth " << tag.depth << ": ok\n";
  });
  if (differences.empty()) return 0;
  // One line per tag that does not hold.
  std::cout.flush();
  std::cerr << differences << "\n";
  return 1;
}

int RunReindex(const CommandLine& line) {
  const std::vector<std::string>& args = line.operands;
  if (args.empty()) throw UsageError("reindex needs FILE");
  // The names are only tested and collected here. RepairIndexes gets them as paths, unlike
  // RunCheck, which opens each file first, and a missing file is reported before the table is
  // opened exclusively.
  std::vector<std::string> single_files;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string name = IndexFileOperand(args[i]);
    if (!platform::FileStream::Exists(name)) throw std::runtime_error("Index file \"" + args[i] + "\" does not exist.");
    single_files.push_back(name);
  }
  TDbfFile table(args[0]);
  OpenTableFile(table, dbf::pmExclusiveOpen);
  // What the files still describe is rebuilt; what cannot be is named,
  // and the command then fails, as it does when the result does not check.
  table.RepairIndexes({}, single_files);
  table.Close();
  return 0;
}

int RunSeek(const CommandLine& line) {
  const std::vector<std::string>& args = line.operands;
  if (args.size() != 3) throw UsageError("seek needs FILE TAG KEY");
  dbf::TDbf table;
  // The order matters: the index is named before the dataset opens and selected after, and FindKey
  // then searches in that index.
  PrepareIndex(table, args[1]);
  OpenDataset(table, args[0], true);
  SelectIndex(table, args[1]);
  if (!table.FindKey(dataset::Variant(args[2]))) {
    std::cerr << "No record has the key \"" << args[2] << "\".\n";
    return 1;
  }
  std::vector<std::string> fields;
  // FindKey has moved the dataset to the record it found, so the fields read here are that
  // record's.
  for (int i = 0; i < table.FieldCount(); ++i) fields.push_back(ReadFieldText(table, table.Fields()[i]));
  std::cout << CsvLine(fields);
  return 0;
}

}  // namespace pagorix::tools
