// The ids the syntax tree stores: which escaper a printed value goes through
// and which function a command calls.
//
// The escaping pass writes Escaper ids into each printing action
// (ActionNode::escapers, ast.h) and escapers.h implements them; the parser
// writes a FuncId into each function name (IdentifierNode::func) and funcs.h
// holds the table they index. Both are plain enumerations: constants, safe
// from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace porch::tmpl {

enum class Escaper : std::uint8_t {
  kHtml,             // HTML text: & < > " ' and NUL
  kRcdata,           // the body of title or textarea: as kHtml
  kAttrQuoted,       // a quoted attribute value: as kHtml
  kAttrUnquoted,     // an unquoted attribute value: also white space, = and `
  kAttrName,         // where an attribute name begins: a plain name or "unsafe"
  kUrlFilter,        // the start of a URL: http, https, mailto or no scheme, else "#unsafe"
  kUrlNormalise,     // a URL before its query: percent-encodes what a URL may not hold
  kCssUrlNormalise,  // as kUrlNormalise, also ' ( ) for CSS url()
  kUrlQuery,         // a query or fragment: percent-encodes all but unreserved bytes
  kJsValue,          // JavaScript code: the value as a JavaScript literal
  kJsString,         // inside a JavaScript string or template literal
  kJsRegexp,         // inside a JavaScript regular expression
  kCssValue,         // CSS code: letters, digits, space and # % . , - + _ ! only, else "unsafe"
  kCssString,        // inside a CSS string
  kComment,          // inside a comment: nothing
};
inline constexpr std::size_t kEscaperCount = static_cast<std::size_t>(Escaper::kComment) + 1;

// The functions of the template language, in the order of the function table
// (funcs.cpp), which also gives their names.
enum class FuncId : std::uint8_t {
  kAnd,
  kOr,
  kNot,
  kLen,
  kIndex,
  kSlice,
  kPrint,
  kPrintf,
  kPrintln,
  kEq,
  kNe,
  kLt,
  kLe,
  kGt,
  kGe,
  kHtml,
  kJs,
  kUrlquery,
};
inline constexpr std::size_t kFuncCount = static_cast<std::size_t>(FuncId::kUrlquery) + 1;

}  // namespace porch::tmpl
