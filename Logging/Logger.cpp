#include "Logging/Logger.h"

#include <cstring>
#include <ctime>
#include <mutex>

#include "Logging/FileLogDelegate.h"
#include "Platform/System.h"

ILogDelegate* messageLogSink = nullptr;
ILogDelegate* errorLogSink = nullptr;

namespace {

// Every record is delivered under this mutex. It is taken last: the memory
// pools deliver their allocation-failure records while holding their own
// mutex, and nothing done under this one takes another lock of the library
// or allocates pooled memory. Constant-initialised, so records delivered
// during start-up or shut-down find it usable.
std::mutex loggingMutex;

// The built-in sink of one log, created at most once per process.
struct BuiltInSink {
    std::once_flag once;
    FileAndConsoleLogDelegate* sink = nullptr;
    const char* fileName;
};
BuiltInSink builtInMessageSink{{}, nullptr, "MESSAGES.log"};
BuiltInSink builtInErrorSink{{}, nullptr, "ERROR.log"};

}  // namespace

namespace logging {

std::string logTimestamp() {
    const std::tm local = platform::localTime(std::time(nullptr));
    char buffer[80];
    const std::size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %X ", &local);
    return std::string(buffer, length);
}

std::string logFolder() {
    const std::optional<std::string> appData = platform::environmentVariable("APPDATA");
    if (!appData) return {};
    const char separator = platform::pathSeparator;
    return *appData + separator + "Varnex+" + separator + "Logs" + separator;
}

void setSinks(ILogDelegate* message, ILogDelegate* error) {
    std::lock_guard<std::mutex> lock(loggingMutex);
    messageLogSink = message;
    errorLogSink = error;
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
    // Logging never fails the code that logs: whatever goes wrong here stays here.
    try {
        if (level == 1) stream << "\n";
        const std::string whole = stream.str();

        std::lock_guard<std::mutex> lock(loggingMutex);
        ILogDelegate*& sink = (which == Log::Message) ? messageLogSink : errorLogSink;
        if (sink == nullptr) {
            // Without APPDATA the record is dropped and no sink is made.
            const std::string folder = logging::logFolder();
            if (!folder.empty()) {
                BuiltInSink& builtIn = (which == Log::Message) ? builtInMessageSink : builtInErrorSink;
                std::call_once(builtIn.once,
                               [&] { builtIn.sink = new FileAndConsoleLogDelegate(folder + builtIn.fileName); });
                sink = builtIn.sink;
            }
        }
        if (sink != nullptr) sink->log(whole.c_str(), level);
    } catch (...) {
    }
}
