#pragma once

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include "pkg/errors/error.h"

namespace vusk::errors {

// What an operation answers: the HTTP status to answer with and the failure (null on success):
// `auto [status, err] = svc.RequestPasswordReset(ctx, email);`. The compiler will not let a
// caller drop it silently.
struct [[nodiscard]] StatusResult : std::pair<int, ErrorPtr> {
  using std::pair<int, ErrorPtr>::pair;
  StatusResult(std::pair<int, ErrorPtr> p) : std::pair<int, ErrorPtr>(std::move(p)) {}  // NOLINT
};

// The same with a value first: `auto [user, status, err] = svc.GetCurrentUser(ctx);`.
template <class T>
struct [[nodiscard]] StatusValue : std::tuple<T, int, ErrorPtr> {
  using std::tuple<T, int, ErrorPtr>::tuple;
  StatusValue(std::tuple<T, int, ErrorPtr> t) : std::tuple<T, int, ErrorPtr>(std::move(t)) {}  // NOLINT
};

// An answer whose status the caller does not act on, the failure alone deciding what happens
// next: `auto [portal, err] = errors::WithoutStatus(svc.GetPortalInfoByID(ctx, id, password));`.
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
