#pragma once

// Percent escapes of paths and queries, as the router and the binder read them.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vusk::restapi::operations {

// The text with %XX escapes decoded ("+" as a space when plus_is_space); null when an escape is
// malformed.
std::optional<std::string> Unescape(std::string_view text, bool plus_is_space);

struct QueryPairs {
  std::vector<std::pair<std::string, std::string>> pairs;  // in order
  std::string first_error;                                 // the first pair that could not be read
};

// Form decoding of a query: pairs split at "&", "+" a space, escapes decoded; a pair that cannot
// be read is skipped and named in first_error.
QueryPairs ParseQuery(std::string_view query);

}  // namespace vusk::restapi::operations
