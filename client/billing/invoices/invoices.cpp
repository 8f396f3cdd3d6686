/*
 * Forwards the two invoice reads to runtime::Call; filters and identifiers stay in the params
 * struct, which is handed on as it came, with no checks here.
 */
#include "client/billing/invoices/invoices.h"

namespace vusk::client::invoices {

std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats) {
  return std::make_shared<Client>(std::move(transport), formats);
}

runtime::CallResult<GetTeamInvoiceUsageOK> Client::GetTeamInvoiceUsage(
    const GetTeamInvoiceUsageParams* params, const runtime::AuthHeaderWriter& auth,
    const runtime::Options& options) const {
  // The third argument is the pointer the caller gave, not a copy, so the params must stay alive
  // until the call returns. The same goes for auth, whose address is passed.
  return runtime::Call<GetTeamInvoiceUsageDefault, GetTeamInvoiceUsageOK>(*this, kGetTeamInvoiceUsage, params,
                                                                          &auth, options);
}

runtime::CallResult<GetTeamInvoicesOK> Client::GetTeamInvoices(const GetTeamInvoicesParams* params,
                                                               const runtime::AuthHeaderWriter& auth,
                                                               const runtime::Options& options) const {
  return runtime::Call<GetTeamInvoicesDefault, GetTeamInvoicesOK>(*this, kGetTeamInvoices, params, &auth,
                                                                  options);
}

}  // namespace vusk::client::invoices
