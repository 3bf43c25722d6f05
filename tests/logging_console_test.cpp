// The built-in sink when APPDATA is set but its Varnex+/Logs folder is
// missing: every record goes to standard output followed by an end of line,
// no file or folder is created. One process for this situation, since the
// built-in sinks stay once made.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Logging/Logger.h"
#include "Platform/System.h"
#include "support/LogCapture.h"
#include "support/TempFolder.h"

namespace {

TEST(BuiltInSinkWithoutLogFolder, RecordsGoToStandardOutputOnly) {
    platform::setLocalTimeFunction(&fixedLocalTime);
    const TempFolder appData;
    ::setenv("APPDATA", appData.string().c_str(), 1);

    testing::internal::CaptureStdout();
    Logger(1) << "Done";
    Logger(0) << "step" << 2;
    ErrorLogger(1) << "Critical error: Not enough memory to allocate image object";
    const std::string ts = fixedTimestamp;
    // A level-1 record shows as its line, then an empty line.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              ts + "Done \n\n" + "step 2 \n" + ts + "Critical error: Not enough memory to allocate image object \n\n");

    EXPECT_NE(messageLogSink, nullptr);
    EXPECT_NE(errorLogSink, nullptr);
    EXPECT_NE(messageLogSink, errorLogSink);
    // The folder is never created.
    EXPECT_TRUE(std::filesystem::is_empty(appData.path()));

    ::unsetenv("APPDATA");
    platform::setLocalTimeFunction(nullptr);
}

}  // namespace
