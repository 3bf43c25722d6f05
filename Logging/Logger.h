#pragma once

#include <sstream>
#include <string>

#include "Logging/ILogDelegate.h"

// The two process-wide sinks (not owned). initializePlugin sets both; a record
// that finds its pointer null installs the built-in sink once, when APPDATA is set.
extern ILogDelegate* messageLogSink;
extern ILogDelegate* errorLogSink;

// A log record: collects texts and numbers, each followed by one blank unless
// it is empty or already ends with a blank, and delivers the whole text to its
// sink when it ends. Level 1 records start with the local time
// ("%Y-%m-%d %X ") and end with a newline; level 0 records have neither.
class LogRecord {
public:
    LogRecord(const LogRecord&) = delete;
    LogRecord& operator=(const LogRecord&) = delete;

    LogRecord& operator<<(const char* text);
    LogRecord& operator<<(const std::string& text) { return *this << text.c_str(); }
    LogRecord& operator<<(float value);
    LogRecord& operator<<(double value) { return *this << static_cast<float>(value); }
    LogRecord& operator<<(unsigned value);
    LogRecord& operator<<(int value);

    std::string text() const { return stream.str(); }

protected:
    enum class Log { Message, Error };
    LogRecord(int level, Log which);
    ~LogRecord();

private:
    std::stringstream stream;
    int level;
    Log which;
};

// A record of the message log.
class Logger : public LogRecord {
public:
    explicit Logger(int level) : LogRecord(level, Log::Message) {}
};

// A record of the error log.
class ErrorLogger : public LogRecord {
public:
    explicit ErrorLogger(int level) : LogRecord(level, Log::Error) {}
};

namespace logging {
// The local time as "%Y-%m-%d %X " (ends with one blank).
std::string logTimestamp();
// $APPDATA/Varnex+/Logs/ with native separators, or empty when APPDATA is unset.
std::string logFolder();
}  // namespace logging
