/*
 * Describes four operations, a read and an update for each of two ways to name the user, and the
 * client that sends them. The current-user pair takes no id, and the other pair puts UserID into
 * the path. Operation constants tie each params struct to its verb and path, and the answer types
 * are built from those constants. Reads and updates are not symmetrical: a read yields a body
 * holding optional settings, whereas an update sends a map and yields the settings record.
 */
#pragma once

// The settings of the current user or of a user by id: read (wrapped) and changed by a map of
// names to booleans.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "client/core/runtime/runtime.h"
#include "client/records/teams/user_settings.h"

namespace vusk::client::user_settings {

// The 200 answer of a settings read: the settings, when given.
struct GetCurrentUserSettingsOKBody {
  // May be empty even on a 200, so check it before dereferencing.
  std::optional<client::records::UserSettings> Settings{};
  VUSK_CLOUD_INLINE_BODY(GetCurrentUserSettingsOKBody, "getCurrentUserSettingsOK")
};

// The 200 answer of a settings read: the settings, when given.
struct GetUserSettingsOKBody {
  std::optional<client::records::UserSettings> Settings{};
  VUSK_CLOUD_INLINE_BODY(GetUserSettingsOKBody, "getUserSettingsOK")
};

struct GetCurrentUserSettingsParams : runtime::Params {};
// The empty braces stand for a missing parameter table, as this operation has no input to bind.
inline constexpr runtime::OperationInfo kGetCurrentUserSettings{
    "getCurrentUserSettings", "GET", "/v1/user/settings", {}};
using GetCurrentUserSettingsOK = runtime::Answer<kGetCurrentUserSettings, 200, GetCurrentUserSettingsOKBody>;
using GetCurrentUserSettingsDefault = runtime::Default<kGetCurrentUserSettings>;

struct GetUserSettingsParams : runtime::Params {
  // Fills the {userId} placeholder: "15" stands for /v1/users/15/settings. It starts as an empty
  // string, so the caller must set it.
  std::string UserID;
};
inline constexpr runtime::ParamDecl kGetUserSettingsParams[] = {
    runtime::Path<&GetUserSettingsParams::UserID>("userId"),
};
inline constexpr runtime::OperationInfo kGetUserSettings{
    "getUserSettings", "GET", "/v1/users/{userId}/settings", kGetUserSettingsParams};
using GetUserSettingsOK = runtime::Answer<kGetUserSettings, 200, GetUserSettingsOKBody>;
using GetUserSettingsDefault = runtime::Default<kGetUserSettings>;

struct UpdateCurrentUserSettingsParams : runtime::Params {
  // An unset optional and an empty map are different states: the first holds no map, the second a
  // map that names no setting. Since the map is keyed by name, a setting can appear once only.
  std::optional<std::map<std::string, bool>> Settings;
};
inline constexpr runtime::ParamDecl kUpdateCurrentUserSettingsParams[] = {
    runtime::Body<&UpdateCurrentUserSettingsParams::Settings>("settings"),
};
inline constexpr runtime::OperationInfo kUpdateCurrentUserSettings{
    "updateCurrentUserSettings", "PUT", "/v1/user/settings", kUpdateCurrentUserSettingsParams};
using UpdateCurrentUserSettingsOK =
    runtime::Answer<kUpdateCurrentUserSettings, 200, client::records::UserSettings>;
using UpdateCurrentUserSettingsDefault = runtime::Default<kUpdateCurrentUserSettings>;

// Carries both kinds of input, the change and the user it applies to.
struct UpdateUserSettingsParams : runtime::Params {
  std::optional<std::map<std::string, bool>> Settings;
  std::string UserID;
};
// Each entry states its own destination, body or path, so the members need no particular order in
// the struct.
inline constexpr runtime::ParamDecl kUpdateUserSettingsParams[] = {
    runtime::Body<&UpdateUserSettingsParams::Settings>("settings"),
    runtime::Path<&UpdateUserSettingsParams::UserID>("userId"),
};
inline constexpr runtime::OperationInfo kUpdateUserSettings{
    "updateUserSettings", "PUT", "/v1/users/{userId}/settings", kUpdateUserSettingsParams};
using UpdateUserSettingsOK = runtime::Answer<kUpdateUserSettings, 200, client::records::UserSettings>;
using UpdateUserSettingsDefault = runtime::Default<kUpdateUserSettings>;

// The service; callers reach the operations only through it.
class ClientService {
 public:
  // Lets an implementation be destroyed through a pointer to this interface.
  virtual ~ClientService() = default;
  virtual runtime::CallResult<GetCurrentUserSettingsOK> GetCurrentUserSettings(
      const GetCurrentUserSettingsParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<GetUserSettingsOK> GetUserSettings(
      const GetUserSettingsParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  // Leaves out const, since it changes which transport the client's later operations use.
  virtual void SetTransport(runtime::CloudTransportPtr transport) = 0;
  virtual runtime::CallResult<UpdateCurrentUserSettingsOK> UpdateCurrentUserSettings(
      const UpdateCurrentUserSettingsParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<UpdateUserSettingsOK> UpdateUserSettings(
      const UpdateUserSettingsParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
};

// Inherits the base constructors as they are, so New can pass it just the transport and formats.
// The default options repeated on the overrides have to match those of ClientService, because the
// static type of the object decides which default a call gets.
class Client final : public ClientService, public runtime::ServiceClient {
 public:
  using ServiceClient::ServiceClient;

  runtime::CallResult<GetCurrentUserSettingsOK> GetCurrentUserSettings(
      const GetCurrentUserSettingsParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  runtime::CallResult<GetUserSettingsOK> GetUserSettings(const GetUserSettingsParams* params,
                                                         const runtime::AuthHeaderWriter& auth,
                                                         const runtime::Options& options = {}) const override;
  void SetTransport(runtime::CloudTransportPtr transport) override { ReplaceTransport(std::move(transport)); }
  runtime::CallResult<UpdateCurrentUserSettingsOK> UpdateCurrentUserSettings(
      const UpdateCurrentUserSettingsParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  runtime::CallResult<UpdateUserSettingsOK> UpdateUserSettings(
      const UpdateUserSettingsParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
};

// formats null: the default registry.
std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats);

}  // namespace vusk::client::user_settings
