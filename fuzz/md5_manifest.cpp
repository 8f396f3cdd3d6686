// A file's MD5 manifest as the storage side serves it, checked against a file size taken from
// the input's first eight bytes, as a download checks it before planning its pieces.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "engine/downloader/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int64_t fileSize = 0;
  if (size >= sizeof(fileSize)) {
    std::memcpy(&fileSize, data, sizeof(fileSize));
    data += sizeof(fileSize);
    size -= sizeof(fileSize);
  }
  auto [manifest, err] =
      vusk::downloader::parseManifest(std::string_view(reinterpret_cast<const char*>(data), size));
  if (err) return 0;
  (void)vusk::downloader::checkManifest(manifest, fileSize, "fuzz/file");
  return 0;
}
