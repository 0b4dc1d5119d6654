// Undoing a change of a tag that failed part-way (see
// TIndexFile::BeginChangeUndo): what the change wrote over is written
// back from the paged file's write journal, what it added is cut off, and
// the tag's path and the header images are put back as they were kept
// when the change began.
#include <algorithm>

#include "dbf/Dbf_IdxFile.h"

namespace pagorix::dbf {

void TIndexFile::BeginChangeUndo() {
  TChangeUndo& undo = undo_;
  undo.kept = true;
  undo.tag = selected_tag_ < 0 ? 0 : selected_tag_;
  undo.levels = 0;
  for (const TIndexPage* page = root_page_; page; page = page->ChildPage()) {
    if (undo.levels == undo.path.size()) undo.path.emplace_back();
    page->SaveState(undo.path[undo.levels++]);
  }
  undo.header.assign(HeaderImage().begin(), HeaderImage().end());
  undo.header_dirty = HeaderDirty();
  if (kind_ == ikMultiple && selected_tag_ >= 0 && selected_tag_ < kMaxTagCount) {
    const std::vector<uint8_t>& image = tag_headers_[static_cast<size_t>(selected_tag_)];
    undo.tag_header.assign(image.begin(), image.end());
    undo.tag_header_dirty = tag_header_dirty_[static_cast<size_t>(selected_tag_)];
  } else {
    undo.tag_header.clear();
  }
  undo.locked_header_block = locked_header_block_;
  undo.allocated = false;
  undo.contiguous = true;
  undo.spare_nodes = spare_nodes_;
  BeginWriteJournal();
}

void TIndexFile::EndChangeUndo() {
  undo_.kept = false;
  EndWriteJournal();
}

void TIndexFile::NoteAllocation(int32_t counter, int32_t first, int32_t next) {
  if (!undo_.kept) return;
  if (!undo_.allocated) {
    undo_.allocated = true;
    undo_.counter_before = counter;
    undo_.first_block = first;
  } else if (first != undo_.counter_after) {
    undo_.contiguous = false;
  }
  undo_.counter_after = next;
}

void TIndexFile::RollBackChange() noexcept {
  if (!undo_.kept) return;
  TChangeUndo& undo = undo_;
  // The file: what the change wrote over is written back, newest first.
  // In the exclusive modes what it added is cut off. In the shared modes a
  // single-index file keeps its length, which other handles may have
  // learnt meanwhile: the nodes the change added stay past its tree, named
  // by nothing, and new nodes go past them. The header and the blocks of
  // a multiple-index file are left to TakeBackSharedAllocations.
  const bool shared_header = IsShared() && kind_ == ikMultiple;
  RollBackWrites(shared_header ? HeaderOffset() + HeaderSize() : 0, !IsShared());
  // This handle: the tag's path as it was (the page objects of the failed
  // change are kept aside until the next search, with nothing to write).
  std::unique_ptr<TIndexPage>& slot = tag_roots_[static_cast<size_t>(undo.tag)];
  if (slot) {
    slot->DropChangesDownward();
    retired_pages_.push_back(std::move(slot));
  }
  try {
    if (undo.levels > 0) {
      std::unique_ptr<TIndexPage> root = MakePage();
      TIndexPage* level = root.get();
      for (size_t i = 1; i < undo.levels; ++i) {
        level->AdoptChild(level->MakeSibling());
        level = level->ChildPage();
      }
      level = root.get();
      for (size_t i = 0; i < undo.levels; ++i, level = level->ChildPage()) level->RestoreState(undo.path[i]);
      slot = std::move(root);
    }
  } catch (...) {
    // Without memory for the path the tag is read again from the file.
    slot.reset();
  }
  if (selected_tag_ < 0 ? undo.tag == 0 : selected_tag_ == undo.tag) root_page_ = slot.get();
  // The blocks the change gave up are named by the tree put back.
  spare_nodes_.swap(undo.spare_nodes);
  std::copy(undo.header.begin(), undo.header.end(), HeaderImage().begin());
  SetHeaderDirty(undo.header_dirty);
  if (!undo.tag_header.empty()) {
    std::vector<uint8_t>& image = tag_headers_[static_cast<size_t>(undo.tag)];
    std::copy(undo.tag_header.begin(), undo.tag_header.end(), image.begin());
    tag_header_dirty_[static_cast<size_t>(undo.tag)] = undo.tag_header_dirty;
  }
  if (locked_header_block_ != undo.locked_header_block) {
    try {
      ReleaseTagHeaderLock();
    } catch (...) {
    }
    locked_header_block_ = undo.locked_header_block;
  }
  if (shared_header) TakeBackSharedAllocations();
}

}  // namespace pagorix::dbf
