/*
 * Gives response bodies their form in error messages by delegating to errors::QuotedBody.
 */
#pragma once

#include <string>
#include <string_view>

#include "pkg/errors/url_error.h"

namespace vusk::uploader {

inline std::string quotedBody(std::string_view body) { return errors::QuotedBody(body); }

}  // namespace vusk::uploader
