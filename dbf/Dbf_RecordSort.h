// Sorting a table's records by one field: the order an order cursor
// (Dbf_OrderCursor.h) walks when a grid column is sorted.
//
// Text is compared as the user's language sorts it (ICU collation for the
// process's locale), after conversion from the table's code page; numbers,
// dates and logicals by value, as the dataset reads them (a logical is
// true only for T or t; '?' and a blank hold no value); an empty value
// sorts before every other.
// Records with equal values keep their physical order, in a descending
// order too (only the values are reversed). Records marked deleted are
// ordered like the others (the dataset hides them).
//
// The table is read once with a record scan; text values are collated
// once per distinct value, so a column of few distinct values (users,
// printers, computers) sorts a million records in a single pass.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace pagorix::dbf {

class TDbfFile;

// Hears (records read, records to read) while the table is read.
using TSortProgress = std::function<void(int32_t done, int32_t total)>;

// Every record number 1 .. RecordCount() of `file`, sorted by the field
// `field_name`. Throws EDbfError for an unknown field or one that cannot
// be sorted (memo, binary).
std::vector<int32_t> SortRecordNumbers(TDbfFile& file, std::string_view field_name, bool descending,
                                       const TSortProgress& progress = {});

}  // namespace pagorix::dbf
