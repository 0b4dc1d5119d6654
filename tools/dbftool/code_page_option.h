// --code-page N: the code page of the text (field values, field names,
// string literals) of a table whose header names no language driver
// (language driver 0), in place of the locale's ANSI code page (1252
// under C and en_US). A table that names one keeps its own. Pagorix's
// job log main.dbf is such a table: it holds the code page its
// installation names (JobLogCodePage, 1251 as shipped), whatever the
// locale dbftool runs under.
#pragma once

#include "tools/dbftool/command_line.h"

namespace pagorix::tools {

inline constexpr OptionSpec kCodePageOption{"code-page", true};

// The help text of the option, for "dbftool --help" and a command's help.
extern const char* const kCodePageNotes;

// Applies the option when the command line gives it, before any table is
// opened. Throws UsageError for a value that is no code page this system
// converts.
void ApplyCodePageOption(const CommandLine& line);

}  // namespace pagorix::tools
