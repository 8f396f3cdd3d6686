#pragma once

// Writing, reading and checking records in tests as the agent does. Header-only, so a package's
// tests use it without adding a link dependency (they link the record runtime already).

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "pkg/jsonmodel/failure.h"
#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::test {

// The zero date-time as records write it.
inline constexpr const char* kZeroTime = "0001-01-01T00:00:00.000Z";

// The value as it is written; a failure to write fails the test.
template <class T>
std::string Json(const T& value) {
  auto [text, err] = jsonmodel::Encode(value);
  if (err) ADD_FAILURE() << base::Message(err);
  return text;
}

// Reads straight into value (what Decode does, without its copy of a fresh value), so each
// record type costs the tests little code.
template <class T>
errors::ErrorPtr ReadInto(std::string_view body, T& value) {
  return jsonmodel::detail::Decode(jsonmodel::detail::CodecFor<T>::value, &value, body, false);
}

// The body read into a fresh value; a failure to read fails the test.
template <class T>
T Read(std::string_view body) {
  T value{};
  if (errors::ErrorPtr err = ReadInto(body, value)) ADD_FAILURE() << body << ": " << base::Message(err);
  return value;
}

// The body read as T and written again, or "FAIL" when it does not read (an empty body reads as
// a fresh value).
template <class T>
std::string RoundTrip(std::string_view body) {
  T value;
  errors::ErrorPtr err = jsonmodel::Decode(body, value);
  if (err && err != jsonmodel::ErrEndOfInput()) return "FAIL";
  auto [text, werr] = jsonmodel::Encode(value);
  EXPECT_EQ(werr, nullptr) << base::Message(werr);
  return text;
}

// The shape of a failure: "name:code" for a single check failure, "[...]" around a composite's
// members, "?" and the message for anything else.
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

// The messages of the single failures, in order.
inline std::vector<std::string> Messages(const errors::ErrorPtr& err) {
  std::vector<std::string> out;
  if (!err) return out;
  if (auto c = base::As<jsonmodel::CompositeFailure>(err)) {
    for (const auto& m : c->Members()) {
      auto inner = Messages(m);
      out.insert(out.end(), inner.begin(), inner.end());
    }
    return out;
  }
  out.push_back(err->Message());
  return out;
}

// What a client is answered: the first single failure's message, empty when nothing failed.
inline std::string First(const errors::ErrorPtr& err) {
  errors::ErrorPtr first = jsonmodel::FirstFailure(err);
  return first ? first->Message() : "";
}

// The schema check's messages for the body read as T, or {"FAIL"} when it does not read.
template <class T>
std::vector<std::string> Check(std::string_view body) {
  T value;
  errors::ErrorPtr err = jsonmodel::Decode(body, value);
  if (err && err != jsonmodel::ErrEndOfInput()) return {"FAIL"};
  return Messages(value.Validate());
}

using Strings = std::vector<std::string>;

inline constexpr jsonmodel::CheckContext kRequest{.request = true};

// A request body as the local API's binders take it: read, then Validate, then ContextValidate
// in a request context; the shape of the first of these that fails ("unreadable" for the read).
template <class T>
std::string Bind(std::string_view body) {
  T value{};
  if (ReadInto(body, value) != nullptr) return "unreadable";
  if (errors::ErrorPtr err = value.Validate()) return Names(err);
  return Names(value.ContextValidate(kRequest));
}

}  // namespace vusk::test
