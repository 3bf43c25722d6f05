// The built-in sink without APPDATA: records are dropped silently and no sink
// is made, until the first record delivered while APPDATA is set makes one.
// Built-in sinks stay for the life of the process, so this situation has an
// executable of its own.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Logging/Logger.h"
#include "Platform/System.h"
#include "support/LogCapture.h"
#include "support/TempFolder.h"

namespace {

TEST(BuiltInSinkWithoutAppData, RecordsAreDroppedUntilAppDataIsSet) {
    platform::setLocalTimeFunction(&fixedLocalTime);
    ASSERT_EQ(messageLogSink, nullptr);
    ASSERT_EQ(errorLogSink, nullptr);

    ::unsetenv("APPDATA");
    testing::internal::CaptureStdout();
    Logger(1) << "Done";
    Logger(0) << "step" << 1;
    ErrorLogger(1) << "Critical error: Not enough memory to allocate image object";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(messageLogSink, nullptr);
    EXPECT_EQ(errorLogSink, nullptr);

    const TempFolder appData;
    const std::filesystem::path logs = appData.path() / "Varnex+" / "Logs";
    std::filesystem::create_directories(logs);
    ::setenv("APPDATA", appData.string().c_str(), 1);

    testing::internal::CaptureStdout();
    Logger(1) << "Done";
    const std::string line = std::string(fixedTimestamp) + "Done \n";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), line + "\n");
    EXPECT_NE(messageLogSink, nullptr);
    EXPECT_EQ(errorLogSink, nullptr);  // each log makes its own sink when it first needs one
    EXPECT_EQ(readWholeFile(logs / "MESSAGES.log"), line);
    EXPECT_FALSE(std::filesystem::exists(logs / "ERROR.log"));

    ::unsetenv("APPDATA");
    platform::setLocalTimeFunction(nullptr);
}

}  // namespace
