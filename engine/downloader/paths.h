#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/transfer/download.h"
#include "engine/transfer/file_handle_manager.h"
#include "engine/transfer/item.h"
#include "engine/transfer/registry.h"
#include "pkg/base/context.h"
#include "pkg/base/time.h"
#include "pkg/errors/error.h"
#include "pkg/files/beneath.h"

namespace vusk::downloader {

// The item's place below the destination folder: the package path cleaned and put there with
// files::SafeJoin; a path that would leave the folder falls back to its base name in the folder
// itself. A name that cannot stand at all (empty, "..", a NUL) is refused (code 0x30006).
errors::Result<std::string> itemFinalPath(const std::string& dstFolder, const std::string& packagePath);

// What names one file on one volume. A rename keeps it, so it tells the engine's own file
// under its final name from a file somebody else put there. An inode number freed by a removal
// is soon given to a new file, so the birth time is part of it where the file system keeps one.
struct fileIdentity {
  uint64_t dev = 0;
  uint64_t ino = 0;
  bool born = false;  // the birth time below is known
  int64_t birthSec = 0;
  uint32_t birthNsec = 0;
  bool operator==(const fileIdentity&) const = default;
};
// "dev:ino", or "dev:ino:sec.nsec" with a birth time, and back; a text of another form gives none.
std::string identityText(const fileIdentity& id);
std::optional<fileIdentity> parseIdentity(std::string_view text);
fileIdentity identityOf(const struct statx& st);
// Whether file is the recorded one: the same inode born at the same time where both have a
// birth time (a disk mounted anew may get another device number), else the same inode of the
// same device.
bool sameFile(const fileIdentity& recorded, const fileIdentity& file);

// Whether the file st describes may be written or moved as the item's: a regular file, and the
// recorded one when there is a record; the failure says why not.
base::FailurePtr checkItemFile(const std::string& path, const struct statx& st,
                               const std::optional<fileIdentity>& recorded);

// Opens an item's file below root, no element followed as a link, and only a regular file that
// is the recorded one when there is a record: somebody's file put in its place is never written.
transfer::FileOpener itemFileOpener(files::BeneathPtr root, std::optional<fileIdentity> recorded);

// The temporary name of the file to be named name: name followed by ".tmp", or, where that
// would be too long a name, name shortened and told apart from its siblings by a hash of it.
std::string temporaryName(const std::string& name);

// The final and the temporary path reserveNextAvailableItemPath tries first, those of the
// item's own name; nothing on disk is looked at or made.
struct itemPaths {
  std::string final;
  std::string temporary;
};
errors::Result<itemPaths> firstItemPaths(const transfer::Download& download, const transfer::Item& item);

struct reservedFile {
  std::string path;  // the temporary file
  std::string name;  // the final name it stands for
  fileIdentity identity;
};

// Reserves the item's temporary file: temporaryName of the final name, or of "<stem> (n)<ext>"
// while the final or the temporary name is taken, created empty with O_CREAT|O_EXCL. Its
// folders are made below the destination folder without following a symbolic link; a link
// where a folder or file should be counts as taken or fails, never as a way out. beforeCreate,
// when given, is told each temporary path just before it is made; its failure makes none.
errors::Result<reservedFile> reserveNextAvailableItemPath(
    const base::Context& ctx, const transfer::DownloadPtr& download, const transfer::ItemPtr& item,
    const std::function<errors::ErrorPtr(const std::string& path)>& beforeCreate = {});

// Makes the item's folder below the destination folder the same way and sets its times.
errors::Result<std::string> createItemDirectory(const transfer::DownloadPtr& download,
                                                const transfer::ItemPtr& item);

}  // namespace vusk::downloader
