// An automation's export string as an import reads it, and the records the import would make
// of its section.

#include <cstddef>
#include <cstdint>
#include <string>

#include "pkg/automations/encode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vusk::automations;
  auto [e, err] = DecodeAutomation(std::string(reinterpret_cast<const char*>(data), size));
  if (err) return 0;
  if (e.PortalDownload) (void)RecordFrom(*e.PortalDownload);
  if (e.AllPortalsDownload) (void)RecordFrom(*e.AllPortalsDownload);
  if (e.PortalUpload) (void)RecordFrom(*e.PortalUpload);
  if (e.TeamUpload) (void)RecordFrom(*e.TeamUpload);
  if (e.PortalStream) (void)RecordFrom(*e.PortalStream);
  if (e.TeamStream) (void)RecordFrom(*e.TeamStream);
  return 0;
}
