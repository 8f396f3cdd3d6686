/*
 * Implements creating and listing a team's cloud connections by passing each operation's
 * description and the caller's arguments to runtime::Call.
 */
#include "client/admin/team_cloud_connections/team_cloud_connections.h"

namespace vusk::client::team_cloud_connections {

std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats) {
  return std::make_shared<Client>(std::move(transport), formats);
}

// params is passed on as a pointer, without a copy or a check at this level.
runtime::CallResult<CreateCloudConnectionCreated> Client::CreateCloudConnection(
    const CreateCloudConnectionParams* params, const runtime::AuthHeaderWriter& auth,
    const runtime::Options& options) const {
  return runtime::Call<CreateCloudConnectionDefault, CreateCloudConnectionCreated>(
      *this, kCreateCloudConnection, params, &auth, options);
}

runtime::CallResult<GetCloudConnectionsOK> Client::GetCloudConnections(
    const GetCloudConnectionsParams* params, const runtime::AuthHeaderWriter& auth,
    const runtime::Options& options) const {
  // The type arguments and the OperationInfo must belong to the same operation; both answer types
  // here are built on kGetCloudConnections.
  return runtime::Call<GetCloudConnectionsDefault, GetCloudConnectionsOK>(*this, kGetCloudConnections, params,
                                                                          &auth, options);
}

}  // namespace vusk::client::team_cloud_connections
