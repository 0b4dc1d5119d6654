/*
 * Reads and sets the engine's global ANSI code page, keeping no copy of its own.
 */
#include "app/core/tables/program_code_page.h"

#include "dbf/Dbf_DbfFile.h"

namespace pagorix::app {

int ProgramCodePage() { return dbf::DbfGlobals().AnsiCodePage(); }

void UseProgramCodePage(int code_page) {
  if (code_page > 0) dbf::DbfGlobals().SetAnsiCodePage(code_page);
}

}  // namespace pagorix::app
