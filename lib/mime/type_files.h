// Readers for the system's type files, which complete the extension table.
//
// Two formats: the shared MIME-info glob file ("weight:type:glob" lines) and
// the mime.types file ("type ext ext ..." lines). CompleteFromFiles decides
// which files are read. The functions take the table and the paths
// explicitly, so they are testable on any files; TypeByExtension calls
// CompleteFromFiles once with the system's paths.
//
// Thread-safety: the functions change `table` and must not run while anyone
// else reads or writes it.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/mime/line_reader.h"
#include "lib/mime/type_table.h"

namespace porch::mime {

// Applies one glob-file line: a line with at least three ":"-separated
// fields, a first field that is non-empty and does not begin with "#", and a
// glob of at least three characters beginning with "*." sets the extension
// (the glob without its "*") to the type, unless the extension holds "?",
// "*" or "[" or already has an entry exactly as written. Other lines, and
// types that are not media types, change nothing.
void ApplyGlobLine(std::string_view line, TypeTable& table);

// Applies one mime.types line: split at runs of white space; a line with at
// least two fields whose first does not begin with "#" sets "." + each later
// field, up to one beginning with "#", to the first field, replacing earlier
// entries. Other lines, and types that are not media types, change nothing.
void ApplyMimeTypesLine(std::string_view line, TypeTable& table);

// Applies every line `reader` yields with the line function of the format.
// Returns ok when the file was read to its end; otherwise the read error or
// the over-long line, with the lines before it applied.
Error ReadGlobFile(LineReader& reader, TypeTable& table);
Error ReadMimeTypesFile(LineReader& reader, TypeTable& table);

// What happened to one file that could be opened.
struct FileOutcome {
  std::string path;
  Error error;  // ok when the file was read to its end
};

// Completes `table` from the type files: the first of `globFiles` that can be
// opened is read and nothing else; only when none opens, each of
// `mimeTypesFiles` that opens is read, in order. A file that fails part-way
// keeps the entries read before the failure and the next files are still
// read. Returns one outcome per file opened, in the order read.
std::vector<FileOutcome> CompleteFromFiles(TypeTable& table, std::span<const char* const> globFiles,
                                           std::span<const char* const> mimeTypesFiles);

}  // namespace porch::mime
