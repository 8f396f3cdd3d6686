// Package links: reading a share link's parts, and the package information a recipient sees.

#include <fmt/format.h>

#include <cctype>
#include <string>
#include <string_view>

#include "pkg/urls/url.h"
#include "restapi/handlers/handlers.h"
#include "restapi/handlers/helpers.h"
#include "restapi/operations/escape.h"
#include "service/shares.h"

namespace vusk::restapi::handlers {

using operations::Make;

// Hands on the two parts that ParsePackageLinkFields needs: the path already unescaped, the query
// still raw. A link ending in "/ab%20c?secret=s" gives the path "/ab c" and the raw query
// "secret=s".
errors::Result<PackageURL> ParsePackageURL(std::string_view text) {
  // The failure shows the link without its query, where the secret is.
  const std::string_view shown = text.substr(0, text.find_first_of("?#"));
  // Captures by reference, so it may only be called while this function runs. The error holds a
  // formatted copy of the shown text and does not depend on the caller's buffer.
  auto fail = [&](const std::string& why) -> errors::ErrorPtr {
    return errors::New(fmt::format("Invalid package url: parse \"{}\": {}", shown, why),
                       errors::kCodeInvalidPackageURL);
  };
  auto [url, why] = urls::ParseURLParts(text);
  if (!why.empty()) return fail(why);
  // The path is decoded only after the link has been split, so an escaped "?" or "#" inside the
  // path stays part of it and does not start a query.
  std::optional<std::string> path = operations::Unescape(url.path, false);
  if (!path) return fail("invalid URL escape in path");
  return PackageURL{.path = std::move(*path), .rawQuery = std::move(url.raw_query)};
}

// Takes the link ID from the path and the rest from the query. The path "/abc" with
// "secret=s1&file=f&secret=s2" gives link abc, secret s1 and file f. The secret is required, while
// the file is optional and leaves FileID at its default.
errors::Result<PackageLinkFields> ParsePackageLinkFields(const PackageURL& url) {
  if (url.path.empty()) return errors::New("package link has no path", errors::kCodeInvalidPackageURL);
  PackageLinkFields fields;
  // Just one leading slash is dropped, so "/a/b" gives the ID "a/b".
  fields.LinkID = url.path.starts_with('/') ? url.path.substr(1) : url.path;
  // Both pointers point into query.pairs, which must therefore stay alive and unchanged until the
  // values are copied below. Null means the key was not seen, which keeps a missing secret apart
  // from a blank one.
  const std::string* secret = nullptr;
  const std::string* file = nullptr;
  operations::QueryPairs query = operations::ParseQuery(url.rawQuery);
  for (const auto& [key, value] : query.pairs) {
    // The null test makes the first occurrence of a key win; later duplicates are ignored.
    if (key == "secret" && !secret) secret = &value;
    if (key == "file" && !file) file = &value;
  }
  if (!secret) return errors::New("package link has no secret", errors::kCodeInvalidPackageURL);
  if (secret->empty()) return errors::New("package link secret is blank", errors::kCodeInvalidPackageURL);
  fields.Secret = *secret;
  if (file) fields.FileID = *file;
  return fields;
}

}  // namespace vusk::restapi::handlers

namespace vusk::restapi::handlers {

// Checks the link locally first, so a malformed one is answered with 400 before the share service
// is called. The link's record then supplies the package ID and token with which the files are
// read.
ResponderPtr LinkHandlers::PackageInfoHandler(const operations::PackageInfoParams& params, PrincipalRef) {
  if (params.URL.empty()) return Fail(400, errors::kCodeEmptyURL, "url is empty");
  auto [url, urlErr] = ParsePackageURL(params.URL);
  if (urlErr) return Fail(400, urlErr);
  auto [fields, fieldsErr] = ParsePackageLinkFields(url);
  if (fieldsErr) return Fail(400, fieldsErr);

  const base::Context& ctx = requestContext(params.HTTPRequest);
  auto [answered, refusal] = shares_->GetLink(ctx, fields.LinkID, fields.Secret, params.Password);
  if (refusal) {
    logger_->Errorf("failed to retrieve package link: {}", refusal.err->Message());
    return Fail(refusal);
  }
  // Refers into answered, which has to outlive the uses of the package ID and token further down.
  const client::records::Link& link = answered.value;
  models::PartialPackageInfo partial{.Description = link.Description,
                                     .Name = link.Name,
                                     .SenderEmail = link.SenderEmail,
                                     .Size = link.PackageSize};
  // On a 203 the recipient gets only the partial information: the files are not asked for, and
  // neither the package ID nor the token goes into the answer.
  if (answered.status == 203) {
    auto r = Make<operations::PackageInfoRequestProcessed>();
    r->Payload = std::move(partial);
    return r;
  }
  auto [files, filesRefusal] = shares_->GetPackageFiles(ctx, link.PackageID, link.PackageToken);
  if (filesRefusal) {
    logger_->Errorf("failed to retrieve package {} files: {}", link.PackageID, filesRefusal.err->Message());
    return Fail(filesRefusal);
  }
  // Files starts as a present but empty list: a package without files still answers with a list,
  // and the loop below may dereference it.
  models::PackageInfo info{.PartialPackageInfo = std::move(partial),
                           .Files = std::vector<std::optional<models::PackageFile>>{},
                           .ID = link.PackageID,
                           .Token = link.PackageToken};
  for (const auto& f : files) {
    info.Files->emplace_back(models::PackageFile{.ID = f.ID,
                                                 .Kind = f.Kind,
                                                 .LastModified = f.LastModified,
                                                 .Name = f.Name.value_or(""),
                                                 .Path = f.Path,
                                                 .Size = f.Size,
                                                 .VirusDetected = f.VirusDetected.value_or(false)});
  }
  auto r = Make<operations::PackageInfoOK>();
  r->Payload = std::move(info);
  return r;
}

}  // namespace vusk::restapi::handlers
