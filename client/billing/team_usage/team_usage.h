/*
 * Declares two reads of a team's usage, one for recorded and one for upcoming usage, and the
 * client that runs them. Both answer with a list of the same TeamUsage record, so code that
 * handles one list can handle the other. They differ in their input: the first takes a date range
 * and tags, the second only tags. The parameter tables send these filters to the query and the
 * team id to the path.
 */
#pragma once

// A team's usage records, past and upcoming.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/core/runtime/runtime.h"
#include "client/records/billing/team_usage.h"

namespace vusk::client::team_usage {

// TeamID is the one plain member and has to be filled; the filters are optionals, so one that was
// not set is distinct from one that was set to an empty text.
struct GetTeamUsageParams : runtime::Params {
  std::optional<base::Time> EndDate;
  std::optional<base::Time> StartDate;
  // One text and not a list: several tags have to be put into this single value by the caller.
  std::optional<std::string> Tags;
  std::string TeamID;
};
// The query names are written with underscores and the path name in camel case; they are wire
// names, so don't bring them into one style.
inline constexpr runtime::ParamDecl kGetTeamUsageParams[] = {
    runtime::Query<&GetTeamUsageParams::EndDate>("end_date"),
    runtime::Query<&GetTeamUsageParams::StartDate>("start_date"),
    runtime::Query<&GetTeamUsageParams::Tags>("tags"),
    runtime::Path<&GetTeamUsageParams::TeamID>("teamId"),
};
inline constexpr runtime::OperationInfo kGetTeamUsage{"getTeamUsage", "GET", "/v1/teams/{teamId}/usage",
                                                      kGetTeamUsageParams};
using GetTeamUsageOK =
    runtime::Answer<kGetTeamUsage, 200, std::vector<std::optional<client::records::TeamUsage>>>;
using GetTeamUsageDefault = runtime::Default<kGetTeamUsage>;

struct GetTeamUsageUpcomingParams : runtime::Params {
  std::optional<std::string> Tags;
  std::string TeamID;
};
inline constexpr runtime::ParamDecl kGetTeamUsageUpcomingParams[] = {
    runtime::Query<&GetTeamUsageUpcomingParams::Tags>("tags"),
    runtime::Path<&GetTeamUsageUpcomingParams::TeamID>("teamId"),
};
// Extends the path of kGetTeamUsage by /upcoming: a TeamID of t1 gives
// /v1/teams/t1/usage/upcoming. It declares no dates, so a range can't be asked for here.
inline constexpr runtime::OperationInfo kGetTeamUsageUpcoming{
    "getTeamUsageUpcoming", "GET", "/v1/teams/{teamId}/usage/upcoming", kGetTeamUsageUpcomingParams};
using GetTeamUsageUpcomingOK =
    runtime::Answer<kGetTeamUsageUpcoming, 200, std::vector<std::optional<client::records::TeamUsage>>>;
using GetTeamUsageUpcomingDefault = runtime::Default<kGetTeamUsageUpcoming>;

// The service; callers reach the operations only through it.
class ClientService {
 public:
  virtual ~ClientService() = default;
  virtual runtime::CallResult<GetTeamUsageOK> GetTeamUsage(const GetTeamUsageParams* params,
                                                           const runtime::AuthHeaderWriter& auth,
                                                           const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<GetTeamUsageUpcomingOK> GetTeamUsageUpcoming(
      const GetTeamUsageUpcomingParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual void SetTransport(runtime::CloudTransportPtr transport) = 0;
};

// Both answers are lists, so the constructor passes runtime::kListingAnswerLimit to ServiceClient;
// inheriting the base constructors would leave that argument out.
class Client final : public ClientService, public runtime::ServiceClient {
 public:
  // Its answers hold listings.
  Client(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats)
      : ServiceClient(std::move(transport), formats, runtime::kListingAnswerLimit) {}

  runtime::CallResult<GetTeamUsageOK> GetTeamUsage(const GetTeamUsageParams* params,
                                                   const runtime::AuthHeaderWriter& auth,
                                                   const runtime::Options& options = {}) const override;
  runtime::CallResult<GetTeamUsageUpcomingOK> GetTeamUsageUpcoming(
      const GetTeamUsageUpcomingParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  void SetTransport(runtime::CloudTransportPtr transport) override { ReplaceTransport(std::move(transport)); }
};

// formats null: the default registry.
std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats);

}  // namespace vusk::client::team_usage
