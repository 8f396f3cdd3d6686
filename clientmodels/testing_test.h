#pragma once

// Helpers of the model tests: read a body into a record, write it back, list its check failures.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "pkg/jsonmodel/failure.h"
#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::clientmodels::testing {

// The body read as R and written again, or "FAIL" when it does not read.
template <class R>
std::string RoundTrip(std::string_view body) {
  R r;
  errors::ErrorPtr err = jsonmodel::Decode(body, r);
  if (err && err != jsonmodel::ErrEndOfInput()) return "FAIL";
  auto [text, werr] = jsonmodel::Encode(r);
  EXPECT_EQ(werr, nullptr);
  return text;
}

inline void Flatten(const errors::ErrorPtr& err, std::vector<std::string>& out) {
  if (!err) return;
  if (auto c = base::As<jsonmodel::CompositeFailure>(err)) {
    for (const auto& m : c->Members()) Flatten(m, out);
    return;
  }
  out.push_back(err->Message());
}

// The messages of the single failures of a check, in order.
inline std::vector<std::string> Messages(const errors::ErrorPtr& err) {
  std::vector<std::string> out;
  Flatten(err, out);
  return out;
}

// The schema check's messages for the body read as R.
template <class R>
std::vector<std::string> Check(std::string_view body) {
  R r;
  errors::ErrorPtr err = jsonmodel::Decode(body, r);
  if (err && err != jsonmodel::ErrEndOfInput()) return {"FAIL"};
  return Messages(r.Validate());
}

using Strings = std::vector<std::string>;

}  // namespace vusk::clientmodels::testing
