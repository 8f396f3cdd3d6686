// The field tables of users, sign-up, user settings and contacts.

#include "client/records/admin/sign_on_payload.h"
#include "client/records/teams/contact.h"
#include "client/records/teams/user.h"
#include "client/records/teams/user_email_record.h"
#include "client/records/teams/user_notifications.h"
#include "client/records/teams/user_settings.h"
#include "client/records/teams/user_sign_up.h"
#include "pkg/jsonmodel/fields.h"

namespace vusk::client::records {

namespace {

using namespace jsonmodel;

// The user and sign-up lists hold the same three providers, as does the list for open join, so a
// new provider has to be added to each of them.
constexpr std::string_view userTypeProviderTypePropEnum[] = {"legacy", "auth0", "google"};
constexpr std::string_view userSignUpTypeProviderTypePropEnum[] = {"legacy", "auth0", "google"};
// Only one kind of quantity can be bought at sign-up; another string in type is refused.
constexpr std::string_view userSignUpPlanQuantitiesItems0TypeTypePropEnum[] = {"recurring_download_usage"};
// These are the states an address in the e-mail history can have.
constexpr std::string_view userEmailRecordTypeStatePropEnum[] = {"pending", "active", "inactive", "expired"};

// Email is the one required field, and it must also have the form of an address. Password and
// Token are plain optional strings that are not marked read-only, so a User being sent can carry
// them, and code that logs or stores the record has to keep that in mind.
// ProfileManagementRestricted and EmailConfirmed are read-only but still std::optional, which
// keeps unset apart from false.
constexpr Field kUserFields[] = {
    F<&User::AuthID>("auth_id", Optional().ReadOnly()),
    F<&User::ClientType>("client_type", Optional()),
    F<&User::Clients>("clients", Settable()),
    F<&User::CreatedAt>("created_at", Always().ReadOnly()),
    F<&User::Email>("email", Required().Email()),
    F<&User::EmailConfirmed>("email_confirmed", Settable().ReadOnly()),
    F<&User::ID>("id", Optional().ReadOnly()),
    F<&User::Level>("level", Optional().ReadOnly()),
    F<&User::MfaFactors>("mfa_factors", Optional().ReadOnly()),
    F<&User::Name>("name", Optional().MaxLength(255)),
    F<&User::Password>("password", Optional()),
    F<&User::PreferredTeamID>("preferred_team_id", Optional()),
    F<&User::PrimaryTeamID>("primary_team_id", Optional().ReadOnly()),
    F<&User::ProfileManagementRestricted>("profile_management_restricted", Settable().ReadOnly()),
    F<&User::ProviderType>("provider_type", Settable().Enum(userTypeProviderTypePropEnum)),
    F<&User::TimeZone>("time_zone", Optional()),
    F<&User::Token>("token", Optional()),
};

// The members are plain bools that start as false, so a missing key and an explicit false look the
// same after reading.
constexpr Field kUserClientsFields[] = {
    F<&UserClients::API>("api", Optional()),
    F<&UserClients::Desktop>("desktop", Optional()),
    F<&UserClients::Web>("web", Optional()),
};

// Email and Name are required, while the team name, subdomain and plan are not. TeamSubdomain has
// only the upper limit of 53 characters, without the lower limit of 3 that Team sets. As with open
// join, no row links Password or Token to ProviderType.
constexpr Field kUserSignUpFields[] = {
    F<&UserSignUp::AffiliateCode>("affiliate_code", Optional()),
    F<&UserSignUp::ClientType>("client_type", Optional()),
    F<&UserSignUp::Email>("email", Required().Email()),
    F<&UserSignUp::GroupID>("group_id", Optional()),
    F<&UserSignUp::Name>("name", Required().MaxLength(255)),
    F<&UserSignUp::Password>("password", Optional()),
    F<&UserSignUp::Plan>("plan", Optional()),
    F<&UserSignUp::PlanQuantities>("plan_quantities", Always()),
    F<&UserSignUp::PromotionCode>("promotion_code", Optional()),
    F<&UserSignUp::ProviderType>("provider_type", Settable().Enum(userSignUpTypeProviderTypePropEnum)),
    F<&UserSignUp::TeamName>("team_name", Optional().MaxLength(255)),
    F<&UserSignUp::TeamSubdomain>("team_subdomain", Optional().MaxLength(53)),
    F<&UserSignUp::TimeZone>("time_zone", Optional()),
    F<&UserSignUp::Token>("token", Optional()),
};

// Both fields are std::optional and required, so a quantity of 0 is present and differs from one
// that was left out.
constexpr Field kUserSignUpPlanQuantitiesItems0Fields[] = {
    F<&UserSignUpPlanQuantitiesItems0::Quantity>("quantity", Required()),
    F<&UserSignUpPlanQuantitiesItems0::Type>("type",
                                             Required().Enum(userSignUpPlanQuantitiesItems0TypeTypePropEnum)),
};

// The object may be missing as a whole, but once present it has to satisfy
// kUserNotificationsFields.
constexpr Field kUserSettingsFields[] = {
    F<&UserSettings::Notifications>("notifications", Settable()),
};

// Announcements must be given, though false is a valid answer.
constexpr Field kUserNotificationsFields[] = {
    F<&UserNotifications::Announcements>("announcements", Required()),
};

// Every field is read-only, so an address is not changed through its history record. State may be
// empty, but otherwise has to be one of the four listed strings.
constexpr Field kUserEmailRecordFields[] = {
    F<&UserEmailRecord::ConfirmedAt>("confirmed_at", Always().ReadOnly()),
    F<&UserEmailRecord::CreatedAt>("created_at", Always().ReadOnly()),
    F<&UserEmailRecord::Email>("email", Optional().ReadOnly()),
    F<&UserEmailRecord::ID>("id", Optional().ReadOnly()),
    F<&UserEmailRecord::State>("state", Optional().Enum(userEmailRecordTypeStatePropEnum).ReadOnly()),
    F<&UserEmailRecord::UpdatedAt>("updated_at", Always().ReadOnly()),
};

// No field is required or read-only, so a caller has to cope with an empty SignOnURL or TeamID.
constexpr Field kSignOnPayloadFields[] = {
    F<&SignOnPayload::Method>("method", Optional()),
    F<&SignOnPayload::SignOnURL>("sign_on_url", Optional()),
    F<&SignOnPayload::SsoRequired>("sso_required", Optional()),
    F<&SignOnPayload::TeamID>("team_id", Optional()),
};

// A contact is created from an e-mail address alone, as ID is read-only.
constexpr Field kContactFields[] = {
    F<&Contact::Email>("email", Required().Email()),
    F<&Contact::ID>("id", Optional().ReadOnly()),
};

}  // namespace

// UserEmailHistory needs no line of its own, because it is a vector of UserEmailRecord and not a
// record.
VUSK_JSON_RECORD_DEFINE(User, kUserFields)
VUSK_JSON_RECORD_DEFINE(UserClients, kUserClientsFields)
VUSK_JSON_RECORD_DEFINE(UserSignUp, kUserSignUpFields)
VUSK_JSON_RECORD_DEFINE(UserSignUpPlanQuantitiesItems0, kUserSignUpPlanQuantitiesItems0Fields)
VUSK_JSON_RECORD_DEFINE(UserSettings, kUserSettingsFields)
VUSK_JSON_RECORD_DEFINE(UserNotifications, kUserNotificationsFields)
VUSK_JSON_RECORD_DEFINE(UserEmailRecord, kUserEmailRecordFields)
VUSK_JSON_RECORD_DEFINE(SignOnPayload, kSignOnPayloadFields)
VUSK_JSON_RECORD_DEFINE(Contact, kContactFields)

}  // namespace vusk::client::records
