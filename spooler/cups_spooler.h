// The spooler interface over a CUPS scheduler, spoken to in IPP through
// libcups.
//
// - Printer list: the scheduler's destinations (cupsGetDests2), instances
//   left out; printers of other servers and discovered ones are connections.
// - Job listing: IPP Get-Jobs. Each listing asks for the printer's
//   not-completed jobs and adds the jobs that change events named since the
//   previous listing (from the scheduler's job history), so a job that came
//   and went between two listings is still listed, with its final counts.
//   When events were lost, or right after watching began, the listing takes
//   every job of the printer created since the printer was opened.
// - Change object: a pull subscription (ippget) to the job events of the
//   whole server, of which only the events of the watched printer count. The
//   scheduler answers Get-Notifications at once, so a wait asks every
//   poll_interval_ms until an event arrives or the timeout passes. The
//   subscription is renewed while it lives, re-created when the scheduler
//   lost it, and cancelled when the object is destroyed.
//
// The scheduler is libcups' default (CUPS_SERVER, the client configuration,
// or the local socket) as the creating thread sees it; every thread of the
// spooler then talks to that one.
#pragma once

#include <memory>
#include <string>

#include "spooler/spooler.h"

namespace pagorix::spooler {

struct CupsSpoolerOptions {
  // The scheduler: a host name or a local socket's path; empty: libcups'
  // default, taken when the spooler is created.
  std::string server;
  // The server's port when `server` is a host (0: the IPP port, 631).
  int port = 0;
  // Only an encrypted connection (TLS) is used.
  bool require_tls = false;
  // The name the requests carry, and the one a password is asked for;
  // empty: the name libcups takes for this process (its user). When the
  // server asks for a password, the desktop's keyring is asked for it (see
  // keyring_password.h); without one the request fails: nothing prompts. The scheduler shows other users' jobs' names only to
  // their owners and administrators unless it is configured otherwise.
  std::string requesting_user;
  int poll_interval_ms = 250;
  // The subscription's lease; it is renewed when half of it has passed, so a
  // program that ends without cancelling leaves no subscription for long.
  int lease_seconds = 600;
};

std::unique_ptr<Spooler> MakeCupsSpooler(const CupsSpoolerOptions& options);

}  // namespace pagorix::spooler
