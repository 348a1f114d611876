// The browser's one log: `LOG(WARNING) << "text";` writes a line with the
// time, the severity, the source file and line to standard error. Lines below
// the minimum severity cost one comparison and format nothing.
#pragma once

#include <sstream>

namespace zelto::engine {

enum class LogSeverity { kVerbose = 0, kInfo = 1, kWarning = 2, kError = 3, kFatal = 4 };

// The spellings `LOG` accepts.
namespace log_severity {
inline constexpr LogSeverity VERBOSE = LogSeverity::kVerbose;
inline constexpr LogSeverity INFO = LogSeverity::kInfo;
inline constexpr LogSeverity WARNING = LogSeverity::kWarning;
inline constexpr LogSeverity ERROR = LogSeverity::kError;
inline constexpr LogSeverity FATAL = LogSeverity::kFatal;
}  // namespace log_severity

// Lines below `severity` are dropped; fatal lines are always written. The
// default is info.
void SetMinLogSeverity(LogSeverity severity);
LogSeverity MinLogSeverity();
bool ShouldLog(LogSeverity severity);

// The text of a severity as it appears in a line ("WARNING").
const char* LogSeverityName(LogSeverity severity);

// Where lines go; standard error unless a test captures them. The sink gets
// whole lines without the trailing newline.
using LogSink = void (*)(LogSeverity severity, const std::string& line);
void SetLogSinkForTesting(LogSink sink);

// One line in the making; it is written when the object goes. A fatal line
// ends the process after it is written.
class LogMessage {
 public:
  LogMessage(LogSeverity severity, const char* file, int line);
  ~LogMessage();
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;

  std::ostream& stream() { return stream_; }

 private:
  LogSeverity severity_;
  std::ostringstream stream_;
};

// Lets the macro below be an expression whose stream part is skipped
// entirely when the line is dropped.
struct LogVoidify {
  void operator&(std::ostream&) {}
};

}  // namespace zelto::engine

#define LOG(severity)                                                             \
  !::zelto::engine::ShouldLog(::zelto::engine::log_severity::severity)            \
      ? (void)0                                                                   \
      : ::zelto::engine::LogVoidify() &                                           \
            ::zelto::engine::LogMessage(::zelto::engine::log_severity::severity, __FILE__, __LINE__).stream()
