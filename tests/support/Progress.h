#pragma once

// The host's progress-and-cancel interface as the tests play it: every call
// recorded, the cancel flag set at one chosen call, or an exception that is
// not a Status thrown from the host's side.

#include <cstddef>
#include <stdexcept>
#include <vector>

#include "Plugin/IProgressDelegate.h"

class RecordingProgress : public IProgressDelegate {
public:
    // One reportIterations call; a poll for cancellation is four zeros.
    struct Call {
        unsigned int iteration, level, iterationsPerLevel, levels;
        bool operator==(const Call&) const = default;
    };
    // One reportProgress call.
    struct Report {
        unsigned int current, total;
    };

    std::vector<Call> calls;
    std::vector<Report> reports;
    unsigned int badFlags = 0;  // calls whose flag was missing or already set

    int cancelAt = -1;           // the reportIterations call (0-based) that sets the cancel flag
    int cancelAtReport = -1;     // the `current` of the report that sets it
    bool cancelEverything = false;  // every call of either kind sets it
    bool throwsFromHost = false;    // reports throw std::runtime_error, reportIterations an int

    std::size_t progressCalls() const { return reports.size(); }
    std::size_t nonZeroPolls() const {
        std::size_t n = 0;
        for (const Call& c : calls) n += (c.iteration | c.level | c.iterationsPerLevel | c.levels) != 0;
        return n;
    }

    void reportProgress(unsigned int current, unsigned int total, bool* cancel) override {
        if (throwsFromHost) throw std::runtime_error("host");
        checkFlag(cancel);
        reports.push_back({current, total});
        if (cancel != nullptr && (cancelEverything || static_cast<int>(current) == cancelAtReport)) *cancel = true;
    }
    void reportIterations(unsigned int iteration, unsigned int level, unsigned int iterationsPerLevel,
                          unsigned int levels, bool* cancel) override {
        if (throwsFromHost) throw 42;
        checkFlag(cancel);
        calls.push_back({iteration, level, iterationsPerLevel, levels});
        if (cancel != nullptr && (cancelEverything || static_cast<int>(calls.size()) - 1 == cancelAt)) *cancel = true;
    }

private:
    void checkFlag(const bool* cancel) {
        if (cancel == nullptr || *cancel) ++badFlags;
    }
};
