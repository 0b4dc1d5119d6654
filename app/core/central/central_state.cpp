/*
 * Keeps the installation id and the delivery mark in one small ini file. A load puts a default in
 * place of what it cannot use, and it writes only when it had to make a new id. A save writes all
 * the keys together, so callers change a loaded state and hand the whole of it back. Resending is
 * such a round trip: load, set the mark to the start, save.
 */
#include "app/core/central/central_state.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>

#include "platform/ini_file.h"
#include "platform/replace_file.h"

namespace pagorix::app {
namespace {

constexpr std::string_view kSection = "Central";
constexpr std::string_view kInstallationKey = "Installation";
constexpr std::string_view kDeliveredBeforeKey = "Delivered before";
constexpr std::string_view kLastKeyKey = "Last key";
constexpr std::string_view kAgainKey = "Again";
constexpr std::string_view kAgainKeysKey = "Again keys";
constexpr std::string_view kOutboxDeliveredKey = "Outbox delivered";

// Positions count from 1, so a missing key, a zero or a negative number reads as 1, nothing
// delivered.
int32_t PositiveOr1(const platform::TIniFile& ini, std::string_view key) {
  const int32_t value = ini.ReadInteger(kSection, key, 1);
  return value < 1 ? 1 : value;
}

// An item counts only when the whole of it is a 32-bit number, and a bad one is skipped alone:
// "5,x7,-3,5" gives -3 and 5.
std::set<int32_t> ParseKeys(std::string_view text) {
  std::set<int32_t> keys;
  while (!text.empty()) {
    const size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    int32_t key = 0;
    const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), key);
    if (error == std::errc() && end == item.data() + item.size()) keys.insert(key);
    // After a trailing comma substr starts at the very end and gives an empty view, which ends the
    // loop.
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
  }
  return keys;
}

}  // namespace

bool ValidInstallationId(const std::string& id) {
  if (id.empty() || id.size() > 200) return false;
  // Control characters fail as well, so an accepted id cannot break its line in the ini file.
  for (const char c : id)
    if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) >= 0x7F) return false;
  return true;
}

std::string NewInstallationId() {
  std::random_device random;
  uint8_t bytes[16];
  for (size_t i = 0; i < sizeof bytes; i += 4) {
    const uint32_t word = random();
    std::memcpy(bytes + i, &word, 4);
  }
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // the RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (size_t i = 0; i < sizeof bytes; ++i) {
    // Dashes go before bytes 4, 6, 8 and 10, which gives the groups 8-4-4-4-12, 36 characters in
    // all.
    if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
    id += kHex[bytes[i] >> 4];
    id += kHex[bytes[i] & 0x0F];
  }
  return id;
}

TCentralState LoadCentralState(const std::string& path) {
  const platform::TIniFile ini(path);
  TCentralState state;
  state.installation_id = ini.ReadString(kSection, kInstallationKey, "");
  TCentralMark& mark = state.mark;
  mark.delivered_before = PositiveOr1(ini, kDeliveredBeforeKey);
  mark.last_key = ini.ReadString(kSection, kLastKeyKey, "");
  // A list that does not read is taken as empty with the mark at the start:
  // everything is sent again, which the server takes without a second row.
  if (const std::optional<TRecordNumbers> again = ParseRecordNumbers(ini.ReadString(kSection, kAgainKey, ""))) {
    mark.again = *again;
  } else {
    mark.delivered_before = 1;
    mark.last_key.clear();
  }
  // Read after the fallback above, so an unreadable list of records does not touch the keys or the
  // outbox position.
  mark.again_keys = ParseKeys(ini.ReadString(kSection, kAgainKeysKey, ""));
  mark.outbox_delivered = PositiveOr1(ini, kOutboxDeliveredKey);
  if (!ValidInstallationId(state.installation_id)) {
    state.installation_id = NewInstallationId();
    // Written before anyone uses it: an id that is not on the disk would be replaced by another at
    // the next load.
    SaveCentralState(path, state);
  }
  return state;
}

void SaveCentralState(const std::string& path, const TCentralState& state) {
  const TCentralMark& mark = state.mark;
  std::string keys;
  // The set is in ascending order and the comma goes before each key but the first, the form
  // ParseKeys reads back.
  for (const int32_t key : mark.again_keys) keys += (keys.empty() ? "" : ",") + std::to_string(key);
  std::string text = "[" + std::string(kSection) + "]\n";
  const auto line = [&](std::string_view key, const std::string& value) {
    text += std::string(key) + "=" + value + "\n";
  };
  line(kInstallationKey, state.installation_id);
  line(kDeliveredBeforeKey, std::to_string(mark.delivered_before));
  line(kLastKeyKey, mark.last_key);
  line(kAgainKey, RecordNumbersText(mark.again));
  line(kAgainKeysKey, keys);
  line(kOutboxDeliveredKey, std::to_string(mark.outbox_delivered));
  if (!platform::ReplaceFile(path, text))
    throw std::runtime_error("Unable to write to " + path + ": " + std::strerror(errno));
}

void ResendToCentralLog(const std::string& data_path) {
  const std::string path = data_path + kCentralStateFileName;
  std::error_code error;
  // Loading would create the file with a new id, so a folder without one is left alone; a failed
  // check counts as no file.
  if (!std::filesystem::exists(path, error)) return;
  TCentralState state = LoadCentralState(path);
  // The id and the outbox position stay. The two lists can go, as every record is sent again
  // anyway.
  state.mark.delivered_before = 1;
  state.mark.last_key.clear();
  state.mark.again.clear();
  state.mark.again_keys.clear();
  SaveCentralState(path, state);
}

}  // namespace pagorix::app
