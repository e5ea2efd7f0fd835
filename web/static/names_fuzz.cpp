// Fuzz target: tail captures through decoding, cleaning and validation.
// Checks that cleaning is idempotent, that an accepted name can never leave
// the asset directory, and that redirect targets cannot name another host or
// split a header.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "web/static/names.h"

namespace {

bool HasBadElement(std::string_view name) {
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view e = name.substr(start, end - start);
    if (e.empty() || e == "..") return true;
    if (e == "." && name != ".") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string decoded, name, again, location;
  if (porch::web::UnescapePathParam(in, decoded).ok()) {
    std::string_view rest = decoded;
    if (!rest.empty() && rest[0] == '/') rest.remove_prefix(1);
    porch::web::CleanPath(rest, name);
    porch::web::CleanPath(name, again);
    if (again != name) std::abort();
    if (porch::web::IsValidFileName(name) && HasBadElement(name)) std::abort();
  }
  porch::web::AppendSafeLocation(location, in);
  if (location.size() >= 2 && (location[0] == '/' || location[0] == '\\') &&
      (location[1] == '/' || location[1] == '\\')) {
    std::abort();
  }
  for (char c : location) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) std::abort();
  }
  return 0;
}
