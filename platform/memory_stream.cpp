/*
 * Keeps the stream's bytes in one vector that grows when a write ends past it.
 */
#include "platform/memory_stream.h"

#include <algorithm>
#include <cstring>

namespace pagorix::platform {

size_t MemoryStream::ReadAt(std::span<uint8_t> buffer, int64_t position) {
  if (position < 0 || position >= Size()) return 0;
  // The position is below the size here, so the subtraction cannot wrap.
  const size_t count = std::min(buffer.size(), bytes_.size() - static_cast<size_t>(position));
  std::memcpy(buffer.data(), bytes_.data() + position, count);
  return count;
}

void MemoryStream::WriteAt(std::span<const uint8_t> data, int64_t position) {
  if (position < 0) throw EFileError("Write failure at a negative position in " + name_);
  const size_t end = static_cast<size_t>(position) + data.size();
  // A gap is filled with zeros: two bytes written at 10 into a 4-byte stream make it 12 long.
  if (end > bytes_.size()) bytes_.resize(end);
  if (!data.empty()) std::memcpy(bytes_.data() + position, data.data(), data.size());
}

}  // namespace pagorix::platform
