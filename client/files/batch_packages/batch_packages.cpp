/*
 * Sends the batch calls by handing a descriptor, the parameters, the auth writer and the options
 * to the shared runtime template, so no request is built and no answer decoded here. The template
 * arguments name the answer types, with the default answer first and the declared successes after
 * it.
 */
#include "client/files/batch_packages/batch_packages.h"

namespace vusk::client::batch_packages {

std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats) {
  return std::make_shared<Client>(std::move(transport), formats);
}

runtime::CallResult<AddFilesBatchCreated> Client::AddFilesBatch(const AddFilesBatchParams* params,
                                                                const runtime::AuthHeaderWriter& auth,
                                                                const runtime::Options& options) const {
  return runtime::Call<AddFilesBatchDefault, AddFilesBatchCreated>(*this, kAddFilesBatch, params, &auth,
                                                                   options);
}

runtime::CallResult<DownloadFilesBatchOK> Client::DownloadFilesBatch(const DownloadFilesBatchParams* params,
                                                                     const runtime::AuthHeaderWriter& auth,
                                                                     const runtime::Options& options) const {
  return runtime::Call<DownloadFilesBatchDefault, DownloadFilesBatchOK>(*this, kDownloadFilesBatch, params,
                                                                        &auth, options);
}

// Call2 is used because two successes are declared: 200 with a list and 204 without a body. The
// return type names them in the same order, 200 then 204, so both lists have to change together.
runtime::CallResult2<FinalizeFileBatchOK, FinalizeFileBatchNoContent> Client::FinalizeFileBatch(
    const FinalizeFileBatchParams* params, const runtime::AuthHeaderWriter& auth,
    const runtime::Options& options) const {
  return runtime::Call2<FinalizeFileBatchDefault, FinalizeFileBatchOK, FinalizeFileBatchNoContent>(
      *this, kFinalizeFileBatch, params, &auth, options);
}

}  // namespace vusk::client::batch_packages
