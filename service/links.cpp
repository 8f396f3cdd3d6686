// Share links, a package's files and the paged package listings of a portal and of a team's
// inbox. None of them logs a link secret, a link password or a package token.

#include "client/portals/links/links.h"

#include <fmt/format.h>

#include "client/core/misc/auth.h"
#include "client/core/misc/links.h"
#include "client/core/runtime/runtime.h"
#include "client/core/vusk/vusk_client.h"
#include "client/files/files/files.h"
#include "client/portals/portal_packages_paged/portal_packages_paged.h"
#include "client/portals/team_portal_packages_paged/team_portal_packages_paged.h"
#include "client/records/files/file.h"
#include "client/records/portals/link.h"
#include "client/records/portals/package_link.h"
#include "client/records/portals/paged_inbox_packages.h"
#include "client/records/portals/paged_portal_packages.h"
#include "service/calls.h"
#include "service/errors.h"
#include "service/shares.h"

namespace vusk::service {
namespace {

// The listings answer no status: a default answer gives the backend's message (or the
// multi-factor code), a failed request its own coded network failure.
errors::ErrorPtr listingFailure(const base::FailurePtr& err, logging::Logger& logger) {
  // The mfa choice lets an "mfa_not_enabled" entry decide the code: a 400 answer carrying one
  // yields the multi-factor code, even when it is not the first entry.
  return MapBackendFailure(err, {.mfa = MFATest::kNotEnabled}, logger).err;
}

// A link error key of the first entry of a refused link read, in place of the status's code.
int64_t linkErrorCode(const client::runtime::DefaultError& answer, int64_t statusCode) {
  // Only the first entry counts. The list may be empty, and both the entry and its code may be
  // null, so the tests must run in this order. With "other" first and "link_disabled" second, the
  // status's code stands.
  const auto& items = answer.GetPayload().Errors;
  if (items.empty() || !items.front() || !items.front()->Code) return statusCode;
  const std::string& key = *items.front()->Code;
  if (key == "link_access_limit_exceeded") return errors::kCodeLinkAccessLimitExceeded;
  if (key == "auth_locked_attempts") return errors::kCodeAuthLockedAttempts;
  if (key == "link_disabled") return errors::kCodeLinkDisabled;
  if (key == "package_not_finalized") return errors::kCodePackageNotFinalized;
  return statusCode;
}

}  // namespace

SharesFacade::SharesFacade(const SharesComponents& components, SignIn& account)
    : SharesComponents(components), account_(account) {}

errors::Result<client::records::PagedInboxPackages> SharesFacade::GetInboxPackages(
    const base::Context& ctx, const std::string& teamID,
    const std::optional<std::vector<std::string>>& statuses, std::optional<int64_t> page,
    std::optional<base::Time> createdAtStart, std::optional<base::Time> createdAtEnd,
    const session::SessionPtr& session) {
  // Tested before the parameters are built, so a call without a session sends nothing.
  if (!session) return errors::ErrNilSession;
  auto p =
      BackendParams<client::team_portal_packages_paged::GetTeamPortalPackagesPagedParams>(ctx, apiClient_);
  p.TeamID = teamID;
  // Unset filters are handed on unset and stay out of the query; with a start time alone, no end
  // time is sent.
  p.Status = statuses;
  p.Page = page;
  p.CreatedAtStart = createdAtStart;
  p.CreatedAtEnd = createdAtEnd;
  auto [ok, err] = vuskClient_->TeamPortalPackagesPaged->GetTeamPortalPackagesPaged(&p, session->UserAuth());
  // The failure must be dealt with before ok is touched, because ok is dereferenced below without
  // a test.
  if (err) return listingFailure(err, *logger_);
  // An answer without a body counts as an empty listing, not as a failure.
  return ok->Payload ? *ok->Payload : client::records::PagedInboxPackages{};
}

errors::Result<client::records::PagedPortalPackages> SharesFacade::GetPortalPackages(
    const base::Context& ctx, const std::string& portalID,
    const std::optional<std::vector<std::string>>& statuses, std::optional<int64_t> page,
    const session::SessionPtr& session) {
  // Same order as in GetInboxPackages: session first, then the request, then the failure, and only
  // then the payload.
  if (!session) return errors::ErrNilSession;
  auto p = BackendParams<client::portal_packages_paged::GetPortalPackagesPagedParams>(ctx, apiClient_);
  p.PortalID = portalID;
  p.Status = statuses;
  p.Page = page;
  auto [ok, err] = vuskClient_->PortalPackagesPaged->GetPortalPackagesPaged(&p, session->UserAuth());
  if (err) return listingFailure(err, *logger_);
  return ok->Payload ? *ok->Payload : client::records::PagedPortalPackages{};
}

namespace {

// Has three outcomes: err set; link set with its status; or neither, when the answer carried no
// link. A caller must test err first and link next, since a null link alone does not mean that the
// request failed.
struct LinkRead {
  std::shared_ptr<const client::records::Link> link;
  int status = 0;
  base::FailurePtr err;
};

LinkRead readLink(const client::Vusk& cloud, const base::Context& ctx, const transport::ClientPtr& client,
                  const std::string& linkID, const std::string& secret,
                  const std::optional<std::string>& linkPassword) {
  auto p = BackendParams<client::links::GetLinkParams>(ctx, client);
  p.LinkID = linkID;
  // An empty secret is left unset, so no query parameter goes out. The password is passed as it
  // is: an empty but present one is still sent as a header, and only nullopt leaves the header
  // out.
  if (!secret.empty()) p.Secret = secret;
  p.XLinkPassword = linkPassword;
  auto res = cloud.Links->GetLink(&p);
  if (res.err) return {nullptr, 0, res.err};
  // The two success answers arrive in separate slots, first for 200 and second for 203. The status
  // is noted here because the payload does not tell which one it was.
  if (res.first) return {res.first->Payload, 200, nullptr};
  if (res.second) return {res.second->Payload, 203, nullptr};
  // Neither slot is filled: the link stays null and the caller decides what that means.
  return {nullptr, 200, nullptr};
}

}  // namespace

Answer<errors::WithStatus<client::records::Link>> SharesFacade::GetLink(
    const base::Context& ctx, const std::string& linkID, const std::string& secret,
    const std::optional<std::string>& linkPassword, Waiter waiter) {
  auto r = readLink(*vuskClient_, ctx, clientFor(waiter), linkID, secret, linkPassword);
  if (r.err) {
    auto [status, err] =
        MapBackendFailure(r.err, {.prefix = "get package link: ", .otherStatus = 500}, *logger_);
    // Only a failure that holds a backend answer has entries to look at; others keep the code they
    // were mapped to.
    if (auto answer = DefaultAnswerOf(r.err)) {
      const int64_t code = linkErrorCode(*answer, err->Code());
      // Wrapping the mapped error changes the code and keeps the text. A 403 with "link_disabled"
      // first still reads "get package link: ..." and still answers status 403, but with the
      // link's own code.
      if (code != err->Code()) err = errors::New(base::FailurePtr(err), code);
    }
    return Refusal{status, err};
  }
  // Must come before the dereference below. The same gap is a 500 here but a 404 in
  // GetPackageLink, so the two cannot share one check.
  if (!r.link)
    return Refusal{500, errors::New("get package link: no link data", errors::kCodeBackendServerError)};
  // The record is copied out, and the 200 or 203 goes along so that the caller can tell the two
  // apart.
  return errors::WithStatus<client::records::Link>{*r.link, r.status};
}

Answer<client::records::Link> SharesFacade::GetPackageLink(const base::Context& ctx,
                                                           const std::string& linkID,
                                                           const std::string& secret,
                                                           const std::optional<std::string>& linkPassword) {
  auto r = readLink(*vuskClient_, ctx, callerClient_, linkID, secret, linkPassword);
  if (r.err) {
    // Here the code stays as mapped from the backend's answer; the link error keys that GetLink
    // looks up are not consulted.
    return MapBackendFailure(r.err, {.prefix = "GET package link: "}, *logger_);
  }
  // A successful read without a link is reported as a link that was not found.
  if (!r.link) return Refusal{404, errors::New("no link found", errors::kCodeNoLink)};
  return *r.link;
}

Answer<client::records::PackageLink> SharesFacade::CreatePackageLink(const base::Context& ctx,
                                                                     const std::string& packageID,
                                                                     const std::string& packageToken,
                                                                     const client::records::PackageLink* link,
                                                                     Waiter waiter) {
  auto p = BackendParams<client::links::CreatePackageLinkParams>(ctx, clientFor(waiter));
  p.PackageID = packageID;
  // A null link means no settings were given, and the parameter's link is left untouched.
  if (link) p.Link = *link;
  // Authorised by the package's token, so unlike the listings this call needs no session.
  auto [ok, err] = vuskClient_->Links->CreatePackageLink(&p, client::misc::PackageAuth(packageToken));
  if (err) {
    return MapBackendFailure(err, {.prefix = "create package link: "}, *logger_);
  }
  // A success without a body gives a default record. The missing refusal proves the request was
  // accepted, not that the record has an ID.
  return ok->Payload ? *ok->Payload : client::records::PackageLink{};
}

Refusal SharesFacade::DeletePackageLink(const base::Context& ctx, const std::string& linkID,
                                        const std::string& packageID, const std::string& packageToken,
                                        Waiter waiter) {
  // The helper's refusal is the answer as it stands; no prefix or code is added here.
  return client::misc::DeletePackageLink(ctx, *vuskClient_, clientFor(waiter), linkID, packageID,
                                         packageToken, *logger_);
}

Answer<std::vector<client::records::File>> SharesFacade::GetPackageFiles(const base::Context& ctx,
                                                                         const std::string& packageID,
                                                                         const std::string& packageToken) {
  auto p = BackendParams<client::files::GetFilesParams>(ctx, callerClient_);
  p.PackageID = packageID;
  auto [ok, err] = vuskClient_->Files->GetFiles(&p, client::misc::PackageAuth(packageToken));
  if (err) {
    // No prefix is given, so the message is not marked with the name of this call.
    return MapBackendFailure(err, {}, *logger_);
  }
  std::vector<client::records::File> files;
  if (ok->Payload) {
    for (const auto& f : *ok->Payload) {
      // Null entries are dropped, so the result may be shorter than the backend's list. A missing
      // payload gives an empty list, the same as a package without files.
      if (f) files.push_back(*f);
    }
  }
  return files;
}

}  // namespace vusk::service
