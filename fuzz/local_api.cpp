// One request of the local API through its real router, key check, media rules and binder, up
// to the operation's slot (left unfilled: it answers that it is not implemented, so no service
// is needed). Input: the method on the first line, the target on the second, header lines
// "Name: value" up to an empty line, then the body.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "restapi/configure_api.h"
#include "restapi/operations/vusk_api.h"

namespace {

using namespace vusk::restapi;

const operations::HTTPHandler& Handler() {
  static auto* api = operations::NewVuskAPI(operations::Document{.json = "{}", .title = "fuzz"}).release();
  static const operations::HTTPHandler handler = configureAPIHandlers(*api, {.secret_key = "k"});
  return handler;
}

std::string_view NextLine(std::string_view& in) {
  size_t nl = in.find('\n');
  std::string_view line = in.substr(0, nl);
  in.remove_prefix(nl == std::string_view::npos ? in.size() : nl + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  operations::Request req;
  req.method = std::string(NextLine(in));
  req.target = std::string(NextLine(in));
  for (std::string_view line = NextLine(in); !line.empty(); line = NextLine(in)) {
    size_t colon = line.find(':');
    std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    req.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  req.body = std::string(in);
  if (!req.body.empty()) req.content_length = static_cast<int64_t>(req.body.size());
  operations::Response w;
  Handler()(req, w);
  // Every answer is a real status.
  if (w.status < 100 || w.status > 599) std::abort();
  return 0;
}
