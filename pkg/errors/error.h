#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "pkg/base/context.h"
#include "pkg/base/failure.h"
#include "pkg/base/result.h"
#include "pkg/errors/codes.h"

namespace vusk::errors {

using base::FailurePtr;

// The coded failure: a cause and an integer code (codes.h names them all). Immutable; null
// ErrorPtr is success.
class Error : public base::Failure {
 public:
  Error(FailurePtr cause, int64_t code) : cause_(std::move(cause)), code_(code) {}
  int64_t Code() const { return code_; }
  std::string Message() const override { return cause_ ? cause_->Message() : std::string(); }
  FailurePtr Unwrap() const override { return cause_; }

  // {"error": <the text>, "code": <the code>}, keys in that order.
  std::string MarshalJSON() const;

 private:
  FailurePtr cause_;
  int64_t code_;
};

// A shared_ptr<const Error> that the compiler will not let a caller drop silently: a function
// returning one warns when its result is ignored. Discard on purpose with Ignore below.
class [[nodiscard]] ErrorPtr : public std::shared_ptr<const Error> {
 public:
  using std::shared_ptr<const Error>::shared_ptr;
  ErrorPtr() = default;
  ErrorPtr(std::shared_ptr<const Error> e) noexcept : std::shared_ptr<const Error>(std::move(e)) {}  // NOLINT
};

// The one way to make an Error.
inline ErrorPtr New(FailurePtr cause, int64_t code) {
  return std::make_shared<const Error>(std::move(cause), code);
}
inline ErrorPtr New(std::string text, int64_t code) { return New(base::NewFailure(std::move(text)), code); }

// A value together with an optional Error: `auto [upload, err] = registry.GetUpload(id);`.
template <class T>
using Result = base::Result<T, ErrorPtr>;

// Drops a failure on purpose: where what happens next does not depend on it (the caller goes on
// either way and the failure is seen elsewhere or does not matter). `why` says which, at the
// call site: `errors::Ignore(f.Close(), "the data is already flushed and checked")`.
inline void Ignore(const FailurePtr& /*err*/, std::string_view /*why*/) {}
template <class T, class F>
void Ignore(const base::Result<T, F>& /*result*/, std::string_view /*why*/) {}

// The JSON form of e, "null" when absent.
std::string MarshalJSON(const ErrorPtr& e);

// Reads the JSON form into target (the cause becomes a plain failure with the "error" text).
// Invalid input leaves target as it was and returns the reader's failure.
FailurePtr UnmarshalJSON(std::string_view data, ErrorPtr& target);

// Whether a failed upload with this error may be neither retried nor resumed.
bool IsErrorUnretriable(const ErrorPtr& e);

// The backend code of an HTTP status: its decimal digits read as hexadecimal, plus
// kCodeBackendHTTP (404 -> 0x50404).
int64_t HTTPToBackendCode(int64_t http_status_code);

// Predefined values: each exists once, and operations hand back these very instances, so
// callers compare by identity (`err == errors::ErrNilSession`), never by code. They allocate at
// load time, where running out of memory ends the program whether or not anything throws.
// NOLINTBEGIN(cert-err58-cpp)
inline const ErrorPtr ErrNilSession = New("session is nil", kCodeNilSession);
inline const ErrorPtr ErrContextCancelled = New(base::Canceled(), kCodeContextCancelled);
inline const ErrorPtr ErrNoop = New("NOOP", kCodeNoop);
inline const ErrorPtr ErrTODO = New("TODO", kCodeTODO);
inline const ErrorPtr ErrDatabaseNotFound = New("no results in database", kCodeDatabaseNotFound);
inline const ErrorPtr ErrFatalUploadError = New("fatal error during upload", kCodeFatalTransfer);
inline const ErrorPtr ErrUploadInProgress = New("upload is still in progress", kCodeFatalTransfer);
inline const ErrorPtr ErrUploadComplete = New("upload is already complete", kCodeTransferComplete);
inline const ErrorPtr ErrIfaceDisabled = New("network interface was disabled", kCodeIfaceDisabled);
inline const ErrorPtr ErrUploadContainsNoItems = New("upload contains no items", kCodeUploadContainsNoItems);
inline const ErrorPtr ErrUploadItemNotFound = New("item not found", kCodeItemNotFound);
inline const ErrorPtr ErrUploadItemAlreadyFinalized =
    New("item is already finalized", kCodeItemAlreadyFinalized);
inline const ErrorPtr ErrAutomationManagerNotRunning =
    New("automation manager is not running", kCodeAutomationManagerNotRunning);
// NOLINTEND(cert-err58-cpp)

}  // namespace vusk::errors
