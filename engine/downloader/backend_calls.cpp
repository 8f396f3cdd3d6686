// The engine's own backend calls: the package file list, one file's record, the share link's
// completion notice and the deletion of an automation's share link.

#include <fmt/format.h>

#include "client/core/misc/auth.h"
#include "client/core/misc/links.h"
#include "client/core/runtime/outcome.h"
#include "client/files/files/files.h"
#include "client/portals/links/links.h"
#include "engine/downloader/backend_errors.h"
#include "engine/downloader/downloader.h"
#include "net/transport/capped.h"
#include "net/transport/request.h"
#include "net/transport/url.h"
#include "pkg/base/text.h"
#include "pkg/errors/error.h"
#include "pkg/errors/kinds.h"
#include "pkg/errors/url_error.h"
#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::downloader {

namespace {

// Holds an answer that was read in full, whatever its status; transport failures and oversized
// bodies come back as errors instead.
struct httpResponse {
  int status = 0;
  std::string body;
};

// Sends one request of the backend operation `op` (counted in the process's call counts) and reads
// its answer, a listing's worth at most, within the answer time limits; judging the status is the
// caller's work.
errors::Result<httpResponse> executeRequest(const base::Context& ctx, const transport::Client& client,
                                            const client::runtime::OperationInfo& op, transport::Request req,
                                            base::TimeSource& clock) {
  // Checked before sending, so a malformed URL gets its own code and is not counted as a call. The
  // message quotes the redacted URL.
  if (!transport::ParseURL(req.url)) {
    return errors::New(
        fmt::format("create http request: parse {}: invalid URL", base::Quote(errors::RedactURL(req.url))),
        errors::kCodeRequestNotBuilt);
  }
  req.ctx = ctx;
  auto got = transport::DoCapped(client, req, {.bodyCap = transport::kListingAnswerCap}, clock);
  // Counted ahead of the error checks below, so failed calls are included. Status 0 stands for a
  // call that got no complete answer.
  client::runtime::CallCounts::Process().Count(
      op, client::runtime::OutcomeOf(got.resp && !got.err ? got.resp->status_code : 0, ctx.Done()));
  // No response arrived at all. The code starts as a plain URL error and is narrowed below where
  // the cause allows it.
  if (got.err && !got.resp) {
    int64_t code = errors::kCodeURLError;
    auto reqErr = base::As<errors::RequestFailure>(got.err);
    // The transport failure may sit inside a request failure or be the error itself, so both
    // places are searched.
    auto tf = base::As<errors::TransportFailure>(reqErr ? reqErr->Cause() : got.err);
    // Timeouts are tested before temporary failures, so an error that is both gets the timeout
    // code. If the caller's context has ended by then, the call is reported as canceled rather
    // than timed out.
    if (base::Is(got.err, base::DeadlineExceeded()) || (tf && tf->Timeout())) {
      code = ctx.Done() ? errors::kCodeCanceled : errors::kCodeTimeout;
    } else if (tf && tf->Temporary()) {
      code = errors::kCodeTemporary;
    }
    return errors::New(got.err, code);
  }
  // Here a response had begun but reading it failed, which gets a different code from a request
  // that was never answered.
  if (got.err)
    return errors::New(got.err, ctx.Done() ? errors::kCodeCanceled : errors::kCodeDownloadAnswerNotRead);
  // The cap is 33554432 bytes (32 MiB), so a body of 33 MiB is refused here. This holds for error
  // statuses as well as for 200, since the status has not been looked at yet.
  if (got.over) {
    return errors::New(fmt::format("{} {}: answer of status {} is larger than {} bytes", req.method,
                                   base::Quote(errors::RedactURL(req.url)), got.resp->status_code,
                                   transport::kListingAnswerCap),
                       errors::kCodeAnswerTooLarge);
  }
  return httpResponse{.status = got.resp->status_code, .body = std::move(got.body)};
}

}  // namespace

// Returns the status along with the files or the error. Failures without a usable HTTP answer,
// such as a bad URL or a broken connection, are given as status 500, so the caller must read the
// error to tell them from a real 500.
VuskDownloader::DownloadFiles VuskDownloader::GetDownloadFiles(const base::Context& ctx,
                                                               const std::string& packageID,
                                                               const std::string& packageToken) {
  // Also used with a null error to start the successful result, which has status 200 and no files
  // yet.
  auto fail = [](int status, errors::ErrorPtr err) {
    DownloadFiles out;
    out.status = status;
    out.err = std::move(err);
    return out;
  };
  client::files::GetFilesParams params;
  params.PackageID = packageID;
  auto [url, urlErr] = client::runtime::OperationURL(APIBaseURL(), client::files::kGetFiles, params);
  if (urlErr) return fail(500, urlErr);
  transport::Request req;
  req.method = "GET";
  req.url = std::move(url);
  req.header.Set("Content-Type", "application/json");
  req.header.Set("X-Package-Token", packageToken);
  auto [resp, err] = executeRequest(ctx, *apiHTTPClient_, client::files::kGetFiles, std::move(req), *clock_);
  if (err) return fail(500, err);
  if (resp.status == 200) {
    // The records go to the deque as they are read: a package of many files held them twice.
    DownloadFiles out = fail(200, nullptr);
    auto decErr = jsonmodel::DecodeEach<std::optional<client::records::File>>(resp.body, [&](auto& f) {
      // Null records are skipped, and so are the two zip kinds, so the list can be shorter than
      // the backend's answer.
      if (!f || f->Kind == "zip_windows" || f->Kind == "zip_mac") return;
      out.files.push_back(std::move(*f));
    });
    // Files may already have been collected when decoding fails. A new result is returned in place
    // of the partly filled one, so the caller gets no partial list.
    if (decErr) {
      return fail(200, errors::New(fmt::format("unmarshal json resp: {}", decErr->Message()),
                                   errors::kCodeDownloadAnswerNotDecoded));
    }
    return out;
  }
  if (resp.status == 401) {
    return fail(401, errors::New("invalid auth for download", errors::kCodeInvalidDownloadAuth));
  }
  // The body is quoted in shortened form: a 404 with a body of 20 MiB still gives a message under
  // 1024 bytes. The code is derived from the status.
  return fail(resp.status,
              errors::New(fmt::format("invalid backend response: {}", errors::QuotedBody(resp.body)),
                          errors::HTTPToBackendCode(resp.status)));
}

errors::Result<client::records::File> VuskDownloader::GetPackageFile(const base::Context& ctx,
                                                                     const std::string& fileID,
                                                                     const std::string& packageID,
                                                                     const std::string& packageToken) {
  // The generated client is optional in this class, so each method that uses it checks first and
  // fails with the general backend code.
  if (!vuskClient_) return errors::New("no backend client", errors::kCodeBackendCallFailed);
  client::files::GetFileParams params;
  prepareCall(params, ctx, apiHTTPClient_);
  params.FileID = fileID;
  params.PackageID = packageID;
  auto [ok, err] = vuskClient_->Files->GetFile(&params, client::misc::PackageAuth(packageToken));
  // No link table is named here, so the error entries in the answer do not affect the code.
  if (err) return backendFailure(err, "GET file", *logger_);
  return payloadOf(ok->GetPayload());
}

errors::ErrorPtr VuskDownloader::NotifyLinkDownloaded(const base::Context& ctx, const std::string& linkID,
                                                      const std::string& linkSecret,
                                                      const std::optional<std::string>& linkPassword) {
  if (!vuskClient_) return errors::New("no backend client", errors::kCodeBackendCallFailed);
  client::links::NotifyLinkDownloadedParams params;
  prepareCall(params, ctx, apiHTTPClient_);
  params.LinkID = linkID;
  params.NotifyDownloaded.Secret = linkSecret;
  params.XLinkPassword = linkPassword;
  auto [ok, err] = vuskClient_->Links->NotifyLinkDownloaded(&params);
  // Naming the call selects its own table of error codes, so an answer whose first entry is
  // "link_disabled" yields kCodeLinkDisabled instead of a code made from the status.
  if (err) return backendFailure(err, "notify link downloaded", *logger_, linkCodes::kNotifyLinkDownloaded);
  return nullptr;
}

errors::ErrorPtr VuskDownloader::DeleteAutomatedLink(const base::Context& ctx,
                                                     const transfer::DownloadPtr& download,
                                                     std::string_view what) {
  // The token comes from the store, looked up by source, source ID and package. Having no store is
  // treated like a database that was not found.
  auto [token, err] = packageTokens_ ? packageTokens_->PackageToken(download->Source(), download->SourceID(),
                                                                    download->PackageID())
                                     : errors::Result<std::string>(errors::ErrDatabaseNotFound);
  // The original code is kept and only the text gains a prefix, so callers can still tell the
  // causes apart. This check precedes the one for the client, so a missing token is reported
  // first.
  if (err)
    return errors::New(fmt::format("failed to load {} trigger result: {}", what, err->Message()),
                       err->Code());
  if (!vuskClient_) return errors::New("no backend client", errors::kCodeBackendCallFailed);
  return errors::WithoutStatus(client::misc::DeletePackageLink(
      ctx, *vuskClient_, apiHTTPClient_, download->LinkID(), download->PackageID(), token, *logger_));
}

bool VuskDownloader::fileInfected(const base::Context& ctx, const transfer::DownloadPtr& download,
                                  const std::string& fileID) {
  // A callback, where set, decides alone and no backend call is made.
  if (fileInfected_) return fileInfected_(ctx, download, fileID);
  auto [file, err] = GetPackageFile(ctx, fileID, download->PackageID(), download->PackageToken());
  // A failed lookup and a record without a verdict both give false, so false does not prove that
  // the file was scanned.
  return !err && file.VirusDetected.value_or(false);
}

}  // namespace vusk::downloader
