// The field tables of the backend's version, configuration and validation rules.

#include "client/records/admin/system_config.h"
#include "client/records/admin/system_version.h"
#include "client/records/admin/validation_config.h"
#include "client/records/admin/validation_rules.h"
#include "pkg/jsonmodel/fields.h"

namespace vusk::client::records {

namespace {

using namespace jsonmodel;

// All three members are marked Optional; the table ties each to its snake_case name, such as
// BuildTime to "build_time".
constexpr Field kSystemVersionFields[] = {
    F<&SystemVersion::BuildTime>("build_time", Optional()),
    F<&SystemVersion::Hash>("hash", Optional()),
    F<&SystemVersion::Number>("number", Optional()),
};

constexpr Field kSystemConfigFields[] = {
    F<&SystemConfig::Environment>("environment", Optional()),
};

// Only the rules lack the ReadOnly mark; the banned passwords and the version carry it.
constexpr Field kValidationConfigFields[] = {
    F<&ValidationConfig::BannedPasswords>("banned_passwords", Always().ReadOnly()),
    F<&ValidationConfig::Rules>("rules", Settable()),
    F<&ValidationConfig::Version>("version", Optional().ReadOnly()),
};

// The wire name contains a dot, which a C++ member name cannot, so the two must be paired by hand.
constexpr Field kValidationRulesFields[] = {
    F<&ValidationRules::UserPassword>("user.password", Optional()),
};

}  // namespace

// These stand outside the unnamed namespace because they define parts of records declared in
// vusk::client::records, while the tables remain private to this source.
VUSK_JSON_RECORD_DEFINE(SystemVersion, kSystemVersionFields)
VUSK_JSON_RECORD_DEFINE(SystemConfig, kSystemConfigFields)
VUSK_JSON_RECORD_DEFINE(ValidationConfig, kValidationConfigFields)
VUSK_JSON_RECORD_DEFINE(ValidationRules, kValidationRulesFields)

}  // namespace vusk::client::records
