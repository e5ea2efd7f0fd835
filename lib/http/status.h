// Reason phrases of HTTP status codes, as this server writes them on status
// lines (413, 414, 416, 418 and 422 keep their older phrases).
#pragma once

#include <string_view>

namespace porch::http {

// The reason phrase for `code`, or "" when the table has none.
std::string_view StatusText(int code);

}  // namespace porch::http
