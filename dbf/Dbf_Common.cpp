/*
 * Builds, splits and looks up file names for the table engine, and compares text ignoring ASCII
 * letter case. Both kinds of separator are accepted when a name is split, and directories are
 * resolved to absolute, normalised paths. The functions build on each other: resolving a file name
 * resolves its directory part, and finding a table's companion file swaps the extension before
 * searching the folder. They keep no state, but the lookups read the file system, so their answer
 * can change between calls.
 */
#include "dbf/Dbf_Common.h"

#include <algorithm>
#include <filesystem>

namespace pagorix::dbf {

std::string UpperCase(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return result;
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Folds the same letters as UpperCase but without allocating; bytes outside a-z, accented
  // letters included, must match exactly.
  const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  for (size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

namespace {
std::string WithSlashes(std::string path) {
  // On this platform a backslash is an ordinary character to std::filesystem, so "sub\main" would
  // otherwise count as one name.
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}
size_t NameStart(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? 0 : slash + 1;
}
}  // namespace

std::string AppendPathDelimiter(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

std::string ResolveDirectory(const std::string& base, const std::string& path) {
  const std::string p = WithSlashes(path);
  std::filesystem::path result = !p.empty() && p.front() == '/' ? std::filesystem::path(p)
                                                                : std::filesystem::path(WithSlashes(base)) / p;
  // Works on the text of the path, so the directory need not exist: base "/data" with "..\old"
  // gives "/old/". An empty path gives the base itself, and a relative base is taken from the
  // current directory.
  std::string text = std::filesystem::absolute(result).lexically_normal().string();
  return text.empty() ? text : AppendPathDelimiter(text);
}

std::string ResolveFileName(const std::string& base, const std::string& file_name) {
  const size_t start = NameStart(file_name);
  return ResolveDirectory(base, file_name.substr(0, start)) + file_name.substr(start);
}

std::string ChangeFileExt(const std::string& file_name, std::string_view extension) {
  const size_t start = NameStart(file_name);
  const size_t dot = file_name.find_last_of('.');
  // A dot before the name starts belongs to a folder: in "v1.2/main" the extension is appended,
  // not put in place of ".2/main".
  const size_t stem_end = (dot == std::string::npos || dot < start) ? file_name.size() : dot;
  return file_name.substr(0, stem_end) + std::string(extension);
}

std::string ExtractFileExt(const std::string& file_name) {
  const size_t start = NameStart(file_name);
  const size_t dot = file_name.find_last_of('.');
  return (dot == std::string::npos || dot < start) ? std::string() : file_name.substr(dot);
}

std::string FindFileIgnoringCase(const std::string& path) {
  std::error_code error;
  if (std::filesystem::exists(path, error)) return path;
  const size_t start = NameStart(path);
  // A bare name is searched for in the current directory, yet the result is returned without a
  // "./" in front.
  const std::string folder = start == 0 ? std::string(".") : path.substr(0, start);
  const std::string wanted = UpperCase(path.substr(start));
  // The error code makes a folder that cannot be opened look empty, so the path comes back
  // unchanged.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (UpperCase(name) == wanted) return path.substr(0, start) + name;
  }
  return path;
}

}  // namespace pagorix::dbf

namespace pagorix::dbf {

std::string CompanionFileName(const std::string& table_file, std::string_view extension) {
  const std::string table_extension = ExtractFileExt(table_file);
  const auto has = [&](char from, char to) {
    return std::any_of(table_extension.begin(), table_extension.end(), [&](char c) { return c >= from && c <= to; });
  };
  // Digits do not count either way, so ".DB3" is still upper case.
  const bool upper = has('A', 'Z') && !has('a', 'z');
  std::string wanted(extension);
  for (char& c : wanted) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return FindFileIgnoringCase(ChangeFileExt(table_file, wanted));
}

}  // namespace pagorix::dbf
