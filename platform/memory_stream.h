// An in-memory stream: the backing of tables and indexes opened in memory.
#pragma once

#include <vector>

#include "platform/stream.h"

namespace pagorix::platform {

class MemoryStream final : public Stream {
 public:
  size_t ReadAt(std::span<uint8_t> buffer, int64_t position) override;
  void WriteAt(std::span<const uint8_t> data, int64_t position) override;
  int64_t Size() override { return static_cast<int64_t>(bytes_.size()); }
  void SetSize(int64_t size) override { bytes_.resize(static_cast<size_t>(size)); }
  const std::string& Name() const override { return name_; }
  bool Writable() const override { return true; }

 private:
  std::vector<uint8_t> bytes_;
  std::string name_ = "(memory)";
};

}  // namespace pagorix::platform
