/*
 * Cuts template text into tokens, one for each call of Next(). Two scanners share pos_ and hand
 * over to each other: LexText() runs up to the next "{{" and sets inAction_; LexInsideAction()
 * reads the action's tokens and clears it at the closing delimiter, leaving trimNext_ for the text
 * that follows. A second cursor, moved only by Advance(), turns offsets into lines and columns, so
 * tokens must be made in the order of their offsets. The end of the text or an error sets done_,
 * after which End() answers every call.
 */
#include "lib/template/lex.h"

#include <cstdio>

#include "lib/base/ascii.h"

namespace porch::tmpl {
namespace {

struct Keyword {
  std::string_view word;
  Tok type;
};

constexpr Keyword kKeywords[] = {
    {"block", Tok::kBlock},   {"break", Tok::kBreak}, {"continue", Tok::kContinue},
    {"define", Tok::kDefine}, {"else", Tok::kElse},   {"end", Tok::kEnd},
    {"if", Tok::kIf},         {"range", Tok::kRange}, {"template", Tok::kTemplate},
    {"with", Tok::kWith},     {"true", Tok::kBool},   {"false", Tok::kBool},
    {"nil", Tok::kNil},
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// Letters, digits, '_' and every byte of a non-ASCII character.
bool IsWordByte(char c) {
  return static_cast<unsigned char>(c) >= 0x80 || c == '_' || IsAsciiAlnum(c);
}

}  // namespace

void Lexer::Advance(size_t to) {
  for (; cursor_ < to; ++cursor_) {
    if (text_[cursor_] == '\n') {
      ++line_;
      lineStart_ = cursor_ + 1;
    }
  }
}

Token Lexer::Make(Tok type, size_t start, size_t end) {
  Advance(start);
  Token t;
  t.type = type;
  t.val = text_.substr(start, end - start);
  t.line = line_;
  t.col = static_cast<int>(start - lineStart_);
  return t;
}

// The end of the text is reported on its last line: the line of the last
// byte, so that a line feed ending the file does not name a line after it.
Token Lexer::End() {
  Token t = Make(Tok::kEOF, text_.size(), text_.size());
  if (!text_.empty() && text_.back() == '\n') {
    --t.line;
    std::string_view lines = text_.substr(0, text_.size() - 1);
    size_t lastLineStart = lines.rfind('\n');
    lastLineStart = lastLineStart == std::string_view::npos ? 0 : lastLineStart + 1;
    t.col = static_cast<int>(lines.size() - lastLineStart);
  }
  return t;
}

Token Lexer::Error(std::string description, size_t at) {
  // The token's value is a view of error_, so the description has to be stored in the lexer first.
  // With done_ set, no later error overwrites it.
  error_ = std::move(description);
  Advance(at < text_.size() ? at : text_.size());
  Token t;
  t.type = Tok::kError;
  t.val = error_;
  t.line = line_;
  t.col = static_cast<int>(cursor_ - lineStart_);
  done_ = true;
  return t;
}

bool Lexer::AtRightDelim(size_t at, bool* trim, size_t* len) const {
  std::string_view rest = text_.substr(at < text_.size() ? at : text_.size());
  // The trim form needs white space before the "-", so in "3-}}" no delimiter starts at the "-".
  // *trim and *len are written only when the result is true.
  if (rest.size() >= 4 && IsSpace(rest[0]) && rest[1] == '-' && rest[2] == '}' && rest[3] == '}') {
    *trim = true;
    *len = 4;
    return true;
  }
  if (rest.size() >= 2 && rest[0] == '}' && rest[1] == '}') {
    *trim = false;
    *len = 2;
    return true;
  }
  return false;
}

Token Lexer::Next() {
  if (done_) return End();
  return inAction_ ? LexInsideAction() : LexText();
}

Token Lexer::LexText() {
  for (;;) {
    if (trimNext_) {
      while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
      trimNext_ = false;
    }
    size_t start = pos_;
    size_t idx = text_.find("{{", pos_);
    if (idx == std::string_view::npos) {
      pos_ = text_.size();
      if (start < text_.size()) return Make(Tok::kText, start, text_.size());
      done_ = true;
      return End();
    }
    // "{{- x" trims but "{{-3" does not: there the "-" is the sign of a number.
    bool trimLeft = idx + 3 < text_.size() && text_[idx + 2] == '-' && IsSpace(text_[idx + 3]);
    size_t textEnd = idx;
    if (trimLeft) {
      while (textEnd > start && IsSpace(text_[textEnd - 1])) --textEnd;
    }
    // White space cut by a left trim lies between textEnd and idx and is dropped by moving to idx.
    // The next call finds the delimiter at its very start, has no text to return and goes on
    // below.
    if (textEnd > start) {
      pos_ = idx;  // the delimiter is lexed by the next call
      return Make(Tok::kText, start, textEnd);
    }
    size_t after = idx + 2 + (trimLeft ? 2 : 0);
    if (text_.substr(after).starts_with("/*")) {
      size_t end = text_.find("*/", after + 2);
      if (end == std::string_view::npos) return Error("unclosed comment", idx);
      bool trim;
      size_t len;
      if (!AtRightDelim(end + 2, &trim, &len)) {
        return Error("comment ends before closing delimiter", end);
      }
      pos_ = end + 2 + len;
      trimNext_ = trim;
      continue;
    }
    pos_ = after;
    inAction_ = true;
    return Make(Tok::kLeftDelim, idx, after);
  }
}

// Finds where the number ends without checking that it is complete: "0x" or a lone "+" passes
// here, and ParseNumber() in literal.cpp refuses both.
bool Lexer::ScanNumber() {
  auto accept = [&](std::string_view set) {
    if (pos_ < text_.size() && set.find(text_[pos_]) != std::string_view::npos) {
      ++pos_;
      return true;
    }
    return false;
  };
  auto acceptRun = [&](std::string_view set) {
    while (accept(set)) {
    }
  };
  accept("+-");
  std::string_view digits = "0123456789_";
  if (accept("0")) {
    if (accept("xX")) {
      digits = "0123456789abcdefABCDEF_";
    } else if (accept("oO")) {
      digits = "01234567_";
    } else if (accept("bB")) {
      digits = "01_";
    }
  }
  acceptRun(digits);
  if (accept(".")) acceptRun(digits);
  // The set's size tells the base: 11 characters are the decimal digits and "_", 23 the
  // hexadecimal ones. An "e" is a digit in hexadecimal, so the exponent there is marked by "p".
  if (digits.size() == 11 && accept("eE")) {
    accept("+-");
    acceptRun("0123456789_");
  }
  if (digits.size() == 23 && accept("pP")) {
    accept("+-");
    acceptRun("0123456789_");
  }
  // A letter stuck to the number spoils it. One byte of it is taken in so that the message shows
  // it: "12ab" is reported as "12a".
  if (pos_ < text_.size() && IsWordByte(text_[pos_])) {
    ++pos_;
    return false;
  }
  return true;
}

Token Lexer::LexInsideAction() {
  bool trim;
  size_t len;
  // Tested before white space, because the trim form begins with a space that would otherwise
  // become a kSpace token.
  if (AtRightDelim(pos_, &trim, &len)) {
    if (parenDepth_ > 0) return Error("unclosed left paren", pos_);
    size_t start = pos_;
    pos_ += len;
    inAction_ = false;
    trimNext_ = trim;
    return Make(Tok::kRightDelim, start, pos_);
  }
  if (pos_ >= text_.size()) return Error("unclosed action", pos_);
  size_t start = pos_;
  char c = text_[pos_];
  auto atTerminator = [&]() {
    if (pos_ >= text_.size()) return true;
    char t = text_[pos_];
    bool tr;
    size_t l;
    return IsSpace(t) || t == '.' || t == ',' || t == '|' || t == ':' || t == ')' || t == '(' ||
           AtRightDelim(pos_, &tr, &l);
  };
  auto badChar = [&]() {
    char buf[64];
    unsigned char u = static_cast<unsigned char>(text_[pos_]);
    if (u >= 0x20 && u < 0x7f) {
      std::snprintf(buf, sizeof buf, "bad character U+%04X '%c'", u, u);
    } else {
      std::snprintf(buf, sizeof buf, "bad character U+%04X", u);
    }
    return Error(buf, pos_);
  };
  if (IsSpace(c)) {
    while (pos_ < text_.size() && IsSpace(text_[pos_])) {
      // With two spaces before "-}}" the first becomes a kSpace token and the second is left, as
      // it belongs to the delimiter.
      if (AtRightDelim(pos_, &trim, &len)) break;
      ++pos_;
    }
    if (pos_ > start) return Make(Tok::kSpace, start, pos_);
    return LexInsideAction();
  }
  switch (c) {
    case '|':
      ++pos_;
      return Make(Tok::kPipe, start, pos_);
    case '(':
      ++pos_;
      ++parenDepth_;
      return Make(Tok::kLeftParen, start, pos_);
    case ')':
      if (parenDepth_ == 0) return Error("unexpected right paren", pos_);
      ++pos_;
      --parenDepth_;
      return Make(Tok::kRightParen, start, pos_);
    case ':':
      if (pos_ + 1 >= text_.size() || text_[pos_ + 1] != '=') return Error("expected :=", pos_);
      pos_ += 2;
      return Make(Tok::kDeclare, start, pos_);
    case '=':
      ++pos_;
      return Make(Tok::kAssign, start, pos_);
    case ',':
      ++pos_;
      return Make(Tok::kComma, start, pos_);
    case '"':
    case '\'': {
      size_t i = pos_ + 1;
      for (;;) {
        if (i >= text_.size() || text_[i] == '\n') {
          return Error(c == '"' ? "unterminated quoted string" : "unterminated character constant",
                       start);
        }
        // Skips the escaped byte whatever it is, so an escaped quote does not end the literal. A
        // backslash as the last byte puts i past the end, which is tested before text_[i - 1] is
        // read.
        if (text_[i] == '\\') {
          i += 2;
          if (i > text_.size() || text_[i - 1] == '\n') {
            return Error(
                c == '"' ? "unterminated quoted string" : "unterminated character constant", start);
          }
          continue;
        }
        if (text_[i] == c) break;
        ++i;
      }
      pos_ = i + 1;
      return Make(c == '"' ? Tok::kString : Tok::kChar, start, pos_);
    }
    case '`': {
      // Here backslashes mean nothing and line breaks are allowed; Advance() counts them when the
      // next token is made.
      size_t end = text_.find('`', pos_ + 1);
      if (end == std::string_view::npos) return Error("unterminated raw quoted string", start);
      pos_ = end + 1;
      return Make(Tok::kRawString, start, pos_);
    }
    case '$':
    case '.': {
      if (c == '.' && pos_ + 1 < text_.size() && IsAsciiDigit(text_[pos_ + 1])) break;  // a number
      ++pos_;
      // The name is empty: a "$" or "." alone. Otherwise the value includes the leading byte, and
      // "$x.A" gives "$x" and then ".A", since a dot is a terminator.
      if (atTerminator()) return Make(c == '$' ? Tok::kVariable : Tok::kDot, start, pos_);
      while (pos_ < text_.size() && IsWordByte(text_[pos_])) ++pos_;
      if (pos_ == start + 1 || !atTerminator()) return badChar();
      return Make(c == '$' ? Tok::kVariable : Tok::kField, start, pos_);
    }
    default:
      break;
  }
  if (c == '+' || c == '-' || c == '.' || IsAsciiDigit(c)) {
    if (!ScanNumber()) {
      return Error("bad number syntax: \"" + std::string(text_.substr(start, pos_ - start)) + "\"",
                   start);
    }
    return Make(Tok::kNumber, start, pos_);
  }
  if (IsWordByte(c)) {
    while (pos_ < text_.size() && IsWordByte(text_[pos_])) ++pos_;
    if (!atTerminator()) return badChar();
    std::string_view word = text_.substr(start, pos_ - start);
    Tok type = Tok::kIdentifier;
    // The whole word is compared, so "ending" stays an identifier.
    for (const Keyword& k : kKeywords) {
      if (k.word == word) type = k.type;
    }
    return Make(type, start, pos_);
  }
  char buf[64];
  unsigned char u = static_cast<unsigned char>(c);
  if (u >= 0x20 && u < 0x7f) {
    std::snprintf(buf, sizeof buf, "unrecognized character in action: U+%04X '%c'", u, u);
  } else {
    std::snprintf(buf, sizeof buf, "unrecognized character in action: U+%04X", u);
  }
  return Error(buf, pos_);
}

}  // namespace porch::tmpl
