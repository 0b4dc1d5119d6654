// TDbfFile::RepairIndexes: rebuilding the table's index files from the tag
// definitions they (or the table's owner) still give, whatever state the
// files are in, and confirming the result with the whole-table check.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "dbf/Dbf_DbfFile.h"
#include "dbf/Dbf_Parser.h"
#include "dbf/Dbf_Str.h"
#include "dbf/Dbf_TableCheck.h"
#include "platform/file_stream.h"
#include "platform/replace_file.h"

namespace pagorix::dbf {

namespace {

bool NamesTag(const TDbfIndexDef& def) { return ExtractFileExt(def.IndexFile()).empty(); }

// Where the file `path` is built anew before it takes that file's place:
// beside it, of the same extension ("T.MDX" is built as "T.rebuild.MDX").
std::string BuildingName(const std::string& path) {
  const std::string extension = ExtractFileExt(path);
  return path.substr(0, path.size() - extension.size()) + ".rebuild" + extension;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

}  // namespace

size_t TDbfFile::DropIndexFile(TIndexFile* file) {
  const auto it = std::find_if(index_files_.begin(), index_files_.end(),
                               [file](const std::unique_ptr<TIndexFile>& f) { return f.get() == file; });
  if (it == index_files_.end()) return index_files_.size();
  const size_t position = static_cast<size_t>(it - index_files_.begin());
  std::erase_if(index_names_, [file](const TIndexName& entry) { return entry.file == file; });
  if (file == mdx_file_) mdx_file_ = nullptr;
  std::unique_ptr<TIndexFile> owned = std::move(*it);
  index_files_.erase(it);
  owned->Close();
  return position;
}

std::string TDbfFile::TagExpressionProblem(const TTagDefinition& tag) {
  if (!tag.problem.empty()) return tag.problem;
  TDbfParser parser(&field_defs_, date_time_handling_);
  try {
    parser.Compile(tag.expression);
  } catch (const std::exception& error) {
    return "key expression \"" + tag.expression + "\": " + error.what();
  }
  // The kind of file does not change whether a key fits.
  const TTagKeyForm form = TagKeyForm(parser, ikMultiple, tag.key_type == 'D');
  switch (form.fault) {
    case TKeyFormFault::kNone: return {};
    case TKeyFormFault::kTooLong: return FormatMessage(str::kKeyTooLong, form.length);
    case TKeyFormFault::kEmpty: return "key expression \"" + tag.expression + "\": " + str::kEmptyKey;
    case TKeyFormFault::kInvalidType: break;
  }
  return "key expression \"" + tag.expression + "\": " + str::kInvalidIndexType;
}

void TDbfFile::RebuildProductionIndex(const std::vector<TTagDefinition>& tags, std::vector<std::string>& failures) {
  const std::string path = mdx_file_ ? mdx_file_->FileName() : CompanionFileName(FileName(), ".mdx");
  // The definitions are taken before the file is made afresh.
  std::vector<std::pair<TTagDefinition, std::string>> checked;
  for (const TTagDefinition& tag : tags) checked.emplace_back(tag, TagExpressionProblem(tag));
  // What the file's writer put in the bytes this engine does not own stays,
  // and so does the node size (dBase IV allows others than 1024).
  const std::vector<uint8_t> former_header = ReadMultipleIndexHeader(path);
  const int32_t node_size = TIndexFile::NodeSizeStatedBy(former_header);
  if (mdx_file_) DropIndexFile(mdx_file_);
  unmaintained_index_ = false;
  index_set_aside_ = false;
  index_order_unknown_ = false;
  index_problem_.clear();
  damaged_index_file_.clear();

  // All or nothing: the new file is built whole beside the old one, which
  // every reader keeps until the new one takes its place in one rename. A
  // tag whose definition cannot be rebuilt is left out; a failure to write
  // (a full disk) leaves the old file.
  const std::string building = BuildingName(path);
  try {
    HeaderImage()[kHeaderIndexFlag] = 1;
    TPagedFile::WriteHeader();
    std::unique_ptr<TIndexFile> created = NewIndexFile(building, true, true);
    created->SetStoredFileName(path);
    if (node_size) created->SetNewNodeSize(node_size);
    created->Open();
    TIndexFile& mdx = *created;
    mdx.KeepFormerHeader(former_header);
    std::vector<std::string> names;  // as stored: upper case, ten characters at most
    for (const auto& [tag, problem] : checked) {
      if (!problem.empty()) {
        failures.push_back(FormatMessage(str::kTagNotRebuilt, tag.name, path, problem));
        continue;
      }
      // Tags are found by name: a second of one name could never be.
      const std::string stored = UpperCase(tag.name.substr(0, kMaxTagNameLength));
      if (std::find(names.begin(), names.end(), stored) != names.end()) {
        failures.push_back(FormatMessage(str::kTagNotRebuilt, tag.name, path, "an earlier tag has its name"));
        continue;
      }
      names.push_back(stored);
      // The tag goes where the count says.
      const int position = mdx.TagCount();
      try {
        mdx.AddTag(tag.expression, tag.name, tag.options, tag.key_type == 'D');
        mdx.KeepFormerTagBytes(position, tag.entry_bytes, tag.header_bytes);
        RebuildIndex(mdx, mdx.TagName(position));
      } catch (const platform::EFileError&) {
        throw;
      } catch (const std::exception& error) {
        failures.push_back(FormatMessage(str::kTagNotRebuilt, tag.name, path, error.what()));
        if (mdx.TagCount() > position) mdx.RemoveTag(mdx.TagName(position));
      }
    }
    if (mdx.TagCount() > 0) mdx.SelectTag(0);
    mdx.Flush();
    mdx.SyncToDisk();
    mdx.Close();
  } catch (...) {
    // The old file stays, and this handle keeps it in step again (or sets
    // it aside, as at open, when it cannot).
    std::error_code ignored;
    std::filesystem::remove(building, ignored);
    ReopenProductionIndex(path);
    throw;
  }
  if (!platform::MoveIntoPlace(building, path)) {
    const int error = errno;
    std::error_code ignored;
    std::filesystem::remove(building, ignored);
    ReopenProductionIndex(path);
    throw EDbfError(FormatMessage(str::kIndexNotReplaced, path, std::strerror(error)));
  }
  ReopenProductionIndex(path);
}

void TDbfFile::ReopenProductionIndex(const std::string& path) {
  // The file opens as the table's production index, first of its index
  // files, every tag selected once as at the table's open.
  std::unique_ptr<TIndexFile> file = NewIndexFile(path, false, false);
  try {
    file->Open();
    if (file->Unusable())
      throw EDbfError(FormatMessage(str::kIndexLanguageMismatch, file->StoredLanguageId(), LanguageId()));
    for (int i = file->TagCount(); i-- > 0;) file->SelectTag(i);
  } catch (const std::exception& error) {
    SetIndexAside(path, error.what());
    damaged_index_file_ = path;
    return;
  }
  mdx_file_ = file.get();
  index_files_.insert(index_files_.begin(), std::move(file));
  std::vector<std::string> names;
  mdx_file_->ListTagNames(names);
  for (std::string& name : names) index_names_.push_back({std::move(name), mdx_file_});
}

void TDbfFile::RebuildSingleIndex(const std::string& file_name, std::vector<std::string>& failures) {
  std::vector<TTagDefinition> tags = ReadTagDefinitions(file_name);
  const std::string problem = tags.empty() ? std::string("it describes no tag") : TagExpressionProblem(tags.front());
  if (!problem.empty()) {
    // The file stays as it is: its definition is all there is of it.
    failures.push_back(FormatMessage(str::kIndexNotRebuilt, file_name, problem));
    return;
  }
  std::string registered = file_name;
  size_t position = index_files_.size();
  for (const std::unique_ptr<TIndexFile>& file : index_files_) {
    if (file.get() == mdx_file_ || file->FileName() != file_name) continue;
    for (const TIndexName& entry : index_names_)
      if (entry.file == file.get()) registered = entry.name;
    position = DropIndexFile(file.get());
    break;
  }
  // As the production index: built whole beside the file, then put in its
  // place in one rename; a build that fails leaves the file as it was.
  const std::string building = BuildingName(file_name);
  const TTagDefinition& tag = tags.front();
  bool built = false;
  try {
    std::unique_ptr<TIndexFile> created = NewIndexFile(building, true, true);
    created->Open();
    created->AddTag(tag.expression, "", tag.options, tag.key_type == 'D');
    RebuildIndex(*created, "");
    created->Flush();
    created->SyncToDisk();
    created->Close();
    if (!platform::MoveIntoPlace(building, file_name))
      throw EDbfError(FormatMessage(str::kIndexNotReplaced, file_name, std::strerror(errno)));
    built = true;
  } catch (const std::exception& error) {
    failures.push_back(FormatMessage(str::kIndexNotRebuilt, file_name, error.what()));
  }
  if (!built) {
    std::error_code ignored;
    std::filesystem::remove(building, ignored);
  }
  // The file, rebuilt or as it was, is kept in step from now on where it can be.
  std::unique_ptr<TIndexFile> reopened = NewIndexFile(file_name, false, false);
  try {
    reopened->Open();
    reopened->SelectTag(0);
  } catch (const std::exception& error) {
    if (built) failures.push_back(FormatMessage(str::kIndexNotRebuilt, file_name, error.what()));
    return;
  }
  index_names_.push_back({registered, reopened.get()});
  index_files_.insert(index_files_.begin() + static_cast<ptrdiff_t>(std::min(position, index_files_.size())),
                      std::move(reopened));
}

void TDbfFile::RepairIndexes(std::span<const TDbfIndexDef> declared, const std::vector<std::string>& index_files,
                             const std::vector<std::string>& built_files) {
  if (!IsExclusiveMode(Mode()) || Mode() == pmMemory) throw EDbfError(str::kRepairNeedsWriting);
  if (!zero_width_field_.empty()) throw EDbfError(FormatMessage(str::kZeroWidthTable, FileName(), zero_width_field_));
  // Keys this system cannot order would be rebuilt in the wrong order.
  if (index_order_unknown_) throw EDbfError(index_problem_);
  std::vector<std::string> failures;

  // The production index: the tags the file still describes, in its
  // order, each replaced by a declared tag of its name; then the other
  // declared tags.
  const std::string mdx_path = mdx_file_ ? mdx_file_->FileName() : CompanionFileName(FileName(), ".mdx");
  const bool declares_tags = std::any_of(declared.begin(), declared.end(), NamesTag);
  std::vector<TTagDefinition> tags;
  if (platform::FileStream::Exists(mdx_path)) {
    for (TTagDefinition& tag : ReadTagDefinitions(mdx_path)) {
      if (!tag.name.empty()) {
        tags.push_back(std::move(tag));
      } else if (!declares_tags) {
        // Without declared tags there is nothing else to rebuild it from.
        failures.push_back(FormatMessage(str::kIndexNotRebuilt, mdx_path, tag.problem));
      }
    }
  } else if (!index_problem_.empty() && !declares_tags) {
    failures.push_back(index_problem_ + " No tag definitions are known to rebuild it from.");
  }
  for (const TDbfIndexDef& def : declared) {
    if (!NamesTag(def) || def.IndexFile().empty()) continue;
    TTagDefinition tag;
    tag.name = UpperCase(def.IndexFile().substr(0, kMaxTagNameLength));
    tag.expression = UpperCase(def.SortField());
    tag.options = def.Options();
    const auto same = std::find_if(tags.begin(), tags.end(), [&](const TTagDefinition& t) { return SameText(t.name, tag.name); });
    if (same != tags.end()) {
      tag.key_type = same->key_type;
      *same = tag;
    } else {
      tags.push_back(tag);
    }
  }
  const bool wanted = mdx_file_ || index_set_aside_ || HasProductionIndexFlag() || !tags.empty();
  if (wanted) RebuildProductionIndex(tags, failures);

  // Single-index files: those open, then those named; each once, and
  // none that was built just before.
  std::vector<std::string> singles;
  const auto add_single = [&](const std::string& name) {
    const auto listed = [&name](const std::vector<std::string>& names) {
      return std::find(names.begin(), names.end(), name) != names.end();
    };
    if (!listed(singles) && !listed(built_files)) singles.push_back(name);
  };
  for (const std::unique_ptr<TIndexFile>& file : index_files_)
    if (file.get() != mdx_file_) add_single(file->FileName());
  for (const std::string& name : index_files) add_single(name);
  for (const std::string& name : singles) RebuildSingleIndex(name, failures);

  for (const std::unique_ptr<TIndexFile>& file : index_files_) file->Flush();
  if (!failures.empty()) throw EDbfError(JoinLines(failures));
  const std::string difference = CheckTableIndexes(*this);
  if (!difference.empty()) throw EDbfError(FormatMessage(str::kRebuiltIndexFails, difference));
}

}  // namespace pagorix::dbf
