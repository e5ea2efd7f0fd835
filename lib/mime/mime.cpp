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

// The process's table: built-in entries plus the system's type files, built
// by the first caller while concurrent first callers wait; read-only after.
const TypeTable& SystemTable() {
  static const TypeTable* const table = [] {
    auto* t = new TypeTable();  // never destroyed: lookups may run during exit
    t->InstallBuiltins();
    // A type file that cannot be read to its end (read error, over-long line)
    // keeps the entries read before the failure; the failure is not reported
    // and the table serves lookups as usual.
    CompleteFromFiles(*t, kGlobFiles, kMimeTypesFiles);
    return t;
  }();
  return *table;
}

}  // namespace

std::string_view TypeByExtension(std::string_view ext) { return SystemTable().Find(ext); }

}  // namespace porch::mime
