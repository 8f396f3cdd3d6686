/*
 * Reads JSON texts into records, lists and date-times, and checks what is stored, what is refused
 * and what the target holds afterwards. Most tests run a table of cases and compare the value
 * written back as text, so an expected text depends on the writer as well as the reader. The
 * record lists in kRecordLists are read whole, entry by entry and in pieces, and the three ways
 * must agree on values, order and failures. A plain read that fails must leave its target
 * unchanged, whereas the entry-by-entry readers have by then handed on the entries ahead of the
 * fault.
 */
#include <gtest/gtest.h>

#include "pkg/jsonmodel/formats.h"
#include "pkg/jsonmodel/testrecords_test.h"
#include "test/records.h"

namespace vusk::jsonmodel::testing {
namespace {

// The written-back body of a Presence read from an object holding only `member`.
std::string ReadMember(std::string_view member) {
  return test::RoundTrip<Presence>("{" + std::string(member) + "}");
}

TEST(Read, PresenceKindsByType) {
  // The baseline: a case with a null key must leave no trace, so its body has to equal the one {}
  // gives.
  const std::string empty = test::RoundTrip<Presence>("{}");
  struct Case {
    const char* in;   // members of the object read
    const char* key;  // the key to find in the written body, with its value; null: the body equals {}'s
  };
  // Values at the edge of being set matter most here. A zero opt_int is dropped, but a false
  // set_bool is kept and only null unsets it. For opt_time, null gives the zero time in year 1
  // while empty text gives the 1970 epoch. Numbers in the free-form extra go through a double, so
  // 12345678901234567891 returns as 12345678901234567000, and its keys come back sorted.
  const Case cases[] = {
      {R"("opt_text":null)", nullptr},
      {R"("opt_text":"a")", R"("opt_text":"a")"},
      {R"("opt_int":null)", nullptr},
      {R"("opt_int":0)", nullptr},
      {R"("opt_int":-9223372036854775808)", R"("opt_int":-9223372036854775808)"},
      {R"("opt_bool":false)", nullptr},
      {R"("opt_num":10)", R"("opt_num":10)"},
      {R"("opt_num":1.50)", R"("opt_num":1.5)"},
      {R"("opt_num":-2.5e-8)", R"("opt_num":-2.5e-8)"},
      {R"("opt_time":null)", R"("opt_time":"0001-01-01T00:00:00.000Z")"},
      {R"("opt_time":"")", R"("opt_time":"1970-01-01T00:00:00.000Z")"},
      {R"("opt_map":{})", nullptr},
      {R"("opt_map":{"k":null,"j":"v"})", R"("opt_map":{"j":"v","k":""})"},
      {R"("opt_list":[null,"x"])", R"("opt_list":["","x"])"},
      {R"("opt_rec":{})", R"("opt_rec":{"code":null})"},
      {R"("opt_rec":null)", nullptr},
      {R"("set_text":"")", R"("set_text":"")"},
      {R"("set_bool":false)", R"("set_bool":false)"},
      {R"("set_bool":null)", nullptr},
      {R"("req_text":"")", R"("req_text":"")"},
      {R"("req_list":[])", R"("req_list":[])"},
      {R"("req_list":null)", R"("req_list":null)"},
      {R"("all_list":[null,{"name":"n"}])", R"("all_list":[null,{"name":"n","code":null}])"},
      {R"("all_list":[])", R"("all_list":[])"},
      {R"("all_map":{})", R"("all_map":{})"},
      {R"("raw":"aGkh/w==")", R"("raw":"aGkh/w==")"},
      {R"("extra":{"z":1.0,"a":{"y":"\u003c","x":[12345678901234567891]}})",
       R"("extra":{"a":{"x":[12345678901234567000],"y":"<"},"z":1})"},
      {R"("extra":null)", nullptr},
  };
  for (const Case& c : cases) {
    std::string got = ReadMember(c.in);
    if (c.key == nullptr) {
      EXPECT_EQ(got, empty) << c.in;
    } else {
      // A substring search, because the body also holds the members that are written even when
      // unset.
      EXPECT_NE(got.find(c.key), std::string::npos) << c.in << " gave " << got;
    }
  }
}

TEST(Read, WrongTypesFailTheWholeBody) {
  // One bad value, however deep, refuses the whole body. Integers must be written as integers: 1.0
  // and 1e2 are refused although their values are whole. The two long numbers lie one step outside
  // the 64-bit range at either end, and 1e400 is beyond a double. Of the base64 texts, "a" has an
  // impossible length and "!!!!" has characters outside the alphabet.
  const char* cases[] = {
      R"("opt_text":1)",
      R"("opt_text":{})",
      R"("opt_int":"1")",
      R"("opt_int":1.0)",
      R"("opt_int":1e2)",
      R"("opt_int":1.5)",
      R"("opt_int":9223372036854775808)",
      R"("opt_int":-9223372036854775809)",
      R"("opt_int":true)",
      R"("opt_bool":"true")",
      R"("opt_bool":0)",
      R"("opt_num":"1")",
      R"("opt_num":1e400)",
      R"("opt_time":0)",
      R"("opt_time":"2023-05-01")",
      R"("opt_map":[])",
      R"("opt_map":{"k":1})",
      R"("opt_list":"x")",
      R"("opt_list":[1])",
      R"("opt_rec":[])",
      R"("opt_rec":{"name":2})",
      R"("all_list":[{"code":5}])",
      R"("raw":"a")",
      R"("raw":"!!!!")",
      R"("extra":1e400)",
  };
  for (const char* c : cases) {
    EXPECT_EQ(ReadMember(c), "FAIL") << c;
  }
}

TEST(Read, IntegerWidths) {
  // Lists of each width, through the same codecs as fields.
  struct Case {
    const char* in;
    bool ok;
  };
  // Both ends of the range pass and one above the top fails, so a value too large is refused and
  // not wrapped around.
  const Case i32[] = {
      {"[2147483647]", true}, {"[-2147483648]", true}, {"[2147483648]", false}, {"[1.0]", false}};
  for (const Case& c : i32) {
    std::vector<int32_t> v;
    EXPECT_EQ(Decode(c.in, v) == nullptr, c.ok) << c.in;
  }
  // The largest value is 4294967295; a minus sign or one more is refused.
  const Case u32[] = {{"[4294967295]", true}, {"[-1]", false}, {"[4294967296]", false}};
  for (const Case& c : u32) {
    std::vector<uint32_t> v;
    EXPECT_EQ(Decode(c.in, v) == nullptr, c.ok) << c.in;
  }
  std::vector<float> f;
  // 1e39 fits a double but not a float, whose largest value is about 3.4e38, so the range check
  // must use the narrower type.
  EXPECT_NE(Decode("[1e39]", f), nullptr);
  EXPECT_EQ(Decode("[0.1]", f), nullptr);
  // The float is written with the fewest digits that identify it as a float; widened to a double
  // first, it would show as 0.10000000149011612.
  EXPECT_EQ(Encode(f).value, "[0.1]");
}

TEST(Read, DateTimeForms) {
  struct Case {
    const char* in;
    const char* want;  // written back; null: refused
  };
  // Fractions are cut to milliseconds, not rounded: .9999 gives .999. A missing zone reads as UTC.
  // An offset without a colon passes here after three or six fraction digits and is refused after
  // one or none. A space may replace the T only when no zone follows. Dates are checked against
  // the calendar, so 29 February passes in 2024 and fails in 2023.
  const Case cases[] = {
      {"2023-05-01T10:20:30.123456+02:00", "2023-05-01T10:20:30.123+02:00"},
      {"2023-05-01T10:20:30.123456-0130", "2023-05-01T10:20:30.123-01:30"},
      {"2023-05-01T10:20:30.123Z", "2023-05-01T10:20:30.123Z"},
      {"2023-05-01T10:20:30.500+0200", "2023-05-01T10:20:30.500+02:00"},
      {"2023-05-01T10:20:30+00:00", "2023-05-01T10:20:30.000Z"},
      {"2023-05-01T10:20:30.123456789+02:00", "2023-05-01T10:20:30.123+02:00"},
      {"2023-05-01T10:20:30.9999Z", "2023-05-01T10:20:30.999Z"},
      {"2023-05-01T10:20:30,25Z", "2023-05-01T10:20:30.250Z"},
      {"2023-05-01T10:20:30.1234567891234Z", "2023-05-01T10:20:30.123Z"},
      {"2023-05-01T10:20:30", "2023-05-01T10:20:30.000Z"},
      {"2023-05-01T10:20:30.5", "2023-05-01T10:20:30.500Z"},
      {"2023-05-01T10:20Z", "2023-05-01T10:20:00.000Z"},
      {"2023-05-01T10:20", "2023-05-01T10:20:00.000Z"},
      {"2023-05-01 10:20:30", "2023-05-01T10:20:30.000Z"},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00.000Z"},
      {"", "1970-01-01T00:00:00.000Z"},
      {"2023-05-01T10:20:30.5+0200", nullptr},
      {"2023-05-01T10:20:30+0200", nullptr},
      {"2023-05-01", nullptr},
      {"2023-05-01t10:20:30Z", nullptr},
      {"2023-05-01T10:20:30z", nullptr},
      {"2023-02-29T10:20:30Z", nullptr},
      {"2023-05-01T24:00:00Z", nullptr},
      {"2023-05-01T10:60:00Z", nullptr},
      {"2023-05-01T10:20:60Z", nullptr},
      {"2023-05-01 10:20:30Z", nullptr},
      {"2023-05-01T10:20:30.Z", nullptr},
      {"23-05-01T10:20:30Z", nullptr},
      {"2023-05-01T10:20:30+02:00 ", nullptr},
      {"2023-05-01T1:20:30Z", nullptr},
  };
  for (const Case& c : cases) {
    std::optional<base::Time> t = ParseDateTime(c.in);
    if (c.want == nullptr) {
      EXPECT_FALSE(t.has_value()) << c.in;
      // A refused form must also fail as a field, which shows that the record reader does not
      // accept more than ParseDateTime.
      EXPECT_EQ(ReadMember(std::string(R"("opt_time":")") + c.in + "\""), "FAIL") << c.in;
      continue;
    }
    // Has to be an ASSERT: the next line reads through the optional, which must not be empty.
    ASSERT_TRUE(t.has_value()) << c.in;
    EXPECT_EQ(t->FormatMillis(), c.want) << c.in;
  }
}

TEST(Read, KeysMatchExactlyFirstThenIgnoringCase) {
  struct Case {
    const char* in;
    const char* want;
  };
  // Exact and case-blind matches rank equally when both occur: whichever comes later in the text
  // wins. An accented letter is not folded, so that key is passed over as unknown, nested value
  // and all. An empty name is left out of the output, while an unset code is written as null.
  const Case cases[] = {
      {R"({"NAME":"a"})", R"({"name":"a","code":null})"},
      {R"({"Name":"a","name":"b"})", R"({"name":"b","code":null})"},
      {R"({"name":"b","Name":"a"})", R"({"name":"a","code":null})"},  // the later key counts
      {R"({"name":"a","name":"b"})", R"({"name":"b","code":null})"},
      {R"({"náme":"a","other":{"deep":[1,2]},"code":"c"})", R"({"code":"c"})"},
      {R"({"CODE":null,"code":"x"})", R"({"code":"x"})"},
  };
  for (const Case& c : cases) {
    Inner in;
    ASSERT_EQ(Decode(c.in, in), nullptr) << c.in;
    EXPECT_EQ(Encode(in).value, c.want) << c.in;
  }
}

TEST(Read, BodiesAsAWhole) {
  // Both members start out filled, so anything left over from before a read shows up in the
  // output.
  Inner in{"kept", "k"};
  // Only the first value of an answer counts.
  EXPECT_EQ(Decode(R"({"name":"a"} trailing {"name":"b"})", in), nullptr);
  EXPECT_EQ(in.Name, "a");
  // Empty and null bodies give a fresh record; an empty one says so.
  in = Inner{"kept", "k"};
  // Compared by identity, not by message: callers can tell an empty body from a malformed one. The
  // record is reset all the same.
  EXPECT_EQ(Decode(" \n", in), ErrEndOfInput());
  EXPECT_EQ(Encode(in).value, R"({"code":null})");
  in = Inner{"kept", "k"};
  EXPECT_EQ(Decode("null", in), nullptr);
  EXPECT_EQ(Encode(in).value, R"({"code":null})");
  // A failure leaves the record as it was.
  in = Inner{"kept", "k"};
  // The name ahead of the bad code is readable, yet it must not reach the record.
  errors::ErrorPtr err = Decode(R"({"name":"new","code":7})", in);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Message(), "json: cannot read number 7 into field Inner.code of type string");
  EXPECT_EQ(in.Name, "kept");
  // Text that breaks off partway is an ordinary failure and, unlike an empty body, leaves the
  // record alone.
  err = Decode(R"({"name":)", in);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(in.Name, "kept");
  EXPECT_NE(Decode("[]", in), nullptr);
  EXPECT_NE(Decode(R"("text")", in), nullptr);
}

// Top-level lists of records, each with the list written back or the failure's text.
struct ListCase {
  const char* in;
  const char* want;
};
// With two bad entries the first is reported, 7 and not 8. A syntax error outranks a bad entry
// before it: in the cut-off text the wrong code comes first, but the message is about the end of
// input. That text is 20 characters long, so the end is at column 21.
const ListCase kRecordLists[] = {
    {R"([{"name":"a"},null,{"name":"b","code":"c"}])",
     R"([{"name":"a","code":null},null,{"name":"b","code":"c"}])"},
    {"[]", "[]"},
    {"null", "[]"},
    {R"([{"name":"a"}] [{"name":"b"}])", R"([{"name":"a","code":null}])"},
    {R"([{"name":"a"},{"code":7},{"code":8}])",
     "json: cannot read number 7 into field Inner.code of type string"},
    {R"([{"code":7},{"name":)",
     "parse error at line 1, column 21: syntax error while parsing value - unexpected end of input; "
     "expected '[', '{', or a literal"},
    {R"({"name":"a"})", "json: cannot read object into a value of type list"},
    {R"([1])", "json: cannot read number 1 into a value of type Inner"},
};

// A list read from a top-level array is filled entry by entry: the values, the failures and
// their order (a parse failure before a failing entry) are those of the list read as a whole.
TEST(Read, TopLevelListsAsAWhole) {
  using Records = std::vector<std::optional<Inner>>;
  for (const ListCase& c : kRecordLists) {
    // Starts with one entry so that a success must replace it, not append to it, and a failure
    // must leave a size of 1.
    Records got{Inner{"kept", "k"}};
    errors::ErrorPtr err = Decode(c.in, got);
    if (err) {
      EXPECT_EQ(err->Message(), c.want) << c.in;
      EXPECT_EQ(got.size(), 1u) << c.in;  // unchanged
    } else {
      EXPECT_EQ(Encode(got).value, c.want) << c.in;
    }
  }
  std::vector<std::vector<int32_t>> nested;
  ASSERT_EQ(Decode("[[1,2],[],null,[3]]", nested), nullptr);
  // A null inner list becomes an empty one, as a plain vector has no unset state; likewise a null
  // text below becomes "".
  EXPECT_EQ(Encode(nested).value, "[[1,2],[],[],[3]]");
  std::vector<std::string> texts;
  ASSERT_EQ(Decode(R"(["a",null,"b"])", texts), nullptr);
  EXPECT_EQ(texts, (std::vector<std::string>{"a", "", "b"}));
  EXPECT_NE(Decode(R"(["a",1])", texts), nullptr);
  // The first entry of the failed list was readable, but the three earlier texts stay.
  EXPECT_EQ(texts.size(), 3u);
}

// Entries handed on one at a time are those of the list read whole, in order, with its failure;
// before a failure, the entries ahead of the failing one.
TEST(Read, EachEntryOfATopLevelList) {
  using Records = std::vector<std::optional<Inner>>;
  for (const ListCase& c : kRecordLists) {
    Records handed;
    // The callback gets each entry by reference and may move it out, as it does here.
    errors::ErrorPtr err = DecodeEach<std::optional<Inner>>(
        c.in, [&](std::optional<Inner>& e) { handed.push_back(std::move(e)); });
    Records whole;
    errors::ErrorPtr wholeErr = Decode(c.in, whole);
    // Must hold before the comparison below, since c.want is a message for a failure and a body
    // for a success.
    ASSERT_EQ(err == nullptr, wholeErr == nullptr) << c.in;
    if (err) {
      EXPECT_EQ(err->Message(), c.want) << c.in;
    } else {
      EXPECT_EQ(Encode(handed).value, c.want) << c.in;
    }
  }
  Records handed;
  auto keep = [&](std::optional<Inner>& e) { handed.push_back(std::move(e)); };
  // The two entries ahead of the bad one have already been handed over when the failure comes
  // back, so a caller cannot treat a failed read as having done nothing.
  ASSERT_NE(DecodeEach<std::optional<Inner>>(R"([{"name":"a"},{"name":"b"},{"code":7}])", keep), nullptr);
  EXPECT_EQ(Encode(handed).value, R"([{"name":"a","code":null},{"name":"b","code":null}])");
  handed.clear();
  // Blank text reports the same end-of-input failure as Decode, without calling the callback.
  EXPECT_EQ(DecodeEach<std::optional<Inner>>("  ", keep), ErrEndOfInput());
  EXPECT_TRUE(handed.empty());
}

// A text read in pieces hands on what the whole text does, cut anywhere: within a character, a
// bad byte or the white space around the value. Each piece is overwritten once it has been read.
TEST(Read, EachEntryOfATextInPieces) {
  using Records = std::vector<std::optional<Inner>>;
  // Covers characters of two, three and four bytes, stray and cut-off bytes, an encoded surrogate
  // (ed a0 80) and a code beyond U+10FFFF (f4 90 80 80). Each can fall across a boundary between
  // pieces.
  std::vector<std::string> texts{"  \n ",
                                 "",
                                 " \n [{\"name\":\"a\"},\n{\"name\" 1}]",
                                 "[{\"name\":\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"}]",
                                 "[{\"name\":\"a\xff\xc3\"},{\"name\":\"\xe2\x82\xf0\x9f\x98\"}]",
                                 "[{\"na\xffme\":\"x\"},{\"code\":\"\xed\xa0\x80\xf4\x90\x80\x80\"}]"};
  for (const ListCase& c : kRecordLists) texts.emplace_back(c.in);
  for (const std::string& text : texts) {
    Records whole;
    errors::ErrorPtr wholeErr = DecodeEach<std::optional<Inner>>(
        text, [&](std::optional<Inner>& e) { whole.push_back(std::move(e)); });
    // Pieces of one byte split every longer character; the last size exceeds the text, so all of
    // it comes in one piece.
    for (size_t size : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, text.size() + 1}) {
      SCOPED_TRACE(::testing::Message() << ::testing::PrintToString(text) << " in pieces of " << size);
      size_t at = 0;
      std::string piece;
      TextPieces pieces = [&]() -> std::string_view {
        // The returned view points into this reused buffer. Overwriting the old bytes first
        // exposes a reader that still looks at an earlier piece.
        piece.assign(piece.size(), '#');
        // Past the end this gives an empty piece, the only sign that the text is over. The min is
        // needed because substr throws when its start lies beyond the size: 5 bytes in pieces of 3
        // give starts 0, 3 and 6.
        piece.assign(text.substr(std::min(at, text.size()), size));
        at += size;
        return piece;
      };
      Records handed;
      errors::ErrorPtr err = DecodeEach<std::optional<Inner>>(
          pieces, [&](std::optional<Inner>& e) { handed.push_back(std::move(e)); });
      ASSERT_EQ(err == nullptr, wholeErr == nullptr);
      if (err) {
        EXPECT_EQ(err->Message(), wholeErr->Message());
        EXPECT_EQ(err == ErrEndOfInput(), wholeErr == ErrEndOfInput());
      }
      // Compared after failures too: the entries handed on before the fault must not depend on
      // where the text was cut.
      EXPECT_EQ(Encode(handed).value, Encode(whole).value);
    }
  }
}

TEST(Read, InvalidUTF8BecomesReplacementCharacters) {
  Inner in;
  ASSERT_EQ(Decode("{\"name\":\"a\xff\xc3\"}", in), nullptr);
  // Each bad byte gives its own U+FFFD (ef bf bd), so two bytes become two characters.
  EXPECT_EQ(in.Name, "a\xEF\xBF\xBD\xEF\xBF\xBD");
  ASSERT_EQ(Decode("{\"na\xffme\":\"x\"}", in), nullptr);
  // The replaced byte makes the key differ from name, so it is unknown and the fresh record has no
  // name.
  EXPECT_EQ(in.Name, "");
}

TEST(Read, BinaryFormIsStrict) {
  Inner in{"kept", "k"};
  EXPECT_NE(in.UnmarshalBinary(""), nullptr);
  // Text after the value is refused here, whereas Decode ignores it.
  EXPECT_NE(in.UnmarshalBinary(R"({"name":"a"} x)"), nullptr);
  EXPECT_EQ(in.Name, "kept");
  // The length is given because a plain literal would end at the first zero byte: 2 zeros, 12
  // characters of JSON and 2 zeros make 16. The zeros around the value are ignored.
  ASSERT_EQ(in.UnmarshalBinary(std::string("\0\0{\"name\":\"a\"}\0\0", 16)), nullptr);
  EXPECT_EQ(in.Name, "a");
  EXPECT_FALSE(in.Code.has_value());  // keys the text lacks end up unset
}

TEST(Read, ExtraKeysAreKeptAside) {
  Open o;
  ASSERT_EQ(Decode(R"({"Code":"y","msg":"m","count":3,"field":"name"})", o), nullptr);
  EXPECT_EQ(o.Code, "y");
  ASSERT_EQ(o.More.size(), 3u);
  // "Code" matches the field only when case is ignored, so it both fills the field and stays among
  // the extras. With count and field that makes three.
  EXPECT_EQ(o.More["Code"].Text(), R"("y")");
  EXPECT_EQ(o.More["count"].Text(), "3");
  // Declared fields come first, then the extras by key, so the value appears under both spellings.
  EXPECT_EQ(Encode(o).value, R"({"code":"y","msg":"m","Code":"y","count":3,"field":"name"})");
  Open none;
  ASSERT_EQ(Decode(R"({"code":"x"})", none), nullptr);
  EXPECT_TRUE(none.More.empty());
  EXPECT_NE(Decode(R"({"code":5})", none), nullptr);
}

TEST(Read, DeepNestingDoesNotOverflow) {
  std::string deep = R"({"extra":)" + std::string(5000, '[') + std::string(5000, ']') + "}";
  // ReadMember adds its own braces, so the outer pair is cut off first. Arrays 5000 deep are
  // accepted.
  EXPECT_NE(ReadMember(deep.substr(1, deep.size() - 2)), "FAIL");
  std::string deeper = R"({"extra":)" + std::string(20000, '[') + std::string(20000, ']') + "}";
  // At 20000 levels the read must end in an ordinary failure and not exhaust the stack.
  EXPECT_EQ(test::RoundTrip<Presence>(deeper), "FAIL");
}

}  // namespace
}  // namespace vusk::jsonmodel::testing
