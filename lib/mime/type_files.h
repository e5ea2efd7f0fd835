// Readers for the system's type files, which complete the extension table.
//
// Two formats: the shared MIME-info glob file ("weight:type:glob" lines) and
// the mime.types file ("type ext ext ..." lines). CompleteFromFiles decides
// which files are read. The functions take the table and the paths
// (and the opener) explicitly, so they are testable on any files;
// CompleteTypeTable calls BuildTable once with the system's paths.
//
// Thread-safety: the functions change `table` and must not run while anyone
// else reads or writes it.
#pragma once

#include <memory>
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

// What happened to one file that could be opened, or that could not be
// opened for a reason that may pass.
struct FileOutcome {
  std::string path;
  Error error;  // ok when the file was read to its end
};

// Completes `table` from the type files, each opened with `open`: the first
// of `globFiles` that can be opened is read and nothing else; only when none
// opens, each of `mimeTypesFiles` that opens is read, in order. A file that
// fails part-way keeps the entries read before the failure and the next
// files are still read. A transient failure (IsTransient) to open or read a
// file ends the completion at once: whether that file exists, or what the
// rest of it holds, is not known, so nothing after it can be chosen rightly.
// Returns one outcome per file opened, in the order read, and last the
// transient failure's when there was one.
std::vector<FileOutcome> CompleteFromFiles(TypeTable& table, std::span<const char* const> globFiles,
                                           std::span<const char* const> mimeTypesFiles,
                                           OpenFile open = OpenReadOnly);

// True when `outcomes` (of CompleteFromFiles) end in a transient failure.
bool EndsInTransientFailure(const std::vector<FileOutcome>& outcomes);

// A table built by BuildTable, and how its completion went.
struct BuiltTable {
  std::unique_ptr<TypeTable> table;
  Error error;       // ok, or the transient failure of the last attempt
  int attempts = 0;  // how many completions were started
};

// Installs the built-in entries in a new table and completes it from the
// type files. After a transient failure the table is thrown away and the
// whole completion starts again after a pause (10 ms, doubling), up to
// kBuildAttempts attempts in all (about 1.3 s of pauses); the last attempt's
// table is kept, with the entries read before its failure.
inline constexpr int kBuildAttempts = 8;
BuiltTable BuildTable(std::span<const char* const> globFiles,
                      std::span<const char* const> mimeTypesFiles, OpenFile open = OpenReadOnly);

}  // namespace porch::mime
