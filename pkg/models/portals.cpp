/*
 * Describes the portal records to the JSON layer: tables give each member its key and rules, and
 * the model lines at the end register them. The list of portals has no table, since it is written
 * as a bare array of PortalInfo entries.
 */
#include "pkg/models/portals.h"

#include "pkg/models/table.h"

namespace vusk::models {
namespace {
using namespace table;

constexpr Field kPortalInfoBrandingFields[] = {
    F<&PortalInfoBranding::BackgroundURL>("background_url", AlwaysRO()),
    F<&PortalInfoBranding::LogoURL>("logo_url", AlwaysRO()),
    F<&PortalInfoBranding::PrimaryColor>("primary_color", AlwaysRO()),
};

// The length limit on options applies to each string, not to the list. Although only name, type
// and visibility are checked as Required(), the answer's definition lists options as required too,
// because Always() writes it every time.
constexpr Field kPortalMetadataFormFieldFields[] = {
    F<&PortalMetadataFormField::DefaultValue>("default_value", Optional().MaxLength(255)),
    F<&PortalMetadataFormField::Description>("description", Optional().MaxLength(255)),
    F<&PortalMetadataFormField::Label>("label", Optional().MaxLength(255)),
    F<&PortalMetadataFormField::Name>("name", Required().MaxLength(255)),
    F<&PortalMetadataFormField::Options>("options", Always().MaxLength(255)),
    F<&PortalMetadataFormField::Position>("position", Optional()),
    F<&PortalMetadataFormField::Type>("type", Required().Enum(kPortalMetadataFormFieldTypes)),
    F<&PortalMetadataFormField::Visibility>("visibility",
                                            Required().Enum(kPortalMetadataFormFieldVisibilities)),
};

constexpr Field kPortalInfoFields[] = {
    F<&PortalInfo::AccessCodeRequired>("access_code_required", AlwaysRO()),
    F<&PortalInfo::Active>("active", AlwaysRO()),
    F<&PortalInfo::Branding>("branding", AlwaysRO()),
    F<&PortalInfo::FormDataRequired>("form_data_required", AlwaysRO()),
    F<&PortalInfo::ID>("id", AlwaysRO()),
    F<&PortalInfo::Message>("message", AlwaysRO()),
    F<&PortalInfo::Metadata>("metadata", AlwaysRO()),
    F<&PortalInfo::Name>("name", AlwaysRO()),
    F<&PortalInfo::Subdomain>("subdomain", AlwaysRO()),
};

}  // namespace

// The inline setting has the branding described inside PortalInfo's definition instead of under a
// name of its own.
VUSK_MODEL(PortalInfoBranding, kPortalInfoBrandingFields, .inline_schema = true)
VUSK_MODEL(PortalMetadataFormField, kPortalMetadataFormFieldFields)
VUSK_MODEL(PortalInfo, kPortalInfoFields)
VUSK_MODEL_CONTAINER(PortalInfos, AlwaysRO())

}  // namespace vusk::models
