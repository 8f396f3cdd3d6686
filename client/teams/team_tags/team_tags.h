/*
 * Two operations on one path are described as constant data: a parameter struct, a table binding
 * its members to wire names, an operation entry and the answer types built from that entry. A
 * caller fills the struct and calls through ClientService; Client implements that interface and
 * draws its transport handling from runtime::ServiceClient. The order within each group matters,
 * because the table names the struct, the entry names the table and the answers name the entry.
 */
#pragma once

// A team's tags under /v1/teams/{teamId}/tags.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/core/runtime/runtime.h"
#include "client/records/teams/tag.h"

namespace vusk::client::team_tags {

struct CreateTagParams : runtime::Params {
  // Optional, so a caller who set no tag can be told from one who set a default-made record.
  std::optional<client::records::Tag> Tag;
  std::string TeamID;
};
inline constexpr runtime::ParamDecl kCreateTagParams[] = {
    runtime::Body<&CreateTagParams::Tag>("tag"),
    runtime::Path<&CreateTagParams::TeamID>("teamId"),
};
// The {teamId} placeholder matches the wire name in the table: a TeamID of t1 addresses
// /v1/teams/t1/tags.
inline constexpr runtime::OperationInfo kCreateTag{"createTag", "POST", "/v1/teams/{teamId}/tags",
                                                   kCreateTagParams};
using CreateTagCreated = runtime::Answer<kCreateTag, 201, client::records::Tag>;
using CreateTagDefault = runtime::Default<kCreateTag>;

struct GetTeamTagsParams : runtime::Params {
  // The answer is a list whether or not this filter is set. Its elements are optionals, so test
  // each one before reading the tag.
  std::optional<std::string> TagName;
  std::string TeamID;
};
inline constexpr runtime::ParamDecl kGetTeamTagsParams[] = {
    runtime::Query<&GetTeamTagsParams::TagName>("tagName"),
    runtime::Path<&GetTeamTagsParams::TeamID>("teamId"),
};
inline constexpr runtime::OperationInfo kGetTeamTags{"getTeamTags", "GET", "/v1/teams/{teamId}/tags",
                                                     kGetTeamTagsParams};
using GetTeamTagsOK = runtime::Answer<kGetTeamTags, 200, std::vector<std::optional<client::records::Tag>>>;
using GetTeamTagsDefault = runtime::Default<kGetTeamTags>;

// The service; callers reach the operations only through it.
class ClientService {
 public:
  virtual ~ClientService() = default;
  virtual runtime::CallResult<CreateTagCreated> CreateTag(const CreateTagParams* params,
                                                          const runtime::AuthHeaderWriter& auth,
                                                          const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<GetTeamTagsOK> GetTeamTags(const GetTeamTagsParams* params,
                                                         const runtime::AuthHeaderWriter& auth,
                                                         const runtime::Options& options = {}) const = 0;
  // Not const, unlike the operations, so a holder of a const reference can make calls but can't
  // swap the transport.
  virtual void SetTransport(runtime::CloudTransportPtr transport) = 0;
};

class Client final : public ClientService, public runtime::ServiceClient {
 public:
  // Its answers hold listings.
  Client(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats)
      : ServiceClient(std::move(transport), formats, runtime::kListingAnswerLimit) {}

  runtime::CallResult<CreateTagCreated> CreateTag(const CreateTagParams* params,
                                                  const runtime::AuthHeaderWriter& auth,
                                                  const runtime::Options& options = {}) const override;
  runtime::CallResult<GetTeamTagsOK> GetTeamTags(const GetTeamTagsParams* params,
                                                 const runtime::AuthHeaderWriter& auth,
                                                 const runtime::Options& options = {}) const override;
  void SetTransport(runtime::CloudTransportPtr transport) override { ReplaceTransport(std::move(transport)); }
};

// formats null: the default registry.
std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats);

}  // namespace vusk::client::team_tags
