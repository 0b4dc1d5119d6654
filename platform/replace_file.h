// Writing a whole file so that readers see either the old contents or the
// new, never a part: the contents go to a temporary file beside it, which
// then takes its place. A file that is a symbolic link is replaced where
// the link points, so the link keeps working; the replacement keeps the
// permissions of the file it replaces (a new file gets the usual ones).
#pragma once

#include <string>
#include <string_view>

namespace pagorix::platform {

// False when the file could not be written; errno says why, and the file
// (if any) is as it was.
bool ReplaceFile(const std::string& path, std::string_view contents);

// The same for contents written piece by piece: they go to the temporary
// file as they come, and Commit puts it in the file's place. Until then
// (and when anything fails) the file is as it was; the temporary file is
// removed when the object goes without a commit.
class TReplacingFile {
 public:
  explicit TReplacingFile(const std::string& path);
  ~TReplacingFile();
  TReplacingFile(const TReplacingFile&) = delete;
  TReplacingFile& operator=(const TReplacingFile&) = delete;

  // False once anything failed; errno says why.
  bool Write(std::string_view data);
  bool Commit();

 private:
  std::string target_;
  std::string temp_name_;
  int fd_ = -1;
  int error_ = 0;
};

// Puts the finished file `from` (written and synced by its writer, in the
// folder of `to`) in the place of `to` in one rename, with the permissions
// `to` had, and syncs the folder, so that after a crash `to` is either the
// old file or the new one. False when the rename failed; errno says why,
// and `to` is as it was.
bool MoveIntoPlace(const std::string& from, const std::string& to);

}  // namespace pagorix::platform
