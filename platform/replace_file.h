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

// Puts the finished file `from` (written and synced by its writer, in the
// folder of `to`) in the place of `to` in one rename, with the permissions
// `to` had, and syncs the folder, so that after a crash `to` is either the
// old file or the new one. False when the rename failed; errno says why,
// and `to` is as it was.
bool MoveIntoPlace(const std::string& from, const std::string& to);

}  // namespace pagorix::platform
