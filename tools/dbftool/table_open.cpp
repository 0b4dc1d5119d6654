/*
 * Opens a table for a command and turns a failed open into a std::runtime_error naming the table.
 * An index problem is reported only after the table has opened, and does not stop the command.
 */
#include "tools/dbftool/table_open.h"

#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "dbf/Dbf_Str.h"
#include "platform/file_stream.h"
#include "tools/dbftool/field_text.h"

namespace pagorix::tools {
namespace {

// "dbftool: warning: PROBLEM" on standard error, when there is a problem.
void WarnAboutIndex(const std::string& problem) {
  if (!problem.empty()) std::cerr << "dbftool: warning: " << problem << "\n";
}

}  // namespace

void OpenTableFile(dbf::TDbfFile& table, dbf::TPagedFileMode mode) {
  table.SetMode(mode);
  table.Open();
  // Open may return normally and still leave the table unusable, so its state is checked before
  // anything else uses it.
  if (table.AbortOpen() || !table.Opened()) throw std::runtime_error("Table \"" + table.FileName() + "\" cannot be used.");
  WarnAboutIndex(table.IndexProblem());
}

void OpenDataset(dbf::TDbf& table, const std::string& file, bool read_only) {
  const std::string found = dbf::FindFileIgnoringCase(file);
  if (platform::FileStream::IsDirectory(found)) throw std::runtime_error(dbf::FormatMessage(dbf::str::kIsDirectory, found));
  if (!platform::FileStream::Exists(found)) throw std::runtime_error(dbf::FormatMessage(dbf::str::kFileNotFound, file));
  table.SetTableName(std::filesystem::absolute(file).string());
  table.SetReadOnly(read_only);
  table.SetUseFloatFields(false);
  TranslateAsUtf8(table);
  try {
    // An EAbort becomes the same message OpenTableFile gives; exceptions of other types pass
    // through unchanged.
    table.Open();
  } catch (const dataset::EAbort&) {
    throw std::runtime_error("Table \"" + file + "\" cannot be used.");
  }
  WarnAboutIndex(table.IndexProblem());
}

}  // namespace pagorix::tools
