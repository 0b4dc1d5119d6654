// TDbfGlobals: the engine's process-wide state.
#include <algorithm>

#include "dbf/Dbf_DbfFile.h"
#include "platform/codepage.h"
#include "platform/host_name.h"

namespace pagorix::dbf {

// Builds the process-wide settings from the environment's code pages, the installed pages and the
// host name, cut to 260 characters, and hands them out by reference. The ANSI page also seeds the
// fallback and new-table pages, and setting it later overwrites both, so a separate new-table page
// has to be set after the ANSI page.
TDbfGlobals::TDbfGlobals() {
  const platform::ProcessCodePages pages = platform::CodePagesFromEnvironment();
  ansi_code_page_ = pages.ansi;
  oem_code_page_ = pages.oem;
  fallback_code_page_ = new_table_code_page_ = ansi_code_page_;
  installed_code_pages_ = platform::InstalledCodePages();
  host_name_ = platform::HostName().substr(0, 260);
}

bool TDbfGlobals::CodePageInstalled(int code_page) const {
  return std::find(installed_code_pages_.begin(), installed_code_pages_.end(), code_page) !=
         installed_code_pages_.end();
}

void TDbfGlobals::SetAnsiCodePage(int code_page) {
  ansi_code_page_ = fallback_code_page_ = new_table_code_page_ = code_page;
}

void TDbfGlobals::SetCodePagesForTesting(int ansi, int oem) {
  SetAnsiCodePage(ansi);
  oem_code_page_ = oem;
}

void TDbfGlobals::SetNewTableLanguageForTesting(int code_page, uint32_t locale, bool fox) {
  new_table_code_page_ = code_page;
  new_table_locale_ = locale;
  new_table_fox_flag_ = fox;
}

// Constructed on the first call; C++ runs that construction once even when threads race.
TDbfGlobals& DbfGlobals() {
  static TDbfGlobals globals;
  return globals;
}

}  // namespace pagorix::dbf
