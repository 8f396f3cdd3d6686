// The agent's command line (each line one argument) through its own flag set, then the values
// it reads later: the chunk size as a byte size, durations printed and read back.

#include "pkg/flags/flags.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/options.h"
#include "pkg/base/bytesize.h"
#include "pkg/base/text.h"

namespace {

// A printed duration must read back as the same duration.
void CheckRoundTrip(std::chrono::nanoseconds d) {
  const std::string text = vusk::base::FormatDuration(d);
  auto back = vusk::base::ParseDuration(text);
  if (!back || *back != d) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  for (size_t start = 0; start <= in.size();) {
    size_t nl = in.find('\n', start);
    if (nl == std::string_view::npos) nl = in.size();
    args.emplace_back(in.substr(start, nl - start));
    start = nl + 1;
  }

  vusk::app::Options opts;
  vusk::flags::FlagSet fs("vusksrv");
  vusk::app::DefineFlags(fs, opts, "");
  std::string diag;
  if (fs.Parse(args, diag) == vusk::flags::FlagSet::Outcome::kOk) {
    (void)vusk::base::ParseByteSize(opts.chunk_size);
    CheckRoundTrip(opts.automation_poll_interval);
    CheckRoundTrip(opts.progress_poll_interval);
  }
  // Every argument also as a bare value.
  for (const auto& a : args) {
    (void)vusk::base::ParseByteSize(a);
    if (auto d = vusk::base::ParseDuration(a)) CheckRoundTrip(*d);
  }
  return 0;
}
