/*
 * Gives each settings operation a struct for its decoded request and, where it has answers of its
 * own, aliases for them. The structs are plain aggregates: HTTPRequest is common to them, and the
 * remaining fields are the ones that the parameter tables in settings.cpp point to. The responder
 * names are aliases, not new types, so two operations with the same payload have the same
 * responder type; this is what lets some setters answer with another operation's alias.
 */
#pragma once

// Settings operations: rate limits, network interfaces, FIFO mode, workers and disk write modes.

#include "pkg/models/models.h"
#include "restapi/operations/declare.h"
#include "restapi/operations/inline_bodies.h"

namespace vusk::restapi::operations {

// The OK alias below holds its payload directly, while the other OK aliases in this header wrap
// theirs in std::optional. An answer without a value can therefore not be expressed for this
// operation.
struct GetDiskJobCountStatusParams {
  // A plain pointer that the struct neither owns nor deletes. Copies of the struct share it, so
  // none of them may use it once the request is gone, and it stays null until someone sets it.
  const Request* HTTPRequest = nullptr;
};
using GetDiskJobCountStatusOK = OKResponder<models::DiskJobCountStatus>;

struct GetDiskWriteModesParams {
  const Request* HTTPRequest = nullptr;
};
using GetDiskWriteModesOK = OKResponder<std::optional<models::DiskWriteModesStatus>>;

// Success is answered with GetDiskWriteModesOK.
struct SetDiskWriteModesParams {
  const Request* HTTPRequest = nullptr;
  // Inside the struct the bare name DiskWriteModesStatus means this member, so the model has to be
  // written with its models:: qualifier.
  std::optional<models::DiskWriteModesStatus> DiskWriteModesStatus;
};
using SetDiskWriteModesDefault = DefaultResponder;

struct RecalibrateAutomaticDiskWriteModesParams {
  const Request* HTTPRequest = nullptr;
  // Starts as an empty list, and there is no separate mark for a list that was not sent.
  std::vector<std::string> DiskIDs;
};
using RecalibrateAutomaticDiskWriteModesOK = OKResponder<std::optional<models::OK>>;

struct GetGlobalDownloadRateLimitParams {
  const Request* HTTPRequest = nullptr;
};
using GetGlobalDownloadRateLimitOK = OKResponder<std::optional<models::RateLimitResp>>;
using GetGlobalDownloadRateLimitDefault = DefaultResponder;

// Success is answered with SetInterfaceDownloadRateLimitOK.
struct SetGlobalDownloadRateLimitParams {
  const Request* HTTPRequest = nullptr;
  // Test this before dereferencing: it starts empty, and reading an empty optional through * is
  // undefined behaviour.
  std::optional<models::RateLimitRequest> RateLimitData;
};
using SetGlobalDownloadRateLimitDefault = DefaultResponder;

struct GetInterfaceDownloadRateLimitParams {
  const Request* HTTPRequest = nullptr;
  std::string IfaceID;
};
using GetInterfaceDownloadRateLimitOK = OKResponder<std::optional<models::RateLimitResp>>;
using GetInterfaceDownloadRateLimitDefault = DefaultResponder;

struct SetInterfaceDownloadRateLimitParams {
  const Request* HTTPRequest = nullptr;
  // Comes from the {iface_id} segment of the route, not from the body, so the limit itself does
  // not have to repeat it.
  std::string IfaceID;
  std::optional<models::RateLimitRequest> RateLimitData;
};
using SetInterfaceDownloadRateLimitOK = OKResponder<std::optional<models::OK>>;
using SetInterfaceDownloadRateLimitDefault = DefaultResponder;

struct GetDownloadRateLimitsParams {
  const Request* HTTPRequest = nullptr;
};
using GetDownloadRateLimitsOK = OKResponder<std::optional<models::RateLimitsResp>>;

// No responders of its own: answered with SetInterfaceDownloadRateLimitOK and ...Default.
struct SetDownloadRateLimitsParams {
  const Request* HTTPRequest = nullptr;
  // Held by value, so the type cannot tell a missing body from a default-constructed one, unlike
  // the optional in the single-limit structs.
  models::RateLimitsRequest RateLimitData;
};

struct GetGlobalUploadRateLimitParams {
  const Request* HTTPRequest = nullptr;
};
using GetGlobalUploadRateLimitOK = OKResponder<std::optional<models::RateLimitResp>>;
using GetGlobalUploadRateLimitDefault = DefaultResponder;

// Success is answered with SetInterfaceUploadRateLimitOK.
struct SetGlobalUploadRateLimitParams {
  const Request* HTTPRequest = nullptr;
  std::optional<models::RateLimitRequest> RateLimitData;
};
using SetGlobalUploadRateLimitDefault = DefaultResponder;

struct GetInterfaceUploadRateLimitParams {
  const Request* HTTPRequest = nullptr;
  std::string IfaceID;
};
using GetInterfaceUploadRateLimitOK = OKResponder<std::optional<models::RateLimitResp>>;
using GetInterfaceUploadRateLimitDefault = DefaultResponder;

struct SetInterfaceUploadRateLimitParams {
  const Request* HTTPRequest = nullptr;
  std::string IfaceID;
  std::optional<models::RateLimitRequest> RateLimitData;
};
using SetInterfaceUploadRateLimitOK = OKResponder<std::optional<models::OK>>;
using SetInterfaceUploadRateLimitDefault = DefaultResponder;

struct GetUploadRateLimitsParams {
  const Request* HTTPRequest = nullptr;
};
using GetUploadRateLimitsOK = OKResponder<std::optional<models::RateLimitsResp>>;

// No responders of its own: answered with SetInterfaceUploadRateLimitOK and ...Default.
struct SetUploadRateLimitsParams {
  const Request* HTTPRequest = nullptr;
  // The plural RateLimitsRequest covers a set of limits; the field shares its name with the
  // singular RateLimitRequest fields above.
  models::RateLimitsRequest RateLimitData;
};

struct GetFifoModeStatusParams {
  const Request* HTTPRequest = nullptr;
};
using GetFifoModeStatusOK = OKResponder<std::optional<models::FifoModeStatus>>;

struct SetFifoModeStatusParams {
  const Request* HTTPRequest = nullptr;
  std::optional<models::FifoModeStatus> FifoModeStatus;
};
using SetFifoModeStatusOK = OKResponder<std::optional<models::FifoModeStatus>>;
using SetFifoModeStatusDefault = DefaultResponder;

struct GetMulticonnectEnabledParams {
  const Request* HTTPRequest = nullptr;
};
using GetMulticonnectEnabledOK = OKResponder<std::optional<models::EnabledStatus>>;

struct SetMulticonnectEnabledParams {
  const Request* HTTPRequest = nullptr;
  std::optional<models::EnabledStatus> EnabledStatus;
};
using SetMulticonnectEnabledOK = OKResponder<std::optional<models::EnabledStatus>>;
using SetMulticonnectEnabledDefault = DefaultResponder;

struct SetMulticonnectIfaceEnabledParams {
  const Request* HTTPRequest = nullptr;
  std::optional<models::EnabledStatus> EnabledStatus;
  // Names the interface to switch, while EnabledStatus carries the new state; both are needed to
  // carry out the request.
  std::string ID;
};
using SetMulticonnectIfaceEnabledOK = OKResponder<std::optional<models::OK>>;
using SetMulticonnectIfaceEnabledDefault = DefaultResponder;

struct GetMulticonnectStatusParams {
  const Request* HTTPRequest = nullptr;
};
using GetMulticonnectStatusOK = OKResponder<std::optional<models::MulipathStatus>>;

struct GetWorkerCountParams {
  const Request* HTTPRequest = nullptr;
};
using GetWorkerCountOK = OKResponder<std::optional<models::WorkerCountResp>>;

struct SetWorkerCountParams {
  const Request* HTTPRequest = nullptr;
  // Needs no test for presence, as it is a value and not an optional; a check of the number has to
  // look inside it.
  SetWorkerCountBody Count;
};
using SetWorkerCountOK = OKResponder<std::optional<models::WorkerCountResp>>;
using SetWorkerCountDefault = DefaultResponder;

}  // namespace vusk::restapi::operations
