// Collation of character keys: Windows locale identifiers mapped to ICU
// locales, the locale list, and the collator that compares two keys.
#include "dbf/Dbf_IdxCollate.h"

#include <unicode/ucol.h>
#include <unicode/uloc.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "dbf/Dbf_DbfFile.h"
#include "dbf/Dbf_IdxFile.h"
#include "platform/codepage.h"

namespace pagorix::dbf {

// Orders two byte keys of equal length by converting them to UTF-16 and asking an ICU collator.
// The constructor settles the code page and the locale; Compare then maps bytes through a table
// kept per code page for the whole process, or converts entire keys where no such table can be
// made. Tables and the locale list are built on first use and kept. Without a collator, keys
// compare as equal.
bool TLCIDList::Contains(uint32_t lcid) const { return std::find(items_.begin(), items_.end(), lcid) != items_.end(); }

const TLCIDList& SystemLocales() {
  static const TLCIDList list = [] {
    TLCIDList locales;
    const int32_t count = uloc_countAvailable();
    for (int32_t i = 0; i < count; ++i) {
      const char* name = uloc_getAvailable(i);
      if (!name) continue;
      const uint32_t lcid = uloc_getLCID(name);
      // ICU gives 0 for a locale without an identifier, and several names may share one; each
      // identifier is listed once.
      if (lcid != 0 && !locales.Contains(lcid)) locales.Add(lcid);
    }
    return locales;
  }();
  return list;
}

std::string IcuLocaleOfLcid(uint32_t lcid) {
  char name[ULOC_FULLNAME_CAPACITY] = {};
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = uloc_getLocaleForLCID(lcid, name, sizeof name, &status);
  // An empty name makes ucol_open choose the root collation.
  if (U_FAILURE(status) || length <= 0) return {};
  return std::string(name, static_cast<size_t>(std::min<int32_t>(length, sizeof name)));
}

namespace {

// Single-byte code pages convert through a table of their 256 characters.
struct TByteTable {
  bool valid = false;
  char16_t units[256] = {};
};

// Tables are neither removed nor changed once stored, and each has its own allocation, so the
// returned reference stays valid without the lock while the vector grows.
const TByteTable& ByteTableOf(int code_page) {
  static std::mutex mutex;
  static std::vector<std::pair<int, std::unique_ptr<TByteTable>>> tables;
  std::lock_guard lock(mutex);
  for (auto& [page, table] : tables)
    if (page == code_page) return *table;
  auto table = std::make_unique<TByteTable>();
  try {
    std::string all(256, '\0');
    for (int i = 0; i < 256; ++i) all[static_cast<size_t>(i)] = static_cast<char>(i);
    const std::u16string text = platform::ToUtf16(code_page, all);
    // Indexing by byte needs one unit per byte; a page giving another count keeps an invalid
    // table, which is stored too so that the attempt is not repeated.
    if (text.size() == 256) {
      std::copy(text.begin(), text.end(), table->units);
      table->valid = true;
    }
  } catch (const std::exception&) {
    // Not installed: the collator converts key by key (and falls back).
  }
  tables.emplace_back(code_page, std::move(table));
  return *tables.back().second;
}

}  // namespace

TIndexCollator::TIndexCollator(uint32_t lcid, int code_page) : code_page_(code_page) {
  // Falls back from the requested page to the process's ANSI page, then to 1252.
  if (code_page_ == 0 || !platform::CodePageAvailable(code_page_)) code_page_ = DbfGlobals().AnsiCodePage();
  if (!platform::CodePageAvailable(code_page_)) code_page_ = 1252;
  locale_name_ = IcuLocaleOfLcid(lcid);
  UErrorCode status = U_ZERO_ERROR;
  // An unknown locale opens ICU's root collation (a warning, not a failure).
  collator_ = ucol_open(locale_name_.c_str(), &status);
  if (U_FAILURE(status)) collator_ = nullptr;
}

TIndexCollator::~TIndexCollator() {
  if (collator_) ucol_close(collator_);
}

// The text buffers are members reused between calls, so two threads must not compare through one
// collator at once. Keys with different bytes can still return 0 if the locale ranks them equal.
int TIndexCollator::Compare(const uint8_t* a, const uint8_t* b, int32_t length) {
  if (!collator_ || length <= 0) return 0;
  const TByteTable& table = ByteTableOf(code_page_);
  const size_t n = static_cast<size_t>(length);
  if (table.valid) {
    a_text_.resize(n);
    b_text_.resize(n);
    // In code page 1252, byte 0xE4 picks units[0xE4], which is U+00E4.
    for (size_t i = 0; i < n; ++i) {
      a_text_[i] = table.units[a[i]];
      b_text_[i] = table.units[b[i]];
    }
  } else {
    try {
      a_text_ = platform::ToUtf16(code_page_, std::string_view(reinterpret_cast<const char*>(a), n));
      b_text_ = platform::ToUtf16(code_page_, std::string_view(reinterpret_cast<const char*>(b), n));
    } catch (const std::exception&) {
      return 0;
    }
  }
  const UCollationResult result = ucol_strcoll(collator_, a_text_.data(), static_cast<int32_t>(a_text_.size()),
                                               b_text_.data(), static_cast<int32_t>(b_text_.size()));
  return result == UCOL_LESS ? -1 : result == UCOL_GREATER ? 1 : 0;
}

}  // namespace pagorix::dbf
