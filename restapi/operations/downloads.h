/*
 * Each operation on downloads gets one struct of inputs and a set of aliases for the answers it
 * can give. The struct carries the request and the values taken from it; the alias fixes the
 * payload type that goes with a status, so a handler cannot pair a status with the wrong model.
 * Values held as std::optional can be told apart from empty ones, while a plain string is merely
 * empty until it is filled.
 */
#pragma once

// Download operations: creating, listing, controlling and deleting downloads and their items.

#include "pkg/models/models.h"
#include "restapi/operations/declare.h"
#include "restapi/operations/inline_bodies.h"

namespace vusk::restapi::operations {

struct GetDownloadsParams {
  // A plain pointer, here and in the structs below: copying the struct does not keep the request
  // alive, so work that outlasts the request must copy what it needs.
  const Request* HTTPRequest = nullptr;
};
using GetDownloadsOK = OKResponder<std::optional<models::DownloadsResp>>;

struct CreateDownloadParams {
  const Request* HTTPRequest = nullptr;
  std::optional<models::DownloadRequest> CreateDownloadData;
};
using CreateDownloadOK = OKResponder<std::optional<models::CreateDownloadResp>>;
using CreateDownloadRequestProcessed = RequestProcessedResponder<std::optional<models::PartialPackageInfo>>;
using CreateDownloadForbidden = ForbiddenResponder<std::optional<models::CreateDownloadMalwareFailureResp>>;
using CreateDownloadDefault = DefaultResponder;

struct DeleteDownloadsParams {
  const Request* HTTPRequest = nullptr;
  // Unset and set to an empty string are two different states here.
  std::optional<std::string> States;
};
using DeleteDownloadsOK = OKResponder<std::optional<models::OK>>;
using DeleteDownloadsDefault = DefaultResponder;

struct PauseDownloadsParams {
  const Request* HTTPRequest = nullptr;
};
using PauseDownloadsOK = OKResponder<std::optional<models::OK>>;

struct ResumeDownloadsParams {
  const Request* HTTPRequest = nullptr;
};
using ResumeDownloadsOK = OKResponder<std::optional<models::OK>>;

struct GetDownloadStatusParams {
  const Request* HTTPRequest = nullptr;
  std::string DownloadID;
};
using GetDownloadStatusOK = OKResponder<std::optional<models::DownloadStatus>>;
using GetDownloadStatusDefault = DefaultResponder;

struct DeleteDownloadParams {
  const Request* HTTPRequest = nullptr;
  std::optional<models::DeleteDownloadRequest> DeleteDownloadRequest;
  std::string DownloadID;
  // One string here, whereas the pause and resume operations take a models::ItemIDs.
  std::optional<std::string> ItemIds;
  // Has three states: unset, false and true. Testing the optional itself tells only whether a
  // value was given, so read the value as well before acting on it.
  std::optional<bool> RemoveFiles;
};
using DeleteDownloadOK = OKResponder<std::optional<models::OK>>;
using DeleteDownloadDefault = DefaultResponder;

struct SetDownloadFifoRankParams {
  const Request* HTTPRequest = nullptr;
  std::string DownloadID;
  // Held by value, not as an optional: its rank starts at 0, so a rank of 0 does not show whether
  // the caller named one.
  SetDownloadFifoRankBody FifoRank;
};
using SetDownloadFifoRankOK = OKResponder<std::optional<models::OK>>;

struct GetDownloadItemStatusParams {
  const Request* HTTPRequest = nullptr;
  std::string DownloadID;
  std::string ItemID;
};
using GetDownloadItemStatusOK = OKResponder<std::optional<models::TransferItem>>;
using GetDownloadItemStatusDefault = DefaultResponder;

struct PauseDownloadParams {
  const Request* HTTPRequest = nullptr;
  std::string DownloadID;
  std::optional<models::ItemIDs> ItemIDs;
};
using PauseDownloadOK = OKResponder<std::optional<models::OK>>;
using PauseDownloadDefault = DefaultResponder;

struct SetDownloadPriorityParams {
  const Request* HTTPRequest = nullptr;
  std::string DownloadID;
  SetDownloadPriorityBody Priority;
};
using SetDownloadPriorityOK = OKResponder<std::optional<models::OK>>;
using SetDownloadPriorityDefault = DefaultResponder;

struct ResumeDownloadParams {
  const Request* HTTPRequest = nullptr;
  std::string DownloadID;
  std::optional<models::ItemIDs> ItemIDs;
};
using ResumeDownloadOK = OKResponder<std::optional<models::OK>>;
using ResumeDownloadDefault = DefaultResponder;

}  // namespace vusk::restapi::operations
