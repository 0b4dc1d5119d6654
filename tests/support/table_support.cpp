/*
 * Makes test tables in two ways. AddFields and CreateTable go through the engine's own definitions
 * and file creation, while RawTable lays out the bytes itself, so a test can choose header values
 * freely.
 */
#include "support/table_support.h"

#include <cstring>

namespace pagorix::testing {

void AddFields(dbf::TDbfFieldDefs& defs, const std::vector<FieldSpec>& fields) {
  for (const FieldSpec& spec : fields) {
    dbf::TDbfFieldDef& def = defs.Add();
    def.SetFieldName(spec.name);
    def.SetFieldType(spec.type);
    // A negative size also takes the default, and the spec's precision is then ignored.
    if (spec.size <= 0) {
      def.ApplyDefaultSize();
    } else {
      def.SetSize(spec.size);
      def.SetPrecision(spec.precision);
    }
  }
}

void CreateTable(const std::string& path, dbf::TDbfLevel level, const std::vector<FieldSpec>& fields) {
  dbf::TDbfFieldDefs defs;
  AddFields(defs, fields);
  dbf::CreateTableFile(path, level, defs);
}

std::vector<uint8_t> RawTable(uint8_t version, uint8_t language, const std::vector<RawField>& fields, int records) {
  // Starts at 1 for the deletion flag: fields of 5 and 3 bytes give records of 9.
  int record_size = 1;
  for (const RawField& f : fields) record_size += f.width;
  // Two fields give 32 + 64 + 1 = 97, with the terminator at byte 96.
  const int header_size = 32 + 32 * static_cast<int>(fields.size()) + 1;
  std::vector<uint8_t> bytes(static_cast<size_t>(header_size), 0);
  bytes[0] = version;
  bytes[1] = 124, bytes[2] = 1, bytes[3] = 2;
  dbf::StoreLE32(&bytes[4], static_cast<uint32_t>(records));
  dbf::StoreLE16(&bytes[8], static_cast<uint16_t>(header_size));
  dbf::StoreLE16(&bytes[10], static_cast<uint16_t>(record_size));
  bytes[29] = language;
  for (size_t i = 0; i < fields.size(); ++i) {
    uint8_t* d = &bytes[32 + 32 * i];
    // Capped at 11 bytes so that a long name cannot run into the type letter at d[11]; a shorter
    // one stays zero-padded.
    std::memcpy(d, fields[i].name.data(), std::min<size_t>(fields[i].name.size(), 11));
    d[11] = static_cast<uint8_t>(fields[i].letter);
    d[16] = fields[i].width;
    d[17] = fields[i].decimals;
  }
  bytes[static_cast<size_t>(header_size) - 1] = 0x0D;
  bytes.insert(bytes.end(), static_cast<size_t>(record_size) * static_cast<size_t>(records), ' ');
  bytes.push_back(0x1A);
  return bytes;
}

}  // namespace pagorix::testing
