/*
 * Makes a uniquely named folder in the constructor; the destructor runs the installed check over
 * it and then deletes it. The check is reached through one process-wide pointer, so this code
 * needs nothing from the table engine.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace pagorix::testing {
namespace {

// Constant-initialized, so a check installed during another file's static initialization is not
// overwritten afterwards.
TempDirCheck installed_check = nullptr;

}  // namespace

void SetTempDirCheck(TempDirCheck check) { installed_check = check; }

TempDir::TempDir() {
  // mkdtemp replaces the X's in place, so the string then holds the real folder name.
  std::string pattern = (std::filesystem::temp_directory_path() / "pagorix-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary directory");
  path_ = pattern;
}

// The check has to come before remove_all, while the files still exist. Removal errors are
// dropped, since an exception leaving a destructor would end the process.
TempDir::~TempDir() {
  // A test left by an exception says nothing about its tables.
  if (check_ && installed_check && std::uncaught_exceptions() == 0) installed_check(path_, skipped_files_);
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::File(const std::string& name) const { return path_ + "/" + name; }

void TempDir::SkipIndexCheck(std::string_view) { check_ = false; }

void TempDir::SkipIndexFile(const std::string& name, std::string_view) { skipped_files_.push_back(File(name)); }

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace pagorix::testing
