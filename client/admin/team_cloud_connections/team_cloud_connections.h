/*
 * Describes how a team's cloud connections are created and listed over HTTP, and declares the
 * service and client for it. Both operations use /v1/teams/{teamId}/cloud_connections and differ
 * in method, declared body and success status: POST with 201, GET with 200. Values flow from a
 * params struct through its ParamDecl array into the request, and the record type named in the
 * Answer comes back in a CallResult.
 */
#pragma once

// A team's cloud connections: listed and created.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/core/runtime/runtime.h"
#include "client/records/admin/team_cloud_connection.h"

namespace vusk::client::team_cloud_connections {

struct CreateCloudConnectionParams : runtime::Params {
  // Optional, so a params struct can exist before its connection is set; a newly made one holds
  // none.
  std::optional<client::records::TeamCloudConnection> Connection;
  std::string TeamID;
};
// The team comes from the path, apart from the record in the body: with TeamID t9 the request is a
// POST to /v1/teams/t9/cloud_connections.
inline constexpr runtime::ParamDecl kCreateCloudConnectionParams[] = {
    runtime::Body<&CreateCloudConnectionParams::Connection>("connection"),
    runtime::Path<&CreateCloudConnectionParams::TeamID>("teamId"),
};
inline constexpr runtime::OperationInfo kCreateCloudConnection{
    "createCloudConnection", "POST", "/v1/teams/{teamId}/cloud_connections", kCreateCloudConnectionParams};
using CreateCloudConnectionCreated =
    runtime::Answer<kCreateCloudConnection, 201, client::records::TeamCloudConnection>;
using CreateCloudConnectionDefault = runtime::Default<kCreateCloudConnection>;

struct GetCloudConnectionsParams : runtime::Params {
  std::string TeamID;
};
inline constexpr runtime::ParamDecl kGetCloudConnectionsParams[] = {
    runtime::Path<&GetCloudConnectionsParams::TeamID>("teamId"),
};
// The elements of the 200 answer are optionals, so a reader has to test each before using its
// record.
inline constexpr runtime::OperationInfo kGetCloudConnections{
    "getCloudConnections", "GET", "/v1/teams/{teamId}/cloud_connections", kGetCloudConnectionsParams};
using GetCloudConnectionsOK =
    runtime::Answer<kGetCloudConnections, 200,
                    std::vector<std::optional<client::records::TeamCloudConnection>>>;
using GetCloudConnectionsDefault = runtime::Default<kGetCloudConnections>;

// The service; callers reach the operations only through it.
class ClientService {
 public:
  // Lets an owner that holds just a ClientService pointer destroy the whole Client.
  virtual ~ClientService() = default;
  virtual runtime::CallResult<CreateCloudConnectionCreated> CreateCloudConnection(
      const CreateCloudConnectionParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<GetCloudConnectionsOK> GetCloudConnections(
      const GetCloudConnectionsParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual void SetTransport(runtime::CloudTransportPtr transport) = 0;
};

// Takes the transport and formats like a plain client, but passes the listing limit to
// ServiceClient as well. Inheriting the constructors instead would leave that argument out of what
// New passes.
class Client final : public ClientService, public runtime::ServiceClient {
 public:
  // Its answers hold listings.
  Client(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats)
      : ServiceClient(std::move(transport), formats, runtime::kListingAnswerLimit) {}

  runtime::CallResult<CreateCloudConnectionCreated> CreateCloudConnection(
      const CreateCloudConnectionParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  runtime::CallResult<GetCloudConnectionsOK> GetCloudConnections(
      const GetCloudConnectionsParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  // The override forwards to ServiceClient, which was given the first transport by the
  // constructor, so the interface itself holds no transport.
  void SetTransport(runtime::CloudTransportPtr transport) override { ReplaceTransport(std::move(transport)); }
};

// formats null: the default registry.
std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats);

}  // namespace vusk::client::team_cloud_connections
