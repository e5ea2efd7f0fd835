// File names of static asset directories: turning the tail of a request path
// into a name inside the asset directory, and the few path texts around it
// (the asset directory at registration, the redirect target).
//
// All functions are pure and lexical: none touches the file system.
// Thread-safe; the output buffers belong to the caller and are reused.
#pragma once

#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/base/utf8.h"

namespace porch::web {

// Percent-decodes a path parameter into `out` (replacing its contents):
// "%" and two hexadecimal digits (either case) become that byte, every other
// byte ("+" included) stays. Returns ok on success; on a "%" that is not
// followed by two hexadecimal digits, the plain error
//   failed to unescape path variable: invalid URL escape "%zz"
// quoting the "%" and at most the two bytes after it.
Error UnescapePathParam(std::string_view in, std::string& out);

// Cleans a slash-separated path lexically into `out` (replacing its
// contents), applying until none applies: runs of "/" become one; "."
// elements go; a ".." element goes with the non-".." element before it; a
// ".." right after a leading "/" goes; a trailing "/" goes unless the result
// is "/". An empty result is ".".
void CleanPath(std::string_view in, std::string& out);

// True when the cleaned name `name` may be opened inside an asset directory:
// valid UTF-8, no NUL byte, and either "." or one or more non-empty elements
// none of which is "." or "..". REQUIRES: name is the output of CleanPath
// (which leaves only a leading "/" or leading ".." elements to refuse).
bool IsValidFileName(std::string_view name);

// True when s is valid UTF-8 (no overlong forms, surrogates or code points
// above U+10FFFF); the shared check of lib/base/utf8.h.
using porch::IsValidUtf8;

// The asset directory for `dir` under the static-file root `root`: dir
// cleaned; kept as it is when absolute; else joined to a non-empty root with
// "/" and cleaned again; left relative when root is empty.
std::string ResolveAssetDir(std::string_view root, std::string_view dir);

// Appends the redirect target `target` made safe for a Location field: a
// target that starts with two characters each "/" or "\" has all its leading
// "/" and "\" replaced by one "/", so it can never name another host; control
// bytes (below 0x20 and DEL) are written as "%XX" so that the field cannot be
// split. Other targets are appended unchanged.
void AppendSafeLocation(std::string& out, std::string_view target);

}  // namespace porch::web
