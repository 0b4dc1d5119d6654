// The master/detail link: a detail table restricted to the records whose
// key in its active index tag equals a key expression evaluated on the
// master's current record.
#include <cstring>
#include <optional>

#include "dbf/Dbf.h"
#include "dbf/Dbf_IdxCur.h"

namespace pagorix::dbf {

// ---------------------------------------------------------------- master link

TDbfMasterLink::TDbfMasterLink(TDbf& detail) : detail_(detail), parser_(std::make_unique<TDbfParser>(nullptr)) {}

TDbfMasterLink::~TDbfMasterLink() = default;

void TDbfMasterLink::SetFieldNames(std::string names) {
  if (names == field_names_) return;
  field_names_ = std::move(names);
  ActiveChanged();
}

TDbf* TDbfMasterLink::Master() const { return dynamic_cast<TDbf*>(DataSet()); }

void TDbfMasterLink::ActiveChanged() {
  key_expression_valid_ = false;
  parser_->SetFieldDefs(nullptr);
  TDbf* master = Master();
  const bool active = Active() && master && master->DbfFile();
  if (active && !field_names_.empty()) {
    parser_->SetFieldDefs(&master->DbfFile()->FieldDefs(), master->DbfFile()->DateTimeHandling());
    try {
      parser_->Compile(field_names_);
      key_expression_valid_ = true;
    } catch (const std::exception&) {
      // An expression the master's fields cannot satisfy links nothing.
      parser_->SetFieldDefs(nullptr);
    }
  }
  if (!detail_.Active()) return;
  if (active) {
    if (OnMasterChange) OnMasterChange();
  } else {
    if (OnMasterDisable) OnMasterDisable();
  }
}

void TDbfMasterLink::RecordChanged(const TField* field) {
  // A field being edited in the master does not move the detail; the
  // record change that follows its post does.
  if (field || !detail_.Active()) return;
  if (DataSource() && DataSource()->State() == dataset::dsSetKey) return;
  if (OnMasterChange) OnMasterChange();
}

void TDbfMasterLink::CheckBrowseMode() {
  if (detail_.Active()) detail_.CheckBrowseMode();
}

void TDbfMasterLink::LayoutChanged() { ActiveChanged(); }

std::optional<Variant> TDbfMasterLink::MasterKey() {
  TDbf* master = Master();
  if (!key_expression_valid_ || !master || !master->DbfFile()) return std::nullopt;
  TDbfFile& file = *master->DbfFile();
  std::vector<uint8_t> image;
  std::span<const uint8_t> record = master->ActiveRecordImage();
  if (master->IsEmpty() || record.empty()) {
    // No master record: the key of a blank one.
    image.resize(static_cast<size_t>(file.RecordSize()));
    file.BlankRecord(image);
    record = image;
  }
  const uint8_t* value = parser_->ValueFromRecord(record);
  const auto load = [value](auto number) {
    std::memcpy(&number, value, sizeof number);
    return number;
  };
  // The key is made in its place (a Variant moved into the optional makes
  // gcc see its text as uninitialised).
  switch (parser_->ExpressionType()) {
    case vkString: {
      const size_t length = parser_->IsComputed() ? strlen(reinterpret_cast<const char*>(value))
                                                  : static_cast<size_t>(parser_->ResultLength());
      return std::make_optional<Variant>(std::string(reinterpret_cast<const char*>(value), length));
    }
    case vkFloat:
    case vkDateTime: return std::make_optional<Variant>(load(0.0));
    case vkInteger: return std::make_optional<Variant>(static_cast<int64_t>(load(int32_t{})));
    case vkSmallInt: return std::make_optional<Variant>(static_cast<int64_t>(load(int16_t{})));
    case vkLargeInt: return std::make_optional<Variant>(load(int64_t{}));
    case vkBoolean: return std::make_optional<Variant>(load(false));
    default: return std::nullopt;
  }
}

// ---------------------------------------------------------------- detail side

void TDbf::SetMasterSource(dataset::TDataSource* source) {
  if (source && IsLinkedTo(source)) dataset::DatabaseError(dataset::msg::kCircularDataLink, this);
  master_link_.SetDataSource(source);
}

void TDbf::SetMasterFields(std::string fields) { master_link_.SetFieldNames(std::move(fields)); }

void TDbf::MasterRecordChanged() {
  CheckBrowseMode();
  RefreshMasterRange();
}

void TDbf::MasterLinkDisabled() { ClearKeyRange(); }

void TDbf::RefreshMasterRange() {
  auto* cursor = dynamic_cast<TIndexCursor*>(cursor_.get());
  if (!cursor) return;
  const std::optional<Variant> key = master_link_.MasterKey();
  if (!key) return;
  std::array<uint8_t, 16> number{};
  std::array<uint8_t, kMaxIndexKeyLength + 1> text{};
  const uint8_t* bytes = cursor->KeyFromValue(*key, number, text);
  if (bytes) SetKeyRange(bytes, bytes);
}

void TDbf::SetKeyRange(const uint8_t* low_key, const uint8_t* high_key) {
  if (!cursor_) return;
  if (auto* index = dynamic_cast<TIndexCursor*>(cursor_.get())) {
    // Kept by its keys: the range holds every record whose key lies
    // between them, whatever is appended, edited or deleted later.
    index->SetKeyRange(low_key, high_key);
    if (Active()) First();
    return;
  }
  cursor_->ClearRange();
  if (!cursor_->SeekKey(low_key, smAtOrAfter)) cursor_->MoveLast();
  cursor_->SetRangeLow();
  if (!cursor_->SeekKey(high_key, smAfter)) cursor_->MoveLast();
  // The high bound is the entry before the first key above `high_key`.
  // When there is none within the low bound, no key lies in the range:
  // the position before the first entry makes the range empty.
  if (!cursor_->MovePrior()) cursor_->MoveFirst();
  cursor_->SetRangeHigh();
  if (Active()) First();
}

void TDbf::ClearKeyRange() {
  if (!cursor_) return;
  cursor_->ClearRange();
  if (Active()) Refresh();
}

}  // namespace pagorix::dbf
