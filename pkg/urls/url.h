#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "pkg/base/failure.h"
#include "pkg/base/result.h"

namespace vusk::urls {

// The parts of an absolute or relative URL, as typed on the command line or in a link.
struct URL {
  std::string scheme;  // lower case; empty when there is none
  std::string opaque;  // what follows "scheme:" when no "/" does ("mailto:x")
  std::string user;    // user info before "@", still escaped
  std::string host;    // host and port
  std::string path;
  std::string raw_query;
  std::string fragment;
};

// Parses a URL; the second is why it does not parse ("missing protocol scheme"), empty when it
// does. For callers that show the text their own way.
std::pair<URL, std::string> ParseURLParts(std::string_view text);

// Parses a URL; the failure reads `parse "<text>": <why>`.
base::Result<URL> ParseURL(std::string_view text);

}  // namespace vusk::urls
