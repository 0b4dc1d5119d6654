// The spooler interface over a CUPS scheduler, spoken to in IPP through
// libcups.
//
// - Printer list: the scheduler's destinations (cupsGetDests2), instances
//   left out; printers of other servers and discovered ones are connections.
// - Job listing: IPP Get-Jobs, asking only for the jobs created since the
//   last listing and, by their ids, the jobs seen before they had ended and
//   those that change events named (cups_listing.h), so a job that came
//   and went between two listings is still listed, with its final counts,
//   and the scheduler's history of finished jobs is not read again. Every
//   job of the printer created since it was opened is listed; none that
//   had finished before.
// - Change object: a pull subscription (ippget) to the job events of the
//   whole server, of which only the events of the watched printer count. The
//   scheduler answers Get-Notifications at once, so a wait asks every
//   poll_interval_ms until an event arrives or the timeout passes. The
//   subscription has a short lease that the waits renew, so one that a
//   killed program leaves behind soon ends; it is re-created when the
//   scheduler lost it (every few seconds while the scheduler refuses one,
//   and meanwhile every wait signals a change, so the queue is listed), and
//   cancelled when the object is destroyed. FindFirstChange fails when the
//   scheduler refuses the first subscription.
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
  // The subscription's lease; the waits renew it when a third of it has
  // passed, so a program that ends without cancelling (killed) leaves no
  // subscription for long. (The scheduler takes 100 at most.)
  int lease_seconds = 60;
};

std::unique_ptr<Spooler> MakeCupsSpooler(const CupsSpoolerOptions& options);

}  // namespace pagorix::spooler
