// TDbfFile::RepairIndexes: rebuilding the table's index files from the tag
// definitions they (or the table's owner) still give, whatever state the
// files are in, and confirming the result with the whole-table check.
#include <algorithm>
#include <filesystem>

#include "dbf/Dbf_DbfFile.h"
#include "dbf/Dbf_Parser.h"
#include "dbf/Dbf_Str.h"
#include "dbf/Dbf_TableCheck.h"
#include "platform/file_stream.h"

namespace pagorix::dbf {

namespace {

bool NamesTag(const TDbfIndexDef& def) { return ExtractFileExt(def.IndexFile()).empty(); }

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
  if (mdx_file_) DropIndexFile(mdx_file_);

  std::unique_ptr<TIndexFile> created = NewIndexFile(path, true, true);
  created->Open();
  TIndexFile& mdx = *created;
  index_files_.insert(index_files_.begin(), std::move(created));
  mdx_file_ = &mdx;
  unmaintained_index_ = false;
  index_set_aside_ = false;
  index_order_unknown_ = false;
  index_problem_.clear();
  HeaderImage()[kHeaderIndexFlag] = 1;
  TPagedFile::WriteHeader();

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
    // The tag goes where the count says and is known by the name it is
    // stored under (cut to ten characters, upper case).
    const int position = mdx.TagCount();
    try {
      mdx.AddTag(tag.expression, tag.name, tag.options, tag.key_type == 'D');
      index_names_.push_back({mdx.TagName(position), &mdx});
      RebuildIndex(mdx, mdx.TagName(position));
    } catch (const std::exception& error) {
      failures.push_back(FormatMessage(str::kTagNotRebuilt, tag.name, path, error.what()));
      if (mdx.TagCount() > position) {
        const std::string added = mdx.TagName(position);
        mdx.RemoveTag(added);
        std::erase_if(index_names_, [&mdx, &added](const TIndexName& entry) {
          return entry.file == &mdx && SameText(entry.name, added);
        });
      }
    }
  }
  if (mdx.TagCount() > 0) mdx.SelectTag(0);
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
  std::unique_ptr<TIndexFile> created = NewIndexFile(file_name, true, true);
  created->Open();
  TIndexFile& ndx = *created;
  index_files_.insert(index_files_.begin() + static_cast<ptrdiff_t>(std::min(position, index_files_.size())),
                      std::move(created));
  index_names_.push_back({registered, &ndx});
  const TTagDefinition& tag = tags.front();
  try {
    ndx.AddTag(tag.expression, "", tag.options, tag.key_type == 'D');
    RebuildIndex(ndx, "");
  } catch (const std::exception& error) {
    failures.push_back(FormatMessage(str::kIndexNotRebuilt, file_name, error.what()));
  }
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
