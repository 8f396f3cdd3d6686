/*
 * Holds the input of each upload operation in its own struct, beside aliases for its answers.
 * uploads.cpp binds the fields by pointer to member, so a field's name and type are part of the
 * route's declaration. An optional field can record that the caller sent nothing, while a plain
 * one cannot. Aliases with the same definition, such as those for models::OK, are one type and
 * cannot be told apart by overloads.
 */
#pragma once

// Upload operations: creating, listing, controlling and deleting uploads, their items and links.

#include "pkg/models/models.h"
#include "restapi/operations/declare.h"
#include "restapi/operations/inline_bodies.h"

namespace vusk::restapi::operations {

struct GetUploadsParams {
  const Request* HTTPRequest = nullptr;
};
using GetUploadsOK = OKResponder<std::optional<models::UploadsResp>>;

struct CreateTeamUploadParams {
  const Request* HTTPRequest = nullptr;
  // Test before use: dereferencing an empty optional is undefined behaviour.
  std::optional<models::CreateTeamUploadRequest> CreateUploadData;
};
using CreateTeamUploadOK = OKResponder<std::optional<models::CreateUploadResp>>;
using CreateTeamUploadDefault = DefaultResponder;

// Failures are answered with DeleteDownloadsDefault, of the same shape.
struct DeleteUploadsParams {
  const Request* HTTPRequest = nullptr;
  // A single string even when it names states in the plural; unset means that none was given.
  std::optional<std::string> States;
};
using DeleteUploadsOK = OKResponder<std::optional<models::OK>>;

struct PauseUploadsParams {
  const Request* HTTPRequest = nullptr;
};
using PauseUploadsOK = OKResponder<std::optional<models::OK>>;

struct ResumeUploadsParams {
  const Request* HTTPRequest = nullptr;
};
using ResumeUploadsOK = OKResponder<std::optional<models::OK>>;

struct GetUploadStatusParams {
  const Request* HTTPRequest = nullptr;
  std::string UploadID;
};
using GetUploadStatusOK = OKResponder<std::optional<models::UploadStatus>>;
using GetUploadStatusDefault = DefaultResponder;

struct AddFilesToUploadParams {
  const Request* HTTPRequest = nullptr;
  // Optional although the id below is not: the id is a segment of the path, which the route cannot
  // match without.
  std::optional<models::AddUploadRequest> AddUploadData;
  std::string UploadID;
};
using AddFilesToUploadOK = OKResponder<std::optional<models::OK>>;
using AddFilesToUploadDefault = DefaultResponder;

struct DeleteUploadParams {
  const Request* HTTPRequest = nullptr;
  // Bound to the JSON body, while ItemIds below is bound to the query string. The member has the
  // same name as its type, so the models:: qualifier has to stay.
  std::optional<models::ItemIDs> ItemIDs;
  std::optional<std::string> ItemIds;
  std::string UploadID;
};
using DeleteUploadOK = OKResponder<std::optional<models::OK>>;
using DeleteUploadDefault = DefaultResponder;

struct SetUploadFifoRankParams {
  const Request* HTTPRequest = nullptr;
  // Held by value, so without a bound body it is simply a default-constructed
  // SetUploadFifoRankBody.
  SetUploadFifoRankBody FifoRank;
  std::string UploadID;
};
using SetUploadFifoRankOK = OKResponder<std::optional<models::OK>>;

struct FinalizeUploadParams {
  const Request* HTTPRequest = nullptr;
  std::string UploadID;
};
using FinalizeUploadOK = OKResponder<std::optional<models::OK>>;
using FinalizeUploadDefault = DefaultResponder;

struct GetUploadItemStatusParams {
  const Request* HTTPRequest = nullptr;
  // Goes together with UploadID, as the path names an item within its upload.
  std::string ItemID;
  std::string UploadID;
};
using GetUploadItemStatusOK = OKResponder<std::optional<models::TransferItem>>;
using GetUploadItemStatusDefault = DefaultResponder;

struct CreateUploadLinkParams {
  const Request* HTTPRequest = nullptr;
  std::optional<models::CreateLinkRequest> CreateLinkData;
  std::string UploadID;
};
using CreateUploadLinkOK = OKResponder<std::optional<models::LinkInfo>>;
using CreateUploadLinkDefault = DefaultResponder;

struct PauseUploadParams {
  const Request* HTTPRequest = nullptr;
  // Unset when no list was bound, which is not the same as a list without entries.
  std::optional<models::ItemIDs> ItemIDs;
  std::string UploadID;
};
using PauseUploadOK = OKResponder<std::optional<models::OK>>;
using PauseUploadDefault = DefaultResponder;

struct SetUploadPriorityParams {
  const Request* HTTPRequest = nullptr;
  // Also held by value; nothing in the struct tells a default from a value that was sent.
  SetUploadPriorityBody Priority;
  std::string UploadID;
};
using SetUploadPriorityOK = OKResponder<std::optional<models::OK>>;
using SetUploadPriorityDefault = DefaultResponder;

struct ResumeUploadParams {
  const Request* HTTPRequest = nullptr;
  std::optional<models::ItemIDs> ItemIDs;
  std::string UploadID;
};
using ResumeUploadOK = OKResponder<std::optional<models::OK>>;
using ResumeUploadDefault = DefaultResponder;

struct GetUploadLinkParams {
  const Request* HTTPRequest = nullptr;
  std::string ID;
  // Kept optional so that a link read without a password differs from one read with an empty
  // password.
  std::optional<std::string> Password;
  std::string Secret;
};
using GetUploadLinkOK = OKResponder<std::optional<models::LinkInfo>>;
using GetUploadLinkRequestProcessed = RequestProcessedResponder<std::optional<models::LinkInfo>>;
using GetUploadLinkDefault = DefaultResponder;

}  // namespace vusk::restapi::operations
