/*
 * Runs tables of query strings through ParseQuery, HasQueryParameter and FirstQueryValue and
 * compares the results with fixed answers. The three are held to one set of rules: pieces are
 * split at "&", a piece with a ";" or a broken escape is dropped whole, and "+" and %XX are
 * decoded in names and values alike. The lookups work on the raw query, so their tables repeat the
 * awkward inputs to show that they agree with the full parse.
 */
#include "web/dispatch/query.h"

#include <gtest/gtest.h>

namespace porch::web {
namespace {

// A dropped piece does not spoil its neighbours: "a=1;b=2&c=3" loses everything before the "&" and
// keeps c. Only the first "=" splits, so "a=b=c" gives a the value "b=c".
TEST(ParseQuery, Rules) {
  struct Case {
    std::string_view query;
    QueryParams want;
  } cases[] = {
      {"", {}},
      {"pretty", {{"pretty", {""}}}},
      {"pretty=0", {{"pretty", {"0"}}}},
      {"a=1&pretty", {{"a", {"1"}}, {"pretty", {""}}}},
      {"a=1&a=2&b", {{"a", {"1", "2"}}, {"b", {""}}}},
      {"Pretty", {{"Pretty", {""}}}},
      {"pretty;x", {}},
      {"a=1;b=2&c=3", {{"c", {"3"}}}},
      {"pretty=%zz", {}},
      {"pretty=%z", {}},
      {"pretty=%", {}},
      {"%zz=1&b=2", {{"b", {"2"}}}},
      {"&&a&&", {{"a", {""}}}},
      {"a+b=c+d", {{"a b", {"c d"}}}},
      {"%61=%3D%26", {{"a", {"=&"}}}},
      {"a=b=c", {{"a", {"b=c"}}}},
      {"=v", {{"", {"v"}}}},
      {"a=%C3%A9", {{"a", {"\xC3\xA9"}}}},
  };
  for (const Case& tc : cases) {
    // The map starts with an entry that no case wants, so a parse that added to old contents
    // instead of replacing them would fail, even for the empty query.
    QueryParams got = {{"stale", {"x"}}};
    ParseQuery(tc.query, &got);
    EXPECT_EQ(got, tc.want) << tc.query;
  }
}

TEST(HasQueryParameter, AgreesWithTheParsedParameters) {
  struct Case {
    std::string_view query, name;
    bool want;
  } cases[] = {
      {"pretty", "pretty", true},
      {"pretty=0", "pretty", true},
      {"pretty=false", "pretty", true},
      {"a=1&pretty", "pretty", true},
      {"Pretty", "pretty", false},
      {"pretty;x", "pretty", false},
      {"pretty=%zz", "pretty", false},
      {"pretty=%zz&pretty", "pretty", true},
      {"pr%65tty", "pretty", true},
      {"pr%65tt", "pretty", false},
      {"prettyx", "pretty", false},
      {"prett", "pretty", false},
      {"a+b", "a b", true},
      {"", "pretty", false},
      {"pr%zztty", "pretty", false},
      {"=", "", true},
  };
  for (const Case& tc : cases) {
    EXPECT_EQ(HasQueryParameter(tc.query, tc.name), tc.want) << tc.query;
    QueryParams parsed;
    ParseQuery(tc.query, &parsed);
    bool inParsed = false;
    // A name counts as present only if a piece bearing it survived: "pretty=%zz&pretty" is true
    // because of its second piece.
    for (const auto& e : parsed) inParsed |= e.first == tc.name;
    EXPECT_EQ(inParsed, tc.want) << tc.query;
  }
}

TEST(FirstQueryValue, FirstSurvivingValue) {
  struct Case {
    std::string_view query, name;
    bool found;
    std::string_view value;
  } cases[] = {
      {"a=1&a=2", "a", true, "1"}, {"a=%zz&a=2", "a", true, "2"},   {"a", "a", true, ""},
      {"b=1", "a", false, ""},     {"a=x+y%21", "a", true, "x y!"},
  };
  for (const Case& tc : cases) {
    std::string v = "old";
    EXPECT_EQ(FirstQueryValue(tc.query, tc.name, &v), tc.found) << tc.query;
    // On a miss the table says nothing about the output string, so it is compared only when a
    // value was found.
    if (tc.found) {
      EXPECT_EQ(v, tc.value) << tc.query;
    }
  }
}

}  // namespace
}  // namespace porch::web
