/*
 * Parameter structs for portal routes plus the names of their answers, which are instances of the
 * shared responder templates and so add no code of their own; a default-made struct holds a null
 * request pointer until it is filled.
 */
#pragma once

// Portal operations: looking portals up and uploading to them.

#include "pkg/models/models.h"
#include "restapi/operations/declare.h"

namespace vusk::restapi::operations {

// No responders of its own: answered with GetPortalInfoOK and GetPortalInfoDefault.
struct GetPortalInfoByIDParams {
  const Request* HTTPRequest = nullptr;
  std::optional<std::string> AccessCode;
  std::string PortalID;
};

struct GetTeamPortalsParams {
  const Request* HTTPRequest = nullptr;
  std::string TeamID;
};
using GetTeamPortalsOK = OKResponder<std::optional<models::PortalInfos>>;
using GetTeamPortalsDefault = DefaultResponder;

struct CreatePortalUploadParams {
  const Request* HTTPRequest = nullptr;
  std::optional<models::CreatePortalUploadRequest> CreatePortalUploadData;
};
using CreatePortalUploadOK = OKResponder<std::optional<models::CreateUploadResp>>;
using CreatePortalUploadDefault = DefaultResponder;

struct GetPortalInfoParams {
  const Request* HTTPRequest = nullptr;
  // An optional keeps an absent AccessCode apart from an empty one, which the plain Subdomain
  // string cannot do.
  std::optional<std::string> AccessCode;
  std::string Subdomain;
};
using GetPortalInfoOK = OKResponder<std::optional<models::PortalInfo>>;
using GetPortalInfoDefault = DefaultResponder;

}  // namespace vusk::restapi::operations
