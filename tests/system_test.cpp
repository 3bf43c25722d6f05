// The operating-system services of the platform layer and their seams.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "Platform/Allocator.h"
#include "Platform/System.h"
#include "support/TempFolder.h"

namespace {

// Set, empty and unset are three different answers: only an unset variable gives nullopt. The
// calls build on each other, since the replacement is installed while the variable is unset.
TEST(SystemTest, EnvironmentVariables) {
    ::setenv("DRAVIK_SYSTEM_TEST", "x y/z", 1);
    EXPECT_EQ(platform::environmentVariable("DRAVIK_SYSTEM_TEST"), std::optional<std::string>("x y/z"));
    ::setenv("DRAVIK_SYSTEM_TEST", "", 1);
    EXPECT_EQ(platform::environmentVariable("DRAVIK_SYSTEM_TEST"), std::optional<std::string>(""));
    ::unsetenv("DRAVIK_SYSTEM_TEST");
    EXPECT_EQ(platform::environmentVariable("DRAVIK_SYSTEM_TEST"), std::nullopt);

    // The replacement ignores the name it is given, so "replaced" can only come from it. It stays
    // installed for the whole process until nullptr puts the real lookup back.
    platform::setEnvironmentFunction([](const char*) -> std::optional<std::string> { return "replaced"; });
    EXPECT_EQ(platform::environmentVariable("DRAVIK_SYSTEM_TEST"), std::optional<std::string>("replaced"));
    platform::setEnvironmentFunction(nullptr);
    EXPECT_EQ(platform::environmentVariable("DRAVIK_SYSTEM_TEST"), std::nullopt);
}

TEST(SystemTest, LocalTimeAgreesWithTheCRuntime) {
    const std::time_t t = 1700000000;  // 2023-11-14 22:13:20 UTC
    const std::tm ours = platform::localTime(t);
    // localtime returns a pointer to storage that a later call may overwrite, so the result is
    // copied at once.
    const std::tm theirs = *std::localtime(&t);
    EXPECT_EQ(ours.tm_year, theirs.tm_year);
    EXPECT_EQ(ours.tm_yday, theirs.tm_yday);
    EXPECT_EQ(ours.tm_hour, theirs.tm_hour);
    EXPECT_EQ(ours.tm_min, theirs.tm_min);
    // 1700000000 leaves 20 when divided by 60, and a zone offset of whole minutes does not change
    // that. The other members depend on the zone of the machine and are compared with the C
    // runtime instead.
    EXPECT_EQ(ours.tm_sec, 20);

    platform::setLocalTimeFunction([](std::time_t) {
        std::tm fixed{};
        fixed.tm_year = 99;
        return fixed;
    });
    EXPECT_EQ(platform::localTime(t).tm_year, 99);
    platform::setLocalTimeFunction(nullptr);
    EXPECT_EQ(platform::localTime(t).tm_year, theirs.tm_year);
}

// The file is closed and opened again between the two texts, so the second open has to keep what
// the first one wrote.
TEST(SystemTest, AppendingToAFile) {
    const TempFolder folder;
    const std::string path = (folder.path() / "a.log").string();
    for (const char* text : {"one\n", "two\n"}) {
        std::FILE* file = platform::openForAppend(path.c_str());
        ASSERT_NE(file, nullptr);
        EXPECT_TRUE(platform::writeText(file, text));
        platform::closeFile(file);
    }
    EXPECT_EQ(readWholeFile(path), "one\ntwo\n");

    // A missing folder is never created.
    const std::string missing = (folder.path() / "no" / "a.log").string();
    EXPECT_EQ(platform::openForAppend(missing.c_str()), nullptr);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "no"));
}

TEST(SystemTest, StandardOutputLine) {
    testing::internal::CaptureStdout();
    platform::writeStandardOutputLine("line\n");
    platform::writeStandardOutputLine("");
    // A newline is added even to a text that ends in one: "line\n" comes out as "line\n\n", and
    // the second call adds the last newline.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "line\n\n\n");
}

TEST(SystemTest, MemoryFigures) {
    const platform::MemoryFigures figures = platform::memoryFigures();
    EXPECT_TRUE(figures.ok);
    EXPECT_GT(figures.totalVirtual, 0u);
    EXPECT_GT(figures.availableVirtual, 0u);
    EXPECT_LT(figures.availableVirtual, figures.totalVirtual);  // the process itself uses some
    EXPECT_GT(figures.freePhysical, 0u);

    platform::setMemoryFiguresFunction([] {
        platform::MemoryFigures f;
        f.ok = true;
        f.freePhysical = 5;
        return f;
    });
    EXPECT_EQ(platform::memoryFigures().freePhysical, 5u);
    platform::setMemoryFiguresFunction(nullptr);
    // The total is compared because it stays the same between two calls, while the free and
    // available figures may move.
    EXPECT_EQ(platform::memoryFigures().totalVirtual, figures.totalVirtual);
}

TEST(SystemTest, AllocatorNeverAsksTheHeapForZeroBytes) {
    // Static, so that the lambda can write to it without a capture.
    static std::size_t asked = 0;
    // The replacement still hands out real heap memory, because the blocks go back through
    // freeBlock.
    platform::setAllocateFunction([](std::size_t bytes, bool zero) -> void* {
        asked = bytes;
        return zero ? std::calloc(bytes, 1) : std::malloc(bytes);
    });
    void* block = platform::allocateBlock(0, false);
    EXPECT_NE(block, nullptr);
    // malloc(0) may return null, which would look like a failed allocation, so a request for 0
    // bytes is passed on as 1.
    EXPECT_EQ(asked, 1u);
    platform::freeBlock(block);

    unsigned char* zeroed = static_cast<unsigned char*>(platform::allocateBlock(64, true));
    ASSERT_NE(zeroed, nullptr);
    EXPECT_EQ(asked, 64u);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(zeroed[i], 0);
    platform::freeBlock(zeroed);
    platform::freeBlock(nullptr);

    platform::setAllocateFunction(nullptr);
    // If the replacement were still installed, the 8-byte request would change this 0.
    asked = 0;
    platform::freeBlock(platform::allocateBlock(8, false));
    EXPECT_EQ(asked, 0u);
}

}  // namespace
