#pragma once

// What the models' tests share: writing, reading and checking as the local API does.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "pkg/jsonmodel/failure.h"
#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::models::testing {

template <class T>
std::string Json(const T& value) {
  auto [text, err] = jsonmodel::Encode(value);
  if (err) ADD_FAILURE() << base::Message(err);
  return text;
}

// Reads straight into a fresh value (what Decode does, without its copy), so that each record type
// costs the tests little code.
template <class T>
errors::ErrorPtr ReadInto(std::string_view body, T& value) {
  return jsonmodel::detail::Decode(jsonmodel::detail::CodecFor<T>::value, &value, body, false);
}

template <class T>
T Read(std::string_view body) {
  T value{};
  if (errors::ErrorPtr err = ReadInto(body, value)) ADD_FAILURE() << body << ": " << base::Message(err);
  return value;
}

// The shape of a failure: "name:code" for a single one, "[...]" around a composite's members.
inline std::string Names(const errors::ErrorPtr& err) {
  if (!err) return "";
  if (auto c = base::As<jsonmodel::CompositeFailure>(err)) {
    std::string out = "[";
    for (const auto& m : c->Members()) out += (out.size() > 1 ? " " : "") + Names(m);
    return out + "]";
  }
  auto v = base::As<jsonmodel::ValidationFailure>(err);
  return v ? v->Name() + ":" + std::to_string(err->Code()) : "?" + err->Message();
}

// What a client is answered: the first single failure's message, empty when nothing failed.
inline std::string First(const errors::ErrorPtr& err) {
  errors::ErrorPtr first = jsonmodel::FirstFailure(err);
  return first ? first->Message() : "";
}

inline constexpr jsonmodel::CheckContext kRequest{.request = true};

// A request body as the binders take it: read, then Validate, then ContextValidate in a request
// context; the shape of the first of these that fails ("unreadable" for the read).
template <class T>
std::string Bind(std::string_view body) {
  T value{};
  if (ReadInto(body, value) != nullptr) return "unreadable";
  if (errors::ErrorPtr err = value.Validate()) return Names(err);
  return Names(value.ContextValidate(kRequest));
}

}  // namespace vusk::models::testing
