// The metrics page: counters kept as the agent works, and gauges read when it is asked for.

#include "restapi/operations/metrics.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "client/core/runtime/runtime.h"
#include "engine/transfer/events.h"
#include "net/httpfactory/factory.h"
#include "net/transport/clients.h"
#include "net/work/manager.h"
#include "pkg/events/hub.h"
#include "pkg/storage/storage.h"
#include "restapi/handlers/handlers.h"
#include "service/components.h"
#include "service/listing.h"
#include "service/system.h"

namespace vusk::restapi::handlers {

namespace {

using operations::MetricsText;

// The agent's interfaces are a handful of adapters; the default route has no id.
std::string InterfaceLabel(const std::string& id) { return id.empty() ? "default" : id; }

// 0 when /proc cannot be read: the page still answers.
double ResidentBytes() {
  // The first two numbers are the total and the resident size, both in pages. With pages of 4096
  // bytes, 2560 resident pages give 10485760 bytes.
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  long size = 0, resident = 0;
  const int read = std::fscanf(f, "%ld %ld", &size, &resident);
  std::fclose(f);
  // Both numbers must have been read, or the second could be missing and the result is 0.
  return read == 2 ? static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) : 0;
}

// Counts the names in the process's descriptor folder, leaving out "." and "..". With descriptors
// 0, 1 and 2 open the loop sees four names, as reading the folder takes a descriptor too, and the
// result is 3. A folder that cannot be opened gives 0.
double OpenFds() {
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return 0;
  double n = 0;
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  ::closedir(d);
  return n - 1;  // the listing's own
}

// User and system time of every thread.
double CPUSeconds() {
  // RUSAGE_SELF covers this process without its children. Each time is split into whole seconds
  // and microseconds: 2 and 500000 add up to 2.5.
  rusage u{};
  if (::getrusage(RUSAGE_SELF, &u) != 0) return 0;
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(u.ru_utime) + seconds(u.ru_stime);
}

// Seconds since the epoch when the process started: the boot time plus its start in clock ticks
// after boot (the 22nd field of its stat line, counted after the name's closing parenthesis).
double StartTimeSeconds() {
  std::ifstream stat("/proc/self/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  // The process name may itself contain spaces and parentheses, so only the last ")" marks its
  // end. Splitting the whole line at spaces would shift the fields for such a name.
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  // The text after the name begins with field 3, so twenty reads leave field 22 in the variable;
  // the earlier ones are overwritten.
  for (int i = 3; i <= 22; ++i) fields >> field;
  std::ifstream boot("/proc/stat");
  double bootSeconds = 0;
  // Looks at the first word of each line until it finds the boot time. For other lines the getline
  // drops the rest, with key as scratch space, so that the next read starts on a new line.
  for (std::string key; boot >> key;) {
    if (key == "btime") {
      boot >> bootSeconds;
      break;
    }
    std::getline(boot, key);
  }
  const long ticks = ::sysconf(_SC_CLK_TCK);
  // A line that was too short leaves fields in a failed state. This has to be tested before stod,
  // which throws on a text that is not a number.
  if (!fields || bootSeconds == 0 || ticks <= 0) return 0;
  // For a boot time of 1700000000, a start of 12345 ticks and 100 ticks per second, the result is
  // 1700000123.45.
  return bootSeconds + std::stod(field) / static_cast<double>(ticks);
}

}  // namespace

// Builds the page from top to bottom in one MetricsText, announcing each family before its
// samples. A source that is absent or fails costs its own samples, and in some cases its family,
// but does not fail the request.
ResponderPtr SystemHandlers::GetMetricsHandler(operations::GetMetricsParams, PrincipalRef) {
  MetricsText out;
  out.Family("vusk_build_info", "gauge", "The agent's version.");
  out.Sample("vusk_build_info", {{"version", system_->Version().Number}}, 1);

  // Pointers to the shared pointers, so the table copies no ownership. A direction without a
  // factory keeps an empty map below: its families are still announced, with no samples for it.
  const std::pair<const char*, const std::shared_ptr<httpfactory::Factory>*> factories[] = {
      {"upload", &metrics_->uploadHTTPFactory}, {"download", &metrics_->downloadHTTPFactory}};
  // Read once per direction and used for the received, sent and open families, so that the three
  // describe the same moment. The index matches the one in factories.
  std::map<std::string, httpfactory::Factory::Carried> carried[2];
  for (size_t i = 0; i < 2; ++i) {
    if (*factories[i].second) carried[i] = (*factories[i].second)->BytesCarried();
  }
  // The member pointer selects the counter to write, which lets one loop serve both directions of
  // traffic.
  const auto writeBytes = [&](const char* name, const char* help,
                              int64_t httpfactory::Factory::Carried::*field) {
    out.Family(name, "counter", help);
    for (size_t i = 0; i < 2; ++i) {
      for (const auto& [id, c] : carried[i]) {
        out.Sample(name, {{"direction", factories[i].first}, {"interface", InterfaceLabel(id)}},
                   static_cast<double>(c.*field));
      }
    }
  };
  writeBytes("vusk_network_received_bytes_total",
             "Body bytes received on the direction's storage connections, per interface: for downloads "
             "the chunks' data and the files' MD5 manifests, for uploads the storage answers' bodies. "
             "Heads, TLS and the backend's API calls are not counted.",
             &httpfactory::Factory::Carried::received);
  writeBytes("vusk_network_sent_bytes_total",
             "Body bytes sent on the direction's storage connections, per interface: for uploads the "
             "chunks' data (each attempt: a chunk sent again counts again), for downloads none. Heads, "
             "TLS and the backend's API calls are not counted.",
             &httpfactory::Factory::Carried::sent);
  out.Family("vusk_network_open_connections", "gauge",
             "Storage connections open now (kept idle ones included), per interface.");
  for (size_t i = 0; i < 2; ++i) {
    for (const auto& [id, c] : carried[i]) {
      out.Sample("vusk_network_open_connections",
                 {{"direction", factories[i].first}, {"interface", InterfaceLabel(id)}},
                 static_cast<double>(c.open));
    }
  }

  // On a failed summary the whole family is left out, so a failed read is not mistaken for zero
  // transfers.
  if (auto [summary, err] = listing_->GetTransfersSummary(); !err) {
    const auto& u = summary.Uploads;
    const auto& d = summary.Downloads;
    // The idle state has a row for uploads only.
    const std::tuple<const char*, const char*, int32_t> rows[] = {
        {"upload", "complete", u.Complete},
        {"upload", "error", u.Error},
        {"upload", "idle", u.Idle},
        {"upload", "paused", u.Paused},
        {"upload", "transferring", u.Transferring},
        {"download", "complete", d.Complete},
        {"download", "error", d.Error},
        {"download", "paused", d.Paused},
        {"download", "transferring", d.Transferring}};
    out.Family("vusk_transfers", "gauge", "Stored transfers by direction and state.");
    for (const auto& [direction, state, n] : rows) {
      out.Sample("vusk_transfers", {{"direction", direction}, {"state", state}}, n);
    }
  }
  out.Family("vusk_transfers_finished_total", "counter",
             "Transfers stored as complete or as failed since the agent started, by direction and outcome "
             "(a failed transfer resumed to completion counts under both).");
  for (const bool upload : {true, false}) {
    // One reading per direction, so its complete and error samples belong together.
    const transfer::FinishedCounts f = transfer::TransfersFinished(upload);
    const char* direction = upload ? "upload" : "download";
    out.Sample("vusk_transfers_finished_total", {{"direction", direction}, {"outcome", "complete"}},
               static_cast<double>(f.complete));
    out.Sample("vusk_transfers_finished_total", {{"direction", direction}, {"outcome", "error"}},
               static_cast<double>(f.error));
  }
  out.Family("vusk_event_stream_readers", "gauge", "Readers of the event stream connected now.");
  out.Sample("vusk_event_stream_readers", {}, static_cast<double>(events::Hub::Process().Subscribers()));

  const std::pair<const char*, const std::shared_ptr<work::Manager>*> managers[] = {
      {"upload_api", &metrics_->uploadAPIRequestManager},
      {"upload_chunk", &metrics_->uploadChunkRequestManager},
      {"download_api", &metrics_->downloadAPIRequestManager},
      {"download_chunk", &metrics_->downloadChunkRequestManager},
      {"download_md5", &metrics_->downloadMD5RequestManager}};
  // Counts are collected before anything is written. The text format wants the samples of a family
  // in one group, so the queued and running families each need their own pass, and both passes
  // should show the same reading. A manager that is null or returns no counts is missing from
  // both.
  std::vector<std::pair<const char*, work::JobCounts>> counts;
  for (const auto& [name, m] : managers) {
    if (!*m) continue;
    if (auto c = (*m)->Counts()) counts.emplace_back(name, *c);
  }
  out.Family("vusk_work_jobs_queued", "gauge", "Jobs waiting for a worker, per work manager.");
  for (const auto& [name, c] : counts) out.Sample("vusk_work_jobs_queued", {{"manager", name}}, c.queued);
  out.Family("vusk_work_jobs_running", "gauge", "Jobs a worker runs, per work manager.");
  for (const auto& [name, c] : counts) out.Sample("vusk_work_jobs_running", {{"manager", name}}, c.running);

  // Without a store manager neither of the two store families appears.
  if (const auto& store = metrics_->storageManager) {
    out.Family("vusk_store_queue_depth", "gauge", "Jobs waiting for the store's writer.");
    out.Sample("vusk_store_queue_depth", {}, static_cast<double>(store->QueueDepth()));
    out.Family("vusk_store_commit_duration_seconds", "histogram",
               "Time of one write transaction of the store's writer, from its begin to its commit.");
    out.Histogram("vusk_store_commit_duration_seconds", {}, store->CommitSeconds());
  }

  out.Family("vusk_backend_calls_total", "counter",
             "Backend calls by operation and how they ended, the engines' own and manifest fetches included; "
             "a call its client tried again counts once (the tries are in vusk_http_retries_total).");
  // These are counts of the whole process, not of one client object. The names are copied into
  // strings for the labels.
  for (const auto& row : client::runtime::CallCounts::Process().Read()) {
    out.Sample("vusk_backend_calls_total",
               {{"operation", std::string(row.operation)},
                {"outcome", std::string(client::runtime::OutcomeName(row.outcome))}},
               static_cast<double>(row.calls));
  }
  out.Family("vusk_http_retries_total", "counter", "Requests tried again, by client and what failed.");
  // Both enums are walked by number, which relies on their values running from 0 without gaps up
  // to the two constants. Pairs with a count of zero are written too, so a series is there before
  // its first retry.
  for (size_t c = 0; c < transport::kRetryingClients; ++c) {
    const auto client = static_cast<transport::RetryingClient>(c);
    const transport::RetryCounts& counts = transport::ProcessRetries(client);
    for (size_t r = 0; r < transport::kRetryReasons; ++r) {
      const auto reason = static_cast<transport::RetryReason>(r);
      out.Sample("vusk_http_retries_total",
                 {{"client", std::string(transport::RetryingClientName(client))},
                  {"reason", std::string(transport::RetryReasonName(reason))}},
                 static_cast<double>(counts.Of(reason)));
    }
  }

  // Writes the request metrics into the same page, so their family names must not clash with the
  // ones used here.
  operations::RequestMetrics::Process().Write(out);

  out.Family("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
  // This and the other process readings below give 0 when the system cannot supply them, so a zero
  // there can mean unknown.
  out.Sample("process_resident_memory_bytes", {}, ResidentBytes());
  out.Family("process_open_fds", "gauge", "Number of open file descriptors.");
  out.Sample("process_open_fds", {}, OpenFds());
  out.Family("process_cpu_seconds_total", "counter", "Total user and system CPU time spent in seconds.");
  out.Sample("process_cpu_seconds_total", {}, CPUSeconds());
  out.Family("process_start_time_seconds", "gauge", "Start time of the process since unix epoch in seconds.");
  out.Sample("process_start_time_seconds", {}, StartTimeSeconds());
  // The text is taken last, after every section has been added.
  return std::make_unique<operations::TextResponder>(operations::kMetricsContentType, out.Text());
}

}  // namespace vusk::restapi::handlers
