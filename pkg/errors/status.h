#pragma once

#include <cstddef>
#include <tuple>
#include <type_traits>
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

// The older forms, kept while the automations' port still answers them; each converts from the
// shapes above (a success is 200 unless its value carries its status).
struct [[nodiscard]] StatusResult : std::pair<int, ErrorPtr> {
  using std::pair<int, ErrorPtr>::pair;
  StatusResult(std::pair<int, ErrorPtr> p) : std::pair<int, ErrorPtr>(std::move(p)) {}  // NOLINT
  StatusResult(Refusal r)  // NOLINT: converts implicitly
      : std::pair<int, ErrorPtr>(r ? r.status : 200, std::move(r.err)) {}
};

template <class T>
struct [[nodiscard]] StatusValue : std::tuple<T, int, ErrorPtr> {
  using std::tuple<T, int, ErrorPtr>::tuple;
  StatusValue(std::tuple<T, int, ErrorPtr> t) : std::tuple<T, int, ErrorPtr>(std::move(t)) {}  // NOLINT
  StatusValue(Answer<T> a)  // NOLINT: converts implicitly
      : std::tuple<T, int, ErrorPtr>(std::move(a.value), a.err ? a.err.status : 200, std::move(a.err.err)) {}
  StatusValue(Answer<WithStatus<T>> a)  // NOLINT: converts implicitly
      : std::tuple<T, int, ErrorPtr>(std::move(a.value.value), a.err ? a.err.status : a.value.status,
                                     std::move(a.err.err)) {}
};

template <class T>
Result<T> WithoutStatus(StatusValue<T> answer) {
  return {std::move(std::get<0>(answer)), std::move(std::get<2>(answer))};
}
inline ErrorPtr WithoutStatus(StatusResult answer) { return std::move(answer.second); }

}  // namespace vusk::errors

// Structured bindings read them as the pair and tuple they are.
template <>
struct std::tuple_size<vusk::errors::StatusResult> : std::integral_constant<std::size_t, 2> {};
template <std::size_t I>
struct std::tuple_element<I, vusk::errors::StatusResult>
    : std::tuple_element<I, std::pair<int, vusk::errors::ErrorPtr>> {};
template <class T>
struct std::tuple_size<vusk::errors::StatusValue<T>> : std::integral_constant<std::size_t, 3> {};
template <std::size_t I, class T>
struct std::tuple_element<I, vusk::errors::StatusValue<T>>
    : std::tuple_element<I, std::tuple<T, int, vusk::errors::ErrorPtr>> {};
