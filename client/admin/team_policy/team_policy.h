/*
 * Models a REST collection at /v1/teams/{teamId}/policies and the single policies below it.
 * Listing and creation address the collection and need only a team; reading, replacing and
 * deleting address one policy and need its key as well. Each operation consists of a params
 * struct, a binding table and an OperationInfo, and its answer aliases fix the expected status:
 * 201 for creation, 204 for deletion and 200 for the rest. Callers fill a params object and pass
 * it with an auth writer to the service, whose client forwards both to the runtime.
 */
#pragma once

// A team's policies: listed, created from a whole TeamPolicy, read, replaced and deleted by key.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/core/runtime/runtime.h"
#include "client/records/admin/team_policy.h"

namespace vusk::client::team_policy {

struct CreatePolicyParams : runtime::Params {
  // Bound as the request body. Left empty, it says that no policy was set, which is not the same
  // as a policy record without values.
  std::optional<client::records::TeamPolicy> Policy;
  std::string TeamID;
};
inline constexpr runtime::ParamDecl kCreatePolicyParams[] = {
    runtime::Body<&CreatePolicyParams::Policy>("policy"),
    runtime::Path<&CreatePolicyParams::TeamID>("teamId"),
};
inline constexpr runtime::OperationInfo kCreatePolicy{"createPolicy", "POST", "/v1/teams/{teamId}/policies",
                                                      kCreatePolicyParams};
using CreatePolicyCreated = runtime::Answer<kCreatePolicy, 201, client::records::TeamPolicy>;
using CreatePolicyDefault = runtime::Default<kCreatePolicy>;

struct DeletePolicyParams : runtime::Params {
  std::string PolicyKey;
  std::string TeamID;
};
// Entries follow the field order, not the path order: policyKey comes first here but second in the
// path, so it is the name that pairs an entry with its placeholder.
inline constexpr runtime::ParamDecl kDeletePolicyParams[] = {
    runtime::Path<&DeletePolicyParams::PolicyKey>("policyKey"),
    runtime::Path<&DeletePolicyParams::TeamID>("teamId"),
};
// With TeamID "t1" and PolicyKey "p1" the path is /v1/teams/t1/policies/p1. The success alias
// gives runtime::Answer just the operation and the status, as there is no record to read back.
inline constexpr runtime::OperationInfo kDeletePolicy{
    "deletePolicy", "DELETE", "/v1/teams/{teamId}/policies/{policyKey}", kDeletePolicyParams};
using DeletePolicyNoContent = runtime::Answer<kDeletePolicy, 204>;
using DeletePolicyDefault = runtime::Default<kDeletePolicy>;

struct GetPoliciesParams : runtime::Params {
  std::string TeamID;
};
inline constexpr runtime::ParamDecl kGetPoliciesParams[] = {
    runtime::Path<&GetPoliciesParams::TeamID>("teamId"),
};
// The body is a vector of optionals, so an element can be empty and has to be tested before use;
// the vector itself may also have no elements.
inline constexpr runtime::OperationInfo kGetPolicies{"getPolicies", "GET", "/v1/teams/{teamId}/policies",
                                                     kGetPoliciesParams};
using GetPoliciesOK =
    runtime::Answer<kGetPolicies, 200, std::vector<std::optional<client::records::TeamPolicy>>>;
using GetPoliciesDefault = runtime::Default<kGetPolicies>;

struct GetPolicyParams : runtime::Params {
  std::string PolicyKey;
  std::string TeamID;
};
inline constexpr runtime::ParamDecl kGetPolicyParams[] = {
    runtime::Path<&GetPolicyParams::PolicyKey>("policyKey"),
    runtime::Path<&GetPolicyParams::TeamID>("teamId"),
};
// Uses the same path template as the deletion with another method. The success body is a plain
// record, not an optional one as in the list.
inline constexpr runtime::OperationInfo kGetPolicy{
    "getPolicy", "GET", "/v1/teams/{teamId}/policies/{policyKey}", kGetPolicyParams};
using GetPolicyOK = runtime::Answer<kGetPolicy, 200, client::records::TeamPolicy>;
using GetPolicyDefault = runtime::Default<kGetPolicy>;

struct UpdatePolicyParams : runtime::Params {
  std::optional<client::records::TeamPolicy> Policy;
  // Selects the policy to replace through the path. It is held apart from the Policy record, so
  // the caller has to set both: changing the record alone does not change which policy is
  // addressed.
  std::string PolicyKey;
  std::string TeamID;
};
inline constexpr runtime::ParamDecl kUpdatePolicyParams[] = {
    runtime::Body<&UpdatePolicyParams::Policy>("policy"),
    runtime::Path<&UpdatePolicyParams::PolicyKey>("policyKey"),
    runtime::Path<&UpdatePolicyParams::TeamID>("teamId"),
};
inline constexpr runtime::OperationInfo kUpdatePolicy{
    "updatePolicy", "PUT", "/v1/teams/{teamId}/policies/{policyKey}", kUpdatePolicyParams};
using UpdatePolicyOK = runtime::Answer<kUpdatePolicy, 200, client::records::TeamPolicy>;
using UpdatePolicyDefault = runtime::Default<kUpdatePolicy>;

// The service; callers reach the operations only through it.
class ClientService {
 public:
  // Virtual, so destroying a client through a ClientService pointer runs the derived destructor
  // and releases the ServiceClient part too.
  virtual ~ClientService() = default;
  virtual runtime::CallResult<CreatePolicyCreated> CreatePolicy(
      const CreatePolicyParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<DeletePolicyNoContent> DeletePolicy(
      const DeletePolicyParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<GetPoliciesOK> GetPolicies(const GetPoliciesParams* params,
                                                         const runtime::AuthHeaderWriter& auth,
                                                         const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<GetPolicyOK> GetPolicy(const GetPolicyParams* params,
                                                     const runtime::AuthHeaderWriter& auth,
                                                     const runtime::Options& options = {}) const = 0;
  virtual void SetTransport(runtime::CloudTransportPtr transport) = 0;
  virtual runtime::CallResult<UpdatePolicyOK> UpdatePolicy(const UpdatePolicyParams* params,
                                                           const runtime::AuthHeaderWriter& auth,
                                                           const runtime::Options& options = {}) const = 0;
};

class Client final : public ClientService, public runtime::ServiceClient {
 public:
  // Its answers hold listings.
  Client(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats)
      : ServiceClient(std::move(transport), formats, runtime::kListingAnswerLimit) {}

  // A default argument is taken from the static type of the object, not from the override that
  // runs. Repeating it here lets callers holding a Client leave out options just as callers of the
  // interface can; keep the two defaults equal.
  runtime::CallResult<CreatePolicyCreated> CreatePolicy(const CreatePolicyParams* params,
                                                        const runtime::AuthHeaderWriter& auth,
                                                        const runtime::Options& options = {}) const override;
  runtime::CallResult<DeletePolicyNoContent> DeletePolicy(
      const DeletePolicyParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  runtime::CallResult<GetPoliciesOK> GetPolicies(const GetPoliciesParams* params,
                                                 const runtime::AuthHeaderWriter& auth,
                                                 const runtime::Options& options = {}) const override;
  runtime::CallResult<GetPolicyOK> GetPolicy(const GetPolicyParams* params,
                                             const runtime::AuthHeaderWriter& auth,
                                             const runtime::Options& options = {}) const override;
  void SetTransport(runtime::CloudTransportPtr transport) override { ReplaceTransport(std::move(transport)); }
  runtime::CallResult<UpdatePolicyOK> UpdatePolicy(const UpdatePolicyParams* params,
                                                   const runtime::AuthHeaderWriter& auth,
                                                   const runtime::Options& options = {}) const override;
};

// formats null: the default registry.
std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats);

}  // namespace vusk::client::team_policy
