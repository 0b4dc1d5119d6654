/*
 * Converts between the typed values callers ask of a field and the raw bytes its dataset holds. A
 * typed read fetches the value form through TField::GetData and converts it; numeric and date
 * fields give zero or an empty text for null. A typed write parses and range-checks first, then
 * ends in SetData, which checks the dataset's state and passes the bytes on. Blob text goes
 * through a stream instead and repeats those state checks itself. The field keeps no copy of the
 * value, so each read goes back to the dataset's current record.
 */
#include "dataset/Fields.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "dataset/DataSet.h"
#include "dataset/FormatSettings.h"
#include "platform/number.h"

namespace pagorix::dataset {
namespace {

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The blanks go first, so a space-padded column value reaches the parser as the bare number.
bool ParseInt64(std::string_view text, int64_t& value) { return platform::ParseInt64(Trimmed(text), value); }

// `size` bytes of text, on the stack when they fit in N (any dBase character
// field and its terminating zero do), else on the heap: reading or writing
// a string field needs no allocation of its own.
template <size_t N>
class TTextBuffer {
 public:
  // A size of exactly N still uses the stack; the heap is taken from N + 1 bytes on.
  explicit TTextBuffer(size_t size) : size_(size) {
    if (size > N) heap_ = std::make_unique<char[]>(size);
  }
  std::span<char> Chars() { return {heap_ ? heap_.get() : stack_.data(), size_}; }
  std::span<uint8_t> Bytes() { return {reinterpret_cast<uint8_t*>(Chars().data()), size_}; }

 private:
  // Left uninitialised, so whoever takes the buffer must fill or terminate it before reading text
  // from it.
  std::array<char, N> stack_;
  std::unique_ptr<char[]> heap_;
  size_t size_;
};

constexpr size_t kStackTextSize = 256;
// A translation may grow the text (a multi-byte code page): it gets room
// for four bytes a character.
constexpr size_t kTranslationGrowth = 4;

// Calls `use` with the field's text, translated from the table's code page
// when the dataset's text needs it; an empty text for a null field.
template <typename Use>
auto WithStoredText(const TStringField& field, Use use) {
  // At least one byte, so the terminator written below has a place even for a field whose DataSize
  // is 0. A character field of Size 255 needs 256 bytes and just fits on the stack.
  TTextBuffer<kStackTextSize> stored(static_cast<size_t>(std::max(field.DataSize(), 1)));
  const std::span<char> chars = stored.Chars();
  chars[0] = '\0';
  if (!field.GetData(stored.Bytes())) return use(std::string_view());
  // The length is bounded by the buffer, so a value that fills it without a terminating zero is
  // not read past its end.
  const std::string_view text(chars.data(), strnlen(chars.data(), chars.size()));
  if (!field.Transliterate() || !field.DataSet()->TextNeedsTranslation()) return use(text);
  // A text of 20 characters gets 81 bytes. Up to 255 characters need 1021 bytes and stay within
  // the 1024 on the stack.
  TTextBuffer<kStackTextSize * kTranslationGrowth> translated(text.size() * kTranslationGrowth + 1);
  // The last argument gives the direction: false from storage to the program here, true the other
  // way in TStringField::SetAsString.
  const int n = field.DataSet()->Translate(text, translated.Chars(), false);
  // A negative count is taken as an empty text and a count beyond the buffer is cut to its size.
  // The view points into local buffers, so `use` must return something that owns its data, never
  // the view itself.
  return use(std::string_view(translated.Chars().data(),
                              std::min(static_cast<size_t>(std::max(n, 0)), translated.Chars().size())));
}

// Rounds half away from zero, as the framework converts floats to integers.
bool RoundToInt64(double value, int64_t& result) {
  // NaN and the infinities have no integer value; the callers turn this false into an out-of-range
  // error.
  if (!std::isfinite(value)) return false;
  const double rounded = std::round(value);
  // The bounds are -2^63 and 2^63. The upper one is excluded because it is one more than int64_t
  // can hold, and a cast of a value outside the range is undefined. The test follows the rounding,
  // since that is the value being cast.
  if (rounded < -9223372036854775808.0 || rounded >= 9223372036854775808.0) return false;
  result = static_cast<int64_t>(rounded);
  return true;
}

}  // namespace

// ---- TField ----------------------------------------------------------------

TField::TField(TFieldType type, int32_t size) : data_type_(type), size_(size) {}

TField::~TField() = default;

void TField::SetFieldName(std::string name) {
  // Name, kind and size change only after the dataset's CheckInactive has passed; a field with no
  // dataset can be changed freely.
  if (dataset_) dataset_->CheckInactive();
  field_name_ = std::move(name);
}

void TField::SetFieldKind(TFieldKind kind) {
  if (dataset_) dataset_->CheckInactive();
  field_kind_ = kind;
}

void TField::SetSize(int32_t size) {
  if (dataset_) dataset_->CheckInactive();
  size_ = size;
}

int TField::Index() const { return dataset_ ? dataset_->Fields().IndexOf(this) : -1; }

bool TField::GetData(std::span<uint8_t> buffer) const {
  // A detached field or a closed dataset reads as null instead of raising an error, so IsNull is
  // true there and a numeric field gives 0.
  if (!dataset_ || !dataset_->Active()) return false;
  return dataset_->GetFieldData(*this, buffer);
}

void TField::SetData(std::span<const uint8_t> buffer) {
  if (!dataset_) DatabaseError(msg::kDataSetClosed, this);
  const TDataSetState state = dataset_->State();
  // In these three states the dataset is working values out rather than being edited by a user, so
  // other rules apply on the next lines.
  const bool computing = state == dsCalcFields || state == dsFilter || state == dsNewValue;
  // While values are computed, only fields that are not fkData may be written, which protects the
  // stored columns from a calculation. In other states the write needs edit, insert or key-setting
  // mode, whatever the field's kind.
  if (computing ? field_kind_ == fkData : state != dsEdit && state != dsInsert && state != dsSetKey)
    DatabaseError(msg::kNotEditing, dataset_);
  // Read-only does not hold while values are computed or a search key is filled in: a read-only
  // calculated field can still receive its result in dsCalcFields.
  if (read_only_ && !computing && state != dsSetKey) DatabaseError(FormatMessage(msg::kFieldReadOnly, DisplayLabel()), this);
  // The handler runs before anything is stored, so an exception thrown from it leaves the record's
  // value as it was.
  if (OnValidate) OnValidate(*this);
  dataset_->SetFieldData(*this, buffer);
}

void TField::Change() {
  if (OnChange) OnChange(*this);
}

bool TField::IsNull() const { return !GetData({}); }

// Null is stored through SetData, so clearing a field passes the same state, read-only and
// validation steps as writing a value.
void TField::Clear() { SetData({}); }

void TField::AccessError(std::string_view type_name) const {
  DatabaseError(FormatMessage(msg::kFieldAccessError, DisplayLabel(), type_name), this);
}

void TField::ValueError(const char* format, std::string_view text) const {
  throw EDatabaseError(FormatMessage(format, text));
}

// These defaults serve the conversions a field class does not override. AccessError never returns,
// which is why the value-returning ones need no return statement.
std::string TField::AsString() const { AccessError("String"); }
void TField::SetAsString(std::string_view) { AccessError("String"); }
int32_t TField::AsInteger() const { AccessError("Integer"); }
void TField::SetAsInteger(int32_t) { AccessError("Integer"); }
int64_t TField::AsLargeInt() const { AccessError("LargeInt"); }
void TField::SetAsLargeInt(int64_t) { AccessError("LargeInt"); }
double TField::AsFloat() const { AccessError("Float"); }
void TField::SetAsFloat(double) { AccessError("Float"); }
platform::TDateTime TField::AsDateTime() const { AccessError("DateTime"); }
void TField::SetAsDateTime(platform::TDateTime) { AccessError("DateTime"); }
bool TField::AsBoolean() const { AccessError("Boolean"); }
void TField::SetAsBoolean(bool) { AccessError("Boolean"); }
Variant TField::AsVariant() const { AccessError("Variant"); }

void TField::SetAsVariant(const Variant& value) {
  if (value.IsNull()) {
    Clear();
    return;
  }
  try {
    // The field's type picks the conversion, not the variant's. Integer types of all widths go
    // through SetAsLargeInt, so its range check applies: 40000 for a ftSmallint field is refused
    // there.
    switch (data_type_) {
      case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftLargeint:
        SetAsLargeInt(value.AsInt64());
        break;
      case ftFloat: case ftCurrency: case ftBCD: SetAsFloat(value.AsDouble()); break;
      case ftBoolean: SetAsBoolean(value.AsBoolean()); break;
      case ftDate: case ftTime: case ftDateTime: SetAsDateTime(value.AsDateTime()); break;
      // Strings, memos and blobs end up here, as do the types without a case of their own.
      default: SetAsString(value.AsString()); break;
    }
  } catch (const EVariantError& error) {
    // A variant that cannot be converted is reported as a database error tied to this field.
    DatabaseError(error.what(), this);
  }
}

// ---- TStringField ----------------------------------------------------------

TStringField::TStringField(int32_t size) : TField(ftString, size) { SetTransliterate(true); }

std::string TStringField::AsString() const {
  return WithStoredText(*this, [](std::string_view text) { return std::string(text); });
}

void TStringField::SetAsString(std::string_view value) {
  TTextBuffer<kStackTextSize> buffer(static_cast<size_t>(DataSize()));
  const std::span<char> chars = buffer.Chars();
  // The zeros supply the terminator and pad the rest, so no leftover stack bytes reach the record.
  // An empty value still passes a full zeroed buffer, whereas Clear passes none.
  std::fill(chars.begin(), chars.end(), '\0');
  if (Transliterate() && DataSet() && DataSet()->TextNeedsTranslation()) {
    TTextBuffer<kStackTextSize * kTranslationGrowth> translated(value.size() * kTranslationGrowth + 1);
    std::fill(translated.Chars().begin(), translated.Chars().end(), '\0');
    const int n = DataSet()->Translate(value, translated.Chars(), true);
    // At most size - 1 bytes are copied, so the last zero survives. The cut is made on the
    // translated text, since its length is what has to fit.
    std::memcpy(chars.data(), translated.Chars().data(),
                std::min<size_t>(static_cast<size_t>(std::max(n, 0)), chars.size() - 1));
  } else {
    // Longer text is cut without an error: a field of Size 5 has 6 bytes, so "abcdefg" is stored
    // as "abcde".
    std::memcpy(chars.data(), value.data(), std::min(value.size(), chars.size() - 1));
  }
  SetData(buffer.Bytes());
}

int32_t TStringField::AsInteger() const {
  const int64_t value = AsLargeInt();
  // The text is read as 64 bits first, so a number such as 3000000000 is seen whole and refused
  // rather than wrapped by the cast.
  if (value < INT32_MIN || value > INT32_MAX) ValueError(msg::kInvalidInteger, AsString());
  return static_cast<int32_t>(value);
}

int64_t TStringField::AsLargeInt() const {
  return WithStoredText(*this, [this](std::string_view text) {
    int64_t value = 0;
    if (!ParseInt64(text, value)) ValueError(msg::kInvalidInteger, text);
    return value;
  });
}

double TStringField::AsFloat() const {
  return WithStoredText(*this, [this](std::string_view text) {
    double value = 0;
    // An empty text holds no digits and is refused, so a null string field raises an error here
    // where a null TFloatField reads as 0.
    if (!TryStrToFloat(text, value)) ValueError(msg::kInvalidFloat, text);
    return value;
  });
}

void TStringField::SetAsFloat(double value) { SetAsString(FloatToStr(value)); }

platform::TDateTime TStringField::AsDateTime() const {
  return WithStoredText(*this, [this](std::string_view text) {
    platform::TDateTime value = 0;
    if (!TryStrToDateTime(text, value)) ValueError(msg::kInvalidDateTime, text);
    return value;
  });
}

void TStringField::SetAsDateTime(platform::TDateTime value) { SetAsString(DateTimeToStr(value)); }

bool TStringField::AsBoolean() const {
  return WithStoredText(*this, [](std::string_view text) {
    // Clearing bit 0x20 makes an ASCII letter upper case: 'y' (0x79) becomes 'Y' (0x59). Only the
    // first character counts, and a text that starts with anything but T or Y is false, not an
    // error. Leading blanks are not skipped.
    const char c = text.empty() ? '\0' : static_cast<char>(text[0] & ~0x20);
    return c == 'T' || c == 'Y';
  });
}

// The null test comes first because AsString gives the same empty text for null and for an empty
// string.
Variant TStringField::AsVariant() const { return IsNull() ? Variant() : Variant(AsString()); }

// ---- Integer fields --------------------------------------------------------

std::string TNumericField::AsString() const {
  int64_t value = 0;
  return ReadInteger(value) ? std::to_string(value) : std::string();
}

void TNumericField::SetAsString(std::string_view value) {
  // A blank text means null, so a user can empty a numeric column by deleting its text.
  if (Trimmed(value).empty()) {
    Clear();
    return;
  }
  int64_t number = 0;
  if (!ParseInt64(value, number)) ValueError(msg::kInvalidInteger, value);
  SetAsLargeInt(number);
}

int32_t TNumericField::AsInteger() const {
  const int64_t value = AsLargeInt();
  // Matters for 64-bit fields; the 16- and 32-bit classes always read values that fit.
  if (value < INT32_MIN || value > INT32_MAX) ValueError(msg::kValueOutOfRange, std::to_string(value));
  return static_cast<int32_t>(value);
}

int64_t TNumericField::AsLargeInt() const {
  int64_t value = 0;
  return ReadInteger(value) ? value : 0;
}

void TNumericField::SetAsLargeInt(int64_t value) {
  // This check guards the narrowing casts in the WriteInteger overrides. Without it, 40000 written
  // to a 16-bit field would be stored as -25536.
  if (value < MinValue() || value > MaxValue()) ValueError(msg::kValueOutOfRange, std::to_string(value));
  WriteInteger(value);
}

void TNumericField::SetAsFloat(double value) {
  int64_t rounded = 0;
  if (!RoundToInt64(value, rounded)) ValueError(msg::kValueOutOfRange, FloatToStr(value));
  // The field's limits are tested after rounding: 32767.4 fits a 16-bit field as 32767, while
  // 32767.5 becomes 32768 and is refused.
  SetAsLargeInt(rounded);
}

Variant TNumericField::AsVariant() const {
  int64_t value = 0;
  return ReadInteger(value) ? Variant(value) : Variant();
}

// The integer type named here and in WriteInteger must have the width that DataSize reports, since
// Read and Write pass its raw bytes.
bool TSmallintField::ReadInteger(int64_t& value) const { return ReadAs<int16_t>(value); }
void TSmallintField::WriteInteger(int64_t value) { Write(static_cast<int16_t>(value)); }

bool TIntegerField::ReadInteger(int64_t& value) const { return ReadAs<int32_t>(value); }
void TIntegerField::WriteInteger(int64_t value) { Write(static_cast<int32_t>(value)); }

bool TLargeintField::ReadInteger(int64_t& value) const { return ReadAs<int64_t>(value); }
void TLargeintField::WriteInteger(int64_t value) { Write(value); }

// ---- TFloatField -----------------------------------------------------------

double TFloatField::AsFloat() const {
  double value = 0;
  return Read(value) ? value : 0.0;
}

std::string TFloatField::AsString() const {
  double value = 0;
  return Read(value) ? FloatToStr(value) : std::string();
}

void TFloatField::SetAsString(std::string_view value) {
  if (Trimmed(value).empty()) {
    Clear();
    return;
  }
  double number = 0;
  if (!TryStrToFloat(value, number)) ValueError(msg::kInvalidFloat, value);
  SetAsFloat(number);
}

int32_t TFloatField::AsInteger() const {
  const int64_t value = AsLargeInt();
  // The value is already rounded, so 2147483647.4 passes as 2147483647 and 2147483647.5 fails.
  if (value < INT32_MIN || value > INT32_MAX) ValueError(msg::kValueOutOfRange, AsString());
  return static_cast<int32_t>(value);
}

int64_t TFloatField::AsLargeInt() const {
  int64_t value = 0;
  if (!RoundToInt64(AsFloat(), value)) ValueError(msg::kValueOutOfRange, AsString());
  return value;
}

Variant TFloatField::AsVariant() const {
  double value = 0;
  return Read(value) ? Variant(value) : Variant();
}

// ---- TBooleanField ---------------------------------------------------------

bool TBooleanField::AsBoolean() const {
  int16_t value = 0;
  // Any stored non-zero value counts as true, though SetAsBoolean writes only 1 or 0.
  return Read(value) && value != 0;
}

void TBooleanField::SetAsBoolean(bool value) { Write(static_cast<int16_t>(value ? 1 : 0)); }

std::string TBooleanField::AsString() const {
  int16_t value = 0;
  if (!Read(value)) return {};
  return value ? "True" : "False";
}

void TBooleanField::SetAsString(std::string_view value) {
  const std::string_view text = Trimmed(value);
  // An empty text must be caught here: it is a prefix of every word and would otherwise be stored
  // as true.
  if (text.empty()) {
    Clear();
    return;
  }
  // Accepts any abbreviation in any case, such as "t", "Tr" or "yes". The length test keeps the
  // loop inside `word` and refuses longer texts such as "trueish".
  const auto is_prefix_of = [&](std::string_view word) {
    if (text.size() > word.size()) return false;
    for (size_t i = 0; i < text.size(); ++i)
      if ((text[i] & ~0x20) != (word[i] & ~0x20)) return false;
    return true;
  };
  if (is_prefix_of("TRUE") || is_prefix_of("YES") || text == "1")
    SetAsBoolean(true);
  else if (is_prefix_of("FALSE") || is_prefix_of("NO") || text == "0")
    SetAsBoolean(false);
  else
    ValueError(msg::kInvalidBoolean, value);
}

Variant TBooleanField::AsVariant() const {
  int16_t value = 0;
  return Read(value) ? Variant(value != 0) : Variant();
}

// ---- TDateTimeField --------------------------------------------------------

platform::TDateTime TDateTimeField::AsDateTime() const {
  double value = 0;
  return Read(value) ? value : 0.0;
}

std::string TDateTimeField::AsString() const {
  double value = 0;
  if (!Read(value)) return {};
  switch (DataType()) {
    // A ftDate field shows no time part even if the stored number has one. The default form leaves
    // the time out at midnight.
    case ftDate: return DateToStr(value);
    case ftTime: return TimeToStr(value);
    default: return DateTimeToStr(value);
  }
}

void TDateTimeField::SetAsString(std::string_view value) {
  if (Trimmed(value).empty()) {
    Clear();
    return;
  }
  platform::TDateTime parsed = 0;
  // The parser matches the form AsString writes, so a ftDate field refuses a text that carries a
  // time.
  const bool ok = DataType() == ftDate ? TryStrToDate(value, parsed)
                  : DataType() == ftTime ? TryStrToTime(value, parsed)
                                         : TryStrToDateTime(value, parsed);
  if (!ok) ValueError(DataType() == ftDate ? msg::kInvalidDate : msg::kInvalidDateTime, value);
  SetAsDateTime(parsed);
}

Variant TDateTimeField::AsVariant() const {
  double value = 0;
  // FromDateTime marks the number as a date-time; a plain Variant(double) would hand on an
  // ordinary float.
  return Read(value) ? Variant::FromDateTime(value) : Variant();
}

// ---- Blob fields -----------------------------------------------------------

std::string TBlobField::AsString() const {
  TDataSet* dataset = DataSet();
  if (!dataset || !dataset->Active()) return {};
  // Reading does not change the field, but CreateBlobStream takes it non-const, hence the cast.
  std::unique_ptr<platform::Stream> stream = dataset->CreateBlobStream(const_cast<TBlobField&>(*this), bmRead);
  std::string text(static_cast<size_t>(stream->Size()), '\0');
  const size_t n = stream->ReadAt(std::span<uint8_t>(reinterpret_cast<uint8_t*>(text.data()), text.size()), 0);
  // The stream may deliver fewer bytes than its size announced; the unread zeros are cut off.
  text.resize(n);
  return text;
}

void TBlobField::SetAsString(std::string_view value) {
  TDataSet* dataset = DataSet();
  if (!dataset) DatabaseError(msg::kDataSetClosed, this);
  const TDataSetState state = dataset->State();
  // The value does not pass through SetData, so state and read-only are checked here. Unlike
  // there, dsSetKey is not accepted.
  if (state != dsEdit && state != dsInsert) DatabaseError(msg::kNotEditing, dataset);
  if (ReadOnly()) DatabaseError(FormatMessage(msg::kFieldReadOnly, DisplayLabel()), this);
  std::unique_ptr<platform::Stream> stream = dataset->CreateBlobStream(*this, bmWrite);
  // The old content is dropped first. Otherwise "abc" written over "hello" would leave "abclo".
  stream->SetSize(0);
  stream->WriteAt(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(value.data()), value.size()), 0);
  stream->Flush();
}

Variant TBlobField::AsVariant() const { return IsNull() ? Variant() : Variant(AsString()); }

std::string TBlobField::DisplayText() const {
  const bool memo = DataType() == ftMemo || DataType() == ftFmtMemo;
  const bool empty = IsNull();
  if (memo) return empty ? "(Memo)" : "(MEMO)";
  return empty ? "(Blob)" : "(BLOB)";
}

// Memos hold text and so ask for translation, as string fields do; other blob fields keep the
// default of false.
TMemoField::TMemoField() : TBlobField(ftMemo) { SetTransliterate(true); }

std::unique_ptr<TField> CreateFieldOfType(TFieldType type, int32_t size) {
  switch (type) {
    // `size` matters only for this case, and zero or less gives the default of 20. A ftFixedChar
    // column also gets a field whose DataType is ftString.
    case ftString: case ftFixedChar: return std::make_unique<TStringField>(size > 0 ? size : TStringField::kDefaultSize);
    case ftSmallint: return std::make_unique<TSmallintField>();
    case ftInteger: return std::make_unique<TIntegerField>();
    case ftAutoInc: return std::make_unique<TAutoIncField>();
    case ftLargeint: return std::make_unique<TLargeintField>();
    case ftFloat: return std::make_unique<TFloatField>();
    case ftCurrency: return std::make_unique<TCurrencyField>();
    case ftBoolean: return std::make_unique<TBooleanField>();
    case ftDate: return std::make_unique<TDateField>();
    case ftDateTime: return std::make_unique<TDateTimeField>();
    case ftMemo: return std::make_unique<TMemoField>();
    case ftBlob: case ftGraphic: case ftDBaseOle: case ftTypedBinary: case ftParadoxOle:
      // The exact type is kept, so DataType still tells a graphic from a plain blob.
      return std::make_unique<TBlobField>(type);
    // ftWord, ftBCD and ftTime end here too, although TField::SetAsVariant knows them, so callers
    // must test for nullptr.
    default: return nullptr;
  }
}

}  // namespace pagorix::dataset
