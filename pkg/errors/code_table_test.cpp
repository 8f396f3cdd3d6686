/*
 * Tests the generated table in two passes: over all rows for unique names and filled texts, then
 * over a few chosen constants, which are looked up by name and compared field by field. Changing
 * the comment or family of one of those constants in codes.h means changing its expected text
 * here.
 */
#include "pkg/errors/code_table.h"

#include <gtest/gtest.h>

#include <set>

#include "pkg/errors/codes.h"

namespace vusk::errors {
namespace {

// Gives null for an unknown name, so the caller can report which constant is absent.
const CodeInfo* Find(std::string_view name) {
  for (const CodeInfo& c : CodeTable()) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// The table is read from codes.h: each constant once, with its own value, family and comment
// (a comment of two lines joined, a ";" inside one kept).
TEST(CodeTable, HoldsEachConstantOfCodesH) {
  std::set<std::string_view> names;
  for (const CodeInfo& c : CodeTable()) {
    // insert() reports false for a name already seen. Codes are not tested this way, because
    // several names may share one.
    EXPECT_TRUE(names.insert(c.name).second) << c.name;
    EXPECT_FALSE(c.family.empty()) << c.name;
    EXPECT_FALSE(c.meaning.empty()) << c.name;
  }
  struct Case {
    std::string_view name;
    int64_t code;
    std::string_view family;
    std::string_view meaning;
  };
  const Case cases[] = {
      {"kCodeNone", kCodeNone, "No code",
       "A failure carried without a code of its own (decoding an old saved value)."},
      {"kCodeMissingBody", kCodeMissingBody, "Request input",
       "A request body the operation needs is absent."},
      {"kCodeInvalidInput", kCodeInvalidInput, "Request input",
       "A value from the request is refused: a rate limit schedule time not HH:MM or out of order, an unsafe "
       "automation destination or folder name."},
      {"kCodeQuery", kCodeQuery, "Local disk and state database",
       "A query or the scan of a row; a stored value unreadable."},
      {"kCodeFileStat", kCodeFileStat, "Local disk and state database",
       "A path named for an upload cannot be examined."},
      {"kReadOnlyFailCode", kReadOnlyFailCode, "The record checks (pkg/jsonmodel)",
       "A read-only value was sent in a request."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CodeInfo* got = Find(c.name);
    // An ASSERT and not an EXPECT, because the lines below read through the pointer.
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->code, c.code);
    EXPECT_EQ(got->family, c.family);
    EXPECT_EQ(got->meaning, c.meaning);
  }
}

}  // namespace
}  // namespace vusk::errors
