/*
 * Implements the template language's built-in functions and the constant table that binds their
 * names, ids and argument bounds to code. A name is resolved to an id by LookupFunc, and FuncAt
 * then turns the id into a table entry whose impl runs over evaluated arguments. The
 * implementations index args without checking its size wherever minArgs already promises the
 * element, so the bounds have to be enforced before a call. Comparisons share Compare, index and
 * slice share IndexArg, and the printing and escaping functions build text in the arena's scratch
 * buffers, then publish it with Keep.
 */
#include "lib/template/funcs.h"

#include <cmath>
#include <cstdint>

#include "lib/base/ascii.h"
#include "lib/base/hex.h"
#include "lib/template/format.h"
#include "lib/template/literal.h"

namespace porch::tmpl {
namespace {

bool IsNumber(const Value& v) { return v.kind() == Kind::kInt || v.kind() == Kind::kFloat; }

// Orders an int against a double exactly. Returns -1, 0 or 1, or 2 when f
// is NaN.
int CompareIntFloat(std::int64_t i, double f) {
  if (std::isnan(f)) return 2;
  // The bounds are -2^63 and 2^63, both exact as doubles. They also settle the infinities, and
  // they must come before the cast below, which is undefined for a value outside int64.
  if (f >= 9223372036854775808.0) return -1;
  if (f < -9223372036854775808.0) return 1;
  double t = std::trunc(f);
  auto ti = static_cast<std::int64_t>(t);
  if (i != ti) return i < ti ? -1 : 1;
  // The whole parts are equal, so the fraction decides: for i = -2 and f = -2.5, t is -2 and f <
  // t, which makes i the greater.
  if (f > t) return -1;
  if (f < t) return 1;
  return 0;
}

// Compares a with b: *order gets -1, 0, 1 (or 2: unordered, a NaN).
// ordered: lt/le/gt/ge, which refuse bools and nil.
bool Compare(const Value& a, const Value& b, bool ordered, int* order, std::string* error) {
  Kind ka = a.kind(), kb = b.kind();
  // Refused before the kinds are matched, so two lists get this error as well. When both operands
  // are at fault, the type of a is named.
  if (ka == Kind::kList || ka == Kind::kRecord || kb == Kind::kList || kb == Kind::kRecord) {
    *error = "non-comparable type " +
             std::string(ka == Kind::kList || ka == Kind::kRecord ? a.TypeName() : b.TypeName());
    return false;
  }
  if (IsNumber(a) && IsNumber(b)) {
    if (ka == Kind::kInt && kb == Kind::kInt) {
      *order = a.AsInt() < b.AsInt() ? -1 : a.AsInt() > b.AsInt();
    } else if (ka == Kind::kFloat && kb == Kind::kFloat) {
      double x = a.AsFloat(), y = b.AsFloat();
      *order = x < y ? -1 : x > y ? 1 : x == y ? 0 : 2;
    } else if (ka == Kind::kInt) {
      *order = CompareIntFloat(a.AsInt(), b.AsFloat());
    } else {
      // The helper takes the int first, so the operands are swapped and the sign is turned back.
      // The unordered 2 must stay as it is, since -2 means nothing to the callers.
      int o = CompareIntFloat(b.AsInt(), a.AsFloat());
      *order = o == 2 ? 2 : -o;
    }
    return true;
  }
  // Reached with at most one number, so an int and a float never fail here, but 1 against "1"
  // does.
  if (ka != kb) {
    *error = "incompatible types for comparison";
    return false;
  }
  if (ordered && (ka == Kind::kBool || ka == Kind::kNil)) {
    *error = "invalid type for comparison";
    return false;
  }
  switch (ka) {
    case Kind::kString: {
      int c = a.AsString().compare(b.AsString());
      *order = c < 0 ? -1 : c > 0;
      return true;
    }
    // 1 means just "different" here: ordered comparisons of bools were refused above, and eq and
    // ne look no further than zero or not.
    case Kind::kBool:
      *order = a.AsBool() == b.AsBool() ? 0 : 1;
      return true;
    default:  // nil
      *order = 0;
      return true;
  }
}

bool Not(std::span<const Value> args, StringArena&, Value* result, std::string*) {
  *result = Value::Bool(!args[0].Truth());
  return true;
}

// A string's length is in bytes, not characters: a UTF-8 "é" counts 2.
bool Len(std::span<const Value> args, StringArena&, Value* result, std::string* error) {
  const Value& v = args[0];
  if (v.kind() == Kind::kString) {
    *result = Value::Int(static_cast<std::int64_t>(v.AsString().size()));
  } else if (v.kind() == Kind::kList) {
    *result = Value::Int(static_cast<std::int64_t>(v.AsList().size()));
  } else {
    *error = "len of type " + std::string(v.TypeName());
    return false;
  }
  return true;
}

// Accepts 0 to cap inclusive, because a slice bound may equal the length. Index, which needs an
// existing element, rejects x == len itself.
bool IndexArg(const Value& v, std::int64_t cap, std::int64_t* out, std::string* error) {
  if (v.kind() != Kind::kInt) {
    *error = "cannot index slice/array with type " + std::string(v.TypeName());
    return false;
  }
  std::int64_t x = v.AsInt();
  if (x < 0 || x > cap) {
    *error = "index out of range: " + std::to_string(x);
    return false;
  }
  *out = x;
  return true;
}

// Applies the indexes from left to right, each to the result of the one before: index x 1 2 is
// x[1][2]. With no index the item itself is the result.
bool Index(std::span<const Value> args, StringArena&, Value* result, std::string* error) {
  Value item = args[0];
  for (size_t k = 1; k < args.size(); ++k) {
    std::int64_t len;
    if (item.kind() == Kind::kString) {
      len = static_cast<std::int64_t>(item.AsString().size());
    } else if (item.kind() == Kind::kList) {
      len = static_cast<std::int64_t>(item.AsList().size());
    } else {
      *error = item.IsNil() ? "index of untyped nil"
                            : "can't index item of type " + std::string(item.TypeName());
      return false;
    }
    std::int64_t x;
    if (!IndexArg(args[k], len, &x, error)) return false;
    if (x == len) {
      *error = "index out of range: " + std::to_string(x);
      return false;
    }
    if (item.kind() == Kind::kString) {
      // A byte of a string comes out as an int from 0 to 255; the unsigned cast keeps bytes from
      // 0x80 up from turning negative. Index "abc" 1 gives 98, and a further index then fails, as
      // an int can't be indexed.
      item = Value::Int(static_cast<unsigned char>(item.AsString()[x]));
    } else {
      // The element is copied out first, because it is reached through item, which the assignment
      // overwrites.
      Value next = item.AsList()[x];
      item = next;
    }
  }
  *result = item;
  return true;
}

// Slices from idx[0] up to but not including idx[1]. For "hello" 1 3, idx becomes {1, 3, 5} and
// the result is the 2 bytes from offset 1, "el".
bool Slice(std::span<const Value> args, StringArena&, Value* result, std::string* error) {
  const Value& item = args[0];
  std::int64_t len;
  size_t maxIndices;
  if (item.kind() == Kind::kString) {
    len = static_cast<std::int64_t>(item.AsString().size());
    maxIndices = 2;
  } else if (item.kind() == Kind::kList) {
    len = static_cast<std::int64_t>(item.AsList().size());
    maxIndices = 3;
  } else {
    *error = item.IsNil() ? "slice of untyped nil"
                          : "can't slice item of type " + std::string(item.TypeName());
    return false;
  }
  size_t n = args.size() - 1;
  if (n > maxIndices) {
    *error = item.kind() == Kind::kString ? "cannot 3-index slice a string"
                                          : "too many slice indexes: " + std::to_string(n);
    return false;
  }
  // The defaults stand for omitted indexes: start at 0, end at the length. IndexArg keeps those
  // given within 0 to len, so with the order check below the range stays inside the item.
  std::int64_t idx[3] = {0, len, len};
  for (size_t k = 0; k < n; ++k) {
    if (!IndexArg(args[k + 1], len, &idx[k], error)) return false;
  }
  if (n < 2) idx[1] = len;
  if (idx[0] > idx[1]) {
    *error = "invalid slice index: " + std::to_string(idx[0]) + " > " + std::to_string(idx[1]);
    return false;
  }
  // The third index, for lists, is checked for range and order but doesn't change the result.
  if (n == 3 && idx[1] > idx[2]) {
    *error = "invalid slice index: " + std::to_string(idx[1]) + " > " + std::to_string(idx[2]);
    return false;
  }
  if (item.kind() == Kind::kString) {
    *result = item.Substr(static_cast<size_t>(idx[0]), static_cast<size_t>(idx[1] - idx[0]));
  } else {
    const auto& l = item.AsList();
    *result = Value::List(std::vector<Value>(l.begin() + idx[0], l.begin() + idx[1]));
  }
  return true;
}

// Out is appended to and then kept whole, so this relies on Scratch handing over an empty buffer.
bool Print(std::span<const Value> args, StringArena& arena, Value* result, std::string*) {
  std::string& out = arena.Scratch();
  AppendPrint(out, args, false);
  *result = Value::Borrowed(arena.Keep(out));
  return true;
}

bool Println(std::span<const Value> args, StringArena& arena, Value* result, std::string*) {
  std::string& out = arena.Scratch();
  AppendPrint(out, args, true);
  *result = Value::Borrowed(arena.Keep(out));
  return true;
}

bool Printf(std::span<const Value> args, StringArena& arena, Value* result, std::string* error) {
  if (args[0].kind() != Kind::kString) {
    *error = "wrong type for value; expected string; got " + std::string(args[0].TypeName());
    return false;
  }
  std::string& out = arena.Scratch();
  // The format string is args[0], so the operands start at args[1]. A false return means the
  // output would pass kMaxString, and nothing is kept.
  if (!AppendPrintf(out, args[0].AsString(), args.subspan(1), kMaxString)) {
    *error = "result exceeds the maximum string size (" + std::to_string(kMaxString) + " bytes)";
    return false;
  }
  *result = Value::Borrowed(arena.Keep(out));
  return true;
}

// True when the first argument equals at least one of the others. It stops at the first match, so
// eq 1 1 "a" is true, while eq 1 "a" 1 fails on the mismatched types.
bool Eq(std::span<const Value> args, StringArena&, Value* result, std::string* error) {
  // The table admits a single argument, so its absence is reported here with a message of its own.
  if (args.size() < 2) {
    *error = "missing argument for comparison";
    return false;
  }
  for (size_t k = 1; k < args.size(); ++k) {
    int order;
    if (!Compare(args[0], args[k], false, &order, error)) return false;
    if (order == 0) {
      *result = Value::Bool(true);
      return true;
    }
  }
  *result = Value::Bool(false);
  return true;
}

bool Ne(std::span<const Value> args, StringArena&, Value* result, std::string* error) {
  int order;
  if (!Compare(args[0], args[1], false, &order, error)) return false;
  *result = Value::Bool(order != 0);
  return true;
}

// The flags say which orders count as true: le is <1, 1, 0>, true for -1 and 0. The unordered 2
// matches no flag, so a NaN makes all four comparisons false.
template <int kLess, int kEqual, int kGreater>
bool Ordered(std::span<const Value> args, StringArena&, Value* result, std::string* error) {
  int order;
  if (!Compare(args[0], args[1], true, &order, error)) return false;
  bool r = (order == -1 && kLess) || (order == 0 && kEqual) || (order == 1 && kGreater);
  *result = Value::Bool(r);
  return true;
}

// The text html, js and urlquery escape: the one string argument itself, or
// the arguments as print joins them.
std::string_view EscapeInput(std::span<const Value> args, std::string* buf) {
  if (args.size() == 1 && args[0].kind() == Kind::kString) return args[0].AsString();
  AppendPrint(*buf, args, false);
  return *buf;
}

bool Html(std::span<const Value> args, StringArena& arena, Value* result, std::string*) {
  // Two buffers are needed: the input may lie in buf while out grows, and sharing one would
  // overwrite text not yet read.
  std::string& buf = arena.Scratch2();
  std::string& out = arena.Scratch();
  for (char c : EscapeInput(args, &buf)) {
    switch (c) {
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\0':
        // These bytes are U+FFFD, the replacement character, in UTF-8.
        out += "\xEF\xBF\xBD";
        break;
      default:
        out += c;
    }
  }
  *result = Value::Borrowed(arena.Keep(out));
  return true;
}

bool Js(std::span<const Value> args, StringArena& arena, Value* result, std::string*) {
  std::string& buf = arena.Scratch2();
  std::string& out = arena.Scratch();
  std::string_view s = EscapeInput(args, &buf);
  auto u4 = [&](std::int32_t r) {
    out += "\\u";
    for (int sh = 12; sh >= 0; sh -= 4) out += kUpperHexDigits[(r >> sh) & 15];
  };
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x80) {
      ++i;
      switch (c) {
        case '\\':
          out += "\\\\";
          break;
        case '\'':
          out += "\\'";
          break;
        case '"':
          out += "\\\"";
          break;
        case '<':
        case '>':
        case '&':
        case '=':
          u4(u);
          break;
        default:
          if (u < 0x20 || u == 0x7F)
            u4(u);
          else
            out += c;
      }
      continue;
    }
    std::int32_t r;
    int n = DecodeUtf8(s.substr(i), &r);
    if (r < 0) {
      u4(0xFFFD);
    } else if (r == 0x2028 || r == 0x2029 || (r >= 0x80 && r <= 0x9F) || r == 0xFEFF) {
      u4(r);
    } else {
      out += s.substr(i, n);
    }
    i += n;
  }
  *result = Value::Borrowed(arena.Keep(out));
  return true;
}

// Works byte by byte, so a multi-byte character becomes several escapes: a UTF-8 "é" gives %C3%A9.
// A space becomes "+", and a literal "+" becomes %2B, which keeps the two apart.
bool Urlquery(std::span<const Value> args, StringArena& arena, Value* result, std::string*) {
  std::string& buf = arena.Scratch2();
  std::string& out = arena.Scratch();
  for (char c : EscapeInput(args, &buf)) {
    unsigned char u = static_cast<unsigned char>(c);
    if (IsAsciiAlnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kUpperHexDigits[u >> 4];
      out += kUpperHexDigits[u & 15];
    }
  }
  *result = Value::Borrowed(arena.Keep(out));
  return true;
}

constexpr FuncInfo kFuncs[] = {
    {"and", FuncId::kAnd, 1, -1, nullptr},
    {"or", FuncId::kOr, 1, -1, nullptr},
    {"not", FuncId::kNot, 1, 1, Not},
    {"len", FuncId::kLen, 1, 1, Len},
    {"index", FuncId::kIndex, 1, -1, Index},
    {"slice", FuncId::kSlice, 1, -1, Slice},
    {"print", FuncId::kPrint, 0, -1, Print},
    {"printf", FuncId::kPrintf, 1, -1, Printf},
    {"println", FuncId::kPrintln, 0, -1, Println},
    {"eq", FuncId::kEq, 1, -1, Eq},
    {"ne", FuncId::kNe, 2, 2, Ne},
    {"lt", FuncId::kLt, 2, 2, Ordered<1, 0, 0>},
    {"le", FuncId::kLe, 2, 2, Ordered<1, 1, 0>},
    {"gt", FuncId::kGt, 2, 2, Ordered<0, 0, 1>},
    {"ge", FuncId::kGe, 2, 2, Ordered<0, 1, 1>},
    {"html", FuncId::kHtml, 0, -1, Html},
    {"js", FuncId::kJs, 0, -1, Js},
    {"urlquery", FuncId::kUrlquery, 0, -1, Urlquery},
};
// kFuncCount is derived from kUrlquery as the last enumerator, so an id added after it has to take
// its place there.
static_assert(std::size(kFuncs) == kFuncCount);

// Each entry stands at the index of its id, so FuncAt is a plain look-up.
constexpr bool TableInIdOrder() {
  for (size_t i = 0; i < std::size(kFuncs); ++i) {
    if (static_cast<size_t>(kFuncs[i].id) != i) return false;
  }
  return true;
}
static_assert(TableInIdOrder());

}  // namespace

// Matches the exact, case-sensitive name.
std::optional<FuncId> LookupFunc(std::string_view name) {
  for (const FuncInfo& info : kFuncs) {
    if (info.name == name) return info.id;
  }
  return std::nullopt;
}

// The index isn't checked: id must be one of the enumerators.
const FuncInfo& FuncAt(FuncId id) { return kFuncs[static_cast<size_t>(id)]; }

// For 1, 2, "a", 3 print gives "1 2a3", as the string suppresses the space on both sides, and
// println gives "1 2 a 3" and a newline. Appends to what out already holds.
void AppendPrint(std::string& out, std::span<const Value> args, bool ln) {
  bool prevString = false;
  for (size_t i = 0; i < args.size(); ++i) {
    bool isString = args[i].kind() == Kind::kString;
    if (i > 0 && (ln || (!isString && !prevString))) out += ' ';
    args[i].AppendTo(out);
    prevString = isString;
  }
  if (ln) out += '\n';
}

}  // namespace porch::tmpl
