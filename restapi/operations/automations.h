/*
 * Declares, for each automation operation, the record its handler receives and names for the
 * answers it can give. BindRequest walks an operation's parameter list and fills the record:
 * AutomationID from the route's path, the optional data member from the body. The handler reads it
 * and returns a responder, whose 200 and default types the aliases name. Aliases make no new
 * types, so CreatePortalDownloadAutomationOK and GetPortalDownloadAutomationOK cannot be told
 * apart by overloading. The binding test pastes Params onto each operation's name and prints
 * fields in declaration order, so renaming a record or moving a field affects it.
 */
#pragma once

// Automation operations: the six kinds of automations, their export and import.

#include "pkg/models/models.h"
#include "restapi/operations/declare.h"

namespace vusk::restapi::operations {

// Listing declares no parameters, so a query such as ?kind=x reaches the handler without being
// read.
struct GetAutomationsParams {
  // Not owned, and not set by BindRequest, which fills only the declared parameters. The binding
  // test expects it to be non-null once a handler runs; a record built by hand starts with null.
  const Request* HTTPRequest = nullptr;
};
using GetAutomationsOK = OKResponder<std::optional<models::AutomationsResp>>;

struct ImportAutomationParams {
  const Request* HTTPRequest = nullptr;
  // Stays unset when the request has no body, while a body of {} does set it, so a handler has to
  // treat the two as different cases. Text that is not JSON, such as nope, is answered with 400
  // before the handler runs.
  std::optional<models::ImportAutomationRequest> AutomationImportData;
};
using ImportAutomationOK = OKResponder<std::optional<models::OK>>;
using ImportAutomationDefault = DefaultResponder;

struct CreateAllPortalsDownloadAutomationParams {
  const Request* HTTPRequest = nullptr;
  // May be absent, but a body that is sent must be complete: {} and null are both answered with
  // 422 naming dst_folder. An effective_time of 0001-01-01T00:00:00Z counts as missing and gives
  // 422, whereas the word soon does not parse and gives 400.
  std::optional<models::CreateAllPortalsDownloadAutomationRequest> AutomationData;
};
using CreateAllPortalsDownloadAutomationOK =
    OKResponder<std::optional<models::AllPortalsDownloadAutomationResp>>;
using CreateAllPortalsDownloadAutomationDefault = DefaultResponder;

struct GetAllPortalsDownloadAutomationParams {
  const Request* HTTPRequest = nullptr;
  // Copied from the decoded path segment. If the route yields no value under that name, the binder
  // leaves the string empty and reports no failure.
  std::string AutomationID;
};
using GetAllPortalsDownloadAutomationOK =
    OKResponder<std::optional<models::AllPortalsDownloadAutomationResp>>;
using GetAllPortalsDownloadAutomationDefault = DefaultResponder;

struct UpdateAllPortalsDownloadAutomationParams {
  const Request* HTTPRequest = nullptr;
  // An update accepts {} where creation answers 422, and the field is then set. With no body at
  // all it stays unset and the handler still runs, so check it before use.
  std::optional<models::UpdateAllPortalsDownloadAutomationRequest> AutomationData;
  // Declared after the body, in the same order as the operation's parameter list; the binding test
  // shows the pair as "set | a1".
  std::string AutomationID;
};
using UpdateAllPortalsDownloadAutomationOK =
    OKResponder<std::optional<models::AllPortalsDownloadAutomationResp>>;
using UpdateAllPortalsDownloadAutomationDefault = DefaultResponder;

struct DeleteAllPortalsDownloadAutomationParams {
  const Request* HTTPRequest = nullptr;
  std::string AutomationID;
};
using DeleteAllPortalsDownloadAutomationOK = OKResponder<std::optional<models::OK>>;
using DeleteAllPortalsDownloadAutomationDefault = DefaultResponder;

struct ExportAllPortalsDownloadAutomationParams {
  const Request* HTTPRequest = nullptr;
  // Each kind has its own export route, so the id alone does not say which kind is meant; the
  // record's type does.
  std::string AutomationID;
};
using ExportAllPortalsDownloadAutomationOK = OKResponder<std::optional<models::ExportAutomationResponse>>;
using ExportAllPortalsDownloadAutomationDefault = DefaultResponder;

struct CreatePortalDownloadAutomationParams {
  const Request* HTTPRequest = nullptr;
  // Creation for a single portal also needs portal_subdomain: a body with folder, time and name
  // but without it is answered with 422.
  std::optional<models::CreatePortalDownloadAutomationRequest> AutomationData;
};
using CreatePortalDownloadAutomationOK = OKResponder<std::optional<models::PortalDownloadAutomationResp>>;
using CreatePortalDownloadAutomationDefault = DefaultResponder;

struct GetPortalDownloadAutomationParams {
  const Request* HTTPRequest = nullptr;
  std::string AutomationID;
};
using GetPortalDownloadAutomationOK = OKResponder<std::optional<models::PortalDownloadAutomationResp>>;
using GetPortalDownloadAutomationDefault = DefaultResponder;

struct UpdatePortalDownloadAutomationParams {
  const Request* HTTPRequest = nullptr;
  std::optional<models::UpdatePortalDownloadAutomationRequest> AutomationData;
  std::string AutomationID;
};
using UpdatePortalDownloadAutomationOK = OKResponder<std::optional<models::PortalDownloadAutomationResp>>;
using UpdatePortalDownloadAutomationDefault = DefaultResponder;

struct DeletePortalDownloadAutomationParams {
  const Request* HTTPRequest = nullptr;
  std::string AutomationID;
};
using DeletePortalDownloadAutomationOK = OKResponder<std::optional<models::OK>>;
using DeletePortalDownloadAutomationDefault = DefaultResponder;

struct ExportPortalDownloadAutomationParams {
  const Request* HTTPRequest = nullptr;
  std::string AutomationID;
};
using ExportPortalDownloadAutomationOK = OKResponder<std::optional<models::ExportAutomationResponse>>;
using ExportPortalDownloadAutomationDefault = DefaultResponder;

struct CreatePortalStreamAutomationParams {
  const Request* HTTPRequest = nullptr;
  // A timeout of 0 counts as missing here and gives 422, while -1 is accepted, so the binder's
  // check is for presence and not for a sensible range.
  std::optional<models::CreatePortalStreamAutomationRequest> AutomationData;
};
using CreatePortalStreamAutomationOK = OKResponder<std::optional<models::PortalStreamAutomationResp>>;
using CreatePortalStreamAutomationDefault = DefaultResponder;

struct GetPortalStreamAutomationParams {
  const Request* HTTPRequest = nullptr;
  std::string AutomationID;
};
using GetPortalStreamAutomationOK = OKResponder<std::optional<models::PortalStreamAutomationResp>>;
using GetPortalStreamAutomationDefault = DefaultResponder;

struct UpdatePortalStreamAutomationParams {
  const Request* HTTPRequest = nullptr;
  // Unlike at creation, a timeout of 0 gets through to the handler.
  std::optional<models::UpdatePortalStreamAutomationRequest> AutomationData;
  std::string AutomationID;
};
using UpdatePortalStreamAutomationOK = OKResponder<std::optional<models::PortalStreamAutomationResp>>;
using UpdatePortalStreamAutomationDefault = DefaultResponder;

struct DeletePortalStreamAutomationParams {
  const Request* HTTPRequest = nullptr;
  std::string AutomationID;
};
using DeletePortalStreamAutomationOK = OKResponder<std::optional<models::OK>>;
using DeletePortalStreamAutomationDefault = DefaultResponder;

struct ExportPortalStreamAutomationParams {
  const Request* HTTPRequest = nullptr;
  std::string AutomationID;
};
using ExportPortalStreamAutomationOK = OKResponder<std::optional<models::ExportAutomationResponse>>;
using ExportPortalStreamAutomationDefault = DefaultResponder;

struct CreatePortalUploadAutomationParams {
  const Request* HTTPRequest = nullptr;
  // Needs sender_email besides name, path and portal_subdomain; leaving it out gives 422.
  std::optional<models::CreatePortalUploadAutomationRequest> AutomationData;
};
using CreatePortalUploadAutomationOK = OKResponder<std::optional<models::PortalUploadAutomationResp>>;
using CreatePortalUploadAutomationDefault = DefaultResponder;

struct GetPortalUploadAutomationParams {
  const Request* HTTPRequest = nullptr;
  std::string AutomationID;
};
using GetPortalUploadAutomationOK = OKResponder<std::optional<models::PortalUploadAutomationResp>>;
using GetPortalUploadAutomationDefault = DefaultResponder;

struct UpdatePortalUploadAutomationParams {
  const Request* HTTPRequest = nullptr;
  std::optional<models::UpdatePortalUploadAutomationRequest> AutomationData;
  // No format is enforced: the segment not%20an%20id is bound as "not an id", so the handler has
  // to cope with ids that match nothing.
  std::string AutomationID;
};
using UpdatePortalUploadAutomationOK = OKResponder<std::optional<models::PortalUploadAutomationResp>>;
using UpdatePortalUploadAutomationDefault = DefaultResponder;

struct DeletePortalUploadAutomationParams {
  const Request* HTTPRequest = nullptr;
  std::string AutomationID;
};
using DeletePortalUploadAutomationOK = OKResponder<std::optional<models::OK>>;
using DeletePortalUploadAutomationDefault = DefaultResponder;

struct ExportPortalUploadAutomationParams {
  const Request* HTTPRequest = nullptr;
  std::string AutomationID;
};
using ExportPortalUploadAutomationOK = OKResponder<std::optional<models::ExportAutomationResponse>>;
using ExportPortalUploadAutomationDefault = DefaultResponder;

struct CreateTeamStreamAutomationParams {
  const Request* HTTPRequest = nullptr;
  // recipient_emails must be present but may be empty: leaving it out gives 422, while [] is
  // accepted.
  std::optional<models::CreateTeamStreamAutomationRequest> AutomationData;
};
using CreateTeamStreamAutomationOK = OKResponder<std::optional<models::TeamStreamAutomationResp>>;
using CreateTeamStreamAutomationDefault = DefaultResponder;

struct GetTeamStreamAutomationParams {
  const Request* HTTPRequest = nullptr;
  std::string AutomationID;
};
using GetTeamStreamAutomationOK = OKResponder<std::optional<models::TeamStreamAutomationResp>>;
using GetTeamStreamAutomationDefault = DefaultResponder;

struct UpdateTeamStreamAutomationParams {
  const Request* HTTPRequest = nullptr;
  std::optional<models::UpdateTeamStreamAutomationRequest> AutomationData;
  std::string AutomationID;
};
using UpdateTeamStreamAutomationOK = OKResponder<std::optional<models::TeamStreamAutomationResp>>;
using UpdateTeamStreamAutomationDefault = DefaultResponder;

struct DeleteTeamStreamAutomationParams {
  const Request* HTTPRequest = nullptr;
  std::string AutomationID;
};
using DeleteTeamStreamAutomationOK = OKResponder<std::optional<models::OK>>;
using DeleteTeamStreamAutomationDefault = DefaultResponder;

struct ExportTeamStreamAutomationParams {
  const Request* HTTPRequest = nullptr;
  std::string AutomationID;
};
using ExportTeamStreamAutomationOK = OKResponder<std::optional<models::ExportAutomationResponse>>;
using ExportTeamStreamAutomationDefault = DefaultResponder;

struct CreateTeamUploadAutomationParams {
  const Request* HTTPRequest = nullptr;
  // A null recipient_emails is refused like a missing one, with 422, and so is a body without
  // timeout.
  std::optional<models::CreateTeamUploadAutomationRequest> AutomationData;
};
using CreateTeamUploadAutomationOK = OKResponder<std::optional<models::TeamUploadAutomationResp>>;
using CreateTeamUploadAutomationDefault = DefaultResponder;

struct GetTeamUploadAutomationParams {
  const Request* HTTPRequest = nullptr;
  std::string AutomationID;
};
using GetTeamUploadAutomationOK = OKResponder<std::optional<models::TeamUploadAutomationResp>>;
using GetTeamUploadAutomationDefault = DefaultResponder;

struct UpdateTeamUploadAutomationParams {
  const Request* HTTPRequest = nullptr;
  // A body that does not parse, such as x, is answered with 400 and never appears here as an unset
  // value.
  std::optional<models::UpdateTeamUploadAutomationRequest> AutomationData;
  std::string AutomationID;
};
using UpdateTeamUploadAutomationOK = OKResponder<std::optional<models::TeamUploadAutomationResp>>;
using UpdateTeamUploadAutomationDefault = DefaultResponder;

struct DeleteTeamUploadAutomationParams {
  const Request* HTTPRequest = nullptr;
  std::string AutomationID;
};
using DeleteTeamUploadAutomationOK = OKResponder<std::optional<models::OK>>;
using DeleteTeamUploadAutomationDefault = DefaultResponder;

struct ExportTeamUploadAutomationParams {
  const Request* HTTPRequest = nullptr;
  std::string AutomationID;
};
using ExportTeamUploadAutomationOK = OKResponder<std::optional<models::ExportAutomationResponse>>;
using ExportTeamUploadAutomationDefault = DefaultResponder;

}  // namespace vusk::restapi::operations
