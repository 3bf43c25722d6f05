// Log records delivered to installed sinks, the timestamp and folder rules,
// and the two file sinks used directly. The built-in sink, which is process-
// wide once made, is tested in the logging_*_test executables, one process
// per situation; here APPDATA always reads as unset, so none is ever made.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Logging/FileLogDelegate.h"
#include "Logging/Logger.h"
#include "Platform/System.h"
#include "support/LogCapture.h"
#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;

// Shared by the tests through fakeEnvironment, so a test changes the answer for APPDATA by
// assigning here, without touching the real process environment. It outlives each fixture object,
// which is why SetUp and TearDown both reset it.
std::optional<std::string> appData;  // what the environment seam answers for APPDATA
std::optional<std::string> fakeEnvironment(const char* name) {
    if (std::string(name) == "APPDATA") return appData;
    return std::nullopt;
}

std::vector<std::string> consoleLines;
// Appends without a lock: the test that logs from several threads installs a sink that prints
// nothing, so the lines come from the test's own thread.
void captureConsole(const char* text) { consoleLines.emplace_back(text); }

// Gives each test fresh capturing sinks, a fixed clock, a fake environment and a captured console.
// The sinks are installed as raw pointers to the fixture's members, so they must be uninstalled
// before the fixture is destroyed.
class LoggingTest : public testing::Test {
protected:
    void SetUp() override {
        appData.reset();
        consoleLines.clear();
        platform::setEnvironmentFunction(&fakeEnvironment);
        platform::setLocalTimeFunction(&fixedLocalTime);
        platform::setStandardOutputFunction(&captureConsole);
        logging::setSinks(&messages, &errors);
    }
    void TearDown() override {
        // Done first, while messages and errors still exist; they are destroyed after TearDown
        // returns and must not stay reachable through the global sink pointers.
        logging::setSinks(nullptr, nullptr);
        platform::setStandardOutputFunction(nullptr);
        platform::setLocalTimeFunction(nullptr);
        // APPDATA stays unset for this process, so no built-in sink is ever made.
        appData.reset();
    }
    CaptureSink messages;
    CaptureSink errors;
};

TEST_F(LoggingTest, RecordText) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture; the timestamp
        // therefore goes into the expected text, not into the lambda.
        void (*write)();
        std::string text;
        int level;
    };
    const std::string ts = fixedTimestamp;
    // The rows pin one rule: a blank follows each non-empty piece unless it already ends in one.
    // "a " then "b" gives "a " plus "b ", so "a b ". Level 1 alone adds the timestamp in front and
    // the newline behind.
    const Case cases[] = {
        {"level 1 starts with the time and ends with a newline", [] { Logger(1) << "Done"; }, ts + "Done \n", 1},
        {"text then number", [] { Logger(0) << "text" << 5; }, "text 5 ", 0},
        {"empty pieces add nothing", [] { Logger(0) << "" << "a" << ""; }, "a ", 0},
        {"a piece ending in a blank gets no second one", [] { Logger(0) << "a " << "b"; }, "a b ", 0},
        {"inner blanks stay", [] { Logger(0) << " x  y"; }, " x  y ", 0},
        {"a lone blank", [] { Logger(0) << " "; }, " ", 0},
        {"empty record", [] { Logger(0); }, "", 0},
        {"empty level-1 record", [] { Logger(1); }, ts + "\n", 1},
        {"float, six significant digits", [] { Logger(0) << 3.14159265f << 1e-7f << 100.0f; }, "3.14159 1e-07 100 ",
         0},
        {"double goes as float", [] { Logger(0) << 2.0 / 3.0; }, "0.666667 ", 0},
        {"unsigned and int", [] { Logger(0) << 4000000000u << -3 << 0; }, "4000000000 -3 0 ", 0},
        {"std::string", [] { Logger(0) << std::string("kernel") << 15; }, "kernel 15 ", 0},
        {"mixed level-1 line", [] { Logger(1) << "Iteration" << 3u << "of" << 10 << "scale" << 0.5f; },
         ts + "Iteration 3 of 10 scale 0.5 \n", 1},
        {"other levels have no time and no newline", [] { Logger(2) << "x"; }, "x ", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The temporary Logger inside the lambda is destroyed at the end of its statement, so the
        // record has been delivered by the time this call returns.
        c.write();
        // take() also empties the sink; otherwise the second case would find two records here.
        const std::vector<CapturedRecord> records = messages.take();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].text, c.text);
        EXPECT_EQ(records[0].level, c.level);
        EXPECT_TRUE(errors.take().empty());
    }
}

TEST_F(LoggingTest, ErrorLoggerUsesTheErrorSink) {
    ErrorLogger(1) << "Critical error: Not enough memory to allocate image object";
    const std::vector<CapturedRecord> records = errors.take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text,
              std::string(fixedTimestamp) + "Critical error: Not enough memory to allocate image object \n");
    EXPECT_EQ(records[0].level, 1);
    EXPECT_TRUE(messages.take().empty());
}

TEST_F(LoggingTest, DeliveredOnceWhenTheRecordEnds) {
    {
        Logger record(0);
        record << "step" << 1;
        EXPECT_EQ(record.text(), "step 1 ");
        // Streaming only builds up the text; the sink sees nothing until the destructor runs at
        // the closing brace.
        EXPECT_TRUE(messages.take().empty());
        record << "more";
    }
    const std::vector<CapturedRecord> records = messages.take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, "step 1 more ");
}

TEST_F(LoggingTest, NoSinkAndNoAppDataDropsTheRecord) {
    logging::setSinks(nullptr, nullptr);
    Logger(1) << "dropped";
    ErrorLogger(1) << "dropped";
    // Still null after a record on each log, so the attempt to deliver left no built-in sink
    // behind.
    EXPECT_EQ(messageLogSink, nullptr);
    EXPECT_EQ(errorLogSink, nullptr);
    EXPECT_TRUE(consoleLines.empty());
}

TEST_F(LoggingTest, TimestampAndFolder) {
    EXPECT_EQ(logging::logTimestamp(), fixedTimestamp);

    appData.reset();
    EXPECT_EQ(logging::logFolder(), "");
    appData = "roaming";
    // The folder is worked out on each call, so the new value shows at once. The trailing slash
    // lets a file name be appended directly.
    EXPECT_EQ(logging::logFolder(), "roaming/Varnex+/Logs/");
}

TEST_F(LoggingTest, RealLocalTimeFormat) {
    // Null puts the real clock back, so only the layout can be checked, not the value.
    platform::setLocalTimeFunction(nullptr);
    const std::string ts = logging::logTimestamp();
    // "YYYY-MM-DD HH:MM:SS " in the C locale.
    ASSERT_EQ(ts.size(), 20u) << ts;
    // Counting from 0, the year fills 0 to 3, so the dashes fall at 4 and 7; the hour starts at
    // 11, so the colons fall at 13 and 16.
    for (std::size_t i : {4u, 7u}) EXPECT_EQ(ts[i], '-');
    for (std::size_t i : {13u, 16u}) EXPECT_EQ(ts[i], ':');
    EXPECT_EQ(ts[10], ' ');
    EXPECT_EQ(ts[19], ' ');
}

// Every record is handed to the sink under one lock: two deliveries never overlap.
class OverlapCheckingSink : public ILogDelegate {
public:
    bool log(const char*, int) override {
        // fetch_add returns the value before the addition, so anything but 0 means another thread
        // is still inside log().
        if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
        // Holds the call open long enough for a second delivery to run into it if the lock did not
        // cover both.
        std::this_thread::sleep_for(std::chrono::microseconds(20));
        inside.fetch_sub(1);
        delivered.fetch_add(1);
        return true;
    }
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> delivered{0};
};

TEST_F(LoggingTest, RecordsFromManyThreadsNeverOverlap) {
    OverlapCheckingSink sink;
    // One sink serves both logs, so the test also proves that messages and errors share a single
    // lock rather than having one each.
    logging::setSinks(&sink, &sink);
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i) {
                // Odd i goes to the message log and even i to the error log, 25 records each per
                // thread; 6 threads of 50 give the 300 deliveries expected below.
                if (i % 2) Logger(1) << "thread" << t << "record" << i;
                else ErrorLogger(0) << "thread" << t;
            }
        });
    for (std::thread& t : threads) t.join();
    // Must follow the joins and come before sink, a local object, goes out of scope.
    logging::setSinks(nullptr, nullptr);
    EXPECT_EQ(sink.delivered.load(), 300);
    EXPECT_EQ(sink.overlaps.load(), 0);
}

// ---- The file sinks used directly ----------------------------------------------

TEST_F(LoggingTest, FileSinkAppendsLevelOneOnly) {
    const TempFolder temp;
    const fs::path& folder = temp.path();
    const fs::path file = folder / "MESSAGES.log";
    FileLogDelegate sink(file.string());

    // Level 0: nothing written, but the append-mode open creates the file.
    EXPECT_FALSE(sink.log("step ", 0));
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(fs::file_size(file), 0u);

    EXPECT_TRUE(sink.log("first line\n", 1));
    EXPECT_TRUE(sink.log("second line\n", 1));
    // Level 2 is refused just like level 0: true means that the text was written to the file, not
    // merely that the call was accepted.
    EXPECT_FALSE(sink.log("not written", 2));
    EXPECT_EQ(readWholeFile(file), "first line\nsecond line\n");

    // A file in a missing folder: nothing is created and the result is false.
    FileLogDelegate missing((folder / "absent" / "MESSAGES.log").string());
    EXPECT_FALSE(missing.log("lost\n", 1));
    EXPECT_FALSE(fs::exists(folder / "absent"));
    // FileLogDelegate leaves the console alone, even when the file cannot be opened.
    EXPECT_TRUE(consoleLines.empty());
}

TEST_F(LoggingTest, FileAndConsoleSinkPrintsEveryLevel) {
    const TempFolder temp;
    const fs::path& folder = temp.path();
    FileAndConsoleLogDelegate sink((folder / "ERROR.log").string());
    EXPECT_TRUE(sink.log("line\n", 1));
    // The result speaks for the file only: "step " is printed, yet the call returns false because
    // level 0 is not written.
    EXPECT_FALSE(sink.log("step ", 0));
    EXPECT_EQ(readWholeFile(folder / "ERROR.log"), "line\n");
    EXPECT_EQ(consoleLines, (std::vector<std::string>{"line\n", "step "}));

    // Without its folder it still prints, and reports the file's failure.
    FileAndConsoleLogDelegate lost((folder / "absent" / "ERROR.log").string());
    EXPECT_FALSE(lost.log("line\n", 1));
    // Two lines from the first sink and one from this one, so the failed file did not stop the
    // printing.
    EXPECT_EQ(consoleLines.size(), 3u);
}

}  // namespace
