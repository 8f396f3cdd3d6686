#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/transport/capped.h"
#include "net/transport/client.h"
#include "net/transport/clients.h"
#include "net/transport/conn.h"
#include "net/transport/header.h"
#include "net/transport/request.h"
#include "net/work/helpers.h"
#include "net/work/manager.h"
#include "pkg/base/context.h"
#include "pkg/base/time_source.h"
#include "pkg/errors/error.h"
#include "pkg/logging/logger.h"

namespace vusk::client::runtime {
struct OperationInfo;
}  // namespace vusk::client::runtime

namespace vusk::uploader {

// One request of the engine, to the backend or to storage.
struct httpRequest {
  std::string id{};  // echoed in the answer
  std::string method{};
  std::string uri{};  // absolute
  std::map<std::string, std::string> headers{};
  transport::BodyPtr body{};  // null: none
  int64_t contentLength = 0;
  std::optional<transport::ChunkValues> chunk{};  // a chunk's place, for the interface choice
  // The backend operation the request is, counted in the process's call counts; null for a
  // request to storage.
  const client::runtime::OperationInfo* operation = nullptr;
  // The most of a successful answer's body that is read; 0: a record answer's bound.
  size_t answerLimit = 0;
  // When set, reads the answer's body as it comes if it takes it; httpResponse::body is then empty.
  transport::BodyReader readAnswer{};
};

// Its answer, whatever the status.
struct httpResponse {
  std::string reqID{};
  transport::Header headers{};
  std::string body{};
  int statusCode = 0;
};

// A check run before every attempt of a request; its failure ends the request unsent.
using RequestErrorFunc = std::function<base::FailurePtr()>;

// The failures that end an engine request at once: a cancelled context and the three changes of
// a chunk's source file.
std::vector<base::FailurePtr> EngineFatalErrors();

// The engine's two clients: the API client (extra headers, keep-alive, retried on 408 and 5xx)
// and the storage client (one connection per request, through dial when given, also retried on
// 400). Both follow redirects, fail a send that stalls for 60 s and retry until the request's
// context ends.
struct Clients {
  transport::ClientPtr api{};
  transport::ClientPtr storage{};
};
Clients buildTransport(const transport::CustomHeaders& customAPIHeaders, const std::string& userAgent,
                       transport::DialFunc storageDial, const logging::LoggerPtr& logger);

// Sends one request and reads its whole answer through transport::DoCapped (a record's size at
// most, the head within 60 s of the request being sent, the body within 120 s, timed by clock);
// the status is the caller's to judge. Failures are classified into network and local-storage
// codes.
errors::Result<httpResponse> executeRequest(const base::Context& ctx, const transport::Client& httpClient,
                                            const httpRequest& req, const RequestErrorFunc& requestError,
                                            logging::Logger& logger,
                                            base::TimeSource& clock = *base::SystemTimeSource());

struct QueuedRequest {
  transport::ClientPtr client{};
  httpRequest req{};
  RequestErrorFunc requestError{};
  work::JobMetadata jobMetadata{};
  work::Manager* workManager = nullptr;
  work::JobIDCallback onQueue{};
  work::JobIDCallback onComplete{};
};

// Runs executeRequest as a job of the work manager and waits for it. The end of ctx cancels the
// job: a waiting one is dropped, a running one has its request cancelled; either way the answer is
// work::ErrJobCancelled unless the result came first.
errors::Result<httpResponse> queueAndWaitForResponse(const base::Context& ctx, QueuedRequest q,
                                                     const logging::LoggerPtr& logger);

// The job that both queued requests and queued registrations run: body runs on a child of the
// worker's context that the end of ctx cancels too.
template <class T>
using JobBody = std::function<errors::Result<T>(const base::Context& jobCtx)>;
template <class T>
work::ValueJob<T> cancellableJob(const base::Context& ctx, JobBody<T> body) {
  return [ctx, body = std::move(body)](const base::Context& workerCtx,
                                       const work::SetIfaceIDCallback&) -> errors::Result<T> {
    auto [jobCtx, cancel] = base::WithCancel(workerCtx);
    // The caller's end cancels the job too; the registration goes with the job.
    auto reg = ctx.OnCancel(cancel);
    auto result = body(jobCtx);
    cancel();
    return result;
  };
}

}  // namespace vusk::uploader
