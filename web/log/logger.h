// Logger: the web layer's diagnostic logger.
//
// Each diagnostic message becomes one JSON line: the compiled header template
// (time, level, prefix, file, line), then "message". A message below the
// threshold (other than print) is dropped. Each line goes out in one write
// under the line lock; the threshold is read and set atomically. Logging is
// thread-safe; the setters other than SetLevel (output, name, header, colour)
// are for set-up, before other threads log.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/colour.h"
#include "lib/base/error.h"
#include "lib/base/placeholder.h"
#include "lib/base/source_location.h"

namespace porch::web {

enum class Level : int { kPrint = 0, kDebug, kInfo, kWarn, kError, kOff, kPanic, kFatal };

// The header every line starts with (111 bytes): time, level, prefix, file
// and line, all as JSON strings.
inline constexpr std::string_view kDefaultHeader =
    R"({"time":"${time_rfc3339_nano}","level":"${level}","prefix":"${prefix}",)"
    R"("file":"${short_file}","line":"${line}"})";

class Logger {
 public:
  // A logger named `name` writing to standard output at threshold info.
  explicit Logger(std::string name);

  Level level() const { return level_.load(std::memory_order_relaxed); }
  void SetLevel(Level level) { level_.store(level, std::memory_order_relaxed); }
  int output() const { return output_; }
  void SetOutput(int fd);
  const std::string& name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  // Replaces the header template; fails like PlaceholderTemplate::Compile.
  ::porch::Error SetHeader(std::string_view header);
  void EnableColour(bool on);

  // The values form with one text value; `where` is the caller's position.
  void Print(std::string_view message, SourceLocation where = SourceLocation::current());
  void Debug(std::string_view message, SourceLocation where = SourceLocation::current());
  void Info(std::string_view message, SourceLocation where = SourceLocation::current());
  void Warn(std::string_view message, SourceLocation where = SourceLocation::current());
  void Error(std::string_view message, SourceLocation where = SourceLocation::current());
  // Writes the line, then ends the process with exit status 1.
  [[noreturn]] void Fatal(std::string_view message,
                          SourceLocation where = SourceLocation::current());
  // Writes the line, then throws std::runtime_error(message).
  [[noreturn]] void Panic(std::string_view message,
                          SourceLocation where = SourceLocation::current());
  // The JSON form: `object` is a JSON object text whose members join the header's.
  void Json(Level level, std::string_view object, SourceLocation where = SourceLocation::current());

  // Writes one line at `level` with `message` quoted by the message rule.
  void Log(Level level, std::string_view message, SourceLocation where);

 private:
  void Write(Level level, std::string_view message, bool json, SourceLocation where);
  void BuildLevelNames();

  std::string name_;
  std::atomic<Level> level_{Level::kInfo};
  int output_ = 1;
  Colourer colour_{1};
  PlaceholderTemplate header_;
  std::vector<unsigned char> headerTags_;  // what each tag of header_ writes
  std::string levelNames_[8];
  std::mutex lineLock_;
};

}  // namespace porch::web
