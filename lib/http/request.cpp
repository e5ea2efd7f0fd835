/*
 * Looks header fields up by linear scan, ignoring ASCII case.
 */
#include "lib/http/request.h"

#include "lib/base/ascii.h"
#include "lib/http/headers.h"

namespace porch::http {

std::string_view Request::Get(std::string_view name) const {
  for (const Field& f : fields) {
    if (AsciiEqualFold(f.name, name)) return f.value;
  }
  // Same result as a field with an empty value; Has tells them apart.
  return {};
}

bool Request::Has(std::string_view name) const {
  for (const Field& f : fields) {
    if (AsciiEqualFold(f.name, name)) return true;
  }
  return false;
}

}  // namespace porch::http
