// Key ranges of a tag: kept as their two bounds (a key and a record number
// each, see TIndexFile::SetKeyRange) and turned into the per-node bounds of
// the path (FirstIndex, LastIndex of the node that holds a bound at each
// level) whenever the tree may have changed.
#include <algorithm>
#include <cstring>
#include <vector>

#include "dbf/Dbf_IdxFile.h"

namespace pagorix::dbf {

namespace {

// (block, entry position) per level, from the root down.
using PathPositions = std::vector<std::pair<int32_t, int32_t>>;

PathPositions PathHere(TIndexPage* root) {
  PathPositions path;
  for (TIndexPage* page = root; page; page = page->ChildPage()) path.emplace_back(page->PageNo(), page->EntryIndex());
  return path;
}

bool OnEntry(TIndexPage& leaf) {
  return !leaf.OnBeforeFirst() && !leaf.OnAfterLast() && leaf.EntryIndex() >= 0 &&
         leaf.EntryIndex() <= leaf.StructuralLast();
}

}  // namespace

TIndexFile::TKeyRange& TIndexFile::SelectedRange() {
  return ranges_[static_cast<size_t>(std::clamp(selected_tag_, 0, kMaxTagCount - 1))];
}
const TIndexFile::TKeyRange& TIndexFile::SelectedRange() const {
  return ranges_[static_cast<size_t>(std::clamp(selected_tag_, 0, kMaxTagCount - 1))];
}

bool TIndexFile::RangeActive() const { return SelectedRange().active; }
bool TIndexFile::RangeEmpty() const { return SelectedRange().active && SelectedRange().empty; }

TIndexFile::TRangeBound TIndexFile::BoundHere(bool low) {
  TRangeBound bound;
  TIndexPage* leaf = LeafPage();
  if (!leaf || leaf->OnBeforeFirst()) {
    bound.kind = low ? TRangeBound::kOpen : TRangeBound::kBeyond;
  } else if (!OnEntry(*leaf) || leaf->RecNoInBounds() < 0) {
    // After the last entry (the free slot after it counts as after it).
    bound.kind = low ? TRangeBound::kBeyond : TRangeBound::kOpen;
  } else {
    bound.kind = TRangeBound::kEntry;
    const size_t length = static_cast<size_t>(std::clamp(KeyLength(), 0, kMaxIndexKeyLength));
    std::memcpy(bound.key.data(), leaf->CurrentKey(), length);
    bound.rec_no = leaf->CurrentRecNo();
  }
  return bound;
}

void TIndexFile::SetRangeBoundHere(bool low) {
  TKeyRange& range = SelectedRange();
  if (!range.active) {
    range = TKeyRange{};
    range.active = true;
  }
  (low ? range.low : range.high) = BoundHere(low);
  RefreshRange();
}

void TIndexFile::SetRangeLow() { SetRangeBoundHere(true); }

void TIndexFile::SetRangeHigh() { SetRangeBoundHere(false); }

void TIndexFile::SetKeyRange(const uint8_t* low_key, const uint8_t* high_key) {
  TKeyRange range;
  range.active = true;
  const size_t length = static_cast<size_t>(std::clamp(KeyLength(), 0, kMaxIndexKeyLength));
  range.low.kind = range.high.kind = TRangeBound::kEntry;
  std::memcpy(range.low.key.data(), low_key, length);
  std::memcpy(range.high.key.data(), high_key, length);
  range.low.rec_no = 0;
  range.high.rec_no = INT32_MAX;
  SelectedRange() = range;
  RefreshRange();
}

void TIndexFile::ClearRange() {
  SelectedRange() = TKeyRange{};
  ClearPageBounds();
}

void TIndexFile::ClearPageBounds() {
  for (TIndexPage* page = root_page_; page; page = page->ChildPage()) {
    page->SetRangeStartPage(0);
    page->SetRangeEndPage(0);
    page->ComputeBounds(page->ChildPage() != nullptr);
  }
}

void TIndexFile::RefreshRange() {
  if (!RangeActive() || applying_range_ || changes_under_way_ > 0) return;
  // In shared modes the tree is read again first (which finds the bounds).
  if (IsShared()) {
    TTreeLock view(*this, TTreeLock::kRead);
    ReloadRoot();
    return;
  }
  ApplyRange();
}

bool TIndexFile::PositionAtBound(const TRangeBound& bound, bool high) {
  user_key_ = bound.key.data();
  if (!high) {
    user_rec_no_ = bound.rec_no;
    LocateKeyWithMode(kSearchRecordOrder, false, false);
    TIndexPage* leaf = LeafPage();
    return leaf && OnEntry(*leaf);
  }
  // The first entry above the bound, then the one before it.
  if (bound.rec_no == INT32_MAX) {
    LocateKeyWithMode(kSearchAfterEqual, false, false);
  } else {
    user_rec_no_ = bound.rec_no + 1;
    LocateKeyWithMode(kSearchRecordOrder, false, false);
  }
  TIndexPage* leaf = LeafPage();
  return leaf && leaf->StepBack() && OnEntry(*LeafPage());
}

void TIndexFile::ApplyRange() {
  TKeyRange& range = SelectedRange();
  ClearPageBounds();
  range.empty = false;
  if (!range.active || !root_page_) return;
  if (range.low.kind == TRangeBound::kBeyond || range.high.kind == TRangeBound::kBeyond) {
    range.empty = true;
    return;
  }
  // One state of the tree: the one the last change left.
  TTreeLock view(*this, TTreeLock::kRead);
  const bool was_applying = applying_range_;
  const uint8_t* const saved_key = user_key_;
  const int32_t saved_rec_no = user_rec_no_;
  applying_range_ = true;
  PathPositions low, high;
  bool some = true;
  try {
    if (range.low.kind == TRangeBound::kEntry) {
      some = PositionAtBound(range.low, false);
      if (some) low = PathHere(root_page_);
    }
    if (some && range.high.kind == TRangeBound::kEntry) {
      some = PositionAtBound(range.high, true);
      if (some) high = PathHere(root_page_);
    }
  } catch (...) {
    // A tree that cannot be searched shows nothing of the range.
    applying_range_ = was_applying;
    user_key_ = saved_key;
    user_rec_no_ = saved_rec_no;
    range.empty = true;
    throw;
  }
  applying_range_ = was_applying;
  user_key_ = saved_key;
  user_rec_no_ = saved_rec_no;
  // Positions along the tree order: a low bound past the high one leaves
  // no entry between them.
  if (!some || (!low.empty() && !high.empty() && low > high)) {
    range.empty = true;
    return;
  }
  size_t level = 0;
  for (TIndexPage* page = root_page_; page; page = page->ChildPage(), ++level) {
    if (level < low.size()) {
      page->SetRangeStartIndex(low[level].second);
      page->SetRangeStartPage(low[level].first);
    }
    if (level < high.size()) {
      page->SetRangeEndIndex(high[level].second);
      page->SetRangeEndPage(high[level].first);
    }
    page->ComputeBounds(page->ChildPage() != nullptr);
  }
}

}  // namespace pagorix::dbf
