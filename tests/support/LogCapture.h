#pragma once

// Test helpers for code that logs: a sink that keeps every record it gets,
// and a fixed local time for timestamps.

#include <ctime>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "Logging/ILogDelegate.h"

struct CapturedRecord {
    std::string text;
    int level;
    int uncaughtExceptions;  // std::uncaught_exceptions() while the record was delivered
};

class CaptureSink : public ILogDelegate {
public:
    bool log(const char* text, int level) override {
        std::lock_guard<std::mutex> lock(mutex);
        records.push_back({text, level, std::uncaught_exceptions()});
        return true;
    }
    std::vector<CapturedRecord> take() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<CapturedRecord> out;
        out.swap(records);
        return out;
    }

private:
    std::mutex mutex;
    std::vector<CapturedRecord> records;
};

// 2024-03-05 07:08:09, whatever the time asked for.
inline std::tm fixedLocalTime(std::time_t) {
    std::tm t{};
    t.tm_year = 124;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 7;
    t.tm_min = 8;
    t.tm_sec = 9;
    return t;
}
inline const char* fixedTimestamp = "2024-03-05 07:08:09 ";
