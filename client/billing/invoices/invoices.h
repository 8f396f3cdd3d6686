/*
 * Declares two GET operations: one lists a team's invoices, the other fetches the usage behind a
 * single invoice. Required identifiers are plain strings bound to path placeholders, while filters
 * are optionals bound to query names. The tables and OperationInfo constants carry this to
 * runtime::Call, and the answer aliases fix the list type each method returns.
 */
#pragma once

// A team's invoices and the usage records of one invoice.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/core/runtime/runtime.h"
#include "client/records/billing/invoice.h"
#include "client/records/billing/team_usage.h"

namespace vusk::client::invoices {

struct GetTeamInvoiceUsageParams : runtime::Params {
  std::string InvoiceID;
  // A single string despite the plural name, so several tags are not passed as separate elements.
  std::optional<std::string> Tags;
  std::string TeamID;
};
inline constexpr runtime::ParamDecl kGetTeamInvoiceUsageParams[] = {
    runtime::Path<&GetTeamInvoiceUsageParams::InvoiceID>("invoiceId"),
    runtime::Query<&GetTeamInvoiceUsageParams::Tags>("tags"),
    runtime::Path<&GetTeamInvoiceUsageParams::TeamID>("teamId"),
};
// With TeamID t1 and InvoiceID i7 the path becomes /v1/teams/t1/invoices/i7/usage; tags is no part
// of it. List elements are optionals, so check each before use.
inline constexpr runtime::OperationInfo kGetTeamInvoiceUsage{"getTeamInvoiceUsage", "GET",
                                                             "/v1/teams/{teamId}/invoices/{invoiceId}/usage",
                                                             kGetTeamInvoiceUsageParams};
using GetTeamInvoiceUsageOK =
    runtime::Answer<kGetTeamInvoiceUsage, 200, std::vector<std::optional<client::records::TeamUsage>>>;
using GetTeamInvoiceUsageDefault = runtime::Default<kGetTeamInvoiceUsage>;

struct GetTeamInvoicesParams : runtime::Params {
  std::optional<base::Time> CreatedAt;
  // Unset and 0 are different values here: leaving it unset gives no limit, while 0 is a limit the
  // caller chose.
  std::optional<int64_t> Limit;
  std::string TeamID;
};
// Query names are written in lower case with underscores, as in created_at, while the path name
// teamId is in camel case. They are wire names, so do not bring them into line with the C++
// fields.
inline constexpr runtime::ParamDecl kGetTeamInvoicesParams[] = {
    runtime::Query<&GetTeamInvoicesParams::CreatedAt>("created_at"),
    runtime::Query<&GetTeamInvoicesParams::Limit>("limit"),
    runtime::Path<&GetTeamInvoicesParams::TeamID>("teamId"),
};
inline constexpr runtime::OperationInfo kGetTeamInvoices{
    "getTeamInvoices", "GET", "/v1/teams/{teamId}/invoices", kGetTeamInvoicesParams};
using GetTeamInvoicesOK =
    runtime::Answer<kGetTeamInvoices, 200, std::vector<std::optional<client::records::Invoice>>>;
using GetTeamInvoicesDefault = runtime::Default<kGetTeamInvoices>;

// The service; callers reach the operations only through it.
class ClientService {
 public:
  // Needed because clients may be owned and destroyed through this interface.
  virtual ~ClientService() = default;
  virtual runtime::CallResult<GetTeamInvoiceUsageOK> GetTeamInvoiceUsage(
      const GetTeamInvoiceUsageParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<GetTeamInvoicesOK> GetTeamInvoices(
      const GetTeamInvoicesParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual void SetTransport(runtime::CloudTransportPtr transport) = 0;
};

// Both operations return lists, and the constructor hands the base the listing limit for them.
class Client final : public ClientService, public runtime::ServiceClient {
 public:
  // Its answers hold listings.
  Client(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats)
      : ServiceClient(std::move(transport), formats, runtime::kListingAnswerLimit) {}

  runtime::CallResult<GetTeamInvoiceUsageOK> GetTeamInvoiceUsage(
      const GetTeamInvoiceUsageParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  runtime::CallResult<GetTeamInvoicesOK> GetTeamInvoices(const GetTeamInvoicesParams* params,
                                                         const runtime::AuthHeaderWriter& auth,
                                                         const runtime::Options& options = {}) const override;
  // Replaces the transport given to New without building a new client.
  void SetTransport(runtime::CloudTransportPtr transport) override { ReplaceTransport(std::move(transport)); }
};

// formats null: the default registry.
std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats);

}  // namespace vusk::client::invoices
