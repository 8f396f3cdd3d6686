#pragma once

#include <optional>
#include <vector>

#include "client/records/teams/user_email_record.h"

namespace vusk::client::records {

// The e-mail addresses that the current user has had: a JSON array whose absent entries are null.
// Checked with jsonmodel::ValidateEntries and ContextValidateEntries.
using UserEmailHistory = std::vector<std::optional<UserEmailRecord>>;

}  // namespace vusk::client::records
