/*
 * Builds the team kind of folder upload on the shared SendFolderAutomation base, which is given
 * the record type that holds this kind's settings. Poll produces triggers and Run handles one of
 * them at a time, with the store passed in for that call. The accessors add no state of their own:
 * each names a record field and leaves the access to the base's Get or Set.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pkg/automations/send_folder.h"
#include "pkg/automations/watch_triggers.h"

namespace vusk::automations {

// Sends every settled entry of a watch folder from a team to a list of recipients, one package
// per entry.
class TeamUploadAutomation final : public SendFolderAutomation<TeamUploadAutomationRecord> {
 public:
  // Static, so the name can be used without an instance; TypeName() gives the same name through a
  // base pointer.
  static constexpr const char* kTypeName = "TeamUploadAutomation";
  using Rec = TeamUploadAutomationRecord;

  TeamUploadAutomation(const Rec& fields, WatchedFolderDeps deps) : SendFolderAutomation(fields, std::move(deps)) {}

  errors::Result<std::vector<TriggerPtr>> Poll(const base::Context& ctx) override;
  errors::Result<ResultPtr> Run(const base::Context& ctx, const TriggerPtr& trigger, Storage& store) override;
  std::string TypeName() const override { return kTypeName; }

  std::string TeamID() { return Get(&Rec::teamID); }
  // Changes the team alone; the teamspace is a separate field and keeps its old value until
  // SetTeamspaceID is called.
  void SetTeamID(std::string v) { Set(&Rec::teamID, std::move(v)); }
  std::string TeamspaceID() { return Get(&Rec::teamspaceID); }
  void SetTeamspaceID(std::string v) { Set(&Rec::teamspaceID, std::move(v)); }
  // Returned by value, so editing the list changes nothing here until it is passed to
  // SetRecipientEmails.
  std::vector<std::string> RecipientEmails() { return Get(&Rec::recipientEmails); }
  void SetRecipientEmails(std::vector<std::string> v) { Set(&Rec::recipientEmails, std::move(v)); }
  std::optional<base::Duration> PackageExpiration() { return Get(&Rec::packageExpiration); }
  // An empty optional is stored as such and stays distinct from a duration of zero.
  void SetPackageExpiration(std::optional<base::Duration> v) { Set(&Rec::packageExpiration, v); }
  int64_t LinkAccessLimit() { return Get(&Rec::linkAccessLimit); }
  void SetLinkAccessLimit(int64_t v) { Set(&Rec::linkAccessLimit, v); }
  std::string LinkPassword() { return Get(&Rec::linkPassword); }
  void SetLinkPassword(std::string v) { Set(&Rec::linkPassword, std::move(v)); }
  bool UnlimitedStorage() { return Get(&Rec::unlimitedStorage); }
  void SetUnlimitedStorage(bool v) { Set(&Rec::unlimitedStorage, v); }
  std::optional<models::TagPartial> Tag() { return Get(&Rec::tag); }
  // Passing std::nullopt removes the tag.
  void SetTag(std::optional<models::TagPartial> v) { Set(&Rec::tag, std::move(v)); }

 private:
  // Disables, stops and saves the automation after a refusal.
  void disable();
};

using TeamUploadAutomationPtr = std::shared_ptr<TeamUploadAutomation>;

}  // namespace vusk::automations
