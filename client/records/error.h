#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// One entry of the errors of an Error (also called CloudErrorItem); keys it does not name are kept with their
// values.
struct ErrorErrorsItems0 {
  std::optional<std::string> Code{};
  std::string Msg{};
  std::optional<std::string> Type{};
  std::map<std::string, jsonmodel::Any> ErrorErrorsItems0AdditionalProperties{};
  VUSK_JSON_RECORD(ErrorErrorsItems0)
};

// The error body of every failed backend call (also called CloudError).
struct Error {
  std::optional<int64_t> Code{};
  std::vector<std::optional<ErrorErrorsItems0>> Errors{};
  std::optional<std::string> Message{};
  VUSK_JSON_RECORD(Error)
};

using CloudError = Error;
using CloudErrorItem = ErrorErrorsItems0;

}  // namespace vusk::client::records
