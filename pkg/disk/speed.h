#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "pkg/base/context.h"
#include "pkg/base/failure.h"
#include "pkg/base/result.h"
#include "pkg/base/timer.h"
#include "pkg/disk/fd.h"

namespace vusk::disk {

// The outcome of one timed read or write test. On failure elapsed and bytes are 0.
struct Measurement {
  base::Duration elapsed{0};
  int64_t bytes = 0;
  // False when the file system refused direct I/O and the test went through the page cache
  // (with the cache dropped as far as the system allows).
  bool direct = true;
  base::FailurePtr err;
};

// A test file this process created; only such a file is ever deleted. It holds a descriptor
// on the file so that its inode cannot be reused by another file while it lives.
struct CreatedFile {
  std::string path;
  Fd fd;
};

// Creates an empty test file for direct I/O. It never opens or truncates an existing file or
// follows a link: a file already at `path` fails the creation.
// Failure: "failed to create write test file <path>: <cause>".
base::Result<CreatedFile> CreateDirectIOFile(const std::string& path);

// Deletes `file` when its path still names the file that was created; otherwise leaves
// whatever is there and fails. The descriptor is closed either way.
base::FailurePtr RemoveCreatedFile(CreatedFile& file);

// Writes `size` random bytes from offset 0 within `limit`. Running out of time is no failure:
// the bytes written so far count. Failure: "failed to execute serial disk write test: <cause>".
Measurement PerformSerialDiskWriteTest(const base::Context& ctx, const std::string& path, int64_t size,
                                       base::Duration limit);
// Task i writes chunk i (chunk_size bytes at i * chunk_size) with its own handle; the first
// failure stops the others. Failure: "failed to execute parallel write test: <cause>".
Measurement PerformParallelDiskWriteTest(const base::Context& ctx, const std::string& path,
                                         int64_t chunk_size, int64_t workers, base::Duration limit);
// Reads up to `size` bytes from offset 0 (a shorter file gives fewer, without failure).
// Failure: "failed to execute serial disk read test: <cause>".
Measurement PerformSerialDiskReadTest(const base::Context& ctx, const std::string& path, int64_t size,
                                      base::Duration limit);
// Failure: "failed to execute parallel read test: <cause>".
Measurement PerformParallelDiskReadTest(const base::Context& ctx, const std::string& path, int64_t chunk_size,
                                        int64_t workers, base::Duration limit);

}  // namespace vusk::disk
