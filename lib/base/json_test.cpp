/*
 * Compares compact and indented output with exact texts, checks that a failed encoding leaves the
 * string as it was, and holds EncodeMessage to the general encoder byte for byte.
 */
#include "lib/base/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace porch::json {
namespace {

// The doubles sit on both sides of each switch of form: 1e20 and 1e-6 stay plain, 1e21 and 1e-7
// take an exponent. The four-member object shows byte order, where "B" comes before "a" and "a"
// before "aa".
TEST(Encode, Compact) {
  struct Case {
    Value v;
    std::string_view want;
  } cases[] = {
      {Value(), "null"},
      {true, "true"},
      {false, "false"},
      {0, "0"},
      {-42, "-42"},
      {int64_t{9223372036854775807}, "9223372036854775807"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {100.0, "100"},
      {-0.0, "-0"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {1.5e-10, "1.5e-10"},
      {"", "\"\""},
      {"a<b>&\"\\\n", "\"a\\u003cb\\u003e\\u0026\\\"\\\\\\n\""},
      {Array{}, "[]"},
      {Object{}, "{}"},
      {Array{1, "x", Value()}, "[1,\"x\",null]"},
      {Object{{"b", 1}, {"a", 2}, {"B", 3}, {"aa", 4}}, "{\"B\":3,\"a\":2,\"aa\":4,\"b\":1}"},
      {Object{{"o", Object{{"z", Array{Object{}}}}}}, "{\"o\":{\"z\":[{}]}}"},
      {Raw{"{\"pre\": 1}"}, "{\"pre\": 1}"},
      {Object{{"<", "&"}}, "{\"\\u003c\":\"\\u0026\"}"},
  };
  for (const Case& tc : cases) {
    std::string out;
    EXPECT_TRUE(Encode(out, tc.v));
    EXPECT_EQ(out, tc.want);
  }
}

// Empty containers stay on one line even when nested, as "d" does, and a bare number gets no line
// break.
TEST(Encode, Indented) {
  struct Case {
    Value v;
    std::string_view want;
  } cases[] = {
      {Object{}, "{}"},
      {Array{}, "[]"},
      {1, "1"},
      {Object{{"message", "Not Found"}}, "{\n  \"message\": \"Not Found\"\n}"},
      {Object{{"b", Object{{"c", Array{1, 2}}, {"d", Object{}}}}, {"a", "x"}},
       "{\n"
       "  \"a\": \"x\",\n"
       "  \"b\": {\n"
       "    \"c\": [\n"
       "      1,\n"
       "      2\n"
       "    ],\n"
       "    \"d\": {}\n"
       "  }\n"
       "}"},
      {Array{Object{{"k", true}}}, "[\n  {\n    \"k\": true\n  }\n]"},
  };
  for (const Case& tc : cases) {
    std::string out;
    EXPECT_TRUE(Encode(out, tc.v, "  "));
    EXPECT_EQ(out, tc.want);
  }
}

TEST(Encode, NonFiniteNumbersFailAndLeaveOutAlone) {
  for (double d : {std::nan(""), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()}) {
    std::string out = "keep";
    // The bad number follows a good one inside a nested array, so text has already been appended
    // and the failure has to pass up through both containers.
    EXPECT_FALSE(Encode(out, Object{{"a", Array{1, d}}}));
    EXPECT_EQ(out, "keep");
  }
}

TEST(EncodeMessage, MatchesTheGeneralEncoder) {
  // The texts cover the empty string, quotes, a backslash, HTML characters, a line feed and the
  // byte 0xff, which is never valid UTF-8; both paths must escape them alike.
  for (std::string_view text :
       {"Not Found", "Method Not Allowed", "Internal Server Error", "", "a \"<q>\" & \\ \n \xff"}) {
    for (std::string_view indent : {"", "  ", "\t"}) {
      std::string fast, general;
      EncodeMessage(fast, text, indent);
      ASSERT_TRUE(Encode(general, Object{{"message", std::string(text)}}, indent));
      EXPECT_EQ(fast, general) << text;
    }
  }
  // Literal texts catch a mistake that both encoders share, which the comparison above would let
  // through.
  std::string out;
  EncodeMessage(out, "Not Found");
  EXPECT_EQ(out, "{\"message\":\"Not Found\"}");
  out.clear();
  EncodeMessage(out, "Not Found", "  ");
  EXPECT_EQ(out, "{\n  \"message\": \"Not Found\"\n}");
}

}  // namespace
}  // namespace porch::json
