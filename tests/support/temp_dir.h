// A temporary directory for one test, removed with everything in it when the
// object goes away.
//
// Before it is removed, the folder's tables are checked against their index
// files when a check is installed (support/table_check.cpp installs one in
// the test binaries that hold the table engine): a difference between the
// records and a tag fails the test that made it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pagorix::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string File(const std::string& name) const;

  // No table of this folder is checked at teardown: the test damages
  // tables or index files on purpose. The reason is for the reader.
  void SkipIndexCheck(std::string_view reason);
  // The index file `name` (relative to the folder) is left out of the
  // check: it is not kept in step with the records by design (its keys are
  // put in by hand, or it is closed while the records change).
  void SkipIndexFile(const std::string& name, std::string_view reason);

 private:
  std::string path_;
  bool check_ = true;
  std::vector<std::string> skipped_files_;
};

// The check ~TempDir runs over its folder (unless skipped), given the
// folder and the absolute paths of the index files to leave out.
using TempDirCheck = void (*)(const std::string& folder, const std::vector<std::string>& skipped_files);
// Installs the check (one per process; null removes it).
void SetTempDirCheck(TempDirCheck check);

std::vector<uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace pagorix::testing
