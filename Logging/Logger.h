#pragma once

#include <sstream>
#include <string>

#include "Logging/ILogDelegate.h"

// The two process-wide sinks (not owned, initially null): the message log and
// the error log. initializePlugin sets both. A record that finds its pointer
// null while APPDATA is set installs the built-in file-and-console sink of its
// log, which is created once and never deleted.
extern ILogDelegate* messageLogSink;
extern ILogDelegate* errorLogSink;

// A log record. It collects texts and numbers while it lives and delivers the
// whole text to its sink when it ends:
// - a text is followed by one blank unless it is empty or already ends with a
//   blank (an empty text writes nothing);
// - a number is written with the stream's default formatting (six
//   significant digits for float) and always followed by one blank;
// - a level-1 record starts with the local time as "%Y-%m-%d %X " and ends
//   with a newline; other levels have neither.
// Records are delivered under one logging mutex, so records that end on
// several threads at once never interleave; that mutex takes no other lock.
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

    // The text collected so far.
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

// A record of the message log (built-in file MESSAGES.log).
class Logger : public LogRecord {
public:
    explicit Logger(int level) : LogRecord(level, Log::Message) {}
};

// A record of the error log (built-in file ERROR.log).
class ErrorLogger : public LogRecord {
public:
    explicit ErrorLogger(int level) : LogRecord(level, Log::Error) {}
};

namespace logging {

// The local time as "%Y-%m-%d %X " (it ends with one blank).
std::string logTimestamp();

// $APPDATA/Varnex+/Logs/ with native separators, or empty when APPDATA is
// unset. The folder is never created.
std::string logFolder();

// Sets both sink pointers under the logging mutex, so that no record is being
// delivered while they change.
void setSinks(ILogDelegate* message, ILogDelegate* error);

}  // namespace logging
