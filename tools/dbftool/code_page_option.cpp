/*
 * Checks the --code-page value and stores it in the dbf engine's shared settings; without the
 * option those stay as they are. The help text for it is kept here too.
 */
#include "tools/dbftool/code_page_option.h"

#include "dbf/Dbf_DbfFile.h"
#include "platform/codepage.h"
#include "platform/number.h"
#include "tools/dbftool/usage_error.h"

namespace pagorix::tools {

const char* const kCodePageNotes =
    "\n"
    "--code-page N (every command but create): the code page of the text of a table\n"
    "whose header names no language driver, in place of the locale's (1252 under C\n"
    "and en_US); a table that names one keeps its own. Pagorix's main.dbf holds the\n"
    "code page JobLogCodePage of pagorix-install.ini names (1251 as shipped):\n"
    "  dbftool dump --code-page 1251 data/main.dbf\n";

void ApplyCodePageOption(const CommandLine& line) {
  const std::optional<std::string> text = line.Value(kCodePageOption.name);
  if (!text) return;
  int64_t code_page = 0;
  // The range is tested before the cast, and the order matters: 4294968547 is 2^32 + 1251 and
  // would otherwise be cut down to 1251 and accepted.
  if (!platform::ParseInt64(*text, code_page) || code_page <= 0 || code_page > INT32_MAX ||
      !platform::CodePageAvailable(static_cast<int>(code_page)))
    throw UsageError("--code-page needs a code page this system converts (such as 1251), not \"" + *text + "\"");
  // The engine's ANSI code page is the one a table without a language
  // driver is read and written in.
  dbf::DbfGlobals().SetAnsiCodePage(static_cast<int>(code_page));
}

}  // namespace pagorix::tools
