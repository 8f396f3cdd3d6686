#pragma once

// Where the upload and stream kinds send their packages: a portal or a team. Each is a layer over
// the kind's base (SendFolderAutomation or StreamAutomation), with the target's accessors and the
// creation of one run's package.

#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/automations/backend.h"
#include "engine/automations/service.h"
#include "engine/automations/watched_run.h"

namespace vusk::automations {

namespace detail {

// Looks the subdomain's portal up off the record's lock (readers of the automation do not wait
// on the backend); on success sets both in the record under it.
template <class Rec>
errors::ErrorPtr SetPortalSubdomain(PortalCalls& portals, const base::Context& ctx, base::CheckedMutex& mu,
                                    Rec& f, const std::string& subdomain) {
  auto [portalID, err] = errors::WithoutStatus(portals.GetPortalIDBySubdomain(ctx, subdomain));
  if (err) return err;
  std::lock_guard lk(mu);
  f.portalSubdomain = subdomain;
  f.portalID = portalID;
  return nullptr;
}

}  // namespace detail

template <class Base>
class PortalTarget : public Base {
 public:
  using Rec = typename Base::RecordType;

  std::string PortalSubdomain() { return this->Get(&Rec::portalSubdomain); }
  // On success sets both together.
  errors::ErrorPtr SetPortalSubdomain(const base::Context& ctx, const std::string& subdomain) {
    return detail::SetPortalSubdomain(*this->deps_.backend.portals, ctx, this->mu_, this->f_, subdomain);
  }
  // Set together with the subdomain only.
  std::string PortalID() { return this->Get(&Rec::portalID); }
  std::string PortalPassword() { return this->Get(&Rec::portalPassword); }
  void SetPortalPassword(std::string v) { this->Set(&Rec::portalPassword, std::move(v)); }
  std::string SenderEmail() { return this->Get(&Rec::senderEmail); }
  void SetSenderEmail(std::string v) { this->Set(&Rec::senderEmail, std::move(v)); }

 protected:
  using Base::Base;

  // The portal a poll looks up, read under the lock; the look-up itself runs off it.
  struct PortalKey {
    std::string id, password;
    bool operator==(const PortalKey&) const = default;
  };
  PortalKey portalKeyLocked() const { return {this->f_.portalID, this->f_.portalPassword}; }

  // A poll's look-up of its portal, made without the lock: the portal id must be set, and the
  // portal is read with the password. Whether the portal requires metadata forms.
  errors::Result<bool> portalRequiresForms(const base::Context& ctx, const PortalKey& key) {
    if (key.id.empty()) {
      return errors::New("PortalID is not set, update this field by updating the PortalSubdomain",
                         kCodePortalIDNotSet);
    }
    auto [portal, err] =
        errors::WithoutStatus(this->deps_.backend.portals->GetPortalInfoByID(ctx, key.id, key.password));
    if (err) return err;
    return portal.FormDataRequired;
  }

  // The portal package of one run, each setting read as it is needed.
  Answer<transfer::Held<transfer::Upload>> createPortalPackage(const base::Context& ctx,
                                                               const std::string& name, const char* source) {
    AutomationService& svc = *this->deps_.service;
    return svc.CreatePortalUploadPackage(
        ctx, {.portalID = PortalID(),
              .accessCode = PortalPassword(),
              .name = name,
              .description = this->Message(),
              .sender = SenderEmail(),
              .source = source,
              .sourceID = this->ID(),
              .metadata = std::nullopt,
              .priority = this->UploadPriority(),
              .chunkSize = svc.ChunkSize(),
              .properties = detail::AutomationProperties(this->ID(), this->Name())});
  }
};

template <class Base>
class TeamTarget : public Base {
 public:
  using Rec = typename Base::RecordType;

  std::string TeamID() { return this->Get(&Rec::teamID); }
  void SetTeamID(std::string v) { this->Set(&Rec::teamID, std::move(v)); }
  std::string TeamspaceID() { return this->Get(&Rec::teamspaceID); }
  void SetTeamspaceID(std::string v) { this->Set(&Rec::teamspaceID, std::move(v)); }
  std::vector<std::string> RecipientEmails() { return this->Get(&Rec::recipientEmails); }
  void SetRecipientEmails(std::vector<std::string> v) { this->Set(&Rec::recipientEmails, std::move(v)); }
  std::optional<base::Duration> PackageExpiration() { return this->Get(&Rec::packageExpiration); }
  void SetPackageExpiration(std::optional<base::Duration> v) { this->Set(&Rec::packageExpiration, v); }
  int64_t LinkAccessLimit() { return this->Get(&Rec::linkAccessLimit); }
  void SetLinkAccessLimit(int64_t v) { this->Set(&Rec::linkAccessLimit, v); }
  std::string LinkPassword() { return this->Get(&Rec::linkPassword); }
  void SetLinkPassword(std::string v) { this->Set(&Rec::linkPassword, std::move(v)); }
  bool UnlimitedStorage() { return this->Get(&Rec::unlimitedStorage); }
  void SetUnlimitedStorage(bool v) { this->Set(&Rec::unlimitedStorage, v); }
  std::optional<models::TagPartial> Tag() { return this->Get(&Rec::tag); }
  void SetTag(std::optional<models::TagPartial> v) { this->Set(&Rec::tag, std::move(v)); }

 protected:
  using Base::Base;

  // The team package of one run, with the expiration when the team allows custom expiry; an
  // expiry that the backend refuses all the same is dropped and the package made once more.
  Answer<transfer::Held<transfer::Upload>> createTeamPackage(const base::Context& ctx,
                                                             const std::string& name, const char* source,
                                                             bool customExpiry) {
    AutomationService& svc = *this->deps_.service;
    auto create = [&](bool withExpiry) {
      return svc.CreateTeamUploadPackage(
          ctx, {.teamID = TeamID(),
                .teamspaceID = TeamspaceID(),
                .name = name,
                .description = this->Message(),
                .recipients = RecipientEmails(),
                .packageExpiration = withExpiry ? PackageExpiration() : std::nullopt,
                .unlimitedStorage = UnlimitedStorage(),
                .linkAccessLimit = LinkAccessLimit(),
                .linkPassword = LinkPassword(),
                .source = source,
                .sourceID = this->ID(),
                .priority = this->UploadPriority(),
                .tag = Tag(),
                .chunkSize = svc.ChunkSize(),
                .properties = detail::AutomationProperties(this->ID(), this->Name())});
    };
    auto created = create(customExpiry);
    if (detail::CustomExpiryRefused(created.err.err)) created = create(false);
    return created;
  }
};

}  // namespace vusk::automations
