/*
 * Compiles a template by cutting literal texts and tag names off the front of the remaining input,
 * building the result in a local object that replaces the caller's only on success.
 */
#include "lib/base/placeholder.h"

#include "lib/base/quote.h"

namespace porch {
namespace {

constexpr std::string_view kStartTag = "${";
constexpr std::string_view kEndTag = "}";

}  // namespace

bool PlaceholderTemplate::Compile(std::string_view text, PlaceholderTemplate* out, Error* error) {
  PlaceholderTemplate t;
  // Drops the empty text that a new template starts with; kept, it would shift each text by one
  // against its tag.
  t.texts_.clear();
  std::string_view rest = text;
  for (;;) {
    size_t start = rest.find(kStartTag);
    if (start == std::string_view::npos) {
      // The tail is added even when empty, so texts_ ends one longer than tags_ and Run can use
      // back().
      t.texts_.emplace_back(rest);
      break;
    }
    t.texts_.emplace_back(rest.substr(0, start));
    rest.remove_prefix(start + kStartTag.size());
    size_t end = rest.find(kEndTag);
    if (end == std::string_view::npos) {
      std::string msg = "Cannot find end tag=";
      AppendQuoted(msg, kEndTag);
      msg += " in the template=";
      AppendQuoted(msg, text);
      msg += " starting from ";
      AppendQuoted(msg, rest);
      if (error != nullptr) *error = Error::Plain(std::move(msg));
      return false;
    }
    t.tags_.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end + kEndTag.size());
  }
  *out = std::move(t);
  if (error != nullptr) *error = Error();
  return true;
}

}  // namespace porch
