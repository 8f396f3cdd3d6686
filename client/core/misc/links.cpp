/*
 * Runs one delete call and sorts its outcome into a status and a coded error. The arguments are
 * moved into a parameter record, and the package token goes beside it as the call's credential. On
 * failure the kinds are tested in turn: the backend's own error answer, then a request failure,
 * then the rest.
 */
#include "client/core/misc/links.h"

#include <fmt/format.h>

#include "client/core/misc/auth.h"
#include "pkg/errors/url_error.h"

namespace vusk::client::misc {

errors::Refusal DeletePackageLink(const base::Context& ctx, const client::Vusk& cloud,
                                  transport::ClientPtr httpClient, std::string linkID, std::string packageID,
                                  std::string packageToken, logging::Logger& logger) {
  client::links::DeletePackageLinkParams params;
  params.LinkID = std::move(linkID);
  params.PackageID = std::move(packageID);
  params.Context = ctx;
  params.HTTPClient = std::move(httpClient);
  // Zero does not end the call at once: the context set above bounds it, and the runtime uses a
  // time-out only for a call without one.
  params.timeout = base::Duration::zero();

  auto [ok, err] = cloud.Links->DeletePackageLink(&params, PackageAuth(std::move(packageToken)));
  if (!err) return {};

  if (auto def = base::As<client::links::DeletePackageLinkDefault>(err)) {
    const auto& message = def->GetPayload().Message;
    // An error body without a message still says which status the backend gave.
    std::string text = message ? *message : fmt::format("backend answered status {}", def->Code());
    return {def->Code(), errors::New(fmt::format("delete package link: {}", text),
                                     errors::HTTPToBackendCode(def->Code()))};
  }
  if (base::As<errors::RequestFailure>(err)) {
    auto code = errors::ParseURLError(err, logger)->Code();
    return {500, errors::New(base::WrapFailure(fmt::format("delete package link: {}", err->Message()), err),
                             code)};
  }
  // Left over here are failures such as an answer whose body cannot be read into a record.
  return {502, errors::New(err, errors::kCodeBackendCallFailed)};
}

}  // namespace vusk::client::misc
