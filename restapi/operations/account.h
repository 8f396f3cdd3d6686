/*
 * Declares, for each account operation, the struct its input arrives in and two aliases for its
 * answers, one for success and one for the default case. The Param lists in account.cpp point at
 * the AuthData and UserData members, so those members are part of the binding and cannot be
 * renamed here alone. The model inside each OK alias is repeated in the .ok field of the same
 * operation there, and the two have to be changed together.
 */
#pragma once

// Account operations: sign-in, sign-up, sign-out, password reset and contacts.

#include "pkg/models/models.h"
#include "restapi/operations/declare.h"

namespace vusk::restapi::operations {

struct GetLoginParams {
  // A plain pointer that the struct does not own: copying the params copies only the address, so
  // the request has to outlive every copy. It stays null until someone sets it, here and in the
  // structs below.
  const Request* HTTPRequest = nullptr;
};
using GetLoginOK = OKResponder<std::optional<models::UserInfo>>;
using GetLoginDefault = DefaultResponder;

struct LoginCredentialsParams {
  const Request* HTTPRequest = nullptr;
  // Starts out empty, which lets a body that was never filled in be told from one whose fields
  // merely hold defaults. Test it before dereferencing.
  std::optional<models::LoginCredentialRequest> AuthData;
};
using LoginCredentialsOK = OKResponder<std::optional<models::UserInfo>>;
using LoginCredentialsDefault = DefaultResponder;

struct LoginAuth0Params {
  const Request* HTTPRequest = nullptr;
  std::optional<models::LoginProviderRequest> AuthData;
};
using LoginAuth0OK = OKResponder<std::optional<models::UserInfo>>;
using LoginAuth0Default = DefaultResponder;

// Carries no address to send to; the operation has no declared parameter either.
struct ResendConfirmationEmailParams {
  const Request* HTTPRequest = nullptr;
};
using ResendConfirmationEmailOK = OKResponder<std::optional<models::OK>>;
using ResendConfirmationEmailDefault = DefaultResponder;

struct LoginGoogleParams {
  const Request* HTTPRequest = nullptr;
  std::optional<models::LoginProviderRequest> AuthData;
};
using LoginGoogleOK = OKResponder<std::optional<models::UserInfo>>;
using LoginGoogleDefault = DefaultResponder;

struct LoginPartnerParams {
  const Request* HTTPRequest = nullptr;
  std::optional<models::LoginProviderRequest> AuthData;
};
using LoginPartnerOK = OKResponder<std::optional<models::UserInfo>>;
using LoginPartnerDefault = DefaultResponder;

struct LoginWithUserTokenParams {
  const Request* HTTPRequest = nullptr;
  std::optional<models::LoginWithUserTokenRequest> AuthData;
};
using LoginWithUserTokenOK = OKResponder<std::optional<models::UserInfo>>;
using LoginWithUserTokenDefault = DefaultResponder;

struct LogoutParams {
  const Request* HTTPRequest = nullptr;
};
using LogoutOK = OKResponder<std::optional<models::OK>>;
using LogoutDefault = DefaultResponder;

struct ResetPasswordParams {
  const Request* HTTPRequest = nullptr;
  // Optional for the same reason as AuthData above, so an empty value has to be handled before
  // use.
  std::optional<models::ResetPasswordRequest> UserData;
};
using ResetPasswordOK = OKResponder<std::optional<models::OK>>;
using ResetPasswordDefault = DefaultResponder;

struct SignupCredentialsParams {
  const Request* HTTPRequest = nullptr;
  std::optional<models::SignupCredentialRequest> UserData;
};
using SignupCredentialsOK = OKResponder<std::optional<models::UserCreatedOK>>;
using SignupCredentialsDefault = DefaultResponder;

struct SignupAuth0Params {
  const Request* HTTPRequest = nullptr;
  std::optional<models::SignupAuth0Request> UserData;
};
using SignupAuth0OK = OKResponder<std::optional<models::UserCreatedOK>>;
using SignupAuth0Default = DefaultResponder;

struct SignupGoogleParams {
  const Request* HTTPRequest = nullptr;
  std::optional<models::SignupGoogleRequest> UserData;
};
using SignupGoogleOK = OKResponder<std::optional<models::UserCreatedOK>>;
using SignupGoogleDefault = DefaultResponder;

// No paging or filter members, so the request pointer is the sole input.
struct GetContactsParams {
  const Request* HTTPRequest = nullptr;
};
using GetContactsOK = OKResponder<std::optional<models::Contacts>>;
using GetContactsDefault = DefaultResponder;

}  // namespace vusk::restapi::operations
