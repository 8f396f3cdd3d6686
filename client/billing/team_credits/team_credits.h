/*
 * Declares three operations on a team's add-on credits: one list, one read and one update. A
 * caller can list the credits of a team, then address one of them by team and add-on id to read it
 * or change its settings. All three answer with TeamCredit records, the list as a vector and the
 * others as a single record. The constants here describe the requests, and Client hands them to
 * the runtime.
 */
#pragma once

// A team's add-on credits: listing them, reading one, changing whether one renews by itself.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/core/runtime/runtime.h"
#include "client/records/billing/team_addon_credit_settings.h"
#include "client/records/billing/team_credit.h"

namespace vusk::client::team_credits {

struct GetTeamAddonCreditParams : runtime::Params {
  std::string AddonID;
  std::string TeamID;
};
// The entries stand in another order than the placeholders of the path, which has the team first;
// the names do the matching. With a TeamID of t1 and an AddonID of a7 the path becomes
// /v1/teams/t1/credit_addons/a7, so swapped names would compile and ask for the wrong thing.
inline constexpr runtime::ParamDecl kGetTeamAddonCreditParams[] = {
    runtime::Path<&GetTeamAddonCreditParams::AddonID>("addonId"),
    runtime::Path<&GetTeamAddonCreditParams::TeamID>("teamId"),
};
inline constexpr runtime::OperationInfo kGetTeamAddonCredit{
    "getTeamAddonCredit", "GET", "/v1/teams/{teamId}/credit_addons/{addonId}", kGetTeamAddonCreditParams};
using GetTeamAddonCreditOK = runtime::Answer<kGetTeamAddonCredit, 200, client::records::TeamCredit>;
using GetTeamAddonCreditDefault = runtime::Default<kGetTeamAddonCredit>;

struct GetTeamAddonCreditsParams : runtime::Params {
  std::string TeamID;
};
inline constexpr runtime::ParamDecl kGetTeamAddonCreditsParams[] = {
    runtime::Path<&GetTeamAddonCreditsParams::TeamID>("teamId"),
};
// The answer's elements are optionals, so an element can be empty; test it before reading the
// credit.
inline constexpr runtime::OperationInfo kGetTeamAddonCredits{
    "getTeamAddonCredits", "GET", "/v1/teams/{teamId}/credit_addons", kGetTeamAddonCreditsParams};
using GetTeamAddonCreditsOK =
    runtime::Answer<kGetTeamAddonCredits, 200, std::vector<std::optional<client::records::TeamCredit>>>;
using GetTeamAddonCreditsDefault = runtime::Default<kGetTeamAddonCredits>;

struct UpdateTeamAddonCreditParams : runtime::Params {
  std::string AddonID;
  // The body of the update. Being an optional, it keeps settings that were not given apart from
  // settings that hold default values.
  std::optional<client::records::TeamAddonCreditSettings> Settings;
  std::string TeamID;
};
inline constexpr runtime::ParamDecl kUpdateTeamAddonCreditParams[] = {
    runtime::Path<&UpdateTeamAddonCreditParams::AddonID>("addonId"),
    runtime::Body<&UpdateTeamAddonCreditParams::Settings>("settings"),
    runtime::Path<&UpdateTeamAddonCreditParams::TeamID>("teamId"),
};
// Uses the same path as kGetTeamAddonCredit with PUT in place of GET, so a change of the path
// belongs in both.
inline constexpr runtime::OperationInfo kUpdateTeamAddonCredit{"updateTeamAddonCredit", "PUT",
                                                               "/v1/teams/{teamId}/credit_addons/{addonId}",
                                                               kUpdateTeamAddonCreditParams};
using UpdateTeamAddonCreditOK = runtime::Answer<kUpdateTeamAddonCredit, 200, client::records::TeamCredit>;
using UpdateTeamAddonCreditDefault = runtime::Default<kUpdateTeamAddonCredit>;

// The service; callers reach the operations only through it.
class ClientService {
 public:
  virtual ~ClientService() = default;
  // The auth writer is a reference without a default, so a caller can't leave it out by accident;
  // options may be left out.
  virtual runtime::CallResult<GetTeamAddonCreditOK> GetTeamAddonCredit(
      const GetTeamAddonCreditParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<GetTeamAddonCreditsOK> GetTeamAddonCredits(
      const GetTeamAddonCreditsParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  // The one non-const operation here: it changes which transport the client uses, while the
  // requests leave the client const.
  virtual void SetTransport(runtime::CloudTransportPtr transport) = 0;
  virtual runtime::CallResult<UpdateTeamAddonCreditOK> UpdateTeamAddonCredit(
      const UpdateTeamAddonCreditParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
};

// Has its own constructor in place of the inherited ones, so that a client built from a transport
// and formats gets the listing limit. The limit belongs to the client and not to an operation, so
// it is also set when a single credit is read or updated.
class Client final : public ClientService, public runtime::ServiceClient {
 public:
  // Its answers hold listings.
  Client(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats)
      : ServiceClient(std::move(transport), formats, runtime::kListingAnswerLimit) {}

  runtime::CallResult<GetTeamAddonCreditOK> GetTeamAddonCredit(
      const GetTeamAddonCreditParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  runtime::CallResult<GetTeamAddonCreditsOK> GetTeamAddonCredits(
      const GetTeamAddonCreditsParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  void SetTransport(runtime::CloudTransportPtr transport) override { ReplaceTransport(std::move(transport)); }
  runtime::CallResult<UpdateTeamAddonCreditOK> UpdateTeamAddonCredit(
      const UpdateTeamAddonCreditParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
};

// formats null: the default registry.
std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats);

}  // namespace vusk::client::team_credits
