#pragma once

#include <cstddef>
#include <utility>

#include "pkg/base/result.h"
#include "pkg/errors/error.h"

namespace vusk::errors {

// The failure of an operation the local API answers: the coded error, unchanged (predefined
// errors stay the very instances, `refusal.err == errors::ErrNilSession`), beside the HTTP status
// it is answered with. Empty (err null) is success: `if (auto refusal = svc.RequestPasswordReset(ctx,
// email)) return Fail(refusal);`.
struct [[nodiscard]] Refusal {
  int status = 0;
  ErrorPtr err;

  explicit operator bool() const { return err != nullptr; }
  friend bool operator==(const Refusal& r, std::nullptr_t) { return r.err == nullptr; }
  friend bool operator==(const Refusal&, const Refusal&) = default;
};

// A value, or the refusal: `auto [user, refusal] = svc.GetCurrentUser(ctx);`.
template <class T>
using Answer = base::Result<T, Refusal>;

// A value with the status of its success, for the few operations whose success status varies (a
// link answers 200, or 203 while its package is being processed).
template <class T>
struct WithStatus {
  T value{};
  int status = 0;
};

// An answer whose status the caller does not act on, the failure alone deciding what happens
// next: `auto [portal, err] = errors::WithoutStatus(svc.GetPortalInfoByID(ctx, id, password));`.
template <class T>
Result<T> WithoutStatus(Answer<T> answer) {
  return {std::move(answer.value), std::move(answer.err.err)};
}
inline ErrorPtr WithoutStatus(Refusal refusal) { return std::move(refusal.err); }

}  // namespace vusk::errors
