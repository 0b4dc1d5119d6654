// The listing of one printer's jobs from a CUPS scheduler, asking only for
// what the listing needs, however long the scheduler's job history is.
//
// Job ids grow with every job the scheduler creates (one numbering across
// its printers), so the jobs a listing has not seen yet are those from the
// first id it has not reached. A listing asks for
//   1. the printer's jobs from that id on, in any state (Get-Jobs with
//      which-jobs all and first-job-id): the jobs created since the last
//      listing, also those that came and went in between;
//   2. only the first time, the printer's jobs not completed (Get-Jobs):
//      the jobs queued before watching began;
//   3. by their ids (Get-Jobs with job-ids), the jobs that an earlier
//      listing saw before they had ended, and the jobs that change events
//      named since: their present state, the final counts of those that
//      have ended meanwhile.
// A listing that fails changes nothing that the next one relies on; the
// next one covers its jobs. Jobs that had finished before watching began
// are never listed. Nothing here is thread-safe: one thread lists.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "spooler/cups_ipp.h"

namespace pagorix::spooler::cups_ipp {

class PrinterJobList {
 public:
  // `first_new_id`: the lowest id of a job that counts as new (see
  // FirstNewJobId).
  PrinterJobList(std::string printer_name, std::string printer_uri, int32_t first_new_id);

  // The id after the printer's last job now: jobs from there on are new,
  // the older ones are listed only while they are queued. 0 and *error set
  // when the scheduler could not be asked.
  static int32_t FirstNewJobId(Connection& connection, const std::string& printer_uri, std::string* error);

  // The jobs to report now, ordered by id. `named` are the jobs that change
  // events named since the last listing (of any printer: the others are
  // left out).
  JobListing List(Connection& connection, const std::set<int32_t>& named);

  // Every job of the printer the scheduler still holds, in any state,
  // ordered by id (the catching up at start), and the lowest and highest
  // id of the jobs it holds for any printer.
  JobListing History(Connection& connection) const;

 private:
  Reply GetJobs(Connection& connection, const char* which_jobs, int32_t first_job_id) const;
  // The jobs with these ids; false when the scheduler could not be asked.
  bool AddJobsById(Connection& connection, const std::set<int32_t>& ids, std::map<int32_t, JobEntry>& jobs,
                   std::string* error) const;
  bool AddJob(ReportedJob& job, std::map<int32_t, JobEntry>& jobs) const;
  // Moves `jobs` into a listing that succeeded.
  static void Report(std::map<int32_t, JobEntry>& jobs, JobListing& listing);

  const std::string printer_name_;
  const std::string printer_uri_;
  int32_t first_new_id_;
  bool listed_queued_ = false;        // the not-completed jobs were listed once
  std::set<int32_t> unfinished_;      // seen by a listing before they had ended
};

}  // namespace pagorix::spooler::cups_ipp
