/*
 * Walks a folder tree, groups tables and single-index files by directory, and hands each table
 * that has an index to dbf::CheckTableFile, keeping the non-empty answers. During static
 * initialization a lambda registers RunInstalledCheck with SetTempDirCheck. ~TempDir then calls
 * it, and each difference becomes a non-fatal failure of the running test.
 */
#include "support/table_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>

#include "dbf/Dbf_DbfFile.h"
#include "dbf/Dbf_TableCheck.h"
#include "support/temp_dir.h"

namespace pagorix::testing {
namespace {

namespace fs = std::filesystem;

// The unsigned char parameter matters: tolower is undefined for negative values other than EOF,
// which bytes above 0x7F can be as plain char.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// True when the table's header says it has a production index; read from
// the bytes so that a damaged table without one is never opened.
bool HasProductionIndexFlag(const fs::path& table) {
  // A file too short to reach the flag byte counts as having no index.
  std::ifstream in(table, std::ios::binary);
  char header[dbf::kHeaderIndexFlag + 1];
  if (!in.read(header, sizeof header)) return false;
  return header[dbf::kHeaderIndexFlag] != 0;
}

struct Folder {
  std::vector<fs::path> tables;
  std::vector<fs::path> single_indexes;
};

void RunInstalledCheck(const std::string& folder, const std::vector<std::string>& skipped_files) {
  for (const TableDifference& found : CheckTablesIn(folder, skipped_files))
    ADD_FAILURE() << "index check of table " << found.table << ": " << found.difference;
}

// Installs the check for the whole test binary.
[[maybe_unused]] const bool installed = [] {
  SetTempDirCheck(&RunInstalledCheck);
  return true;
}();

}  // namespace

std::vector<TableDifference> CheckTablesIn(const std::string& folder, const std::vector<std::string>& skipped_files) {
  std::map<fs::path, Folder> folders;
  std::error_code error;
  // The error_code overloads keep file system errors from throwing: a folder that cannot be opened
  // gives no entries, and a failed step ends the walk with the files found so far.
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (!it->is_regular_file(error)) continue;
    const fs::path& path = it->path();
    const std::string extension = Lower(path.extension().string());
    if (extension == ".dbf") {
      folders[path.parent_path()].tables.push_back(path);
    } else if (extension == ".ndx") {
      // Compared as exact text, so a skipped path must be spelled as the iterator builds it: the
      // folder, a slash and the name.
      const bool skipped = std::find(skipped_files.begin(), skipped_files.end(), path.string()) != skipped_files.end();
      if (!skipped) folders[path.parent_path()].single_indexes.push_back(path);
    }
  }
  std::vector<TableDifference> differences;
  for (auto& [where, files] : folders) {
    std::sort(files.tables.begin(), files.tables.end());
    std::sort(files.single_indexes.begin(), files.single_indexes.end());
    for (const fs::path& table : files.tables) {
      std::vector<std::string> indexes;
      // With a.dbf and b.dbf in one directory, A.ndx goes to a.dbf and c.ndx to neither; with
      // a.dbf alone, both go to it.
      for (const fs::path& index : files.single_indexes)
        if (files.tables.size() == 1 || Lower(index.stem().string()) == Lower(table.stem().string()))
          indexes.push_back(index.string());
      if (indexes.empty() && !HasProductionIndexFlag(table)) continue;
      std::string difference = dbf::CheckTableFile(table.string(), indexes);
      if (!difference.empty())
        differences.push_back({fs::relative(table, folder).string(), std::move(difference)});
    }
  }
  return differences;
}

}  // namespace pagorix::testing
