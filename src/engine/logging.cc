/*
 * Formats each log line in a LogMessage's own stream and writes it when that object is destroyed,
 * to the test sink if one is set and otherwise to standard error. The severity limit and the sink
 * are atomics, so they can be changed while other threads log.
 */
#include "engine/logging.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <sys/time.h>

namespace zelto::engine {
namespace {

std::atomic<int> min_severity{static_cast<int>(LogSeverity::kInfo)};
std::atomic<LogSink> sink_for_testing{nullptr};
std::mutex write_mutex;

// Paths are compiled in as the build saw them; the part below the source
// tree's root is what a reader needs to find the line. This file's own path
// tells where that root is.
const char* ShortPath(const char* file) {
  // Worked out once, at the first message. If __FILE__ is "/b/zelto/src/engine/logging.cc", the
  // length is 9 and "/b/zelto/" is cut from paths that begin with it. Without the marker the
  // length is 0 and paths stay whole.
  static const size_t root_length = [] {
    const char* self = __FILE__;
    const char* tail = std::strstr(self, "src/engine/logging.cc");
    return tail ? static_cast<size_t>(tail - self) : 0;
  }();
  static const std::string root(__FILE__, root_length);
  return std::strncmp(file, root.c_str(), root_length) == 0 ? file + root_length : file;
}

}  // namespace

void SetMinLogSeverity(LogSeverity severity) { min_severity = static_cast<int>(severity); }

LogSeverity MinLogSeverity() { return static_cast<LogSeverity>(min_severity.load()); }

bool ShouldLog(LogSeverity severity) {
  return severity == LogSeverity::kFatal || static_cast<int>(severity) >= min_severity.load();
}

const char* LogSeverityName(LogSeverity severity) {
  switch (severity) {
    case LogSeverity::kVerbose: return "VERBOSE";
    case LogSeverity::kInfo: return "INFO";
    case LogSeverity::kWarning: return "WARNING";
    case LogSeverity::kError: return "ERROR";
    case LogSeverity::kFatal: return "FATAL";
  }
  return "UNKNOWN";
}

void SetLogSinkForTesting(LogSink sink) { sink_for_testing = sink; }

LogMessage::LogMessage(LogSeverity severity, const char* file, int line) : severity_(severity) {
  timeval now{};
  gettimeofday(&now, nullptr);
  std::tm local{};
  localtime_r(&now.tv_sec, &local);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(now.tv_usec / 1000));
  stream_ << '[' << stamp << ' ' << LogSeverityName(severity) << ' ' << ShortPath(file) << ':' << line << "] ";
}

LogMessage::~LogMessage() {
  std::string line = stream_.str();
  if (LogSink sink = sink_for_testing.load()) {
    sink(severity_, line);
  } else {
    // The newline joins the text before the single write under the lock, so lines from two threads
    // do not mix.
    line += '\n';
    std::lock_guard<std::mutex> lock(write_mutex);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
  // Comes after both branches, so a fatal line reaches the sink or standard error before the
  // process ends.
  if (severity_ == LogSeverity::kFatal) std::abort();
}

}  // namespace zelto::engine
