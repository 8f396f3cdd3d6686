/*
 * Implements creating and listing a team's keys as two calls to runtime::Call, each with its own
 * default and success types. The client, params, auth writer and options pass through unchanged.
 */
#include "client/admin/team_api_keys/team_api_keys.h"

namespace vusk::client::team_api_keys {

// Client's own constructor takes these two arguments and adds the answer limit itself, so callers
// of New do not choose one.
std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats) {
  return std::make_shared<Client>(std::move(transport), formats);
}

runtime::CallResult<CreateAPIKeysCreated> Client::CreateAPIKeys(const CreateAPIKeysParams* params,
                                                                const runtime::AuthHeaderWriter& auth,
                                                                const runtime::Options& options) const {
  // Success here is the type bound to status 201, not 200 as for the listing.
  return runtime::Call<CreateAPIKeysDefault, CreateAPIKeysCreated>(*this, kCreateAPIKeys, params, &auth,
                                                                   options);
}

runtime::CallResult<GetAPIKeysOK> Client::GetAPIKeys(const GetAPIKeysParams* params,
                                                     const runtime::AuthHeaderWriter& auth,
                                                     const runtime::Options& options) const {
  return runtime::Call<GetAPIKeysDefault, GetAPIKeysOK>(*this, kGetAPIKeys, params, &auth, options);
}

}  // namespace vusk::client::team_api_keys
