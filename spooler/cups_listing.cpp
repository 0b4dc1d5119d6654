#include "spooler/cups_listing.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

namespace pagorix::spooler::cups_ipp {

namespace {

// Ids per Get-Jobs request that asks for jobs by id.
constexpr size_t kIdsPerRequest = 100;

void AddRequestedAttributes(ipp_t* request) {
  const auto& names = JobAttributeNames();
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", static_cast<int>(names.size()),
                nullptr, names.data());
}

// A scheduler that does not know the job-ids attribute refuses it.
bool RefusedAsUnsupported(const Reply& reply) {
  // An actual answer is required: when the scheduler was not reached, asking job by job would not
  // help.
  return reply.response && (reply.status == IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES ||
                            reply.status == IPP_STATUS_ERROR_BAD_REQUEST ||
                            reply.status == IPP_STATUS_ERROR_OPERATION_NOT_SUPPORTED);
}

}  // namespace

PrinterJobList::PrinterJobList(std::string printer_name, std::string printer_uri, int32_t first_new_id)
    : printer_name_(std::move(printer_name)), printer_uri_(std::move(printer_uri)), first_new_id_(first_new_id) {}

int32_t PrinterJobList::FirstNewJobId(Connection& connection, const std::string& printer_uri, std::string* error) {
  IppPtr request = connection.NewRequest(IPP_OP_GET_JOBS, printer_uri);
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "job-id");
  const Reply reply = connection.Send(std::move(request));
  if (!reply.ok()) {
    *error = "cannot list the jobs of " + printer_uri + ": " + reply.message;
    return 0;
  }
  int32_t first_new = 1;
  for (const ReportedJob& job : ReadJobs(reply.response.get())) first_new = std::max(first_new, job.entry.job_id + 1);
  return first_new;
}

Reply PrinterJobList::GetJobs(Connection& connection, const char* which_jobs, int32_t first_job_id) const {
  IppPtr request = connection.NewRequest(IPP_OP_GET_JOBS, printer_uri_);
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, which_jobs);
  // Zero means no lower limit and is left out of the request, since job ids start at 1.
  if (first_job_id > 0) ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "first-job-id", first_job_id);
  AddRequestedAttributes(request.get());
  return connection.Send(std::move(request));
}

bool PrinterJobList::AddJob(ReportedJob& job, std::map<int32_t, JobEntry>& jobs) const {
  // Asked for by id, a job of another printer comes too.
  if (job.entry.printer_name != printer_name_ && !job.entry.printer_name_hidden) return false;
  return jobs.emplace(job.entry.job_id, std::move(job.entry)).second;
}

bool PrinterJobList::AddJobsById(Connection& connection, const std::set<int32_t>& ids,
                                 std::map<int32_t, JobEntry>& jobs, std::string* error) const {
  const std::vector<int32_t> all(ids.begin(), ids.end());
  for (size_t begin = 0; begin < all.size(); begin += kIdsPerRequest) {
    const size_t count = std::min(kIdsPerRequest, all.size() - begin);
    IppPtr request = connection.NewRequest(IPP_OP_GET_JOBS, printer_uri_);
    ippAddIntegers(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-ids", static_cast<int>(count),
                   &all[begin]);
    AddRequestedAttributes(request.get());
    Reply reply = connection.Send(std::move(request));
    if (reply.ok()) {
      for (ReportedJob& job : ReadJobs(reply.response.get())) AddJob(job, jobs);
      continue;
    }
    // A job of the list that is gone (its printer was deleted, the history
    // dropped it) fails the whole request: then, as where the scheduler
    // does not know job-ids, one request per job, which skips the gone.
    if (!RefusedAsUnsupported(reply) && reply.status != IPP_STATUS_ERROR_NOT_FOUND) {
      *error = "cannot list the jobs of " + printer_name_ + " by id: " + reply.message;
      return false;
    }
    // One request per job instead.
    for (size_t i = begin; i < begin + count; ++i) {
      IppPtr one = connection.NewRequest(IPP_OP_GET_JOB_ATTRIBUTES, printer_uri_);
      ippAddInteger(one.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", all[i]);
      AddRequestedAttributes(one.get());
      Reply job_reply = connection.Send(std::move(one));
      if (job_reply.status == IPP_STATUS_ERROR_NOT_FOUND) continue;  // gone from the history
      if (!job_reply.ok()) {
        *error = "cannot ask for job " + std::to_string(all[i]) + ": " + job_reply.message;
        return false;
      }
      for (ReportedJob& job : ReadJobs(job_reply.response.get())) AddJob(job, jobs);
    }
  }
  return true;
}

JobListing PrinterJobList::List(Connection& connection, const std::set<int32_t>& named) {
  JobListing listing;
  std::map<int32_t, JobEntry> jobs;

  const Reply created = GetJobs(connection, "all", first_new_id_);
  if (!created.ok()) {
    listing.error = "cannot list the jobs of " + printer_name_ + ": " + created.message;
    return listing;
  }
  int32_t next_first_new = first_new_id_;
  for (ReportedJob& job : ReadJobs(created.response.get())) {
    // A scheduler that ignores first-job-id sends its whole history.
    if (job.entry.job_id < first_new_id_) continue;
    next_first_new = std::max(next_first_new, job.entry.job_id + 1);
    jobs.emplace(job.entry.job_id, std::move(job.entry));
  }

  if (!listed_queued_) {
    const Reply queued = GetJobs(connection, "not-completed", 0);
    if (!queued.ok()) {
      listing.error = "cannot list the queued jobs of " + printer_name_ + ": " + queued.message;
      return listing;
    }
    for (ReportedJob& job : ReadJobs(queued.response.get())) jobs.emplace(job.entry.job_id, std::move(job.entry));
  }

  std::set<int32_t> by_id;
  for (const std::set<int32_t>* ids : {&std::as_const(unfinished_), &named})
    for (int32_t id : *ids)
      if (id > 0 && jobs.count(id) == 0) by_id.insert(id);
  if (!by_id.empty() && !AddJobsById(connection, by_id, jobs, &listing.error)) return listing;

  first_new_id_ = next_first_new;
  listed_queued_ = true;
  unfinished_.clear();
  for (const auto& [id, entry] : jobs)
    if (!entry.ended) unfinished_.insert(id);
  Report(jobs, listing);
  return listing;
}

JobListing PrinterJobList::History(Connection& connection) const {
  JobListing listing;
  const Reply all = GetJobs(connection, "all", 0);
  if (!all.ok()) {
    listing.error = "cannot list the job history of " + printer_name_ + ": " + all.message;
    return listing;
  }
  std::map<int32_t, JobEntry> jobs;
  for (ReportedJob& job : ReadJobs(all.response.get())) jobs.emplace(job.entry.job_id, std::move(job.entry));
  Report(jobs, listing);
  // The ids of every printer's jobs, only their ids: the span of the whole
  // history, which one printer's jobs do not show. Unknown (0) when the
  // scheduler does not answer this or holds no job at all.
  IppPtr request = connection.NewRequest(IPP_OP_GET_JOBS, kServerUri);
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "job-id");
  const Reply every_printer = connection.Send(std::move(request));
  if (every_printer.ok()) {
    for (const ReportedJob& job : ReadJobs(every_printer.response.get())) {
      const int32_t id = job.entry.job_id;
      if (id <= 0) continue;
      listing.oldest_job_id = listing.oldest_job_id == 0 ? id : std::min(listing.oldest_job_id, id);
      listing.newest_job_id = std::max(listing.newest_job_id, id);
    }
  }
  return listing;
}

void PrinterJobList::Report(std::map<int32_t, JobEntry>& jobs, JobListing& listing) {
  listing.ok = true;
  listing.jobs.reserve(jobs.size());
  for (auto& [id, entry] : jobs) {
    if (entry.user_name_hidden || entry.machine_name_hidden || entry.printer_name_hidden) listing.attributes_hidden = true;
    listing.jobs.push_back(std::move(entry));
  }
}

}  // namespace pagorix::spooler::cups_ipp
