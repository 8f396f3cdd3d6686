#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "pkg/base/failure.h"

namespace vusk::errors {

using base::FailurePtr;

// The coded failure: a cause and an integer code. Immutable; null ErrorPtr is success.
class Error : public base::Failure {
 public:
  Error(FailurePtr cause, int64_t code) : cause_(std::move(cause)), code_(code) {}
  int64_t Code() const { return code_; }
  std::string Message() const override { return cause_ ? cause_->Message() : std::string(); }
  FailurePtr Unwrap() const override { return cause_; }

 private:
  FailurePtr cause_;
  int64_t code_;
};

using ErrorPtr = std::shared_ptr<const Error>;

// The one way to make an Error.
inline ErrorPtr New(FailurePtr cause, int64_t code) { return std::make_shared<const Error>(std::move(cause), code); }
inline ErrorPtr New(std::string text, int64_t code) { return New(base::NewFailure(std::move(text)), code); }

// A value together with an optional Error: `auto [upload, err] = registry.GetUpload(id);`.
template <class T>
struct Result {
  T value{};
  ErrorPtr err;

  Result() = default;
  Result(T v) : value(std::move(v)) {}  // NOLINT: success converts implicitly
  Result(ErrorPtr e) : err(std::move(e)) {}  // NOLINT: failure converts implicitly
  Result(T v, ErrorPtr e) : value(std::move(v)), err(std::move(e)) {}

  bool ok() const { return err == nullptr; }
};

}  // namespace vusk::errors
