#pragma once

// Account records: sign-in, sign-up and password-reset bodies, the answers of sign-in and sign-up,
// the user's contacts and the backend's validation rules. E-mail addresses here are plain texts.

#include "pkg/models/teams.h"

namespace vusk::models {

struct LoginCredentialRequest {
  std::string Email;  // required
  std::optional<std::string> MfaToken;
  std::string Password;  // required
  VUSK_JSON_RECORD(LoginCredentialRequest)
};

// Sign-in with a token of an outside identity provider.
struct LoginProviderRequest {
  std::string Email;  // required
  std::optional<std::string> MfaToken;
  std::string Token;  // required
  VUSK_JSON_RECORD(LoginProviderRequest)
};

struct LoginWithUserTokenRequest {
  std::string Token;  // required
  VUSK_JSON_RECORD(LoginWithUserTokenRequest)
};

struct ResetPasswordRequest {
  std::string Email;  // required
  VUSK_JSON_RECORD(ResetPasswordRequest)
};

struct SignupCredentialRequest {
  std::string Email;     // required
  std::string Name;      // required
  std::string Password;  // required
  std::string Plan;
  std::string TeamName;
  std::string TeamSubdomain;
  std::string TimeZone;
  VUSK_JSON_RECORD(SignupCredentialRequest)
};

struct SignupAuth0Request {
  std::string Email;  // required
  std::string Name;   // required
  std::string Plan;
  std::string TeamName;
  std::string TeamSubdomain;
  std::string TimeZone;
  std::string Token;  // required: the Auth0 token
  VUSK_JSON_RECORD(SignupAuth0Request)
};

struct SignupGoogleRequest {
  std::string Email;  // required
  std::string Name;   // required
  std::string Plan;
  std::string TeamName;
  std::string TeamSubdomain;
  std::string TimeZone;
  std::string Token;  // required: the Google ID token
  VUSK_JSON_RECORD(SignupGoogleRequest)
};

struct User {
  std::string Email;
  bool EmailConfirmed = false;
  std::string ID;
  std::string Name;
  VUSK_JSON_RECORD(User)
};

struct UserInfo {
  RecordList<UserTeam> Teams;
  std::string Token;
  std::optional<models::User> User;
  VUSK_JSON_RECORD(UserInfo)
};

struct UserCreatedOKTeam {
  std::string ID;
  std::string Name;
  std::string Subdomain;
  VUSK_JSON_RECORD(UserCreatedOKTeam)
};

struct UserCreatedOKUser {
  std::string Email;
  std::string ID;
  std::string Name;
  VUSK_JSON_RECORD(UserCreatedOKUser)
};

struct UserCreatedOK {
  std::optional<UserCreatedOKTeam> Team;
  std::string Token;
  std::optional<UserCreatedOKUser> User;
  VUSK_JSON_RECORD(UserCreatedOK)
};

struct Contact {
  std::string Email;
  std::string UserID;
  VUSK_JSON_RECORD(Contact)
};

struct Contacts : std::vector<std::optional<Contact>> {
  using vector::vector;
  VUSK_JSON_CONTAINER(Contacts)
};

struct ValidationRules {
  std::map<std::string, int64_t> UserPassword;  // the one key "user.password"
  VUSK_JSON_RECORD(ValidationRules)
};

struct ValidationConfig {
  std::optional<ValidationRules> Rules;
  std::string Version;
  VUSK_JSON_RECORD(ValidationConfig)
};

}  // namespace vusk::models
