/*
 * Describes the account part of the REST API as thirteen compile-time operation records: reading,
 * opening and ending a session, resending the confirmation mail, resetting a password, signing up
 * and listing contacts. Nine of them take a request body, and for these a small Param list first
 * ties a member of the operation's params struct to a wire name; the VUSK_OPERATION entry further
 * down then picks that list up through .params. The struct, the list and the entry have to agree
 * on the operation, and the model named in .ok has to match the one in the operation's OK
 * responder alias in account.h.
 */
#include "restapi/operations/account.h"

#include "restapi/operations/vusk_api.h"

namespace vusk::restapi::operations {
namespace {

// The template argument is a pointer to the member that receives the body, so renaming the member
// breaks the build here, while the quoted name is plain text and has to be kept in step by hand.
// The array takes its size from the initializer, so another parameter needs only another row.
constexpr Param kLoginCredentialsParams[] = {
    Body<&LoginCredentialsParams::AuthData>("authData"),
};

// AuthData is a LoginProviderRequest here, the same model that the Google and partner logins use.
// A change to that model therefore reaches three routes at once.
constexpr Param kLoginAuth0Params[] = {
    Body<&LoginAuth0Params::AuthData>("authData"),
};

// Needs its own list although the body model equals the one for Auth0, because the member pointer
// names one particular params struct.
constexpr Param kLoginGoogleParams[] = {
    Body<&LoginGoogleParams::AuthData>("authData"),
};

// The provider is told apart by the route, /login/partner, and not by a parameter: this list has
// the same shape as the Auth0 and Google ones.
constexpr Param kLoginPartnerParams[] = {
    Body<&LoginPartnerParams::AuthData>("authData"),
};

// Takes LoginWithUserTokenRequest rather than the shared provider model, so its fields can change
// without touching the provider logins.
constexpr Param kLoginWithUserTokenParams[] = {
    Body<&LoginWithUserTokenParams::AuthData>("authData"),
};

// From here on the body member is UserData and the wire name "userData"; the login lists above use
// AuthData and "authData".
constexpr Param kResetPasswordParams[] = {
    Body<&ResetPasswordParams::UserData>("userData"),
};

// Unlike the provider logins, each of the three sign-up operations has a request model of its own.
constexpr Param kSignupCredentialsParams[] = {
    Body<&SignupCredentialsParams::UserData>("userData"),
};

// Successful sign-up is declared to answer UserCreatedOK, not the UserInfo that the matching login
// returns.
constexpr Param kSignupAuth0Params[] = {
    Body<&SignupAuth0Params::UserData>("userData"),
};

// Every Param array has the same element type whichever struct it points into, so handing this
// list to another operation would not show up as a type mismatch.
constexpr Param kSignupGoogleParams[] = {
    Body<&SignupGoogleParams::UserData>("userData"),
};

}  // namespace

// The commas inside the braces split the macro's arguments, since braces do not protect them in
// the preprocessor, so VUSK_OPERATION has to accept a variable number. Designated initializers
// must follow the declaration order of the fields, and a field left out keeps its default:
// getLogin has no .params because its struct has no input besides the request. The path alone does
// not identify an operation, as GET /login reads the session and POST /login opens one. The
// consumes_json flag is written by hand and not derived from .params; logout sets it with no list.
VUSK_OPERATION(GetLogin, {.id = "getLogin",
                          .method = "GET",
                          .path = "/login",
                          .tag = "account",
                          .summary = "Who is signed in to the agent",
                          .ok = Ref<models::UserInfo>()})
VUSK_OPERATION(LoginCredentials, {.id = "loginCredentials",
                                  .method = "POST",
                                  .path = "/login",
                                  .tag = "account",
                                  .summary = "Sign the agent in with e-mail and password",
                                  .params = kLoginCredentialsParams,
                                  .ok = Ref<models::UserInfo>(),
                                  .consumes_json = true})
VUSK_OPERATION(LoginAuth0, {.id = "loginAuth0",
                            .method = "POST",
                            .path = "/login/auth0",
                            .tag = "account",
                            .summary = "Sign the agent in with an identity provider token",
                            .params = kLoginAuth0Params,
                            .ok = Ref<models::UserInfo>(),
                            .consumes_json = true})
VUSK_OPERATION(ResendConfirmationEmail, {.id = "resendConfirmationEmail",
                                         .method = "POST",
                                         .path = "/login/email/resend",
                                         .tag = "account",
                                         .summary = "Send the address confirmation mail again",
                                         .ok = Ref<models::OK>()})
VUSK_OPERATION(LoginGoogle, {.id = "loginGoogle",
                             .method = "POST",
                             .path = "/login/google",
                             .tag = "account",
                             .summary = "Sign the agent in with a Google token",
                             .params = kLoginGoogleParams,
                             .ok = Ref<models::UserInfo>(),
                             .consumes_json = true})
VUSK_OPERATION(LoginPartner, {.id = "loginPartner",
                              .method = "POST",
                              .path = "/login/partner",
                              .tag = "account",
                              .summary = "Sign the agent in with a partner token",
                              .params = kLoginPartnerParams,
                              .ok = Ref<models::UserInfo>(),
                              .consumes_json = true})
VUSK_OPERATION(LoginWithUserToken, {.id = "loginWithUserToken",
                                    .method = "POST",
                                    .path = "/login/user_token",
                                    .tag = "account",
                                    .summary = "Sign the agent in with a user token",
                                    .params = kLoginWithUserTokenParams,
                                    .ok = Ref<models::UserInfo>(),
                                    .consumes_json = true})
VUSK_OPERATION(Logout, {.id = "logout",
                        .method = "POST",
                        .path = "/logout",
                        .tag = "account",
                        .summary = "Sign the agent out",
                        .ok = Ref<models::OK>(),
                        .consumes_json = true})
VUSK_OPERATION(ResetPassword, {.id = "resetPassword",
                               .method = "POST",
                               .path = "/reset_password",
                               .tag = "account",
                               .summary = "Ask for a password reset mail",
                               .params = kResetPasswordParams,
                               .ok = Ref<models::OK>(),
                               .consumes_json = true})
VUSK_OPERATION(SignupCredentials, {.id = "signupCredentials",
                                   .method = "POST",
                                   .path = "/signup",
                                   .tag = "account",
                                   .summary = "Create an account with e-mail and password",
                                   .params = kSignupCredentialsParams,
                                   .ok = Ref<models::UserCreatedOK>(),
                                   .consumes_json = true})
VUSK_OPERATION(SignupAuth0, {.id = "signupAuth0",
                             .method = "POST",
                             .path = "/signup/auth0",
                             .tag = "account",
                             .summary = "Create an account with an identity provider token",
                             .params = kSignupAuth0Params,
                             .ok = Ref<models::UserCreatedOK>(),
                             .consumes_json = true})
VUSK_OPERATION(SignupGoogle, {.id = "signupGoogle",
                              .method = "POST",
                              .path = "/signup/google",
                              .tag = "account",
                              .summary = "Create an account with a Google token",
                              .params = kSignupGoogleParams,
                              .ok = Ref<models::UserCreatedOK>(),
                              .consumes_json = true})
VUSK_OPERATION(GetContacts, {.id = "getContacts",
                             .method = "GET",
                             .path = "/contacts",
                             .tag = "account",
                             .summary = "Contacts of the signed-in user",
                             .ok = Ref<models::Contacts>()})

}  // namespace vusk::restapi::operations
