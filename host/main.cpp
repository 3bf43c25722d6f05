// dravik: a command-line host for the engine library. It loads libDravik.so
// at run time, as a host application does, and drives it through the
// library's exports and interfaces.
//
// Exit codes: 0 success, 1 the library refused or failed the operation,
// 2 wrong usage, 3 the library cannot be loaded, 4 an unexpected exception.

#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "ConsoleDelegates.h"
#include "PluginLibrary.h"
#include "Plugin/Exports.h"
#include "Types/Status.h"

namespace {

enum ExitCode { Success = 0, OperationFailed = 1, UsageError = 2, LoadFailed = 3, UnexpectedError = 4 };

void printUsage(std::FILE* to) {
    std::fputs(
        "usage: dravik [options] <command>\n"
        "\n"
        "commands:\n"
        "  info              describe the calculation device of the engine library\n"
        "\n"
        "options:\n"
        "  -v, --verbose     show the library's message log on standard error\n"
        "  --library PATH    load the engine library from PATH; without it: $DRAVIK_LIBRARY,\n"
        "                    else libDravik.so next to this program, else the built library\n"
        "  -h, --help        show this help\n",
        to);
}

// "Title: message (code N)", leaving out what is empty.
std::string describe(const Status& status) {
    std::string text = status.title.empty() ? std::string("Unknown error") : status.title;
    if (!status.message.empty()) text += ": " + status.message;
    if (status.code != 0) text += " (code " + std::to_string(status.code) + ")";
    return text;
}

// A byte count with its binary multiple, e.g. "140737488355328 bytes (128.0 TiB)".
std::string bytes(std::int64_t value) {
    static const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double scaled = static_cast<double>(value);
    int unit = 0;
    while ((scaled >= 1024.0 || scaled <= -1024.0) && unit < 6) {
        scaled /= 1024.0;
        ++unit;
    }
    char text[96];
    if (unit == 0)
        std::snprintf(text, sizeof text, "%lld bytes", static_cast<long long>(value));
    else
        std::snprintf(text, sizeof text, "%lld bytes (%.1f %s)", static_cast<long long>(value), scaled, units[unit]);
    return text;
}

// Operations per second with the giga figure, e.g. "217600000000 per second (217.6 G/s)".
std::string rate(std::int64_t value) {
    char text[96];
    std::snprintf(text, sizeof text, "%lld per second (%.1f G/s)", static_cast<long long>(value),
                  static_cast<double>(value) / 1e9);
    return text;
}

int runInfo(IHardware& hardware) {
    Status status;
    const std::vector<PlatformInfo> platforms = hardware.getDevices(status);
    if (platforms.empty()) {
        std::fprintf(stderr, "dravik: cannot describe the calculation device: %s\n",
                     status.isError ? describe(status).c_str() : "the library reported no platform");
        if (status.title == "Cannot get CPU frequency")
            std::fprintf(stderr, "dravik: the processor clock cannot be read here (as in some virtual machines)\n");
        return OperationFailed;
    }
    for (const PlatformInfo& platform : platforms) {
        std::printf("Platform %d: %s\n", platform.id, platform.name.c_str());
        std::printf("  %s\n", platform.description.c_str());
        for (const VendorInfo& vendor : platform.vendors) {
            std::printf("  Vendor %d: %s\n", vendor.id, vendor.name.c_str());
            std::printf("    %s\n", vendor.description.c_str());
            for (const DeviceInfo& device : vendor.devices) {
                std::printf("    Device %d: %s\n", device.id, device.name.c_str());
                std::printf("      %s\n", device.description.c_str());
                std::printf("      available:                %s\n", device.available ? "yes" : "no");
                std::printf("      total virtual memory:     %s\n", bytes(device.totalVirtualMemory).c_str());
                std::printf("      available virtual memory: %s\n", bytes(device.availableVirtualMemory).c_str());
                std::printf("      logical CPUs:             %lld\n", static_cast<long long>(device.logicalCpuCount));
                std::printf("      peak rate, single:        %s\n", rate(device.peakRateSingle).c_str());
                std::printf("      peak rate, double:        %s\n", rate(device.peakRateDouble).c_str());
            }
        }
    }
    return Success;
}

}  // namespace

int main(int argc, char** argv) {
    bool verbose = false;
    std::string libraryOption;
    std::string command;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "-v" || argument == "--verbose") {
            verbose = true;
        } else if (argument == "-h" || argument == "--help") {
            printUsage(stdout);
            return Success;
        } else if (argument == "--library") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "dravik: --library needs a path\n");
                return UsageError;
            }
            libraryOption = argv[++i];
        } else if (argument.rfind("--library=", 0) == 0) {
            libraryOption = argument.substr(10);
        } else if (!argument.empty() && argument[0] == '-') {
            std::fprintf(stderr, "dravik: unknown option %s\n", argument.c_str());
            printUsage(stderr);
            return UsageError;
        } else if (command.empty()) {
            command = argument;
        } else {
            std::fprintf(stderr, "dravik: unexpected argument %s\n", argument.c_str());
            return UsageError;
        }
    }
    if (command.empty()) {
        printUsage(stderr);
        return UsageError;
    }
    if (command != "info") {
        std::fprintf(stderr, "dravik: unknown command %s\n", command.c_str());
        printUsage(stderr);
        return UsageError;
    }

    const PluginLibrary library(findLibrary(libraryOption));
    if (!library.loaded()) {
        std::fprintf(stderr, "dravik: cannot load the engine library: %s\n", library.error().c_str());
        return LoadFailed;
    }
    if (verbose) std::fprintf(stderr, "dravik: engine library %s\n", library.path().c_str());

    // The sinks and the progress interface must outlive every object of the library.
    static ConsoleLog messageLog("", verbose);
    static ConsoleLog errorLog("error: ", true);
    static ConsoleProgress progress;
    requestCancelOnInterrupt();

    int result = UnexpectedError;
    try {
        std::unique_ptr<IHardware> hardware(library.initializePlugin(&progress, &messageLog, &errorLog));
        if (!hardware) {
            std::fprintf(stderr, "dravik: the engine library returned no device\n");
            return OperationFailed;
        }
        result = runInfo(*hardware);
    } catch (const Status& status) {
        progress.finish();
        std::fprintf(stderr, "dravik: %s\n", describe(status).c_str());
        return status.isCancelled ? OperationFailed : UnexpectedError;
    } catch (const std::exception& error) {
        progress.finish();
        std::fprintf(stderr, "dravik: unexpected error: %s\n", error.what());
        return UnexpectedError;
    }
    progress.finish();
    return result;
}
