/*
 * Checks the text form of errors and the contents of the predefined table. The table is probed
 * through its public lookups with codes that must be present and codes that must be absent, and
 * the two named accessors must agree with it.
 */
#include "web/dispatch/httperror.h"

#include <gtest/gtest.h>

#include "lib/http/status.h"

namespace porch::web {
namespace {

TEST(HttpError, TextForms) {
  struct Case {
    Error err;
    std::string_view want;
  } cases[] = {
      {ErrNotFound(), "code=404, message=Not Found"},
      {ErrMethodNotAllowed(), "code=405, message=Method Not Allowed"},
      {NewHttpError(500, "boom"), "code=500, message=boom"},
      {NewHttpError(400, ""), "code=400, message="},
      {NewHttpError(500, "outer", Error::Plain("disk full")),
       "code=500, message=outer, internal=disk full"},
      {NewHttpError(502, "a", NewHttpError(503, "b")),
       "code=502, message=a, internal=code=503, message=b"},
      {Error::Of(std::make_shared<HttpError>(418)), "code=418, message=I'm a teapot"},
  };
  for (const Case& tc : cases) EXPECT_EQ(tc.err.Text(), tc.want);
}

// Each listed code must give an HttpError with its own code, the table's phrase and no inner
// error.
TEST(HttpError, PredefinedForEveryErrorCodeOfThePhraseTable) {
  const int codes[] = {400, 401, 402, 403, 404, 405, 406, 407, 408, 409, 410, 411, 412, 413,
                       414, 415, 416, 417, 418, 421, 422, 423, 424, 425, 426, 428, 429, 431,
                       451, 500, 501, 502, 503, 504, 505, 506, 507, 508, 510, 511};
  for (int code : codes) {
    Error e = PredefinedHttpError(code);
    const HttpError* he = e.As<HttpError>();
    ASSERT_NE(he, nullptr) << code;
    EXPECT_EQ(he->code(), code);
    EXPECT_EQ(he->message(), http::StatusText(code));
    EXPECT_FALSE(he->message().empty()) << code;
    EXPECT_TRUE(he->inner().ok());
    // A second lookup must yield the same value as the first, not an equal copy.
    EXPECT_EQ(PredefinedHttpError(code).value(), e.value()) << "one value per code";
  }
  // 399, 600 and -1 fall outside the table's range, as do the 2xx and 3xx codes; 419, 420, 499 and
  // 509 are inside it but have no phrase.
  for (int code : {200, 204, 304, 399, 419, 420, 499, 509, 600, -1}) {
    EXPECT_TRUE(PredefinedHttpError(code).ok()) << code;
  }
  EXPECT_EQ(ErrNotFound().value(), PredefinedHttpError(404).value());
  EXPECT_EQ(ErrMethodNotAllowed().value(), PredefinedHttpError(405).value());
  EXPECT_EQ(PredefinedHttpError(413).As<HttpError>()->message(), "Request Entity Too Large");
}

}  // namespace
}  // namespace porch::web
