/*
 * Constant tables describe the team operations, and a client interface with one implementation
 * exposes them. For each operation a parameter struct holds the caller's values, a table says
 * whether each member travels in the path, query or body, and an operation entry joins that table
 * to a verb and path. Answer types are then built from the entry, which fixes the expected status
 * and the body type. Operations that start from a sharable link end their entry with false and
 * take no auth writer, and the interface and the .cpp methods must agree with that.
 */
#pragma once

// A team's record, limits and statistics, and its sharable join link, under /v1/teams.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/core/runtime/runtime.h"
#include "client/records/teams/basic_team_details.h"
#include "client/records/teams/statistic.h"
#include "client/records/teams/team.h"
#include "client/records/teams/team_create.h"
#include "client/records/teams/team_limit.h"
#include "client/records/teams/team_member.h"
#include "client/records/teams/team_member_open_join.h"
#include "client/records/teams/team_with_subscription.h"

namespace vusk::client::teams {

// The 200 answer of GetSharableLink: the team's current join link.
struct GetSharableLinkOKBody {
  // The JSON table marks this field required, yet the member is still an optional, so test it
  // before use.
  std::optional<base::Time> ExpiresAt{};
  std::optional<std::string> URL{};
  // Goes with the VUSK_JSON_RECORD_DEFINE for the same type in teams.cpp, where the field table is
  // attached. A new member also needs a row in that table to be carried in JSON.
  VUSK_CLOUD_INLINE_BODY(GetSharableLinkOKBody, "getSharableLinkOK")
};

// The 200 answer of GetSharableLinkInfo: what a join link means for one address.
struct GetSharableLinkInfoOKBody {
  // Optional on the wire but held as a plain string, so an empty value has to be handled beside
  // the five listed states.
  std::string State{};
  VUSK_CLOUD_INLINE_BODY(GetSharableLinkInfoOKBody, "getSharableLinkInfoOK")
};

struct CreateTeamParams : runtime::Params {
  // The request carries a TeamCreate record while the answer is a TeamWithSubscription, so the
  // answer can't be fed back as the next request's body.
  std::optional<client::records::TeamCreate> Team;
};
// Binds the member to its wire name through a member pointer, so renaming the C++ member leaves
// the wire name alone, and a misspelt member fails to compile.
inline constexpr runtime::ParamDecl kCreateTeamParams[] = {
    runtime::Body<&CreateTeamParams::Team>("team"),
};
// The path has no placeholder because the team has no identifier yet; the table accordingly holds
// a body and no path row.
inline constexpr runtime::OperationInfo kCreateTeam{"createTeam", "POST", "/v1/teams", kCreateTeamParams};
using CreateTeamCreated = runtime::Answer<kCreateTeam, 201, client::records::TeamWithSubscription>;
using CreateTeamDefault = runtime::Default<kCreateTeam>;

struct DeleteTeamParams : runtime::Params {
  std::string TeamID;
};
inline constexpr runtime::ParamDecl kDeleteTeamParams[] = {
    runtime::Path<&DeleteTeamParams::TeamID>("teamId"),
};
// Shares its path with getTeam and updateTeam, so the verb alone sets these three apart. Success
// is 204 and its answer type names no body.
inline constexpr runtime::OperationInfo kDeleteTeam{"deleteTeam", "DELETE", "/v1/teams/{teamId}",
                                                    kDeleteTeamParams};
using DeleteTeamNoContent = runtime::Answer<kDeleteTeam, 204>;
using DeleteTeamDefault = runtime::Default<kDeleteTeam>;

struct GetSharableLinkParams : runtime::Params {
  // Three states: unset, an explicit false and an explicit true. A plain bool would merge the
  // first two.
  std::optional<bool> Rotate;
  std::string TeamID;
};
inline constexpr runtime::ParamDecl kGetSharableLinkParams[] = {
    runtime::Query<&GetSharableLinkParams::Rotate>("rotate"),
    runtime::Path<&GetSharableLinkParams::TeamID>("teamId"),
};
// Reads the join link with GET; joinFromSharableLink uses the same path with POST. An edit to this
// path therefore usually concerns both entries.
inline constexpr runtime::OperationInfo kGetSharableLink{"getSharableLink", "GET", "/v1/teams/{teamId}/join",
                                                         kGetSharableLinkParams};
using GetSharableLinkOK = runtime::Answer<kGetSharableLink, 200, GetSharableLinkOKBody>;
using GetSharableLinkDefault = runtime::Default<kGetSharableLink>;

// Identifies one link of one team and the address being asked about. The members are plain
// strings, so one left unset is an empty string and nothing in the struct marks it as missing.
struct GetSharableLinkInfoParams : runtime::Params {
  std::string SharableLinkID;
  std::string TeamID;
  // The whole body of the request is this one string and not a record with an email field, as the
  // Body row below shows.
  std::string UserEmail;
};
inline constexpr runtime::ParamDecl kGetSharableLinkInfoParams[] = {
    runtime::Path<&GetSharableLinkInfoParams::SharableLinkID>("sharableLinkId"),
    runtime::Path<&GetSharableLinkInfoParams::TeamID>("teamId"),
    runtime::Body<&GetSharableLinkInfoParams::UserEmail>("userEmail"),
};
// A POST although it asks a question, which lets the address travel in the body. The branding
// lookup uses the same path with GET. The closing false sets it apart from the entries whose
// methods take an auth writer.
inline constexpr runtime::OperationInfo kGetSharableLinkInfo{
    "getSharableLinkInfo", "POST", "/v1/teams/{teamId}/sharable-link/{sharableLinkId}",
    kGetSharableLinkInfoParams, false};
using GetSharableLinkInfoOK = runtime::Answer<kGetSharableLinkInfo, 200, GetSharableLinkInfoOKBody>;
using GetSharableLinkInfoDefault = runtime::Default<kGetSharableLinkInfo>;

struct GetTeamParams : runtime::Params {
  std::string TeamID;
};
inline constexpr runtime::ParamDecl kGetTeamParams[] = {
    runtime::Path<&GetTeamParams::TeamID>("teamId"),
};
// Returns the same record type as createTeam and updateTeam, so code that reads a team can serve
// all three answers.
inline constexpr runtime::OperationInfo kGetTeam{"getTeam", "GET", "/v1/teams/{teamId}", kGetTeamParams};
using GetTeamOK = runtime::Answer<kGetTeam, 200, client::records::TeamWithSubscription>;
using GetTeamDefault = runtime::Default<kGetTeam>;

struct GetTeamBrandingFromSharableLinkParams : runtime::Params {
  std::string SharableLinkID;
  std::string TeamID;
};
// Both rows are path rows and both names occur in the path below: with TeamID t1 and
// SharableLinkID s1 the request goes to /v1/teams/t1/sharable-link/s1.
inline constexpr runtime::ParamDecl kGetTeamBrandingFromSharableLinkParams[] = {
    runtime::Path<&GetTeamBrandingFromSharableLinkParams::SharableLinkID>("sharableLinkId"),
    runtime::Path<&GetTeamBrandingFromSharableLinkParams::TeamID>("teamId"),
};
// Ends in false, like the other link operations that take no auth writer. Its answer is
// BasicTeamDetails and not the full team record that getTeam gives.
inline constexpr runtime::OperationInfo kGetTeamBrandingFromSharableLink{
    "getTeamBrandingFromSharableLink", "GET", "/v1/teams/{teamId}/sharable-link/{sharableLinkId}",
    kGetTeamBrandingFromSharableLinkParams, false};
using GetTeamBrandingFromSharableLinkOK =
    runtime::Answer<kGetTeamBrandingFromSharableLink, 200, client::records::BasicTeamDetails>;
using GetTeamBrandingFromSharableLinkDefault = runtime::Default<kGetTeamBrandingFromSharableLink>;

struct GetTeamLimitsParams : runtime::Params {
  std::string TeamID;
};
inline constexpr runtime::ParamDecl kGetTeamLimitsParams[] = {
    runtime::Path<&GetTeamLimitsParams::TeamID>("teamId"),
};
// A separate read with its own record type: the limits are not fetched through the getTeam
// operation.
inline constexpr runtime::OperationInfo kGetTeamLimits{"getTeamLimits", "GET", "/v1/teams/{teamId}/limits",
                                                       kGetTeamLimitsParams};
using GetTeamLimitsOK = runtime::Answer<kGetTeamLimits, 200, client::records::TeamLimit>;
using GetTeamLimitsDefault = runtime::Default<kGetTeamLimits>;

struct GetTeamStatisticsParams : runtime::Params {
  std::string TeamID;
};
inline constexpr runtime::ParamDecl kGetTeamStatisticsParams[] = {
    runtime::Path<&GetTeamStatisticsParams::TeamID>("teamId"),
};
// The answer is a list of optionals, so an element may hold nothing and has to be tested before it
// is read.
inline constexpr runtime::OperationInfo kGetTeamStatistics{
    "getTeamStatistics", "GET", "/v1/teams/{teamId}/statistics", kGetTeamStatisticsParams};
using GetTeamStatisticsOK =
    runtime::Answer<kGetTeamStatistics, 200, std::vector<std::optional<client::records::Statistic>>>;
using GetTeamStatisticsDefault = runtime::Default<kGetTeamStatistics>;

struct JoinFromSharableLinkParams : runtime::Params {
  std::optional<client::records::TeamMemberOpenJoin> Member;
  // A plain string, unlike the optional member record beside it, so an unset secret looks the same
  // as an empty one.
  std::string Secret;
  std::string TeamID;
};
// The only table here that uses all three places at once: body, query and path. The row kind
// decides where a value goes, so moving a parameter means changing its row and, for a path value,
// the placeholder too.
inline constexpr runtime::ParamDecl kJoinFromSharableLinkParams[] = {
    runtime::Body<&JoinFromSharableLinkParams::Member>("member"),
    runtime::Query<&JoinFromSharableLinkParams::Secret>("secret"),
    runtime::Path<&JoinFromSharableLinkParams::TeamID>("teamId"),
};
// Success is 201 and yields the TeamMember that was created, a different type from the
// TeamMemberOpenJoin that was sent. The closing false matches the nullptr that the method passes
// for auth.
inline constexpr runtime::OperationInfo kJoinFromSharableLink{
    "joinFromSharableLink", "POST", "/v1/teams/{teamId}/join", kJoinFromSharableLinkParams, false};
using JoinFromSharableLinkCreated = runtime::Answer<kJoinFromSharableLink, 201, client::records::TeamMember>;
using JoinFromSharableLinkDefault = runtime::Default<kJoinFromSharableLink>;

struct UpdateTeamParams : runtime::Params {
  // The body is the Team record, not the TeamWithSubscription that getTeam returns, so a
  // read-change-write sequence has to build a Team from what it read.
  std::optional<client::records::Team> Team;
  std::string TeamID;
};
inline constexpr runtime::ParamDecl kUpdateTeamParams[] = {
    runtime::Body<&UpdateTeamParams::Team>("team"),
    runtime::Path<&UpdateTeamParams::TeamID>("teamId"),
};
// A PUT on the path that getTeam reads. The identifier in the path comes from TeamID and is set
// apart from whatever the body holds.
inline constexpr runtime::OperationInfo kUpdateTeam{"updateTeam", "PUT", "/v1/teams/{teamId}",
                                                    kUpdateTeamParams};
using UpdateTeamOK = runtime::Answer<kUpdateTeam, 200, client::records::TeamWithSubscription>;
using UpdateTeamDefault = runtime::Default<kUpdateTeam>;

// The service; callers reach the operations only through it.
class ClientService {
 public:
  // Virtual, so a client held through a pointer to this interface is destroyed as the full object.
  virtual ~ClientService() = default;
  // The options default is written both here and on the override. C++ picks default arguments from
  // the static type of the call, so the two must stay equal or the same call would differ between
  // a ClientService and a Client.
  virtual runtime::CallResult<CreateTeamCreated> CreateTeam(const CreateTeamParams* params,
                                                            const runtime::AuthHeaderWriter& auth,
                                                            const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<DeleteTeamNoContent> DeleteTeam(const DeleteTeamParams* params,
                                                              const runtime::AuthHeaderWriter& auth,
                                                              const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<GetSharableLinkOK> GetSharableLink(
      const GetSharableLinkParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  // Has no auth parameter, so a caller can't attach credentials to this call through a writer.
  // Adding one means changing this line, the override, the nullptr in teams.cpp and the operation
  // entry.
  virtual runtime::CallResult<GetSharableLinkInfoOK> GetSharableLinkInfo(
      const GetSharableLinkInfoParams* params, const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<GetTeamOK> GetTeam(const GetTeamParams* params,
                                                 const runtime::AuthHeaderWriter& auth,
                                                 const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<GetTeamBrandingFromSharableLinkOK> GetTeamBrandingFromSharableLink(
      const GetTeamBrandingFromSharableLinkParams* params, const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<GetTeamLimitsOK> GetTeamLimits(const GetTeamLimitsParams* params,
                                                             const runtime::AuthHeaderWriter& auth,
                                                             const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<GetTeamStatisticsOK> GetTeamStatistics(
      const GetTeamStatisticsParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  // Takes its secret from the parameter struct and has no auth writer, which suits a person who is
  // not yet a member.
  virtual runtime::CallResult<JoinFromSharableLinkCreated> JoinFromSharableLink(
      const JoinFromSharableLinkParams* params, const runtime::Options& options = {}) const = 0;
  // The one method that changes the client instead of sending a request. New returns a shared_ptr,
  // so the swap is seen by everyone who holds the same client.
  virtual void SetTransport(runtime::CloudTransportPtr transport) = 0;
  virtual runtime::CallResult<UpdateTeamOK> UpdateTeam(const UpdateTeamParams* params,
                                                       const runtime::AuthHeaderWriter& auth,
                                                       const runtime::Options& options = {}) const = 0;
};

// Joins the interface to the shared service base: the operations come from the first, and the
// transport, formats and answer limit go to the second. It adds no data members, and final keeps
// further classes from overriding the operations.
class Client final : public ClientService, public runtime::ServiceClient {
 public:
  // Its answers hold listings.
  Client(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats)
      : ServiceClient(std::move(transport), formats, runtime::kListingAnswerLimit) {}

  runtime::CallResult<CreateTeamCreated> CreateTeam(const CreateTeamParams* params,
                                                    const runtime::AuthHeaderWriter& auth,
                                                    const runtime::Options& options = {}) const override;
  runtime::CallResult<DeleteTeamNoContent> DeleteTeam(const DeleteTeamParams* params,
                                                      const runtime::AuthHeaderWriter& auth,
                                                      const runtime::Options& options = {}) const override;
  runtime::CallResult<GetSharableLinkOK> GetSharableLink(const GetSharableLinkParams* params,
                                                         const runtime::AuthHeaderWriter& auth,
                                                         const runtime::Options& options = {}) const override;
  runtime::CallResult<GetSharableLinkInfoOK> GetSharableLinkInfo(
      const GetSharableLinkInfoParams* params, const runtime::Options& options = {}) const override;
  runtime::CallResult<GetTeamOK> GetTeam(const GetTeamParams* params, const runtime::AuthHeaderWriter& auth,
                                         const runtime::Options& options = {}) const override;
  runtime::CallResult<GetTeamBrandingFromSharableLinkOK> GetTeamBrandingFromSharableLink(
      const GetTeamBrandingFromSharableLinkParams* params,
      const runtime::Options& options = {}) const override;
  runtime::CallResult<GetTeamLimitsOK> GetTeamLimits(const GetTeamLimitsParams* params,
                                                     const runtime::AuthHeaderWriter& auth,
                                                     const runtime::Options& options = {}) const override;
  runtime::CallResult<GetTeamStatisticsOK> GetTeamStatistics(
      const GetTeamStatisticsParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  runtime::CallResult<JoinFromSharableLinkCreated> JoinFromSharableLink(
      const JoinFromSharableLinkParams* params, const runtime::Options& options = {}) const override;
  // Only forwards to the base, which owns the handling of the transport; the constructor passes
  // the first one there too.
  void SetTransport(runtime::CloudTransportPtr transport) override { ReplaceTransport(std::move(transport)); }
  runtime::CallResult<UpdateTeamOK> UpdateTeam(const UpdateTeamParams* params,
                                               const runtime::AuthHeaderWriter& auth,
                                               const runtime::Options& options = {}) const override;
};

// formats null: the default registry.
std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats);

}  // namespace vusk::client::teams
