/*
 * Turns lines of the system's type files into entries of an extension table. CompleteFromFiles
 * picks the files, ReadLines feeds their lines to the parser of the format, and the parser writes
 * straight into the table. The parsers differ in precedence: a glob line yields to an existing
 * entry, a mime.types line replaces it. BuildTable repeats the whole run on a new table as long as
 * it ends in a transient failure.
 */
#include "lib/mime/type_files.h"

#include <time.h>

#include <cerrno>
#include <cstddef>

namespace porch::mime {
namespace {

// Unlike isspace, this does not depend on the locale and accepts negative char values.
bool IsFieldSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Returns the next run of non-space bytes at or after *pos, or "" at the end.
std::string_view NextField(std::string_view line, size_t* pos) {
  while (*pos < line.size() && IsFieldSpace(line[*pos])) ++*pos;
  size_t start = *pos;
  while (*pos < line.size() && !IsFieldSpace(line[*pos])) ++*pos;
  // The result points into the line and is valid only as long as the line's bytes are.
  return line.substr(start, *pos - start);
}

template <class ApplyLine>
Error ReadLines(LineReader& reader, TypeTable& table, ApplyLine apply) {
  std::string_view line;
  Error error;
  while (reader.Next(&line, &error)) apply(line, table);
  return error;
}

}  // namespace

void ApplyGlobLine(std::string_view line, TypeTable& table) {
  size_t c1 = line.find(':');
  if (c1 == std::string_view::npos) return;
  size_t c2 = line.find(':', c1 + 1);
  if (c2 == std::string_view::npos) return;
  std::string_view weight = line.substr(0, c1);
  std::string_view type = line.substr(c1 + 1, c2 - c1 - 1);
  std::string_view glob = line.substr(c2 + 1);
  // Without a further ":" find gives npos and the whole rest is kept. "50:text/x-c:*.c:cs" yields
  // the glob "*.c".
  glob = glob.substr(0, glob.find(':'));  // later fields (flags, ...) are not used
  if (weight.empty() || weight[0] == '#') return;
  if (glob.size() < 3 || glob[0] != '*' || glob[1] != '.') return;
  std::string_view ext = glob.substr(1);
  if (ext.find_first_of("?*[") != std::string_view::npos) return;
  // The file lists the strongest glob first; built-in entries and earlier
  // lines win.
  if (table.HasExactly(ext)) return;
  // The check above compares exact spelling, so a line for ".tar" still applies after one for
  // ".TAR".
  table.Set(ext, type);
}

void ApplyMimeTypesLine(std::string_view line, TypeTable& table) {
  size_t pos = 0;
  std::string_view type = NextField(line, &pos);
  if (type.empty() || type[0] == '#') return;
  std::string ext;
  for (std::string_view field = NextField(line, &pos); !field.empty();
       field = NextField(line, &pos)) {
    // Only a "#" that starts a field ends the line; one inside a field is part of the extension.
    if (field[0] == '#') break;
    ext.assign(1, '.');
    ext += field;
    table.Set(ext, type);
  }
}

Error ReadGlobFile(LineReader& reader, TypeTable& table) {
  return ReadLines(reader, table, ApplyGlobLine);
}

Error ReadMimeTypesFile(LineReader& reader, TypeTable& table) {
  return ReadLines(reader, table, ApplyMimeTypesLine);
}

std::vector<FileOutcome> CompleteFromFiles(TypeTable& table, std::span<const char* const> globFiles,
                                           std::span<const char* const> mimeTypesFiles,
                                           OpenFile open) {
  std::vector<FileOutcome> outcomes;
  for (const char* path : globFiles) {
    LineReader reader;
    if (Error err = reader.Open(path, open); !err.ok()) {
      // A file passed over here leaves no outcome.
      if (!IsTransient(err)) continue;
      outcomes.push_back({path, err});
      return outcomes;
    }
    // A glob file that opens is the only file read, even when reading it
    // fails part-way.
    outcomes.push_back({path, ReadGlobFile(reader, table)});
    return outcomes;
  }
  for (const char* path : mimeTypesFiles) {
    LineReader reader;
    if (Error err = reader.Open(path, open); !err.ok()) {
      if (!IsTransient(err)) continue;
      outcomes.push_back({path, err});
      return outcomes;
    }
    outcomes.push_back({path, ReadMimeTypesFile(reader, table)});
    if (IsTransient(outcomes.back().error)) return outcomes;
  }
  return outcomes;
}

bool EndsInTransientFailure(const std::vector<FileOutcome>& outcomes) {
  // Looking at the last outcome is enough, because a transient failure ends the completion.
  return !outcomes.empty() && IsTransient(outcomes.back().error);
}

BuiltTable BuildTable(std::span<const char* const> globFiles,
                      std::span<const char* const> mimeTypesFiles, OpenFile open) {
  BuiltTable built;
  timespec pause{0, 10 * 1000 * 1000};
  for (built.attempts = 1;; ++built.attempts) {
    built.table = std::make_unique<TypeTable>();
    built.table->InstallBuiltins();
    std::vector<FileOutcome> outcomes =
        CompleteFromFiles(*built.table, globFiles, mimeTypesFiles, open);
    if (!EndsInTransientFailure(outcomes)) {
      built.error = Error();
      return built;
    }
    built.error = outcomes.back().error;
    // Tested before the pause, so eight attempts sleep seven times, from 10 to 640 ms. A ninth
    // would ask for 1280 ms in tv_nsec, which nanosleep rejects.
    if (built.attempts == kBuildAttempts) return built;
    timespec left = pause;
    // An interrupted nanosleep stores the remaining time in left, so the loop sleeps only the
    // rest.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    pause.tv_nsec *= 2;  // stays below one second over the attempts
  }
}

}  // namespace porch::mime
