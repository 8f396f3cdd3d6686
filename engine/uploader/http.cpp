/*
 * Sends one HTTP request for the uploader and turns what happens into either an answer or a coded
 * error. queueAndWaitForResponse puts the request on a work manager as a job, and the job calls
 * executeRequest, which checks the request, sends it with a cap on the body and counts the
 * outcome. Classify picks the code when no answer came. A non-2xx status is no error at this
 * level: it comes back as a normal answer, so callers have to look at statusCode.
 */
#include "engine/uploader/http.h"

#include <cxxabi.h>
#include <fmt/format.h>

#include <cstdlib>
#include <typeinfo>

#include "client/core/runtime/outcome.h"
#include "engine/uploader/chunk_errors.h"
#include "net/transport/capped.h"
#include "net/transport/url.h"
#include "net/work/errors.h"
#include "pkg/base/text.h"
#include "pkg/errors/error.h"
#include "pkg/errors/kinds.h"
#include "pkg/errors/url_error.h"

namespace vusk::uploader {

namespace {

// The most of a storage or upload API answer's body that is read, and of a failed one's that is kept.
constexpr size_t kAnswerLimit = transport::kRecordAnswerCap;
constexpr size_t kFailedAnswerPrefix = 1024;

// The name of a failure's kind, as the debug lines print it.
std::string TypeName(const base::Failure& f) {
  const char* mangled = typeid(f).name();
  int status = 0;
  char* plain = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  // The name is copied before plain is freed, and the mangled form stands in when demangling
  // fails. __cxa_demangle allocates its result with malloc, hence the free.
  std::string out = status == 0 && plain != nullptr ? plain : mangled;
  std::free(plain);
  return "*" + out;
}

bool ValidMethod(const std::string& m) {
  if (m.empty()) return false;
  for (char c : m) {
    // Where char is signed, bytes from 0x80 up are negative and caught by the first comparison;
    // where it is unsigned, the second one catches them.
    if (c <= ' ' || c >= 0x7f || std::string_view("()<>@,;:\\\"/[]?={}").find(c) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// The order of the checks decides the code, as several can hold at once. A finished request
// context turns a deadline or any other request failure into kCodeCanceled, and a failure that is
// both a timeout and temporary counts as a timeout. err must not be null.
errors::ErrorPtr Classify(const base::FailurePtr& err, const base::Context& reqCtx, logging::Logger& logger) {
  if (base::Is(err, base::DeadlineExceeded()))
    return errors::New(err, reqCtx.Done() ? errors::kCodeCanceled : errors::kCodeTimeout);
  auto urlErr = base::As<errors::RequestFailure>(err);
  if (!urlErr) {
    logger.Debugf("generic upload network error {}: {}", TypeName(*err), err);
    return errors::New(err, errors::kCodeURLError);
  }
  const base::FailurePtr& cause = urlErr->Cause();
  if (reqCtx.Done()) return errors::New(err, errors::kCodeCanceled);
  if (auto tf = base::As<errors::TransportFailure>(cause)) {
    if (tf->Timeout()) return errors::New(err, errors::kCodeTimeout);
    if (tf->Temporary()) return errors::New(err, errors::kCodeTemporary);
  }
  // From here to the chunk failures the cause is wrapped instead of err, so the message names the
  // file problem without the request around it.
  if (base::As<errorFileNotFound>(cause)) return errors::New(cause, errors::kCodeFileMissing);
  if (base::As<errorFilesizeChanged>(cause)) return errors::New(cause, errors::kCodeFileModified);
  if (base::As<errors::ContextError>(cause)) return errors::New(cause, errors::kCodeCanceled);
  if (cause == ChunkFileRemoved) return errors::New(cause, errors::kCodeFileRemoved);
  if (cause == ChunkFileModified) return errors::New(cause, errors::kCodeFileModified);
  if (cause == ChunkFileRenamed) return errors::New(cause, errors::kCodeFileRenamed);
  if (cause == ChunkFileShrank) return errors::New(cause, errors::kCodeStreamShrank);
  logger.Debugf("generic upload url error {}: {}", TypeName(*urlErr), err);
  return errors::New(err, errors::kCodeURLError);
}

}  // namespace

// Both clients get this list. The four chunk-file failures also have their own branches in
// Classify, so a new one needs an entry in both places to be handled like them.
std::vector<base::FailurePtr> EngineFatalErrors() {
  return {base::Canceled(), ChunkFileRemoved, ChunkFileModified, ChunkFileRenamed, ChunkFileShrank};
}

// The custom headers go to the API client alone, and the dial function to the storage client
// alone.
Clients buildTransport(const transport::CustomHeaders& customAPIHeaders, const std::string& userAgent,
                       transport::DialFunc storageDial, const logging::LoggerPtr& logger) {
  return Clients{
      .api = transport::NewUploadAPIClient(customAPIHeaders, userAgent, logger, EngineFatalErrors()),
      .storage =
          transport::NewUploadStorageClient(userAgent, std::move(storageDial), logger, EngineFatalErrors()),
  };
}

errors::Result<httpResponse> executeRequest(const base::Context& ctx, const transport::Client& httpClient,
                                            const httpRequest& req, const RequestErrorFunc& requestError,
                                            logging::Logger& logger, base::TimeSource& clock) {
  // Both checks come before anything is sent or counted, so a malformed request shows up only as
  // kCodeRequestNotBuilt.
  if (!ValidMethod(req.method)) {
    return errors::New(base::NewFailure("net/http: invalid method " + base::Quote(req.method)),
                       errors::kCodeRequestNotBuilt);
  }
  if (!transport::ParseURL(req.uri)) {
    return errors::New(base::NewFailure("parse " + base::Quote(errors::RedactURL(req.uri)) + ": invalid URL"),
                       errors::kCodeRequestNotBuilt);
  }
  transport::Request r;
  r.method = req.method;
  r.url = req.uri;
  r.ctx = ctx;
  r.body = req.body;
  r.content_length = req.contentLength;
  r.request_error = requestError;
  r.chunk = req.chunk;
  for (const auto& [name, value] : req.headers) r.header.Add(name, value);

  const size_t limit = req.answerLimit > 0 ? req.answerLimit : kAnswerLimit;
  auto got = transport::DoCapped(httpClient, r, {.bodyCap = limit}, clock, req.readAnswer);
  // Counting comes before the early returns below, so failed calls are included. Status 0 stands
  // for a call without a complete answer; an answer refused further down as too large still counts
  // under its own status.
  if (req.operation != nullptr) {
    client::runtime::CallCounts::Process().Count(
        *req.operation,
        client::runtime::OutcomeOf(got.resp && !got.err ? got.resp->status_code : 0, ctx.Done()));
  }
  if (!got.resp) return Classify(got.err, ctx, logger);
  const auto& resp = got.resp;

  // A failed answer's body is only ever shown in a message, so a short prefix of it is kept.
  const bool failed = resp->status_code / 100 != 2;
  if (got.err) return errors::New(got.err, ctx.Done() ? errors::kCodeCanceled : errors::kCodeBodyNotRead);
  // An oversized body is an error only for a successful answer, where a cut body would be taken
  // for the whole. Of a failed answer just 1024 bytes are kept anyway.
  if (got.over && !failed) {
    return errors::New(fmt::format("{} {}: answer of status {} is larger than {} bytes", req.method,
                                   base::Quote(errors::RedactURL(req.uri)), resp->status_code, limit),
                       errors::kCodeAnswerTooLarge);
  }
  return httpResponse{
      .reqID = req.id,
      .headers = resp->header,
      .body = failed ? transport::TextPrefix(got.body, kFailedAnswerPrefix) : std::move(got.body),
      .statusCode = resp->status_code};
}

errors::Result<httpResponse> queueAndWaitForResponse(const base::Context& ctx, QueuedRequest q,
                                                     const logging::LoggerPtr& logger) {
  // The job captures its own copies of the client, request and check, so it doesn't depend on q,
  // whose metadata is moved out below. It runs with jobCtx, the context the job is given, rather
  // than with ctx.
  JobBody<httpResponse> body = [client = q.client, req = q.req, check = q.requestError,
                                logger](const base::Context& jobCtx) {
    return executeRequest(jobCtx, *client, req, check, *logger);
  };
  errors::Result<httpResponse> got =
      work::QueueAndWaitFor(ctx, *q.workManager, cancellableJob(ctx, std::move(body)),
                            std::move(q.jobMetadata), q.onQueue, q.onComplete);
  if (got.err) return got.err;
  return got;
}

}  // namespace vusk::uploader
