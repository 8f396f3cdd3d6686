#pragma once

#include <map>
#include <optional>
#include <string>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// One answer of a sender to one field of a portal's form.
struct MetadataFormSubmissionAnon {
  std::optional<std::string> Value{};
  VUSK_JSON_RECORD(MetadataFormSubmissionAnon)
};

// A sender's answers to a portal's form, keyed by the field's name: a JSON object with free keys
// ({} when empty). Checked with jsonmodel::ValidateEntries and ContextValidateEntries, which pass
// over answers without a value and name a failure by its answer's key ("title.value"; an answer
// under the empty key keeps the plain "value").
using MetadataFormSubmission = std::map<std::string, MetadataFormSubmissionAnon>;

}  // namespace vusk::client::records
