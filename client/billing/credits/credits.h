/*
 * Declares the reads of a team's credits and credit tiers and the POST that requests a credit,
 * with the client that runs them. Unlike the record types pulled in from client/records, the
 * request body is a struct defined here, with its JSON field table in the source file. Params
 * structs feed constant tables, the tables feed the OperationInfo constants, and these in turn
 * select the answer types that the client's methods return.
 */
#pragma once

// A team's data credits: those it holds, the tiers on offer, and a request for one.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/core/runtime/runtime.h"
#include "client/records/billing/team_credit.h"
#include "client/records/billing/team_credit_tier.h"
#include "client/records/billing/team_data.h"

namespace vusk::client::credits {

// The body of TeamCredit, always sent ({} when nothing is set).
struct TeamCreditBody {
  // Three states: unset, false and true. Making it a plain bool would lose the difference between
  // declining renewal and saying nothing.
  std::optional<bool> AutoRenewal{};
  // Zero doubles as not set, so a body with Value 0 and no AutoRenewal is written as {}.
  int64_t Value = 0;
  // The name credit is repeated in the Body entry of kTeamCreditParams; keep the two equal.
  VUSK_CLOUD_INLINE_BODY(TeamCreditBody, "credit")
};

struct GetTeamCreditTiersParams : runtime::Params {
  std::string TeamID;
};
inline constexpr runtime::ParamDecl kGetTeamCreditTiersParams[] = {
    runtime::Path<&GetTeamCreditTiersParams::TeamID>("teamId"),
};
inline constexpr runtime::OperationInfo kGetTeamCreditTiers{
    "getTeamCreditTiers", "GET", "/v1/teams/{teamId}/credits/tiers", kGetTeamCreditTiersParams};
using GetTeamCreditTiersOK =
    runtime::Answer<kGetTeamCreditTiers, 200, std::vector<std::optional<client::records::TeamCreditTier>>>;
using GetTeamCreditTiersDefault = runtime::Default<kGetTeamCreditTiers>;

struct GetTeamsCreditsParams : runtime::Params {
  // The outer optional separates no filter given from a list that is given but empty.
  std::optional<std::vector<std::string>> Sources;
  std::string TeamID;
};
// The only table here with a Query entry: sources goes into the query string and so has no
// placeholder in the path.
inline constexpr runtime::ParamDecl kGetTeamsCreditsParams[] = {
    runtime::Query<&GetTeamsCreditsParams::Sources>("sources"),
    runtime::Path<&GetTeamsCreditsParams::TeamID>("teamId"),
};
// The answer is a list of TeamData, not of TeamCredit; the latter is what the POST on the same
// path returns. Elements are optionals and may be empty.
inline constexpr runtime::OperationInfo kGetTeamsCredits{
    "getTeamsCredits", "GET", "/v1/teams/{teamId}/credits", kGetTeamsCreditsParams};
using GetTeamsCreditsOK =
    runtime::Answer<kGetTeamsCredits, 200, std::vector<std::optional<client::records::TeamData>>>;
using GetTeamsCreditsDefault = runtime::Default<kGetTeamsCredits>;

struct TeamCreditParams : runtime::Params {
  // Held by value and not as an optional, so there is always a body to write even if the caller
  // leaves it untouched.
  TeamCreditBody Credit;
  std::string TeamID;
};
inline constexpr runtime::ParamDecl kTeamCreditParams[] = {
    runtime::Body<&TeamCreditParams::Credit>("credit"),
    runtime::Path<&TeamCreditParams::TeamID>("teamId"),
};
inline constexpr runtime::OperationInfo kTeamCredit{"teamCredit", "POST", "/v1/teams/{teamId}/credits",
                                                    kTeamCreditParams};
using TeamCreditOK = runtime::Answer<kTeamCredit, 200, client::records::TeamCredit>;
using TeamCreditDefault = runtime::Default<kTeamCredit>;

// The service; callers reach the operations only through it.
class ClientService {
 public:
  virtual ~ClientService() = default;
  virtual runtime::CallResult<GetTeamCreditTiersOK> GetTeamCreditTiers(
      const GetTeamCreditTiersParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<GetTeamsCreditsOK> GetTeamsCredits(
      const GetTeamsCreditsParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  // Takes the pointer by value, so the caller chooses between copying its transport and moving it
  // in.
  virtual void SetTransport(runtime::CloudTransportPtr transport) = 0;
  virtual runtime::CallResult<TeamCreditOK> TeamCredit(const TeamCreditParams* params,
                                                       const runtime::AuthHeaderWriter& auth,
                                                       const runtime::Options& options = {}) const = 0;
};

// Passes the listing limit to ServiceClient when constructed, so the limit belongs to the client
// as a whole, TeamCredit included.
class Client final : public ClientService, public runtime::ServiceClient {
 public:
  // Its answers hold listings.
  Client(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats)
      : ServiceClient(std::move(transport), formats, runtime::kListingAnswerLimit) {}

  runtime::CallResult<GetTeamCreditTiersOK> GetTeamCreditTiers(
      const GetTeamCreditTiersParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  runtime::CallResult<GetTeamsCreditsOK> GetTeamsCredits(const GetTeamsCreditsParams* params,
                                                         const runtime::AuthHeaderWriter& auth,
                                                         const runtime::Options& options = {}) const override;
  void SetTransport(runtime::CloudTransportPtr transport) override { ReplaceTransport(std::move(transport)); }
  runtime::CallResult<TeamCreditOK> TeamCredit(const TeamCreditParams* params,
                                               const runtime::AuthHeaderWriter& auth,
                                               const runtime::Options& options = {}) const override;
};

// formats null: the default registry.
std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats);

}  // namespace vusk::client::credits
