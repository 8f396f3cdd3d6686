/*
 * Each operation of the tags client hands its operation description, parameters and options to
 * runtime::Call and returns the typed result unchanged. The methods add no logic or state of their
 * own, so a change to a request belongs in the tables of team_tags.h.
 */
#include "client/teams/team_tags/team_tags.h"

namespace vusk::client::team_tags {

std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats) {
  return std::make_shared<Client>(std::move(transport), formats);
}

runtime::CallResult<CreateTagCreated> Client::CreateTag(const CreateTagParams* params,
                                                        const runtime::AuthHeaderWriter& auth,
                                                        const runtime::Options& options) const {
  // The two answer types and the operation passed here must all stem from kCreateTag.
  return runtime::Call<CreateTagDefault, CreateTagCreated>(*this, kCreateTag, params, &auth, options);
}

runtime::CallResult<GetTeamTagsOK> Client::GetTeamTags(const GetTeamTagsParams* params,
                                                       const runtime::AuthHeaderWriter& auth,
                                                       const runtime::Options& options) const {
  return runtime::Call<GetTeamTagsDefault, GetTeamTagsOK>(*this, kGetTeamTags, params, &auth, options);
}

}  // namespace vusk::client::team_tags
