/*
 * Implements the tag client: a factory that builds it, and the deletion, which forwards the
 * caller's parameters, auth writer and options with the kDeleteTag declaration to runtime::Call
 * and returns the result unchanged.
 */
#include "client/files/tags/tags.h"

namespace vusk::client::tags {

std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats) {
  return std::make_shared<Client>(std::move(transport), formats);
}

runtime::CallResult<DeleteTagNoContent> Client::DeleteTag(const DeleteTagParams* params,
                                                          const runtime::AuthHeaderWriter& auth,
                                                          const runtime::Options& options) const {
  return runtime::Call<DeleteTagDefault, DeleteTagNoContent>(*this, kDeleteTag, params, &auth, options);
}

}  // namespace vusk::client::tags
