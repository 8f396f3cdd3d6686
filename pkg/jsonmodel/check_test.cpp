#include <gtest/gtest.h>

#include <functional>

#include "pkg/jsonmodel/failure.h"
#include "pkg/jsonmodel/formats.h"
#include "pkg/jsonmodel/testrecords_test.h"

namespace vusk::jsonmodel::testing {
namespace {

struct Single {
  int64_t code;
  std::string name;
  std::string message;
};

// The single failures inside a failure, depth first.
void Flatten(const errors::ErrorPtr& err, std::vector<Single>& out) {
  if (!err) return;
  if (auto c = base::As<CompositeFailure>(err)) {
    EXPECT_EQ(err->Code(), errors::kCompositeFailCode);
    for (const auto& m : c->Members()) Flatten(m, out);
    return;
  }
  auto v = base::As<ValidationFailure>(err);
  ASSERT_NE(v, nullptr) << err->Message();
  out.push_back({err->Code(), v->Name(), v->Message()});
}

std::vector<Single> Failures(const errors::ErrorPtr& err) {
  std::vector<Single> out;
  Flatten(err, out);
  return out;
}

Ruled Valid() {
  Ruled r;
  r.Items = {Inner{"a", "c"}};
  return r;
}

TEST(Validate, OneRuleAtATime) {
  struct Case {
    const char* name;
    std::function<void(Ruled&)> set;
    int64_t code;         // 0: passes
    const char* message;  // of the one failure
  };
  const Case cases[] = {
      {"nothing set", [](Ruled&) {}, 0, ""},
      {"limit 0 is not tested", [](Ruled& r) { r.Limit = 0; }, 0, ""},
      {"limit at the bounds", [](Ruled& r) { r.Limit = 65535; }, 0, ""},
      {"limit above", [](Ruled& r) { r.Limit = 65536; }, errors::kMaxFailCode,
       "limit in body should be less than or equal to 65535"},
      {"limit below: the maximum is not tested", [](Ruled& r) { r.Limit = -1; }, errors::kMinFailCode,
       "limit in body should be greater than or equal to 1"},
      {"length counts characters", [](Ruled& r) { r.Name = "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"; }, 0,
       ""},
      {"too long", [](Ruled& r) { r.Name = "abcdef"; }, errors::kTooLongFailCode,
       "name in body should be at most 5 chars long"},
      {"too short", [](Ruled& r) { r.Short = "a"; }, errors::kTooShortFailCode,
       "short in body should be at least 2 chars long"},
      {"enumeration matches exactly", [](Ruled& r) { r.Kind = "file"; }, 0, ""},
      {"enumeration is case-sensitive", [](Ruled& r) { r.Kind = "File"; }, errors::kEnumFailCode,
       "kind in body should be one of [file directory]"},
      {"a set empty text is tested", [](Ruled& r) { r.Kind = ""; }, errors::kEnumFailCode,
       "kind in body should be one of [file directory]"},
      {"mail address", [](Ruled& r) { r.Mail = "Jo Doe <jo@example.com>"; }, 0, ""},
      {"not a mail address", [](Ruled& r) { r.Mail = "jo"; }, errors::kInvalidTypeCode,
       R"(mail in body must be of type email: "jo")"},
      {"date-time of year 9999", [](Ruled& r) { r.When = base::Time::Date(9999, 12, 31, 0, 0, 0, 0, 0); }, 0,
       ""},
      {"date-time beyond year 9999", [](Ruled& r) { r.When = base::Time::Date(10000, 1, 1, 0, 0, 0, 0, 0); },
       errors::kInvalidTypeCode, R"(when in body must be of type date-time: "10000-01-01T00:00:00.000Z")"},
      {"list entries by the enumeration",
       [](Ruled& r) {
         r.Formats = {{"text", "XML", "bad"}};
       },
       errors::kEnumFailCode, "formats.1 in body should be one of [text csv]"},
      {"an empty list entry is tested", [](Ruled& r) { r.Formats = {{""}}; }, errors::kEnumFailCode,
       "formats.0 in body should be one of [text csv]"},
      {"list entries as mail addresses",
       [](Ruled& r) {
         r.Recipients = {"a@b.c", "x", "y"};
       },
       errors::kInvalidTypeCode, R"(recipients.1 in body must be of type email: "x")"},
      {"absent entries are passed over",
       [](Ruled& r) {
         r.Items = {std::nullopt, Inner{"a", std::nullopt}};
       },
       errors::kRequiredFailCode, "items.1.code in body is required"},
      {"only the first failing entry counts",
       [](Ruled& r) {
         r.Items = {Inner{"a", "c"}, Inner{}, Inner{}};
       },
       errors::kRequiredFailCode, "items.1.code in body is required"},
      {"duplicates",
       [](Ruled& r) {
         r.Tags = {"a", "b", "a"};
       },
       errors::kUniqueFailCode, "tags in body shouldn't contain duplicates"},
      {"nested record", [](Ruled& r) { r.Child.emplace(); }, errors::kRequiredFailCode,
       "child.code in body is required"},
      {"read-only fields are not tested here", [](Ruled& r) { r.Done = true; }, 0, ""},
  };
  for (const Case& c : cases) {
    Ruled r = Valid();
    c.set(r);
    std::vector<Single> got = Failures(r.Validate());
    if (c.code == 0) {
      EXPECT_TRUE(got.empty()) << c.name << ": " << (got.empty() ? "" : got[0].message);
      continue;
    }
    ASSERT_EQ(got.size(), 1u) << c.name;
    EXPECT_EQ(got[0].code, c.code) << c.name;
    EXPECT_EQ(got[0].message, c.message) << c.name;
  }
}

TEST(Validate, FailuresGatherInFieldOrder) {
  Ruled r = Valid();
  r.Kind = "x";
  r.Limit = 70000;
  r.Child.emplace();
  errors::ErrorPtr err = r.Validate();
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Code(), 422);
  EXPECT_EQ(err->Message(),
            "validation failure list:\n"
            "limit in body should be less than or equal to 65535\n"
            "kind in body should be one of [file directory]\n"
            "validation failure list:\n"
            "child.code in body is required");
  std::vector<Single> got = Failures(err);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].name, "child.code");
  EXPECT_EQ(FirstFailure(err)->Code(), errors::kMaxFailCode);
}

TEST(Validate, PrefixesThreeLevelsDeep) {
  Outer o;
  o.Parts = {{Middle{}, std::nullopt, Middle{Inner{}}, Middle{Inner{}}}};
  o.Single = Middle{Inner{}};
  std::vector<Single> got = Failures(o.Validate());
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].name, "parts.2.leaf.code");
  EXPECT_EQ(got[0].message, "parts.2.leaf.code in body is required");
  EXPECT_EQ(got[1].name, "single.leaf.code");

  // An unnamed failure takes the prefix as its name, and its message the prefix without a period.
  errors::ErrorPtr unnamed = RequiredFailure("", "body");
  errors::ErrorPtr p = Prefix(Prefix(unnamed, "a"), "b");
  EXPECT_EQ(base::As<ValidationFailure>(p)->Name(), "b.a");
  EXPECT_EQ(p->Message(), "b.a in body is required");
}

TEST(Validate, RequiredMeansSet) {
  Presence p;
  std::vector<Single> got = Failures(p.Validate());
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].message, "req_text in body is required");
  EXPECT_EQ(got[1].message, "req_time in body is required");
  EXPECT_EQ(got[2].message, "req_list in body is required");
  p.ReqText = "";
  p.ReqTime = base::Time();
  p.ReqList.emplace();
  EXPECT_EQ(p.Validate(), nullptr);  // present empty values pass
}

TEST(Validate, PolicyOrdersTheFormatTest) {
  // A value failing both the e-mail format and the enumeration reports the policy's first test.
  BackendRuled b{"nope"};
  LocalRuled l{"nope"};
  EXPECT_EQ(FirstFailure(b.Validate())->Code(), errors::kInvalidTypeCode);
  EXPECT_EQ(FirstFailure(l.Validate())->Code(), errors::kEnumFailCode);
}

TEST(ContextValidate, ReadOnlyOnlyInRequests) {
  Ruled r = Valid();
  r.Done = false;
  r.Token = "t";
  EXPECT_EQ(r.ContextValidate(), nullptr);
  std::vector<Single> got = Failures(r.ContextValidate(CheckContext{.request = true}));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].code, errors::kReadOnlyFailCode);
  EXPECT_EQ(got[0].message, "done in body is readOnly");
  EXPECT_EQ(got[1].message, "token in body is readOnly");
  Ruled clean = Valid();
  EXPECT_EQ(clean.ContextValidate(CheckContext{.request = true}), nullptr);
}

TEST(ValidateEntries, ListAndMapTypes) {
  // A list type: the first failing entry, named by its bare index, by itself.
  std::vector<std::optional<Inner>> list{Inner{"a", "c"}, std::nullopt, Inner{}, Inner{}};
  errors::ErrorPtr err = ValidateEntries(list);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(Failures(err).size(), 1u);
  EXPECT_EQ(FirstFailure(err)->Message(), "2.code in body is required");
  EXPECT_EQ(ValidateEntries(std::vector<std::optional<Inner>>{std::nullopt}), nullptr);

  // A map type: by key; an empty entry passes, or fails as required when asked to.
  std::map<std::string, Inner> map{{"a", Inner{"n", "c"}}, {"b", Inner{}}, {"c", Inner{"n", std::nullopt}}};
  EXPECT_EQ(FirstFailure(ValidateEntries(map))->Message(), "c.code in body is required");
  EXPECT_EQ(FirstFailure(ValidateEntries(map, nullptr, true))->Message(), "b in body is required");

  std::vector<std::optional<Ruled>> ruled{Ruled{.Done = true}};
  EXPECT_EQ(ContextValidateEntries(ruled), nullptr);
  EXPECT_EQ(FirstFailure(ContextValidateEntries(ruled, CheckContext{.request = true}))->Message(),
            "0.done in body is readOnly");
}

TEST(Formats, MailAddresses) {
  struct Case {
    const char* in;
    bool ok;
  };
  const Case cases[] = {
      {"jo@example.com", true},
      {"Jo Doe <jo@example.com>", true},
      {"\"Doe, Jo\" <jo@example.com>", true},
      {"<jo@example.com>", true},
      {"jo.doe+tag@sub.example.com", true},
      {"\"jo doe\"@example.com", true},
      {"jo@example.com (work)", true},
      {"j\xc3\xb6@example.com", true},
      {"", false},
      {"jo", false},
      {"jo@", false},
      {"@example.com", false},
      {"jo@example..com", false},
      {"jo@.example.com", false},
      {"Jo <jo@example.com", false},
      {"jo@example.com, ann@example.com", false},
      {"jo@example.com extra", false},
      {"a<b>@c.d", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsEmail(c.in), c.ok) << c.in;
  }
}

TEST(Formats, DateTimeTexts) {
  struct Case {
    const char* in;
    bool ok;
  };
  const Case cases[] = {
      {"2023-05-01T10:20:30.123Z", true},   {"2023-05-01t10:20:30z", true},
      {"2023-05-01T10:20:30+05:30", true},  {"0000-01-01T00:00:00.000Z", true},
      {"10000-01-01T00:00:00.000Z", false}, {"2023-13-01T10:20:30Z", false},
      {"2023-05-01T24:20:30Z", false},      {"2023-05-01T10:20:30+0530", false},
      {"2023-05-01 10:20:30Z", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsDateTime(c.in), c.ok) << c.in;
  }
  EXPECT_TRUE(Formats::Default().Validates("unknown", "anything"));
}

}  // namespace
}  // namespace vusk::jsonmodel::testing
