// Feeds arbitrary bytes to the sniffer, the media-type check and both
// type-file line parsers.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/mime/media_type.h"
#include "lib/mime/mime.h"
#include "lib/mime/type_files.h"
#include "lib/mime/type_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  if (porch::mime::Sniff(in).empty()) __builtin_trap();
  porch::mime::TableValueFor(in);
  porch::mime::TypeTable table;
  porch::mime::ApplyGlobLine(in, table);
  porch::mime::ApplyMimeTypesLine(in, table);
  porch::mime::TypeByExtension(in);
  return 0;
}
