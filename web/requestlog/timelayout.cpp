#include "web/requestlog/timelayout.h"

#include <cstdlib>

#include "lib/base/decimal.h"

namespace porch::web {
namespace {

constexpr std::string_view kMonths[] = {"January",   "February", "March",    "April",
                                        "May",       "June",     "July",     "August",
                                        "September", "October",  "November", "December"};
constexpr std::string_view kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};

// Appends v (not negative) with at least `width` characters, filled on the
// left with `fill`; no filling when `unpadded`.
void Number(std::string& out, long v, int width, bool unpadded, char fill = '0') {
  if (!unpadded) {
    int digits = 1;
    for (long rest = v / 10; rest != 0; rest /= 10) ++digits;
    if (digits < width) out.append(static_cast<size_t>(width - digits), fill);
  }
  AppendDecimal(out, v);
}

// +hhmm, or +hh:mm with `colon`.
void Offset(std::string& out, long offset, bool colon) {
  out += offset < 0 ? '-' : '+';
  long minutes = std::labs(offset) / 60;
  Number(out, minutes / 60, 2, false);
  if (colon) out += ':';
  Number(out, minutes % 60, 2, false);
}

// Appends `digits` (1..9) digits of the fraction `nanos`; with `trim`,
// without trailing zeros. Returns false when nothing was appended.
bool Fraction(std::string& out, long nanos, size_t digits, bool trim) {
  char buf[9];
  PutDigits(buf, static_cast<uint64_t>(nanos), 9);
  if (trim) {
    while (digits > 0 && buf[digits - 1] == '0') --digits;
  }
  out.append(buf, digits);
  return digits > 0;
}

void Append(std::string& out, std::string_view layout, const tm& lt, const timespec& t);

// The directives that write one field of the broken-down time as a number:
// the letter, the padded width, the fill and the value.
struct NumberDirective {
  char letter;
  int width;
  char fill;
  long (*value)(const tm&);
};
constexpr NumberDirective kNumbers[] = {
    {'Y', 4, '0', [](const tm& lt) { return lt.tm_year + 1900L; }},
    {'y', 2, '0', [](const tm& lt) { return (lt.tm_year + 1900L) % 100; }},
    {'m', 2, '0', [](const tm& lt) { return lt.tm_mon + 1L; }},
    {'d', 2, '0', [](const tm& lt) { return long{lt.tm_mday}; }},
    {'e', 2, ' ', [](const tm& lt) { return long{lt.tm_mday}; }},
    {'j', 3, '0', [](const tm& lt) { return lt.tm_yday + 1L; }},
    {'H', 2, '0', [](const tm& lt) { return long{lt.tm_hour}; }},
    {'I', 2, '0', [](const tm& lt) { return lt.tm_hour % 12 == 0 ? 12L : lt.tm_hour % 12; }},
    {'M', 2, '0', [](const tm& lt) { return long{lt.tm_min}; }},
    {'S', 2, '0', [](const tm& lt) { return long{lt.tm_sec}; }},
};

// Appends what directive letter `c` writes; false for a letter that is not
// a directive (nothing appended).
bool Directive(std::string& out, char c, bool unpadded, const tm& lt, const timespec& t) {
  for (const NumberDirective& n : kNumbers) {
    if (n.letter == c) {
      Number(out, n.value(lt), n.width, unpadded, n.fill);
      return true;
    }
  }
  switch (c) {
    case 'p':
      out += lt.tm_hour >= 12 ? "PM" : "AM";
      return true;
    case 'P':
      out += lt.tm_hour >= 12 ? "pm" : "am";
      return true;
    case 'a':
      out += kDays[lt.tm_wday].substr(0, 3);
      return true;
    case 'A':
      out += kDays[lt.tm_wday];
      return true;
    case 'b':
    case 'h':
      out += kMonths[lt.tm_mon].substr(0, 3);
      return true;
    case 'B':
      out += kMonths[lt.tm_mon];
      return true;
    case 'F':
      Append(out, "%Y-%m-%d", lt, t);
      return true;
    case 'T':
      Append(out, "%H:%M:%S", lt, t);
      return true;
    case 's':
      AppendDecimal(out, t.tv_sec);
      return true;
    case 'z':
      Offset(out, lt.tm_gmtoff, false);
      return true;
    case 'Z':
      if (lt.tm_zone != nullptr && lt.tm_zone[0] != '\0') {
        out += lt.tm_zone;
      } else {
        Offset(out, lt.tm_gmtoff, false);
      }
      return true;
    case 'n':
      out += '\n';
      return true;
    case 't':
      out += '\t';
      return true;
    case '%':
      out += '%';
      return true;
    default:
      return false;
  }
}

// AppendTimeLayout with `t` already broken down into `lt`.
void Append(std::string& out, std::string_view layout, const tm& lt, const timespec& t) {
  // Whether the last thing written was a literal "." or ",", which an empty
  // trimmed fraction takes back.
  bool separatorLast = false;
  size_t i = 0;
  while (i < layout.size()) {
    char c = layout[i];
    if (c != '%') {
      out += c;
      separatorLast = c == '.' || c == ',';
      ++i;
      continue;
    }
    size_t at = i + 1;
    bool unpadded = at < layout.size() && layout[at] == '-';
    if (unpadded) ++at;
    bool done = false;
    if (at < layout.size()) {
      char d = layout[at];
      size_t digits = 0;
      if (d >= '1' && d <= '9' && at + 1 < layout.size() && layout[at + 1] == 'f') {
        digits = static_cast<size_t>(d - '0');
        ++at;
      } else if (d == 'f') {
        digits = 6;
      }
      if (digits > 0) {
        if (!Fraction(out, t.tv_nsec, digits, unpadded) && separatorLast) out.pop_back();
        done = true;
      } else if (d == ':' && at + 1 < layout.size() && layout[at + 1] == 'z') {
        Offset(out, lt.tm_gmtoff, true);
        ++at;
        done = true;
      } else {
        done = Directive(out, d, unpadded, lt, t);
      }
    }
    if (done) {
      i = at + 1;
    } else {
      // Not a directive: the "%" stands for itself and what follows is read
      // as literal text.
      out += '%';
      ++i;
    }
    separatorLast = false;
  }
}

}  // namespace

void AppendTimeLayout(std::string& out, std::string_view layout, const timespec& t) {
  tm lt{};
  time_t secs = t.tv_sec;
  localtime_r(&secs, &lt);
  Append(out, layout, lt, t);
}

}  // namespace porch::web
