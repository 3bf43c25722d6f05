#pragma once

// Helpers of the workflow tests: the six (precision, pixel type) pairs, one
// engine bundle per precision installed for SmartImage, a sink that keeps the
// message log, a progress interface that records its calls, and host images.

#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "Calculation/CPUCalculationWorkflow.h"
#include "Logging/Logger.h"
#include "Plugin/IPPCalculationDelegate.h"
#include "Plugin/IProgressDelegate.h"
#include "Types/SmartImage.h"
#include "support/Bundle.h"
#include "support/LogCapture.h"
#include "support/Progress.h"

namespace workflowtest {

using Size = GeneralSize<unsigned int>;

template <typename TT, typename PP>
struct Pair {
    using T = TT;
    using P = PP;
};
using Pairs = ::testing::Types<Pair<float, unsigned char>, Pair<float, unsigned short>, Pair<float, unsigned int>,
                               Pair<double, unsigned char>, Pair<double, unsigned short>, Pair<double, unsigned int>>;

// Installs a capturing message-log sink for the life of the object.
class LogScope {
public:
    LogScope() { logging::setSinks(&sink, &sink); }
    ~LogScope() { logging::setSinks(nullptr, nullptr); }
    // The texts of the records so far, without their timestamp and newline.
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        for (const CapturedRecord& r : sink.take()) {
            std::string t = r.text;
            if (r.level == 1 && t.size() > 20) t = t.substr(20);
            while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.pop_back();
            out.push_back(t);
        }
        return out;
    }

private:
    CaptureSink sink;
};

// A value-initialised parameter record: every switch off, every value 0.
template <typename T>
CalculationParameters<T> zeroParameters() {
    return CalculationParameters<T>{};
}

template <typename P>
IntImage<P> hostImage(Size size, unsigned int channels, const std::vector<P>& samples) {
    return IntImage<P>(samples.data(), size, channels, static_cast<unsigned int>(sizeof(P) * 8));
}

}  // namespace workflowtest
