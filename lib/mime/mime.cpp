#include "lib/mime/mime.h"

#include "lib/mime/type_files.h"
#include "lib/mime/type_table.h"

namespace porch::mime {
namespace {

// Shared MIME-info glob files, tried in order; the first that opens is the
// only type file read.
constexpr const char* kGlobFiles[] = {
    "/usr/local/share/mime/globs2",
    "/usr/share/mime/globs2",
};

// Read, each that opens, in order, only when no glob file opens.
constexpr const char* kMimeTypesFiles[] = {
    "/etc/mime.types",
    "/etc/apache2/mime.types",
    "/etc/apache/mime.types",
    "/etc/httpd/conf/mime.types",
};

// The process's table, built by the first caller while concurrent first
// callers wait; read-only after. Never destroyed: lookups may run during exit.
const BuiltTable& SystemTable() {
  static const BuiltTable* const built = new BuiltTable(BuildTable(kGlobFiles, kMimeTypesFiles));
  return *built;
}

}  // namespace

Error CompleteTypeTable() { return SystemTable().error; }

std::string_view TypeByExtension(std::string_view ext) { return SystemTable().table->Find(ext); }

}  // namespace porch::mime
