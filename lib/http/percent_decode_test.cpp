#include "lib/http/percent_decode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace porch::http {
namespace {

using std::string_view_literals::operator""sv;

// Each input is decoded from storage of exactly its size, so that a read
// past its end is an error the address sanitizer reports.
TEST(DecodePercentTest, Table) {
  struct Case {
    const char* in;
    bool ok;
    std::string_view out;
  };
  const Case kCases[] = {
      {"/plain", true, "/plain"}, {"/a%20b", true, "/a b"},
      {"/%41%42", true, "/AB"},   {"/a%2fb%2F", true, "/a/b/"},
      {"%00", true, "\0"sv},      {"/a%41", true, "/aA"},  // an escape that ends the path
      {"/a%4", false, ""},                                 // a digit short at the end
      {"/a%", false, ""},                                  // "%" ends the path
      {"%", false, ""},           {"/a%zz", false, ""},
      {"/a%4g", false, ""},       {"/a%+1", false, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    size_t size = std::strlen(c.in);
    std::unique_ptr<char[]> exact(new char[size]);
    std::memcpy(exact.get(), c.in, size);
    std::string out = "left over";
    EXPECT_EQ(DecodePercent(std::string_view(exact.get(), size), &out), c.ok);
    if (c.ok) {
      EXPECT_EQ(out, c.out);
    }
  }
}

}  // namespace
}  // namespace porch::http
