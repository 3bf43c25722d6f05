#include "Logging/Logger.h"

#include <cstring>
#include <ctime>
#include <mutex>

#include "Logging/FileLogDelegate.h"
#include "Platform/System.h"

ILogDelegate* messageLogSink = nullptr;
ILogDelegate* errorLogSink = nullptr;

namespace {

// Records are delivered under one mutex that takes no other lock, so records
// ending on two threads at once never interleave or install two sinks.
std::mutex& loggingMutex() {
    static std::mutex m;
    return m;
}

}  // namespace

namespace logging {

std::string logTimestamp() {
    const std::tm local = platform::localTime(std::time(nullptr));
    char buffer[80];
    const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %X ", &local);
    return std::string(buffer, n);
}

std::string logFolder() {
    const std::optional<std::string> appData = platform::environmentVariable("APPDATA");
    if (!appData) return {};
    const char sep = platform::pathSeparator;
    return *appData + sep + "Varnex+" + sep + "Logs" + sep;
}

}  // namespace logging

LogRecord::LogRecord(int level_, Log which_) : level(level_), which(which_) {
    if (level == 1) stream << logging::logTimestamp();
}

LogRecord& LogRecord::operator<<(const char* text) {
    if (text == nullptr || *text == '\0') return *this;
    stream << text;
    if (text[std::strlen(text) - 1] != ' ') stream << ' ';
    return *this;
}

LogRecord& LogRecord::operator<<(float value) {
    stream << value << ' ';
    return *this;
}

LogRecord& LogRecord::operator<<(unsigned value) {
    stream << value << ' ';
    return *this;
}

LogRecord& LogRecord::operator<<(int value) {
    stream << value << ' ';
    return *this;
}

LogRecord::~LogRecord() {
    try {
        if (level == 1) stream << "\n";
        const std::string whole = stream.str();
        std::lock_guard<std::mutex> lock(loggingMutex());
        ILogDelegate*& sink = (which == Log::Message) ? messageLogSink : errorLogSink;
        if (sink == nullptr) {
            const std::string folder = logging::logFolder();
            if (!folder.empty())
                sink = new FileAndConsoleLogDelegate(folder + (which == Log::Message ? "MESSAGES.log" : "ERROR.log"));
        }
        if (sink != nullptr) sink->log(whole.c_str(), level);
    } catch (...) {
        // Logging never fails the code that logs.
    }
}
