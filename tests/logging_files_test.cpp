// The built-in sink with its folder present: level-1 records are appended to
// MESSAGES.log and ERROR.log, a level-0 record only creates the file, every
// record also goes to standard output, and the sink is made once per process.
// One process for this situation, since the built-in sinks stay once made.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Logging/Logger.h"
#include "Platform/System.h"
#include "support/LogCapture.h"
#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;

std::mutex consoleMutex;
std::vector<std::string> consoleLines;
void captureConsole(const char* text) {
    std::lock_guard<std::mutex> lock(consoleMutex);
    consoleLines.emplace_back(text);
}

TEST(BuiltInSinkWithLogFolder, AppendsToTheLogFiles) {
    platform::setLocalTimeFunction(&fixedLocalTime);
    platform::setStandardOutputFunction(&captureConsole);
    const TempFolder appData;
    const fs::path logs = appData.path() / "Varnex+" / "Logs";
    fs::create_directories(logs);
    ::setenv("APPDATA", appData.string().c_str(), 1);
    const std::string ts = fixedTimestamp;

    // Level 0: printed, and the append-mode open creates an empty file.
    Logger(0) << "step";
    ASSERT_TRUE(fs::exists(logs / "MESSAGES.log"));
    EXPECT_EQ(fs::file_size(logs / "MESSAGES.log"), 0u);
    EXPECT_EQ(consoleLines, std::vector<std::string>{"step "});

    Logger(1) << "Done";
    EXPECT_EQ(readWholeFile(logs / "MESSAGES.log"), ts + "Done \n");
    Logger(1) << "Kernel size" << 31u;
    EXPECT_EQ(readWholeFile(logs / "MESSAGES.log"), ts + "Done \n" + ts + "Kernel size 31 \n");
    EXPECT_FALSE(fs::exists(logs / "ERROR.log"));

    ErrorLogger(1) << "Critical error: Not enough memory to allocate image object";
    EXPECT_EQ(readWholeFile(logs / "ERROR.log"), ts + "Critical error: Not enough memory to allocate image object \n");
    EXPECT_EQ(consoleLines.size(), 4u);

    // A host sink takes over; when the pointers are cleared again, the same
    // built-in sink comes back, still writing where it was first made.
    ILogDelegate* const builtIn = messageLogSink;
    ASSERT_NE(builtIn, nullptr);
    CaptureSink host;
    logging::setSinks(&host, errorLogSink);
    Logger(1) << "to the host";
    EXPECT_EQ(host.take().size(), 1u);
    logging::setSinks(nullptr, nullptr);
    const TempFolder otherAppData;
    fs::create_directories(otherAppData.path() / "Varnex+" / "Logs");
    ::setenv("APPDATA", otherAppData.string().c_str(), 1);
    Logger(1) << "again";
    EXPECT_EQ(messageLogSink, builtIn);
    EXPECT_EQ(readWholeFile(logs / "MESSAGES.log"), ts + "Done \n" + ts + "Kernel size 31 \n" + ts + "again \n");
    EXPECT_FALSE(fs::exists(otherAppData.path() / "Varnex+" / "Logs" / "MESSAGES.log"));

    // Records ending on many threads at once: every line arrives whole.
    fs::remove(logs / "MESSAGES.log");
    constexpr int threads = 8;
    constexpr int perThread = 40;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([t] {
            for (int i = 0; i < perThread; ++i) Logger(1) << "thread" << t << "line" << i;
        });
    for (std::thread& w : workers) w.join();
    std::istringstream lines(readWholeFile(logs / "MESSAGES.log"));
    std::vector<std::vector<bool>> seen(threads, std::vector<bool>(perThread, false));
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        // "<timestamp>thread <t> line <i> "
        SCOPED_TRACE(line);
        ASSERT_EQ(line.rfind(ts + "thread ", 0), 0u);
        std::istringstream fields(line.substr(ts.size()));
        std::string word1, word2;
        int t = -1, i = -1;
        fields >> word1 >> t >> word2 >> i;
        ASSERT_TRUE(word1 == "thread" && word2 == "line" && t >= 0 && t < threads && i >= 0 && i < perThread);
        EXPECT_EQ(line, ts + "thread " + std::to_string(t) + " line " + std::to_string(i) + " ");
        EXPECT_FALSE(seen[t][i]);
        seen[t][i] = true;
    }
    EXPECT_EQ(count, threads * perThread);

    ::unsetenv("APPDATA");
    platform::setStandardOutputFunction(nullptr);
    platform::setLocalTimeFunction(nullptr);
}

}  // namespace
