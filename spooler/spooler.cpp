/*
 * Default whole-server calls for spoolers without their own: printers are listed through
 * ListPrinters, and watching is refused.
 */
#include "spooler/spooler.h"

namespace pagorix::spooler {

PrinterListing Spooler::ListPrinterQueues() {
  PrinterListing listing;
  listing.printers = ListPrinters();
  // Answers is asked only when the list is empty, which could mean either case.
  listing.ok = !listing.printers.empty() || Answers();
  if (!listing.ok) listing.error = "the spooler does not answer";
  return listing;
}

std::unique_ptr<ChangeNotification> Spooler::FindFirstServerChange(uint32_t /*filter*/, std::string* error) {
  if (error) *error = "this spooler cannot watch the whole server";
  return nullptr;
}

ServerChanges Spooler::TakeServerChanges() { return {}; }

}  // namespace pagorix::spooler
