// PlaceholderTemplate: a log-line template with "${tag}" placeholders.
//
// Compiling splits the text at each "${"; the tag name runs to the next "}"
// and is taken exactly, untrimmed. The result alternates literal texts and
// tags (one more text than tags). Running writes text 0, the value of tag 0,
// text 1, ... and the last text. Compiled once, then read-only: Run may be
// called from many threads at once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

namespace porch {

class PlaceholderTemplate {
 public:
  // Compiles `text` with the markers "${" and "}". On a start marker without
  // an end marker returns false and sets *error to
  // Cannot find end tag="}" in the template="<text>" starting from "<rest>"
  // (each quoted by AppendQuoted, lib/base/quote.h).
  static bool Compile(std::string_view text, PlaceholderTemplate* out, Error* error);

  // Appends the texts to out, calling tagValue(out, tagIndex) for each tag.
  template <class F>
  void Run(std::string& out, F&& tagValue) const {
    for (size_t i = 0; i < tags_.size(); ++i) {
      out += texts_[i];
      tagValue(out, i);
    }
    out += texts_.back();
  }

  const std::vector<std::string>& texts() const { return texts_; }
  const std::vector<std::string>& tags() const { return tags_; }

 private:
  std::vector<std::string> texts_{std::string()};
  std::vector<std::string> tags_;
};

}  // namespace porch
