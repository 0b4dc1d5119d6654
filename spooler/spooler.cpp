#include "spooler/spooler.h"

namespace pagorix::spooler {

// A spooler that cannot tell whether it answered lists what it has.
PrinterListing Spooler::ListPrinterQueues() {
  PrinterListing listing;
  listing.ok = true;
  listing.printers = ListPrinters();
  return listing;
}

std::unique_ptr<ChangeNotification> Spooler::FindFirstServerChange(uint32_t /*filter*/, std::string* error) {
  if (error) *error = "this spooler cannot watch the whole server";
  return nullptr;
}

ServerChanges Spooler::TakeServerChanges() { return {}; }

}  // namespace pagorix::spooler
