/*
 * Declares one operation, a DELETE on a tag, as constexpr data, with an interface and a client to
 * run it. The caller puts the ID into the parameter struct, the table routes it into the path, and
 * the result is typed by the 204 answer, which carries no payload.
 */
#pragma once

// Tags: deleted by id.

#include <memory>
#include <optional>
#include <string>

#include "client/core/runtime/runtime.h"

namespace vusk::client::tags {

struct DeleteTagParams : runtime::Params {
  std::string TagID;
};
// The string must match the placeholder in the path below: TagID "t7" gives /v1/tags/t7.
inline constexpr runtime::ParamDecl kDeleteTagParams[] = {
    runtime::Path<&DeleteTagParams::TagID>("tagId"),
};
inline constexpr runtime::OperationInfo kDeleteTag{"deleteTag", "DELETE", "/v1/tags/{tagId}",
                                                   kDeleteTagParams};
using DeleteTagNoContent = runtime::Answer<kDeleteTag, 204>;
using DeleteTagDefault = runtime::Default<kDeleteTag>;

// The service; callers reach the operations only through it.
class ClientService {
 public:
  virtual ~ClientService() = default;
  virtual runtime::CallResult<DeleteTagNoContent> DeleteTag(const DeleteTagParams* params,
                                                            const runtime::AuthHeaderWriter& auth,
                                                            const runtime::Options& options = {}) const = 0;
  virtual void SetTransport(runtime::CloudTransportPtr transport) = 0;
};

// The constructors are inherited, so a client is built from what ServiceClient accepts; the class
// adds only the override of the operation and the transport setter.
class Client final : public ClientService, public runtime::ServiceClient {
 public:
  using ServiceClient::ServiceClient;

  runtime::CallResult<DeleteTagNoContent> DeleteTag(const DeleteTagParams* params,
                                                    const runtime::AuthHeaderWriter& auth,
                                                    const runtime::Options& options = {}) const override;
  void SetTransport(runtime::CloudTransportPtr transport) override { ReplaceTransport(std::move(transport)); }
};

// formats null: the default registry.
std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats);

}  // namespace vusk::client::tags
