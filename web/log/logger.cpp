/*
 * Formats log lines and writes them to one descriptor. SetHeader compiles the header template and
 * resolves its tags once, and BuildLevelNames prepares the level texts; the public logging calls
 * then all go through Write, which filters by level, runs the header, joins the message to it and
 * writes the line under a lock. A header that ends in "}" makes the line a JSON object, any other
 * makes it plain text.
 */
#include "web/log/logger.h"

#include <cstdlib>
#include <stdexcept>

#include "lib/base/console.h"
#include "lib/base/decimal.h"
#include "lib/base/quote.h"
#include "lib/base/timefmt.h"

namespace porch::web {
namespace {

// The level-name table: what each level writes as "level" and its colour
// when the logger's colour is on.
struct LevelName {
  std::string_view name;
  bool coloured;
  // Not read when coloured is false; such rows hold a value only to fill the field.
  Colour colour;
  bool underline;
};

// Write uses the level's number as the index, so the rows must stay in the order of the Level
// values.
constexpr LevelName kLevelNames[8] = {
    {"-", false, Colour::kRed, false},       // print
    {"DEBUG", true, Colour::kBlue, false},   // debug
    {"INFO", true, Colour::kGreen, false},   // info
    {"WARN", true, Colour::kYellow, false},  // warn
    {"ERROR", true, Colour::kRed, false},    // error
    {"", false, Colour::kRed, false},        // off
    {"PANIC", true, Colour::kYellow, true},  // panic
    {"FATAL", true, Colour::kRed, true},     // fatal
};

// What a header tag writes.
enum HeaderTag : unsigned char {
  // Also the result for a name that is not in the table, so an unknown placeholder leaves a gap in
  // the line and is not an error.
  kTagUnknown,  // nothing
  kTagTimeNano,
  kTagTime,
  kTagLevel,
  kTagPrefix,
  kTagShortFile,
  kTagLongFile,
  kTagLine,
};

struct HeaderTagName {
  std::string_view name;
  HeaderTag tag;
};

constexpr HeaderTagName kHeaderTags[] = {
    {"time_rfc3339_nano", kTagTimeNano},
    {"time_rfc3339", kTagTime},
    {"level", kTagLevel},
    {"prefix", kTagPrefix},
    {"short_file", kTagShortFile},
    {"long_file", kTagLongFile},
    {"line", kTagLine},
};

HeaderTag LookUpTag(std::string_view name) {
  for (const HeaderTagName& t : kHeaderTags) {
    if (t.name == name) return t.tag;
  }
  return kTagUnknown;
}

std::string_view BaseName(std::string_view path) {
  size_t slash = path.rfind('/');
  // "/a/b.cpp" gives "b.cpp"; a path without a slash is returned whole.
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

Logger::Logger(std::string name) : name_(std::move(name)) {
  ::porch::Error err = SetHeader(kDefaultHeader);
  (void)err;  // the default header has no unterminated placeholder
  BuildLevelNames();
}

void Logger::SetOutput(int fd) {
  output_ = fd;
  colour_.SetOutput(fd);
  // The level texts have colour codes baked in, so they are rebuilt whenever the colourer's state
  // may have changed.
  BuildLevelNames();
}

::porch::Error Logger::SetHeader(std::string_view header) {
  // Compiled into a local first, so a bad header returns its error and leaves the current header
  // and tags in use.
  PlaceholderTemplate compiled;
  ::porch::Error err;
  if (!PlaceholderTemplate::Compile(header, &compiled, &err)) return err;
  std::vector<unsigned char> tags;
  tags.reserve(compiled.tags().size());
  for (const std::string& name : compiled.tags()) tags.push_back(LookUpTag(name));
  header_ = std::move(compiled);
  // Placeholder i of header_ is looked up as headerTags_[i] when a line is written, so the two
  // must be replaced together.
  headerTags_ = std::move(tags);
  return ::porch::Error();
}

void Logger::EnableColour(bool on) {
  colour_.Enable(on);
  BuildLevelNames();
}

void Logger::BuildLevelNames() {
  for (size_t i = 0; i < std::size(kLevelNames); ++i) {
    const LevelName& l = kLevelNames[i];
    // The colourer appends, so without this a rebuild would add the new text to the old.
    levelNames_[i].clear();
    if (l.coloured) {
      colour_.Append(levelNames_[i], l.name, l.colour, l.underline);
    } else {
      levelNames_[i] = l.name;
    }
  }
}

void Logger::Print(std::string_view message, SourceLocation where) {
  Write(Level::kPrint, message, false, where);
}
void Logger::Debug(std::string_view message, SourceLocation where) {
  Write(Level::kDebug, message, false, where);
}
void Logger::Info(std::string_view message, SourceLocation where) {
  Write(Level::kInfo, message, false, where);
}
void Logger::Warn(std::string_view message, SourceLocation where) {
  Write(Level::kWarn, message, false, where);
}
// Inside the class this name hides the Error type, which is why SetHeader spells out
// ::porch::Error.
void Logger::Error(std::string_view message, SourceLocation where) {
  Write(Level::kError, message, false, where);
}

// The process ends even when the level filter drops the line.
void Logger::Fatal(std::string_view message, SourceLocation where) {
  Write(Level::kFatal, message, false, where);
  // At once: no exit handlers or destructors run while other threads serve.
  std::_Exit(1);
}

void Logger::Panic(std::string_view message, SourceLocation where) {
  Write(Level::kPanic, message, false, where);
  // Thrown whether or not the line was written; the exception keeps its own copy of the message,
  // since the view may not outlive the unwinding.
  throw std::runtime_error(std::string(message));
}

void Logger::Json(Level level, std::string_view object, SourceLocation where) {
  Write(level, object, true, where);
}

void Logger::Log(Level level, std::string_view message, SourceLocation where) {
  Write(level, message, false, where);
}

void Logger::Write(Level level, std::string_view message, bool json, SourceLocation where) {
  // Print lines skip the threshold and are written at any level setting.
  if (level != Level::kPrint && level < this->level()) return;

  // One buffer per thread, reused, so a line costs no allocation once warm.
  thread_local std::string line;
  // The buffer is shared by all loggers on the thread and still holds the last line; clearing it
  // drops that text.
  line.clear();

  const size_t levelIndex = static_cast<size_t>(level);
  header_.Run(line, [&](std::string& out, size_t i) {
    switch (headerTags_[i]) {
      case kTagTimeNano:
        AppendNowRfc3339(out, true);
        break;
      case kTagTime:
        AppendNowRfc3339(out, false);
        break;
      case kTagLevel:
        // A level number beyond the table writes nothing instead of reading past the array.
        if (levelIndex < std::size(levelNames_)) out += levelNames_[levelIndex];
        break;
      case kTagPrefix:
        out += name_;
        break;
      case kTagShortFile:
        out += BaseName(where.file_name());
        break;
      case kTagLongFile:
        out += where.file_name();
        break;
      case kTagLine:
        AppendDecimal(out, where.line());
        break;
      default:
        break;
    }
  });

  if (!line.empty() && line.back() == '}') {
    // The closing brace is taken off so that more members can follow. The header {"level":"INFO"}
    // and the message hi give {"level":"INFO","message":"hi"}.
    line.pop_back();
    if (json) {
      // The object's members join the header's. An empty object adds none,
      // so the header is closed again without a dangling comma.
      if (message.size() <= 1 || message == "{}") {
        line += '}';
      } else {
        line += ',';
        // The object's opening brace is skipped and its closing one ends the line: {"a":1} adds
        // "a":1} after the comma. The text is not parsed, so the caller must pass a well-formed
        // object.
        line += message.substr(1);
      }
    } else {
      line += ",\"message\":";
      AppendQuoted(line, message);
      line += '}';
    }
  } else {
    // The space only separates, so an empty header leaves the message at the start of the line. A
    // JSON object is also written as it is here.
    if (!line.empty()) line += ' ';
    line += message;
  }
  line += '\n';

  // The line is finished before the lock is taken, so threads wait only for each other's writes
  // and not for formatting.
  std::lock_guard<std::mutex> hold(lineLock_);
  WriteConsole(output_, line);  // a lost line is ignored
}

}  // namespace porch::web
