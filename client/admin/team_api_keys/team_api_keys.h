/*
 * Describes two operations on the one path /v1/teams/{teamId}/api_keys, where POST creates and GET
 * lists. The params structs hold the caller's values, the ParamDecl arrays place them in the path
 * or the body, and the OperationInfo constants give the answer types their identity. Client passes
 * these to the runtime and is built with an answer limit meant for listings.
 */
#pragma once

// A team's API keys: listed and created.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/core/runtime/runtime.h"
#include "client/records/admin/team_a_p_i_key.h"

namespace vusk::client::team_api_keys {

struct CreateAPIKeysParams : runtime::Params {
  // One record in spite of the plural, which matches the body name apiKeys below. The 201 answer
  // carries the same record type.
  std::optional<client::records::TeamAPIKey> APIKeys;
  std::string TeamID;
};
inline constexpr runtime::ParamDecl kCreateAPIKeysParams[] = {
    runtime::Body<&CreateAPIKeysParams::APIKeys>("apiKeys"),
    runtime::Path<&CreateAPIKeysParams::TeamID>("teamId"),
};
// The true must be written out because the argument after it is positional. That last string
// differs from the first in letter case: createApiKeys against createAPIKeys.
inline constexpr runtime::OperationInfo kCreateAPIKeys{
    "createAPIKeys", "POST", "/v1/teams/{teamId}/api_keys", kCreateAPIKeysParams, true, "createApiKeys"};
using CreateAPIKeysCreated = runtime::Answer<kCreateAPIKeys, 201, client::records::TeamAPIKey>;
using CreateAPIKeysDefault = runtime::Default<kCreateAPIKeys>;

struct GetAPIKeysParams : runtime::Params {
  std::string TeamID;
};
inline constexpr runtime::ParamDecl kGetAPIKeysParams[] = {
    runtime::Path<&GetAPIKeysParams::TeamID>("teamId"),
};
// The 200 answer is a vector of optionals, so an element can be without a record; check each one
// before reading it.
inline constexpr runtime::OperationInfo kGetAPIKeys{"getAPIKeys",      "GET", "/v1/teams/{teamId}/api_keys",
                                                    kGetAPIKeysParams, true,  "getApiKeys"};
using GetAPIKeysOK =
    runtime::Answer<kGetAPIKeys, 200, std::vector<std::optional<client::records::TeamAPIKey>>>;
using GetAPIKeysDefault = runtime::Default<kGetAPIKeys>;

// The service; callers reach the operations only through it.
class ClientService {
 public:
  virtual ~ClientService() = default;
  virtual runtime::CallResult<CreateAPIKeysCreated> CreateAPIKeys(
      const CreateAPIKeysParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<GetAPIKeysOK> GetAPIKeys(const GetAPIKeysParams* params,
                                                       const runtime::AuthHeaderWriter& auth,
                                                       const runtime::Options& options = {}) const = 0;
  virtual void SetTransport(runtime::CloudTransportPtr transport) = 0;
};

// Defines a constructor instead of inheriting one, to give ServiceClient a third argument. The
// limit is set once for the client, not per operation, so it goes with CreateAPIKeys too, whose
// answer is a single record.
class Client final : public ClientService, public runtime::ServiceClient {
 public:
  // Its answers hold listings.
  Client(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats)
      : ServiceClient(std::move(transport), formats, runtime::kListingAnswerLimit) {}

  runtime::CallResult<CreateAPIKeysCreated> CreateAPIKeys(
      const CreateAPIKeysParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  runtime::CallResult<GetAPIKeysOK> GetAPIKeys(const GetAPIKeysParams* params,
                                               const runtime::AuthHeaderWriter& auth,
                                               const runtime::Options& options = {}) const override;
  void SetTransport(runtime::CloudTransportPtr transport) override { ReplaceTransport(std::move(transport)); }
};

// formats null: the default registry.
std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats);

}  // namespace vusk::client::team_api_keys
