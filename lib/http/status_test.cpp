/*
 * Checks the status code to phrase lookup in both directions: listed codes must give their exact
 * phrase, and codes without one must give empty text.
 */
#include "lib/http/status.h"

#include <gtest/gtest.h>

namespace porch::http {
namespace {

TEST(StatusTextTest, Phrases) {
  struct Case {
    int code;
    const char* text;
  };
  const Case cases[] = {
      {100, "Continue"},
      {103, "Early Hints"},
      {200, "OK"},
      {203, "Non-Authoritative Information"},
      {226, "IM Used"},
      {304, "Not Modified"},
      {308, "Permanent Redirect"},
      {404, "Not Found"},
      {413, "Request Entity Too Large"},
      {414, "Request URI Too Long"},
      {416, "Requested Range Not Satisfiable"},
      {418, "I'm a teapot"},
      {422, "Unprocessable Entity"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {505, "HTTP Version Not Supported"},
      {511, "Network Authentication Required"},
  };
  // StatusText returns a string_view, so this compares characters, not pointers; the streamed code
  // identifies the failing row.
  for (const Case& c : cases) EXPECT_EQ(StatusText(c.code), c.text) << c.code;
}

TEST(StatusTextTest, UnknownCodes) {
  // Includes gaps right after known codes, such as 104 after 103, and values outside the
  // three-digit range.
  for (int code : {-1, 0, 99, 104, 209, 306, 419, 420, 427, 509, 512, 599, 600, 1000}) {
    EXPECT_EQ(StatusText(code), "") << code;
  }
}

}  // namespace
}  // namespace porch::http
