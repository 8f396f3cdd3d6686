#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/base/context.h"
#include "pkg/base/time.h"
#include "pkg/errors/error.h"
#include "pkg/transfer/download.h"
#include "pkg/transfer/item.h"

namespace vusk::downloader {

// The item's place below the destination folder: the package path cleaned and put there with
// misc::SafeJoin; a path that would leave the folder falls back to its base name in the folder
// itself. A name that cannot stand at all (empty, "..", a NUL) is refused (code 0x30006).
errors::Result<std::string> itemFinalPath(const std::string& dstFolder, const std::string& packagePath);

// What names one file on one volume. A rename keeps it, so it tells the engine's own file
// under its final name from a file somebody else put there.
struct fileIdentity {
  uint64_t dev = 0;
  uint64_t ino = 0;
  bool operator==(const fileIdentity&) const = default;
};
// "dev:ino", and back; a text of another form gives none.
std::string identityText(const fileIdentity& id);
std::optional<fileIdentity> parseIdentity(std::string_view text);

struct reservedFile {
  std::string path;  // the temporary file
  fileIdentity identity;
};

// Reserves the item's temporary file: "<final>.tmp", or "<stem> (n)<ext>.tmp" while either
// name is taken, created empty with O_CREAT|O_EXCL. Its folders are made below the destination
// folder without following a symbolic link; a link where a folder or file should be counts as
// taken or fails, never as a way out.
errors::Result<reservedFile> reserveNextAvailableItemPath(const base::Context& ctx,
                                                          const transfer::DownloadPtr& download,
                                                          const transfer::ItemPtr& item);

// Makes the item's folder below the destination folder the same way and sets its times.
errors::Result<std::string> createItemDirectory(const transfer::DownloadPtr& download,
                                                const transfer::ItemPtr& item);

}  // namespace vusk::downloader
