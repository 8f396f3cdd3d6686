#pragma once

#include <utility>

#include "pkg/base/failure.h"

namespace vusk::base {

// The one value-or-failure shape: a value together with an optional failure (null is success),
// read with structured bindings: `auto [digest, err] = MD5File(path);`. Below the codes the
// failure is a FailurePtr; from the stores up, errors::Result<T> is this shape over a coded
// ErrorPtr. An operation that answers with an HTTP status carries the status in its value.
template <class T, class F = FailurePtr>
struct [[nodiscard]] Result {
  T value{};
  F err;

  Result() = default;
  Result(T v) : value(std::move(v)) {}  // NOLINT: success converts implicitly
  Result(F e) : err(std::move(e)) {}    // NOLINT: failure converts implicitly
  Result(T v, F e) : value(std::move(v)), err(std::move(e)) {}

  bool ok() const { return err == nullptr; }
};

}  // namespace vusk::base
