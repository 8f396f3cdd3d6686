#pragma once

#include <map>
#include <string>

namespace vusk::client::records {

// The extras that go with a file or a chunk: text keys to text values. It has no rules, so its
// checks always pass and it offers none of its own.
using Metadata = std::map<std::string, std::string>;

}  // namespace vusk::client::records
