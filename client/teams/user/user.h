/*
 * Describes each HTTP operation as compile-time data and offers them as methods of one interface.
 * A params struct holds the caller's input, a declaration table, where there is input, binds its
 * members to the path or the body, and an operation constant joins id, verb, path and table. The
 * Answer and Default types are built from that constant, so each operation has its own result
 * types. Client implements the interface on top of runtime::ServiceClient, which its operations
 * share for sending. A caller obtains a Client from New, fills a params struct and passes it along
 * with an auth writer.
 */
#pragma once

// The signed-in account itself under /v1/user: its record, statistics, teams, e-mail addresses
// and password.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/core/runtime/runtime.h"
#include "client/records/teams/statistic.h"
#include "client/records/teams/user.h"
#include "client/records/teams/user_email_history.h"
#include "client/records/teams/user_team_membership.h"

namespace vusk::client::user {

// The 200 answer of GetCurrentUser. The contact token is a JWT.
struct GetCurrentUserOKBody {
  // A plain string has no "absent" state, so a missing contact_token cannot be told from an empty
  // one; test for emptiness before use.
  std::string ContactToken{};
  // Holds no value until a user is set, so check it before dereferencing, even on a 200.
  std::optional<client::records::User> User{};
  VUSK_CLOUD_INLINE_BODY(GetCurrentUserOKBody, "getCurrentUserOK")
};

// The body of UpdateCurrentUserEmail, always sent (unset fields as null).
struct UpdateCurrentUserEmailBody {
  // Starts unset, which the field table marks as invalid through Required; the caller has to fill
  // both members.
  std::optional<std::string> NewEmail{};
  std::optional<std::string> Password{};
  VUSK_CLOUD_INLINE_BODY(UpdateCurrentUserEmailBody, "user")
};

// The body of UpdateCurrentUserPassword, always sent (unset fields as null).
struct UpdateCurrentUserPasswordBody {
  // The current password goes in the same body as the new one, and the field table requires both.
  std::optional<std::string> CurrentPassword{};
  std::optional<std::string> NewPassword{};
  VUSK_CLOUD_INLINE_BODY(UpdateCurrentUserPasswordBody, "user")
};

// The element of the e-mail history to delete is chosen by id alone; there is no body.
struct DeleteCurrentUserEmailRecordParams : runtime::Params {
  // Starts as an empty string, not as an unset value, so forgetting to fill it is not visible in
  // the type.
  std::string EmailID;
};
// The name has to match the placeholder in the operation's path: an EmailID of "42" stands for
// /v1/user/emails/42. Renaming one means renaming the other.
inline constexpr runtime::ParamDecl kDeleteCurrentUserEmailRecordParams[] = {
    runtime::Path<&DeleteCurrentUserEmailRecordParams::EmailID>("emailId"),
};
// The constant has to follow the table it names and precede the aliases that take it as a template
// argument. Being inline, it is one object across all source files that include the header, so the
// answer types built on it agree everywhere.
inline constexpr runtime::OperationInfo kDeleteCurrentUserEmailRecord{"deleteCurrentUserEmailRecord",
                                                                      "DELETE", "/v1/user/emails/{emailId}",
                                                                      kDeleteCurrentUserEmailRecordParams};
using DeleteCurrentUserEmailRecordNoContent = runtime::Answer<kDeleteCurrentUserEmailRecord, 204>;
using DeleteCurrentUserEmailRecordDefault = runtime::Default<kDeleteCurrentUserEmailRecord>;

// Adds no input of its own; the separate type keeps the signature in line with the other
// operations and leaves room for fields later.
struct GetCurrentUserParams : runtime::Params {};
// No table is given because nothing has to be bound. The same path with PUT is kUpdateCurrentUser,
// so the verb is what tells the two apart.
inline constexpr runtime::OperationInfo kGetCurrentUser{"getCurrentUser", "GET", "/v1/user"};
using GetCurrentUserOK = runtime::Answer<kGetCurrentUser, 200, GetCurrentUserOKBody>;
using GetCurrentUserDefault = runtime::Default<kGetCurrentUser>;

struct GetCurrentUserEmailHistoryParams : runtime::Params {};
// Shares its path prefix with the delete operation, which appends an id to it. The answer is a
// single UserEmailHistory record, not a vector as for the teams and statistics.
inline constexpr runtime::OperationInfo kGetCurrentUserEmailHistory{"getCurrentUserEmailHistory", "GET",
                                                                    "/v1/user/emails"};
using GetCurrentUserEmailHistoryOK =
    runtime::Answer<kGetCurrentUserEmailHistory, 200, client::records::UserEmailHistory>;
using GetCurrentUserEmailHistoryDefault = runtime::Default<kGetCurrentUserEmailHistory>;

struct GetCurrentUserStatisticsParams : runtime::Params {};
// The answer is a vector whose elements are themselves optional, so an entry may hold no value;
// check each one while iterating.
inline constexpr runtime::OperationInfo kGetCurrentUserStatistics{"getCurrentUserStatistics", "GET",
                                                                  "/v1/user/statistics"};
using GetCurrentUserStatisticsOK =
    runtime::Answer<kGetCurrentUserStatistics, 200, std::vector<std::optional<client::records::Statistic>>>;
using GetCurrentUserStatisticsDefault = runtime::Default<kGetCurrentUserStatistics>;

// Selects one membership of the signed-in user by team id; the list of them all comes from
// GetCurrentUserTeams.
struct GetCurrentUserTeamParams : runtime::Params {
  std::string TeamID;
};
// Binds TeamID to the {teamId} part of the path: "7" stands for /v1/user/teams/7.
inline constexpr runtime::ParamDecl kGetCurrentUserTeamParams[] = {
    runtime::Path<&GetCurrentUserTeamParams::TeamID>("teamId"),
};
inline constexpr runtime::OperationInfo kGetCurrentUserTeam{
    "getCurrentUserTeam", "GET", "/v1/user/teams/{teamId}", kGetCurrentUserTeamParams};
using GetCurrentUserTeamOK = runtime::Answer<kGetCurrentUserTeam, 200, client::records::UserTeamMembership>;
using GetCurrentUserTeamDefault = runtime::Default<kGetCurrentUserTeam>;

struct GetCurrentUserTeamsParams : runtime::Params {};
// As with the statistics, the elements are optional and need a check before use, while the
// single-team operation answers with a plain UserTeamMembership.
inline constexpr runtime::OperationInfo kGetCurrentUserTeams{"getCurrentUserTeams", "GET", "/v1/user/teams"};
using GetCurrentUserTeamsOK =
    runtime::Answer<kGetCurrentUserTeams, 200,
                    std::vector<std::optional<client::records::UserTeamMembership>>>;
using GetCurrentUserTeamsDefault = runtime::Default<kGetCurrentUserTeams>;

struct ResendConfirmCurrentUserEmailParams : runtime::Params {};
// A PUT without a body: the request names no address, and the 204 answer declares no payload type.
inline constexpr runtime::OperationInfo kResendConfirmCurrentUserEmail{"resendConfirmCurrentUserEmail", "PUT",
                                                                       "/v1/user/email/resend"};
using ResendConfirmCurrentUserEmailNoContent = runtime::Answer<kResendConfirmCurrentUserEmail, 204>;
using ResendConfirmCurrentUserEmailDefault = runtime::Default<kResendConfirmCurrentUserEmail>;

struct UpdateCurrentUserParams : runtime::Params {
  // Optional, so the caller can leave the whole record unset, unlike the e-mail and password
  // bodies below, which are plain members and therefore exist in any params object.
  std::optional<client::records::User> User;
};
// Binds the record itself as the body; no path entry is needed, since the path /v1/user has no
// placeholder.
inline constexpr runtime::ParamDecl kUpdateCurrentUserParams[] = {
    runtime::Body<&UpdateCurrentUserParams::User>("user"),
};
// Success is a 200 with a User record directly as its payload, whereas GetCurrentUser wraps the
// record in a body next to the contact token.
inline constexpr runtime::OperationInfo kUpdateCurrentUser{"updateCurrentUser", "PUT", "/v1/user",
                                                           kUpdateCurrentUserParams};
using UpdateCurrentUserOK = runtime::Answer<kUpdateCurrentUser, 200, client::records::User>;
using UpdateCurrentUserDefault = runtime::Default<kUpdateCurrentUser>;

struct UpdateCurrentUserEmailParams : runtime::Params {
  // The body is held by value: a default-constructed params object already has one, with both of
  // its members unset.
  UpdateCurrentUserEmailBody User;
};
inline constexpr runtime::ParamDecl kUpdateCurrentUserEmailParams[] = {
    runtime::Body<&UpdateCurrentUserEmailParams::User>("user"),
};
// The singular "email" in this path differs from "emails" in the history and delete paths; they
// are separate resources and must not be merged into one constant.
inline constexpr runtime::OperationInfo kUpdateCurrentUserEmail{
    "updateCurrentUserEmail", "PUT", "/v1/user/email", kUpdateCurrentUserEmailParams};
using UpdateCurrentUserEmailNoContent = runtime::Answer<kUpdateCurrentUserEmail, 204>;
using UpdateCurrentUserEmailDefault = runtime::Default<kUpdateCurrentUserEmail>;

struct UpdateCurrentUserPasswordParams : runtime::Params {
  // Has the same member name as in the e-mail params but another type, so the two params structs
  // are not interchangeable.
  UpdateCurrentUserPasswordBody User;
};
inline constexpr runtime::ParamDecl kUpdateCurrentUserPasswordParams[] = {
    runtime::Body<&UpdateCurrentUserPasswordParams::User>("user"),
};
// Uses POST where the other two updates use PUT. Its answer type names the status 200 and no
// payload, so callers learn the outcome from the result and have no record to read.
inline constexpr runtime::OperationInfo kUpdateCurrentUserPassword{
    "updateCurrentUserPassword", "POST", "/v1/user/password", kUpdateCurrentUserPasswordParams};
using UpdateCurrentUserPasswordOK = runtime::Answer<kUpdateCurrentUserPassword, 200>;
using UpdateCurrentUserPasswordDefault = runtime::Default<kUpdateCurrentUserPassword>;

// The service; callers reach the operations only through it.
class ClientService {
 public:
  // Virtual, so that destroying an implementation through a ClientService pointer also runs the
  // implementation's destructor.
  virtual ~ClientService() = default;
  // The operations are const and take params by pointer and auth by reference. Default arguments
  // follow the static type of the object, not the override that runs, so the empty options here
  // must stay the same as those in Client, or a call would differ depending on which type the
  // caller holds.
  virtual runtime::CallResult<DeleteCurrentUserEmailRecordNoContent> DeleteCurrentUserEmailRecord(
      const DeleteCurrentUserEmailRecordParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<GetCurrentUserOK> GetCurrentUser(
      const GetCurrentUserParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<GetCurrentUserEmailHistoryOK> GetCurrentUserEmailHistory(
      const GetCurrentUserEmailHistoryParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<GetCurrentUserStatisticsOK> GetCurrentUserStatistics(
      const GetCurrentUserStatisticsParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<GetCurrentUserTeamOK> GetCurrentUserTeam(
      const GetCurrentUserTeamParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<GetCurrentUserTeamsOK> GetCurrentUserTeams(
      const GetCurrentUserTeamsParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<ResendConfirmCurrentUserEmailNoContent> ResendConfirmCurrentUserEmail(
      const ResendConfirmCurrentUserEmailParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  // Not const, unlike the operations: code holding a const ClientService can send requests but
  // cannot swap the transport for other holders of the same client.
  virtual void SetTransport(runtime::CloudTransportPtr transport) = 0;
  virtual runtime::CallResult<UpdateCurrentUserOK> UpdateCurrentUser(
      const UpdateCurrentUserParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<UpdateCurrentUserEmailNoContent> UpdateCurrentUserEmail(
      const UpdateCurrentUserEmailParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<UpdateCurrentUserPasswordOK> UpdateCurrentUserPassword(
      const UpdateCurrentUserPasswordParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
};

// Joins the interface to the runtime base, whose public inheritance lets the methods pass *this to
// runtime::Call. The constructor hands the base an answer limit as a third argument, which the
// user settings client does not do; a listing operation added here comes under that same limit.
class Client final : public ClientService, public runtime::ServiceClient {
 public:
  // Its answers hold listings.
  Client(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats)
      : ServiceClient(std::move(transport), formats, runtime::kListingAnswerLimit) {}

  runtime::CallResult<DeleteCurrentUserEmailRecordNoContent> DeleteCurrentUserEmailRecord(
      const DeleteCurrentUserEmailRecordParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  runtime::CallResult<GetCurrentUserOK> GetCurrentUser(const GetCurrentUserParams* params,
                                                       const runtime::AuthHeaderWriter& auth,
                                                       const runtime::Options& options = {}) const override;
  runtime::CallResult<GetCurrentUserEmailHistoryOK> GetCurrentUserEmailHistory(
      const GetCurrentUserEmailHistoryParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  runtime::CallResult<GetCurrentUserStatisticsOK> GetCurrentUserStatistics(
      const GetCurrentUserStatisticsParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  runtime::CallResult<GetCurrentUserTeamOK> GetCurrentUserTeam(
      const GetCurrentUserTeamParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  runtime::CallResult<GetCurrentUserTeamsOK> GetCurrentUserTeams(
      const GetCurrentUserTeamsParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  runtime::CallResult<ResendConfirmCurrentUserEmailNoContent> ResendConfirmCurrentUserEmail(
      const ResendConfirmCurrentUserEmailParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  // Moves the pointer into the base's ReplaceTransport. The change applies to this client object,
  // so holders of the same shared pointer are affected together.
  void SetTransport(runtime::CloudTransportPtr transport) override { ReplaceTransport(std::move(transport)); }
  runtime::CallResult<UpdateCurrentUserOK> UpdateCurrentUser(
      const UpdateCurrentUserParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  runtime::CallResult<UpdateCurrentUserEmailNoContent> UpdateCurrentUserEmail(
      const UpdateCurrentUserEmailParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  runtime::CallResult<UpdateCurrentUserPasswordOK> UpdateCurrentUserPassword(
      const UpdateCurrentUserPasswordParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
};

// formats null: the default registry.
std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats);

}  // namespace vusk::client::user
