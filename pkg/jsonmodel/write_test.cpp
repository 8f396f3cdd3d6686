#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "pkg/jsonmodel/testrecords_test.h"
#include "pkg/jsonmodel/writer.h"
#include "test/records.h"

namespace vusk::jsonmodel::testing {
namespace {

using test::Json;

// The body of a Presence with nothing set, changed by `changes` (key and written value; an
// empty value leaves the key out). Keys stay in field order.
std::string Body(std::initializer_list<std::pair<std::string_view, std::string_view>> changes) {
  static const std::pair<std::string_view, std::string_view> kOrder[] = {
      {"opt_text", ""},
      {"opt_int", ""},
      {"opt_bool", ""},
      {"opt_num", ""},
      {"opt_time", R"("0001-01-01T00:00:00.000Z")"},
      {"opt_map", ""},
      {"opt_list", ""},
      {"opt_rec", ""},
      {"set_text", ""},
      {"set_bool", ""},
      {"set_int", ""},
      {"req_text", "null"},
      {"req_time", "null"},
      {"req_list", "null"},
      {"all_list", "null"},
      {"all_map", "null"},
      {"all_int", "0"},
      {"mail", ""},
      {"raw", ""},
      {"extra", ""},
  };
  std::string out = "{";
  for (auto [key, value] : kOrder) {
    for (const auto& [k, v] : changes) {
      if (k == key) value = v;
    }
    if (value.empty()) continue;
    if (out.size() > 1) out += ",";
    out += "\"" + std::string(key) + "\":" + std::string(value);
  }
  return out + "}";
}

TEST(Write, PresenceKindsByType) {
  struct Case {
    const char* name;
    std::function<void(Presence&)> set;
    std::string want;
  };
  auto time = base::Time::Date(2023, 5, 1, 10, 20, 30, 123456789, 2 * 3600);
  const Case cases[] = {
      {"nothing set", [](Presence&) {}, Body({})},
      {"optional text", [](Presence& p) { p.OptText = "a"; }, Body({{"opt_text", R"("a")"}})},
      {"optional integer", [](Presence& p) { p.OptInt = -3; }, Body({{"opt_int", "-3"}})},
      {"optional boolean", [](Presence& p) { p.OptBool = true; }, Body({{"opt_bool", "true"}})},
      {"optional number", [](Presence& p) { p.OptNum = 1.5; }, Body({{"opt_num", "1.5"}})},
      {"date-time in its own offset, three digits", [&](Presence& p) { p.OptTime = time; },
       Body({{"opt_time", R"("2023-05-01T10:20:30.123+02:00")"}})},
      {"map entries by key bytes",
       [](Presence& p) {
         p.OptMap = {{"b", "2"}, {"B", "1"}, {"a", "0"}};
       },
       Body({{"opt_map", R"({"B":"1","a":"0","b":"2"})"}})},
      {"optional map, empty", [](Presence& p) { p.OptMap = {}; }, Body({})},
      {"optional list",
       [](Presence& p) {
         p.OptList = {"x", ""};
       },
       Body({{"opt_list", R"(["x",""])"}})},
      {"optional record, empty but present", [](Presence& p) { p.OptRec.emplace(); },
       Body({{"opt_rec", R"({"code":null})"}})},
      {"settable empty text", [](Presence& p) { p.SetText = ""; }, Body({{"set_text", R"("")"}})},
      {"settable false", [](Presence& p) { p.SetBool = false; }, Body({{"set_bool", "false"}})},
      {"settable zero", [](Presence& p) { p.SetInt = 0; }, Body({{"set_int", "0"}})},
      {"required empty text", [](Presence& p) { p.ReqText = ""; }, Body({{"req_text", R"("")"}})},
      {"required empty list", [](Presence& p) { p.ReqList.emplace(); }, Body({{"req_list", "[]"}})},
      {"always list with an absent entry",
       [](Presence& p) {
         p.AllList = {{std::nullopt, Inner{"n", "c"}}};
       },
       Body({{"all_list", R"([null,{"name":"n","code":"c"}])"}})},
      {"always map, empty", [](Presence& p) { p.AllMap.emplace(); }, Body({{"all_map", "{}"}})},
      {"e-mail escapes < > &", [](Presence& p) { p.Mail = "<a&b>@c.d"; },
       Body({{"mail", R"("\u003ca\u0026b\u003e@c.d")"}})},
      {"bytes as base64",
       [](Presence& p) {
         p.Raw = {'h', 'i', '!', 0xff};
       },
       Body({{"raw", R"("aGkh/w==")"}})},
      {"any value", [](Presence& p) { p.Extra = Any::Parse(R"({"b":1,"a":[]})").value; },
       Body({{"extra", R"({"a":[],"b":1})"}})},
  };
  for (const Case& c : cases) {
    Presence p;
    c.set(p);
    EXPECT_EQ(Json(p), c.want) << c.name;
  }
}

TEST(Write, Numbers) {
  struct Case {
    double v;
    const char* want;
  };
  const Case cases[] = {
      {5000000, "5000000"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {-0.0, "-0"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {123456789e20, "1.23456789e+28"},
      {0.000001, "0.000001"},
      {0.0000001, "1e-7"},
      {1.5e-10, "1.5e-10"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {1.0 / 3, "0.3333333333333333"},
  };
  for (const Case& c : cases) {
    std::string out;
    ASSERT_TRUE(Writer::AppendDouble(out, c.v));
    EXPECT_EQ(out, c.want) << c.want;
  }
  std::string out;
  EXPECT_TRUE(Writer::AppendFloat(out, 0.1f));
  EXPECT_EQ(out, "0.1");

  Presence p;
  p.OptNum = std::nan("");
  auto [text, err] = Encode(p);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Message(), "json: unsupported value: NaN");
  p.OptNum = -std::numeric_limits<double>::infinity();
  EXPECT_EQ(Encode(p).err->Message(), "json: unsupported value: -Inf");
}

TEST(Write, TextEscapes) {
  struct Case {
    std::string in;
    bool html;
    const char* want;
  };
  const Case cases[] = {
      {"plain", false, R"("plain")"},
      {"a\"b\\c", false, R"("a\"b\\c")"},
      {"\n\r\t\b\f\x01\x1f", false, R"("\n\r\t\u0008\u000c\u0001\u001f")"},
      {"<a & b>", false, R"("<a & b>")"},
      {"<a & b>", true, R"("\u003ca \u0026 b\u003e")"},
      {"q\"\\\x7f\x1f<", true, "\"q\\\"\\\\\x7f\\u001f\\u003c\""},
      {"\xe2\x80\xa8|\xe2\x80\xa9", false, R"("\u2028|\u2029")"},
      {"h\xc3\xa9 \xf0\x9f\x98\x80", false, "\"h\xc3\xa9 \xf0\x9f\x98\x80\""},
      {"bad\xff\xfe", false, R"("bad\ufffd\ufffd")"},
      {"\xed\xa0\x80", false, R"("\ufffd\ufffd\ufffd")"},  // a surrogate
      {"\xc0\xaf", false, R"("\ufffd\ufffd")"},            // overlong
      {std::string("nul\0", 4), false, R"("nul\u0000")"},
      {"\x7f", false, "\"\x7f\""},
  };
  for (const Case& c : cases) {
    std::string out;
    Writer::AppendString(out, c.in, c.html);
    EXPECT_EQ(out, c.want) << c.want;
  }
}

TEST(Write, BodyAndBinaryForms) {
  Presence p;
  p.OptText = "<b>";
  auto body = EncodeBody(p);
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(body.value.substr(0, 20), R"({"opt_text":"<b>","o)");
  EXPECT_EQ(body.value.back(), '\n');
  auto bin = p.MarshalBinary();
  ASSERT_TRUE(bin.ok());
  EXPECT_EQ(bin.value.substr(0, 26), R"({"opt_text":"\u003cb\u003e)");
  EXPECT_NE(bin.value.back(), '\n');
  EXPECT_EQ(MarshalBinary<Presence>(nullptr).value, "");
}

TEST(Write, ListsOfRecordsAtTheTop) {
  std::vector<std::optional<Inner>> list{Inner{"a", "1"}, std::nullopt};
  auto [text, err] = Encode(list);
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(text, R"([{"name":"a","code":"1"},null])");
}

TEST(Write, ExtraKeysFollowTheFields) {
  Open o;
  o.Code = "x";
  auto more = Any::Parse(R"({"b":[1.50,true,null],"a":"<t>"})");
  ASSERT_TRUE(more.ok());
  o.More["zeta"] = more.value;
  o.More["Code"] = Any::Parse("3").value;
  EXPECT_EQ(Encode(o).value, R"({"code":"x","Code":3,"zeta":{"a":"<t>","b":[1.5,true,null]}})");
  EXPECT_EQ(o.MarshalBinary().value,
            R"({"code":"x","Code":3,"zeta":{"a":"\u003ct\u003e","b":[1.5,true,null]}})");
}

}  // namespace
}  // namespace vusk::jsonmodel::testing
