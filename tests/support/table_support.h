// Helpers for table-file tests: building field definitions, raw headers and
// files of the shapes the engine reads.
#pragma once

#include <string>
#include <vector>

#include "dbf/Dbf_DbfFile.h"

namespace pagorix::testing {

struct FieldSpec {
  std::string name;
  dataset::TFieldType type;
  int size;  // 0: the type's default size
  int precision;
};

// Definitions as the dataset builds them for table creation.
void AddFields(dbf::TDbfFieldDefs& defs, const std::vector<FieldSpec>& fields);

// Creates `path` at `level` with the given fields and closes it again.
void CreateTable(const std::string& path, dbf::TDbfLevel level, const std::vector<FieldSpec>& fields);

// A raw 32-byte-layout table image: header, descriptors (name, letter,
// width, decimals), terminator, records of blanks.
struct RawField {
  std::string name;
  char letter;
  uint8_t width;
  uint8_t decimals;
};
std::vector<uint8_t> RawTable(uint8_t version, uint8_t language, const std::vector<RawField>& fields, int records);

}  // namespace pagorix::testing
