// What storage and the stored upload state give the upload engine back: the S3 create answer's
// upload id, the stored collector state (which reads back to what was stored) and the query
// values of a blueprint's URL. The first byte chooses; the rest is the input.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/uploader/collector.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vusk::uploader;
  if (size < 1) return 0;
  const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      auto id = s3UploadIDFrom(in);
      if (id && (id->find('\n') != std::string::npos ||
                 in.find("<UploadId>" + *id + "</UploadId>") == std::string_view::npos)) {
        std::abort();
      }
      break;
    }
    case 1: {
      auto [c, err] = UnmarshalCollector(std::vector<uint8_t>(in.begin(), in.end()));
      if (err) break;
      auto [stored, merr] = MarshalCollector(c);
      if (merr) break;
      auto [back, berr] = UnmarshalCollector(stored);
      if (berr) std::abort();
      auto [again, aerr] = MarshalCollector(back);
      if (aerr || again != stored) std::abort();
      (void)back->getChunkExtras();
      (void)back->getExtras();
      break;
    }
    default: {
      const std::string url(in);
      for (const char* name : {"uploadId", "partNumber", "comp", "blockid"}) (void)queryValue(url, name);
      break;
    }
  }
  return 0;
}
