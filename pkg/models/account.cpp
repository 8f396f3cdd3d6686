#include "pkg/models/account.h"

#include "pkg/models/table.h"

namespace vusk::models {
namespace {
using namespace table;

constexpr Field kLoginCredentialRequestFields[] = {
    F<&LoginCredentialRequest::Email>("email", Required()),
    F<&LoginCredentialRequest::MfaToken>("mfa_token", Settable()),
    F<&LoginCredentialRequest::Password>("password", Required()),
};

constexpr Field kLoginProviderRequestFields[] = {
    F<&LoginProviderRequest::Email>("email", Required()),
    F<&LoginProviderRequest::MfaToken>("mfa_token", Settable()),
    F<&LoginProviderRequest::Token>("token", Required()),
};

constexpr Field kLoginWithUserTokenRequestFields[] = {
    F<&LoginWithUserTokenRequest::Token>("token", Required()),
};

constexpr Field kResetPasswordRequestFields[] = {
    F<&ResetPasswordRequest::Email>("email", Required()),
};

constexpr Field kSignupCredentialRequestFields[] = {
    F<&SignupCredentialRequest::Email>("email", Required()),
    F<&SignupCredentialRequest::Name>("name", Required()),
    F<&SignupCredentialRequest::Password>("password", Required()),
    F<&SignupCredentialRequest::Plan>("plan", Optional()),
    F<&SignupCredentialRequest::TeamName>("team_name", Optional()),
    F<&SignupCredentialRequest::TeamSubdomain>("team_subdomain", Optional()),
    F<&SignupCredentialRequest::TimeZone>("time_zone", Optional()),
};

constexpr Field kSignupAuth0RequestFields[] = {
    F<&SignupAuth0Request::Email>("email", Required()),
    F<&SignupAuth0Request::Name>("name", Required()),
    F<&SignupAuth0Request::Plan>("plan", Optional()),
    F<&SignupAuth0Request::TeamName>("team_name", Optional()),
    F<&SignupAuth0Request::TeamSubdomain>("team_subdomain", Optional()),
    F<&SignupAuth0Request::TimeZone>("time_zone", Optional()),
    F<&SignupAuth0Request::Token>("token", Required()),
};

constexpr Field kSignupGoogleRequestFields[] = {
    F<&SignupGoogleRequest::Email>("email", Required()),
    F<&SignupGoogleRequest::Name>("name", Required()),
    F<&SignupGoogleRequest::Plan>("plan", Optional()),
    F<&SignupGoogleRequest::TeamName>("team_name", Optional()),
    F<&SignupGoogleRequest::TeamSubdomain>("team_subdomain", Optional()),
    F<&SignupGoogleRequest::TimeZone>("time_zone", Optional()),
    F<&SignupGoogleRequest::Token>("token", Required()),
};

constexpr Field kUserFields[] = {
    F<&User::Email>("email", AlwaysRO()),
    F<&User::EmailConfirmed>("email_confirmed", AlwaysRO()),
    F<&User::ID>("id", AlwaysRO()),
    F<&User::Name>("name", AlwaysRO()),
};

constexpr Field kUserInfoFields[] = {
    F<&UserInfo::Teams>("teams", AlwaysRO()),
    F<&UserInfo::Token>("token", AlwaysRO()),
    // Every sign-in and the sign-in status answer with the user.
    F<&UserInfo::User>("user", Settable().ReadOnly().With(Rules::kAlwaysSet)),
};

constexpr Field kUserCreatedOKTeamFields[] = {
    F<&UserCreatedOKTeam::ID>("id", OptionalRO()),
    F<&UserCreatedOKTeam::Name>("name", OptionalRO()),
    F<&UserCreatedOKTeam::Subdomain>("subdomain", OptionalRO()),
};

constexpr Field kUserCreatedOKUserFields[] = {
    F<&UserCreatedOKUser::Email>("email", OptionalRO()),
    F<&UserCreatedOKUser::ID>("id", OptionalRO()),
    F<&UserCreatedOKUser::Name>("name", OptionalRO()),
};

constexpr Field kUserCreatedOKFields[] = {
    F<&UserCreatedOK::Team>("team", Settable()),
    F<&UserCreatedOK::Token>("token", AlwaysRO()),
    F<&UserCreatedOK::User>("user", Settable()),
};

constexpr Field kContactFields[] = {
    F<&Contact::Email>("email", OptionalRO()),
    F<&Contact::UserID>("user_id", OptionalRO()),
};

constexpr Field kValidationRulesFields[] = {
    F<&ValidationRules::UserPassword>("user.password", OptionalRO()),
};

constexpr Field kValidationConfigFields[] = {
    F<&ValidationConfig::Rules>("rules", Settable()),
    F<&ValidationConfig::Version>("version", OptionalRO()),
};

}  // namespace

VUSK_MODEL(LoginCredentialRequest, kLoginCredentialRequestFields)
VUSK_MODEL(LoginProviderRequest, kLoginProviderRequestFields)
VUSK_MODEL(LoginWithUserTokenRequest, kLoginWithUserTokenRequestFields)
VUSK_MODEL(ResetPasswordRequest, kResetPasswordRequestFields)
VUSK_MODEL(SignupCredentialRequest, kSignupCredentialRequestFields)
VUSK_MODEL(SignupAuth0Request, kSignupAuth0RequestFields)
VUSK_MODEL(SignupGoogleRequest, kSignupGoogleRequestFields)
VUSK_MODEL(User, kUserFields)
VUSK_MODEL(UserInfo, kUserInfoFields)
VUSK_MODEL(UserCreatedOKTeam, kUserCreatedOKTeamFields, .inline_schema = true)
VUSK_MODEL(UserCreatedOKUser, kUserCreatedOKUserFields, .inline_schema = true)
VUSK_MODEL(UserCreatedOK, kUserCreatedOKFields)
VUSK_MODEL(Contact, kContactFields)
VUSK_MODEL_CONTAINER(Contacts, AlwaysRO())
VUSK_MODEL(ValidationRules, kValidationRulesFields)
VUSK_MODEL(ValidationConfig, kValidationConfigFields)

}  // namespace vusk::models
