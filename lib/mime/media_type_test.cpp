/*
 * Checks the media-type grammar through TableValueFor, which returns an empty string for refused
 * text, and through ParseMediaType for the flags it sets.
 */
#include "lib/mime/media_type.h"

#include <gtest/gtest.h>

namespace porch::mime {
namespace {

TEST(MediaType, TableValue) {
  struct Case {
    const char* in;
    const char* want;  // "" when refused
  };
  // Accepted text comes back with its case and spacing unchanged, apart from the suffix. Parameter
  // names are compared whole, so "charsetx" does not count as a charset and the suffix is still
  // added. A trailing ";" is an empty parameter and passes, while a trailing space fails because a
  // ";" must follow it.
  const Case cases[] = {
      {"image/png", "image/png"},
      {"application/vnd.ms-fontobject", "application/vnd.ms-fontobject"},
      {"image/svg+xml", "image/svg+xml"},
      {"text/plain", "text/plain; charset=utf-8"},
      {"TEXT/Plain", "TEXT/Plain; charset=utf-8"},
      {"text/css; charset=utf-8", "text/css; charset=utf-8"},
      {"text/css;charset=latin1", "text/css;charset=latin1"},
      {"text/css; CHARSET=\"x\"", "text/css; CHARSET=\"x\""},
      {"text/x-a; format=flowed", "text/x-a; format=flowed; charset=utf-8"},
      {"text/x-a; charsetx=1", "text/x-a; charsetx=1; charset=utf-8"},
      {"application/x-a \t; a=b ;\tc=\"q \\\" d\"", "application/x-a \t; a=b ;\tc=\"q \\\" d\""},
      {"application/x-a;", "application/x-a;"},
      {"application/x-a;;a=b", "application/x-a;;a=b"},
      {"textual/plain", "textual/plain"},
      // refused
      {"", ""},
      {"text", ""},
      {"text/", ""},
      {"/plain", ""},
      {"text/plain/x", ""},
      {"bad type/x", ""},
      {" text/plain", ""},
      {"text/plain ", ""},
      {"text/plain; a", ""},
      {"text/plain; a=", ""},
      {"text/plain; =b", ""},
      {"text/plain; a=\"unterminated", ""},
      {"text/plain; a=b c", ""},
      {"text/pl@in", ""},
      {"text/plain; a=\"\x01\"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(TableValueFor(c.in), c.want) << c.in;
}

TEST(MediaType, Shape) {
  MediaTypeShape shape;
  ASSERT_TRUE(ParseMediaType("Text/HTML; Charset=utf-8", &shape));
  EXPECT_TRUE(shape.isText);
  EXPECT_TRUE(shape.hasCharset);
  ASSERT_TRUE(ParseMediaType("image/png", &shape));
  EXPECT_FALSE(shape.isText);
  EXPECT_FALSE(shape.hasCharset);
  // Set to true because a failed parse that still stored its default shape would reset it to
  // false. "image png" fails at the space, where "/" is required.
  shape.isText = true;
  EXPECT_FALSE(ParseMediaType("image png", &shape));
  EXPECT_TRUE(shape.isText);  // untouched on failure
}

}  // namespace
}  // namespace porch::mime
