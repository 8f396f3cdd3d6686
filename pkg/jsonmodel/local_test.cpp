// The local API's rules: composed records, list and map types, the read-only exemptions and the
// self-description.

#include <gtest/gtest.h>

#include <functional>

#include "pkg/jsonmodel/failure.h"
#include "pkg/jsonmodel/fields.h"
#include "pkg/jsonmodel/schema.h"
#include "test/records.h"

namespace vusk::jsonmodel::localtest {

// The smallest record on which both checks can fail: an unset Code gives 602 from Validate, and a
// non-empty Note gives 619 from ContextValidate(kRequest).
struct Leaf {
  std::optional<std::string> Code;  // required
  std::string Note;                 // read-only
  VUSK_JSON_RECORD(Leaf)
};

// Each field here is read-only, so the exemptions of the request check show up as names missing
// from its failure. Items has optional entries inside an optional list: an unset list, an empty
// list and a null entry are three different states.
struct Common {
  std::string Name;
  std::optional<base::Time> End;
  std::optional<Leaf> Error;
  std::optional<std::vector<std::optional<Leaf>>> Items;
  Any Props;
  VUSK_JSON_RECORD(Common)
};

struct Composed {
  // The member bears its type's name, so the type has to be qualified: once the member is
  // declared, plain Common inside this struct means the member.
  localtest::Common Common;
  std::string ID;
  int32_t Rank = 0;
  VUSK_JSON_RECORD(Composed)
};

// A type of its own lets the list carry a rule, read-only, even when it is the whole body and no
// field stands above it.
struct Leaves : std::vector<std::optional<Leaf>> {
  using vector::vector;
  VUSK_JSON_CONTAINER(Leaves)
};

// Entries held by reference: a null entry is missing.
struct Modes : std::map<std::string, std::optional<Leaf>> {
  using map::map;
  VUSK_JSON_CONTAINER(Modes)
};

// Neither member is optional, so an entry read from {} or from null ends up with the same zeros
// and cannot be told apart from one left out.
struct Limit {
  bool On = false;
  float Bps = 0;
  VUSK_JSON_RECORD(Limit)
};

// Entries held by value: an all-zero entry is missing.
struct Limits : std::map<std::string, Limit> {
  using map::map;
  VUSK_JSON_CONTAINER(Limits)
};

// Empty entries are passed over.
struct Answers : std::map<std::string, Leaf> {
  using map::map;
  VUSK_JSON_CONTAINER(Answers)
};

struct Page {
  int64_t Limit = 0;
  VUSK_JSON_RECORD(Page)
};

struct Holder {
  localtest::Modes Modes;
  localtest::Answers Answers;
  std::map<std::string, int64_t> Counts;
  std::optional<localtest::Page> Page;
  std::vector<std::string> Tags;
  // Optional so that a zero can count as set: After = 0 fails the read-only check below, which a
  // plain integer could not show.
  std::optional<int64_t> After;
  VUSK_JSON_RECORD(Holder)
};

namespace {
constexpr Field kLeafFields[] = {
    F<&Leaf::Code>("code", Required()),
    F<&Leaf::Note>("note", Optional().ReadOnly()),
};
// The expected bodies and descriptions below list the keys in the order of this table, so moving a
// row changes them.
constexpr Field kCommonFields[] = {
    F<&Common::Name>("name", Always().ReadOnly()),     F<&Common::End>("end", Always().ReadOnly()),
    F<&Common::Error>("error", Optional().ReadOnly()), F<&Common::Items>("items", Always().ReadOnly()),
    F<&Common::Props>("props", Always().ReadOnly()),
};
// The part has an empty key because its fields are written straight into the outer object. It
// stands ahead of id and rank, as its keys do in the output and its faults do in the reports.
constexpr Field kComposedFields[] = {
    F<&Composed::Common>("", Part()),
    F<&Composed::ID>("id", Always().ReadOnly()),
    F<&Composed::Rank>("rank", Optional()),
};
constexpr Field kLimitFields[] = {
    F<&Limit::On>("on", Always()),
    F<&Limit::Bps>("bps", Always()),
};
constexpr Field kPageFields[] = {
    F<&Page::Limit>("limit", Always().ReadOnly()),
};
// MaxLength(3) on a list of texts bounds each entry, not the number of entries: the description
// puts maxLength inside items.
constexpr Field kHolderFields[] = {
    F<&Holder::Modes>("modes", Optional()),
    F<&Holder::Answers>("answers", Optional()),
    F<&Holder::Counts>("counts", Optional().ReadOnly()),
    F<&Holder::Page>("page", Optional()),
    F<&Holder::Tags>("tags", Optional().ReadOnly().MaxLength(3)),
    F<&Holder::After>("after", Settable().ReadOnly()),
};
}  // namespace

// Only Composed sets escape_html and only Page sets inline_schema, so the tests can compare each
// with records that lack it. Of the containers, Answers alone adds kSkipEmpty; that is why an
// entry with no code passes there and fails in Modes.
VUSK_JSON_RECORD_DEFINE(Leaf, kLeafFields, .policy = Policy::kLocal)
VUSK_JSON_RECORD_DEFINE(Common, kCommonFields, .policy = Policy::kLocal)
VUSK_JSON_RECORD_DEFINE(Composed, kComposedFields, .policy = Policy::kLocal, .escape_html = true)
VUSK_JSON_RECORD_DEFINE(Limit, kLimitFields, .policy = Policy::kLocal)
VUSK_JSON_RECORD_DEFINE(Page, kPageFields, .policy = Policy::kLocal, .inline_schema = true)
VUSK_JSON_RECORD_DEFINE(Holder, kHolderFields, .policy = Policy::kLocal)
VUSK_JSON_CONTAINER_DEFINE(Leaves, Always().ReadOnly(), .policy = Policy::kLocal)
VUSK_JSON_CONTAINER_DEFINE(Modes, Always(), .policy = Policy::kLocal)
VUSK_JSON_CONTAINER_DEFINE(Limits, Always(), .policy = Policy::kLocal)
VUSK_JSON_CONTAINER_DEFINE(Answers, Always().With(Rules::kSkipEmpty), .policy = Policy::kLocal)

namespace {

using test::Json;
using test::kRequest;
using test::Names;

TEST(Composed, WritesOneFlatObjectEscaped) {
  Composed c;
  // Keys under Always are written even when unset, as null or empty text. The optional error and
  // the zero rank are left out.
  EXPECT_EQ(Json(c), R"({"name":"","end":null,"items":null,"props":null,"id":""})");
  c.Common.Name = "a<b>&c";
  // The escaping set on Composed reaches down to this Leaf, whose own definition does not ask for
  // it, and into the free-form Props.
  c.Common.Items.emplace().push_back(Leaf{"x&y", ""});
  c.Common.Props = Any::Parse(R"({"k":"<v>"})").value;
  c.ID = "i&d";
  c.Rank = 2;
  EXPECT_EQ(Json(c), R"({"name":"a\u003cb\u003e\u0026c","end":null,"items":[{"code":"x\u0026y"}],)"
                     R"("props":{"k":"\u003cv\u003e"},"id":"i\u0026d","rank":2})");
  // Inside a list as well.
  std::vector<Composed> list{c};
  EXPECT_EQ(Json(list), "[" + Json(c) + "]");
}

TEST(Composed, ReadsEachPartFromTheWholeObject) {
  Composed c;
  // Keys of the part and of the outer record are mixed, NAME matches despite its case, and the
  // unknown key is passed over. The null in items still takes up a place, hence the size of 2.
  ASSERT_EQ(Decode(R"({"rank":3,"NAME":"n","id":"x","items":[null,{"code":"c"}],"other":1})", c), nullptr);
  EXPECT_EQ(c.Common.Name, "n");
  ASSERT_TRUE(c.Common.Items.has_value());
  EXPECT_EQ(c.Common.Items->size(), 2u);
  EXPECT_EQ(c.ID, "x");
  EXPECT_EQ(c.Rank, 3);

  // The first part is read first: its fault is the one reported, wherever it stands.
  Composed d;
  // Both values are wrong and rank comes first in the text, yet the message names Common.name.
  errors::ErrorPtr err = Decode(R"({"rank":"bad","name":5})", d);
  ASSERT_NE(err, nullptr);
  EXPECT_NE(err->Message().find("Common.name"), std::string::npos) << err->Message();
  // With the part readable, the outer field's fault comes through. The name "ok" was fine by
  // itself but must not reach d.
  err = Decode(R"({"rank":"bad","name":"ok"})", d);
  ASSERT_NE(err, nullptr);
  EXPECT_NE(err->Message().find("Composed.rank"), std::string::npos) << err->Message();
  EXPECT_EQ(d.Common.Name, "");  // the target is left as it was

  EXPECT_EQ(Decode("null", d), nullptr);
  EXPECT_NE(Decode("[]", d), nullptr);
}

TEST(Composed, ChecksThePartFirstAndWhole) {
  Composed c;
  c.Common.Error = Leaf{};
  c.Common.Items = {{std::nullopt, Leaf{}}};
  // The brackets are nested composites: the outer record, its part, then one for each failing
  // Leaf. The null entry at 0 passes, and the next keeps its own index, 1.
  EXPECT_EQ(Names(c.Validate()), "[[[error.code:602] [items.1.code:602]]]");

  c = Composed{};
  c.ID = "x";
  c.Common.Name = "n";
  c.Common.Error = Leaf{"c", "note"};
  // Read-only fields are checked only when the context says the record is a request; without
  // kRequest the same values pass.
  EXPECT_EQ(c.ContextValidate(), nullptr);
  // The part's failures form a composite of their own ahead of id. The set Error, though
  // read-only, is not named itself; only the note inside it is.
  EXPECT_EQ(Names(c.ContextValidate(kRequest)), "[[name:619 [error.note:619]] id:619]");
}

TEST(ContextValidate, LocalReadOnlyRuleSparesRecordsMapsAndFreeValues) {
  struct Case {
    const char* name;
    std::function<void(Common&)> set;
    std::string want;
  };
  // Each setter gets a fresh Common, so a failure can come only from what that case sets. A
  // default base::Time still counts, because the optional holding it has a value, and a null list
  // entry adds nothing to the list's own failure.
  const Case cases[] = {
      {"nothing set", [](Common&) {}, ""},
      {"a nested record is not tested itself",
       [](Common& c) {
         c.Error = Leaf{"c", ""};
       },
       ""},
      {"a free-form value gets no check", [](Common& c) { c.Props = Any::Parse("1").value; }, ""},
      {"a present empty list fails", [](Common& c) { c.Items.emplace(); }, "[items:619]"},
      {"entries after the list", [](Common& c) { c.Items.emplace().emplace_back(); }, "[items:619]"},
      {"a set date-time", [](Common& c) { c.End = base::Time(); }, "[end:619]"},
  };
  for (const Case& tc : cases) {
    Common c;
    tc.set(c);
    EXPECT_EQ(Names(c.ContextValidate(kRequest)), tc.want) << tc.name;
  }
  // Counts is filled and read-only but, being a map, is not reported. Page's limit of 50 fails
  // under the prefix "page.", and After fails although it is zero.
  Holder h;
  h.Counts = {{"a", 1}};
  h.Page = Page{50};
  h.After = 0;
  EXPECT_EQ(Names(h.ContextValidate(kRequest)), "[[page.limit:619] after:619]");
}

TEST(ListType, WrittenAsItsArrayAndCheckedByIndex) {
  Leaves l;
  EXPECT_EQ(Json(l), "[]");
  ASSERT_EQ(Decode(R"([{"code":"a"},null,{}])", l), nullptr);
  ASSERT_EQ(l.size(), 3u);
  EXPECT_FALSE(l[1].has_value());
  EXPECT_EQ(Json(l), R"([{"code":"a"},null,{"code":null}])");
  // The first failing entry's failure, not wrapped again, named by the index alone.
  l.push_back(Leaf{});
  // The list now has four entries: index 1 is null and passes, 2 and 3 both lack a code, and only
  // 2 is reported.
  errors::ErrorPtr err = l.Validate();
  EXPECT_EQ(Names(err), "[2.code:602]");
  EXPECT_EQ(err->Message(), "validation failure list:\n2.code in body is required");

  Leaves notes{Leaf{"a", ""}, Leaf{"b", "n"}};
  EXPECT_EQ(notes.ContextValidate(), nullptr);
  // The second entry's note would fail too, but the list's own failure is returned in its place.
  err = notes.ContextValidate(kRequest);
  EXPECT_EQ(Names(err), ":619");  // the read-only list as a whole, unnamed
  EXPECT_EQ(err->Message(), " in body is readOnly");
  // An empty Leaves passes, while the present but empty Items in Common failed: there the optional
  // marks the list as set, here only its entries can.
  EXPECT_EQ(Leaves{}.ContextValidate(kRequest), nullptr);
}

TEST(MapType, EntryRule) {
  struct Case {
    const char* name;
    const char* body;
    std::string want;  // names of the failure; empty: passes
  };
  // A null entry fails under its key alone, as disk1. An empty one is present, so the check goes
  // inside and names a.code within a composite.
  const Case modes[] = {
      {"no entries", "{}", ""},
      {"null entry is missing", R"({"a":{"code":"x"},"disk1":null})", "disk1:602"},
      {"an empty entry is present", R"({"a":{}})", "[a.code:602]"},
      {"under the empty key", R"({"":null})", ":602"},
  };
  for (const Case& c : modes) {
    Modes m;
    ASSERT_EQ(Decode(c.body, m), nullptr) << c.name;
    EXPECT_EQ(Names(m.Validate()), c.want) << c.name;
  }
  const Case limits[] = {
      {"all-zero entry is missing", R"({"en0":{}})", "en0:602"},
      {"null reads as the all-zero entry", R"({"en0":null})", "en0:602"},
      {"one set value makes it present", R"({"en0":{"bps":1}})", ""},
  };
  for (const Case& c : limits) {
    Limits m;
    ASSERT_EQ(Decode(c.body, m), nullptr) << c.name;
    EXPECT_EQ(Names(m.Validate()), c.want) << c.name;
  }
  Modes blank{{"", std::nullopt}};
  // With an empty key there is no name, so the message begins with the space that would follow it.
  EXPECT_EQ(blank.Validate()->Message(), " in body is required");

  // Empty entries skipped; a failing one is named by its key.
  Answers a{{"x", Leaf{}}, {"y", Leaf{"v", ""}}};
  // The entry x has no code and would fail in Modes; here it is skipped, and y is complete.
  EXPECT_EQ(a.Validate(), nullptr);

  // As a field: prefixed by the field's key, gathered in the record's composite.
  Holder h;
  h.Modes = {{"disk1", std::nullopt}};
  errors::ErrorPtr err = h.Validate();
  EXPECT_EQ(Names(err), "[modes.disk1:602]");
  // FirstFailure goes through the record's composite to the single failure, whose message can then
  // be compared without the list heading.
  EXPECT_EQ(FirstFailure(err)->Message(), "modes.disk1 in body is required");
  h.Modes = {{"", std::nullopt}};
  // Joining the field's key with an empty entry key leaves no trailing dot: the name is modes, not
  // "modes.".
  EXPECT_EQ(FirstFailure(h.Validate())->Message(), "modes in body is required");
}

TEST(MapType, ContextChecksKeepTheEntryNames) {
  Modes m{{"k", Leaf{"c", "note"}}};
  // Unlike Validate, this check leaves out the entry's key: the name is note, not k.note. As a
  // field the map adds only its own prefix, giving modes.note.
  EXPECT_EQ(Names(m.ContextValidate(kRequest)), "[note:619]");
  Holder h;
  h.Modes = m;
  EXPECT_EQ(Names(h.ContextValidate(kRequest)), "[[modes.note:619]]");
}

TEST(MapType, LeftOutWhenEmptyAsAField) {
  Holder h;
  EXPECT_EQ(Json(h), "{}");
  h.Modes = {{"b", std::nullopt}, {"a", Leaf{"c", ""}}};
  h.Answers = {{"x", Leaf{}}};
  // Entries come out in key order, a before b, since the type is a std::map. A null entry is
  // written as null, and the empty Answers entry is written too: skipping applies to the check,
  // not to the output.
  EXPECT_EQ(Json(h), R"({"modes":{"a":{"code":"c"},"b":null},"answers":{"x":{"code":null}}})");
  Holder back;
  ASSERT_EQ(Decode(Json(h), back), nullptr);
  EXPECT_EQ(back.Modes.size(), 2u);
  EXPECT_FALSE(back.Modes["b"].has_value());
}

TEST(Describe, Definitions) {
  EXPECT_EQ(
      Describe<Leaf>(),
      R"({"type":"object","required":["code"],"properties":{"code":{"type":"string","x-nullable":true},)"
      R"("note":{"type":"string","readOnly":true}}})");
  // The part becomes a reference in allOf, and the record's own fields a second object. There id
  // is required because it is always written; rank may be left out, so it is not.
  EXPECT_EQ(
      Describe<Composed>(),
      R"({"allOf":[{"$ref":"#/definitions/Common"},{"type":"object","required":["id"],"properties":{)"
      R"("id":{"type":"string","readOnly":true,"x-omitempty":false},"rank":{"type":"integer","format":"int32"}}}]})");
  // Called without a side, Describe gives the answer form. The reference for error stands alone,
  // without the readOnly mark its field carries.
  EXPECT_EQ(
      Describe<Common>(),
      // An answer requires every key it always writes.
      R"({"type":"object","required":["name","end","items","props"],)"
      R"("properties":{"name":{"type":"string","readOnly":true,"x-omitempty":false},)"
      R"("end":{"type":"string","format":"date-time","readOnly":true,"x-nullable":true,"x-omitempty":false},)"
      R"("error":{"$ref":"#/definitions/Leaf"},)"
      // A list written as null when unset says so.
      R"("items":{"type":"array","items":{"$ref":"#/definitions/Leaf"},"readOnly":true,"x-nullable":true,)"
      R"("x-omitempty":false},)"
      R"("props":{"readOnly":true,"x-omitempty":false}}})");
  // A request requires only what its reader checks for, and says nothing of what is written.
  EXPECT_EQ(
      Describe<Common>(Side::kRequest),
      R"({"type":"object","properties":{"name":{"type":"string","readOnly":true},)"
      R"("end":{"type":"string","format":"date-time","readOnly":true,"x-nullable":true},)"
      R"("error":{"$ref":"#/definitions/Leaf"},)"
      R"("items":{"type":"array","items":{"$ref":"#/definitions/Leaf"},"readOnly":true,"x-nullable":true},)"
      R"("props":{"readOnly":true}}})");
  // Leaf has no field under Always, so both sides agree: code is required by the check itself and
  // note by neither.
  EXPECT_EQ(Describe<Leaf>(Side::kRequest), Describe<Leaf>(Side::kAnswer));
  EXPECT_EQ(Describe<Leaves>(), R"({"type":"array","items":{"$ref":"#/definitions/Leaf"},"readOnly":true})");
  EXPECT_EQ(Describe<Modes>(), R"({"type":"object","additionalProperties":{"$ref":"#/definitions/Leaf"}})");
  // Containers with a definition are referenced by name, the plain map and list are spelled out,
  // and Page is written in place because of its inline_schema. The settable after is nullable but
  // not required.
  EXPECT_EQ(
      Describe<Holder>(),
      R"({"type":"object","properties":{"modes":{"$ref":"#/definitions/Modes"},)"
      R"("answers":{"$ref":"#/definitions/Answers"},)"
      R"("counts":{"type":"object","additionalProperties":{"type":"integer","format":"int64"},"readOnly":true},)"
      R"("page":{"type":"object","required":["limit"],)"
      R"("properties":{"limit":{"type":"integer","format":"int64","readOnly":true,"x-omitempty":false}}},)"
      R"("tags":{"type":"array","items":{"type":"string","maxLength":3},"readOnly":true},)"
      R"("after":{"type":"integer","format":"int64","readOnly":true,"x-nullable":true}}})");
}

}  // namespace
}  // namespace vusk::jsonmodel::localtest
