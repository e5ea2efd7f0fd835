// Lexer: splits template text into tokens, on demand.
//
// Outside actions it yields text tokens (with trim markers already applied)
// and skips comments; inside an action it yields the action's tokens,
// space runs included (the parser needs them to tell "$x.A" from "$x .A").
// Token values are views into the text given to the constructor, which must
// outlive the lexer and its tokens. A lexical error yields one kError token
// whose value is the description; every later call yields kEOF.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace porch::tmpl {

enum class Tok : std::uint8_t {
  kError,
  kEOF,
  kText,
  kLeftDelim,   // {{ (and its trim marker)
  kRightDelim,  // }} (and its trim marker)
  kSpace,
  kPipe,  // |
  kLeftParen,
  kRightParen,
  kDeclare,    // :=
  kAssign,     // =
  kComma,      // ,
  kString,     // "..." as written
  kRawString,  // `...` as written
  kChar,       // '...' as written
  kNumber,
  kBool,
  kDot,
  kField,     // .Name
  kVariable,  // $name or $
  kIdentifier,
  kNil,
  // Keywords.
  kBlock,
  kBreak,
  kContinue,
  kDefine,
  kElse,
  kEnd,
  kIf,
  kRange,
  kTemplate,
  kWith,
};

struct Token {
  Tok type = Tok::kEOF;
  std::string_view val;
  int line = 1;  // of the first byte
  int col = 0;   // 0-based byte offset within that line
};

class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  // The next token; kEOF at the end and after an error.
  Token Next();

 private:
  Token LexText();
  Token LexInsideAction();
  Token Make(Tok type, size_t start, size_t end);
  // The kEOF token, on the last line of the text.
  Token End();
  Token Error(std::string description, size_t at);
  // Moves the line cursor to offset `to` (monotonic).
  void Advance(size_t to);
  // Whether a right delimiter starts at `at`; *trim says whether it has a
  // trim marker, *len its length.
  bool AtRightDelim(size_t at, bool* trim, size_t* len) const;
  bool ScanNumber();

  std::string_view text_;
  size_t pos_ = 0;
  bool inAction_ = false;
  bool done_ = false;
  bool trimNext_ = false;  // the last right delimiter trims the following text
  int parenDepth_ = 0;
  std::string error_;
  // Line cursor.
  size_t cursor_ = 0;
  int line_ = 1;
  size_t lineStart_ = 0;
};

}  // namespace porch::tmpl
