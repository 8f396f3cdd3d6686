#pragma once

#include <memory>
#include <string>

#include "pkg/base/failure.h"
#include "pkg/errors/kinds.h"

namespace vusk::uploader {

// A chunk's source file changed while the chunk was read; compared by identity. Made at load
// time, where running out of memory ends the program whether or not anything throws.
// NOLINTBEGIN(cert-err58-cpp)
inline const base::FailurePtr ChunkFileRemoved = errors::NewDiskError("file removed during chunk read");
inline const base::FailurePtr ChunkFileModified = errors::NewDiskError("file modified during chunk read");
inline const base::FailurePtr ChunkFileRenamed = errors::NewDiskError("file renamed during chunk read");
// A stream chunk's bytes are no longer all in the file: final, a retry cannot bring them back.
inline const base::FailurePtr ChunkFileShrank = errors::NewDiskError("file shrank below the chunk's end");
// Reads after the item's context has ended.
inline const base::FailurePtr CtxError = std::make_shared<const errors::ContextError>();
// NOLINTEND(cert-err58-cpp)

// The source file checks before an attempt.
class errorFileNotFound final : public base::Failure {
 public:
  explicit errorFileNotFound(std::string message) : message_(std::move(message)) {}
  std::string Message() const override { return message_; }

 private:
  std::string message_;
};

// The file's size, or its modification time, is no longer what was registered.
class errorFilesizeChanged final : public base::Failure {
 public:
  explicit errorFilesizeChanged(std::string message) : message_(std::move(message)) {}
  std::string Message() const override { return message_; }

 private:
  std::string message_;
};

}  // namespace vusk::uploader
