/*
 * Covers compiling and running a PlaceholderTemplate: how text is split, the exact error text, and
 * the output of Run. Compile reports through its return value, the Error and the target, so the
 * tests look at each of them, on failure as well as on success.
 */
#include "lib/base/placeholder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace porch {
namespace {

TEST(PlaceholderTest, CompileSplitsTextsAndTags) {
  struct Case {
    const char* text;
    std::vector<std::string> texts;
    std::vector<std::string> tags;
  };
  const Case cases[] = {
      {"", {""}, {}},
      {"plain", {"plain"}, {}},
      {"${a}", {"", ""}, {"a"}},
      {"x${a}y${b}z", {"x", "y", "z"}, {"a", "b"}},
      {"${a}${b}", {"", "", ""}, {"a", "b"}},
      {"${ spaced }", {"", ""}, {" spaced "}},  // taken exactly, untrimmed
      {"${}", {"", ""}, {""}},
      {"${a${b}c}", {"", "c}"}, {"a${b"}},  // the tag runs to the first "}"
      {"}{$", {"}{$"}, {}},
      {R"({"time":"${time_rfc3339_nano}","level":"${level}"})",
       {R"({"time":")", R"(","level":")", R"("})"},
       {"time_rfc3339_nano", "level"}},
  };
  for (const Case& c : cases) {
    PlaceholderTemplate t;
    // Starts as an error, so the ok() check below proves that a successful Compile resets it.
    Error err = Error::Plain("unset");
    ASSERT_TRUE(PlaceholderTemplate::Compile(c.text, &t, &err)) << c.text;
    EXPECT_TRUE(err.ok());
    EXPECT_EQ(t.texts(), c.texts) << c.text;
    EXPECT_EQ(t.tags(), c.tags) << c.text;
  }
}

TEST(PlaceholderTest, MissingEndTagFails) {
  struct Case {
    const char* text;
    const char* want;
  };
  // The quoted rest begins just after the unmatched start marker: in the second case "${b}" is
  // consumed first, which leaves "d". The third case shows that both quoted parts are escaped.
  const Case cases[] = {
      {"${", R"(Cannot find end tag="}" in the template="${" starting from "")"},
      {"a${b}c${d", R"(Cannot find end tag="}" in the template="a${b}c${d" starting from "d")"},
      {"x\t${\"y\n",
       R"(Cannot find end tag="}" in the template="x\t${\"y\n" starting from "\"y\n")"},
  };
  for (const Case& c : cases) {
    PlaceholderTemplate t;
    Error err;
    EXPECT_FALSE(PlaceholderTemplate::Compile(c.text, &t, &err));
    EXPECT_EQ(err.Text(), c.want);
  }
}

TEST(PlaceholderTest, FailedCompileLeavesTargetUnchanged) {
  PlaceholderTemplate t;
  Error err;
  ASSERT_TRUE(PlaceholderTemplate::Compile("a${b}c", &t, &err));
  // The target still holds the earlier result here; a Compile that wrote into it while scanning
  // would lose tag "b".
  EXPECT_FALSE(PlaceholderTemplate::Compile("${oops", &t, &err));
  EXPECT_EQ(t.tags(), std::vector<std::string>{"b"});
}

TEST(PlaceholderTest, RunWritesTextsAndTagValues) {
  PlaceholderTemplate t;
  Error err;
  ASSERT_TRUE(PlaceholderTemplate::Compile("<${x}|${unknown}|${y}>", &t, &err));
  std::string out = "start ";
  // The callback gets only an index and looks up the name itself. For "unknown" it appends
  // nothing, so the texts on either side meet as "||".
  t.Run(out, [&](std::string& o, size_t i) {
    const std::string& tag = t.tags()[i];
    if (tag == "x") o += "X";
    if (tag == "y") o += "Y";
  });
  EXPECT_EQ(out, "start <X||Y>");

  // A template that was never compiled has one empty text and no tags, so Run appends nothing and
  // does not call the callback.
  PlaceholderTemplate empty;
  out.clear();
  empty.Run(out, [](std::string& o, size_t) { o += "never"; });
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace porch
