#pragma once

#include <string>
#include <string_view>

namespace vusk::uploader {

// A backend or storage answer as a message may quote it: every URL in it without its query
// string (presigned links carry their signature there), cut to a short prefix.
std::string quotedBody(std::string_view body);

}  // namespace vusk::uploader
