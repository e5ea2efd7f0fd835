#include "web/requestlog/timelayout.h"

#include <cstdlib>

namespace porch::web {
namespace {

constexpr std::string_view kMonths[] = {"January",   "February", "March",    "April",
                                        "May",       "June",     "July",     "August",
                                        "September", "October",  "November", "December"};
constexpr std::string_view kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};

enum class Elem {
  kYear,
  kYear2,
  kMonthPad,
  kMonth,
  kMonthShort,
  kMonthLong,
  kDayPad,
  kDaySpace,
  kDay,
  kWeekdayShort,
  kWeekdayLong,
  kHour24,
  kHour12Pad,
  kHour12,
  kMinutePad,
  kMinute,
  kSecondPad,
  kSecond,
  kPmUpper,
  kPmLower,
  kZoneName,
  kOffset,
  kOffsetColon,
  kOffsetHours,
  kOffsetZ,
  kOffsetColonZ,
  kOffsetHoursZ,
};

// Longer elements before the shorter ones they begin with.
struct ElemText {
  std::string_view text;
  Elem elem;
};
constexpr ElemText kElems[] = {
    {"January", Elem::kMonthLong},
    {"Jan", Elem::kMonthShort},
    {"Monday", Elem::kWeekdayLong},
    {"Mon", Elem::kWeekdayShort},
    {"MST", Elem::kZoneName},
    {"2006", Elem::kYear},
    {"01", Elem::kMonthPad},
    {"02", Elem::kDayPad},
    {"03", Elem::kHour12Pad},
    {"04", Elem::kMinutePad},
    {"05", Elem::kSecondPad},
    {"06", Elem::kYear2},
    {"15", Elem::kHour24},
    {"1", Elem::kMonth},
    {"_2", Elem::kDaySpace},
    {"2", Elem::kDay},
    {"3", Elem::kHour12},
    {"4", Elem::kMinute},
    {"5", Elem::kSecond},
    {"PM", Elem::kPmUpper},
    {"pm", Elem::kPmLower},
    {"-07:00", Elem::kOffsetColon},
    {"-0700", Elem::kOffset},
    {"-07", Elem::kOffsetHours},
    {"Z07:00", Elem::kOffsetColonZ},
    {"Z0700", Elem::kOffsetZ},
    {"Z07", Elem::kOffsetHoursZ},
};

void Pad(std::string& out, long v, int width, char fill = '0') {
  char buf[24];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  for (int i = n; i < width; ++i) out += fill;
  while (n > 0) out += buf[--n];
}

void Offset(std::string& out, long offset, bool z, bool colon, bool minutes) {
  if (z && offset == 0) {
    out += 'Z';
    return;
  }
  out += offset < 0 ? '-' : '+';
  long a = std::labs(offset) / 60;
  Pad(out, a / 60, 2);
  if (!minutes) return;
  if (colon) out += ':';
  Pad(out, a % 60, 2);
}

void AppendElem(std::string& out, Elem e, const tm& lt) {
  switch (e) {
    case Elem::kYear:
      Pad(out, lt.tm_year + 1900, 4);
      break;
    case Elem::kYear2:
      Pad(out, (lt.tm_year + 1900) % 100, 2);
      break;
    case Elem::kMonthPad:
      Pad(out, lt.tm_mon + 1, 2);
      break;
    case Elem::kMonth:
      Pad(out, lt.tm_mon + 1, 1);
      break;
    case Elem::kMonthShort:
      out += kMonths[lt.tm_mon].substr(0, 3);
      break;
    case Elem::kMonthLong:
      out += kMonths[lt.tm_mon];
      break;
    case Elem::kDayPad:
      Pad(out, lt.tm_mday, 2);
      break;
    case Elem::kDaySpace:
      Pad(out, lt.tm_mday, 2, ' ');
      break;
    case Elem::kDay:
      Pad(out, lt.tm_mday, 1);
      break;
    case Elem::kWeekdayShort:
      out += kDays[lt.tm_wday].substr(0, 3);
      break;
    case Elem::kWeekdayLong:
      out += kDays[lt.tm_wday];
      break;
    case Elem::kHour24:
      Pad(out, lt.tm_hour, 2);
      break;
    case Elem::kHour12Pad:
      Pad(out, lt.tm_hour % 12 == 0 ? 12 : lt.tm_hour % 12, 2);
      break;
    case Elem::kHour12:
      Pad(out, lt.tm_hour % 12 == 0 ? 12 : lt.tm_hour % 12, 1);
      break;
    case Elem::kMinutePad:
      Pad(out, lt.tm_min, 2);
      break;
    case Elem::kMinute:
      Pad(out, lt.tm_min, 1);
      break;
    case Elem::kSecondPad:
      Pad(out, lt.tm_sec, 2);
      break;
    case Elem::kSecond:
      Pad(out, lt.tm_sec, 1);
      break;
    case Elem::kPmUpper:
      out += lt.tm_hour >= 12 ? "PM" : "AM";
      break;
    case Elem::kPmLower:
      out += lt.tm_hour >= 12 ? "pm" : "am";
      break;
    case Elem::kZoneName:
      if (lt.tm_zone != nullptr && lt.tm_zone[0] != '\0') {
        out += lt.tm_zone;
      } else {
        Offset(out, lt.tm_gmtoff, false, false, true);
      }
      break;
    case Elem::kOffset:
      Offset(out, lt.tm_gmtoff, false, false, true);
      break;
    case Elem::kOffsetColon:
      Offset(out, lt.tm_gmtoff, false, true, true);
      break;
    case Elem::kOffsetHours:
      Offset(out, lt.tm_gmtoff, false, false, false);
      break;
    case Elem::kOffsetZ:
      Offset(out, lt.tm_gmtoff, true, false, true);
      break;
    case Elem::kOffsetColonZ:
      Offset(out, lt.tm_gmtoff, true, true, true);
      break;
    case Elem::kOffsetHoursZ:
      Offset(out, lt.tm_gmtoff, true, false, false);
      break;
  }
}

// Appends `digits` digits of the fraction nanos; with trim, trailing zeros
// (and the separator, when nothing is left) are removed.
void Fraction(std::string& out, char separator, long nanos, size_t digits, bool trim) {
  char buf[9];
  for (int i = 8; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + nanos % 10);
    nanos /= 10;
  }
  if (digits > 9) digits = 9;
  if (trim) {
    while (digits > 0 && buf[digits - 1] == '0') --digits;
    if (digits == 0) return;
  }
  out += separator;
  out.append(buf, digits);
}

}  // namespace

void AppendTimeLayout(std::string& out, std::string_view layout, const timespec& t) {
  tm lt{};
  time_t secs = t.tv_sec;
  localtime_r(&secs, &lt);
  size_t i = 0;
  while (i < layout.size()) {
    std::string_view rest = layout.substr(i);
    char c = rest[0];
    if ((c == '.' || c == ',') && rest.size() > 1 && (rest[1] == '0' || rest[1] == '9')) {
      size_t n = 1;
      while (n < rest.size() && rest[n] == rest[1]) ++n;
      bool digitAfter = n < rest.size() && rest[n] >= '0' && rest[n] <= '9';
      if (!digitAfter) {
        Fraction(out, c, t.tv_nsec, n - 1, rest[1] == '9');
        i += n;
        continue;
      }
    }
    bool matched = false;
    for (const ElemText& e : kElems) {
      if (rest.substr(0, e.text.size()) == e.text) {
        AppendElem(out, e.elem, lt);
        i += e.text.size();
        matched = true;
        break;
      }
    }
    if (!matched) {
      out += c;
      ++i;
    }
  }
}

}  // namespace porch::web
