// The query-string rules: how "?a=1&b" becomes parameters.
//
// The query is split at every "&". A piece that contains ";" is dropped, and
// so is an empty piece. The rest splits at its first "=" into name and value
// (no "=": an empty value); both are decoded, "+" standing for a space and
// "%" with two hex digits for that byte. A piece whose name or value uses "%"
// any other way is dropped. Names are case-sensitive.
//
// Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace porch::web {

// Query parameters: name -> values, names in the order they first appeared.
using QueryParams = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Appends the decoded form of `in` to *out and returns true; returns false
// (with *out partly appended) when a "%" is not followed by two hex digits.
bool QueryUnescape(std::string_view in, std::string* out);

// Replaces *out with the parameters of `query`.
void ParseQuery(std::string_view query, QueryParams* out);

// True when `query` has a parameter named `name`, with any value or none.
// Allocates nothing.
bool HasQueryParameter(std::string_view query, std::string_view name);

// Sets *value to the first value of parameter `name` and returns true;
// false when there is none.
bool FirstQueryValue(std::string_view query, std::string_view name, std::string* value);

}  // namespace porch::web
