// libFuzzer target: an arbitrary index file is opened without its table
// and read every way a reader can: each tag's path walked forwards and
// back, searched for keys taken from the input, positioned by sequence
// number, and checked by the tree checker. A copy is then opened for
// writing and a few keys are inserted into and deleted from its first tags.
// Input: one byte choosing the kind (even: multiple-index ".mdx", odd:
// single-index ".ndx"), then the index file's bytes.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "dbf/Dbf_IdxFile.h"
#include "fuzz/fuzz_files.h"

namespace {

const std::string& Folder() { return pagorix::fuzz::InputFolder("index-fuzz"); }

using pagorix::fuzz::WriteFile;

using namespace pagorix::dbf;

void Walk(TIndexFile& index) {
  TIndexPage* root = index.RootPage();
  if (!root) return;
  root->GoFirst();
  for (int steps = 0; steps < 3000 && index.LeafPage()->StepForward(); ++steps) {
    index.LeafPage()->RecNoInBounds();
    index.SequenceNumber();
  }
  for (int steps = 0; steps < 100 && index.LeafPage()->StepBack(); ++steps) index.LeafPage()->RecNoInBounds();
  root->GoLast();
  index.SequenceCount();
  index.SetSequenceNumber(1);
  index.SetSequenceNumber(index.SequenceCount() / 2 + 1);
}

void Seek(TIndexFile& index, const uint8_t* data, size_t size) {
  std::array<uint8_t, kMaxIndexKeyLength + 1> key{};
  std::memcpy(key.data(), data, std::min(size, key.size() - 1));
  index.SetUserKey(key.data());
  for (int32_t mode : {-2, 1, 7}) {
    index.SetUserRecNo(mode);
    index.LocateKey(false);
  }
  index.SetRangeLow();
  index.SetRangeHigh();
  Walk(index);
  index.ClearRange();
}

void Change(TIndexFile& index, const uint8_t* data, size_t size) {
  std::array<uint8_t, kMaxIndexKeyLength + 1> key{};
  for (int32_t i = 0; i < 24; ++i) {
    const size_t at = size == 0 ? 0 : (static_cast<size_t>(i) * 7) % size;
    std::memcpy(key.data(), data + at, std::min(size - at, key.size() - 1));
    key[0] = static_cast<uint8_t>(key[0] + i);
    index.SetUserKey(key.data());
    index.SetUserRecNo(i + 1);
    if (i % 3 == 2)
      index.DeleteUserKey();
    else
      index.InsertUserKey();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string path = Folder() + (data[0] % 2 == 0 ? "/t.mdx" : "/t.ndx");
  WriteFile(path, data + 1, size - 1);
  try {
    TIndexFile index(nullptr, path);
    index.SetMode(pmReadOnly);
    index.Open();
    const int tags = std::min(index.TagCount(), kMaxTagCount);
    for (int i = 0; i < tags; ++i) {
      try {
        index.PointAtTag(i);
        CheckTag(index, i);
        Walk(index);
        Seek(index, data + 1, size - 1);
      } catch (const std::exception&) {
        // A damaged tag is refused with an error; the others are still read.
      }
    }
  } catch (const std::exception&) {
    // Refusing a damaged file with an error is the expected outcome.
  }
  const std::string copy = Folder() + (data[0] % 2 == 0 ? "/w.mdx" : "/w.ndx");
  WriteFile(copy, data + 1, size - 1);
  try {
    TIndexFile index(nullptr, copy);
    index.SetMode(pmExclusiveOpen);
    index.Open();
    const int tags = std::min(index.TagCount(), 3);
    for (int i = 0; i < tags; ++i) {
      try {
        index.PointAtTag(i);
        Change(index, data + 1, size - 1);
        CheckTag(index, i);
      } catch (const std::exception&) {
      }
    }
    index.Close();
  } catch (const std::exception&) {
  }
  return 0;
}
